/*
 * Turns managed instances and the script values they hold into a byte stream, and rebuilds them
 * from it. Writing and reading mirror each other call by call, and the fields carry no tags, so a
 * change on one side needs the same change on the other. Shared or cyclic arrays, structs and
 * methods are written once and afterwards named by a reference id kept in the serializer.
 * Instances are named rather than nested; a name that cannot be resolved yet waits in a pending
 * list until all instances are read. A separate check warns about references that a save would
 * lose.
 */
#include "net/rollback/RollbackStream.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <unordered_set>

#include "builtins/Function_Math.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/values/MethodObject.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/ObjectHooks.h"
#include "foundation/values/RefString.h"
#include "instance/Instance.h"
#include "instance/InstanceBuiltins.h"
#include "instance/InstanceState.h"
#include "instance/ObjectType.h"
#include "room/Room.h"
#include "room/Room_Layers.h"
#include "runner/Run_Frame.h"
#include "vm/Code_Variable.h"
#include "vm/VM_Error.h"
#include "vm/VM_Method.h"

// ---- Byte blocks ----

RollbackWriter::RollbackWriter(size_t initialCapacity) {
  // Never zero: Grow doubles the capacity, and doubling zero would not get anywhere.
  m_Capacity = initialCapacity ? initialCapacity : 16;
  m_Data = static_cast<uint8_t*>(malloc(m_Capacity));
  if (!m_Data) throw std::bad_alloc();
}

RollbackWriter::~RollbackWriter() { free(m_Data); }

// Doubles until n more bytes fit: capacity 16 with 10 used and 30 to add goes to 32, then 64.
void RollbackWriter::Grow(size_t n) {
  size_t capacity = m_Capacity * 2;
  while (capacity < m_Size + n) capacity *= 2;
  auto* grown = static_cast<uint8_t*>(realloc(m_Data, capacity));
  // A failed realloc leaves the old block valid and still in m_Data, so the destructor frees it as
  // usual.
  if (!grown) throw std::bad_alloc();
  m_Data = grown;
  m_Capacity = capacity;
}

void RollbackWriter::PutBytes(const void* bytes, size_t n) {
  // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
  if (!n) return;
  Reserve(n);
  memcpy(m_Data + m_Size, bytes, n);
  m_Size += n;
}

// The NUL is written too, since it is the only thing that tells GetString where the text ends.
void RollbackWriter::PutString(const char* text) { PutBytes(text, strlen(text) + 1); }

// Passes the block to the caller, who frees it with free(). The writer takes a new small block, so
// it can be used again and its destructor never touches the released one.
uint8_t* RollbackWriter::Release() {
  uint8_t* block = m_Data;
  m_Capacity = 16;
  m_Size = 0;
  m_Data = static_cast<uint8_t*>(malloc(m_Capacity));
  if (!m_Data) throw std::bad_alloc();
  return block;
}

bool RollbackReader::GetBytes(void* out, size_t n) {
  // Compares with the bytes left instead of adding n to the position, which could overflow for a
  // huge n. After one failure all further reads fail too, so callers may chain reads and test the
  // result once.
  if (m_Failed || m_Size - m_Pos < n) return Fail();
  if (n) memcpy(out, m_Data + m_Pos, n);
  m_Pos += n;
  return true;
}

// Returns a pointer into the reader's own bytes, valid only as long as they are. Text without a
// NUL before the end is a failure, not a shorter string.
const char* RollbackReader::GetString() {
  if (m_Failed) return nullptr;
  const void* end = memchr(m_Data + m_Pos, 0, m_Size - m_Pos);
  if (!end) {
    Fail();
    return nullptr;
  }
  const char* text = reinterpret_cast<const char*>(m_Data + m_Pos);
  // Moves past the NUL: text of three characters starting at 10 ends at 13, and the next read
  // starts at 14.
  m_Pos = size_t(static_cast<const uint8_t*>(end) - m_Data) + 1;
  return text;
}

