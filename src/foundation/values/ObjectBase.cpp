/*
 * Runs the life of script objects: creation or reuse, member storage, tracing for the collector
 * and release. Alloc takes an object from its kind's pool or the heap and registers it; Recycle
 * empties it, then pools or deletes it. Members are a map from slot id to separately allocated
 * cells, which the Add functions write through SetterCell or AddRValueById. The pool heads are
 * shared by the whole file and have no lock. The last part builds the shared prototypes that give
 * structs their common members.
 */
#include "foundation/values/ObjectBase.h"

#include <algorithm>
#include <vector>

#include "foundation/values/Clone.h"

#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/values/JSObject.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/ObjectContainer.h"
#include "foundation/values/ObjectHooks.h"
#include "foundation/memory/RValuePool.h"
#include "foundation/values/WeakRef.h"

CObjectBase* g_pStructObjectPrototype = nullptr;
bool g_StructDisposeEnabled = false;

namespace {

CObjectBase* s_PoolHeads[OBJECT_KIND_COUNT] = {};

// The cell that GetSlotRef hands back for a member read through its accessor's getter.
RValue s_AccessorResult = {{0}, 0, VALUE_UNDEFINED};

void PushPool(int32_t kind, CObjectBase* object) {
  CObjectBase* head = s_PoolHeads[kind];
  object->m_pPoolNext = head;
  object->m_pPoolPrev = nullptr;
  if (head) head->m_pPoolPrev = object;
  s_PoolHeads[kind] = object;
}

// Leaves an empty undefined value behind, so that a cell going back to the pool keeps no pointer
// to a released payload.
void ReleaseCell(RValue* cell) {
  if (KindIsRefCounted(cell->kind)) RValue_Free(cell);
  cell->v64 = 0;
  cell->flags = 0;
  cell->kind = VALUE_UNDEFINED;
}

// Without the hook the id is -1, which the setters and FindOrAllocMember turn into a null result.
int32_t SlotIdOf(const char* name) { return g_pfnCodeVariableFindAlloc ? g_pfnCodeVariableFindAlloc(name) : -1; }

}  // namespace

// ---- Construction and virtual operations ----

CObjectBase::CObjectBase(uint32_t slotCountHint, int32_t defaultMemberKind)
    : m_SlotCountHint(slotCountHint),
      m_CapacityHint(slotCountHint),
      m_CreationStamp(g_GC.stamp),
      m_DefaultMemberKind(defaultMemberKind) {}

// Frees only the array of weak references; clearing their targets is the work of ReleaseExtraRefs,
// which FreeContents and Recycle call before they delete. A small map kept by an earlier
// FreeMembers is deleted here.
CObjectBase::~CObjectBase() {
  FreeMembers(false, nullptr);
  KV_FREE(m_pExtraRefs);
  m_pExtraRefs = nullptr;
  m_ExtraRefCount = 0;
}

// With collection off the object still gets its table index but stays in generation 0.
void CObjectBase::RegisterWithCollector() {
  m_GCIndex = GC_RegisterObject(this);
  if (!g_GCEnabled) return;
  m_Generation = g_GC.newObjectGeneration;
  GC_ExtendGenerationRange(&g_GCGenerations[m_Generation], m_GCIndex);
}

// The nearest cell in the chain wins, even when its value is unset, so the result may belong to a
// prototype that other objects share. An accessor's result lies in one static cell: the next
// accessor read overwrites it, and writing to it does not reach the member.
RValue* CObjectBase::GetSlotRef(int32_t id) {
  RValue* cell = nullptr;
  for (CObjectBase* o = this; o && !cell; o = o->m_pPrototype) cell = o->FindSlot(id);
  if (!cell) return FindOrAllocSlot(id);
  if (!RValue_HoldsPropertyAccessor(cell)) return cell;
  RValue_SetUndefined(&s_AccessorResult);
  RValue_GetIndexed(&s_AccessorResult, cell, this, ARRAY_INDEX_NONE, false, false);
  return &s_AccessorResult;
}

