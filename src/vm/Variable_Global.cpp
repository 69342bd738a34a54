/*
 * Reads, writes, saves and restores the script's global variables, which are addressed by id. The
 * values live in slots of g_GlobalObject, while g_GlobalDeclared keeps a separate flag byte per
 * id, counted from VARIABLE_ID_BASE. Variable_Global_Init must run, or a save be loaded, before an
 * id can count as declared. Saving writes the variable count, the flags and then pairs of id and
 * value; loading reads them in the same order and stores the values through
 * Variable_Global_SetVar.
 */
#include "vm/Variable_Global.h"

#include <cstring>

#include "foundation/values/ArrayRef.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/values/GC.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/MethodObject.h"
#include "foundation/values/TypedBuffer.h"
#include "vm/Bytecode.h"
#include "vm/Code_Variable.h"
#include "vm/VMCall.h"

// Owns its data block. The length is 0 whenever the data is null, so a bounds check on the length
// is enough.
cARRAY_STRUCTURE g_GlobalDeclared = {0, nullptr};

namespace {

// Size of the flag table at start; loading a save replaces it with the saved length.
constexpr int32_t kDeclaredCount = 10000;
constexpr uint32_t kNewCellFlags = 7;

bool HasGlobals() { return g_GlobalObject && g_GlobalObject->m_SlotCountHint != 0; }

// Drops the old flags and does not fill the new block, so the caller must: Init zeroes it and a
// load writes the flags one by one.
void ResizeDeclared(int32_t length) {
  Variable_Global_Free();
  if (length <= 0) return;
  g_GlobalDeclared.data = static_cast<uint8_t*>(KV_ALLOC(size_t(length)));
  g_GlobalDeclared.length = g_GlobalDeclared.data ? length : 0;
}

// Writes one global as the store does: a cell that was unset before gets the flags word 7, an
// existing one keeps its flags.
void WriteGlobal(int32_t id, int32_t index, RValue* value) {
  RValue* cell = g_GlobalObject->FindOrAllocSlot(id);
  if (!cell) return;
  // Both facts are taken before the store, which may change the cell's kind and flags.
  const uint32_t flags = cell->flags;
  const bool wasUnset = (cell->kind & KIND_MASK) == VALUE_UNSET;
  RValue_SetIndexed(cell, value, g_GlobalObject, index);
  cell->flags = wasUnset ? kNewCellFlags : flags;
}

int32_t ReadInt(ITypedBuffer* buffer) {
  RValue v{{.v64 = 0}, 0, VALUE_REAL};
  buffer->Read(eBuffer_S32, &v);
  // Accepts the number in whichever numeric kind the buffer delivers; any other kind counts as 0.
  switch (v.kind & KIND_MASK) {
    case VALUE_INT32: return v.v32;
    case VALUE_INT64: return int32_t(v.v64);
    case VALUE_REAL: return int32_t(v.val);
    default: return 0;
  }
}

void WriteInt(ITypedBuffer* buffer, int32_t n) {
  RValue v{{.v32 = n}, 0, VALUE_INT32};
  buffer->Write(eBuffer_S32, &v);
}

}  // namespace

void Variable_Global_Init() {
  ResizeDeclared(kDeclaredCount);
  if (g_GlobalDeclared.data) memset(g_GlobalDeclared.data, 0, size_t(g_GlobalDeclared.length));
}

void Variable_Global_Free() {
  KV_FREE(g_GlobalDeclared.data);
  g_GlobalDeclared = {0, nullptr};
}

bool Variable_Global_IsDeclared(int32_t id) {
  // Subtracting in 64 bits keeps an id far below the base negative, where 32 bits could overflow.
  const int64_t at = int64_t(id) - VARIABLE_ID_BASE;
  return at >= 0 && at < g_GlobalDeclared.length && (g_GlobalDeclared.data[at] & 1);
}