namespace {

// Instance flags that describe the instance's place in this process, not its state.
constexpr uint32_t kUnsavedFlags = IFLAG_IN_COLLISION_TREE | IFLAG_ON_LAYER;
// The string that stands for a string value without text.
constexpr char kNullText[] = "\x04";
// Every value in the stream takes at least its 4-byte kind word: a count larger than the bytes
// left allow is malformed.
bool CountFits(const RollbackReader& r, int32_t count, size_t minBytesEach) {
  // With 40 bytes left and 4 bytes each, at most 10 items pass. Dividing the bytes left avoids the
  // overflow that multiplying the count could cause.
  return count >= 0 && size_t(count) <= r.Left() / minBytesEach;
}

// Keeps the nesting depth of a serializer or deserializer for one level.
template <class Context>
struct DepthGuard {
  explicit DepthGuard(Context& c) : context(c) { ++context.depth; }
  ~DepthGuard() { --context.depth; }
  // The constructor has already counted this level, so exactly kRollbackMaxDepth levels are
  // accepted and the next one is refused.
  bool TooDeep() const { return context.depth > kRollbackMaxDepth; }
  Context& context;
};

void RaiseTooDeep() { RaiseError("Rollback state nests values deeper than %d levels.", kRollbackMaxDepth); }

bool WriteObject(RollbackSerializer& s, RollbackWriter& w, CInstance* current, CObjectBase* object);

// Reference block: false when the body is already written (or the object is the current instance).
bool WriteReference(RollbackSerializer& s, RollbackWriter& w, CInstance* current, const void* target) {
  // The comparison uses the CObjectBase address, because targets are passed as base pointers and a
  // derived pointer need not have the same value.
  if (current && target == static_cast<const CObjectBase*>(current)) {
    w.PutU8(REF_SELF);
    return false;
  }
  // The entry is made before the body is written, so an array that contains itself meets its own
  // id and the recursion ends. If its id is 5, the first visit writes REF_NEW, 5 and the body, and
  // later ones only REF_SEEN and 5.
  auto [it, inserted] = s.refs.try_emplace(target, s.nextRefId);
  if (!inserted) {
    w.PutU8(REF_SEEN);
    w.PutS32(it->second);
    return false;
  }
  w.PutU8(REF_NEW);
  w.PutS32(s.nextRefId++);
  return true;
}

bool WriteArray(RollbackSerializer& s, RollbackWriter& w, CInstance* current, ArrayRef* array) {
  // A missing array is written with length 0 and no id, and so reads back as an empty array of its
  // own.
  if (!array) {
    w.PutU8(REF_NONE);
    w.PutS32(0);
    return true;
  }
  // False from WriteReference is no error here: the reference already says everything, so no body
  // follows. The array is known by its object, which puts arrays and structs in one set of ids.
  if (!WriteReference(s, w, current, array->m_pObject)) return true;
  const int32_t n = array->m_Length;
  w.PutS32(n);
  for (int32_t k = 0; k < n; ++k)
    if (!Rollback_WriteValue(s, w, current, &array->m_Items[k])) return false;
  return true;
}

bool WriteObject(RollbackSerializer& s, RollbackWriter& w, CInstance* current, CObjectBase* object) {
  if (!object) {
    // The first word tells null from present, and nothing follows a null.
    w.PutS32(1);
    return true;
  }
  w.PutS32(0);
  w.PutS32(object->m_Kind);
  if (object->m_Kind == OBJECT_KIND_INSTANCE) {
    auto* instance = static_cast<CInstance*>(object);
    // Instances are written by id, never by content, since managed ones have records of their own.
    // The instance being written is marked -1, so it need not be looked up on reading.
    w.PutS32(instance == current ? -1 : instance->m_ID);
    w.PutS32(instance->m_ObjectIndex);
    return true;
  }
  if (!WriteReference(s, w, current, object)) return true;
  if (object->m_Kind == OBJECT_KIND_METHOD) {
    auto* method = static_cast<CMethodObject*>(object);
    w.PutS32(Method_GetFunctionIndex(method));
    // An unset bound self means that the method is not bound, which differs from being bound to
    // undefined. The flag keeps the two apart.
    const bool bound = RValue_Kind(&method->m_BoundSelf) != VALUE_UNSET;
    w.PutS32(bound ? 1 : 0);
    if (bound && !Rollback_WriteValue(s, w, current, &method->m_BoundSelf)) return false;
  }
  return Rollback_WriteMembers(s, w, current, object);
}

}  // namespace

// Writes the kind word and then a payload that depends on the kind. Arrays and objects recurse
// from here, and false means that the whole stream is to be given up.
bool Rollback_WriteValue(RollbackSerializer& s, RollbackWriter& w, CInstance* current, const RValue* value) {
  const uint32_t kind = value->kind & KIND_MASK;
  if (kind == VALUE_REF) {
    int32_t index = ReferenceHandle_Index(value->v64);
    // With a map, an instance is written as its position in the state: if the state holds ids
    // 100007 and 100012, a reference to 100012 becomes 1. An empty map, as for preferences, leaves
    // the index as it is.
    if (!s.instanceMap.empty()) {
      auto it = s.instanceMap.find(index);
      if (it == s.instanceMap.end()) {
        // Not a managed instance of this state: the value reads back as undefined.
        w.PutS32(VALUE_UNDEFINED);
        return true;
      }
      index = it->second;
    }
    w.PutU32(value->kind);
    w.PutS32(index);
    return true;
  }
  // The whole word is stored, including bits outside KIND_MASK, and the reader puts it back
  // unchanged.
  w.PutU32(value->kind);
  switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL: w.PutF64(value->val); return true;
    case VALUE_STRING: {
      const char* text = value->pRefString ? value->pRefString->m_Text : nullptr;
      w.PutString(text ? text : kNullText);
      return true;
    }
    case VALUE_PTR:
    case VALUE_INT64: w.PutU64(uint64_t(value->v64)); return true;
    case VALUE_UNDEFINED:
    case VALUE_NULL: return true;
    case VALUE_INT32: w.PutS32(value->v32); return true;
    case VALUE_ARRAY:
    case VALUE_OBJECT: {
      // Only arrays and objects add a level; plain values cannot nest.
      DepthGuard guard(s);
      if (guard.TooDeep()) {
        RaiseTooDeep();
        return false;
      }
      return kind == VALUE_ARRAY ? WriteArray(s, w, current, value->pArray) : WriteObject(s, w, current, value->pObj);
    }
    default:
      // The error may be captured; the state is still refused, since no reader could take it.
      RaiseError("Can't serialize RValue with kind=%d (%s).", int32_t(value->kind), RValue_KindName(value));
      return false;
  }
}

