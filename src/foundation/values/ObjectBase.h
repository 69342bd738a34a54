// CObjectBase: every structured script value (structs, methods, accessors, arrays, weak
// references, instances, engine structs) is one of these. Objects are garbage collected: a
// struct value holds a plain pointer, no count. Members live in a map of slot id -> value cell,
// the cells coming from the value-cell pool.
#pragma once
#include <cstdint>

#include "foundation/ds/HashMap.h"
#include "foundation/values/RValue.h"

class WeakRef;
struct GCDeferredList;

enum ObjectKind : int32_t {
  OBJECT_KIND_STRUCT = 0,
  OBJECT_KIND_INSTANCE = 1,
  OBJECT_KIND_ACCESSOR_PAIR = 2,
  OBJECT_KIND_METHOD = 3,
  OBJECT_KIND_PROPERTY = 4,
  OBJECT_KIND_ARRAY = 5,
  OBJECT_KIND_WEAKREF = 6,
  OBJECT_KIND_CONTAINER = 7,
  OBJECT_KIND_PROTOTYPE = 29,
  OBJECT_KIND_COUNT = 30,
};

// Only plain structs, accessor pairs and property accessors go back to a per-kind pool.
inline bool ObjectKindIsPooled(int32_t kind) {
  return kind == OBJECT_KIND_STRUCT || kind == OBJECT_KIND_ACCESSOR_PAIR || kind == OBJECT_KIND_PROPERTY;
}

constexpr uint32_t OBJECT_FLAG_EXTENSIBLE = 0x1;
constexpr uint32_t OBJECT_FLAG_DISPOSED = 0x2;
constexpr uint32_t OBJECT_FLAG_CONSTRUCTOR = 0x4;
constexpr uint32_t OBJECT_FLAG_ON_MARK_STACK = 0x10;
constexpr uint32_t OBJECT_FLAG_REMEMBERED = 0x20;
constexpr uint32_t OBJECT_FLAG_REMEMBERED_MANY = 0x40;
// Remembered only because the root object container holds it: removing the root forgets it.
constexpr uint32_t OBJECT_FLAG_REMEMBERED_BY_ROOTS = 0x80;

// Property hooks of the object semantics.
using GetOwnPropertyFn = void (*)(CObjectBase* object, RValue* out, const char* name);
using DeletePropertyFn = void (*)(CObjectBase* object, RValue* out, const char* name, bool strict);
using DefineOwnPropertyFn = int32_t (*)(CObjectBase* object, const char* name, RValue* descriptor, bool throwFlag);

// Member maps: slot id -> value cell; hash (id + 1), compared by hash only. They grow and never shrink.
using MemberMap = SlotIdHashMap<RValue*>;
constexpr int kMemberMapInitialCapacity = 8;

// Accessor routines: (self, other, result, argument count, arguments).
using TPropertyRoutine = void (*)(CObjectBase* self, CObjectBase* other, RValue* result, int argc, RValue* args);

// One row of a built-in struct class's member table: an accessor member.
struct ClassMember {
  const char* name;
  TPropertyRoutine getter;
  TPropertyRoutine setter;
};

class CObjectBase {
 public:
  CObjectBase(uint32_t slotCountHint, int32_t defaultMemberKind);
  virtual ~CObjectBase();

  // Member cell by slot id along the prototype chain, created in the object itself when absent.
  // A member holding a property accessor reads as a temporary cell with the getter's result.
  virtual RValue* GetSlotRef(int32_t id);
  // Member cell by slot id in the object itself, created when absent.
  virtual RValue* GetOwnSlotRef(int32_t id);
  // Collector visit: stamps the object and pushes what it refers to. False when skipped.
  virtual bool Mark(uint32_t* markBitmap, int32_t bitmapBits);
  virtual bool MarkSelf(uint32_t* markBitmap, int32_t bitmapBits);
  virtual bool MarkChildren(uint32_t* markBitmap, int32_t bitmapBits);
  // Frees the contents on the main thread; objects that are not pooled delete themselves.
  virtual void FreeContents(bool keepSmallMap);
  // The collector thread's form: strings and arrays go to the deferred list for the main thread.
  virtual void FreeContentsToList(bool keepSmallMap, GCDeferredList* list);
  // Detaches every weak reference to this object (their target becomes null).
  virtual void ReleaseExtraRefs();
  virtual RValue* FindDisposeMethod();

  // ---- Creation and pooling ----
  static CObjectBase* Alloc(uint32_t slotCountHint, int32_t defaultMemberKind, int32_t objectKind);
  static void Recycle(CObjectBase* object, bool keepSmallMap);
  static void RecycleToList(CObjectBase* object, bool keepSmallMap, GCDeferredList* list);
  static void DestroyPools();
  // Destroys pooled objects, kinds in order, reading the clock after every 8 of a pool and
  // stopping once more than budget microseconds have passed since start; the rest stay pooled.
  static void DestroyPoolsWithin(int64_t start, int64_t budget, int64_t (*clock)());
  // Pushes a chain of pooled objects of one kind (first..last, linked by m_pPoolNext) on the
  // front of that kind's pool.
  static void SplicePool(int32_t kind, CObjectBase* first, CObjectBase* last);
  static CObjectBase* PoolHead(int32_t kind);

