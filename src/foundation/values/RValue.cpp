/*
 * Implements the parts of the value rules that the inline release and copy routines call out to,
 * together with name lookups for kinds and reference types, string constructors and memory
 * wrappers. An overwrite first releases the old payload and then shares the new one: strings and
 * arrays by count, and arrays and objects also through the collector's write barrier. Array
 * counting depends on the global copy-on-write switch.
 */
#include "foundation/values/RValue.h"

#include <cstring>

#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RefString.h"

const RValue g_undefinedRV = {{0}, 0, VALUE_UNDEFINED};
bool ArrayCopyOnWrite = true;
int g_DefaultStructSlotCount = 2;

// ---- Kinds and reference handles ----

namespace {

// Indexed directly by kind number, so the order must follow RValueKind from 0 to 15.
const char* const kKindNames[16] = {
    "number", "string", "array", "ptr",   "vec3", "undefined", "struct", "int32",
    "vec4",   "vec44",  "int64", "accessor", "null", "bool",   "iterator", "ref",
};

struct RefTypeRow {
  uint32_t id;
  const char* name;
};
const RefTypeRow kRefTypes[] = {
    {REFID_INSTANCE, "instance"},
    {REFID_DS_LIST, "ds_list"},
    {REFID_DS_MAP, "ds_map"},
    {REFID_DS_GRID, "ds_grid"},
    {REFID_DS_QUEUE, "ds_queue"},
    {REFID_DS_STACK, "ds_stack"},
    {REFID_DS_PRIORITY, "ds_priority"},
    {REFID_OBJECT, "object"},
    {REFID_SPRITE, "sprite"},
    {REFID_SOUND, "sound"},
    {REFID_ROOM, "room"},
    {REFID_PATH, "path"},
    {REFID_SCRIPT, "script"},
    {REFID_FONT, "font"},
    {REFID_TIMELINE, "timeline"},
    {REFID_SHADER, "shader"},
    {REFID_SEQUENCE, "sequence"},
    {REFID_ANIMCURVE, "animcurve"},
    {REFID_PARTICLE_SYSTEM_RESOURCE, "particle_system_resource"},
    {REFID_DBGREF, "dbgref"},
    {REFID_PARTICLE_SYSTEM_INSTANCE, "particle_system_instance"},
    {REFID_PARTICLE_EMITTER, "particle_emitter"},
    {REFID_PARTICLE_TYPE, "particle_type"},
    {REFID_BUFFER, "buffer"},
    {REFID_VERTEX_BUFFER, "vertex_buffer"},
    {REFID_VERTEX_FORMAT, "vertex_format"},
    {REFID_SURFACE, "surface"},
    {REFID_TIME_SOURCE, "time_source"},
    {REFID_LAYER, "layer"},
    {REFID_FLEXPANEL, "flexpanel"},
    {REFID_TILEMAP, "tilemap"},
    {REFID_TILESET, "tileset"},
};

}  // namespace

const char* RValue_KindName(const RValue* value) {
  const uint32_t kind = value->kind & KIND_MASK;
  // Method objects share the struct kind, so only the object's own kind field tells them apart.
  if (kind == VALUE_OBJECT && value->pObj && value->pObj->m_Kind == OBJECT_KIND_METHOD) return "method";
  // The unset kind, 0x00FFFFFF, lies beyond the table and gives "unknown".
  return kind < 16 ? kKindNames[kind] : "unknown";
}

const char* RefType_Name(uint32_t typeId) {
  for (const RefTypeRow& row : kRefTypes)
    if (row.id == typeId) return row.name;
  return "unknown";
}

uint32_t RefType_FromName(const char* name) {
  if (!name) return REFID_NONE;
  for (const RefTypeRow& row : kRefTypes)
    if (strcmp(row.name, name) == 0) return row.id;
  return REFID_NONE;
}

// ---- Release and copy ----

void RValue_FreeString(RValue* v) {
  if (v->pRefString) v->pRefString->Dec();
  // Clearing the pointer makes a second release harmless, since the record may be gone after Dec.
  v->pRefString = nullptr;
}