bool Rollback_WriteMembers(RollbackSerializer& s, RollbackWriter& w, CInstance* current, CObjectBase* object) {
  // The place for the count is reserved and patched at the end, because unset members are skipped
  // and the number is known only after collecting. An object without a member map simply keeps the
  // 0.
  const size_t countAt = w.Size();
  w.PutS32(0);
  if (!object->m_pMembers) return true;
  // Sorted by variable id, so that equal states give equal bytes whatever the map's history.
  thread_local std::vector<std::pair<int32_t, RValue*>> scratch;
  // Nested calls use the one vector as a stack. If this call holds entries 0 to 2, a struct inside
  // it starts at base 3 and shrinks the vector back to 3 when done, which leaves this call's
  // entries in place.
  const size_t base = scratch.size();
  // A raised error unwinds through here: the scratch must still shrink back.
  struct Restore {
    size_t base;
    ~Restore() { scratch.resize(base); }
  } restore{base};
  for (auto& e : *object->m_pMembers)
    if (e.value && RValue_Kind(e.value) != VALUE_UNSET) scratch.emplace_back(e.key, e.value);
  // Ids are unique within one map, so an unstable sort gives the one order (and no buffer).
  std::sort(scratch.begin() + ptrdiff_t(base), scratch.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  const int32_t count = int32_t(scratch.size() - base);
  bool ok = true;
  for (size_t k = base; ok && k < scratch.size(); ++k) {
    // Members go out by name, not by variable id; the reader looks up the id again through
    // MemberId.
    const char* name = Code_Variable_GetName(scratch[k].first);
    w.PutString(name ? name : "");
    // The nested write may use the scratch vector too: index, never hold an iterator.
    ok = Rollback_WriteValue(s, w, current, scratch[k].second);
  }
  if (ok) w.PatchS32(countAt, count);
  return ok;
}

bool Rollback_WriteInstance(RollbackSerializer& s, RollbackWriter& w, CInstance* i) {
  // The box edges are part of the record, so an outdated box is computed first. Otherwise the
  // bytes would depend on whether something had asked for the box earlier.
  if (i->m_InstanceFlags & IFLAG_BBOX_DIRTY) i->ComputeBoundingBox(true);
  w.PutU32(i->m_InstanceFlags & ~kUnsavedFlags);
  w.PutS32(i->m_ObjectIndex);
  w.PutS32(i->m_SpriteIndex);
  w.PutF32(i->m_SequenceHead);
  w.PutF32(i->m_SequenceHeadPrevious);
  w.PutF32(i->m_SequenceSpeedFactor);
  w.PutF32(i->m_ImageIndex);
  w.PutF32(i->m_ImageSpeed);
  w.PutF32(i->m_ImageXScale);
  w.PutF32(i->m_ImageYScale);
  w.PutF32(i->m_ImageAngle);
  w.PutF32(i->m_ImageAlpha);
  w.PutU32(i->m_ImageBlend);
  w.PutS32(i->m_MaskIndex);
  w.PutF32(i->m_Depth);
  w.PutF32(i->m_X);
  w.PutF32(i->m_Y);
  w.PutF32(i->m_XStart);
  w.PutF32(i->m_YStart);
  w.PutF32(i->m_XPrevious);
  w.PutF32(i->m_YPrevious);
  w.PutF32(i->m_Direction);
  w.PutF32(i->m_Speed);
  w.PutF32(i->m_Friction);
  w.PutF32(i->m_GravityDirection);
  w.PutF32(i->m_Gravity);
  w.PutF32(i->m_HSpeed);
  w.PutF32(i->m_VSpeed);
  w.PutF32(i->m_BBoxLeft);
  w.PutF32(i->m_BBoxRight);
  w.PutF32(i->m_BBoxTop);
  w.PutF32(i->m_BBoxBottom);
  // Already contained in the flags above, but the reader lets this word decide the persistent
  // flag.
  w.PutS32((i->m_InstanceFlags & IFLAG_PERSISTENT) ? 1 : 0);
  for (int32_t a = 0; a < INSTANCE_ALARM_COUNT; ++a) w.PutS32(i->m_Alarm[a]);
  const PathTimelineState* p = i->m_pPathTimeline;
  w.PutS32(p ? 1 : 0);
  if (p) {
    // The path origin is kept as float bits inside the reserved words; copying the bytes gets them
    // out without reading one type through a pointer to another.
    float originX, originY;
    memcpy(&originX, &p->pathReserved[0], sizeof originX);
    memcpy(&originY, &p->pathReserved[1], sizeof originY);
    w.PutS32(p->pathIndex);
    w.PutF32(p->pathPosition);
    w.PutF32(p->pathPositionPrevious);
    w.PutF32(p->pathSpeed);
    w.PutF32(p->pathScale);
    w.PutF32(p->pathOrientation);
    w.PutS32(p->pathEndAction);
    w.PutF32(originX);
    w.PutF32(originY);
    w.PutS32(p->timelineIndex);
    w.PutF32(InstanceState_PreviousTimelinePosition(p));
    w.PutF32(p->timelinePosition);
    w.PutF32(p->timelineSpeed);
  }
  w.PutS16(int16_t(i->m_MouseOverState));
  w.PutF32(i->m_FrameCountSeen);
  // The instance is both the current one and the owner of the members, so members that refer back
  // to it are written as references to self.
  return Rollback_WriteMembers(s, w, i, i);
}

// Skips instances that are marked or waiting to be destroyed, so a saved state never brings them
// back. The order is that of the room's active list, which becomes the order in the stream.
void Rollback_CollectManagedInstances(std::vector<CInstance*>& out) {
  out.clear();
  if (!Run_Room) return;
  for (CInstance* i = Run_Room->m_pActiveFirst; i; i = i->m_pNext)
    if ((i->m_InstanceFlags & (IFLAG_MANAGED | IFLAG_DESTROY_PENDING | IFLAG_MARKED)) == IFLAG_MANAGED)
      out.push_back(i);
}

bool Rollback_SerializeInstances(RollbackWriter& w, std::vector<int32_t>& idList) {
  std::vector<CInstance*> instances;
  Rollback_CollectManagedInstances(instances);
  RollbackSerializer s;
  idList.assign(1, int32_t(instances.size()));
  // The map is filled completely before the first instance is written, so an instance can refer to
  // one further down. The id list is the count followed by the ids in stream order.
  for (size_t k = 0; k < instances.size(); ++k) {
    idList.push_back(instances[k]->m_ID);
    s.instanceMap.emplace(instances[k]->m_ID, int32_t(k));
  }
  w.PutS32(int32_t(instances.size()));
  // One serializer serves them all, so a struct shared by two instances is written once and is
  // still shared after loading.
  for (CInstance* i : instances)
    if (!Rollback_WriteInstance(s, w, i)) return false;
  return true;
}

// ---- Reading ----

namespace {

bool ReadObject(RollbackDeserializer& d, RollbackReader& r, CInstance* current, CObjectBase* owner, RValue* out);

// Makes only the kinds that can start out empty; methods go through ReadMethodHead and instances
// are looked up. The array parameter gives callers the ArrayRef as well as its object.
CObjectBase* CreateObjectOfKind(int32_t kind, CObjectBase* owner, ArrayRef** array) {
  CObjectBase* object = nullptr;
  switch (kind) {
    case OBJECT_KIND_STRUCT: object = Rollback_NewEmptyStruct(); break;
    case OBJECT_KIND_ARRAY: {
      ArrayRef* a = ArrayRef_New();
      if (array) *array = a;
      object = a->m_pObject;
      break;
    }
    default: RaiseError("No idea how to create OBJECT_KIND=%d.", kind); return nullptr;
  }
  // Tells the collector that the owner now refers to a new object.
  if (owner) GC_WriteBarrier(owner, object);
  return object;
}

// Reads the array's elements into a fresh array.
bool ReadArrayBody(RollbackDeserializer& d, RollbackReader& r, CInstance* current, ArrayRef* a) {
  int32_t n;
  if (!r.Get(&n)) return false;
  // Tested before the resize, so a malformed count cannot cause a huge allocation.
  if (!CountFits(r, n, 4)) return r.Fail();
  // Sized once and filled in place, because a pending instance reference may keep the address of
  // an item and the items must not move while loading.
  ScriptArray_Resize(a, n);
  for (int32_t k = 0; k < n; ++k) {
    RValue* item = &a->m_Items[k];
    RValue_SetUndefined(item);
    if (!Rollback_ReadValue(d, r, current, a->m_pObject, item)) return false;
  }
  return true;
}

void HoldArray(RValue* out, ArrayRef* a, bool newReference) {
  // A new array hands its first reference to out. One that other values already hold is assigned
  // through RValue_AssignReleased instead of by a bare copy of the pointer.
  if (newReference) {
    *out = {{.pArray = a}, 0, VALUE_ARRAY};
    return;
  }
  const RValue shared = {{.pArray = a}, 0, VALUE_ARRAY};
  RValue_AssignReleased(out, &shared);
}

bool ReadArray(RollbackDeserializer& d, RollbackReader& r, CInstance* current, CObjectBase* owner, RValue* out) {
  uint8_t tag;
  if (!r.Get(&tag)) return false;
  switch (tag) {
    case REF_NEW: {
      int32_t id;
      if (!r.Get(&id)) return false;
      ArrayRef* a = nullptr;
      CreateObjectOfKind(OBJECT_KIND_ARRAY, owner, &a);
      // Registered before the elements are read, so an element that refers back to this array
      // finds it.
      d.refs[id] = a->m_pObject;
      HoldArray(out, a, true);
      return ReadArrayBody(d, r, current, a);
    }
    case REF_SEEN: {
      int32_t id;
      if (!r.Get(&id)) return false;
      auto it = d.refs.find(id);
      // Arrays, structs and methods share the ids, so the kind is tested before the cast to an
      // array.
      if (it == d.refs.end() || it->second->m_Kind != OBJECT_KIND_ARRAY) {
        RaiseError("RefID %d has no object (malformed input?).", id);
        return r.Fail();
      }
      HoldArray(out, static_cast<ScriptArray*>(it->second)->m_pArray, false);
      return true;
    }
    // The counterpart of a missing array: no id to register, just a body, whose length the writer
    // sets to 0.
    case REF_NONE: {
      ArrayRef* a = nullptr;
      CreateObjectOfKind(OBJECT_KIND_ARRAY, owner, &a);
      HoldArray(out, a, true);
      return ReadArrayBody(d, r, current, a);
    }
    default: RaiseError("Invalid ReferenceKind %d (malformed input?).", int32_t(tag)); return r.Fail();
  }
}

// Reads what sets a method apart from a struct: its function and its bound self. Members are left
// to ReadObject, as for other objects.
bool ReadMethodHead(RollbackDeserializer& d, RollbackReader& r, CInstance* current, CObjectBase* owner,
                    RValue* out) {
  int32_t function, bound;
  if (!r.Get(&function)) return false;
  // The method is made by the same built-in that scripts use, first bound to the owner; the
  // binding from the stream replaces that below.
  RValue args[2] = {{{.pObj = owner}, 0, owner ? uint32_t(VALUE_OBJECT) : uint32_t(VALUE_UNDEFINED)},
                    {{.val = double(function)}, 0, VALUE_REAL}};
  RValue made = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  F_Method(made, nullptr, nullptr, 2, args);
  if (RValue_Kind(&made) != VALUE_OBJECT || !made.pObj || made.pObj->m_Kind != OBJECT_KIND_METHOD) {
    RaiseError("No idea how to create OBJECT_KIND=%d.", int32_t(OBJECT_KIND_METHOD));
    return r.Fail();
  }
  auto* method = static_cast<CMethodObject*>(made.pObj);
  if (owner) GC_WriteBarrier(owner, method);
  *out = made;
  if (!r.Get(&bound)) return false;
  // Given a plain value first, so the field is in a known state should the read after it fail.
  RValue_SetUndefined(&method->m_BoundSelf);
  if (bound == 1) return Rollback_ReadValue(d, r, current, method, &method->m_BoundSelf);
  // Unset is the value the writer tests for, so an unbound method is written as unbound again.
  method->m_BoundSelf = {{.v64 = 0}, 0, VALUE_UNSET};
  return true;
}

bool ReadObject(RollbackDeserializer& d, RollbackReader& r, CInstance* current, CObjectBase* owner, RValue* out) {
  int32_t isNull, kind;
  if (!r.Get(&isNull)) return false;
  // Out is a null object until something better is found, and stays so when reading stops early or
  // an instance cannot be resolved.
  out->kind = VALUE_OBJECT;
  out->pObj = nullptr;
  if (isNull == 1) return true;
  if (!r.Get(&kind)) return false;
  if (kind == OBJECT_KIND_INSTANCE) {
    int32_t id, objectIndex;
    if (!r.Get(&id) || !r.Get(&objectIndex)) return false;
    if (id == -1) {
      out->pObj = current;
      return true;
    }
    // An instance later in the stream may not exist yet. The address of the value is then noted,
    // and Rollback_ResolveInstanceReferences fills it in once all have been read.
    CInstance* target = Instance_Find(id);
    if (target) out->pObj = target;
    else d.pending.push_back({out, id, objectIndex});
    return true;
  }
  uint8_t tag;
  if (!r.Get(&tag)) return false;
  CObjectBase* object = nullptr;
  switch (tag) {
    case REF_NEW:
    case REF_NONE: {
      int32_t id = -1;
      if (tag == REF_NEW && !r.Get(&id)) return false;
      if (kind == OBJECT_KIND_METHOD) {
        if (!ReadMethodHead(d, r, current, owner, out)) return false;
        object = out->pObj;
      } else {
        object = CreateObjectOfKind(kind, owner, nullptr);
        if (!object) return r.Fail();
        out->pObj = object;
      }
      // Registered before the members are read, so a struct may hold itself, directly or through
      // others.
      if (tag == REF_NEW) d.refs[id] = object;
      return Rollback_ReadMembers(d, r, current, object);
    }
    case REF_SEEN: {
      int32_t id;
      if (!r.Get(&id)) return false;
      auto it = d.refs.find(id);
      if (it == d.refs.end()) {
        RaiseError("RefID %d has no object (malformed input?).", id);
        return r.Fail();
      }
      out->pObj = it->second;
      return true;
    }
    case REF_SELF: out->pObj = current; return true;
    default: RaiseError("Invalid ReferenceKind %d (malformed input?).", int32_t(tag)); return r.Fail();
  }
}

}  // namespace

// Reads one value into out and mirrors Rollback_WriteValue. The old contents of out are
// overwritten without being released, so it must not own anything.
bool Rollback_ReadValue(RollbackDeserializer& d, RollbackReader& r, CInstance* current, CObjectBase* owner,
                        RValue* out) {
  int32_t kindWord;
  if (!r.Get(&kindWord)) return false;
  out->flags = 0;
  out->v64 = 0;
  out->kind = VALUE_UNDEFINED;
  const uint32_t kind = uint32_t(kindWord) & KIND_MASK;
  switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
      if (!r.Get(&out->val)) return false;
      // The kind is set only after the payload has arrived, so a read that fails leaves undefined
      // and not a half-filled number.
      out->kind = uint32_t(kindWord);
      return true;
    case VALUE_STRING: {
      const char* text = r.GetString();
      if (!text) return false;
      RValue_SetString(out, text);
      out->kind = uint32_t(kindWord);
      return true;
    }
    case VALUE_PTR:
    case VALUE_INT64:
      if (!r.Get(&out->v64)) return false;
      out->kind = uint32_t(kindWord);
      return true;
    case VALUE_UNDEFINED:
    case VALUE_NULL: out->kind = uint32_t(kindWord); return true;
    case VALUE_INT32:
      if (!r.Get(&out->v32)) return false;
      out->kind = uint32_t(kindWord);
      return true;
    case VALUE_REF: {
      int32_t n;
      if (!r.Get(&n)) return false;
      // Turns a position in the state back into an instance id: with the list 100007, 100012,
      // position 1 gives 100012. Without a mapping the number is used as it stands.
      if (!d.instanceMapping.empty()) {
        if (n < 0 || size_t(n) >= d.instanceMapping.size())
          RaiseError("Instance mapping is enabled but we tried to deserialise an out of range index. %d is not in [0, %d].",
                     n, int32_t(d.instanceMapping.size()));
        else n = d.instanceMapping[size_t(n)];
      }
      out->v64 = MakeReferenceHandle(REFID_INSTANCE, n);
      out->kind = uint32_t(kindWord);
      return true;
    }
    case VALUE_ARRAY:
    case VALUE_OBJECT: {
      DepthGuard guard(d);
      if (guard.TooDeep()) {
        RaiseTooDeep();
        return r.Fail();
      }
      const bool ok = kind == VALUE_ARRAY ? ReadArray(d, r, current, owner, out) : ReadObject(d, r, current, owner, out);
      // Objects get back the full kind word with its extra bits; arrays keep the plain kind set by
      // HoldArray.
      if (kind == VALUE_OBJECT) out->kind = uint32_t(kindWord);
      return ok;
    }
    default: RaiseError("Invalid RValue in deserialisation."); return r.Fail();
  }
}

