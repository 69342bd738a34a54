// What the debugger reads of the game: value records, container pages and their setters, the
// instance record, variable references, and the watches and conditions it sends as compiled
// expressions.
#include <gtest/gtest.h>

#include <cstring>

#include "../vm/VmFixture.h"
#include "debug/DebugEvaluate.h"
#include "debug/DebugLink.h"
#include "debug/DebugState.h"
#include "debug/DebugWire.h"
#include "foundation/ds/DsGrid.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/ds/DsList.h"
#include "foundation/ds/DsMap.h"
#include "foundation/ds/DsPriority.h"
#include "foundation/ds/DsQueue.h"
#include "foundation/ds/DsStack.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RefString.h"
#include "instance/Instance.h"
#include "kvb/DebugExpression.h"
#include "vm/Code_Variable.h"
#include "vm/VMBreak.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exec.h"
#include "vm/VM_Services.h"

namespace {

RValue Num(double d) { return RValue{{.val = d}, 0, VALUE_REAL}; }
// Defined in a later unnamed namespace of this file. All of them are one namespace within a source
// file, so this declaration and that definition are the same function.
std::vector<uint8_t> Request(uint32_t type, const std::vector<uint8_t>& payload);

// The value as it goes over the wire: a word with its kind, then a payload whose size depends on
// the kind.
std::vector<uint8_t> Record(const RValue& v) {
  DebugWriter w;
  Debug_WriteValue(w, &v);
  return w.bytes;
}

std::vector<uint8_t> Bytes(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// Gives the value's bytes as the host stores them. The type sets the width on the wire, so it is
// written out where a plain literal would be the wrong size: LE(2.5) gives eight bytes,
// LE<uint32_t>(0) four.
template <class T>
std::vector<uint8_t> LE(T v) {
  std::vector<uint8_t> b(sizeof(T));
  std::memcpy(b.data(), &v, sizeof(T));
  return b;
}
// Builds the wire form of a string by hand, without DebugWriter, so that the writer is checked
// against something else. The length includes the closing zero: "hi" becomes 3, 0, 0, 0, 'h', 'i',
// 0.
std::vector<uint8_t> Str(const char* s) {
  const size_t n = std::strlen(s) + 1;
  std::vector<uint8_t> b = LE<uint32_t>(uint32_t(n));
  for (size_t i = 0; i < n; ++i) b.push_back(uint8_t(s[i]));
  return b;
}

TEST(DebugValue, EachKindWritesItsPayload) {
  RValue text{};
  String_New(&text, "hi");
  RValue noText{{.v64 = 0}, 0, VALUE_STRING};
  const struct {
    const char* name;
    RValue value;
    // The whole record is compared, so a missing or extra byte fails too. A bool is sent as a
    // double, undefined and unset are a kind with no payload, and a null struct has a zero
    // identity and a zero word after it. The mark 0x40000000 stays in the kind that is sent, while
    // the payload is still that of a number.
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"number", Num(2.5), Bytes({LE<uint32_t>(0), LE(2.5)})},
      {"bool", RValue{{.val = 1}, 0, VALUE_BOOL}, Bytes({LE<uint32_t>(13), LE(1.0)})},
      {"int32", RValue{{.v32 = -7}, 0, VALUE_INT32}, Bytes({LE<uint32_t>(7), LE<int32_t>(-7)})},
      {"int64", RValue{{.v64 = 1ll << 40}, 0, VALUE_INT64}, Bytes({LE<uint32_t>(10), LE<int64_t>(1ll << 40)})},
      {"ref", RValue{{.v64 = 0x0200000100000003ll}, 0, VALUE_REF}, Bytes({LE<uint32_t>(15), LE<int64_t>(0x0200000100000003ll)})},
      {"string", text, Bytes({LE<uint32_t>(1), Str("hi")})},
      {"string without record", noText, Bytes({LE<uint32_t>(1), Str("<null>")})},
      {"undefined", RValue{{.v64 = 0}, 0, VALUE_UNDEFINED}, LE<uint32_t>(5)},
      {"unset", RValue{{.v64 = 0}, 0, VALUE_UNSET}, LE<uint32_t>(0x00FFFFFF)},
      {"null struct", RValue{{.v64 = 0}, 0, VALUE_OBJECT}, Bytes({LE<uint32_t>(6), LE<uint64_t>(0), LE<int32_t>(0)})},
      {"marked list", RValue{{.val = 3}, 0, VALUE_REAL | 0x40000000u}, Bytes({LE<uint32_t>(0x40000000u), LE(3.0)})},
  };
  for (const auto& c : cases) EXPECT_EQ(Record(c.value), c.bytes) << c.name;
  RValue_Free(&text);
}

// ---- Containers ----

class DebugContainers : public testing::Test {
 protected:
  // The tests add their containers to the global tables, so these are emptied here; the later
  // check for missing containers counts on index 0 being free.
  void TearDown() override { Ds_DestroyAll(); }
  // Writes one page into w and returns a reader over w's own bytes. The page must be read to its
  // end before w is used for the next one, because that overwrites what the reader looks at.
  static DebugReader Page(DebugWriter& w, uint32_t type, int32_t index, int32_t start) {
    w.Clear();
    EXPECT_TRUE(Debug_WriteContainerPage(w, type, index, start));
    return DebugReader(w.bytes.data(), w.Size());
  }
  // Skips one value record of a number and returns the number.
  static double NumberOf(DebugReader& in) {
    // Kind 0 is a number, so the record is 4 + 8 = 12 bytes.
    EXPECT_EQ(in.U32(), 0u);
    return in.F64();
  }
};

TEST_F(DebugContainers, ListPagesHoldFiftyItemsFromTheStart) {
  auto* list = new DsList();
  for (int i = 0; i < 120; ++i) {
    RValue v = Num(i);
    list->Add(&v);
  }
  const int32_t index = g_DsLists.Add(list);
  DebugWriter w;
  const struct {
    int32_t start;
    uint32_t count;
    // 120 items in pages of 50: start 100 leaves 20, start 0 gives a full 50. A start of -1, at
    // the end or past it gives no items, yet the total of 120 is still sent. Turning -1 into 0 for
    // a list is done by the request code, not here.
    double first;
  } cases[] = {{100, 20, 100}, {0, 50, 0}, {-1, 0, 0}, {120, 0, 0}, {500, 0, 0}};
  for (const auto& c : cases) {
    DebugReader in = Page(w, kDebugList, index, c.start);
    EXPECT_EQ(in.U32(), 120u) << c.start;
    ASSERT_EQ(in.U32(), c.count) << c.start;
    // Item i holds the number i, so the value read also tells which position it came from.
    for (uint32_t k = 0; k < c.count; ++k) EXPECT_EQ(NumberOf(in), c.first + k);
    EXPECT_EQ(in.Remaining(), 0u);
  }
}

TEST_F(DebugContainers, StackFromTheTopQueueFromTheHeadPriorityWithItsPriority) {
  auto* stack = new DsStack();
  auto* queue = new DsQueue();
  auto* priority = new DsPriority();
  for (int i = 1; i <= 3; ++i) {
    RValue v = Num(i), p = Num(i * 10);
    stack->Push(&v);
    queue->Enqueue(&v);
    priority->Add(&v, &p);
  }
  RValue dropped;
  // With 1 gone from the head, a page that started at the first storage cell and not at the head
  // would show the wrong items.
  queue->Dequeue(&dropped);  // the head moves: the page starts at 2
  DebugWriter w;
  DebugReader s = Page(w, kDebugStack, g_DsStacks.Add(stack), 0);
  EXPECT_EQ(s.U32(), 3u);
  EXPECT_EQ(s.U32(), 3u);
  for (double expected : {3, 2, 1}) EXPECT_EQ(NumberOf(s), expected);
  DebugReader q = Page(w, kDebugQueue, g_DsQueues.Add(queue), 0);
  EXPECT_EQ(q.U32(), 2u);
  EXPECT_EQ(q.U32(), 2u);
  for (double expected : {2, 3}) EXPECT_EQ(NumberOf(q), expected);
  // Unlike a list, a priority queue gives all its items for a start of -1.
  DebugReader p = Page(w, kDebugPriority, g_DsPriorities.Add(priority), -1);
  EXPECT_EQ(p.U32(), 3u);
  ASSERT_EQ(p.U32(), 3u);
  // The order of the items is left open. Each value is followed by its priority as a bare double
  // without a kind, ten times the value here, and the sum 1 + 2 + 3 = 6 shows that all three came.
  double sum = 0;
  for (int k = 0; k < 3; ++k) {
    const double v = NumberOf(p);
    EXPECT_EQ(p.F64(), v * 10);
    sum += v;
  }
  EXPECT_EQ(sum, 6);
}

TEST_F(DebugContainers, GridsAreSentWholeOnlyUpToFourHundredCells) {
  const struct {
    int32_t w, h, start;
    // The limit is on cells: 10 x 30 = 300 and 20 x 20 = 400 are sent whole for start -1, while 25
    // x 20 = 500 sends its size and no columns. Start 3 asks for that one column, and 25 is past
    // the last.
    uint32_t columns;
  } cases[] = {{10, 30, -1, 10}, {25, 20, -1, 0}, {25, 20, 3, 1}, {25, 20, 25, 0}, {20, 20, -1, 20}};
  for (const auto& c : cases) {
    auto* grid = new DsGrid(c.w, c.h);
    const int32_t index = g_DsGrids.Add(grid);
    DebugWriter w;
    DebugReader in = Page(w, kDebugGrid, index, c.start);
    EXPECT_EQ(in.U32(), uint32_t(c.w));
    EXPECT_EQ(in.U32(), uint32_t(c.h));
    EXPECT_EQ(in.U32(), c.columns) << c.w << "x" << c.h << " from " << c.start;
    // A cell of a new grid is a number of 12 bytes, so the 10 x 30 grid leaves 300 * 12 = 3600
    // bytes after its head.
    EXPECT_EQ(in.Remaining(), size_t(c.columns) * c.h * 12) << c.w << "x" << c.h;
    // The table entry is emptied before the grid is deleted, so the clean-up in TearDown does not
    // find a pointer to freed memory.
    g_DsGrids.Empty(index);
    delete grid;
  }
}

TEST_F(DebugContainers, MapPagesWalkTheEntriesAndMissingContainersAreShort) {
  const int32_t map = DsMap_New();
  for (int i = 0; i < 3; ++i) DsMap_AddInt(map, ("k" + std::to_string(i)).c_str(), i);
  DebugWriter w;
  // Starting at entry 1 of 3 leaves two. The order in which a map gives its entries is not fixed
  // here, so the keys are checked by their first letter alone.
  DebugReader in = Page(w, kDebugMap, map, 1);
  EXPECT_EQ(in.U32(), 3u);
  ASSERT_EQ(in.U32(), 2u);
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(in.U32(), 1u);  // the key, a string
    std::string key;
    EXPECT_TRUE(in.String(&key));
    EXPECT_EQ(key[0], 'k');
    in.U32();
    in.F64();
  }
  EXPECT_EQ(in.Remaining(), 0u);
  for (uint32_t type = kDebugList; type <= kDebugGrid; ++type)
    for (int32_t index : {-1, 0, 99}) {
      // The map made above may sit on one of the indices tried, and that one does exist.
      if (type == kDebugMap && index == map) continue;
      DebugReader missing = Page(w, type, index, 0);
      // A missing container answers with a single word of all ones in place of the count, so it
      // differs from an empty one. An unknown type differs again: it returns false and writes
      // nothing.
      EXPECT_EQ(missing.U32(), 0xFFFFFFFFu) << type << " " << index;
      EXPECT_EQ(missing.Remaining(), 0u);
    }
  w.Clear();
  EXPECT_FALSE(Debug_WriteContainerPage(w, 6, 0, 0));
  EXPECT_EQ(w.Size(), 0u);
}