bool Variable_Global_GetVar(int32_t id, int32_t index, RValue* result, bool makeArray, bool readFlag) {
  if (!HasGlobals()) return false;
  RValue* cell = g_GlobalObject->FindOrAllocSlot(id);
  if (!cell) return false;
  if (makeArray && (cell->kind & KIND_MASK) != VALUE_ARRAY) {
    // The cell's old value is released first, then a new array replaces it, so asking for an array
    // on a global that holds a number loses that number.
    RValue_SetUndefined(cell);
    cell->pArray = ArrayRef_New();
    cell->kind = VALUE_ARRAY;
    // Tells the collector that the global object now refers to the new array's object.
    GC_WriteBarrier(g_GlobalObject, cell->pArray->m_pObject);
  }
  CObjectBase* const saved = g_CurrentContainer;
  g_CurrentContainer = g_GlobalObject;
  const bool read = RValue_GetIndexed(result, cell, g_GlobalObject, index, makeArray, readFlag);
  g_CurrentContainer = saved;
  if ((result->kind & KIND_MASK) == VALUE_UNSET) {
    // An unset global whose name is a built-in function reads as a method wrapping that function,
    // and the read then succeeds.
    const int32_t builtin = VM_FindBuiltinFunction(Code_Variable_GetName(id));
    if (builtin >= 0) {
      RValue_NewMethodObject(result);
      auto* method = static_cast<CMethodObject*>(result->pObj);
      method->m_pNative = g_pBuiltinFunctions[builtin].routine;
      method->m_pName = g_pBuiltinFunctions[builtin].name;
      return true;
    }
  }
  return read;
}

void Variable_Global_SetVar(int32_t id, int32_t index, RValue* value) {
  if (!g_GlobalObject) return;
  // Keeps the global object rooted during the store; the pop below must match this one push.
  GC_PushRoot(g_GlobalObject);
  if (HasGlobals()) WriteGlobal(id, index, value);
  GC_PopRoots(1);
}

void Variable_Global_Serialise(ITypedBuffer* buffer) {
  WriteInt(buffer, int32_t(g_VariableGlobalCount));
  WriteInt(buffer, g_GlobalDeclared.length);
  for (int32_t i = 0; i < g_GlobalDeclared.length; ++i) WriteInt(buffer, g_GlobalDeclared.data[i] & 1);
  MemberMap* members = g_GlobalObject ? g_GlobalObject->m_pMembers : nullptr;
  WriteInt(buffer, members ? members->count : 0);
  if (!members) return;
  for (auto& entry : *members) {
    WriteInt(buffer, entry.key);
    RValue value{{.v64 = 0}, 0, VALUE_UNDEFINED};
    Variable_Global_GetVar(entry.key, ARRAY_INDEX_NONE, &value, false, false);
    RValue_Serialise(&value, buffer);
    // Releases what the read put into the local value before the next entry.
    RValue_SetUndefined(&value);
  }
}

bool Variable_Global_DeSerialise(ITypedBuffer* buffer, bool restoreAll) {
  // A save from a game with a different number of variables is refused before any state changes.
  if (ReadInt(buffer) != int32_t(g_VariableGlobalCount)) {
    Foundation_RaiseError("Save game format has changed");
    return false;
  }
  // The counts come from outside bytes: a negative one, or one the bytes left cannot hold (a flag
  // takes four bytes, a member at least eight), is refused before anything is made for it.
  const int32_t flagCount = ReadInt(buffer);
  if (flagCount < 0 || int64_t(flagCount) * 4 > buffer->BytesLeft()) return false;
  ResizeDeclared(flagCount);
  for (int32_t i = 0; i < flagCount; ++i) {
    const int32_t flag = ReadInt(buffer);
    // If the allocation failed the length is 0, yet the flags are still read so that the buffer
    // reaches the members.
    if (i < g_GlobalDeclared.length) g_GlobalDeclared.data[i] = flag > 0;
  }
  const int32_t memberCount = ReadInt(buffer);
  if (memberCount < 0 || int64_t(memberCount) * 8 > buffer->BytesLeft()) return false;
  const int32_t current = g_GlobalObject && g_GlobalObject->m_pMembers ? g_GlobalObject->m_pMembers->count : 0;
  if (memberCount != current) Foundation_RaiseError("Save game format has changed");
  for (int32_t i = 0; i < memberCount; ++i) {
    const int32_t id = ReadInt(buffer);
    RValue value{{.v64 = 0}, 0, VALUE_UNDEFINED};
    if (!RValue_DeSerialise(&value, buffer)) {
      RValue_DropLoaded(&value);
      break;
    }
    // Structs, methods and accessors are saved as their kind alone, so even a load that restores
    // everything keeps the ones the game holds: a kind without its object is never stored.
    const uint32_t kind = value.kind & KIND_MASK;
    const bool keepCurrent = !restoreAll && (kind == VALUE_OBJECT || kind == VALUE_ACCESSOR);
    if (!keepCurrent && RValue_LoadedValueUsable(&value)) Variable_Global_SetVar(id, ARRAY_INDEX_NONE, &value);
    RValue_DropLoaded(&value);
  }
  return true;
}