RValue* CObjectBase::GetOwnSlotRef(int32_t id) { return FindOrAllocSlot(id); }

bool CObjectBase::Mark(uint32_t* markBitmap, int32_t bitmapBits) {
  // A root is traced whatever its generation, while other objects above markingLimit are skipped.
  // The exemption is cleared at once so that it covers this one object and not those reached from
  // it.
  if (!g_GC.rootVisit && m_Generation > g_GC.markingLimit) return false;
  g_GC.rootVisit = false;
  // A current stamp means the object was already visited in this cycle. This ends reference loops:
  // with A -> B -> A, the second visit to A stops here.
  if (m_VisitStamp >= g_GC.stamp) return false;
  m_VisitStamp = g_GC.stamp;
  ++g_GC.tracedCount;
  m_Flags &= ~OBJECT_FLAG_DISPOSED;
  // One bit per table index: index 37 sets bit 5 of word 1. An index outside the bitmap sets
  // nothing, but the object's references are still followed.
  if (m_GCIndex >= 0 && m_GCIndex < bitmapBits) markBitmap[m_GCIndex >> 5] |= 1u << (m_GCIndex & 31);
  if (m_pPrototype) GC_MarkObject(m_pPrototype, false, this);
  if (m_pMembers)
    for (auto& e : *m_pMembers) GC_MarkRValue(e.value, this);
  for (uint32_t i = 0; i < m_ExtraRefCount; ++i) GC_MarkObject(m_pExtraRefs[i], false, this);
  return true;
}

bool CObjectBase::MarkSelf(uint32_t* markBitmap, int32_t bitmapBits) {
  if (m_VisitStamp >= g_GC.stamp) return false;
  m_VisitStamp = g_GC.stamp;
  if (m_GCIndex >= 0 && m_GCIndex < bitmapBits) markBitmap[m_GCIndex >> 5] |= 1u << (m_GCIndex & 31);
  return true;
}

// Goes one level deep: the prototype and the objects held by members get their stamp and bit
// through MarkSelf, but their own references are not followed.
bool CObjectBase::MarkChildren(uint32_t* markBitmap, int32_t bitmapBits) {
  if (m_pPrototype) m_pPrototype->MarkSelf(markBitmap, bitmapBits);
  if (m_pMembers)
    for (auto& e : *m_pMembers) {
      const RValue* v = e.value;
      const uint32_t kind = v->kind & KIND_MASK;
      if ((kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) && v->pObj) v->pObj->MarkSelf(markBitmap, bitmapBits);
    }
  return true;
}

// An object that is not pooled is gone when this returns, so a caller must read what it still
// needs, such as the kind, beforehand.
void CObjectBase::FreeContents(bool keepSmallMap) {
  ReleaseExtraRefs();
  FreeMembers(keepSmallMap, nullptr);
  if (!ObjectKindIsPooled(m_Kind)) delete this;
}

void CObjectBase::FreeContentsToList(bool keepSmallMap, GCDeferredList* list) {
  FreeMembers(keepSmallMap, list);
  if (!ObjectKindIsPooled(m_Kind)) delete this;
}

void CObjectBase::ReleaseExtraRefs() {
  for (uint32_t i = 0; i < m_ExtraRefCount; ++i) m_pExtraRefs[i]->m_pTarget = nullptr;
  KV_FREE(m_pExtraRefs);
  m_pExtraRefs = nullptr;
  m_ExtraRefCount = 0;
}

// Looks at the object's own members only, so a method found on a prototype does not count, nor
// does a member that holds something other than an object.
RValue* CObjectBase::FindDisposeMethod() {
  if (!g_StructDisposeEnabled) return nullptr;
  const int32_t id = GC_DisposeSlotId();
  if (id < 0) return nullptr;
  RValue* cell = FindSlot(id);
  return cell && cell->kind == VALUE_OBJECT ? cell : nullptr;
}

// ---- Creation and pooling ----

