// The built-in function registry: every native routine that scripts call by name is entered once
// at start-up; calls name a built-in by its index in the table. Built-ins, scripts and extension
// functions share one index space:
//   0 .. count - 1     built-in entry
//   100000 + n         script n
//   500000 + n         extension function n
#pragma once
#include <cstdint>

#include "foundation/values/MethodObject.h"  // TRoutine: (result, self, other, argc, args)

// The number forms of a leaf (below), called with arguments that are all numbers (reals).
// A real leaf's result is always a number without flags: the one `real` computes.
using TRealLeaf = double (*)(const RValue* args, int32_t argc);
// A pick leaf's result is always a whole copy of one of its arguments: the one `pick` names
// (-1: the number 0 without flags).
using TPickLeaf = int32_t (*)(const RValue* args, int32_t argc);

struct BuiltinFunction {
  const char* name;  // not copied: registrations pass literals
  TRoutine routine;
  int32_t argCount;  // -1 accepts any number
  uint32_t flags = 0;  // BUILTIN_FLAG_*
  // A leaf's number form, when it has one (at most one of them): what `routine` gives, on number
  // arguments, without a result written through memory. The interpreter calls it in place of the
  // routine.
  TRealLeaf real = nullptr;
  TPickLeaf pick = nullptr;
};

// A leaf: given only numbers (reals) as arguments, the routine reads them and writes a number as
// its result, and does nothing else. It runs no script, makes no collected object, stores no
// reference, reads nothing of the interpreter's state (the running frame, the level's
// arguments, the current built-in), raises no error and changes nothing a later call would see.
// The interpreter calls such a routine straight from its loop, without the scope every other
// built-in call has; any argument of another kind takes the general call.
constexpr uint32_t BUILTIN_FLAG_LEAF = 1;

extern BuiltinFunction* g_pBuiltinFunctions;
extern int32_t g_BuiltinFunctionCount;
extern int32_t g_BuiltinFunctionCapacity;
// Changes whenever an index may come to name another routine or number form (an entry added or
// replaced, the table cleared or swapped): what a caller kept of an entry holds while it is the
// same.
extern uint32_t g_BuiltinTableVersion;

// The entry of the built-in being called, or null. The interpreter sets it around every built-in
// call (and restores the previous one after), so that reader errors name the built-in.
extern BuiltinFunction* g_pCurrentBuiltin;

// Appends an entry (the table grows by 500). A name registered before raises "Function_Add being
// called twice for the same function name %s"; the name then maps to the newest entry.
void Function_Add(const char* name, TRoutine routine, int32_t argCount, bool unused = false);
// Function_Add of a leaf (BUILTIN_FLAG_LEAF): the routine must keep to what the flag promises.
void Function_AddLeaf(const char* name, TRoutine routine, int32_t argCount);
// Function_AddLeaf with the leaf's number form: `real` (`pick`) must give, for every list of
// number arguments, exactly the result `routine` writes.
void Function_AddLeaf(const char* name, TRoutine routine, int32_t argCount, TRealLeaf real);
void Function_AddLeaf(const char* name, TRoutine routine, int32_t argCount, TPickLeaf pick);
// The real form of a routine that always writes a number without flags, made of the routine
// itself (inlined: the result it writes stays in registers).
template <TRoutine R>
double RealLeafOf(const RValue* args, int32_t argc) {
  RValue result;
  R(result, nullptr, nullptr, argc, const_cast<RValue*>(args));
  return result.val;
}
// Function_AddLeaf of a routine that always writes a number without flags, with its real form.
template <TRoutine R>
void Function_AddRealLeaf(const char* name, int32_t argCount) {
  Function_AddLeaf(name, R, argCount, &RealLeafOf<R>);
}
// Swaps the routine of a registered name; false (nothing changed) for an unknown name. The new
// routine is no leaf, whatever the old one was.
bool Function_Replace(const char* name, TRoutine routine);
// Scripts first, then extension functions, then built-ins: the index in the shared space, or -1.
bool Function_Find(const char* name, int32_t* index);
// Stores the entry's fields for 0 <= index < count; stores nothing otherwise.
void Function_GetByIndex(int32_t index, const char** name, TRoutine* routine, int32_t* argCount);
// "Unknown Function" for null.
const char* Function_GetName(const BuiltinFunction* entry);
// Frees the entry array and forgets the names (end of a run).
void Function_Clear();

// The registration driver: writes each group's progress word to the console and runs the group's
// registration routines in their fixed order.
void InitKVLFunctions();

// Registration routines of the subsystems that own the built-ins. Each slot is empty until its
// subsystem installs its routine at start-up (before the data file is read); empty slots register
// nothing.
enum RegisterGroup : int32_t {
  REG_GAME, REG_MATH, REG_GRAPHICS, REG_FILE, REG_RESOURCE, REG_INTERACTION, REG_D3D, REG_PARTICLE,
  REG_MISC, REG_TIME, REG_DATA_STRUCTURES, REG_SOUND, REG_PHYSICS, REG_GAMEPAD, REG_BUFFER,
  REG_BUFFER_VERTEX, REG_NETWORK, REG_SHADER, REG_VERTEX_FORMAT, REG_TORVIK, REG_OPERATORS,
  REG_WIN8_STUBS, REG_LAYERS, REG_ROLLBACK, REG_WALLPAPER, REG_COUNT
};
using RegisterRoutine = void (*)();
extern RegisterRoutine g_RegisterFunctions[REG_COUNT];

// The interpreter's own built-in debug_get_callstack: the misc group registers it in its place.
void RegisterFunctions_VM();

// Binds the FUNC chunk: resolves each record's name with Function_Find and patches the function
// index into every call site of its chain (in place, in the data file image of fileSize bytes).
// A chunk that points outside the file is a load error (false), and nothing is written outside
// the image. A name that resolves to nothing raises "Error on load\nUnable to find function %s\n"
// and exits with status 1.
bool FUNC_Load(const uint8_t* chunk, uint32_t length, uint8_t* base, uint64_t fileSize);

// ---- Extension functions: the extension layer installs these when a data file loads (its
// Extension_Reset); null, as before any load, there are none ----
extern int32_t (*g_pfnExtensionFindFunctionId)(const char* name);
extern const char* (*g_pfnExtensionGetFunctionName)(int32_t index);
extern void (*g_pfnExtensionCallFunction)(CObjectBase* self, CObjectBase* other, int32_t index, int32_t argc,
                                          RValue* args, RValue* result);
inline int32_t Extension_FindFunctionId(const char* name) {
  return g_pfnExtensionFindFunctionId ? g_pfnExtensionFindFunctionId(name) : -1;
}
inline const char* Extension_GetFunctionName(int32_t index) {
  return g_pfnExtensionGetFunctionName ? g_pfnExtensionGetFunctionName(index) : nullptr;
}
