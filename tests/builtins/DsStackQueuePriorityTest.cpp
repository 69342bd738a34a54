// ds_stack_*, ds_queue_* and ds_priority_*.
#include "BuiltinsFixture.h"

namespace {

using DsStackQueue = Builtins;
using DsPriorityQueue = Builtins;

// One push call takes several values in argument order, so the last argument, 3, ends on top.
TEST_F(DsStackQueue, StacksPopInReverseOfTheirPushes) {
  const RValue s = Call("ds_stack_create");
  const RValue empty = Call("ds_stack_empty", {s});
  EXPECT_EQ(empty.kind, uint32_t(VALUE_REAL));  // a real, not a bool
  EXPECT_EQ(empty.val, 1);
  Call("ds_stack_push", {s, Num(1), Num(2), Num(3)});
  EXPECT_EQ(Call("ds_stack_top", {s}).val, 3);
  EXPECT_EQ(Call("ds_stack_size", {s}).val, 3);
  for (double want : {3, 2, 1}) EXPECT_EQ(Call("ds_stack_pop", {s}).val, want);
  // An empty stack answers undefined to both pop and top, and the size alone tells a stored
  // undefined from an empty stack.
  EXPECT_EQ(Call("ds_stack_pop", {s}).kind, uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(Call("ds_stack_top", {s}).kind, uint32_t(VALUE_UNDEFINED));
}

// The popped value must hold its own claim on the text. If the stack kept the ownership,
// destroying it would leave popped pointing at freed memory.
TEST_F(DsStackQueue, APoppedStringOutlivesItsStack) {
  const RValue s = Call("ds_stack_create");
  Call("ds_stack_push", {s, S("kept")});
  const RValue popped = Call("ds_stack_pop", {s});
  Call("ds_stack_destroy", {s});
  EXPECT_EQ(Text(popped), "kept");
}

TEST_F(DsStackQueue, QueuesKeepOrderAcrossTheirCompaction) {
  const RValue q = Call("ds_queue_create");
  Call("ds_queue_enqueue", {q, S("a"), S("b")});
  EXPECT_EQ(Text(Call("ds_queue_head", {q})), "a");
  EXPECT_EQ(Text(Call("ds_queue_tail", {q})), "b");
  EXPECT_EQ(Call("ds_queue_size", {q}).val, 2);
  // The two strings have to go first, or the loop below would dequeue "a" where it expects 1.
  Call("ds_queue_clear", {q});
  for (int i = 1; i <= 40; ++i) Call("ds_queue_enqueue", {q, Num(i)});
  // 30 of the 40 items leave, so 10 remain, 31 to 40. Wherever the queue moves them in its
  // storage, the head must still read 31 and the tail 40.
  for (int i = 1; i <= 30; ++i) ASSERT_EQ(Call("ds_queue_dequeue", {q}).val, i);
  EXPECT_EQ(Call("ds_queue_size", {q}).val, 10);
  EXPECT_EQ(Call("ds_queue_head", {q}).val, 31);
  EXPECT_EQ(Call("ds_queue_tail", {q}).val, 40);
}

TEST_F(DsStackQueue, TextFormsReadBackOnlyIntoTheirOwnKind) {
  const RValue s = Call("ds_stack_create");
  const RValue q = Call("ds_queue_create");
  // Taken before the push, so that reading it back later shows that the text of an empty stack
  // empties a full one.
  const std::string emptyStack = Text(Call("ds_stack_write", {s}));
  Call("ds_stack_push", {s, Num(5), S("x")});
  Call("ds_queue_enqueue", {q, Num(9)});
  const std::string written = Text(Call("ds_stack_write", {s}));
  // 103 is 0x67, written low byte first as four bytes.
  EXPECT_EQ(written.substr(0, 8), "67000000");  // tag 103
  Call("ds_stack_read", {s, S(Text(Call("ds_queue_write", {q})).c_str())});
  EXPECT_EQ(Call("ds_stack_size", {s}).val, 2);  // a queue's text leaves the stack alone
  Call("ds_stack_read", {s, S(emptyStack.c_str())});
  EXPECT_EQ(Call("ds_stack_size", {s}).val, 0);
  // The text keeps the push order: "x" went in last, so it is popped first, and 5 comes back as a
  // number.
  Call("ds_stack_read", {s, S(written.c_str())});
  EXPECT_EQ(Text(Call("ds_stack_pop", {s})), "x");
  EXPECT_EQ(Call("ds_stack_pop", {s}).val, 5);
  const RValue q2 = Call("ds_queue_create");
  Call("ds_queue_read", {q2, S(Text(Call("ds_queue_write", {q})).c_str())});
  EXPECT_EQ(Call("ds_queue_head", {q2}).val, 9);
}

// A self-copy must not clear the container before it reads it, so b and q are checked after being
// copied onto themselves.
TEST_F(DsStackQueue, CopiesTakeTheSourceAndSelfCopiesChangeNothing) {
  const RValue a = Call("ds_stack_create"), b = Call("ds_stack_create");
  Call("ds_stack_push", {b, Num(1), Num(2)});
  Call("ds_stack_copy", {a, b});
  Call("ds_stack_copy", {b, b});
  EXPECT_EQ(Call("ds_stack_size", {a}).val, 2);
  EXPECT_EQ(Call("ds_stack_size", {b}).val, 2);
  const RValue q = Call("ds_queue_create");
  Call("ds_queue_enqueue", {q, Num(4)});
  Call("ds_queue_copy", {q, q});
  EXPECT_EQ(Call("ds_queue_head", {q}).val, 4);
  // A reference carries its kind, so a stack handle is refused by a queue function even where a
  // queue with the same index exists.
  EXPECT_EQ(ErrorFrom("ds_queue_size", {a}), "ds_queue_size argument 1 incorrect type (ds_stack) expecting a ds_queue");
}

// b and c share the priority 1; b was added first, so it is found and deleted first, and c is then
// the minimum.
TEST_F(DsPriorityQueue, TheFirstOfEqualPrioritiesWins) {
  const RValue p = Call("ds_priority_create");
  Call("ds_priority_add", {p, S("a"), Num(5)});
  Call("ds_priority_add", {p, S("b"), Num(1)});
  Call("ds_priority_add", {p, S("c"), Num(1)});
  EXPECT_EQ(Text(Call("ds_priority_find_min", {p})), "b");
  EXPECT_EQ(Text(Call("ds_priority_delete_min", {p})), "b");
  EXPECT_EQ(Text(Call("ds_priority_find_min", {p})), "c");
  EXPECT_EQ(Text(Call("ds_priority_find_max", {p})), "a");
  EXPECT_EQ(Call("ds_priority_find_priority", {p, S("c")}).val, 1);
  EXPECT_EQ(Call("ds_priority_find_priority", {p, S("z")}).kind, uint32_t(VALUE_UNDEFINED));
  // c rises from 1 to 9 and passes a at 5, so the delete below takes c and leaves a alone.
  Call("ds_priority_change_priority", {p, S("c"), Num(9)});
  Call("ds_priority_change_priority", {p, S("x"), Num(3)});  // absent: nothing, no error
  EXPECT_EQ(Text(Call("ds_priority_delete_max", {p})), "c");
  EXPECT_EQ(Call("ds_priority_size", {p}).val, 1);
}

// The two families differ on an empty queue: a delete gives the real 0 and a find gives undefined.
// A caller that must tell a stored 0 from an empty queue has to ask for the size.
TEST_F(DsPriorityQueue, EmptyQueuesGiveZeroFromDeletesAndUndefinedFromFinds) {
  const RValue p = Call("ds_priority_create");
  const RValue deleted = Call("ds_priority_delete_max", {p});
  EXPECT_EQ(deleted.kind, uint32_t(VALUE_REAL));
  EXPECT_EQ(deleted.val, 0);
  EXPECT_EQ(Call("ds_priority_delete_min", {p}).val, 0);
  EXPECT_EQ(Call("ds_priority_find_max", {p}).kind, uint32_t(VALUE_UNDEFINED));
  EXPECT_EQ(Call("ds_priority_empty", {p}).val, 1);
}

TEST_F(DsPriorityQueue, DeletingAValueMovesTheLastPairIntoItsPlace) {
  const RValue p = Call("ds_priority_create");
  for (int i = 1; i <= 4; ++i) Call("ds_priority_add", {p, Num(i * 10), Num(i)});
  // The values 10 to 40 have the priorities 1 to 4. Removing the first pair leaves 20, 30 and 40,
  // so the minimum becomes 20 and the maximum stays 40, checked after a trip through the text
  // form.
  Call("ds_priority_delete_value", {p, Num(10)});
  const std::string text = Text(Call("ds_priority_write", {p}));
  const RValue copy = Call("ds_priority_create");
  Call("ds_priority_read", {copy, S(text.c_str())});
  EXPECT_EQ(Call("ds_priority_size", {copy}).val, 3);
  EXPECT_EQ(Call("ds_priority_find_min", {copy}).val, 20);
  EXPECT_EQ(Call("ds_priority_find_max", {copy}).val, 40);
  // Mixed kinds order by kind: numbers before strings.
  Call("ds_priority_add", {copy, S("s"), S("zzz")});
  // The string priority "zzz" outranks the numeric 4 of the value 40, so "s" becomes the maximum.
  EXPECT_EQ(Text(Call("ds_priority_find_max", {copy})), "s");
  Call("ds_priority_copy", {copy, copy});
  EXPECT_EQ(Call("ds_priority_size", {copy}).val, 4);
}

}  // namespace