CObjectBase* CObjectBase::Alloc(uint32_t slotCountHint, int32_t defaultMemberKind, int32_t objectKind) {
  // A kind outside the table has no pool and goes straight to the heap.
  CObjectBase* o = (objectKind >= 0 && objectKind < OBJECT_KIND_COUNT) ? s_PoolHeads[objectKind] : nullptr;
  if (o) {
    s_PoolHeads[objectKind] = o->m_pPoolNext;
    if (o->m_pPoolNext) o->m_pPoolNext->m_pPoolPrev = nullptr;
    // The capacity hint only rises over the object's reuses: 8 followed by a request for 4 leaves
    // it at 8, while the slot count hint becomes 4.
    if (o->m_CapacityHint < slotCountHint) o->m_CapacityHint = slotCountHint;
    o->m_SlotCountHint = slotCountHint;
    o->m_DefaultMemberKind = defaultMemberKind;
    o->m_pPoolNext = o->m_pPoolPrev = nullptr;
    o->m_pPrototype = nullptr;
  } else {
    o = new CObjectBase(slotCountHint, defaultMemberKind);
  }
  o->m_Kind = objectKind;
  // A reused object needs a new index because Recycle unregistered the old one. The generation
  // must be set before it serves as the subscript of the range table below.
  o->m_GCIndex = GC_RegisterObject(o);
  o->m_Generation = g_GC.newObjectGeneration;
  o->m_CreationStamp = g_GC.stamp;
  o->m_Flags = OBJECT_FLAG_EXTENSIBLE;
  if (g_GCEnabled) GC_ExtendGenerationRange(&g_GCGenerations[o->m_Generation], o->m_GCIndex);
  return o;
}

void CObjectBase::Recycle(CObjectBase* object, bool keepSmallMap) {
  if (object->m_GCIndex >= 0) GC_UnregisterObject(object);
  // Methods are never pooled, so they are deleted directly and the destructor frees their members;
  // only the weak references need detaching first.
  if (object->m_Kind == OBJECT_KIND_METHOD) {
    object->ReleaseExtraRefs();
    delete object;
    return;
  }
  object->m_pPrototype = nullptr;
  object->m_pClassName = nullptr;
  object->m_Flags = OBJECT_FLAG_EXTENSIBLE;
  // Copied now because FreeContents may delete the object.
  const int32_t kind = object->m_Kind;
  object->FreeContents(keepSmallMap);  // deletes objects that are not pooled
  if (ObjectKindIsPooled(kind)) PushPool(kind, object);
}

// The object goes on the list and not into s_PoolHeads, which has no lock to protect it from
// another thread. The kind is read first, as the call may delete the object.
void CObjectBase::RecycleToList(CObjectBase* object, bool keepSmallMap, GCDeferredList* list) {
  const int32_t kind = object->m_Kind;
  object->FreeContentsToList(keepSmallMap, list);
  if (ObjectKindIsPooled(kind)) list->AddReturned(kind, object);
}

void CObjectBase::DestroyPools() {
  for (CObjectBase*& head : s_PoolHeads) {
    while (head) {
      CObjectBase* next = head->m_pPoolNext;
      delete head;
      head = next;
    }
  }
}

// The count restarts with each pool: a pool of 7 is destroyed without a look at the clock, and one
// of 20 is checked after 8 and 16. Each step leaves a valid list head, so that stopping early
// keeps the remaining pool usable.
void CObjectBase::DestroyPoolsWithin(int64_t start, int64_t budget, int64_t (*clock)()) {
  for (CObjectBase*& head : s_PoolHeads) {
    for (int32_t count = 1; head; ++count) {
      CObjectBase* next = head->m_pPoolNext;
      delete head;
      head = next;
      if (head) head->m_pPoolPrev = nullptr;
      if (count % 8 == 0 && clock() - start > budget) return;
    }
  }
}

