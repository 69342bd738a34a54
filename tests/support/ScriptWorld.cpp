/*
 * Gives tests a small script runtime: a table of variable names, property accessors, a typed
 * buffer in memory, and a fixture that wires the names and accessors into the global hooks. SetUp
 * installs the hooks, resets the collector's settings and creates the global object. TearDown
 * releases and collects everything, checks that no object is left, and only then takes the hooks
 * out. Raised errors are gathered in a static list, and are thrown as well while s_Throw is set.
 */
#include "support/ScriptWorld.h"

#include <cstring>
#include <map>

#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/ObjectHooks.h"

// ---- Names ----

namespace {
std::map<std::string, int32_t>& NameTable() {
  static std::map<std::string, int32_t> table;
  return table;
}
}  // namespace

// Ids count up in order of first use: the first name gets 100000, the second 100001, and a
// repeated name its old one. The table is not cleared between tests, so an id holds for the whole
// process.
int32_t TestNames_FindAlloc(const char* name) {
  auto& table = NameTable();
  auto it = table.find(name);
  if (it != table.end()) return it->second;
  const int32_t id = 100000 + int32_t(table.size());
  table.emplace(name, id);
  return id;
}

// An unknown name gives -1 and is not added.
int32_t TestNames_Find(const char* name) {
  auto it = NameTable().find(name);
  return it == NameTable().end() ? -1 : it->second;
}

// ---- Property accessors ----

namespace {

struct Accessor {
  CObjectBase* self;
  TPropertyRoutine getter;
  TPropertyRoutine setter;
};

// Reads back the slots TestProperty_Create fills: 0 the bound object, 1 the getter, 2 the setter.
// A missing slot reads as null.
Accessor Parts(const RValue* cell) {
  CObjectBase* o = cell->pObj;
  auto ptr = [o](int32_t id) {
    const RValue* v = o->FindSlot(id);
    return v ? v->ptr : nullptr;
  };
  return {static_cast<CObjectBase*>(ptr(0)), reinterpret_cast<TPropertyRoutine>(ptr(1)),
          reinterpret_cast<TPropertyRoutine>(ptr(2))};
}

RValue IndexValue(int32_t index) {
  RValue v = {{.v64 = index}, 0, VALUE_INT64};
  return v;
}

void CallGetter(RValue* result, RValue* cell, CObjectBase* self, int32_t index) {
  Accessor a = Parts(cell);
  if (!a.getter) Foundation_RaiseError("Unable to get property");
  // The object bound at creation wins over the one the caller passes.
  CObjectBase* on = a.self ? a.self : self;
  if (!on) Foundation_RaiseError("Dynamically bound property called with NULL self");
  // The error hook may return instead of throwing, so the failed cases are caught again here and
  // leave `result` as it was. A prototype object is passed over without an error.
  if (!on || on->m_Kind == OBJECT_KIND_PROTOTYPE || !a.getter) return;
  RValue arg = IndexValue(index);
  a.getter(on, on, result, 1, &arg);
}

void CallSetter(RValue* cell, RValue* value, CObjectBase* self, int32_t index) {
  Accessor a = Parts(cell);
  if (!a.setter) {
    Foundation_RaiseError("Unable to set property");
    return;
  }
  CObjectBase* on = a.self ? a.self : self;
  if (!on) {
    Foundation_RaiseError("Dynamically bound property called with NULL self");
    return;
  }
  RValue args[2] = {*value, IndexValue(index)};
  // The setter has the getter's signature and needs a result cell; what it leaves there is
  // dropped.
  RValue scratch = {{0}, 0, VALUE_REAL};
  a.setter(on, on, &scratch, 1, args);
}

}  // namespace

CObjectBase* TestProperty_Create(CObjectBase* boundSelf, TPropertyRoutine getter, TPropertyRoutine setter) {
  CObjectBase* o = CObjectBase::Alloc(3, VALUE_UNSET, OBJECT_KIND_PROPERTY);
  o->m_pClassName = "Property";
  void* parts[3] = {boundSelf, reinterpret_cast<void*>(getter), reinterpret_cast<void*>(setter)};
  for (int32_t id = 0; id < 3; ++id) {
    RValue* cell = o->FindOrAllocSlot(id);
    cell->ptr = parts[id];
    cell->flags = 0;
    cell->kind = VALUE_PTR;
  }
  return o;
}

