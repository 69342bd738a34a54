/*
 * Exercises the stack, queue and priority containers through their calls and also through their
 * raw fields, so cell layout, capacities and reference counts are pinned along with results. Each
 * test fills a container with values passed by address, then removes, copies or clears and checks
 * what is left behind. Two tests run the collector to show that a struct held only by a container
 * stays alive until its value is taken out or cleared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DsFixture.h"
#include "foundation/ds/DsPriority.h"
#include "foundation/ds/DsQueue.h"
#include "foundation/ds/DsStack.h"

namespace {

class Stacks : public DsWorld {};
class Queues : public DsWorld {};
class Priorities : public DsWorld {
 protected:
  // The pair lives in locals that end with this call, so the queue has to keep its own copies of
  // both.
  static void Add(DsPriority& q, double value, double priority) {
    const RValue v = Num(value), p = Num(priority);
    q.Add(&v, &p);
  }
};

TEST_F(Stacks, PushPopTopAndEmpty) {
  DsStack s;
  // Preset to -1 so that a failed Pop writing to its result would show.
  RValue r = Num(-1);
  EXPECT_FALSE(s.Pop(&r));
  EXPECT_EQ(r.val, -1);
  EXPECT_EQ(s.Top(), nullptr);
  for (int i = 0; i < 20; ++i) {
    const RValue v = Num(i);
    s.Push(&v);
  }
  EXPECT_EQ(s.m_Capacity, 32);
  EXPECT_EQ(s.Top()->val, 19);
  ASSERT_TRUE(s.Pop(&r));
  EXPECT_EQ(r.val, 19);
  EXPECT_EQ(s.GetCount(), 19);
  // After one pop the count is 19, so cell 19 is the first unused one.
  EXPECT_EQ(s.m_pCells[19].kind, uint32_t(VALUE_REAL)) << "the popped cell holds nothing";
}

TEST_F(Stacks, PopHandsTheReferenceOver) {
  DsStack s;
  Held text{Str("t")};
  s.Push(&text.v);
  // The source is a cell of the stack itself, so Push must cope with an argument inside its own
  // storage.
  s.Push(s.Top());
  EXPECT_EQ(text.v.pRefString->m_RefCount, 3);
  Held r{Undefined()};
  s.Pop(&r.v);
  // The reference moves from cell to result: text, the remaining cell and r still make 3.
  EXPECT_EQ(text.v.pRefString->m_RefCount, 3);
  s.Pop(&r.v);  // the result's previous value is released
  EXPECT_EQ(text.v.pRefString->m_RefCount, 2);
}

TEST_F(Stacks, CopyIsIndependent) {
  DsStack a, b;
  for (int i = 0; i < 3; ++i) {
    const RValue v = Num(i);
    a.Push(&v);
  }
  b.Copy(&a);
  const RValue more = Num(9);
  b.Push(&more);
  EXPECT_EQ(a.GetCount(), 3);
  EXPECT_EQ(b.GetCount(), 4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(b.m_pCells[i].val, i);
  b.Copy(nullptr);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.m_pCells, nullptr);
}

// Heads 17 to 19 are past 16 but under half of the tail, 40, so nothing moves. Removing at head 20
// meets both conditions: the 19 values left, 21 to 39, slide down to cell 0, and cells 19 to 39
// are reset to real 0.
TEST_F(Queues, CompactsOncePastSixteenAndHalfTheTail) {
  DsQueue q;
  for (int i = 0; i < 40; ++i) {
    const RValue v = Num(i);
    q.Enqueue(&v);
  }
  RValue r = Undefined();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(q.Dequeue(&r));
    EXPECT_EQ(r.val, i);
    EXPECT_EQ(q.m_Tail, 40) << "old head " << i << " moves nothing";
  }
  ASSERT_TRUE(q.Dequeue(&r));
  EXPECT_EQ(r.val, 20);
  EXPECT_EQ(q.m_Head, 0);
  EXPECT_EQ(q.m_Tail, 19);
  EXPECT_EQ(q.GetSize(), 19);
  EXPECT_EQ(q.Head()->val, 21);
  EXPECT_EQ(q.Tail()->val, 39);
  for (int i = 19; i < 40; ++i) EXPECT_EQ(q.m_pCells[i].kind, uint32_t(VALUE_REAL)) << i;
  for (int i = 19; i < 40; ++i) EXPECT_EQ(q.m_pCells[i].val, 0) << i;
}

TEST_F(Queues, EmptyQueueAndClear) {
  DsQueue q;
  RValue r = Num(3);
  EXPECT_FALSE(q.Dequeue(&r));
  EXPECT_EQ(q.Head(), nullptr);
  Held t{Str("x")};
  for (int i = 0; i < 5; ++i) q.Enqueue(&t.v);
  q.Clear();
  EXPECT_EQ(t.v.pRefString->m_RefCount, 1);
  // Clear gives up the storage too, so the next Enqueue starts from no capacity.
  EXPECT_EQ(q.m_Capacity, 0);
  const RValue v = Num(8);
  q.Enqueue(&v);
  EXPECT_EQ(q.GetSize(), 1);
  EXPECT_EQ(q.Head()->val, 8);
}

TEST_F(Queues, CopyTakesTailHeadAndCells) {
  DsQueue a, b;
  for (int i = 0; i < 5; ++i) {
    const RValue v = Num(i);
    a.Enqueue(&v);
  }
  RValue r = Undefined();
  // Moves the head to 1, so the copy shows that indices are kept as they are, not repacked from 0.
  a.Dequeue(&r);
  b.Copy(&a);
  EXPECT_EQ(b.m_Head, 1);
  EXPECT_EQ(b.m_Tail, 5);
  EXPECT_EQ(b.Head()->val, 1);
  b.Copy(nullptr);
  EXPECT_TRUE(b.IsEmpty());
}

TEST_F(Priorities, MinimumTiesKeepTheEarlierPair) {
  DsPriority q;
  EXPECT_EQ(q.FindMin(), nullptr);
  RValue r = Num(5);
  // Unlike a stack's Pop, removal from an empty priority queue overwrites the result, here 5 with
  // real 0.
  q.DeleteMin(&r);
  EXPECT_EQ(r.kind, uint32_t(VALUE_REAL));
  EXPECT_EQ(r.val, 0);
  Add(q, 10, 5);
  Add(q, 20, 1);
  Add(q, 30, 1);
  EXPECT_EQ(q.FindMin()->val, 20);
  EXPECT_EQ(q.FindMax()->val, 10);
  q.DeleteMin(&r);
  EXPECT_EQ(r.val, 20);
  EXPECT_EQ(q.GetCount(), 2);
  // The values were 10, 20, 30; removing index 1 leaves 10, 30.
  EXPECT_EQ(q.m_pValues[1].val, 30) << "the last pair moved into the gap";
}

TEST_F(Priorities, DeleteValueMovesTheLastPair) {
  DsPriority q;
  Add(q, 'A', 3);
  Add(q, 'B', 1);
  Add(q, 'C', 2);
  const RValue a = Num('A');
  q.DeleteValue(&a);
  ASSERT_EQ(q.GetCount(), 2);
  // C fills A's slot together with its priority, 2, so storage order is not insertion order.
  EXPECT_EQ(q.m_pValues[0].val, 'C');
  EXPECT_EQ(q.m_pPriorities[0].val, 2);
  EXPECT_EQ(q.m_pValues[1].val, 'B');
}

TEST_F(Priorities, TextPrioritiesCompareAsText) {
  DsPriority q;
  Held b{Str("b")}, a{Str("a")};
  const RValue one = Num(1), two = Num(2);
  q.Add(&one, &b.v);
  q.Add(&two, &a.v);
  // The smaller text was added second, so treating the two as equal would return 1 instead.
  EXPECT_EQ(q.FindMin()->val, 2);
}

TEST_F(Priorities, IncomparablePrioritiesCountAsSmaller) {
  DsPriority q;
  Add(q, 1, 1);
  Add(q, 2, NAN);
  EXPECT_EQ(q.FindMin()->val, 2);
  EXPECT_EQ(q.FindMax()->val, 1);
}

TEST_F(Priorities, ChangeAndFindPriority) {
  DsPriority q;
  for (int i = 0; i < 20; ++i) Add(q, i, i);
  const RValue v = Num(7), p = Num(-1), missing = Num(99);
  q.ChangePriority(&v, &p);
  // Changing the priority of an absent value must not add it.
  q.ChangePriority(&missing, &p);
  EXPECT_EQ(q.FindPriority(&v)->val, -1);
  EXPECT_EQ(q.FindPriority(&missing), nullptr);
  EXPECT_EQ(q.FindMin()->val, 7);
  EXPECT_EQ(q.m_ValuesCapacity, 32);
  EXPECT_EQ(q.m_PrioritiesCapacity, 32);
}

TEST_F(Priorities, CopyAndTheCollector) {
  DsPriority q, copy;
  RValue s = NewStruct();
  const RValue p = Num(1);
  q.Add(&s, &p);
  copy.Copy(&q);
  ASSERT_NE(copy.m_pObject, nullptr);
  // From here the copy alone holds the struct.
  q.Clear();
  CollectAll();
  EXPECT_GE(s.pObj->m_GCIndex, 0);
  RValue r = Undefined();
  copy.DeleteMax(&r);
  EXPECT_EQ(r.pObj, s.pObj);
  // Drops the reference DeleteMax handed to r; a negative index then marks the struct as freed.
  RValue_SetUndefined(&r);
  CollectAll();
  EXPECT_LT(s.pObj->m_GCIndex, 0);
}

TEST_F(Queues, StructsInQueuesAndStacksLive) {
  DsQueue q;
  DsStack st;
  RValue a = NewStruct(), b = NewStruct();
  q.Enqueue(&a);
  st.Push(&b);
  CollectAll();
  EXPECT_GE(a.pObj->m_GCIndex, 0);
  EXPECT_GE(b.pObj->m_GCIndex, 0);
  RValue r = Undefined();
  q.Dequeue(&r);
  // Both holders must let go before the collection: r for the dequeued struct, the stack for the
  // other.
  RValue_SetUndefined(&r);
  st.Clear();
  CollectAll();
  EXPECT_LT(a.pObj->m_GCIndex, 0);
  EXPECT_LT(b.pObj->m_GCIndex, 0);
}

}  // namespace