// The links between first and last must already be complete; only the two ends are joined here. A
// single object works as both first and last.
void CObjectBase::SplicePool(int32_t kind, CObjectBase* first, CObjectBase* last) {
  CObjectBase* head = s_PoolHeads[kind];
  last->m_pPoolNext = head;
  if (head) head->m_pPoolPrev = last;
  first->m_pPoolPrev = nullptr;
  s_PoolHeads[kind] = first;
}

CObjectBase* CObjectBase::PoolHead(int32_t kind) { return s_PoolHeads[kind]; }

// ---- Members ----

RValue* CObjectBase::FindSlot(int32_t id) const {
  if (!m_pMembers) return nullptr;
  RValue** cell = m_pMembers->Find(id);
  return cell ? *cell : nullptr;
}

// The map stores pointers to cells, so a returned cell stays where it is when the map grows. A new
// cell takes the default member kind; for RValue_NewStruct that is unset, which HasMember reports
// as absent. Null means that the cell pool gave nothing, and the map is then unchanged.
RValue* CObjectBase::FindOrAllocSlot(int32_t id) {
  if (!m_pMembers) m_pMembers = new MemberMap(kMemberMapInitialCapacity);
  if (RValue** found = m_pMembers->Find(id)) return *found;
  RValue* cell = RValuePool_AllocCell();
  if (!cell) return nullptr;
  cell->v64 = 0;
  cell->flags = 0;
  cell->kind = static_cast<uint32_t>(m_DefaultMemberKind);
  m_pMembers->Insert(id, cell);
  return cell;
}

// Searches this object alone, without its prototypes, and creates no cell.
RValue* CObjectBase::FindMember(const char* name) const {
  const int32_t id = g_pfnCodeVariableFind ? g_pfnCodeVariableFind(name) : -1;
  return id < 0 ? nullptr : FindSlot(id);
}

bool CObjectBase::HasMember(const char* name) const {
  const RValue* cell = FindMember(name);
  return cell && (cell->kind & KIND_MASK) != VALUE_UNSET;
}

RValue* CObjectBase::FindOrAllocMember(const char* name) {
  const int32_t id = SlotIdOf(name);
  return id < 0 ? nullptr : FindOrAllocSlot(id);
}

void CObjectBase::CopyMembers(CObjectBase* source, bool reuse) {
  // An empty source returns before anything is dropped, so the target keeps its members even when
  // reuse is false.
  if (!source->m_pMembers || source->m_pMembers->count == 0) return;
  if (m_pMembers && !reuse) {
    // The target's own members go back to the pool before the map is replaced.
    m_pMembers->Drain([](int32_t, RValue* cell) {
      ReleaseCell(cell);
      RValuePool_FreeCell(cell);
    });
    delete m_pMembers;
    m_pMembers = nullptr;
  }
  if (!m_pMembers) m_pMembers = new MemberMap(kMemberMapInitialCapacity);
  CloneObjectMembers(this, source, 1);
}

void CObjectBase::FreeMembers(bool keepSmallMap, GCDeferredList* list) {
  if (m_pMembers) {
    // With a list, string and array cells are handed over still holding their values. Other values
    // are released here and just their empty cells are queued; without a list the cells return to
    // the pool at once.
    auto release = [list](int32_t, RValue* cell) {
      const uint32_t kind = cell->kind & KIND_MASK;
      if (list && (kind == VALUE_STRING || kind == VALUE_ARRAY)) {
        list->AddValue(cell, true);
        return;
      }
      ReleaseCell(cell);
      if (list)
        list->AddCell(cell);
      else
        RValuePool_FreeCell(cell);
    };
    m_pMembers->Drain(release);
    // A map still at its first capacity of 8 can be kept for the object's next use. One that has
    // grown to 16, say, is deleted, because maps never shrink.
    if (!keepSmallMap || m_pMembers->capacity > kMemberMapInitialCapacity) {
      delete m_pMembers;
      m_pMembers = nullptr;
    }
  }
  m_pPrototype = nullptr;
}

// ---- Typed setters ----

