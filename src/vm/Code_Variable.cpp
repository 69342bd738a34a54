#include "vm/Code_Variable.h"

#include <cstring>

#include "foundation/memory/MemoryManager.h"
#include "vm/Bytecode.h"
#include "vm/Code_Main.h"
#include "vm/NameMap.h"
#include "vm/Variable_BuiltIn.h"

uint32_t g_VariableGlobalCount = 0;
uint32_t g_VariableInstanceCount = 0;
uint32_t g_VariableMaxLocals = 0;

namespace {

// A growable list of owned name copies; position p names id 100,000 + p.
struct NameList {
  char** names = nullptr;
  int32_t length = 0;
  int32_t count = 0;

  void Reset(int64_t room) {
    for (int32_t i = 0; i < count; ++i) KV_FREE(names[i]);
    KV_FREE(names);
    length = int32_t(room);
    count = 0;
    names = length ? static_cast<char**>(KV_ALLOC(size_t(length) * sizeof(char*))) : nullptr;
  }
  void Put(int32_t p, char* name) {
    if (p >= length) {
      const int64_t grown = (3 * int64_t(length) + 2) / 2;
      const int32_t newLength = int32_t(grown > p ? grown : int64_t(p) + 1);
      names = static_cast<char**>(KV_REALLOC(names, size_t(newLength) * sizeof(char*)));
      memset(names + length, 0, size_t(newLength - length) * sizeof(char*));
      length = newLength;
    }
    names[p] = name;
    if (p + 1 > count) count = p + 1;
  }
  int32_t IndexOf(const char* name) const {
    for (int32_t i = 0; i < count; ++i)
      if (names[i] && strcmp(names[i], name) == 0) return i;
    return -1;
  }
};

NameList g_VarNames;     // format 15: ids allocated by the binding and by native code
NameList g_OldVarNames;  // format 14 and older
NameMap* g_pNameMap = nullptr;

NameMap& Names() {
  if (!g_pNameMap) g_pNameMap = new NameMap(8);
  return *g_pNameMap;
}

char* CopyName(const char* name) {
  const size_t size = strlen(name) + 1;
  return static_cast<char*>(memcpy(KV_ALLOC_NOCLEAR(size), name, size));
}

// A new id for a name known nowhere: the next position of the name list.
int32_t AddName(const char* name) {
  const int32_t p = g_VarNames.count;
  g_VarNames.Put(p, CopyName(name));
  NameMap_Insert(&Names(), CopyName(name), VARIABLE_ID_BASE + p);
  return VARIABLE_ID_BASE + p;
}

// A lookup makes no table: the table's presence says that a game's names are loaded.
int32_t MapValue(const char* name) {
  const int32_t* id = g_pNameMap ? g_pNameMap->Find(name) : nullptr;
  return id ? *id : -1;
}

// The tables are set up before any code runs, so no name of the old ones is still in use.
void FreeNameMap() {
  if (!g_pNameMap) return;
  for (auto& e : *g_pNameMap) KV_FREE(const_cast<char*>(e.key));
  delete g_pNameMap;
  g_pNameMap = nullptr;
}

}  // namespace

bool Code_Variable_HasNameMap() { return g_pNameMap != nullptr; }

void Code_Variable_InitTables(uint32_t globalCount, uint32_t listLength, uint32_t unused) {
  g_VarNames.Reset(listLength);
  FreeNameMap();
  g_pNameMap = new NameMap(8);
}

void Code_Variable_Free() {
  g_VarNames.Reset(0);
  g_OldVarNames.Reset(0);
  FreeNameMap();
}

int32_t Code_Variable_Find(const char* name) {
  const int32_t id = MapValue(name);
  return id >= 0 ? id : Variable_BuiltIn_Find(name);
}

int32_t Code_Variable_FindAlloc(const char* name) {
  if (const int32_t* id = Names().Find(name)) return *id;
  // Compares the name, not only its hash: a name whose hash collides with a built-in's is a
  // different variable.
  if (const int32_t builtin = Variable_BuiltIn_Find(name); builtin >= 0) return builtin;
  return AddName(name);
}

int32_t Code_Variable_Lookup(const char* name) { return MapValue(name); }

int32_t Code_Variable_FindByKind(const char* name, int32_t kind) {
  if (const int32_t builtin = Variable_BuiltIn_Find(name); builtin >= 0) return builtin;
  if (kind == 0 || kind == 1 || kind == 2 || kind == 4) return MapValue(name);
  return -1;
}

int32_t Code_Variable_FindOrAddName(const char* name) {
  if (const int32_t id = MapValue(name); id >= 0) return id;
  if (const int32_t builtin = Variable_BuiltIn_Find(name); builtin >= 0) return builtin;
  return AddName(name);
}

