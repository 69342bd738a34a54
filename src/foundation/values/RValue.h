// RValue: the one value record of the scripting language (16 bytes: payload, flags, kind word),
// with the release and copy rules that every cell overwrite and duplication follows.
#pragma once
#include <cstddef>
#include <cstdint>

class CObjectBase;
class ScriptArray;
struct ArrayRef;
struct RefString;

enum RValueKind : uint32_t {
  VALUE_REAL = 0,
  VALUE_STRING = 1,
  VALUE_ARRAY = 2,
  VALUE_PTR = 3,
  VALUE_VEC3 = 4,
  VALUE_UNDEFINED = 5,
  VALUE_OBJECT = 6,
  VALUE_INT32 = 7,
  VALUE_VEC4 = 8,
  VALUE_VEC44 = 9,
  VALUE_INT64 = 10,
  VALUE_ACCESSOR = 11,
  VALUE_NULL = 12,
  VALUE_BOOL = 13,
  VALUE_ITERATOR = 14,
  VALUE_REF = 15,
  VALUE_UNSET = 0x00FFFFFF,
};

constexpr uint32_t KIND_MASK = 0x00FFFFFF;
// Marks on values held in ds containers: a nested ds_list (bit 30) or ds_map (bit 31).
constexpr uint32_t KIND_MARK_LIST = 0x40000000;
constexpr uint32_t KIND_MARK_MAP = 0x80000000;

// Kind sets, tested as bit (kind word AND 31) of a mask: the marks never disturb the test and the
// unset kind (low bits 31) belongs to neither.
constexpr uint32_t MASK_KIND_REFCOUNTED = 0x46;  // string, array, struct
constexpr uint32_t MASK_KIND_COLLECTED = 0x844;  // array, struct, accessor
inline bool KindIsRefCounted(uint32_t kindWord) { return (MASK_KIND_REFCOUNTED >> (kindWord & 31)) & 1; }
inline bool KindIsCollected(uint32_t kindWord) { return (MASK_KIND_COLLECTED >> (kindWord & 31)) & 1; }

// Flags word: property attributes of object members, and the owned mark of ptr values (the
// pointed object is deleted when the value is released).
constexpr uint32_t RVALUE_FLAG_ENUMERABLE = 0x1;
constexpr uint32_t RVALUE_FLAG_CONFIGURABLE = 0x2;
constexpr uint32_t RVALUE_FLAG_WRITABLE = 0x4;
constexpr uint32_t RVALUE_FLAG_OWNED = 0x8;
constexpr uint32_t RVALUE_FLAGS_SCRIPT_MEMBER = 0x7;

// What an owned ptr value points at: releasing the value runs the virtual deleting destructor.
class IOwnedObject {
 public:
  virtual ~IOwnedObject() = default;
};

struct RValue {
  union {
    double val;        // number, bool
    int32_t v32;       // int32
    int64_t v64;       // int64, ref handle
    void* ptr;         // ptr
    RefString* pRefString;
    ArrayRef* pArray;
    CObjectBase* pObj;  // struct, accessor
  };
  uint32_t flags;
  uint32_t kind;
};
static_assert(sizeof(RValue) == 16);
static_assert(offsetof(RValue, flags) == 8 && offsetof(RValue, kind) == 12);

inline uint32_t RValue_Kind(const RValue* v) { return v->kind & KIND_MASK; }

extern const RValue g_undefinedRV;

// While true, array values count their references and carry an owner (copy-on-write). Set from
// the game's options at load.
extern bool ArrayCopyOnWrite;

// Instance-variable count of the data file, 2 when it gives none: the slot count of new structs.
extern int g_DefaultStructSlotCount;

// ---- Kinds and reference handles ----

const char* RValue_KindName(const RValue* value);

enum RefTypeId : uint32_t {
  REFID_INSTANCE = 0x04000001,
  REFID_DS_LIST = 0x02000001,
  REFID_DS_MAP = 0x02000002,
  REFID_DS_GRID = 0x02000004,
  REFID_DS_QUEUE = 0x02000008,
  REFID_DS_STACK = 0x02000010,
  REFID_DS_PRIORITY = 0x02000020,
  REFID_OBJECT = 0x01000000,
  REFID_SPRITE = 0x01000001,
  REFID_SOUND = 0x01000002,
  REFID_ROOM = 0x01000003,
  REFID_PATH = 0x01000004,
  REFID_SCRIPT = 0x01000005,
  REFID_FONT = 0x01000006,
  REFID_TIMELINE = 0x01000007,
  REFID_SHADER = 0x01000008,
  REFID_SEQUENCE = 0x01000009,
  REFID_ANIMCURVE = 0x0100000A,
  REFID_PARTICLE_SYSTEM_RESOURCE = 0x0100000B,
  REFID_DBGREF = 0x04000002,
  REFID_PARTICLE_SYSTEM_INSTANCE = 0x04000004,
  REFID_PARTICLE_EMITTER = 0x04000008,
  REFID_PARTICLE_TYPE = 0x04000010,
  REFID_BUFFER = 0x08000001,
  REFID_VERTEX_BUFFER = 0x08000002,
  REFID_VERTEX_FORMAT = 0x08000003,
  REFID_SURFACE = 0x08000004,
  REFID_TIME_SOURCE = 0x08000005,
  REFID_LAYER = 0x08000006,
  REFID_FLEXPANEL = 0x08000007,
  REFID_TILEMAP = 0x0100000C,
  REFID_TILESET = 0x0100000D,
  REFID_NONE = 0xFFFFFFFF,
};