RValue* CObjectBase::SetterCell(int32_t id) {
  // After the old payload is released the cell still has its old kind and bits, so the caller must
  // overwrite it at once.
  if (!IsExtensible() || id < 0) return nullptr;
  RValue* cell = FindOrAllocSlot(id);
  if (cell && KindIsRefCounted(cell->kind)) RValue_Free(cell);
  return cell;
}

// Extensibility is tested before the name is resolved, so a refused write does not ask for a slot
// id.
RValue* CObjectBase::SetterCell(const char* name) { return IsExtensible() ? SetterCell(SlotIdOf(name)) : nullptr; }

namespace {
RValue* Store(RValue* cell, uint32_t kind, int64_t bits, uint32_t flags) {
  if (!cell) return nullptr;
  cell->v64 = bits;
  cell->kind = kind;
  cell->flags = flags;
  return cell;
}
// Booleans and 32-bit integers are stored as doubles too: AddInt with 5 gives a VALUE_REAL cell
// holding 5.0. Only AddInt64 keeps integer bits.
RValue* StoreReal(RValue* cell, uint32_t kind, double value, uint32_t flags) {
  if (!cell) return nullptr;
  cell->val = value;
  cell->kind = kind;
  cell->flags = flags;
  return cell;
}
}  // namespace

RValue* CObjectBase::AddObjectById(int32_t id, CObjectBase* value, uint32_t flags) {
  RValue* cell = SetterCell(id);
  if (!cell) return nullptr;
  cell->pObj = value;
  cell->kind = VALUE_OBJECT;
  cell->flags = flags;
  // Tells the collector about the new reference from this object, which a partial collection could
  // otherwise miss.
  GC_WriteBarrier(this, value);
  return cell;
}
RValue* CObjectBase::AddObject(const char* name, CObjectBase* value, uint32_t flags) {
  return IsExtensible() ? AddObjectById(SlotIdOf(name), value, flags) : nullptr;
}

RValue* CObjectBase::AddBoolById(int32_t id, int32_t value, uint32_t flags) {
  return StoreReal(SetterCell(id), VALUE_BOOL, value ? 1.0 : 0.0, flags);
}
RValue* CObjectBase::AddBool(const char* name, int32_t value, uint32_t flags) {
  return StoreReal(SetterCell(name), VALUE_BOOL, value ? 1.0 : 0.0, flags);
}

RValue* CObjectBase::AddIntById(int32_t id, int32_t value, uint32_t flags) {
  return StoreReal(SetterCell(id), VALUE_REAL, value, flags);
}
RValue* CObjectBase::AddInt(const char* name, int32_t value, uint32_t flags) {
  return StoreReal(SetterCell(name), VALUE_REAL, value, flags);
}

RValue* CObjectBase::AddRealById(int32_t id, double value, uint32_t flags) {
  return StoreReal(SetterCell(id), VALUE_REAL, value, flags);
}
RValue* CObjectBase::AddReal(const char* name, double value, uint32_t flags) {
  return StoreReal(SetterCell(name), VALUE_REAL, value, flags);
}

RValue* CObjectBase::AddInt64ById(int32_t id, int64_t value, uint32_t flags) {
  return Store(SetterCell(id), VALUE_INT64, value, flags);
}
RValue* CObjectBase::AddInt64(const char* name, int64_t value, uint32_t flags) {
  return Store(SetterCell(name), VALUE_INT64, value, flags);
}

RValue* CObjectBase::AddStringById(int32_t id, const char* text, uint32_t flags) {
  // The cell is made undefined first, so String_New does not find the released value in it.
  RValue* cell = Store(SetterCell(id), VALUE_UNDEFINED, 0, flags);
  if (cell) String_New(cell, text);
  return cell;
}
RValue* CObjectBase::AddString(const char* name, const char* text, uint32_t flags) {
  return IsExtensible() ? AddStringById(SlotIdOf(name), text, flags) : nullptr;
}

RValue* CObjectBase::AddPtr(const char* name, void* value, uint32_t flags) {
  // Clears all 64 bits before the pointer goes in, since a pointer may be narrower than the cell.
  RValue* cell = Store(SetterCell(name), VALUE_PTR, 0, flags);
  if (cell) cell->ptr = value;
  return cell;
}

