/*
 * Keeps the table of native routines and turns function names into the indices that calls carry.
 * Registration routines, run group by group, append entries, and a name map beside the table gives
 * each name's newest index. When a data file loads, each record of its function table is looked up
 * by name and the index found is written over every call site in the record's chain. Registration
 * therefore has to come before binding, because a name that cannot be resolved ends the program.
 * Each change to the table also moves a version number, which tells callers to drop what they kept
 * of an entry.
 */
#include "vm/Code_Function.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "foundation/system/DebugConsole.h"
#include "foundation/memory/MemoryManager.h"
#include "vm/Code_Main.h"
#include "vm/Function_Operators.h"
#include "vm/Script_Main.h"
#include "vm/VM_Error.h"

BuiltinFunction* g_pBuiltinFunctions = nullptr;
int32_t g_BuiltinFunctionCount = 0;
int32_t g_BuiltinFunctionCapacity = 0;
uint32_t g_BuiltinTableVersion = 1;
BuiltinFunction* g_pCurrentBuiltin = nullptr;
// The interpreter's own groups are in place from the start; the other subsystems fill theirs.
RegisterRoutine g_RegisterFunctions[REG_COUNT] = {};
// The comma expression stores the routine while statics are initialized; the flag itself only
// gives that assignment a place to run.
static const bool s_OwnGroups = (g_RegisterFunctions[REG_OPERATORS] = RegisterFunctions_Operators, true);

int32_t (*g_pfnExtensionFindFunctionId)(const char* name) = nullptr;
const char* (*g_pfnExtensionGetFunctionName)(int32_t index) = nullptr;
void (*g_pfnExtensionCallFunction)(CObjectBase* self, CObjectBase* other, int32_t index, int32_t argc, RValue* args,
                                   RValue* result) = nullptr;

namespace {

constexpr int32_t kGrowth = 500;

// Name -> entry index; lives for the whole process.
std::unordered_map<std::string, int32_t>& NameIndex() {
  // Built on first use, so a registration made during static initialization would still find a
  // constructed map.
  static std::unordered_map<std::string, int32_t> index;
  return index;
}

}  // namespace

void Function_Add(const char* name, TRoutine routine, int32_t argCount, bool) {
  if (g_BuiltinFunctionCount >= g_BuiltinFunctionCapacity) {
    const int64_t capacity = int64_t(g_BuiltinFunctionCapacity) + kGrowth;
    // Growing may move the array, so a pointer to an entry must not be held across a registration;
    // an index stays good.
    MemoryManager::Resize(reinterpret_cast<void**>(&g_pBuiltinFunctions), size_t(capacity) * sizeof(BuiltinFunction),
                          "Files/Code/Code_Function", __LINE__);
    g_BuiltinFunctionCapacity = int32_t(capacity);
  }
  const int32_t index = g_BuiltinFunctionCount++;
  ++g_BuiltinTableVersion;
  g_pBuiltinFunctions[index] = {name, routine, argCount, 0, nullptr, nullptr};
  // try_emplace leaves an existing name's index alone, hence the assignment that follows. The
  // older entry keeps its slot, so calls already bound to its index still reach the old routine.
  auto [it, added] = NameIndex().try_emplace(name, index);
  it->second = index;  // the newest entry, also when the error below returns
  if (!added) RaiseError("Function_Add being called twice for the same function name %s", name);
}

void Function_AddLeaf(const char* name, TRoutine routine, int32_t argCount) {
  Function_Add(name, routine, argCount);
  // Looked up by name because Function_Add returns no index; the map already points at the entry
  // just added.
  g_pBuiltinFunctions[NameIndex().at(name)].flags |= BUILTIN_FLAG_LEAF;
}

void Function_AddLeaf(const char* name, TRoutine routine, int32_t argCount, TRealLeaf real) {
  Function_AddLeaf(name, routine, argCount);
  g_pBuiltinFunctions[NameIndex().at(name)].real = real;
}

void Function_AddLeaf(const char* name, TRoutine routine, int32_t argCount, TPickLeaf pick) {
  Function_AddLeaf(name, routine, argCount);
  g_pBuiltinFunctions[NameIndex().at(name)].pick = pick;
}

