// ds_list_*: growable lists of values. An item can be marked as naming a nested list (bit 30 of
// its kind word) or map (bit 31): the list then owns that container, destroying it on clear,
// destroy and read. Create and clear take the ds mutex (the JSON decoder makes lists under it);
// the rest run on the main thread without it.
#include "builtins/DsArgs.h"
#include "builtins/DsRegister.h"
#include "foundation/ds/DsList.h"
#include "vm/Code_Function.h"
#include "vm/VM_Error.h"

namespace {

// Gives scripts their access to the g_DsLists table. Apart from create, destroy and set, each
// built-in turns its first argument into a DsList through this helper and returns without writing
// result when that gives null. DsList methods do the work itself; the code around them converts
// arguments, decides what goes into result and hands items out as unmarked copies, so ownership
// stays with the list.
DsList* ListArg(RValue* args, int32_t i = 0) { return ds::Get(args, i, REFID_DS_LIST, g_DsLists); }

void F_DsListCreate(RValue& result, CInstance*, CInstance*, int, RValue*) {
  // The lock is taken before the list is made and lasts until return, so the allocation and the
  // entry into g_DsLists both happen under it.
  DsMutexLock lock;
  ds::Create(result, REFID_DS_LIST, g_DsLists, new DsList());
}

void F_DsListDestroy(RValue&, CInstance*, CInstance*, int, RValue* args) {
  DsList_Destroy(ds::IndexInRange(args, 0, REFID_DS_LIST, g_DsLists));
}

void F_DsListClear(RValue&, CInstance*, CInstance*, int, RValue* args) {
  DsMutexLock lock;
  if (DsList* l = ListArg(args)) l->DestroyNested();
}

void F_DsListCopy(RValue&, CInstance*, CInstance*, int, RValue* args) {
  DsList* l = ListArg(args);
  if (!l) return;
  DsList* source = ListArg(args, 1);
  // A missing source leaves the target as it was, and a list copied onto itself is skipped, so
  // Copy gets two different objects.
  if (source && source != l) l->Copy(source);
}

void F_DsListSize(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  if (DsList* l = ListArg(args)) ds::Real(result, l->GetCount());
}

void F_DsListEmpty(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  if (DsList* l = ListArg(args)) ds::Real(result, l->IsEmpty() ? 1 : 0);
}

void F_DsListAdd(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  DsList* l = ListArg(args);
  if (!l) return;
  // Appends in argument order: ds_list_add(l, 5, 6, 7) arrives with argc 4 and adds args 1 to 3.
  // With the handle alone the loop does not run.
  for (int i = 1; i < argc; ++i) l->Add(&args[i]);
}

void F_DsListInsert(RValue&, CInstance*, CInstance*, int, RValue* args) {
  DsList* l = ListArg(args);
  if (!l) return;
  const int32_t pos = QZGI32(args, 1);
  // The position goes on unchecked; what one outside the list means is up to DsList::Insert.
  l->Insert(pos, &args[2]);
}

void F_DsListReplace(RValue&, CInstance*, CInstance*, int, RValue* args) {
  DsList* l = ListArg(args);
  if (!l) return;
  const int32_t pos = QZGI32(args, 1);
  l->Replace(pos, &args[2]);
}

void F_DsListDelete(RValue&, CInstance*, CInstance*, int, RValue* args) {
  DsList* l = ListArg(args);
  if (!l) return;
  l->Delete(QZGI32(args, 1));
}

void F_DsListFindIndex(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  if (DsList* l = ListArg(args)) ds::Real(result, l->FindIndex(&args[1]));
}

void F_DsListFindValue(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  DsList* l = ListArg(args);
  if (!l) return;
  // The copy loses its nested mark on the way out while the stored item keeps it, so reading does
  // not move ownership.
  ds::CopyUnmarked(result, l->GetItem(QZGI32(args, 1)));
}

// ds_list_is_map / ds_list_is_list: the item's mark, undefined outside the list.
void IsMarked(RValue& result, RValue* args, uint32_t mark) {
  DsList* l = ListArg(args);
  if (!l) return;
  // Tests one bit only, so an item that carries both marks answers true to both functions.
  if (const RValue* item = l->GetItem(QZGI32(args, 1))) ds::Bool(result, item->kind & mark);
}
void F_DsListIsMap(RValue& result, CInstance*, CInstance*, int, RValue* args) { IsMarked(result, args, KIND_MARK_MAP); }
void F_DsListIsList(RValue& result, CInstance*, CInstance*, int, RValue* args) { IsMarked(result, args, KIND_MARK_LIST); }

// ds_list_mark_as_list / ds_list_mark_as_map: sets the mark (the other one stays) and hands out
// the item unmarked; the real -1 outside the list.
void Mark(RValue& result, RValue* args, uint32_t mark) {
  DsList* l = ListArg(args);
  if (!l) return;
  RValue* item = l->GetItem(QZGI32(args, 1));
  if (!item) return ds::Real(result, -1);
  // Writes through the pointer into the stored item, so the mark lasts and the list owns the
  // container from here on. Only the copy handed out below is unmarked.
  item->kind |= mark;
  ds::CopyUnmarked(result, item);
}
void F_DsListMarkAsList(RValue& result, CInstance*, CInstance*, int, RValue* args) { Mark(result, args, KIND_MARK_LIST); }
void F_DsListMarkAsMap(RValue& result, CInstance*, CInstance*, int, RValue* args) { Mark(result, args, KIND_MARK_MAP); }

void F_DsListSort(RValue&, CInstance*, CInstance*, int, RValue* args) {
  DsList* l = ListArg(args);
  if (!l) return;
  l->Sort(QZGB(args, 1));
}

void F_DsListShuffle(RValue&, CInstance*, CInstance*, int, RValue* args) {
  if (DsList* l = ListArg(args)) l->Shuffle();
}

void F_DsListWrite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  if (DsList* l = ListArg(args)) ds::WriteText(result, l);
}