namespace {

// The variable id of the k-th member name. Records of one object type list the same names in the
// same order, so the id found for the name at this position last time is usually the answer.
int32_t MemberId(RollbackDeserializer& d, size_t k, const char* name) {
  const size_t length = strlen(name);
  // The cache is indexed by position only, so members of a nested struct may replace an entry.
  // That costs a new lookup, never a wrong id, because the name is compared before the id is used.
  if (k < d.names.size()) {
    const auto& [cached, id] = d.names[k];
    if (cached.size() == length && memcmp(cached.data(), name, length) == 0) return id;
  } else {
    d.names.resize(k + 1);
  }
  const int32_t id = g_pfnCodeVariableFindAlloc ? g_pfnCodeVariableFindAlloc(name) : -1;
  d.names[k] = {std::string(name, length), id};
  return id;
}

}  // namespace

bool Rollback_ReadMembers(RollbackDeserializer& d, RollbackReader& r, CInstance* current, CObjectBase* object) {
  int32_t count;
  if (!r.Get(&count)) return false;
  // A member takes at least its name's NUL and a kind word.
  if (!CountFits(r, count, 5)) return r.Fail();
  for (int32_t k = 0; k < count; ++k) {
    const char* name = r.GetString();
    if (!name) return false;
    RValue value = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    // Reading may add pending references that point at the local value, which goes away at the end
    // of this pass. Remembering the old size lets the loop below move just those to the member's
    // cell.
    const size_t pendingBefore = d.pending.size();
    const bool ok = Rollback_ReadValue(d, r, current, object, &value);
    // A value that failed halfway but already holds something is still stored in the object; only
    // a failed read that left undefined is skipped.
    if (ok || RValue_Kind(&value) != VALUE_UNDEFINED) {
      const int32_t id = MemberId(d, size_t(k), name);
      RValue* cell = id >= 0 ? object->AddRValueById(id, &value, 0) : nullptr;
      // A reference to an instance not made yet points at the member cell, which stays put; one
      // with nowhere to go (an object that takes no members) is dropped.
      for (size_t p = pendingBefore; p < d.pending.size();) {
        if (d.pending[p].target != &value) {
          ++p;
        } else if (cell) {
          d.pending[p++].target = cell;
        } else {
          d.pending.erase(d.pending.begin() + ptrdiff_t(p));
        }
      }
    }
    RValue_Free(&value);
    if (!ok) {
      // Gives up the references noted for this member, whose targets may lie in a value that is
      // being abandoned.
      d.pending.resize(pendingBefore);
      return false;
    }
  }
  return true;
}

