// ds_map_*: hash maps from values to values. Maps are also made and filled on other threads
// (asynchronous results, extensions, the JSON decoder), so every built-in here holds the ds mutex
// for its whole run; the lock is released on every path, an error unwinding the call included. A
// value can be marked as naming a nested list or map, which the map then owns.
#include "builtins/DsArgs.h"
#include "builtins/DsMapSecure.h"
#include "builtins/DsRegister.h"
#include "foundation/ds/DsMap.h"
#include "foundation/system/Support.h"
#include "foundation/values/ArrayRef.h"
#include "vm/Code_Function.h"
#include "vm/VM_Error.h"

namespace {

// Gives scripts their access to the g_DsMaps table. A built-in takes the ds mutex first, then
// resolves its handle, then works on the DsMap pointer; that order must stay, as another thread
// could change the table or the map outside the lock. MapArg, NewMap, MarkedHandle and KeyOf have
// no lock of their own and count on the caller's, while ToArray and IsMarked take it for the
// functions that forward to them. Nested containers are marked on the way in, and values and keys
// leave without marks.
constexpr int32_t kMaxBuckets = 1 << 30;

DsMap* MapArg(RValue* args, int32_t i = 0) { return ds::Get(args, i, REFID_DS_MAP, g_DsMaps); }

// The bucket rule (hash AND count - 1) wants a power of two: a count below 1 gets the usual
// buckets, any other is rounded up.
DsMap* NewMap(int argc, RValue* args) {
  if (argc < 1) return new DsMap();
  const int32_t wanted = QZGI32(args, 0);
  if (wanted < 1) return new DsMap();
  // A request for 100 buckets gets 128. Requests above 1 << 30 are cut to that value, as the next
  // power of two, 1 << 31, does not fit an int32_t.
  const int32_t buckets = wanted > kMaxBuckets ? kMaxBuckets : int32_t(NextPowerOfTwo(uint32_t(wanted)));
  DsMap* map = DsMap::New(buckets);
  // When New gives null for the wanted size, a map with the usual buckets takes its place, so the
  // caller still has an object to register.
  return map ? map : new DsMap();
}

void F_DsMapCreate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  DsMutexLock lock;
  ds::Create(result, REFID_DS_MAP, g_DsMaps, NewMap(argc, args));
}

void F_DsMapDestroy(RValue&, CInstance*, CInstance*, int, RValue* args) {
  DsMutexLock lock;
  const int32_t index = ds::IndexInRange(args, 0, REFID_DS_MAP, g_DsMaps);
  // The index is tested under the same lock as the destroy: with m_Count 4 only 0 to 3 get
  // through, and -1 does nothing.
  if (index >= 0 && index < g_DsMaps.m_Count) DsMap_Destroy(index);
}

void F_DsMapClear(RValue&, CInstance*, CInstance*, int, RValue* args) {
  DsMutexLock lock;
  if (DsMap* m = MapArg(args)) m->DestroyNested();
}

void F_DsMapCopy(RValue&, CInstance*, CInstance*, int, RValue* args) {
  DsMutexLock lock;
  DsMap* m = MapArg(args);
  if (!m) return;
  DsMap* source = MapArg(args, 1);
  if (source && source != m) m->Copy(source);
}

void F_DsMapSize(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  DsMutexLock lock;
  if (DsMap* m = MapArg(args)) ds::Real(result, m->GetCount());
}

void F_DsMapEmpty(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  DsMutexLock lock;
  if (DsMap* m = MapArg(args)) ds::Real(result, m->IsEmpty() ? 1 : 0);
}

void F_DsMapAdd(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  DsMutexLock lock;
  const int32_t index = ds::Index(args, 0, REFID_DS_MAP, g_DsMaps);
  DsMap* m = g_DsMaps.Get(index);
  // An unknown map is an error here, where the other adding and setting functions just return;
  // index is kept apart for this message.
  if (!m) return RaiseError("Data structure with index %d, does not exist", index);
  ds::Real(result, m->Add(&args[1], &args[2]) ? 1 : 0);
}

void F_DsMapSet(RValue&, CInstance*, CInstance*, int, RValue* args) {
  DsMutexLock lock;
  // The names cross over: ds_map_set calls DsMap::Replace, while ds_map_replace calls DsMap::Set
  // and reports its answer as 1 or 0.
  if (DsMap* m = MapArg(args)) m->Replace(&args[1], &args[2]);
}

void F_DsMapSetPre(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  DsMutexLock lock;
  DsMap* m = MapArg(args);
  if (!m) return;
  m->Replace(&args[1], &args[2]);
  ds::Copy(result, &args[2]);
}

// Exists is asked first so that Replace gets a place for the old value only when there is one.
// Both run under one lock, so no other holder of the mutex can add or remove the key between them.
void F_DsMapSetPost(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  DsMutexLock lock;
  DsMap* m = MapArg(args);
  if (!m) return;
  // The previous value, undefined for a new key.
  m->Replace(&args[1], &args[2], m->Exists(&args[1]) ? &result : nullptr);
}