int32_t Code_Variable_AddInstanceName(const char* name) {
  if (const int32_t builtin = Variable_BuiltIn_Find(name); builtin >= 0) return builtin;
  int32_t p = g_OldVarNames.IndexOf(name);
  if (p < 0) g_OldVarNames.Put(p = g_OldVarNames.count, CopyName(name));
  return VARIABLE_ID_BASE + p;
}

void NameMap_AddCopy(const char* name, int32_t value) { NameMap_Insert(&Names(), CopyName(name), value); }

const char* Code_Variable_GetName(int32_t id) {
  static const char kUnknown[] = "<unknown variable>";
  if (id < VARIABLE_ID_BASE) return Variable_BuiltIn_GetName(id);
  const int32_t p = id - VARIABLE_ID_BASE;
  if (!Code_IsNewFormat()) return p < g_OldVarNames.count ? g_OldVarNames.names[p] : kUnknown;
  if (p < g_VarNames.count) return g_VarNames.names[p];
  // Names that native code entered into the map directly: the last slot first.
  NameMap& map = Names();
  for (int32_t slot = map.capacity - 1; slot >= 0; --slot) {
    const auto& e = map.entries[slot];
    if (e.hash != 0 && e.value == p) return e.key;
  }
  return kUnknown;
}

// ---- VARI binding ----

namespace {

uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// A NUL-terminated text at a file offset, or null when the offset or the text leaves the file.
const char* TextAt(const uint8_t* base, uint64_t fileSize, uint32_t offset) {
  if (offset >= fileSize) return nullptr;
  const void* end = memchr(base + offset, 0, size_t(fileSize - offset));
  return end ? reinterpret_cast<const char*>(base + offset) : nullptr;
}

// Patches the id into `count` operands along a reference chain starting at the instruction at
// file offset `first`; each operand held the distance to the next reference in its low
// `distanceBits` bits. False at the first link that leaves the file.
bool PatchChain(uint8_t* base, uint64_t fileSize, uint32_t first, uint32_t count, int32_t id, int distanceBits) {
  // Every reference is an instruction with an operand: a longer chain cannot be right.
  if (count > fileSize / 8) return false;
  int64_t at = first;
  for (uint32_t i = 0; i < count; ++i) {
    if (at < 0 || uint64_t(at) + 8 > fileSize) return false;
    uint8_t* operand = base + at + 4;
    const uint32_t old = ReadU32(operand);
    const uint32_t patched = (old & ~VARIABLE_ID_MASK) | (uint32_t(id) & VARIABLE_ID_MASK);
    memcpy(operand, &patched, 4);
    const int shift = 32 - distanceBits;
    at += int32_t(old << shift) >> shift;
  }
  return true;
}

bool VariLoadError(uint32_t entry, const char* what) {
  Code_LoadError("Error on load\nVARI entry %u: %s\n", entry, what);
  return false;
}

}  // namespace

bool VARI_Load(const uint8_t* chunk, uint32_t length, uint8_t* base, uint64_t fileSize) {
  // The 32 bytes are the newer layout's header and first entry; an older chunk of one or two
  // 12-byte entries still names variables that its code uses, so it is bound whatever its size.
  if (length <= 31 && Code_IsNewFormat()) {
    Code_Variable_InitTables(0, 0, 0);
    return false;
  }
  g_VariableGlobalCount = g_VariableInstanceCount = g_VariableMaxLocals = 0;

  if (!Code_IsNewFormat()) {
    for (uint32_t k = 0, at = 0; uint64_t(at) + 12 <= length; ++k, at += 12) {
      const char* name = TextAt(base, fileSize, ReadU32(chunk + at));
      if (!name) return VariLoadError(k, "name outside the file");
      const int32_t id = Code_Variable_AddInstanceName(name);
      if (!PatchChain(base, fileSize, ReadU32(chunk + at + 8), ReadU32(chunk + at + 4), id, 29))
        return VariLoadError(k, "reference chain outside the file");
    }
    return true;
  }

  g_VariableGlobalCount = ReadU32(chunk);
  g_VariableInstanceCount = ReadU32(chunk + 4) ? ReadU32(chunk + 4) : 2;
  g_VariableMaxLocals = ReadU32(chunk + 8);
  Code_Variable_InitTables(g_VariableGlobalCount, (uint64_t(length) + 7) / 20, g_VariableMaxLocals);
  for (uint32_t k = 0, at = 12; uint64_t(at) + 20 <= length; ++k, at += 20) {
    const uint32_t nameOffset = ReadU32(chunk + at);
    if (nameOffset == 0) break;
    const char* name = TextAt(base, fileSize, nameOffset);
    if (!name) return VariLoadError(k, "name outside the file");
    const int32_t id = Code_Variable_FindOrAddName(name);
    if (!PatchChain(base, fileSize, ReadU32(chunk + at + 16), ReadU32(chunk + at + 12), id, 28))
      return VariLoadError(k, "reference chain outside the file");
  }
  return true;
}

int32_t Code_Variable_NameCount() { return Code_IsNewFormat() ? g_VarNames.count : g_OldVarNames.count; }
