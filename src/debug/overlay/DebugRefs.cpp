/*
 * Keeps a table of references to game variables and array elements, so that debug controls can
 * read and write them through a plain integer. A root entry holds a weak reference to an object
 * and a variable slot; a child entry holds the index of its parent. DbgRef_Get and DbgRef_Set
 * resolve the chain anew on each access, so they follow the game as values change and return false
 * once a link is gone. The script function ref_create builds the entries and wraps their table
 * index in a reference value.
 */
#include "debug/overlay/DebugRefs.h"

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RValue.h"
#include "foundation/values/WeakRef.h"
#include "vm/Code_Function.h"
#include "vm/Code_Variable.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "vm/VM_Instance.h"
#include "vm/Variable_BuiltIn.h"

namespace {

// One link of a chain. parent is -1 for a root, which uses target and slot; a child starts from
// its parent's value and needs slot only if that value is an object.
struct DbgRef {
  int32_t parent = -1;
  int32_t indexRef = -1;      // its value, read at every access, is the array index
  WeakRef* target = nullptr;  // roots only
  int32_t slot = -1;
  int32_t arrayIndex = kDbgRefNoIndex;
  std::string name;
};
// Holds pointers, so growing the table does not move the entries or their names. Entries are only
// appended, which keeps each index valid for good.
std::vector<DbgRef*> g_Refs;
int32_t g_RefCapacity = 0;

// Takes over r and returns its index. The capacity is a figure of its own, not the vector's: it
// goes from 0 to 15, then 22, then 33, by half each time the table reaches it.
int32_t AddRef(DbgRef* r) {
  if (int32_t(g_Refs.size()) >= g_RefCapacity) {
    const int32_t base = std::max<int32_t>(10, int32_t(g_Refs.size()));
    g_RefCapacity = base + base / 2;
  }
  g_Refs.push_back(r);
  return int32_t(g_Refs.size() - 1);
}
// Turns an index outside the table into null, which the accessors report as a failed access.
DbgRef* RefAt(int32_t i) { return i >= 0 && size_t(i) < g_Refs.size() ? g_Refs[size_t(i)] : nullptr; }
std::string NameOf(int32_t i) { return RefAt(i) ? RefAt(i)->name : std::string(); }

RValue Undefined() { return RValue{{.v64 = 0}, 0, VALUE_UNDEFINED}; }

// Element reads never raise: a control reads every frame, and an index that has gone out of
// range only makes it show as unreadable.
bool ElementOf(const RValue& array, int32_t index, RValue* out) {
  if (RValue_Kind(&array) != VALUE_ARRAY || !array.pArray) return false;
  // Without an index the reference stands for the array as a whole.
  if (index == kDbgRefNoIndex) {
    COPY_RValue(out, &array);
    return true;
  }
  if (index < 0 || index >= ArrayRef_Length(array.pArray)) return false;
  COPY_RValue(out, ArrayRef_Item(array.pArray, index));
  return true;
}

// The index reference's value as an integer; false when it cannot be read or is no number.
bool IndexFrom(int32_t indexRef, int32_t* index) {
  // Reads through DbgRef_Get, so an index reference may itself be a child or have an index
  // reference. The value read is freed before returning because it may be a string.
  RValue v = Undefined();
  if (!DbgRef_Get(indexRef, &v)) return false;
  bool ok = true;
  const uint32_t kind = RValue_Kind(&v);
  if (kind == VALUE_STRING) {
    ok = String_ParseInt32(RValue_GetString(&v), index);
  } else if (kind == VALUE_REAL || kind == VALUE_BOOL || kind == VALUE_INT32 || kind == VALUE_INT64) {
    *index = RValue_ToInt32(&v);
  } else {
    ok = false;
  }
  RValue_Free(&v);
  return ok;
}

// Null once the object is gone, or for a child entry, which has no target.
CObjectBase* RootObject(const DbgRef* r) { return r->target ? r->target->m_pTarget : nullptr; }

// The array index a child reads its parent's array at; false when its index reference fails.
bool ChildIndex(const DbgRef* r, int32_t* index) {
  *index = r->arrayIndex;
  return r->indexRef < 0 || IndexFrom(r->indexRef, index);
}

}  // namespace

// An element is written as name@index: "inv" with 2 gives "inv@2", and a negative index adds
// nothing.
std::string DbgRef_BuildName(const char* base, int32_t arrayIndex) {
  std::string name = base;
  if (arrayIndex >= 0) name += "@" + std::to_string(arrayIndex);
  return name;
}

// object must not be null. The weak reference is registered with the collector as a root because
// the table's plain pointer alone would not keep it alive.
int32_t DbgRef_CreateRoot(const char* name, CObjectBase* object, int32_t slot, int32_t arrayIndex) {
  DbgRef* r = new DbgRef;
  r->name = DbgRef_BuildName(name, arrayIndex);
  r->slot = slot;
  r->arrayIndex = arrayIndex;
  r->target = new WeakRef();
  r->target->SetTarget(object);
  object->AppendExtraRef(r->target);
  GC_AddRoot(r->target);
  return AddRef(r);
}