// Payload of a ref value: type id in the high 32 bits, index in the low 32 bits.
using ReferenceHandle = int64_t;
inline ReferenceHandle MakeReferenceHandle(uint32_t typeId, int32_t index) {
  return static_cast<int64_t>((static_cast<uint64_t>(typeId) << 32) | static_cast<uint32_t>(index));
}
inline uint32_t ReferenceHandle_Type(ReferenceHandle h) { return static_cast<uint32_t>(static_cast<uint64_t>(h) >> 32); }
inline int32_t ReferenceHandle_Index(ReferenceHandle h) { return static_cast<int32_t>(h); }

const char* RefType_Name(uint32_t typeId);
uint32_t RefType_FromName(const char* name);

// ---- Release and copy ----

// Out-of-line parts of the rules below.
void RValue_FreeString(RValue* v);
void RValue_FreeArray(RValue* v);
void RValue_FreeOwnedPtr(RValue* v);
void RValue_CopyStringRef(RValue* dest, const RValue* src);
void RValue_CopyObjectRef(RValue* dest, const RValue* src);
void RValue_CopyArrayRef(RValue* dest, const RValue* src);
void RValue_NoteDroppedValue(uint32_t oldKind, void* oldPayload);

// Releases the reference part of a value; flags and kind word stay.
inline void RValue_Free(RValue* v) {
  switch (v->kind & KIND_MASK) {
    case VALUE_STRING: RValue_FreeString(v); break;
    case VALUE_ARRAY: RValue_FreeArray(v); break;
    case VALUE_PTR:
      if (v->flags & RVALUE_FLAG_OWNED) RValue_FreeOwnedPtr(v);
      break;
    default: break;
  }
}

// Gives dest the payload of src with the reference that goes with it. The caller has released
// dest and copied flags and kind word.
inline void RValue_CopyRefs(RValue* dest, const RValue* src) {
  switch (src->kind & 31) {
    case VALUE_STRING: RValue_CopyStringRef(dest, src); break;
    case VALUE_OBJECT: RValue_CopyObjectRef(dest, src); break;
    case VALUE_ARRAY: RValue_CopyArrayRef(dest, src); break;
    default: break;
  }
}
inline void RValue_CopyRefsVM(RValue* dest, const RValue* src) { RValue_CopyRefs(dest, src); }

// The copy into a value whose reference is already released (or that never held one): take
// flags and kind word, share counted payloads, and tell the collector when undefined overwrites an
// object reference (dest's kind word and payload still name what it held).
inline void RValue_AssignReleased(RValue* dest, const RValue* src) {
  const uint32_t oldKind = dest->kind;
  void* const oldPayload = dest->ptr;
  dest->flags = src->flags;
  dest->kind = src->kind;
  if (KindIsRefCounted(src->kind)) {
    RValue_CopyRefs(dest, src);
  } else {
    if ((src->kind & KIND_MASK) == VALUE_UNDEFINED && KindIsCollected(oldKind))
      RValue_NoteDroppedValue(oldKind, oldPayload);
    dest->v64 = src->v64;
  }
}

// The copy of a whole value: release dest, then assign as above.
inline void COPY_RValue(RValue* dest, const RValue* src) {
  if (dest == src) return;
  if (KindIsRefCounted(dest->kind)) RValue_Free(dest);
  RValue_AssignReleased(dest, src);
}

// Releases a value and leaves it undefined (payload 0, flags 0).
inline void RValue_SetUndefined(RValue* v) {
  if (KindIsRefCounted(v->kind)) RValue_Free(v);
  v->v64 = 0;
  v->flags = 0;
  v->kind = VALUE_UNDEFINED;
}

// ---- Strings ----

// Gives the value a new string record holding a copy of the text (null allowed); does not release
// the old payload nor touch the flags.
void String_New(RValue* value, const char* text);
// Releases the old payload, then as String_New with flags 0.
void RValue_SetString(RValue* value, const char* text);
// Wraps a constant text without copying it (the record never frees it).
void String_NewStatic(RValue* value, const char* text);
// Releases the old payload and gives the value a new record copied from the given one.
void RValue_SetStringRecord(RValue* value, const RefString* record);
// A memory-manager copy of the text, or null.
char* String_Duplicate(const char* text);
size_t BoundedStrLen(const char* buffer, size_t n);
// Text of a string value: null for a null record (every reader treats it as empty).
const char* RValue_GetString(const RValue* value);

// ---- Objects ----

void RValue_NewStruct(RValue* value);
void RValue_NewMethodObject(RValue* value);

// ---- Memory wrappers for built-ins ----

void* MemAlloc(size_t size);
void* MemRealloc(void* block, size_t size);
void MemFree(void* block);
void FreeBlock(void* block);