// Each rejected position is the first one outside its container, a negative one, a missing
// container or an unknown type. The grid is 4 wide and 2 high, so (3, 1) is its last cell and (1,
// 2) is one row too far.
TEST_F(DebugContainers, SettersStoreInsideTheContainerOnly) {
  auto* list = new DsList();
  auto* stack = new DsStack();
  auto* queue = new DsQueue();
  for (int i = 0; i < 3; ++i) {
    RValue v = Num(i);
    list->Add(&v);
    stack->Push(&v);
    queue->Enqueue(&v);
  }
  const int32_t l = g_DsLists.Add(list), s = g_DsStacks.Add(stack), q = g_DsQueues.Add(queue);
  const int32_t g = g_DsGrids.Add(new DsGrid(4, 2));
  const int32_t m = DsMap_New();
  DsMap_AddInt(m, "only", 1);
  RValue text{};
  String_New(&text, "new");
  const struct {
    uint32_t type;
    int32_t index, position, second;
    bool stored;
    const RValue* cell;  // where the value must land (null: nowhere)
  } cases[] = {
      {kDebugList, l, 1, 0, true, nullptr},  {kDebugList, l, 3, 0, false, nullptr},
      {kDebugList, l, -1, 0, false, nullptr}, {kDebugStack, s, 0, 0, true, nullptr},
      {kDebugStack, s, 3, 0, false, nullptr}, {kDebugQueue, q, 0, 0, true, nullptr},
      {kDebugGrid, g, 3, 1, true, nullptr},   {kDebugGrid, g, 1, 2, false, nullptr},
      {kDebugMap, m, 0, 0, true, nullptr},    {kDebugMap, m, 1, 0, false, nullptr},
      {kDebugList, 42, 0, 0, false, nullptr}, {9, 0, 0, 0, false, nullptr},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Debug_SetContainerItem(c.type, c.index, c.position, c.second, &text), c.stored)
        << c.type << " " << c.position;
  EXPECT_STREQ(RValue_GetString(list->GetItem(1)), "new");
  EXPECT_STREQ(RValue_GetString(stack->Top()), "new");  // position 0 is the top
  EXPECT_STREQ(RValue_GetString(queue->Head()), "new");
  EXPECT_STREQ(RValue_GetString(g_DsGrids.Get(g)->Cell(3, 1)), "new");
  // Setting position 3, just past the last item, must not make the list grow.
  EXPECT_EQ(list->GetCount(), 3);
  RValue key{};
  String_New(&key, "only");
  // A map is set by entry position, so position 0 is its single entry; looking it up by key shows
  // that the value changed and the key did not.
  EXPECT_STREQ(RValue_GetString(&g_DsMaps.Get(m)->Find(&key)->value), "new");
  RValue_Free(&key);
  RValue_Free(&text);
}