int32_t DbgRef_CreateRootIndexed(const char* name, CObjectBase* object, int32_t slot, int32_t indexRef) {
  const int32_t i = DbgRef_CreateRoot(name, object, slot, kDbgRefNoIndex);
  // Patches the entry just made: its index comes from another reference and its name ends in that
  // reference's name, not in a number.
  g_Refs[size_t(i)]->indexRef = indexRef;
  g_Refs[size_t(i)]->name = std::string(name) + "@" + NameOf(indexRef);
  return i;
}

// A slot of -1 marks a pure element: it resolves when the parent holds an array and fails when the
// parent holds an object.
int32_t DbgRef_CreateElement(int32_t parent, int32_t arrayIndex) { return DbgRef_CreateMember(parent, -1, arrayIndex); }

int32_t DbgRef_CreateMember(int32_t parent, int32_t slot, int32_t arrayIndex) {
  DbgRef* r = new DbgRef;
  r->parent = parent;
  r->slot = slot;
  r->name = DbgRef_BuildName(NameOf(parent).c_str(), arrayIndex);
  r->arrayIndex = arrayIndex;
  return AddRef(r);
}

int32_t DbgRef_CreateIndexed(int32_t parent, int32_t indexRef) {
  DbgRef* r = new DbgRef;
  r->parent = parent;
  r->indexRef = indexRef;
  r->name = NameOf(parent) + "@" + NameOf(indexRef);
  return AddRef(r);
}

// The text belongs to the entry, so the caller must not free it.
const char* DbgRef_Name(int32_t ref) { return RefAt(ref) ? RefAt(ref)->name.c_str() : ""; }
int32_t DbgRef_Count() { return int32_t(g_Refs.size()); }
int32_t DbgRef_Capacity() { return g_RefCapacity; }

// A child first reads its parent's value recursively, then picks from it. If the root's variable
// holds [5, 6, 7], a child with index 1 yields 6. On success the caller owns out and must free it.
bool DbgRef_Get(int32_t ref, RValue* out) {
  DbgRef* r = RefAt(ref);
  if (!r) return false;
  if (r->parent >= 0) {
    RValue parent = Undefined();
    if (!DbgRef_Get(r->parent, &parent)) return false;
    bool ok = false;
    int32_t index = kDbgRefNoIndex;
    if (RValue_Kind(&parent) == VALUE_ARRAY) {
      // A child fails when its index reference cannot be read, whereas a root falls back to its
      // stored index below.
      ok = ChildIndex(r, &index) && ElementOf(parent, index, out);
    } else if (RValue_Kind(&parent) == VALUE_OBJECT && parent.pObj && r->slot >= 0 && r->indexRef < 0) {
      ok = Variable_GetValue(parent.pObj, r->slot, r->arrayIndex, out, false, false);
    }
    RValue_Free(&parent);
    return ok;
  }
  CObjectBase* object = RootObject(r);
  if (!object) return false;
  int32_t index = r->arrayIndex;
  if (r->indexRef >= 0) IndexFrom(r->indexRef, &index);  // unreadable: the stored index stays
  return Variable_GetValue(object, r->slot, index, out, false, false);
}

// The parents are only read; the write happens at the last link. Returns false when a link cannot
// be resolved or the index is out of range.
bool DbgRef_Set(int32_t ref, RValue* value) {
  DbgRef* r = RefAt(ref);
  if (!r) return false;
  if (r->parent >= 0) {
    RValue parent = Undefined();
    if (!DbgRef_Get(r->parent, &parent)) return false;
    bool ok = false;
    int32_t index = kDbgRefNoIndex;
    if (RValue_Kind(&parent) == VALUE_ARRAY && parent.pArray) {
      // An unreadable index writes nothing and leaves ok false.
      if (!ChildIndex(r, &index)) {
      } else if (index == kDbgRefNoIndex) {
        // A child without an index stands for its parent's whole value, so the write is handed one
        // link up.
        ok = DbgRef_Set(r->parent, value);
      } else if (index >= 0 && index < ArrayRef_Length(parent.pArray)) {
        // In place, into the very array the parent holds: the point of a debug control is to
        // change what the game sees.
        ok = Array_SetElement(&parent, value, nullptr, index);
      }
    } else if (RValue_Kind(&parent) == VALUE_OBJECT && parent.pObj && r->slot >= 0 && r->indexRef < 0) {
      ok = Variable_SetValue(parent.pObj, r->slot, r->arrayIndex, value);
    }
    RValue_Free(&parent);
    return ok;
  }
  CObjectBase* object = RootObject(r);
  if (!object) return false;
  int32_t index = r->arrayIndex;
  if (r->indexRef >= 0) IndexFrom(r->indexRef, &index);
  return Variable_SetValue(object, r->slot, index, value);
}

