// The handle tables and what every ds built-in shares: slots, handle errors, ds_exists, the
// precision, the lock and the services other subsystems call.
#include <atomic>
#include <chrono>
#include <thread>

#include "BuiltinsFixture.h"
#include "foundation/ds/DsMap.h"
#include "foundation/ds/DsTables.h"

namespace {

using DsHandles = Builtins;

// Slot allocation seen from outside. A new container takes the lowest free slot, so a destroyed
// index comes back before the table gets longer. The list half depends on starting with no live
// lists; the stack half measures the table first, because its size carries over between tests.
TEST_F(DsHandles, TheLowestFreeSlotIsReusedAndTablesGrowBySixteen) {
  const RValue l0 = Call("ds_list_create"), l1 = Call("ds_list_create"), l2 = Call("ds_list_create");
  EXPECT_EQ(l0.v64, MakeReferenceHandle(REFID_DS_LIST, 0));
  EXPECT_EQ(IndexOf(l2), 2);
  Call("ds_list_destroy", {l1});
  // Slot 1 was freed while 0 and 2 stayed in use, so it goes first; only then is the next unused
  // slot, 3, taken.
  EXPECT_EQ(IndexOf(Call("ds_list_create")), 1);
  EXPECT_EQ(IndexOf(Call("ds_list_create")), 3);

  // Slots are kept from earlier tests (tables never shrink): fill every one, then one more.
  std::vector<RValue> stacks;
  while (int32_t(stacks.size()) < g_DsStacks.m_Capacity || stacks.empty()) stacks.push_back(Call("ds_stack_create"));
  // Read after the loop, because the first creation may itself have grown an empty table. At this
  // point every slot is taken, so if the capacity is 16 the next stack gets index 16 and the table
  // grows to 32.
  const int32_t capacity = g_DsStacks.m_Capacity;
  EXPECT_EQ(capacity % 16, 0);
  stacks.push_back(Call("ds_stack_create"));
  EXPECT_EQ(IndexOf(stacks.back()), capacity);
  EXPECT_EQ(g_DsStacks.m_Capacity, capacity + 16);
  for (const RValue& s : stacks) Call("ds_stack_destroy", {s});
  EXPECT_EQ(g_DsStacks.m_Capacity, capacity + 16);
  // m_Count is the length reached so far, not the number of live stacks, so destroying all of them
  // leaves it unchanged.
  EXPECT_EQ(g_DsStacks.m_Count, capacity + 1);
  int32_t highest, length;
  // The usage calls return the number of live containers and hand back the highest live index and
  // the table length. With none alive the highest is -1, although the length is still capacity +
  // 1.
  EXPECT_EQ(DsStack_GetUsage(&highest, &length), 0);
  EXPECT_EQ(highest, -1);
  EXPECT_EQ(length, capacity + 1);
  // The live lists are 0, 1, 2 and 3: the destroyed one was replaced by the list that took its
  // slot.
  EXPECT_EQ(DsList_GetUsage(&highest, &length), 4);
  EXPECT_EQ(highest, 3);
}

TEST_F(DsHandles, HandleArgumentsAreCheckedAgainstTheirKindAndTable) {
  const RValue list = Call("ds_list_create");
  const RValue stack = Call("ds_stack_create");
  Call("ds_stack_push", {stack, Num(7), Num(8)});
  // Two values were pushed by a single call, so the size is 2.
  EXPECT_EQ(Call("ds_stack_size", {Num(0)}).val, 2);  // a plain number is an index
  // The list handle carries index 0, which is also the stack's index, so only the kind stored in
  // the handle can refuse it. The others are a value that is no handle and indices that name no
  // live stack. Messages ending in a space get the table length appended in the loop.
  const struct {
    RValue handle;
    const char* message;
  } cases[] = {
      {list, "ds_stack_size argument 1 incorrect type (ds_list) expecting a ds_stack"},
      {Undefined(), "ds_stack_size argument 1 incorrect type (undefined) expecting a ds_stack"},
      {Num(-3), "ds_stack_size argument 1 invalid reference to (ds_stack) - requested -3 max is "},
      {Ref(REFID_DS_STACK, 1), "ds_stack_size argument 1 invalid reference to (ds_stack) - requested 1 max is "},
      {Ref(REFID_DS_STACK, -1), "ds_stack_size argument 1 invalid reference to (ds_stack) - requested -1 max is "},
  };
  // The maximum is the table's length, kept from earlier tests.
  const std::string max = std::to_string(g_DsStacks.m_Count);
  for (const auto& c : cases) {
    const std::string want = c.message;
    EXPECT_EQ(ErrorFrom("ds_stack_size", {c.handle}), want.back() == ' ' ? want + max : want);
  }
  Call("ds_stack_destroy", {stack});
  // Index 0 is still below the table length but its slot is free, and that gives the same error as
  // an index outside the table.
  EXPECT_EQ(ErrorFrom("ds_stack_size", {stack}),
            "ds_stack_size argument 1 invalid reference to (ds_stack) - requested 0 max is " + max);
}

TEST_F(DsHandles, ACapturedHandleErrorLeavesTheBuiltinWithNothingToDo) {
  // While capture is on, an error sets g_VMErrorOccurred and returns instead of unwinding. The
  // built-in therefore keeps running without a queue and must stop by itself with an undefined
  // result. Both flags are globals, so they are cleared again at the end.
  g_VMErrorCapture = 1;
  const RValue r = Call("ds_queue_dequeue", {Num(3)});
  EXPECT_EQ(r.kind, uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(g_VMErrorOccurred, 1);
  g_VMErrorCapture = 0;
  g_VMErrorOccurred = 0;
}

TEST_F(DsHandles, ExistsNamesTheKindByNumber) {
  const RValue list = Call("ds_list_create");
  const RValue map = Call("ds_map_create");
  // Kind 1 is a map and 2 a list. A handle is checked for its kind as well as its index, so the
  // list isn't a map even though map 0 exists, while the plain number 0 fits either kind. An
  // unknown kind, an undefined value or a negative index answers false without an error.
  const struct {
    RValue id;
    int kind;
    bool exists;
  } cases[] = {
      {list, 2, true},  {list, 1, false},       {map, 1, true},  {Undefined(), 2, false},
      {Num(0), 7, false}, {Num(0), 2, true},    {Num(1), 2, false}, {Num(-1), 1, false},
  };
  for (const auto& c : cases) {
    const RValue r = Call("ds_exists", {c.id, Num(c.kind)});
    EXPECT_EQ(r.kind, uint32_t(VALUE_BOOL));
    EXPECT_EQ(r.val != 0, c.exists) << Text(c.id) << " kind " << c.kind;
  }
  Call("ds_list_destroy", {list});
  EXPECT_EQ(Call("ds_exists", {list, Num(2)}).val, 0);
  Call("ds_list_create");
  EXPECT_EQ(Call("ds_exists", {list, Num(2)}).val, 1);  // no generations: the slot is taken again
}

TEST_F(DsHandles, PrecisionIsTheEqualityToleranceOfSearches) {
  const RValue list = Call("ds_list_create");
  // The stored values differ from 1 by 0.000000001 and 0.001. With the default precision the first
  // counts as equal to 1 and the second doesn't, and 1.0005 is too far from both to be found.
  Call("ds_list_add", {list, Num(1.000000001), Num(1.001)});
  EXPECT_EQ(Call("ds_list_find_index", {list, Num(1)}).val, 0);
  EXPECT_EQ(Call("ds_list_find_index", {list, Num(1.001)}).val, 1);
  EXPECT_EQ(Call("ds_list_find_index", {list, Num(1.0005)}).val, -1);
  // The sign is dropped, so the tolerance becomes 0.5. Now 1.4 matches the first item, about 0.4
  // away, and the search stops there although 1.001 would match as well.
  Call("ds_set_precision", {Num(-0.5)});
  EXPECT_EQ(g_DsPrecision, 0.5);
  EXPECT_EQ(Call("ds_list_find_index", {list, Num(1.4)}).val, 0);
}

TEST_F(DsHandles, DestroyOfAFreeSlotIsSilentForListsAndWarnedForMaps) {
  const RValue list = Call("ds_list_create");
  const RValue map = Call("ds_map_create");
  Call("ds_list_destroy", {list});
  Call("ds_map_destroy", {map});
  // Destroying a free slot inside the table isn't an error for either kind; the map version only
  // leaves a line in the log. An index outside the table, like the -2 below, still raises.
  EXPECT_EQ(ErrorFrom("ds_list_destroy", {list}), "");
  EXPECT_EQ(ErrorFrom("ds_map_destroy", {map}), "");
  EXPECT_TRUE(m_Log.Contains("ds_map_destroy::Attempting to destroy a dsmap that is already null at index 0"));
  EXPECT_EQ(ErrorFrom("ds_list_destroy", {Num(-2)}),
            "ds_list_destroy argument 1 invalid reference to (ds_list) - requested -2 max is " + std::to_string(g_DsLists.m_Count));
}

TEST_F(DsHandles, ServicesForOtherSubsystems) {
  const int32_t index = DsMap_New();
  // The integer is stored as a real, which is the kind the script sees when it looks the value up.
  DsMap_AddInt(index, "status", 1);
  RValue text = S("hello");
  EXPECT_TRUE(DsMap_AddValue(index, "text", &text));
  // There is no map at the next index, so the value is refused and the caller learns it from the
  // result, without an error being raised.
  EXPECT_FALSE(DsMap_AddValue(index + 1, "text", &text));
  const RValue map = Ref(REFID_DS_MAP, index);
  const RValue status = Call("ds_map_find_value", {map, S("status")});
  EXPECT_EQ(status.kind, uint32_t(VALUE_REAL));
  EXPECT_EQ(status.val, 1);
  EXPECT_EQ(Text(Call("ds_map_find_value", {map, S("text")})), "hello");

  const RValue list = Call("ds_list_create");
  EXPECT_EQ(DsList_Get(IndexOf(list)), g_DsLists.m_pItems[0]);
  // The C++ lookup raises a text of its own when the slot is empty, without the built-in's name or
  // argument number.
  EXPECT_EQ(Raised([] { DsList_Get(1); }), "Data structure with index does not exist.");
  int32_t length;
  EXPECT_EQ(DsGrid_GetTable(&length), g_DsGrids.m_pItems);
  EXPECT_EQ(length, g_DsGrids.m_Count);
}

// A built-in that holds the ds lock gives it back when an error unwinds it: another thread can
// take it after the error is caught.
TEST_F(DsHandles, TheLockIsReleasedWhenAnErrorUnwindsABuiltin) {
  const RValue map = Call("ds_map_create");
  // Two errors from different depths: the first comes from checking the handle, the second after
  // both maps were found to be the same one. Each has to release the lock on its way out.
  EXPECT_NE(ErrorFrom("ds_map_find_value", {Num(9), S("k")}), "");
  EXPECT_EQ(ErrorFrom("ds_map_replace_map", {map, S("k"), map}), "Unable to use same map for replace");
  std::atomic<bool> done{false};
  // The check needs a second thread: if the lock lets its owner in again, this thread could take
  // it even while it was still held.
  std::thread other([&] {
    DsMap_AddRealUnchecked(0, "from thread", 1);
    done = true;
  });
  // Waiting has a limit, so a lock that was never released shows up as a failed test, not as one
  // that hangs.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(done) << "the ds lock is still held";
  other.join();
  // The one entry is the thread's. Neither failed call left anything in the map.
  EXPECT_EQ(Call("ds_map_size", {map}).val, 1);
}

}  // namespace