// ---- Game state with a loaded game ----

class DebugGame : public VmFixture {
 protected:
  // The hook is set after the fixture's own SetUp, so that the routine chosen here is the one in
  // force.
  void SetUp() override {
    VmFixture::SetUp();
    // Evaluation marks errors through the interpreter's own routine, as in the runner.
    SetRaiseErrorHook(RaiseError_Message);
  }
  // The watch instance is freed while the game is still loaded. The name limit goes back to
  // 100000, the first variable id, because the globals test raises it.
  void TearDown() override {
    Debug_FreeWatchInstance();
    g_DebugKnownNamesLimit = 100000;
    VmFixture::TearDown();
  }
  // The value of a watch written as assembly.
  RValue Watch(const std::string& assembly) {
    // Takes the way a watch takes from the peer: the assembly is written as a wire record, read
    // back and resolved, then run. An expression that does not resolve is still readable, and its
    // evaluation gives the text "Unable to evaluate". The caller frees the value.
    const std::vector<uint8_t> bytes = kvb::WriteDebugExpression("watch", assembly);
    DebugReader in(bytes.data(), bytes.size());
    DebugExpression e;
    EXPECT_TRUE(e.Read(in)) << assembly;
    RValue v;
    Debug_EvaluateCode(e, &v);
    return v;
  }
};

// Names in a watch are bound to the loaded game: the variable gives 20 + 1 = 21, and the call to
// the script twice gives 20 + 20 = 40. The last watch returns a string from the expression's own
// table.
TEST_F(DebugGame, WatchesRunWithTheirNamesAndTextsBound) {
  kvb::GameBuilder b;
  b.AddScriptSource("twice", "push.v arg.argument0\npush.v arg.argument0\nadd.v.v\nret.v\n", {.args = 1});
  const int init = b.AddCode("init", "push.d 20\npop.v.d global.score\nexit");
  ASSERT_TRUE(Load(b));
  Run(init);
  RValue v = Watch("push.v global.score\npush.i 1\nadd.i.v\nret.v");
  EXPECT_EQ(v.kind, uint32_t(VALUE_REAL));
  EXPECT_EQ(v.val, 21);
  v = Watch("push.v global.score\ncall.i twice 1\nret.v");
  EXPECT_EQ(v.val, 40);
  v = Watch("push.s \"a text\"\nret.s");
  EXPECT_STREQ(RValue_GetString(&v), "a text");
  RValue_Free(&v);
}