RValue* CObjectBase::AddRefById(int32_t id, ReferenceHandle value, uint32_t flags) {
  return Store(SetterCell(id), VALUE_REF, value, flags);
}
RValue* CObjectBase::AddRef(const char* name, ReferenceHandle value, uint32_t flags) {
  return Store(SetterCell(name), VALUE_REF, value, flags);
}

RValue* CObjectBase::AddRValueById(int32_t id, const RValue* value, uint32_t flags) {
  if (!IsExtensible() || id < 0) return nullptr;
  RValue* cell = FindOrAllocSlot(id);
  if (!cell) return nullptr;
  // SetterCell is not used here because it would release the old value first, and value may point
  // to this very cell. In that case only the flags change.
  if (cell != value) {
    GC_PushRoot(this);  // the copy's write barrier is against this object
    COPY_RValue(cell, value);
    GC_PopRoots(1);
  }
  cell->flags = flags;
  return cell;
}
RValue* CObjectBase::AddRValue(const char* name, const RValue* value, uint32_t flags) {
  return IsExtensible() ? AddRValueById(SlotIdOf(name), value, flags) : nullptr;
}

RValue* CObjectBase::AddProperty(const char* name, bool noContext, TPropertyRoutine getter, TPropertyRoutine setter,
                                 uint32_t flags) {
  if (!IsExtensible()) return nullptr;
  // A built-in variable's id takes precedence; the general slot id is used only when the name is
  // not a built-in.
  int32_t id = g_pfnVariableBuiltInFind ? g_pfnVariableBuiltInFind(name) : -1;
  if (id < 0) id = SlotIdOf(name);
  RValue* cell = Store(SetterCell(id), VALUE_UNDEFINED, 0, flags);
  if (!cell) return nullptr;
  CObjectBase* accessor = g_pfnPropertyCreate ? g_pfnPropertyCreate(noContext ? nullptr : this, getter, setter) : nullptr;
  // With no accessor made, the member exists but stays undefined.
  if (!accessor) return cell;
  cell->pObj = accessor;
  cell->kind = VALUE_OBJECT;
  GC_WriteBarrier(this, accessor);
  return cell;
}

// ---- Weak references, classes, depth ----

void CObjectBase::AppendExtraRef(WeakRef* weakRef) {
  m_pExtraRefs = static_cast<WeakRef**>(
      KV_REALLOC(m_pExtraRefs, (size_t(m_ExtraRefCount) + 1) * sizeof(WeakRef*)));
  m_pExtraRefs[m_ExtraRefCount++] = weakRef;
  GC_WriteBarrier(this, weakRef);
}

void CObjectBase::RemoveExtraRef(WeakRef* weakRef) {
  for (uint32_t i = 0; i < m_ExtraRefCount; ++i) {
    if (m_pExtraRefs[i] != weakRef) continue;
    // The last entry fills the gap, so order is not kept: removing a from [a, b, c] leaves [c, b].
    // The array keeps its size, and the weak reference's own target is not changed.
    m_pExtraRefs[i] = m_pExtraRefs[--m_ExtraRefCount];
    return;
  }
}

namespace {
// Where InitClass keeps the prototypes it made (each holder once).
std::vector<CObjectBase**>& ClassPrototypeHolders() {
  // Holds the addresses of the callers' pointers, so those pointers must outlive the list.
  static std::vector<CObjectBase**> holders;
  return holders;
}
}  // namespace

void CObjectBase::ForgetClassPrototypes() {
  // Only the pointers are cleared; the list keeps its entries, which is why InitClass looks for a
  // holder before adding it.
  for (CObjectBase** holder : ClassPrototypeHolders()) *holder = nullptr;
}