  // ---- Members ----
  RValue* FindSlot(int32_t id) const;
  RValue* FindOrAllocSlot(int32_t id);
  RValue* FindMember(const char* name) const;
  bool HasMember(const char* name) const;
  RValue* FindOrAllocMember(const char* name);
  void CopyMembers(CObjectBase* source, bool reuse);
  void FreeMembers(bool keepSmallMap, GCDeferredList* list);
  bool IsExtensible() const { return m_Flags & OBJECT_FLAG_EXTENSIBLE; }

  // ---- Typed setters: the member cell, or null when the object is not extensible ----
  RValue* AddObject(const char* name, CObjectBase* value, uint32_t flags);
  RValue* AddObjectById(int32_t id, CObjectBase* value, uint32_t flags);
  RValue* AddBool(const char* name, int32_t value, uint32_t flags);
  RValue* AddBoolById(int32_t id, int32_t value, uint32_t flags);
  RValue* AddInt(const char* name, int32_t value, uint32_t flags);
  RValue* AddIntById(int32_t id, int32_t value, uint32_t flags);
  RValue* AddReal(const char* name, double value, uint32_t flags);
  RValue* AddRealById(int32_t id, double value, uint32_t flags);
  RValue* AddInt64(const char* name, int64_t value, uint32_t flags);
  RValue* AddInt64ById(int32_t id, int64_t value, uint32_t flags);
  RValue* AddString(const char* name, const char* text, uint32_t flags);
  RValue* AddStringById(int32_t id, const char* text, uint32_t flags);
  RValue* AddPtr(const char* name, void* value, uint32_t flags);
  RValue* AddRef(const char* name, ReferenceHandle value, uint32_t flags);
  RValue* AddRefById(int32_t id, ReferenceHandle value, uint32_t flags);
  RValue* AddRValue(const char* name, const RValue* value, uint32_t flags);
  RValue* AddRValueById(int32_t id, const RValue* value, uint32_t flags);
  RValue* AddProperty(const char* name, bool noContext, TPropertyRoutine getter, TPropertyRoutine setter, uint32_t flags);

  void AppendExtraRef(WeakRef* weakRef);
  void RemoveExtraRef(WeakRef* weakRef);
  static void InitClass(CObjectBase* object, CObjectBase** prototypeHolder, const char* className,
                        const char* prototypeName, const ClassMember* members, int memberCount);
  // The class prototypes InitClass made live in the run's root set: the collector's release of a
  // run's globals forgets them, so that the next run makes its own.
  static void ForgetClassPrototypes();
  double GetDepth() const;

  MemberMap* m_pMembers = nullptr;
  CObjectBase* m_pPoolNext = nullptr;
  CObjectBase* m_pPoolPrev = nullptr;
  CObjectBase* m_pPrototype = nullptr;
  const char* m_pClassName = nullptr;
  GetOwnPropertyFn m_GetOwnProperty = nullptr;
  DeletePropertyFn m_DeleteProperty = nullptr;
  DefineOwnPropertyFn m_DefineOwnProperty = nullptr;
  WeakRef** m_pExtraRefs = nullptr;
  uint32_t m_ExtraRefCount = 0;
  uint32_t m_SlotCountHint;
  uint32_t m_Flags = OBJECT_FLAG_EXTENSIBLE;
  uint32_t m_CapacityHint;
  uint32_t m_VisitStamp = 0;
  int32_t m_Generation = 0;
  uint32_t m_CreationStamp;
  int32_t m_GCIndex = -1;
  int32_t m_Kind = OBJECT_KIND_STRUCT;
  int32_t m_DefaultMemberKind;

 protected:
  // Registers a new object with the collector: table index, new-object generation.
  void RegisterWithCollector();
  RValue* SetterCell(int32_t id);
  RValue* SetterCell(const char* name);
};

// A value holds an accessor pair (a getter and a setter made by "@@NewProperty@@").
inline bool RValue_HoldsAccessorPair(const RValue* v) {
  return RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_Kind == OBJECT_KIND_ACCESSOR_PAIR;
}
// A value holds an accessor object that reads and writes through the interpreter's getter and setter.
inline bool RValue_HoldsPropertyAccessor(const RValue* v) {
  return v->kind == VALUE_OBJECT && v->pObj && v->pObj->m_Kind == OBJECT_KIND_PROPERTY;
}

// Makes the object held by the value a plain struct: class "Object", the standard property
// hooks, the shared "___struct___" prototype. Built-in signature; only the result is used.
void InitStructObject(RValue* result, CObjectBase* self, CObjectBase* other, int argc, RValue* args);

// The shared prototype that InitStructObject gives its structs (made on first use).
extern CObjectBase* g_pStructObjectPrototype;

// Struct disposal (dispose methods called before structs are freed), set from the game's options
// at run start; FindDisposeMethod finds nothing while it is off.
extern bool g_StructDisposeEnabled;