TEST_F(DebugGame, AWatchThatCannotRunSaysSo) {
  kvb::GameBuilder b;
  const int init = b.AddCode("init", "push.d 1\npop.v.d global.known\nexit");
  ASSERT_TRUE(Load(b));
  Run(init);
  for (const char* assembly : {"push.v global.known\ncall.i no_such_function 1\nret.v",  // does not resolve
                               "push.i 1\npush.i 0\nmod.i.i\nret.i"}) {                 // a runtime error
    RValue v = Watch(assembly);
    EXPECT_STREQ(RValue_GetString(&v), "Unable to evaluate") << assembly;
    RValue_Free(&v);
  }
  // A failed watch must leave no trace: no frame still current and no error capture still open, or
  // the next run would start in a wrong state.
  EXPECT_EQ(g_pCurrentFrame, nullptr);
  EXPECT_EQ(g_VMErrorCapture, 0);
}

// Words that pass the code checks but take from the stack what no path put there are never run:
// the pop would read and release what lies above the evaluation's stack.
TEST_F(DebugGame, AWatchThatTakesMoreThanItPushedIsNotRun) {
  kvb::GameBuilder b;
  const int init = b.AddCode("init", "push.d 3\npop.v.d global.known\nexit");
  ASSERT_TRUE(Load(b));
  Run(init);
  const struct {
    const char* assembly;
    // A positive value is the expected result and -1 means that the code runs but returns nothing.
    // For the branch case, 0 is pushed, bt is not taken and 2 is returned; both ways reach done
    // with one whole value on the stack, which is why the code is accepted.
    double value;  // 0: refused
  } cases[] = {
      {"popz.v\npopz.v\npopz.v\npush.v global.known\nret.v", 0},
      {"push.i 1\nadd.i.i\nret.i", 0},                                 // two sides, one pushed
      {"push.v global.known\ncall.i show_debug_message 2\nret.v", 0},  // (the call checks its own)
      {"push.i 1\nexit", 0},                                            // a part of a value is left
      {"push.i 1\nret.v", 0},
      {"push.v global.known\npush.i 1\nbf skip\npopz.v\nskip:\npopz.v\npush.d 1\nret.d", 0},
      {"push.i 1\nbt yes\npush.v global.known\nyes:\nret.v", 0},      // one path returns nothing
      {"push.v global.known\nagain:\npopz.v\npush.i 1\nbt again\nret.v", 0},  // a loop that pops
      {"push.v global.known\nret.v", 3},
      {"push.i 0\nbt yes\npush.d 2\nconv.d.v\nb done\nyes:\npush.d 5\nconv.d.v\ndone:\nret.v", 2},
      {"push.v global.known\ndup.v 0\nadd.v.v\nret.v", 6},
      {"push.v global.known\npush.d 1\nsub.d.v\nret.v", 2},
      {"push.i 7\nret.i", 7},
      {"push.v global.known\npopz.v\nexit", -1},  // nothing left: the run gives no value
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> bytes = kvb::WriteDebugExpression("watch", c.assembly);
    DebugReader in(bytes.data(), bytes.size());
    DebugExpression e;
    ASSERT_TRUE(e.Read(in)) << c.assembly;
    // Refusal happens when the record is read, before anything runs. This expression is read just
    // to look at the flag; Watch reads and runs one of its own.
    EXPECT_EQ(e.resolved, c.value != 0) << c.assembly;
    RValue v = Watch(c.assembly);
    if (c.value == 0) {
      EXPECT_STREQ(RValue_GetString(&v), "Unable to evaluate") << c.assembly;
    } else if (c.value > 0) {
      EXPECT_EQ(RValue_ToReal(&v), c.value) << c.assembly;
    }
    RValue_Free(&v);
  }
  EXPECT_EQ(g_pCurrentFrame, nullptr);
}

TEST_F(DebugGame, AVariableNeverSetReadsAsUndefinedInAWatch) {
  kvb::GameBuilder b;
  // The game names the variable but never sets it.
  const int never = b.AddCode("never_run", "push.v global.declared_only\npopz.v\npushglb.v declared_too\npopz.v\nexit");
  ASSERT_TRUE(Load(b));
  for (const char* assembly : {"push.v global.declared_only\nret.v", "pushglb.v declared_too\nret.v"}) {
    RValue v = Watch(assembly);
    EXPECT_EQ(v.kind, uint32_t(VALUE_UNDEFINED)) << assembly;
    RValue_Free(&v);
  }
  // Outside a watch the same read is the usual error.
  EXPECT_NE(Raised([&] { Run(never); }).find("not set before reading"), std::string::npos);
}