// Drops one count and frees nothing here. The payload pointer stays in v, because COPY_RValue may
// still hand it to RValue_NoteDroppedValue; the caller must overwrite it before the value is
// released again.
void RValue_FreeArray(RValue* v) {
  ArrayRef* a = v->pArray;
  if (!ArrayCopyOnWrite || !a) return;
  --a->m_RefCount;
  ArrayRef_ClaimOwner(a);
}

// The cast from void* adjusts no address, so the stored pointer must have been an IOwnedObject
// pointer when it was put in.
void RValue_FreeOwnedPtr(RValue* v) { delete static_cast<IOwnedObject*>(v->ptr); }

void RValue_CopyStringRef(RValue* dest, const RValue* src) {
  // When dest held the same record, its earlier release cannot have freed it, because src still
  // holds a reference of its own.
  if (src->pRefString) src->pRefString->Inc();
  dest->pRefString = src->pRefString;
}

void RValue_CopyObjectRef(RValue* dest, const RValue* src) {
  dest->pObj = src->pObj;
  // The holder of dest is not known here, so the barrier names the top root in its place.
  if (src->pObj) GC_WriteBarrier(GC_TopRoot(), src->pObj);
}

void RValue_CopyArrayRef(RValue* dest, const RValue* src) {
  ArrayRef* a = src->pArray;
  dest->pArray = a;
  if (!a) return;
  if (ArrayCopyOnWrite) {
    ++a->m_RefCount;
    ArrayRef_ClaimOwner(a);
  }
  // Stands outside the counting branch because the collector must hear of the new reference even
  // when copy-on-write is off.
  GC_WriteBarrier(GC_TopRoot(), a->m_pObject);
}

void RValue_NoteDroppedValue(uint32_t oldKind, void* oldPayload) {
  if (!oldPayload) return;
  // An array payload is an ArrayRef, and the collector knows it by its m_pObject; struct and
  // accessor payloads are collector objects themselves. Masking with 31 removes the container
  // marks, so 0x80000002 still counts as an array.
  if ((oldKind & 31) == VALUE_ARRAY)
    GC_NoteDroppedReference(static_cast<ArrayRef*>(oldPayload)->m_pObject);
  else
    GC_NoteDroppedReference(static_cast<CObjectBase*>(oldPayload));
}

// ---- Strings ----

void String_New(RValue* value, const char* text) {
  value->pRefString = RefString::NewCopy(text);
  value->kind = VALUE_STRING;
}

void RValue_SetString(RValue* value, const char* text) {
  // The old string is released before the text is copied, so text must not point into this value's
  // own string.
  RValue_SetUndefined(value);
  String_New(value, text);
}

void String_NewStatic(RValue* value, const char* text) {
  value->pRefString = RefString::NewStatic(text);
  value->kind = VALUE_STRING;
}

void RValue_SetStringRecord(RValue* value, const RefString* record) {
  if (KindIsRefCounted(value->kind)) RValue_Free(value);
  value->flags = 0;
  value->kind = VALUE_STRING;
  value->pRefString = new RefString{record->m_Text, 1, record->m_Length};
}

char* String_Duplicate(const char* text) {
  if (!text) return nullptr;
  const size_t size = strlen(text) + 1;
  char* copy = static_cast<char*>(MemoryManager::Alloc(size, "Files/Code/VM_Exec", __LINE__, false));
  memcpy(copy, text, size);
  return copy;
}

size_t BoundedStrLen(const char* buffer, size_t n) {
  // The search stops after n bytes, so the buffer needs no NUL. For the bytes a, b, NUL, c the
  // result is 2 with n = 4, and 1 with n = 1.
  const void* nul = memchr(buffer, 0, n);
  return nul ? static_cast<size_t>(static_cast<const char*>(nul) - buffer) : n;
}

const char* RValue_GetString(const RValue* value) {
  return value->pRefString ? value->pRefString->m_Text : nullptr;
}

// ---- Memory wrappers for built-ins ----

void* MemAlloc(size_t size) { return MemoryManager::Alloc(size, "Files/Code/Code_Main", __LINE__, false); }
void* MemRealloc(void* block, size_t size) {
  return MemoryManager::ReAlloc(block, size, "Files/Code/Code_Main", __LINE__, false);
}
void MemFree(void* block) { MemoryManager::Free(block); }
void FreeBlock(void* block) { MemoryManager::Free(block); }