// Reads one record into an instance, new or existing, in the field order of
// Rollback_WriteInstance. With addToObjectLists false, a new one is kept out of the object lists.
bool Rollback_ReadInstance(RollbackDeserializer& d, RollbackReader& r, CInstance* i, bool isNew,
                           bool addToObjectLists) {
  uint32_t flags;
  int32_t objectIndex;
  if (!r.Get(&flags) || !r.Get(&objectIndex)) return false;
  // Collision-tree and layer membership describe where this instance sits now, so those bits come
  // from the instance and all others from the stream.
  flags = (flags & ~kUnsavedFlags) | (i->m_InstanceFlags & kUnsavedFlags);
  // A deactivated instance is not entered in the object lists, whatever the caller asks for.
  if (isNew) i->SetObjectIndex(objectIndex, addToObjectLists && !(flags & IFLAG_DEACTIVATED));
  i->m_InstanceFlags = flags;
  i->m_FrameCountSeen = -1.0f;
  int32_t persistent, hasPath;
  // The chain stops at the first field that fails, and its order is the record's layout: swapping
  // two fields of the same size would still succeed but exchange their values.
  bool ok = r.Get(&i->m_SpriteIndex) && r.Get(&i->m_SequenceHead) && r.Get(&i->m_SequenceHeadPrevious) &&
            r.Get(&i->m_SequenceSpeedFactor) && r.Get(&i->m_ImageIndex) && r.Get(&i->m_ImageSpeed) &&
            r.Get(&i->m_ImageXScale) && r.Get(&i->m_ImageYScale) && r.Get(&i->m_ImageAngle) &&
            r.Get(&i->m_ImageAlpha) && r.Get(&i->m_ImageBlend) && r.Get(&i->m_MaskIndex) && r.Get(&i->m_Depth) &&
            r.Get(&i->m_X) && r.Get(&i->m_Y) && r.Get(&i->m_XStart) && r.Get(&i->m_YStart) &&
            r.Get(&i->m_XPrevious) && r.Get(&i->m_YPrevious) && r.Get(&i->m_Direction) && r.Get(&i->m_Speed) &&
            r.Get(&i->m_Friction) && r.Get(&i->m_GravityDirection) && r.Get(&i->m_Gravity) &&
            r.Get(&i->m_HSpeed) && r.Get(&i->m_VSpeed) && r.Get(&i->m_BBoxLeft) && r.Get(&i->m_BBoxRight) &&
            r.Get(&i->m_BBoxTop) && r.Get(&i->m_BBoxBottom) && r.Get(&persistent);
  if (!ok) return false;
  if (persistent) i->m_InstanceFlags |= IFLAG_PERSISTENT;
  else i->m_InstanceFlags &= ~uint32_t(IFLAG_PERSISTENT);
  for (int32_t a = 0; a < INSTANCE_ALARM_COUNT; ++a)
    if (!r.Get(&i->m_Alarm[a])) return false;
  if (!r.Get(&hasPath)) return false;
  if (hasPath) {
    int32_t pathIndex, endAction, timelineIndex;
    float position, previous, speed, scale, orientation, originX, originY, timelinePrevious, timelinePosition,
        timelineSpeed;
    if (!(r.Get(&pathIndex) && r.Get(&position) && r.Get(&previous) && r.Get(&speed) && r.Get(&scale) &&
          r.Get(&orientation) && r.Get(&endAction) && r.Get(&originX) && r.Get(&originY) && r.Get(&timelineIndex) &&
          r.Get(&timelinePrevious) && r.Get(&timelinePosition) && r.Get(&timelineSpeed)))
      return false;
    // Touched only after all thirteen values have been read, so a truncated record leaves the path
    // and timeline state as it was.
    PathTimelineState* p = i->PathTimeline();
    p->pathIndex = pathIndex;
    i->SetPathPosition(position);
    i->SetPathPositionPrevious(previous);
    p->pathSpeed = speed;
    p->pathScale = scale;
    p->pathOrientation = orientation;
    p->pathEndAction = endAction;
    InstanceState_SetPathOrigin(p, originX, originY);
    p->timelineIndex = timelineIndex;
    InstanceState_SetPreviousTimelinePosition(p, timelinePrevious);
    p->timelinePosition = timelinePosition;
    p->timelineSpeed = timelineSpeed;
  }
  int16_t mouseOver;
  if (!r.Get(&mouseOver) || !r.Get(&i->m_FrameCountSeen)) return false;
  i->m_MouseOverState = uint16_t(mouseOver);
  return Rollback_ReadMembers(d, r, i, i);
}