// The entry is changed in its slot, so call sites already bound to the index reach the new
// routine. argCount stays as registered.
bool Function_Replace(const char* name, TRoutine routine) {
  const auto it = NameIndex().find(name);
  if (it == NameIndex().end()) return false;
  BuiltinFunction& entry = g_pBuiltinFunctions[it->second];
  ++g_BuiltinTableVersion;
  entry.routine = routine;
  // The new routine has not promised what a leaf must keep to, and a number form left behind would
  // go on computing the old routine's result.
  entry.flags &= ~BUILTIN_FLAG_LEAF;
  entry.real = nullptr;
  entry.pick = nullptr;
  return true;
}

bool Function_Find(const char* name, int32_t* index) {
  *index = -1;
  if (!name || !*name) return false;
  // Order decides who wins: a script hides an extension function or built-in of the same name.
  // Script 3 gives 100003, extension function 2 gives 500002, and a built-in gives its plain table
  // index.
  if (const int32_t n = Script_Find(name); n >= 0) {
    *index = n + 100000;
    return true;
  }
  if (const int32_t n = Extension_FindFunctionId(name); n >= 0) {
    *index = n + 500000;
    return true;
  }
  const auto it = NameIndex().find(name);
  if (it == NameIndex().end()) return false;
  *index = it->second;
  return true;
}

void Function_GetByIndex(int32_t index, const char** name, TRoutine* routine, int32_t* argCount) {
  // The outputs are left unwritten here, so a caller has to preset them to notice a bad index.
  if (index < 0 || index >= g_BuiltinFunctionCount) return;
  const BuiltinFunction& entry = g_pBuiltinFunctions[index];
  *name = entry.name;
  *routine = entry.routine;
  *argCount = entry.argCount;
}

const char* Function_GetName(const BuiltinFunction* entry) { return entry ? entry->name : "Unknown Function"; }

void Function_Clear() {
  // The names go with the entries: kept, they would point into a freed table, and registering
  // the built-ins again would raise a duplicate for every name.
  NameIndex().clear();
  KV_FREE(g_pBuiltinFunctions);
  g_pBuiltinFunctions = nullptr;
  g_BuiltinFunctionCount = 0;
  g_BuiltinFunctionCapacity = 0;
  // Counted on rather than reset to 1, so that a version remembered from before the clear does not
  // match the new table.
  ++g_BuiltinTableVersion;
}

namespace {

struct RegisterStep {
  const char* progress;
  RegisterGroup first, last;  // the slots the step runs, in order
};
// Steps name ranges of RegisterGroup, so the enum's order is also the running order: "Torvik.."
// runs REG_TORVIK, REG_OPERATORS, REG_WIN8_STUBS and REG_LAYERS. A slot added outside these ranges
// would never run.
constexpr RegisterStep kSteps[] = {
    {"Game..", REG_GAME, REG_GAME},
    {"Math..", REG_MATH, REG_MATH},
    {"Graphic..", REG_GRAPHICS, REG_GRAPHICS},
    {"File..", REG_FILE, REG_FILE},
    {"Resource..", REG_RESOURCE, REG_RESOURCE},
    {"Interaction..", REG_INTERACTION, REG_INTERACTION},
    {"3D..", REG_D3D, REG_D3D},
    {"Particle..", REG_PARTICLE, REG_PARTICLE},
    {"Misc..", REG_MISC, REG_MISC},
    {"Time..", REG_TIME, REG_TIME},
    {"DS..", REG_DATA_STRUCTURES, REG_DATA_STRUCTURES},
    {"Sound..", REG_SOUND, REG_SOUND},
    {"Physics..", REG_PHYSICS, REG_PHYSICS},
    {"Gamepad..", REG_GAMEPAD, REG_GAMEPAD},
    {"Buffers..", REG_BUFFER, REG_BUFFER_VERTEX},
    {"Networking..", REG_NETWORK, REG_NETWORK},
    {"Shaders..", REG_SHADER, REG_VERTEX_FORMAT},
    {"Torvik..", REG_TORVIK, REG_LAYERS},
    {"Multiplayer..", REG_ROLLBACK, REG_WALLPAPER},
};

}  // namespace

