/*
 * Covers two separate ways to record input, both driven by IO_Update. The recorder stores the
 * chosen device groups of each step in a buffer, saves it compressed behind a header, and later
 * feeds the frames back; loading a recording also restores the random state. The raw file instead
 * holds one record of fixed size per step and replaces live input when played. Both work on global
 * state, so a test resets that state between recording and playback, or leftovers of the first
 * half could satisfy the checks of the second.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "InputFixture.h"
#include "foundation/text/Random.h"
#include "runner/Run_Command.h"
#include "support/DrainedEvents.h"

namespace {

class Recorder : public InputWorld {
 protected:
  // The inflated bytes of a saved recording.
  std::vector<uint8_t> Inflate(const std::string& packed) {
    std::vector<uint8_t> bytes(packed.begin(), packed.end());
    const int32_t index = Buffer_CreateFromMemory(bytes.data(), int32_t(bytes.size()), false, eBufferKind_Fixed, 1);
    int32_t size = 0;
    uint8_t* out = Buffer_Get(index)->Decompress(&size);
    // The inflated bytes are an allocation of their own: they are still read after the buffer is
    // freed, and need their own KV_FREE.
    Buffer_Free(index);
    std::vector<uint8_t> result(out, out + size);
    KV_FREE(out);
    return result;
  }
  // A zlib stream of the bytes, as the recorder saves.
  std::string Deflate(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> copy = bytes;
    const int32_t index = Buffer_CreateFromMemory(copy.data(), int32_t(copy.size()), false, eBufferKind_Fixed, 1);
    int32_t size = 0;
    uint8_t* out = Buffer_Get(index)->Compress(0, int64_t(copy.size()), &size);
    Buffer_Free(index);
    // Built from pointer and length, since the stream is binary and a zero byte inside it must not
    // end the string.
    std::string result(reinterpret_cast<char*>(out), size_t(size));
    KV_FREE(out);
    return result;
  }
  // Kind 0 is a press and 1 a release. This only queues the event; the next IO_Update applies it.
  static void Key(int kind, int key, uint32_t character = 0) { IO_QueueKeyEventEx(kind, key, character, 1); }
  static int32_t S32(const std::vector<uint8_t>& b, size_t at) {
    int32_t v;
    // Copied bytewise because offsets such as 89 are not aligned for an int32_t.
    memcpy(&v, &b[at], 4);
    return v;
  }
};

TEST_F(Recorder, RecordsSavesAndPlaysBackKeysTextAndRandomNumbers) {
  Random_Seed(1234);
  RandomState atStart;
  // Nothing draws a number between here and the start of recording, so the header must hold
  // exactly this state.
  Random_SaveState(&atStart);
  InputRecorder_StartRecording(kRecordKeyboard | kRecordMouse0);
  Key(0, 65, 'a');
  g_IOInputState.rawX[0] = 40;
  g_IOInputState.buttons[0] = 1;
  IO_Update();  // frame 1: A pressed, "a", button 1 pressed at x 40
  Key(1, 65);
  Key(0, 66, 'b');
  IO_Update();  // frame 2: A released, "ab"
  Key(0, 8, 8);
  g_IOInputState.buttons[0] = 0;
  IO_Update();  // frame 3: backspace, "a" (a negative count)
  // The first draw since the state was saved, so restoring that state must give the same number
  // again.
  const double drawn = Random_Real(1000);
  InputRecorder_SaveRecording("rec.bin");
  {
    LogCapture log;
    // The first save used up the record buffer, so a second one finds nothing and only logs.
    InputRecorder_SaveRecording("rec.bin");
    EXPECT_TRUE(log.Contains("Unable to find RecordBuffer, can't save recording\n"));
  }

  const std::vector<uint8_t> file = Inflate(Get(save + "rec.bin"));
  // The header takes 89 bytes: version, seed, index, 16 state words, reserved, frames and flags
  // make 22 values or 88 bytes, and the empty text adds its closing zero. The assert also guards
  // the fixed offsets read below.
  ASSERT_GT(file.size(), 89u);
  EXPECT_EQ(S32(file, 0), 20833);
  EXPECT_EQ(uint32_t(S32(file, 4)), atStart.seed);
  EXPECT_EQ(uint32_t(S32(file, 8)), atStart.index);
  EXPECT_EQ(uint32_t(S32(file, 12)), atStart.words[0]);
  EXPECT_EQ(S32(file, 76), 0);  // reserved
  EXPECT_EQ(S32(file, 80), 3);  // frames
  // The keyboard flag is 4 and the flag of mouse device 0 is 1.
  EXPECT_EQ(S32(file, 84), 5);  // flags
  EXPECT_EQ(file[88], 0);       // the empty text
  // Per frame: device 0 (4 + 15 + 2 values), then keys: 3 + count + characters + 768 + 3 values.
  const size_t device = 21 * 4, keysFixed = (3 + 1 + 768 + 3) * 4;
  // The count is the change in text length, so frame 2 stores only "b" and frame 3, with its
  // negative count, stores no characters. In bytes: 89 + 3 * (84 + 3100) + 8 = 9649.
  EXPECT_EQ(file.size(), 89 + 3 * (device + keysFixed) + 2 * 4);  // "a" and "b" written once each
  // The first value behind the header is device 0's x.
  EXPECT_EQ(S32(file, 89), 40);

  // Another run: the state is elsewhere, the playback brings it back.
  InputRecorder_Reset();
  IO_Clear();
  Random_Seed(99);
  LogCapture log;
  InputRecorder_LoadPlayback("rec.bin");
  EXPECT_TRUE(log.Contains("Found input playback of 3 frames \n"));
  EXPECT_EQ(Random_Real(1000), drawn);  // the random state was restored at load
  InputRecorder_StartPlayback();
  DrainedEvents events;
  IO_Update();
  EXPECT_TRUE(IO_KeyPressed(65));
  EXPECT_TRUE(IO_MouseButtonPressed(1, 0));
  EXPECT_EQ(g_IOInputState.rawX[0], 40);
  EXPECT_EQ(g_IOState.stringLength, 1);
  IO_Update();
  EXPECT_TRUE(IO_KeyReleased(65));
  EXPECT_TRUE(IO_KeyPressed(66));
  EXPECT_EQ(g_IOState.stringLength, 2);
  EXPECT_EQ(g_IOState.workingString[1], uint32_t('b'));
  IO_Update();
  EXPECT_EQ(g_IOState.stringLength, 1);
  // A negative count shortens the text and must also zero the slot it frees, or the old "b" would
  // still follow the "a".
  EXPECT_EQ(g_IOState.workingString[1], 0u);
  EXPECT_EQ(g_InputRecorder.frameIndex, 3);
  // Steps past the last frame end the playback once: one log line and one event, not one for each
  // step.
  for (int i = 0; i < 3; ++i) IO_Update();
  EXPECT_EQ(g_InputRecorder.playing, 0);
  EXPECT_EQ(log.Count("Ending playback as we have reached the end of the buffer"), 1u);
  EXPECT_EQ(events.With("event_type", "debug_input_playback_stopped").size(), 1u);
  EXPECT_EQ(events.Drain()[0].code, 75);
}

TEST_F(Recorder, RefusalsLeaveTheRecorderAsItWas) {
  LogCapture log;
  InputRecorder_StartRecording(4);
  InputRecorder_StartRecording(4);
  EXPECT_TRUE(log.Contains("Input already recording, can't record\n"));
  InputRecorder_StartPlayback();
  EXPECT_TRUE(log.Contains("Input already recording, can't playback\n"));
  // Clearing only the flag leaves the record buffer in place. That reaches the next refusal, which
  // the "already recording" check would otherwise hide.
  g_InputRecorder.recording = 0;
  InputRecorder_StartRecording(4);
  EXPECT_TRUE(log.Contains("Record buffer already set, can't record\n"));
  InputRecorder_Reset();
  // Playback may start with nothing loaded; the missing buffer is reported only when a step wants
  // a frame.
  InputRecorder_StartPlayback();
  InputRecorder_StartPlayback();
  EXPECT_TRUE(log.Contains("Input already playing back\n"));
  InputRecorder_StartRecording(4);
  EXPECT_TRUE(log.Contains("Input already playing back, can't record\n"));
  IO_Update();
  EXPECT_TRUE(log.Contains("Unable to find PlayBuffer, can't playback frame\n"));
  InputRecorder_LoadPlayback("nowhere.bin");
  EXPECT_TRUE(log.Contains("Unable to load file unable to playback input nowhere.bin\n"));
}

TEST_F(Recorder, AnotherVersionIsReportedAndItsHeaderIgnored) {
  Put(save + "old.bin", Deflate({1, 0, 0, 0, 9, 9, 9, 9}));
  LogCapture log;
  // Seed, draw, seed again: the draw after the load matches only if the load left the random state
  // alone.
  Random_Seed(5);
  const double expected = Random_Real(10);
  Random_Seed(5);
  InputRecorder_LoadPlayback("old.bin");
  EXPECT_TRUE(log.Contains("Version mismatch in input playback 1 to 20833 \n"));
  EXPECT_EQ(Random_Real(10), expected);
  // Despite the mismatch the loaded data is kept as the play buffer.
  EXPECT_NE(g_InputRecorder.playBuffer, -1);
}

// A keyboard-only recording made by hand: the header, then frames of (count, characters).
std::vector<uint8_t> KeyboardRecording(const std::vector<std::pair<int32_t, int32_t>>& frames) {
  std::vector<uint8_t> b;
  auto put = [&](int32_t v) {
    const std::vector<uint8_t> le = LE32(uint32_t(v));
    b.insert(b.end(), le.begin(), le.end());
  };
  put(20833);
  // Stands in for seed, index and the 16 state words; only the number of values matters for the
  // layout.
  for (int i = 0; i < 18; ++i) put(i);
  put(0);
  put(int32_t(frames.size()));
  put(kRecordKeyboard);
  b.push_back(0);
  for (auto [count, characters] : frames) {
    // The stated count is kept apart from the characters really written, so that a frame can claim
    // more text than it has.
    put(0), put(0), put(0), put(count);
    for (int i = 0; i < characters; ++i) put('x');
    for (int i = 0; i < 768 + 3; ++i) put(0);
  }
  return b;
}

TEST_F(Recorder, PlayedTextStaysInsideTheStringTable) {
  // The frames in turn: more characters than the table's 1024, a removal larger than the text, a
  // count with no characters behind it, and a plain empty frame. At four bytes each, 1 << 30
  // characters make 2^32 bytes, one more than 32 bits can hold.
  Put(save + "text.bin", Deflate(KeyboardRecording({{2000, 2000}, {-5000, 0}, {1 << 30, 0}, {0, 0}})));
  InputRecorder_LoadPlayback("text.bin");
  InputRecorder_StartPlayback();
  IO_Update();
  EXPECT_EQ(g_IOState.stringLength, 1024);
  // Slot 1024 lies behind the last character and has to stay zero as the end mark.
  EXPECT_EQ(g_IOState.workingString[1024], 0u);
  IO_Update();
  EXPECT_EQ(g_IOState.stringLength, 0);
  IO_Update();  // a count far past the bytes left reads no further than they go
  EXPECT_LE(g_IOState.stringLength, 1024);
  EXPECT_EQ(g_IOState.workingString[g_IOState.stringLength], 0u);
}

TEST_F(Recorder, NothingRecordedStillCountsAndEnds) {
  InputRecorder_StartRecording(0);
  for (int i = 0; i < 4; ++i) IO_Update();
  InputRecorder_SaveRecording("none.bin");
  // With no group chosen a step adds no data, so only the header is saved, yet its frame count
  // still reaches 4.
  EXPECT_EQ(Inflate(Get(save + "none.bin")).size(), 89u);
  InputRecorder_LoadPlayback("none.bin");
  EXPECT_EQ(g_InputRecorder.frameCount, 4);
  InputRecorder_StartPlayback();
  IO_Update();
  EXPECT_EQ(g_InputRecorder.playing, 0);  // the data ends with the header
}

class RawFrames : public InputWorld {};

TEST_F(RawFrames, RecordsAtTheirOffsets) {
  g_IOState.lastChar = 'q';
  g_IOState.keyboardString[0] = 'h';
  g_IOState.lastKey = 81;
  g_IOKeys.pressed[65] = 1;
  g_IOKeys.mouseHeld[1][2] = 1;  // device 1, button 3
  g_IOKeys.mouseButton[9] = 4;
  g_IOKeys.wheelDown[0] = 1;
  g_IOInputState.mouseX = 300;
  g_IOInputState.mouseY = -7;
  uint8_t r[kRawFrameSize];
  IO_PackRawFrame(r);
  int32_t v;
  EXPECT_EQ(r[0], 'q');
  EXPECT_EQ(r[4], 'h');
  memcpy(&v, r + 4104, 4);
  EXPECT_EQ(v, 81);
  EXPECT_EQ(r[4624 + 65], 1);
  // Each device has five button bytes, so device 1, button 3 sits at 4960 + 1 * 5 + 2 = 4967.
  EXPECT_EQ(r[4960 + 5 + 2], 1);
  // Device 9 in a table of four-byte values: 9 * 4 = 36.
  memcpy(&v, r + 4920 + 36, 4);
  EXPECT_EQ(v, 4);
  EXPECT_EQ(r[5120], 1);
  memcpy(&v, r + 5138, 4);
  EXPECT_EQ(v, 300);
  memcpy(&v, r + 5142, 4);
  EXPECT_EQ(v, -7);
}

TEST_F(RawFrames, AFileRecordsEveryStepAndPlaysItBack) {
  const std::string path = save + "raw.bin";
  IO_SetRawRecordPath(path.c_str());
  IO_OpenRawFile(true, false);
  IO_QueueKeyEventEx(0, 70, 'f', 1);
  IO_Update();
  IO_Update();
  IO_CloseRecording();
  EXPECT_EQ(Get(path).size(), 2u * kRawFrameSize);
  std::string bytes = Get(path);
  bytes.back() = 0;
  // One byte short of a full record, which makes the file three records less one byte, as the last
  // check expects.
  bytes += std::string(kRawFrameSize - 1, '\x01');  // a record cut short, with no closing 0
  Put(path, bytes);

  ResetInput();
  IO_SetRawPlaybackPath(path.c_str());
  IO_OpenRawFile(true, true);  // playback wins
  IO_Update();
  EXPECT_TRUE(IO_KeyPressed(70));
  EXPECT_EQ(g_IOState.keyboardString[0], uint32_t('f'));
  IO_QueueKeyEventEx(0, 71, 0, 1);  // live input does not reach the state while playing back
  IO_Update();
  // The second record holds the key without a new press, so it is down but no longer pressed.
  EXPECT_FALSE(IO_KeyPressed(70));
  EXPECT_TRUE(IO_KeyDown(70));
  EXPECT_FALSE(IO_KeyDown(71));
  IO_Update();  // the cut record is no frame
  EXPECT_TRUE(IO_KeyDown(70));
  IO_CloseRecording();
  // The paths outlive this test, so both are cleared for the tests that follow.
  IO_SetRawRecordPath(nullptr);
  IO_SetRawPlaybackPath(nullptr);
  EXPECT_EQ(Get(path).size(), 3u * kRawFrameSize - 1);  // "rb" wrote nothing
}

TEST_F(RawFrames, TheCommandLineNamesTheFilesAndPlaybackWins) {
  // The space in the playback name checks that a quoted path stays one argument.
  const std::string record = save + "out.raw", play = save + "in put.raw";
  // One full record of zeros, so that the step below has a frame to read.
  Put(play, std::string(kRawFrameSize, '\0'));
  Runner_SetCommandLine(("-game g.ios -record \"" + record + "\" -playback \"" + play + "\"").c_str());
  Runner_ParseCommandLine();
  EXPECT_TRUE(g_InputRecording && g_InputPlayback);
  IO_Init();
  EXPECT_TRUE(IO_RawFileOpen());
  IO_Update();
  EXPECT_FALSE(Exists(record));  // opened "rb": the record file is never made
  EXPECT_EQ(Get(play).size(), size_t(kRawFrameSize));
  Runner_SetCommandLine("-game g.ios -record");  // no path: no file
  Runner_ParseCommandLine();
  IO_Init();
  EXPECT_FALSE(IO_RawFileOpen());
  // The command line is global too; it is dropped and parsed again so that later tests do not meet
  // these options.
  Runner_SetCommandLine(nullptr);
  Runner_ParseCommandLine();
}

TEST_F(RawFrames, AStringFromAFileAlwaysEnds) {
  // With every byte set, no character in the record is zero, so the unpacking has to write the end
  // mark in slot 1024 itself.
  std::vector<uint8_t> r(kRawFrameSize, 0x41);
  IO_UnpackRawFrame(r.data());
  EXPECT_EQ(g_IOState.keyboardString[1024], 0u);
}

}  // namespace