// Must run after the last instance has been read. A reference whose instance still cannot be found
// raises an error and stays null.
void Rollback_ResolveInstanceReferences(RollbackDeserializer& d) {
  for (const RollbackPendingRef& p : d.pending) {
    CInstance* target = Instance_Find(p.id);
    if (target) p.target->pObj = target;
    else
      RaiseError("Couldn't find instance %d of object %d (%s) referenced in rollback data.", p.id, p.objectIndex,
                 Object_GetName(p.objectIndex));
  }
  d.pending.clear();
}

// Brings the room's managed instances to the state in the stream. It first decides what happens to
// those now present, then reads each record into a kept or a new instance, and finally connects
// the pending references.
bool Rollback_DeserializeInstances(RollbackReader& r, const int32_t* idList, int32_t idListBytes) {
  RollbackDeserializer d;
  std::unordered_set<int32_t> wanted;
  // The count in the list is capped by its byte size: 16 bytes hold four words, so at most three
  // ids after the count.
  const int32_t listCount = idList && idListBytes >= 4 ? std::min(idList[0], idListBytes / 4 - 1) : 0;
  const bool withList = idList && listCount > 0;
  if (withList) {
    for (int32_t k = 1; k <= listCount; ++k) {
      d.instanceMapping.push_back(idList[k]);
      wanted.insert(idList[k]);
    }
  }
  std::unordered_map<int32_t, CInstance*> remembered;
  if (Run_Room) {
    std::vector<CInstance*> managed;
    // Instances already marked for removal are leaving the room: never brought back.
    for (CInstance* i = Run_Room->m_pActiveFirst; i; i = i->m_pNext)
      if ((i->m_InstanceFlags & (IFLAG_MANAGED | IFLAG_MARKED)) == IFLAG_MANAGED) managed.push_back(i);
    // Works on a copy of the list, since destroying an instance may change the room's own chain
    // during the walk.
    for (CInstance* i : managed) {
      // An instance that the saved state also contains is kept and overwritten, so pointers to it
      // stay valid. The others did not exist in that state and have to go.
      if (wanted.count(i->m_ID)) {
        remembered[i->m_ID] = i;
        continue;
      }
      // A removal due by the loaded frame is left as it is. When loading frame 50, one deferred to
      // frame 48 is skipped, while one deferred to 52 goes on to Instance_DestroyOrDefer.
      if ((i->m_InstanceFlags & IFLAG_DESTROY_PENDING) && i->m_DeferredDestroyFrame <= Run_GetRollbackFrame()) continue;
      Instance_DestroyOrDefer(i, false, true);
    }
  }
  int32_t count;
  if (!r.Get(&count)) return false;
  if (count < 0 || size_t(count) > r.Left() / 4) return r.Fail();
  auto readNew = [&]() -> bool {
    if (!Run_Room) return r.Fail();
    // Starts out with the internal object index; the real one comes from the record, through
    // SetObjectIndex.
    CInstance* i = Run_Room->CreateInstance(g_InternalObjectIndex, 0, 0);
    return Rollback_ReadInstance(d, r, i, true);
  };
  if (withList || count == 0) {
    // The list and the stream were written in the same order, so walking the ids also walks the
    // records. Each id must use up exactly one record, found or not.
    for (int32_t id : d.instanceMapping) {
      auto it = remembered.find(id);
      const bool ok = it != remembered.end() ? Rollback_ReadInstance(d, r, it->second, false) : readNew();
      if (!ok) return false;
      if (it == remembered.end()) continue;
      // An instance restored in place goes back to the layer it names when it is elsewhere.
      CInstance* i = it->second;
      CLayer* layer = i->m_LayerID != -1 ? CLayerManager::GetLayerFromID(Run_Room, i->m_LayerID) : nullptr;
      if (layer && CLayerManager::GetInstanceLayerId(Run_Room, i->m_ID) != i->m_LayerID)
        CLayerManager::AddInstanceToLayer(Run_Room, layer, i);
    }
  } else {
    for (int32_t k = 0; k < count; ++k)
      if (!readNew()) return false;
  }
  Rollback_ResolveInstanceReferences(d);
  return true;
}

