/*
 * Exercises asynchronous buffer saves and loads, from the script calls to the file and the event.
 * A save outside a group returns the id of its own request; between buffer_async_group_begin and
 * buffer_async_group_end saves return -1 and are gathered into one request with one event. Files
 * are written and buffers filled when the events are drained, not at the call: a save has copied
 * its bytes by then, while a load holds a reference on its buffer and gives it back on completion.
 * Script saves land in the group's folder, or in default without a group.
 */
#include <cstring>

#include "BufferFixture.h"
#include "support/DrainedEvents.h"

namespace {

RValue Real(double d) { return {{.val = d}, 0, VALUE_REAL}; }

class BufferAsync : public BufferWorld {
 protected:
  // A fixed buffer holding the text, as a script reference.
  RValue Holding(const char* text) {
    const RValue b = Call("buffer_create", {Real(double(strlen(text))), Real(0), Real(1)});
    IBuffer* buffer = Buffer_Get(IndexOf(b));
    memcpy(buffer->m_pData, text, strlen(text));
    // memcpy goes around the buffer's own writing, so the used size is set by hand; Contents reads
    // that many bytes.
    buffer->m_UsedSize = int32_t(strlen(text));
    return b;
  }
  static std::string Contents(const RValue& b) {
    const IBuffer* buffer = Buffer_Get(IndexOf(b));
    return std::string(reinterpret_cast<const char*>(buffer->m_pData), size_t(buffer->m_UsedSize));
  }
  static std::string Number(double d) {
    char text[32];
    // Event values are compared as text, and %g writes an id such as 12 without decimals.
    snprintf(text, sizeof text, "%g", d);
    return text;
  }
};

TEST_F(BufferAsync, SaveOutsideAGroupLandsInDefaultWithItsEventInTheSamePass) {
  DrainedEvents events;
  const RValue b = Holding("first");
  const double id = Call("buffer_save_async", {b, S("one.txt"), Real(0), Real(-1)}).val;
  EXPECT_EQ(id, HttpRequest_NextId() - 1);
  memcpy(Buffer_Get(IndexOf(b))->m_pData, "later", 5);  // the bytes were taken at the call
  EXPECT_FALSE(Exists(save + "default/one.txt"));
  const auto& drained = events.Drain();
  ASSERT_EQ(drained.size(), 1u);
  EXPECT_EQ(drained[0].code, 72);
  EXPECT_EQ(drained[0].Get("id"), Number(id));
  EXPECT_EQ(drained[0].Get("status"), "1");
  EXPECT_EQ(drained[0].Get("error"), "0");
  EXPECT_EQ(Get(save + "default/one.txt"), "first");
  EXPECT_EQ(HttpList_Head(), nullptr);
}

TEST_F(BufferAsync, AGroupGathersSavesIntoOneRequestInItsFolder) {
  DrainedEvents events;
  Call("buffer_async_group_begin", {S("slot1")});
  EXPECT_TRUE(Buffer_IsAsyncGroupOpen());
  EXPECT_EQ(Call("buffer_save_async", {Holding("aa"), S("a.bin"), Real(0), Real(-1)}).val, -1);
  // Five bytes are asked for from offset 1 of a three-byte buffer, so the save is cut to the two
  // that remain, bb.
  EXPECT_EQ(Call("buffer_save_async", {Holding("bbb"), S("b.bin"), Real(1), Real(5)}).val, -1);
  EXPECT_EQ(Call("buffer_async_group_option", {S("accountindex"), Real(3)}).val, 0);
  EXPECT_EQ(BufferAsync_AccountIndex(), 3);
  const double id = Call("buffer_async_group_end").val;
  EXPECT_GE(id, 0);
  EXPECT_FALSE(Buffer_IsAsyncGroupOpen());
  // The account index lasts for one group; ending it restores -1.
  EXPECT_EQ(BufferAsync_AccountIndex(), -1);
  const auto& drained = events.Drain();
  ASSERT_EQ(drained.size(), 1u);
  EXPECT_EQ(drained[0].Get("id"), Number(id));
  EXPECT_EQ(drained[0].Get("status"), "1");
  EXPECT_EQ(Get(save + "slot1/a.bin"), "aa");
  EXPECT_EQ(Get(save + "slot1/b.bin"), "bb");
  EXPECT_EQ(Errors().size(), 0u);
}

TEST_F(BufferAsync, LoadsHoldTheirBufferUntilTheEvent) {
  DrainedEvents events;
  Put(save + "default/in.bin", "loaded");
  Put(save + "plain.bin", "plain");
  // b can grow from size 0 and c is fixed at two bytes, which shows both ways a load can meet a
  // buffer that is too small.
  const RValue b = Call("buffer_create", {Real(0), Real(1), Real(1)});
  const RValue c = Call("buffer_create", {Real(2), Real(0), Real(1)});
  Call("buffer_load_async", {b, S("in.bin"), Real(2), Real(-1)});
  Call("buffer_load_async", {c, S("plain.bin"), Real(0), Real(-1)});  // not in the folder: the plain name
  EXPECT_EQ(Buffer_Get(IndexOf(b))->m_RefCount, 1);
  Call("buffer_delete", {b});
  EXPECT_EQ(LastError(), "Cannot delete buffer, it's in use by 1 others");
  const auto& drained = events.Drain();
  ASSERT_EQ(drained.size(), 2u);
  EXPECT_EQ(drained[0].Get("status"), "1");
  EXPECT_EQ(Buffer_Get(IndexOf(b))->m_RefCount, 0);
  // The six bytes of "loaded" land at offset 2, so the buffer grows to 2 + 6 = 8.
  EXPECT_EQ(Buffer_Get(IndexOf(b))->m_Size, 8);
  EXPECT_EQ(Contents(b).substr(2), "loaded");
  EXPECT_EQ(Contents(c), "pl");  // a fixed buffer takes what fits
}

TEST_F(BufferAsync, AMissingFileGivesStatusZeroAndLeavesTheBuffer) {
  DrainedEvents events;
  const RValue b = Holding("keep");
  // The test's own reference makes the count 1; the load raises it for its duration, and a failed
  // load must give back just its own.
  Buffer_AddRef(IndexOf(b));
  Call("buffer_load_async", {b, S("missing.bin"), Real(0), Real(-1)});
  const auto& drained = events.Drain();
  ASSERT_EQ(drained.size(), 1u);
  EXPECT_EQ(drained[0].Get("status"), "0");
  EXPECT_EQ(Contents(b), "keep");
  EXPECT_EQ(Buffer_Get(IndexOf(b))->m_RefCount, 1);
}

TEST_F(BufferAsync, BufferFreedBeforeTheLoadIsReportedOnTheConsole) {
  DrainedEvents events;
  LogCapture log;
  Put(save + "x.bin", "x");
  const RValue b = Holding("b");
  Call("buffer_load_async", {b, S("x.bin"), Real(0), Real(-1)});
  // Buffer_Free doesn't heed the reference count as buffer_delete does, so the buffer is gone
  // while the load still refers to it. The event still arrives, with status 1.
  Buffer_Free(IndexOf(b));
  const auto& drained = events.Drain();
  ASSERT_EQ(drained.size(), 1u);
  EXPECT_EQ(drained[0].Get("status"), "1");
  EXPECT_TRUE(log.Contains("Attempting to dec buffer ref count on buffer that doesn't exist index: 0"));
}

TEST_F(BufferAsync, GroupErrors) {
  Call("buffer_async_group_end");
  EXPECT_EQ(LastError(), "no matching buffer_group_begin");
  Call("buffer_async_group_begin", {S("has space")});
  EXPECT_EQ(LastError(), "Group name should not contain whitespace or slash characters.");
  Call("buffer_async_group_begin", {S("a/b")});
  EXPECT_EQ(LastError(), "Group name should not contain whitespace or slash characters.");
  EXPECT_FALSE(Buffer_IsAsyncGroupOpen());
  Call("buffer_async_group_begin", {S("g")});
  // The refused second begin leaves the first group open, so the end below closes g and finds it
  // empty.
  Call("buffer_async_group_begin", {S("h")});
  EXPECT_EQ(LastError(), "only one buffer group at a time");
  EXPECT_EQ(Call("buffer_async_group_end").val, -1);
  EXPECT_EQ(LastError(), "no content in group to save");
  EXPECT_FALSE(Buffer_IsAsyncGroupOpen());
  // A save then a load in one group.
  Call("buffer_async_group_begin", {S("g")});
  const RValue b = Holding("b");
  Call("buffer_save_async", {b, S("s.bin"), Real(0), Real(-1)});
  EXPECT_EQ(Call("buffer_load_async", {b, S("s.bin"), Real(0), Real(-1)}).val, -1);
  EXPECT_EQ(LastError(), "mixing async save and loads in the same group");
  // The refused load left no reference behind; otherwise buffer_delete would report the buffer as
  // in use.
  EXPECT_EQ(Buffer_Get(IndexOf(b))->m_RefCount, 0);
  Call("buffer_save_async", {BufRef(7), S("s.bin"), Real(0), Real(-1)});
  EXPECT_EQ(LastError(), "Illegal Buffer Index 7");
  // No buffer_async_group_end follows the last begin, so the reset keeps the group from reaching
  // the next test.
  BufferAsync_Reset();
}

TEST_F(BufferAsync, ALoadGroupMixingBundleAndSaveAreaIsRefusedAndGivesBackItsCounts) {
  DrainedEvents events;
  LogCapture log;
  // shipped.bin exists just in the bundle folder and mine.bin in the save area, so the group has
  // two files of which one is from the bundle, and that mix is refused.
  Put(work + "shipped.bin", "bundle");
  Put(save + "g/mine.bin", "mine");
  const RValue a = Holding("a"), b = Holding("b");
  Call("buffer_async_group_begin", {S("g")});
  Call("buffer_load_async", {a, S("mine.bin"), Real(0), Real(-1)});
  Call("buffer_load_async", {b, S("shipped.bin"), Real(0), Real(-1)});
  EXPECT_EQ(Buffer_Get(IndexOf(a))->m_RefCount, 1);
  // The mix is found at the end of the group, when both loads already hold their buffers; refusing
  // the group has to release both references and queue no request.
  EXPECT_EQ(Call("buffer_async_group_end").val, -1);
  EXPECT_EQ(LastError(), "Do not mix buffer loads from bundle and savedata in one group.");
  EXPECT_TRUE(log.Contains("LOAD: checking file shipped.bin"));
  EXPECT_TRUE(log.Contains("LOAD: numFiles 2, numBundleFiles 1"));
  EXPECT_EQ(Buffer_Get(IndexOf(a))->m_RefCount, 0);
  EXPECT_EQ(Buffer_Get(IndexOf(b))->m_RefCount, 0);
  EXPECT_FALSE(Buffer_IsAsyncGroupOpen());
  EXPECT_EQ(HttpList_Head(), nullptr);
  // A single load from the bundle works.
  const RValue g = Call("buffer_create", {Real(0), Real(1), Real(1)});
  Call("buffer_load_async", {g, S("shipped.bin"), Real(0), Real(-1)});
  const auto& drained = events.Drain();
  ASSERT_EQ(drained.size(), 1u);
  EXPECT_EQ(drained[0].Get("status"), "1");
  EXPECT_EQ(Contents(g), "bundle");
}

TEST_F(BufferAsync, GroupOptions) {
  LogCapture log;
  EXPECT_EQ(Call("buffer_async_group_option", {S("subtitle"), S("Slot")}).val, 1);
  EXPECT_EQ(Call("buffer_async_group_option", {S("ps5_titleid"), S("X")}).val, 1);
  EXPECT_EQ(Call("buffer_async_group_option", {S("showdialog"), Real(1)}).val, 1);
  EXPECT_EQ(Call("buffer_async_group_option", {S("saveslotsize"), Real(10)}).val, 0);
  // A result of 0 alone doesn't mark an unknown name, since saveslotsize gives it too, so the log
  // line is checked as well.
  EXPECT_EQ(Call("buffer_async_group_option", {S("bogus"), Real(1)}).val, 0);
  EXPECT_TRUE(log.Contains("unknown option bogus passed to F_BUFFER_Async_Group_Option"));
  // "temprloc" opens a folder outside the save area to writes.
  const std::string outside = root + "/elsewhere/";
  EXPECT_FALSE(FileAccess_IsAllowed(kFileAccessWrite, (outside + "f.bin").c_str()));
  EXPECT_EQ(Call("buffer_async_group_option", {S("temprloc"), S(outside.c_str())}).val, 0);
  EXPECT_TRUE(FileAccess_IsAllowed(kFileAccessWrite, (outside + "f.bin").c_str()));
}

// Engine callers (zip jobs) pass their own completion and no group folder.
TEST_F(BufferAsync, EngineCompletionsTakeThePlaceOfTheEvent) {
  DrainedEvents events;
  const RValue b = Holding("zip");
  // Static because the completion is a lambda without captures; it is set to 0 below since the
  // value survives a repeated run.
  static int calls;
  calls = 0;
  const int32_t id = Buffer_SaveAsync(IndexOf(b), "plain.zip", 0, -1,
                                      [](ASYNC_SAVE_LOAD_REQ_CONTEXT* r) {
                                        ++calls;
                                        EXPECT_EQ(r->resultStatus, 1);
                                        EXPECT_EQ(r->noGroupFolder, 1);
                                        return -1;
                                      },
                                      nullptr, nullptr, false, "");
  EXPECT_GE(id, 0);
  EXPECT_TRUE(events.Drain().empty());
  EXPECT_EQ(calls, 1);
  // With noGroupFolder set, the file goes straight into the save area, not under default.
  EXPECT_EQ(Get(save + "plain.zip"), "zip");
}

}  // namespace