TEST_F(DebugGame, AConditionBreaksOnErrorOnFailedResolveAndAboveOneHalf) {
  kvb::GameBuilder b;
  const int init = b.AddCode("init", "push.d 0.75\npop.v.d global.level\nexit");
  ASSERT_TRUE(Load(b));
  Run(init);
  const struct {
    const char* assembly;
    // The breakpoint hits when the result is greater than one half or an error is raised: 0.75
    // does, 0.5 itself does not. The call that cannot be resolved and the division by zero both
    // count as hits, so a broken condition stops the game and is not silently passed over.
    bool hit;
  } cases[] = {
      {"push.v global.level\nret.v", true},
      {"push.d 0.5\nret.d", false},
      {"push.d 0.25\nret.d", false},
      {"push.v global.level\ncall.i missing_fn 1\nret.v", true},
      {"push.i 1\npush.i 0\nmod.i.i\nret.i", true},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> bytes = kvb::WriteDebugExpression("c", c.assembly);
    // The error flag is part of the answer, so it is cleared before the run and again after it is
    // read; otherwise one failing condition would make the next one hit as well.
    g_VMErrorOccurred = 0;
    const double value = Debug_EvaluateCondition(bytes.data(), uint32_t(bytes.size()));
    const bool hit = g_VMErrorOccurred || value > 0.5;
    g_VMErrorOccurred = 0;
    EXPECT_EQ(hit, c.hit) << c.assembly;
  }
}

// Every offset and count of an expression comes from the peer: a count or length past the record
// makes it unreadable; a fix-up outside the words or words that fail the code checks leave it
// readable but unresolved (never run), so that the next record is still found.
TEST(DebugExpressionRecord, OffsetsCountsAndWordsAreChecked) {
  const std::vector<uint8_t> good = kvb::WriteDebugExpression("t", "push.s \"x\"\nret.s");
  // text "t" (4 + 2), S = 12, three words, V = 0, F = 0, K = 1 "x", P = 1 offset 4.
  const size_t sizeAt = 6, wordsAt = 10, tableAt = wordsAt + 12 + 8 + 4, pushesAt = tableAt + 6;
  ASSERT_EQ(good.size(), pushesAt + 8);
  DebugExpression e;
  DebugReader ok(good.data(), good.size());
  ASSERT_TRUE(e.Read(ok));
  EXPECT_TRUE(e.resolved);
  // The push takes two words, and the second is the index of its string, 0 for the only entry. The
  // fix-up offset 4 is the byte position of that second word.
  EXPECT_EQ(e.words[0], 0xC0070000u);
  EXPECT_EQ(e.words[1], 0u);
  // Gives a copy of the good record with four bytes replaced, so that each case is wrong in
  // exactly one place.
  auto with = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> b = good;
    std::memcpy(&b[at], &value, 4);
    return b;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    // Tells damage to the record's shape, where its end can no longer be found, from a bad value
    // inside a sound shape. The code has 12 bytes, so push offset 12 lies just past it, and offset
    // 0 has no instruction word before it. The last two cases replace the third word, the ret.
    bool readable;
  } bad[] = {
      {"code size past the record", with(sizeAt, 4000), false},
      {"string count past the record", with(tableAt - 4, 9), false},
      {"push count past the record", with(pushesAt, 2), false},
      {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 3), false},
      {"push offset past the code", with(pushesAt + 4, 12), true},
      {"push offset before the first word", with(pushesAt + 4, 0), true},
      {"a jump out of the code", with(wordsAt + 8, 0xB6000010u), true},
      {"an instruction cut by the end", with(wordsAt + 8, 0xC0020000u), true},
  };
  for (const auto& c : bad) {
    DebugExpression x;
    DebugReader in(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(x.Read(in), c.readable) << c.name;
    EXPECT_FALSE(x.Read(in) && x.resolved) << c.name;
    if (c.readable) {
      DebugExpression y;
      // A new reader starts again at the record's head. Reading must use up all of it even when
      // the expression is refused, or the next one in a batch would be read from the wrong place.
      DebugReader again(c.bytes.data(), c.bytes.size());
      y.Read(again);
      EXPECT_FALSE(y.resolved) << c.name;
      EXPECT_EQ(again.Remaining(), 0u) << c.name;
    }
  }
  // A debugger-string push whose operand names no entry of the table is never run.
  std::vector<uint8_t> raw = kvb::WriteDebugExpression("t", "push.x 5\nret.s");
  DebugReader in(raw.data(), raw.size());
  // The same object held a resolved expression from the good record, so reading must also clear
  // the old flag.
  EXPECT_TRUE(e.Read(in));
  EXPECT_FALSE(e.resolved);
}

TEST(DebugExpressionRecord, VariableFixUpsOutsideTheCodeLeaveItUnresolved) {
  std::vector<uint8_t> b = kvb::WriteDebugExpression("t", "push.v global.someone\nret.v");
  // text (6), S (4) + 12 bytes, V = 1, name "someone" (4 + 8), n = 1, kind, offset.
  const size_t offsetAt = 6 + 4 + 12 + 4 + 12 + 4 + 4;
  uint32_t offset;
  std::memcpy(&offset, &b[offsetAt], 4);
  EXPECT_EQ(offset, 0u);
  // The code is 12 bytes long and a fix-up fills the word after the instruction it names. An
  // instruction at 8 would have that word at 12, past the end; 10 is unaligned; and 0xFFFFFFFC
  // plus 4 wraps to 0 in 32 bits, so a plain check of the sum would let it through.
  for (uint32_t wrong : {8u, 10u, 0xFFFFFFFCu}) {
    std::memcpy(&b[offsetAt], &wrong, 4);
    DebugReader in(b.data(), b.size());
    DebugExpression e;
    EXPECT_TRUE(e.Read(in)) << wrong;
    EXPECT_FALSE(e.resolved) << wrong;
  }
}