void F_DsListRead(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
  DsList* l = ListArg(args);
  if (!l) return;
  const char* text = QZGS(args, 1);
  // argc goes along because the flag is optional and args may end before it.
  l->Read(text, ds::LegacyFlag(argc, args));
}

// ds_list_set warns about a negative position and writes nothing; the _pre and _post forms leave
// that to the list's own error.
void F_DsListSet(RValue&, CInstance*, CInstance*, int, RValue* args) {
  // The lookup is split in two because the warning below needs the index as well as the list.
  const int32_t index = ds::Index(args, 0, REFID_DS_LIST, g_DsLists);
  DsList* l = g_DsLists.Get(index);
  if (!l) return;
  const int32_t pos = QZGI32(args, 1);
  // For list 3 and position -1 the text reads "LIST 3 index is negative (-1)". Returning here
  // keeps the position from reaching Set.
  if (pos < 0) return RaiseWarning("LIST %d index is negative (%d)\n", index, pos);
  l->Set(pos, &args[2]);
}

void F_DsListSetPre(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  DsList* l = ListArg(args);
  if (!l) return;
  const int32_t pos = QZGI32(args, 1);
  l->Set(pos, &args[2]);
  // Answers with the new value, as a prefix operator does. Position -1 still goes to Set but
  // leaves result unwritten here.
  if (pos >= 0) ds::Copy(result, &args[2]);
}

void F_DsListSetPost(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  DsList* l = ListArg(args);
  if (!l) return;
  // result is handed to Set to take the replaced value, which has to be saved before the new one
  // overwrites it.
  l->Set(QZGI32(args, 1), &args[2], &result);
}

}  // namespace

void RegisterFunctions_DsList() {
  Function_Add("ds_list_create", F_DsListCreate, 0);
  Function_Add("ds_list_destroy", F_DsListDestroy, 1);
  Function_Add("ds_list_clear", F_DsListClear, 1);
  Function_Add("ds_list_copy", F_DsListCopy, 2);
  Function_Add("ds_list_size", F_DsListSize, 1);
  Function_Add("ds_list_empty", F_DsListEmpty, 1);
  // The -1 goes with a handler that loops over argc; the other entries give a fixed count.
  Function_Add("ds_list_add", F_DsListAdd, -1);
  Function_Add("ds_list_insert", F_DsListInsert, 3);
  Function_Add("ds_list_replace", F_DsListReplace, 3);
  Function_Add("ds_list_delete", F_DsListDelete, 2);
  Function_Add("ds_list_find_index", F_DsListFindIndex, 2);
  Function_Add("ds_list_find_value", F_DsListFindValue, 2);
  Function_Add("ds_list_is_map", F_DsListIsMap, 2);
  Function_Add("ds_list_is_list", F_DsListIsList, 2);
  Function_Add("ds_list_mark_as_list", F_DsListMarkAsList, 2);
  Function_Add("ds_list_mark_as_map", F_DsListMarkAsMap, 2);
  Function_Add("ds_list_sort", F_DsListSort, 2);
  Function_Add("ds_list_shuffle", F_DsListShuffle, 1);
  Function_Add("ds_list_write", F_DsListWrite, 1);
  Function_Add("ds_list_read", F_DsListRead, 2);
  Function_Add("ds_list_set", F_DsListSet, 3);
  Function_Add("ds_list_set_post", F_DsListSetPost, 3);
  Function_Add("ds_list_set_pre", F_DsListSetPre, 3);
}