// ---- Typed buffer ----

template <class T>
void MemoryTypedBuffer::Put(T v) {
  // Grows only as far as the write reaches: 4 bytes put at position 2 of a 4-byte buffer overwrite
  // two and extend it to 6.
  if (bytes.size() < position + sizeof v) bytes.resize(position + sizeof v);
  memcpy(&bytes[position], &v, sizeof v);
  position += sizeof v;
}

template <class T>
bool MemoryTypedBuffer::Get(T* v) {
  // A read that would run past the end changes neither the position nor *v.
  if (position + sizeof *v > bytes.size()) return false;
  memcpy(v, &bytes[position], sizeof *v);
  position += sizeof *v;
  return true;
}

namespace {
int64_t AsInt64(const RValue* v) {
  switch (v->kind & KIND_MASK) {
    case VALUE_INT32: return v->v32;
    case VALUE_INT64:
    case VALUE_REF:
    case VALUE_PTR: return v->v64;
    // Other kinds are read as a real and cut toward zero, so 2.9 gives 2.
    default: return int64_t(v->val);
  }
}
}  // namespace

int MemoryTypedBuffer::Write(int32_t type, RValue* value) {
  switch (type) {
    // Going through 64 bits lets a real of 4294967295 keep its value, while -1 wraps round to that
    // same number.
    case eBuffer_U32: Put(uint32_t(AsInt64(value))); return 0;
    case eBuffer_S32: Put(int32_t(AsInt64(value))); return 0;
    // A real is stored as it is, since the way through an integer would lose its fraction.
    case eBuffer_F64: Put((value->kind & KIND_MASK) == VALUE_REAL ? value->val : double(AsInt64(value))); return 0;
    case eBuffer_U64: Put(uint64_t(AsInt64(value))); return 0;
    default: return -1;
  }
}

int MemoryTypedBuffer::Read(int32_t type, RValue* value) {
  value->flags = 0;
  switch (type) {
    case eBuffer_U32: {
      uint32_t v;
      if (!Get(&v)) break;
      // Widened to 64 bits so that values above 2147483647 stay positive.
      value->v64 = v;
      value->kind = VALUE_INT64;
      return 0;
    }
    case eBuffer_S32: {
      int32_t v;
      if (!Get(&v)) break;
      // Clears the upper half, which the 32-bit write below does not reach.
      value->v64 = 0;
      value->v32 = v;
      value->kind = VALUE_INT32;
      return 0;
    }
    case eBuffer_F64: {
      double v;
      if (!Get(&v)) break;
      value->val = v;
      value->kind = VALUE_REAL;
      return 0;
    }
    case eBuffer_U64: {
      uint64_t v;
      if (!Get(&v)) break;
      value->v64 = int64_t(v);
      value->kind = VALUE_INT64;
      return 0;
    }
    default: break;
  }
  // Both an unknown type and a buffer that is too short end here, with -3 as the value and the
  // position unmoved.
  value->val = -3;
  value->kind = VALUE_REAL;
  return -1;
}

void MemoryTypedBuffer::WriteString(const char* text) {
  // Null is written as the single character 4, so it stays distinct from an empty string;
  // ReadString hands that character back as text, not as null.
  const char* t = text ? text : "\x04";
  for (const char* c = t; *c; ++c) Put(uint8_t(*c));
  Put(uint8_t(0));
}

char* MemoryTypedBuffer::ReadString() {
  if (position >= bytes.size()) return nullptr;
  size_t end = position;
  while (end < bytes.size() && bytes[end]) ++end;
  const size_t length = end - position;
  // A fresh block that the buffer keeps no hold of, so it passes to the caller.
  char* copy = static_cast<char*>(KV_ALLOC(length + 1));
  memcpy(copy, &bytes[position], length);
  copy[length] = 0;
  // Steps over the terminator: reading "ab" from position 0 leaves 3. Text that runs to the end
  // unterminated leaves the position one past the size, and the next read gives null.
  position = end + 1;
  return copy;
}