// A batch of watches goes on past one that cannot be run.
TEST_F(DebugGame, AnUnresolvedWatchDoesNotStopTheNextOne) {
  kvb::GameBuilder b;
  const int init = b.AddCode("init", "push.d 4\npop.v.d global.known\nexit");
  ASSERT_TRUE(Load(b));
  Run(init);
  // The payload is the number of watches, then for each an id and its expression. The ids come
  // back with the values, and that is how the peer matches them.
  std::vector<uint8_t> p = Bytes({LE<uint32_t>(2), LE<uint32_t>(1)});
  const std::vector<uint8_t> missing = kvb::WriteDebugExpression("m", "push.v global.known\ncall.i nowhere 1\nret.v");
  const std::vector<uint8_t> known = kvb::WriteDebugExpression("k", "push.v global.known\nret.v");
  p.insert(p.end(), missing.begin(), missing.end());
  const std::vector<uint8_t> two = LE<uint32_t>(2);
  p.insert(p.end(), two.begin(), two.end());
  p.insert(p.end(), known.begin(), known.end());
  const std::vector<uint8_t> r = Request(10, p);
  // Skips the magic, size and type words. The failed watch keeps its place in the answer as a
  // string, kind 1, and the second one follows as the number 4.
  DebugReader in(r.data() + 12, r.size() - 12);
  EXPECT_EQ(in.U32(), 2u);
  EXPECT_EQ(in.U32(), 1u);
  EXPECT_EQ(in.U32(), 1u);
  std::string text;
  in.String(&text);
  EXPECT_EQ(text, "Unable to evaluate");
  EXPECT_EQ(in.U32(), 2u);
  EXPECT_EQ(in.U32(), 0u);
  EXPECT_EQ(in.F64(), 4);
  EXPECT_EQ(in.Remaining(), 0u);
}

TEST_F(DebugGame, GlobalsKnownWhenTheGameDataWentAreSentByIndex) {
  kvb::GameBuilder b;
  const int init = b.AddCode("init", "push.d 1\npop.v.d global.early\nexit");
  ASSERT_TRUE(Load(b));
  Run(init);
  // The limit stands for the names known when the game data was sent. Variable ids start at
  // 100000, so ids below the limit can go out as an index, id - 100000, and a name added later
  // must go out as text.
  g_DebugKnownNamesLimit = 100000 + Code_Variable_NameCount();
  const int32_t late = Code_Variable_FindAlloc("late_global");
  RValue two = Num(2);
  COPY_RValue(g_GlobalObject->FindOrAllocSlot(late), &two);
  DebugWriter w;
  Debug_WriteGlobals(w, true);
  DebugReader in(w.bytes.data(), w.Size());
  ASSERT_EQ(in.U32(), 2u);
  bool sawEarly = false, sawLate = false;
  // The order of the two globals is left open, so each is recognised by how it is sent: -1 and
  // then a name, or an index that leads back to the name "early".
  for (int k = 0; k < 2; ++k) {
    const int32_t ref = in.S32();
    if (ref == -1) {
      std::string name;
      in.String(&name);
      EXPECT_EQ(name, "late_global");
      sawLate = true;
    } else {
      EXPECT_STREQ(Code_Variable_GetName(100000 + ref), "early");
      sawEarly = true;
    }
    in.U32();
    in.F64();
  }
  EXPECT_TRUE(sawEarly && sawLate);
  w.Clear();
  // With false, a single word is written and no global follows it.
  Debug_WriteGlobals(w, false);
  EXPECT_EQ(w.Size(), 4u);
}

// Three members are added but two are sent, as the unset one is left out of the count as well. The
// accessor is run and its result of 6 is sent as a plain number.
TEST_F(DebugGame, StructsShowAccessorValuesAndSkipUnsetMembers) {
  CObjectBase* s = CObjectBase::Alloc(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
  s->AddReal("hp", 3, RVALUE_FLAGS_SCRIPT_MEMBER);
  s->FindOrAllocMember("gone");  // unset
  s->AddProperty(
      "twice", false, [](CObjectBase*, CObjectBase*, RValue* r, int, RValue*) { *r = RValue{{.val = 6}, 0, VALUE_REAL}; },
      nullptr, RVALUE_FLAGS_SCRIPT_MEMBER);
  DebugWriter w;
  Debug_WriteStruct(w, s, true);
  DebugReader in(w.bytes.data(), w.Size());
  ASSERT_EQ(in.U32(), 2u);
  // Collected by name because the order of the members is not fixed.
  std::map<std::string, double> members;
  for (int k = 0; k < 2; ++k) {
    std::string name;
    in.String(&name);
    EXPECT_EQ(in.U32(), 0u) << name;  // a number, also for the accessor
    members[name] = in.F64();
  }
  EXPECT_EQ(members["hp"], 3);
  EXPECT_EQ(members["twice"], 6);
  EXPECT_EQ(in.Remaining(), 0u);
}

TEST_F(DebugGame, AnInstanceWithoutPathOrTimelineShowsTheirDefaults) {
  CInstance* i = new CInstance(7, 0, false, 16, 32);
  DebugWriter w;
  Debug_WriteInstance(w, i);
  DebugReader in(w.bytes.data(), w.Size());
  // Fields are read at fixed byte positions, so a field added or removed in the record moves every
  // position after it.
  auto u32At = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, &w.bytes[at], 4);
    return v;
  };
  auto f32At = [&](size_t at) {
    float v;
    std::memcpy(&v, &w.bytes[at], 4);
    return v;
  };
  EXPECT_EQ(u32At(0), 7u);
  EXPECT_EQ(f32At(8), 16.f);
  EXPECT_EQ(f32At(12), 32.f);
  EXPECT_EQ(u32At(136), 0xFFFFFFFFu);  // path_index
  EXPECT_EQ(f32At(152), 1.f);          // path_scale
  EXPECT_EQ(u32At(296), 0xFFFFFFFFu);  // timeline_index
  EXPECT_EQ(f32At(304), -1.f);         // timeline_speed
  EXPECT_EQ(f32At(308), -1.f);         // timeline_position
  // (296 - 224) / 4 = 18 words, which stay zero without a body so that the fields behind them keep
  // their places.
  for (size_t at = 224; at < 296; at += 4) EXPECT_EQ(u32At(at), 0u) << at;  // no physics body
  EXPECT_EQ(u32At(w.Size() - 4), 0u);  // the instance's own variables: none
  delete i;
}

}  // namespace

