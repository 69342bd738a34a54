// ds_stack_* and ds_queue_*: last-in-first-out and first-in-first-out containers of values.
// Main thread only: neither family takes the ds mutex.
#include "builtins/DsArgs.h"
#include "builtins/DsRegister.h"
#include "foundation/ds/DsQueue.h"
#include "foundation/ds/DsStack.h"
#include "vm/Code_Function.h"

namespace {

// Both lookups give null when the argument names no live container, so every caller tests the
// pointer before using it. The index picks the argument to read: 0 for the container worked on, 1
// for the source of a copy.
DsStack* StackArg(RValue* args, int32_t i = 0) { return ds::Get(args, i, REFID_DS_STACK, g_DsStacks); }
DsQueue* QueueArg(RValue* args, int32_t i = 0) { return ds::Get(args, i, REFID_DS_QUEUE, g_DsQueues); }

void F_DsStackCreate(RValue& result, CInstance*, CInstance*, int, RValue*) {
  // The new container is handed to ds::Create together with its reference type and table. The type
  // and table here must match those in StackArg, or the id given to the script would not lead back
  // to this stack.
  ds::Create(result, REFID_DS_STACK, g_DsStacks, new DsStack());
}

void F_DsStackDestroy(RValue&, CInstance*, CInstance*, int, RValue* args) { ds::Destroy(args, REFID_DS_STACK, g_DsStacks); }

void F_DsStackClear(RValue&, CInstance*, CInstance*, int, RValue* args) {
  if (DsStack* s = StackArg(args)) s->Clear();
}

// The destination is looked up first, so a bad one ends the call before the source argument is
// read. Copying a stack onto itself is skipped: the contents would be the same, and Copy never has
// to handle a source that is also its destination.
void F_DsStackCopy(RValue&, CInstance*, CInstance*, int, RValue* args) {
  DsStack* s = StackArg(args);
  if (!s) return;
  DsStack* source = StackArg(args, 1);
  if (source && source != s) s->Copy(source);
}

void F_DsStackSize(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // When the lookup fails the result is left as the caller set it; no size is made up for a
  // missing stack.
  if (DsStack* s = StackArg(args)) ds::Real(result, s->GetCount());
}

void F_DsStackEmpty(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  if (DsStack* s = StackArg(args)) ds::Real(result, s->IsEmpty() ? 1 : 0);
}

void F_DsStackPush(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  DsStack* s = StackArg(args);
  if (!s) return;
  // Argument 0 is the id, so values start at 1 and go in from left to right. With ds_stack_push(s,
  // 1, 2, 3) the 3 ends on top and is popped first. With the id alone the loop does nothing.
  for (int i = 1; i < argc; ++i) s->Push(&args[i]);
}

void F_DsStackPop(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // Pop writes the removed value straight into the result, while ds_stack_top below copies the
  // value and leaves the stack as it was.
  if (DsStack* s = StackArg(args)) s->Pop(&result);
}

void F_DsStackTop(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  if (DsStack* s = StackArg(args)) ds::Copy(result, s->Top());
}

void F_DsStackWrite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  if (DsStack* s = StackArg(args)) ds::WriteText(result, s);
}

void F_DsStackRead(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  DsStack* s = StackArg(args);
  if (!s) return;
  // The text argument is read only after the stack was found. LegacyFlag gets argc as well because
  // the flag is optional and must not be read past the arguments passed.
  const char* text = QZGS(args, 1);
  s->Read(text, ds::LegacyFlag(argc, args));
}

void F_DsQueueCreate(RValue& result, CInstance*, CInstance*, int, RValue*) {
  // As for stacks, the type and table must be the pair that QueueArg uses. Stacks and queues have
  // separate tables, so a stack and a queue can have the same index without clashing.
  ds::Create(result, REFID_DS_QUEUE, g_DsQueues, new DsQueue());
}

void F_DsQueueDestroy(RValue&, CInstance*, CInstance*, int, RValue* args) { ds::Destroy(args, REFID_DS_QUEUE, g_DsQueues); }