// Reads instances for looking at only: they join neither the room nor the object lists. Pending
// references are not resolved, so values naming an instance that does not exist stay null.
bool Rollback_ReadDetachedInstances(RollbackReader& r, std::vector<CInstance*>& out) {
  RollbackDeserializer d;
  int32_t count;
  if (!r.Get(&count)) return false;
  if (count < 0 || size_t(count) > r.Left() / 4) return r.Fail();
  for (int32_t k = 0; k < count; ++k) {
    auto* i = new CInstance(0, g_InternalObjectIndex, false, 0, 0);
    GC_AddRoot(i);
    // Added before its record is read, so after a failure the caller can still release every
    // instance through Rollback_FreeDetachedInstances.
    out.push_back(i);
    if (!Rollback_ReadInstance(d, r, i, true, false)) return false;
  }
  return true;
}

void Rollback_FreeDetachedInstances(std::vector<CInstance*>& instances) {
  for (CInstance* i : instances) {
    // The root goes first, so the collector is never left with a root to a deleted object.
    GC_RemoveRoot(i);
    delete i;
  }
  instances.clear();
}

namespace {

// Walks all values reachable from the managed instances and warns about each reference that a save
// would turn into undefined.
struct ReferenceCheck {
  std::unordered_set<int32_t> ids;
  // Shared by the whole check: it ends cycles and keeps a struct used by several instances from
  // being reported again.
  std::unordered_set<const void*> visited;
  CInstance* checking = nullptr;