// A copy of a handle argument marked as the nested container it names (bits 28 to 31 cleared
// first).
RValue MarkedHandle(const RValue* handle, uint32_t mark) {
  RValue marked = *handle;
  // A handle that comes in with bit 31 set and is added as a list ends with bit 30 alone. Only the
  // local copy changes; the script's argument keeps its kind.
  marked.kind = (marked.kind & 0x0FFFFFFF) | mark;
  return marked;
}

void F_DsMapAddList(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  DsMutexLock lock;
  DsMap* m = MapArg(args);
  // The value has to name an existing list before it is marked, or the map would own something
  // that is not there.
  if (!m || !ds::Get(args, 2, REFID_DS_LIST, g_DsLists)) return;
  const RValue value = MarkedHandle(&args[2], KIND_MARK_LIST);
  ds::Real(result, m->Add(&args[1], &value) ? 1 : 0);
}

void F_DsMapAddMap(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  DsMutexLock lock;
  DsMap* m = MapArg(args);
  if (!m || !ds::Get(args, 2, REFID_DS_MAP, g_DsMaps)) return;
  const RValue value = MarkedHandle(&args[2], KIND_MARK_MAP);
  ds::Real(result, m->Add(&args[1], &value) ? 1 : 0);
}

void F_DsMapReplace(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  DsMutexLock lock;
  if (DsMap* m = MapArg(args)) ds::Real(result, m->Set(&args[1], &args[2]) ? 1 : 0);
}

void F_DsMapReplaceList(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  DsMutexLock lock;
  DsMap* m = MapArg(args);
  if (!m) return;
  // Unlike in ds_map_add_list, a bad value raises an error. The map is resolved first, so with an
  // unknown map the value is not looked at.
  if (!g_DsLists.Get(QZGI32(args, 2))) return RaiseError("Invalid list index for value");
  const RValue value = MarkedHandle(&args[2], KIND_MARK_LIST);
  ds::Real(result, m->Set(&args[1], &value) ? 1 : 0);
}

void F_DsMapReplaceMap(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  DsMutexLock lock;
  const int32_t index = ds::Index(args, 0, REFID_DS_MAP, g_DsMaps);
  DsMap* m = g_DsMaps.Get(index);
  if (!m) return;
  const int32_t nested = QZGI32(args, 2);
  // A map that holds itself would be its own owner, and destroying it would lead back to itself.
  // This test needs the map's index, which is why MapArg is not used above.
  if (nested == index) return RaiseError("Unable to use same map for replace");
  if (!g_DsMaps.Get(nested)) return RaiseError("Invalid map index for value");
  const RValue value = MarkedHandle(&args[2], KIND_MARK_MAP);
  ds::Real(result, m->Set(&args[1], &value) ? 1 : 0);
}

void F_DsMapDelete(RValue&, CInstance*, CInstance*, int, RValue* args) {
  DsMutexLock lock;
  if (DsMap* m = MapArg(args)) m->Delete(&args[1]);
}

void F_DsMapExists(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  DsMutexLock lock;
  if (DsMap* m = MapArg(args)) ds::Real(result, m->Exists(&args[1]) ? 1 : 0);
}