namespace {

// Sends one request and returns the whole answer with its 12-byte header, which callers skip by
// starting at offset 12. The size word holds the real packet length, header included. It is for
// requests that have an answer, since it expects true.
std::vector<uint8_t> Request(uint32_t type, const std::vector<uint8_t>& payload) {
  DebugWriter p;
  p.U32(kDebugMagic);
  p.U32(kDebugRequestWord);
  p.U32(uint32_t(16 + payload.size()));
  p.U32(type);
  p.Raw(payload.data(), payload.size());
  DebugWriter reply;
  EXPECT_TRUE(ProcessDebugPacket(reply, p.bytes.data(), int32_t(p.Size())));
  return reply.bytes;
}

// Identities come back from the peer: only a live object or array of the collector is read.
TEST_F(DebugGame, StructAndArrayRequestsAnswerOnlyForLiveIdentities) {
  CObjectBase* s = CObjectBase::Alloc(4, VALUE_UNSET, OBJECT_KIND_STRUCT);
  s->AddReal("hp", 3, RVALUE_FLAGS_SCRIPT_MEMBER);
  RValue array{};
  CreateRealArray(&array, 3, 1.0, 2.0, 3.0);
  const uint64_t structId = Debug_ObjectIdentity(s);
  const uint64_t arrayId = Debug_ObjectIdentity(array.pArray->m_pObject);
  // Lies 16 past a live identity, so only an exact match with a live object may be accepted, not a
  // value that falls close to one.
  const uint64_t bogus = structId + 16;

  // The unknown identity sits between two live ones, which shows that the answer goes on after it.
  // Its entry is the identity and a zero, with no member count.
  std::vector<uint8_t> p = Bytes({LE<uint32_t>(3), LE(structId), LE(bogus), LE(arrayId)});
  std::vector<uint8_t> r = Request(8, p);
  DebugReader in(r.data() + 12, r.size() - 12);
  EXPECT_EQ(in.U32(), 3u);
  EXPECT_EQ(in.U64(), structId);
  ASSERT_EQ(in.U32(), 1u);
  ASSERT_EQ(in.U32(), 1u);  // one member
  std::string name;
  in.String(&name);
  EXPECT_EQ(name, "hp");
  in.U32();
  EXPECT_EQ(in.F64(), 3);
  EXPECT_EQ(in.U64(), bogus);
  EXPECT_EQ(in.U32(), 0u);
  EXPECT_EQ(in.U64(), arrayId);
  EXPECT_EQ(in.U32(), 1u);  // an array is a live object too: its members (none)
  EXPECT_EQ(in.U32(), 0u);
  EXPECT_EQ(in.Remaining(), 0u);

  // The whole array, whatever start is asked; a struct is no array.
  p = Bytes({LE<uint32_t>(2), LE(arrayId), LE<int32_t>(2), LE(structId), LE<int32_t>(0)});
  // The start of 2 asked for the array is not followed: the words after its identity are 3, 0 and
  // 3, and all three values come. The struct gets three zeros there, so its entry still has the
  // same head.
  r = Request(12, p);
  DebugReader a(r.data() + 12, r.size() - 12);
  EXPECT_EQ(a.U32(), 2u);
  EXPECT_EQ(a.U64(), arrayId);
  EXPECT_EQ(a.U32(), 3u);
  EXPECT_EQ(a.U32(), 0u);
  EXPECT_EQ(a.U32(), 3u);
  for (double v : {1.0, 2.0, 3.0}) {
    EXPECT_EQ(a.U32(), 0u);
    EXPECT_EQ(a.F64(), v);
  }
  EXPECT_EQ(a.U64(), structId);
  EXPECT_EQ(a.U32(), 0u);
  EXPECT_EQ(a.U32(), 0u);
  EXPECT_EQ(a.U32(), 0u);
  EXPECT_EQ(a.Remaining(), 0u);
  RValue_Free(&array);
}

// The batch claims four commands and carries three. Commands have no length of their own, so each
// must use up exactly its own arguments, also for an unknown container type, or the next command
// would be read from the wrong place.
TEST_F(DebugGame, PageAndSetRequestsGoThroughTheBatch) {
  auto* list = new DsList();
  for (int i = 0; i < 3; ++i) {
    RValue v = Num(i);
    list->Add(&v);
  }
  const int32_t index = g_DsLists.Add(list);
  // Batch: a page of the list from -1 (start sent as 0), a set of item 2, an unknown type, an
  // instance that does not exist.
  std::vector<uint8_t> p = Bytes({LE<int32_t>(4), LE<int32_t>(13), LE<uint32_t>(2), LE<uint32_t>(kDebugList),
                                  LE<uint32_t>(uint32_t(index)), LE<int32_t>(-1), LE<uint32_t>(9), LE<uint32_t>(0),
                                  LE<int32_t>(0), LE<int32_t>(17), LE<uint32_t>(kDebugList), LE<uint32_t>(uint32_t(index)),
                                  LE<uint32_t>(2), LE<uint32_t>(0), LE<uint32_t>(0), LE(9.5), LE<int32_t>(7),
                                  LE<uint32_t>(1), LE<uint32_t>(4242)});
  const std::vector<uint8_t> r = Request(19, p);
  // Skips just the magic and the size, so the batch type is read and checked first.
  DebugReader in(r.data() + 8, r.size() - 8);
  EXPECT_EQ(in.U32(), 19u);
  EXPECT_EQ(in.U32(), 3u);
  EXPECT_EQ(in.U32(), 13u);
  EXPECT_EQ(in.U32(), 2u);
  EXPECT_EQ(in.U32(), uint32_t(kDebugList));
  EXPECT_EQ(in.U32(), uint32_t(index));
  EXPECT_EQ(in.U32(), 0u);  // start -1 is sent as 0
  // Two words, the total and the number sent, both 3. Here the start of -1 gave a full page,
  // whereas the page function itself gives no items for it.
  EXPECT_EQ(in.U32(), 3u);
  ASSERT_EQ(in.U32(), 3u);
  for (int k = 0; k < 3; ++k) {
    in.U32();
    in.F64();
  }
  EXPECT_EQ(in.U32(), 9u);  // an unknown container type adds nothing after its head
  EXPECT_EQ(in.U32(), 0u);
  EXPECT_EQ(in.U32(), 0u);
  EXPECT_EQ(in.U32(), 17u);
  // The set command answers with one word, 1 when the value was stored.
  EXPECT_EQ(in.U32(), 1u);
  EXPECT_EQ(in.U32(), 7u);
  EXPECT_EQ(in.U32(), 1u);
  EXPECT_EQ(in.U32(), 4242u);
  EXPECT_EQ(in.U32(), 0u);
  EXPECT_EQ(in.Remaining(), 0u);
  EXPECT_EQ(list->GetItem(2)->val, 9.5);
  Ds_DestroyAll();
}

}  // namespace