std::vector<uint8_t> LE32(uint32_t v) {
  std::vector<uint8_t> b(4);
  // Copies the machine's own byte order, so the result is little-endian on a little-endian host:
  // 0x01020304 gives 04 03 02 01.
  memcpy(b.data(), &v, 4);
  return b;
}
std::vector<uint8_t> LE64(uint64_t v) {
  std::vector<uint8_t> b(8);
  memcpy(b.data(), &v, 8);
  return b;
}
std::vector<uint8_t> LEDouble(double d) {
  std::vector<uint8_t> b(8);
  memcpy(b.data(), &d, 8);
  return b;
}
std::vector<uint8_t> Bytes(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// ---- Fixture ----

bool ScriptWorld::s_Throw = false;

std::vector<std::string>& ScriptWorld::Errors() {
  static std::vector<std::string> errors;
  return errors;
}

void ScriptWorld::SetUp() {
  Errors().clear();
  s_Throw = false;
  m_SavedErrorHook = GetRaiseErrorHook();
  SetRaiseErrorHook([](const char* message) {
    // Recorded before the throw, so the message is in the list either way.
    Errors().push_back(message);
    if (s_Throw) throw RaisedError{message};
  });
  g_pfnCodeVariableFindAlloc = TestNames_FindAlloc;
  g_pfnCodeVariableFind = TestNames_Find;
  g_pfnCodeVariableLookup = TestNames_Find;
  g_pfnPropertyCreate = TestProperty_Create;
  g_pfnPropertyCallGetter = CallGetter;
  g_pfnPropertyCallSetter = CallSetter;

  // These are process-wide settings that an earlier test may have changed.
  g_GCEnabled = true;
  g_GCAutoCollect = true;
  g_GCThreadedFree = g_GCThreadedFreePending = false;
  g_GCTargetFrameTime = 100;
  ArrayCopyOnWrite = true;
  g_ArrayOwner = 0;
  g_StructDisposeEnabled = false;

  // What the data-file loader does: the global object and the root container in generation 4.
  GC_CreateGlobalObject(8);
  GC_SetNewObjectGeneration(0);
}

void ScriptWorld::TearDown() {
  // An error raised during the cleanup is to be recorded, not thrown out of TearDown.
  ThrowOnError(false);
  GC_StopThread();
  g_GCThreadedFree = g_GCThreadedFreePending = false;
  g_GCEnabled = true;
  // The end of a run: everything goes.
  GC_ReleaseGlobals();
  GC_CollectAll();
  GC_Shutdown();
  GC_CollectAll();
  CObjectBase::DestroyPools();
  EXPECT_EQ(GC_ObjectCount(), 0) << "objects left registered after the end-of-run collection";
  // Puts the collector's bookkeeping back, so that the next test does not start from this one's
  // figures.
  g_GC.highestDropped = -1;
  g_GC.collectRequested = false;
  g_GC.prevTableCount = -1;
  g_GC.workEstimate = 0;
  g_ArrayOwner = 0;
  g_IndexError = {0, 0, 0, 0, -1};
  // The error hook returns to what SetUp found; the name and property hooks below are simply
  // emptied.
  SetRaiseErrorHook(m_SavedErrorHook);
  g_pfnPropertyCreate = nullptr;
  g_pfnPropertyCallGetter = nullptr;
  g_pfnPropertyCallSetter = nullptr;
  g_pfnCodeVariableFindAlloc = g_pfnCodeVariableFind = g_pfnCodeVariableLookup = nullptr;
}

RValue ScriptWorld::NewStruct() {
  RValue v = {{0}, 0, VALUE_UNDEFINED};
  RValue_NewStruct(&v);
  return v;
}

CObjectBase* ScriptWorld::NewRootedStruct(const char* member) {
  RValue v = NewStruct();
  // Being a member of the global object keeps the struct reachable through collections, which a
  // plain NewStruct does not arrange.
  g_GlobalObject->AddObject(member, v.pObj, RVALUE_FLAGS_SCRIPT_MEMBER);
  return v.pObj;
}

RValue ScriptWorld::Num(double d) { return {{.val = d}, 0, VALUE_REAL}; }

RValue ScriptWorld::Str(const char* text) {
  RValue v = {{0}, 0, VALUE_UNDEFINED};
  String_New(&v, text);
  return v;
}

void ScriptWorld::CollectAll() { GC_CollectAll(); }
