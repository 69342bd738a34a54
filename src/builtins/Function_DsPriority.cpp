// ds_priority_*: unordered (value, priority) pairs from which the lowest or highest priority is
// read or taken. Main thread only: the family does not take the ds mutex.
#include "builtins/DsArgs.h"
#include "builtins/DsRegister.h"
#include "foundation/ds/DsPriority.h"
#include "vm/Code_Function.h"

namespace {

// Gives scripts their access to the g_DsPriorities table. Apart from create and destroy, each
// built-in resolves its first argument through this helper and leaves result unwritten when that
// gives null. Answers come back in two ways: the find functions copy from what DsPriority returns
// and leave the pair in place, while the delete functions for the lowest and highest priority pass
// result down to be filled as the pair is taken out.
DsPriority* PriorityArg(RValue* args, int32_t i = 0) { return ds::Get(args, i, REFID_DS_PRIORITY, g_DsPriorities); }

void F_DsPriorityCreate(RValue& result, CInstance*, CInstance*, int, RValue*) {
  // No lock is held around the new queue and its entry in the table, which is why this must stay
  // on the main thread.
  ds::Create(result, REFID_DS_PRIORITY, g_DsPriorities, new DsPriority());
}

void F_DsPriorityDestroy(RValue&, CInstance*, CInstance*, int, RValue* args) {
  ds::Destroy(args, REFID_DS_PRIORITY, g_DsPriorities);
}

void F_DsPriorityClear(RValue&, CInstance*, CInstance*, int, RValue* args) {
  // Plain Clear, where lists and maps call DestroyNested: the built-ins of this family set and
  // read no nested marks.
  if (DsPriority* p = PriorityArg(args)) p->Clear();
}

void F_DsPriorityCopy(RValue&, CInstance*, CInstance*, int, RValue* args) {
  DsPriority* p = PriorityArg(args);
  if (!p) return;
  DsPriority* source = PriorityArg(args, 1);
  // The same queue given twice is left alone, and a missing source does not empty the target.
  if (source && source != p) p->Copy(source);
}

void F_DsPrioritySize(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  if (DsPriority* p = PriorityArg(args)) ds::Real(result, p->GetCount());
}

void F_DsPriorityEmpty(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  if (DsPriority* p = PriorityArg(args)) ds::Real(result, p->IsEmpty() ? 1 : 0);
}

void F_DsPriorityAdd(RValue&, CInstance*, CInstance*, int, RValue* args) {
  // The script order is queue, value, priority. Both go on as they came, with no conversion to a
  // number here.
  if (DsPriority* p = PriorityArg(args)) p->Add(&args[1], &args[2]);
}

void F_DsPriorityChangePriority(RValue&, CInstance*, CInstance*, int, RValue* args) {
  // The value in args[1] picks the entry and args[2] is its new priority.
  if (DsPriority* p = PriorityArg(args)) p->ChangePriority(&args[1], &args[2]);
}

void F_DsPriorityFindPriority(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  if (DsPriority* p = PriorityArg(args)) ds::Copy(result, p->FindPriority(&args[1]));
}

void F_DsPriorityDeleteValue(RValue&, CInstance*, CInstance*, int, RValue* args) {
  if (DsPriority* p = PriorityArg(args)) p->DeleteValue(&args[1]);
}

// The delete forms give the real 0 for an empty queue, the find forms undefined.
void F_DsPriorityDeleteMin(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // The value has to leave the queue before its pair is gone, so DeleteMin writes it into result
  // itself.
  if (DsPriority* p = PriorityArg(args)) p->DeleteMin(&result);
}

void F_DsPriorityFindMin(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  // Nothing is removed, so asking twice with no change in between gives the same value.
  if (DsPriority* p = PriorityArg(args)) ds::Copy(result, p->FindMin());
}

void F_DsPriorityDeleteMax(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  if (DsPriority* p = PriorityArg(args)) p->DeleteMax(&result);
}

void F_DsPriorityFindMax(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  if (DsPriority* p = PriorityArg(args)) ds::Copy(result, p->FindMax());
}

void F_DsPriorityWrite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  if (DsPriority* p = PriorityArg(args)) ds::WriteText(result, p);
}

// The legacy flag is read as a boolean here.
void F_DsPriorityRead(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  DsPriority* p = PriorityArg(args);
  if (!p) return;
  const char* text = QZGS(args, 1);
  // argc is tested first, so args[2] is not read when the script gave only the queue and the text;
  // the flag is then false.
  p->Read(text, argc > 2 && QZGB(args, 2));
}

}  // namespace

void RegisterFunctions_DsPriority() {
  Function_Add("ds_priority_create", F_DsPriorityCreate, 0);
  Function_Add("ds_priority_destroy", F_DsPriorityDestroy, 1);
  Function_Add("ds_priority_clear", F_DsPriorityClear, 1);
  Function_Add("ds_priority_copy", F_DsPriorityCopy, 2);
  Function_Add("ds_priority_size", F_DsPrioritySize, 1);
  Function_Add("ds_priority_empty", F_DsPriorityEmpty, 1);
  Function_Add("ds_priority_add", F_DsPriorityAdd, 3);
  Function_Add("ds_priority_change_priority", F_DsPriorityChangePriority, 3);
  Function_Add("ds_priority_find_priority", F_DsPriorityFindPriority, 2);
  Function_Add("ds_priority_delete_value", F_DsPriorityDeleteValue, 2);
  Function_Add("ds_priority_delete_min", F_DsPriorityDeleteMin, 1);
  Function_Add("ds_priority_find_min", F_DsPriorityFindMin, 1);
  Function_Add("ds_priority_delete_max", F_DsPriorityDeleteMax, 1);
  Function_Add("ds_priority_find_max", F_DsPriorityFindMax, 1);
  Function_Add("ds_priority_write", F_DsPriorityWrite, 1);
  // The count of 2 covers the queue and the text; the optional flag is not part of it.
  Function_Add("ds_priority_read", F_DsPriorityRead, 2);
}