  void Value(const char* name, const RValue* v, int depth) {
    if (depth > kRollbackMaxDepth) return;
    switch (RValue_Kind(v)) {
      case VALUE_REF:
        if (!ids.count(ReferenceHandle_Index(v->v64)))
          KV_LOG("Warning! Object referenced in variable '%s' does not exist in the current room. Likely caused by "
                 "creating the object in a different room. This reference will be replaced with 'undefined' in "
                 "Rollback state.\n",
                 name);
        break;
      case VALUE_ARRAY:
        // Items are reported under the name of the variable that holds the array, so a bad item in
        // an array named targets shows up as targets.
        if (v->pArray && visited.insert(v->pArray).second)
          for (int32_t k = 0; k < v->pArray->m_Length; ++k) Value(name, &v->pArray->m_Items[k], depth + 1);
        break;
      case VALUE_OBJECT:
        // Other instances are not entered from here; the managed ones each get their own turn in
        // Rollback_CheckReferences.
        if (v->pObj && v->pObj->m_Kind != OBJECT_KIND_INSTANCE && v->pObj != checking &&
            visited.insert(v->pObj).second)
          Members(v->pObj, depth + 1);
        break;
      default: break;
    }
  }
  void Members(CObjectBase* object, int depth) {
    if (!object->m_pMembers) return;
    for (auto& e : *object->m_pMembers)
      if (e.value) Value(Code_Variable_GetName(e.key), e.value, depth);
  }
};

}  // namespace

void Rollback_CheckReferences(const std::vector<CInstance*>& instances) {
  ReferenceCheck check;
  // All ids must be in the set before the first walk, or references to later instances would be
  // reported as missing.
  for (CInstance* i : instances) check.ids.insert(i->m_ID);
  for (CInstance* i : instances) {
    check.checking = i;
    check.Members(i, 0);
  }
}

CObjectBase* Rollback_NewEmptyStruct() {
  // The slots start out unset, which the writer and the checks treat as no member. No root is
  // added here, so a caller that keeps the struct across script events has to hold it, as the
  // start event does.
  CObjectBase* object = CObjectBase::Alloc(uint32_t(g_DefaultStructSlotCount), VALUE_UNSET, OBJECT_KIND_STRUCT);
  RValue result = {{.pObj = object}, 0, VALUE_OBJECT};
  InitStructObject(&result, object, nullptr, 0, nullptr);
  return object;
}