void CObjectBase::InitClass(CObjectBase* object, CObjectBase** prototypeHolder, const char* className,
                            const char* prototypeName, const ClassMember* members, int memberCount) {
  object->m_Flags |= OBJECT_FLAG_EXTENSIBLE;
  object->m_pClassName = className;
  JS_SetStandardHooks(object);
  // Without a holder the object gets its class name and hooks but keeps the prototype it had.
  if (!prototypeHolder) return;
  if (!*prototypeHolder) {
    CObjectBase* structPrototype = JS_StructPrototype();
    RValue holder = {{0}, 0, VALUE_UNDEFINED};
    RValue_NewStruct(&holder);
    CObjectBase* proto = holder.pObj;
    proto->m_pPrototype = structPrototype;
    proto->m_pClassName = prototypeName;
    proto->m_Flags |= OBJECT_FLAG_EXTENSIBLE;
    // The object was allocated as a struct; the changed kind keeps it out of the struct pool when
    // it is freed.
    proto->m_Kind = OBJECT_KIND_PROTOTYPE;
    proto->m_GetOwnProperty = JS_Struct_GetOwnProperty;
    // The true argument passes no context object to the accessors, as the prototype is shared by
    // all objects of the class.
    for (int i = 0; i < memberCount; ++i) proto->AddProperty(members[i].name, true, members[i].getter, members[i].setter, 0);
    if (g_pRootObjectContainer) GC_AddRoot(proto);
    *prototypeHolder = proto;
    auto& holders = ClassPrototypeHolders();
    if (std::find(holders.begin(), holders.end(), prototypeHolder) == holders.end()) holders.push_back(prototypeHolder);
  }
  object->m_pPrototype = *prototypeHolder;
  GC_WriteBarrier(object, *prototypeHolder);
}

double CObjectBase::GetDepth() const {
  if (m_Kind == OBJECT_KIND_INSTANCE && g_pfnInstanceGetDepth) return g_pfnInstanceGetDepth(this);
  return g_DefaultDepth;
}

namespace {

// The prototype of the engine's plain structs: no parent, and the one member "toString" that
// gives the struct's text, so that every struct a built-in makes prints like a script's own.
CObjectBase* CreateStructObjectPrototype() {
  RValue holder = {{0}, 0, VALUE_UNDEFINED};
  RValue_NewStruct(&holder);
  CObjectBase* proto = holder.pObj;
  proto->m_pClassName = "___struct___";
  proto->m_Flags |= OBJECT_FLAG_EXTENSIBLE;
  proto->m_Kind = OBJECT_KIND_PROTOTYPE;
  // Until GC_AddRoot only a local variable refers to the prototype, so a temporary root covers the
  // creation of the function object.
  GC_PushRoot(proto);
  proto->AddObject("toString", JS_CreateNativeFunction(JS_Struct_ToString, 0, false), ATTRIBUTES_HIDDEN);
  GC_PopRoots(1);
  proto->m_GetOwnProperty = JS_Struct_GetOwnProperty;
  GC_AddRoot(proto);
  return proto;
}

}  // namespace

// The result must already hold an object; its members are left as they are, and only its flags,
// class name, hooks and prototype are set.
void InitStructObject(RValue* result, CObjectBase*, CObjectBase*, int, RValue*) {
  CObjectBase* object = result->pObj;
  object->m_Flags |= OBJECT_FLAG_EXTENSIBLE;
  object->m_pClassName = "Object";
  JS_SetStandardHooks(object);
  if (!g_pStructObjectPrototype) g_pStructObjectPrototype = CreateStructObjectPrototype();
  object->m_pPrototype = g_pStructObjectPrototype;
  GC_WriteBarrier(object, g_pStructObjectPrototype);
}

// Overwrites the value without releasing what it held, so pass one that owns nothing. The new
// struct has no prototype until InitStructObject or InitClass gives it one.
void RValue_NewStruct(RValue* value) {
  value->kind = VALUE_OBJECT;
  value->pObj = CObjectBase::Alloc(static_cast<uint32_t>(g_DefaultStructSlotCount), VALUE_UNSET, OBJECT_KIND_STRUCT);
}