// Packs the table index with the dbgref type into one handle; DbgRef_IndexOf takes the index back
// from the low 32 bits.
void DbgRef_MakeValue(RValue& result, int32_t index) {
  result = {{.v64 = MakeReferenceHandle(kDbgRefType, index)}, 0, VALUE_REF};
}
bool DbgRef_IsRefValue(const RValue& v) {
  return RValue_Kind(&v) == VALUE_REF && ReferenceHandle_Type(v.v64) == kDbgRefType;
}
// Does not check the type, so test with DbgRef_IsRefValue first.
int32_t DbgRef_IndexOf(const RValue& v) { return int32_t(v.v64 & 0xFFFFFFFF); }

namespace {

// The first argument decides the kind of entry: a dbgref makes a child of it, while an object or
// an instance target makes a root that also needs a variable. Without arguments the result is left
// untouched.
void F_RefCreate(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
  if (argc < 1) return;
  if (DbgRef_IsRefValue(args[0])) {
    const int32_t parent = QZGRefChecked(args, 0, kDbgRefType, DbgRef_Capacity(), nullptr, false, false);
    if (argc == 1) {
      // With no further argument, the child reads the whole array its parent holds.
      DbgRef_MakeValue(result, DbgRef_CreateElement(parent, kDbgRefNoIndex));
    } else if (RValue_Kind(&args[1]) == VALUE_STRING) {
      const int32_t slot = Code_Variable_FindAlloc(QZGS(args, 1));
      const int32_t index = argc >= 3 ? QZGI32(args, 2) : kDbgRefNoIndex;
      DbgRef_MakeValue(result, DbgRef_CreateMember(parent, slot, index));
    } else if (RValue_Kind(&args[1]) == VALUE_REF) {
      if (!DbgRef_IsRefValue(args[1])) {
        RaiseError("argument 1 invalid handle, expecting dbgref got %s", RefType_Name(ReferenceHandle_Type(args[1].v64)));
        return;
      }
      const int32_t indexRef = QZGRefChecked(args, 1, kDbgRefType, DbgRef_Capacity(), nullptr, false, false);
      DbgRef_MakeValue(result, DbgRef_CreateIndexed(parent, indexRef));
    } else {
      // The member number is the element index; a third argument adds nothing to it.
      DbgRef_MakeValue(result, DbgRef_CreateElement(parent, QZGI32(args, 1)));
    }
    return;
  }
  // Two other handle types are let through to the instance lookup below; the rest raise an error.
  if (RValue_Kind(&args[0]) == VALUE_REF) {
    const uint32_t type = ReferenceHandle_Type(args[0].v64);
    if (type != 0x01000000 && type != 0x04000001) {
      RaiseError("argument 0 invalid handle, expecting dbgref got %s", RefType_Name(type));
      return;
    }
  }
  // A value that is not an object is looked up as an instance target, and the first matching
  // instance becomes the root. The reference stays with that one even if others match later.
  CObjectBase* object = RValue_Kind(&args[0]) == VALUE_OBJECT
                            ? args[0].pObj
                            : VM_FirstInstanceOfTarget(QZGI32(args, 0), reinterpret_cast<CObjectBase*>(self),
                                                       reinterpret_cast<CObjectBase*>(other));
  if (!object || argc < 2) {
    RaiseError("Unable to create a ref");
    return;
  }
  int32_t slot;
  std::string name;
  // The variable may be given by name or by slot. Either way both are filled in, the slot for
  // access and the name for display.
  if (RValue_Kind(&args[1]) == VALUE_STRING) {
    name = QZGS(args, 1);
    slot = Code_Variable_FindAlloc(name.c_str());
  } else {
    slot = QZGI32(args, 1);
    name = Code_Variable_GetName(slot);
  }
  if (argc >= 3 && RValue_Kind(&args[2]) == VALUE_REF) {
    if (!DbgRef_IsRefValue(args[2])) {
      RaiseError("argument 2 invalid handle, expecting dbgref got %s", RefType_Name(ReferenceHandle_Type(args[2].v64)));
      return;
    }
    const int32_t indexRef = QZGRefChecked(args, 2, kDbgRefType, DbgRef_Capacity(), nullptr, false, false);
    DbgRef_MakeValue(result, DbgRef_CreateRootIndexed(name.c_str(), object, slot, indexRef));
    return;
  }
  DbgRef_MakeValue(result, DbgRef_CreateRoot(name.c_str(), object, slot, argc >= 3 ? QZGI32(args, 2) : kDbgRefNoIndex));
}

}  // namespace

void RegisterFunctions_DebugRefs() {
  // F_RefCreate takes one to three arguments and tests argc itself.
  Function_Add("ref_create", F_RefCreate, -1);
  RegisterFunctions_DebugControls();
}