namespace {

// With no script running the paused state is its short form, and it carries the runtime error
// the game paused on; the error goes out once.
TEST_F(DebugGame, PausedStateWithoutAFrameCarriesThePendingError) {
  // Starts with no captured console text, so that the line added next is the only one in the
  // answer.
  Debug_ResetLink();
  Debug_AppendOutput("a line\n");
  g_pDebugErrorText = "ERROR in action number 1";
  DebugWriter w;
  Debug_WritePausedState(w, 0);
  EXPECT_EQ(g_pDebugErrorText, nullptr);
  // No frame is shown as eight bytes of ones, followed by a zero word, the console text, the size
  // of each container table, four zero words and the error. The leading :: is needed because
  // inside the test a plain Str would be looked up in the fixture class first.
  const std::vector<uint8_t> expected =
      Bytes({LE<uint64_t>(~0ull), LE<uint32_t>(0), ::Str("a line\n"), LE<uint32_t>(uint32_t(g_DsLists.m_Count)),
             LE<uint32_t>(uint32_t(g_DsStacks.m_Count)), LE<uint32_t>(uint32_t(g_DsMaps.m_Count)),
             LE<uint32_t>(uint32_t(g_DsQueues.m_Count)), LE<uint32_t>(uint32_t(g_DsPriorities.m_Count)),
             LE<uint32_t>(uint32_t(g_DsGrids.m_Count)), LE<uint32_t>(0), LE<uint32_t>(0), LE<uint32_t>(0),
             LE<uint32_t>(0), ::Str("ERROR in action number 1")});
  EXPECT_EQ(w.bytes, expected);
  w.Clear();
  Debug_WritePausedState(w, 0);
  // With no error left, the record ends in a string that holds just its closing zero: 1, 0, 0, 0
  // and then 0. The length's low byte is therefore the fifth from the end.
  EXPECT_EQ(w.bytes[w.Size() - 5], 1u);  // the console text and the error are sent once: both empty now
  EXPECT_EQ(w.bytes[w.Size() - 1], 0u);
  Debug_ResetLink();
}

}  // namespace

namespace {

TEST_F(DebugGame, InstanceRequestsAnswerForLiveIdsOnly) {
  CInstance* i = new CInstance(100042, 0, false, 1, 2);
  // Requests find an instance by its id in this table, so creating the object alone is not enough.
  Instance_AddToTable(i);
  const std::vector<uint8_t> r = Request(7, Bytes({LE<uint32_t>(3), LE<uint32_t>(100042), LE<uint32_t>(100043),
                                                   LE<uint32_t>(0xFFFFFFFFu)}));
  DebugReader in(r.data() + 12, r.size() - 12);
  EXPECT_EQ(in.U32(), 3u);
  EXPECT_EQ(in.U32(), 100042u);
  ASSERT_EQ(in.U32(), 1u);
  // The instance record carries no length in the answer, so it is written once more on its own to
  // learn how many bytes to skip.
  DebugWriter record;
  Debug_WriteInstance(record, i);
  ASSERT_NE(in.Bytes(record.Size()), nullptr);
  EXPECT_EQ(in.U32(), 100043u);
  EXPECT_EQ(in.U32(), 0u);
  EXPECT_EQ(in.U32(), 0xFFFFFFFFu);  // a negative id names nothing
  EXPECT_EQ(in.U32(), 0u);
  EXPECT_EQ(in.Remaining(), 0u);
  // Taken out of the table before it is deleted, so that no lookup can return the freed instance.
  Instance_RemoveFromTable(i);
  delete i;
}

}  // namespace