// ds_map_keys_to_array / ds_map_values_to_array: appended to the given array itself (not a copy),
// or to a new one; the array grows once to hold them all.
void ToArray(RValue& result, int argc, RValue* args, bool keys) {
  DsMutexLock lock;
  DsMap* m = MapArg(args);
  if (!m) return;
  RValue zero = {{.val = 0.0}, 0, VALUE_REAL};
  int32_t at = 0;
  if (argc > 1) {
    if (RValue_Kind(&args[1]) != VALUE_ARRAY) return RaiseError("expected array got %s\n", RValue_KindName(&args[1]));
    COPY_RValue(&result, &args[1]);
    // An empty map leaves the given array as it is. It must not go on, as a count of 0 would aim
    // the write below at index at - 1.
    if (!result.pArray || m->IsEmpty()) return;
    at = result.pArray->m_Length;
    // Writing the last index first grows the array in one step: length 3 and 2 pairs put a zero at
    // index 4, then the walk fills 3 and 4. A failed write ends the call before the walk.
    if (!Array_SetElement(&result, &zero, nullptr, at + m->GetCount() - 1)) return;
  } else if (m->IsEmpty()) {
    result = {{.pArray = ArrayRef_New()}, 0, VALUE_ARRAY};
    return;
  } else {
    // With no array given, at stays 0: 5 pairs write index 4 here and the walk fills 0 to 4.
    RValue_SetIndexed(&result, &zero, nullptr, m->GetCount() - 1);
  }
  // at lives outside the lambda and moves on by one for each pair, in the order ForEach gives,
  // overwriting the placeholder zeros.
  m->ForEach([&](DsMapPair* pair) {
    RValue item = keys ? pair->key : pair->value;
    // Only the local item loses its marks; the pair in the map keeps them, and with them the
    // ownership.
    item.kind &= ~(KIND_MARK_LIST | KIND_MARK_MAP);
    Array_SetElement(&result, &item, nullptr, at++);
  });
}
void F_DsMapKeysToArray(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { ToArray(result, argc, args, true); }
void F_DsMapValuesToArray(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
  ToArray(result, argc, args, false);
}

void F_DsMapFindValue(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  DsMutexLock lock;
  DsMap* m = MapArg(args);
  if (!m) return;
  if (const DsMapPair* pair = m->Find(&args[1])) ds::CopyUnmarked(result, &pair->value);
}

void IsMarked(RValue& result, RValue* args, uint32_t mark) {
  DsMutexLock lock;
  DsMap* m = MapArg(args);
  if (!m) return;
  if (const DsMapPair* pair = m->Find(&args[1])) ds::Bool(result, pair->value.kind & mark);
}
void F_DsMapIsMap(RValue& result, CInstance*, CInstance*, int, RValue* args) { IsMarked(result, args, KIND_MARK_MAP); }
void F_DsMapIsList(RValue& result, CInstance*, CInstance*, int, RValue* args) { IsMarked(result, args, KIND_MARK_LIST); }

// The key walks: a copy of the key found, unmarked; undefined when there is none.
void KeyOf(RValue& result, const DsMapPair* pair) {
  // pair points into the map, so this must run while the caller still holds the lock.
  if (pair) ds::CopyUnmarked(result, &pair->key);
}

void F_DsMapFindPrevious(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  DsMutexLock lock;
  if (DsMap* m = MapArg(args)) KeyOf(result, m->FindPrevious(&args[1]));
}

void F_DsMapFindNext(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  DsMutexLock lock;
  // No position is kept between calls: a script walks the map by passing the last key back in. The
  // mutex is free between two such calls, so other threads may change the map meanwhile.
  if (DsMap* m = MapArg(args)) KeyOf(result, m->FindNext(&args[1]));
}

void F_DsMapFindFirst(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  DsMutexLock lock;
  if (DsMap* m = MapArg(args)) KeyOf(result, m->FindFirst());
}

void F_DsMapFindLast(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  DsMutexLock lock;
  if (DsMap* m = MapArg(args)) KeyOf(result, m->FindLast());
}

void F_DsMapWrite(RValue& result, CInstance*, CInstance*, int, RValue* args) {
  DsMutexLock lock;
  if (DsMap* m = MapArg(args)) ds::WriteText(result, m);
}

// The legacy flag is accepted and not used by the map's reader.
void F_DsMapRead(RValue&, CInstance*, CInstance*, int, RValue* args) {
  DsMutexLock lock;
  DsMap* m = MapArg(args);
  if (!m) return;
  const char* text = QZGS(args, 1);
  m->Read(text);
}

}  // namespace

void RegisterFunctions_DsMap() {
  Function_Add("ds_map_create", F_DsMapCreate, 0);
  Function_Add("ds_map_destroy", F_DsMapDestroy, 1);
  Function_Add("ds_map_clear", F_DsMapClear, 1);
  Function_Add("ds_map_copy", F_DsMapCopy, 2);
  Function_Add("ds_map_size", F_DsMapSize, 1);
  Function_Add("ds_map_empty", F_DsMapEmpty, 1);
  Function_Add("ds_map_add", F_DsMapAdd, 3);
  Function_Add("ds_map_set", F_DsMapSet, 3);
  Function_Add("ds_map_set_pre", F_DsMapSetPre, 3);
  Function_Add("ds_map_set_post", F_DsMapSetPost, 3);
  Function_Add("ds_map_add_list", F_DsMapAddList, 3);
  Function_Add("ds_map_add_map", F_DsMapAddMap, 3);
  Function_Add("ds_map_replace", F_DsMapReplace, 3);
  Function_Add("ds_map_replace_list", F_DsMapReplaceList, 3);
  Function_Add("ds_map_replace_map", F_DsMapReplaceMap, 3);
  Function_Add("ds_map_delete", F_DsMapDelete, 2);
  Function_Add("ds_map_exists", F_DsMapExists, 2);
  Function_Add("ds_map_keys_to_array", F_DsMapKeysToArray, -1);
  Function_Add("ds_map_values_to_array", F_DsMapValuesToArray, -1);
  Function_Add("ds_map_find_value", F_DsMapFindValue, 2);
  Function_Add("ds_map_is_map", F_DsMapIsMap, 2);
  Function_Add("ds_map_is_list", F_DsMapIsList, 2);
  Function_Add("ds_map_find_previous", F_DsMapFindPrevious, 2);
  Function_Add("ds_map_find_next", F_DsMapFindNext, 2);
  Function_Add("ds_map_find_first", F_DsMapFindFirst, 1);
  Function_Add("ds_map_find_last", F_DsMapFindLast, 1);
  Function_Add("ds_map_write", F_DsMapWrite, 1);
  Function_Add("ds_map_read", F_DsMapRead, 2);
  // The secure family is registered from here and needs no call of its own.
  RegisterFunctions_DsMapSecure();
}