void F_DsQueueClear(RValue&, CInstance*, CInstance*, int, RValue* args) {
  if (DsQueue* q = QueueArg(args)) q->Clear();
}

void F_DsQueueCopy(RValue&, CInstance*, CInstance*, int, RValue* args) {
  DsQueue* q = QueueArg(args);
  if (!q) return;
  DsQueue* source = QueueArg(args, 1);
  // A missing source leaves the destination queue unchanged, and so does naming the same queue
  // twice.
  if (source && source != q) q->Copy(source);
}

void F_DsQueueSize(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  if (DsQueue* q = QueueArg(args)) ds::Real(result, q->GetSize());
}

void F_DsQueueEmpty(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  if (DsQueue* q = QueueArg(args)) ds::Real(result, q->IsEmpty() ? 1 : 0);
}

void F_DsQueueEnqueue(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  DsQueue* q = QueueArg(args);
  if (!q) return;
  // Values join in argument order: after ds_queue_enqueue(q, 1, 2, 3) on an empty queue, the head
  // is 1, the tail is 3, and the first dequeue gives 1.
  for (int i = 1; i < argc; ++i) q->Enqueue(&args[i]);
}

void F_DsQueueDequeue(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  if (DsQueue* q = QueueArg(args)) q->Dequeue(&result);
}

void F_DsQueueHead(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // Head is the value the next dequeue would remove and Tail the one enqueued last; both are
  // copied out and stay in the queue.
  if (DsQueue* q = QueueArg(args)) ds::Copy(result, q->Head());
}

void F_DsQueueTail(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  if (DsQueue* q = QueueArg(args)) ds::Copy(result, q->Tail());
}

void F_DsQueueWrite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  if (DsQueue* q = QueueArg(args)) ds::WriteText(result, q);
}

void F_DsQueueRead(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  DsQueue* q = QueueArg(args);
  if (!q) return;
  const char* text = QZGS(args, 1);
  q->Read(text, ds::LegacyFlag(argc, args));
}

}  // namespace

// Push and enqueue are registered with -1 because they loop over argc and take any number of
// values. The other entries give a fixed count.
void RegisterFunctions_DsStackQueue() {
  Function_Add("ds_stack_create", F_DsStackCreate, 0);
  Function_Add("ds_stack_destroy", F_DsStackDestroy, 1);
  Function_Add("ds_stack_clear", F_DsStackClear, 1);
  Function_Add("ds_stack_copy", F_DsStackCopy, 2);
  Function_Add("ds_stack_size", F_DsStackSize, 1);
  Function_Add("ds_stack_empty", F_DsStackEmpty, 1);
  Function_Add("ds_stack_push", F_DsStackPush, -1);
  Function_Add("ds_stack_pop", F_DsStackPop, 1);
  Function_Add("ds_stack_top", F_DsStackTop, 1);
  Function_Add("ds_stack_write", F_DsStackWrite, 1);
  Function_Add("ds_stack_read", F_DsStackRead, 2);
  Function_Add("ds_queue_create", F_DsQueueCreate, 0);
  Function_Add("ds_queue_destroy", F_DsQueueDestroy, 1);
  Function_Add("ds_queue_clear", F_DsQueueClear, 1);
  Function_Add("ds_queue_copy", F_DsQueueCopy, 2);
  Function_Add("ds_queue_size", F_DsQueueSize, 1);
  Function_Add("ds_queue_empty", F_DsQueueEmpty, 1);
  Function_Add("ds_queue_enqueue", F_DsQueueEnqueue, -1);
  Function_Add("ds_queue_dequeue", F_DsQueueDequeue, 1);
  Function_Add("ds_queue_head", F_DsQueueHead, 1);
  Function_Add("ds_queue_tail", F_DsQueueTail, 1);
  Function_Add("ds_queue_write", F_DsQueueWrite, 1);
  Function_Add("ds_queue_read", F_DsQueueRead, 2);
}