void InitKVLFunctions() {
  // Start-up lines go to the null console: they never show.
  for (const RegisterStep& step : kSteps) {
    g_NullConsole.Output("%s", step.progress);
    for (int32_t slot = step.first; slot <= step.last; ++slot) {
      if (g_RegisterFunctions[slot]) g_RegisterFunctions[slot]();
    }
  }
  g_NullConsole.Output("Fini\n");
}

// ---- FUNC chunk ----

namespace {

uint32_t ReadWord(const uint8_t* p) {
  uint32_t v;
  // Copied bytewise because record and call site offsets come from the file and need not be
  // aligned.
  memcpy(&v, p, 4);
  return v;
}

[[noreturn]] void UnknownFunction(const char* name) {
  char message[1024];
  snprintf(message, sizeof message, "Error on load\nUnable to find function %s\n", name);
  // The name comes from the file, so it is passed as an argument; used as the format, a % in it
  // would be interpreted.
  RaiseError("%s", message);
  VM_Exit(1);
}

}  // namespace

bool FUNC_Load(const uint8_t* chunk, uint32_t length, uint8_t* base, uint64_t fileSize) {
  const bool newFormat = Code_IsNewFormat();
  // The older form has no count: records of 12 bytes (name offset, occurrences, first site) fill
  // the chunk. The newer form puts a count word first, so 28 bytes hold at most (28 - 4) / 12 = 2
  // records.
  uint64_t count = length / 12;
  const uint8_t* records = chunk;
  if (newFormat) {
    count = length >= 4 ? ReadWord(chunk) : 0;
    records = chunk + 4;
    if (length < 4 || 4 + 12 * count > length) {
      Code_LoadError("Error on load\nFUNC chunk: function table outside the chunk\n");
      return false;
    }
  }
  // Every call site is a word of its own, so all chains together hold no more sites than the file
  // has words: a crafted table cannot make the walk cost more than one pass over the file.
  uint64_t sites = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* record = records + 12 * i;
    const uint32_t nameOffset = ReadWord(record);
    const uint32_t occurrences = ReadWord(record + 4);
    // The terminator must lie inside the file too, or reading the name as a C string would run
    // past the image.
    if (nameOffset && (nameOffset >= fileSize || !memchr(base + nameOffset, 0, size_t(fileSize - nameOffset)))) {
      Code_LoadError("Error on load\nFUNC entry %u: name outside the file\n", unsigned(i));
      return false;
    }
    const char* name = nameOffset ? reinterpret_cast<const char*>(base + nameOffset) : "";
    sites += occurrences;
    if (sites > fileSize / 4) {
      Code_LoadError("Error on load\nFUNC entry %u (%s): more call sites than the file holds\n", unsigned(i), name);
      return false;
    }
    int32_t index;
    if (!Function_Find(name, &index)) UnknownFunction(name);

    // Older records point at the call instruction and its operand is 4 bytes on; newer ones point
    // at the operand itself. From here on, position is the operand's offset in both forms.
    uint64_t position = uint64_t(ReadWord(record + 8)) + (newFormat ? 0 : 4);
    for (uint32_t n = 0; n < occurrences; ++n) {
      // The lower bound keeps the instruction word at position - 4 readable. A failure here does
      // not undo sites already patched.
      if (position < 4 || position + 4 > fileSize) {
        Code_LoadError("Error on load\nFUNC entry %u (%s): call site outside the file\n", unsigned(i), name);
        return false;
      }
      // Until it is patched, the operand holds the byte distance to the next site: 24 at offset
      // 100 leads to 124. It must be read before the index overwrites it. The last site's distance
      // is added but never followed.
      const uint32_t next = ReadWord(base + position);
      uint32_t value = uint32_t(index);
      // After an instruction with immediate -11 the operand also carries 5 in its top byte: script
      // 3 (100003, 0x186A3) is stored as 0x050186A3.
      if (newFormat && int16_t(ReadWord(base + position - 4) & 0xFFFF) == -11) value |= 0x05000000u;
      memcpy(base + position, &value, 4);
      position += next;
    }
  }
  return true;
}
