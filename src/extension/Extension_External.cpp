/*
 * Keeps a process-wide table of native routines and turns script values into native calls and
 * back. Defining a routine looks it up through g_ExternalPlatform, stores a record in g_Table and
 * returns the record's index as its id. A later call by that id converts the arguments into
 * parallel arrays of doubles and texts and picks a thunk compiled for that argument pattern. The
 * platform call path fills the same kind of arrays but finds its function in the extension tables
 * and hands both arrays to the bridge. Freeing a library keeps its records, so ids stay stable
 * until the table is dropped.
 */
#include "extension/Extension_External.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "extension/Extension_Bridge.h"
#include "extension/Extension_Class.h"
#include "extension/Extension_Main.h"
#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/values/RValue.h"
#include "io/AsyncRequest.h"
#include "vm/VM_Args.h"

// ---- The platform layer: this platform loads no library ----

namespace {
// These stubs fill each pointer of the platform struct, so callers go through g_ExternalPlatform
// without testing the pointers for null.
void* NoLibrary(const char*, char*, size_t) { return nullptr; }
void* NoRoutine(void*, const char*, int32_t*, int32_t, const int32_t*) { return nullptr; }
void NoFree(void*) {}
void NoResolve(const char*, char*, size_t) {}
}  // namespace

// The extern declaration in the header gives this const object external linkage; without it a
// namespace-scope const would be private to one source file.
const ExternalPlatform kDefaultExternalPlatform = {NoLibrary, NoRoutine, NoFree, NoResolve};
ExternalPlatform g_ExternalPlatform = kDefaultExternalPlatform;
bool g_ExternalCallsDisabled = false;

namespace {

constexpr int32_t kMaxExternalArgs = 16;
// One more than a routine may declare: the conversion arrays of both call paths.
constexpr int32_t kConvertedArgs = 17;
// Slots are added in steps of this size, so the capacity goes 0, 5, 10 and so on.
constexpr int32_t kTableGrowth = 5;

// One defined routine. The record owns its two strings, which ExternalFunctionTable_Free releases;
// the library handle goes back to null once the library is freed.
struct CExternalFunction {
  char* libraryPath = nullptr;
  void* library = nullptr;  // never called when null
  char* routineName = nullptr;
  void* address = nullptr;
  int32_t callType = 0;     // 0, 1: native conventions (one shape here); 2: the built-in signature
  int32_t argCount = 0;
  int32_t argTypes[kMaxExternalArgs] = {};  // 0 number (double), 1 string (UTF-8 text)
  int32_t returnType = 0;   // 0 number, 1 string
};

struct ExternalFunctionTable {
  // A routine's id is its index here. The array holds pointers, so growing it moves the pointers
  // while the records stay where they are.
  CExternalFunction** slots = nullptr;
  int32_t capacity = 0;
  int32_t count = 0;
  ~ExternalFunctionTable() { ExternalFunctionTable_Free(); }
} g_Table;

// Null matches nothing, not even another null, so a record without a path or name is never taken
// for an existing definition.
bool SameText(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

// ---- Thunks ----
//
// A routine of at most 4 arguments takes each as a double or a text; its shape is its pattern
// code (return digit, then one digit per argument: 1 number, 2 string). Routines of 5 to 16
// arguments take doubles only; their shape is the count and the return type.

struct Answer {
  // Only one field is filled, chosen by the thunk's TextAnswer; the other keeps its default.
  double number = 0;
  const char* text = nullptr;
};

template <bool IsText>
using ArgType = std::conditional_t<IsText, const char*, double>;

// Reads argument k from the array that holds its type. The if constexpr is needed because the two
// returns have unrelated types, and the branch not taken must be discarded to compile.
template <bool IsText>
ArgType<IsText> Pick(const double* numbers, const char* const* texts, size_t k) {
  if constexpr (IsText) return texts[k];
  else return numbers[k];
}

template <bool TextAnswer, unsigned Mask, size_t... K>
Answer CallPattern(void* address, const double* numbers, const char* const* texts, std::index_sequence<K...>) {
  using Result = std::conditional_t<TextAnswer, const char*, double>;
  // The cast rebuilds the routine's real signature, so the compiler passes doubles and pointers
  // the way the calling convention wants. With Mask 2 and two arguments, bit 0 is clear and bit 1
  // is set, which gives Result (*)(double, const char*).
  auto fn = reinterpret_cast<Result (*)(ArgType<((Mask >> K) & 1) != 0>...)>(address);
  Answer a;
  if constexpr (TextAnswer) a.text = fn(Pick<((Mask >> K) & 1) != 0>(numbers, texts, K)...);
  else a.number = fn(Pick<((Mask >> K) & 1) != 0>(numbers, texts, K)...);
  return a;
}

// Ignores its parameter and is always double, so expanding Double<K>... over N indices spells a
// parameter list of N doubles.
template <size_t>
using Double = double;

template <bool TextAnswer, size_t... K>
Answer CallNumbers(void* address, const double* numbers, std::index_sequence<K...>) {
  using Result = std::conditional_t<TextAnswer, const char*, double>;
  auto fn = reinterpret_cast<Result (*)(Double<K>...)>(address);
  Answer a;
  if constexpr (TextAnswer) a.text = fn(numbers[K]...);
  else a.number = fn(numbers[K]...);
  return a;
}

using PatternThunk = Answer (*)(void*, const double*, const char* const*);

// Index: text answer * 31 + (2^n - 1 + mask), n = 0..4 arguments, mask bit k = argument k is a text.
template <bool TextAnswer, size_t N, unsigned Mask>
Answer PatternEntry(void* address, const double* numbers, const char* const* texts) {
  // Count and mask are template parameters, so instances for different shapes share one plain
  // function type and fit in one table.
  return CallPattern<TextAnswer, Mask>(address, numbers, texts, std::make_index_sequence<N>{});
}

// Writes the 2^N entries for one argument count. They start at 2^N - 1, the number of patterns
// with fewer arguments: for N = 3 that is 7, right after the 1 + 2 + 4 entries of the smaller
// counts.
template <bool TextAnswer, size_t N, size_t... M>
constexpr void FillPatterns(std::array<PatternThunk, 62>& table, std::index_sequence<M...>) {
  ((table[(TextAnswer ? 31 : 0) + ((1u << N) - 1) + M] = &PatternEntry<TextAnswer, N, unsigned(M)>), ...);
}

// Each sequence length must be 2^N, or slots would stay null and CallThunk would call through
// them. Each half holds 1 + 2 + 4 + 8 + 16 = 31 entries, and the two return types make 62.
constexpr std::array<PatternThunk, 62> MakePatternTable() {
  std::array<PatternThunk, 62> table{};
  FillPatterns<false, 0>(table, std::make_index_sequence<1>{});
  FillPatterns<false, 1>(table, std::make_index_sequence<2>{});
  FillPatterns<false, 2>(table, std::make_index_sequence<4>{});
  FillPatterns<false, 3>(table, std::make_index_sequence<8>{});
  FillPatterns<false, 4>(table, std::make_index_sequence<16>{});
  FillPatterns<true, 0>(table, std::make_index_sequence<1>{});
  FillPatterns<true, 1>(table, std::make_index_sequence<2>{});
  FillPatterns<true, 2>(table, std::make_index_sequence<4>{});
  FillPatterns<true, 3>(table, std::make_index_sequence<8>{});
  FillPatterns<true, 4>(table, std::make_index_sequence<16>{});
  return table;
}
constexpr std::array<PatternThunk, 62> kPatternThunks = MakePatternTable();

using NumberThunk = Answer (*)(void*, const double*);
template <bool TextAnswer, size_t N>
Answer NumberEntry(void* address, const double* numbers) {
  return CallNumbers<TextAnswer>(address, numbers, std::make_index_sequence<N>{});
}
template <bool TextAnswer, size_t... N>
constexpr std::array<NumberThunk, 12> MakeNumberTable(std::index_sequence<N...>) {
  // Entry i serves i + 5 arguments, so the twelve entries cover 5 to 16.
  return {&NumberEntry<TextAnswer, N + 5>...};
}
// The first index is 1 for a text answer and 0 for a number, the same choice CallThunk makes from
// returnType.
constexpr std::array<NumberThunk, 12> kNumberThunks[2] = {MakeNumberTable<false>(std::make_index_sequence<12>{}),
                                                          MakeNumberTable<true>(std::make_index_sequence<12>{})};

// The pattern code of a routine of at most 4 arguments, or 0 when it has none (more arguments,
// or a type that is neither number nor string).
int32_t PatternCode(const CExternalFunction& f) {
  if (f.argCount < 0 || f.argCount > 4) return 0;
  // The return digit is the lowest, and each argument adds a digit ten times higher. A routine
  // (number, string) returning a string gives 2 + 10 + 200 = 212. A valid code is at least 1,
  // which leaves 0 free to mean none.
  int32_t code = f.returnType == 1 ? 2 : 1, scale = 10;
  for (int32_t k = 0; k < f.argCount; ++k, scale *= 10) {
    if (f.argTypes[k] != 0 && f.argTypes[k] != 1) return 0;
    code += scale * (f.argTypes[k] == 1 ? 2 : 1);
  }
  return code;
}

// Calls the routine through the thunk for its shape. *called tells a refused shape from a routine
// that really answered 0 or null.
Answer CallThunk(const CExternalFunction& f, const double* numbers, const char* const* texts, bool* called) {
  *called = false;
  // A negative count also comes this way, and PatternCode turns it into 0, so no table is indexed
  // with it.
  if (f.argCount <= 4) {
    const int32_t code = PatternCode(f);
    if (code == 0) return {};
    // The code's argument digits as a mask: digit 2 (string) sets the argument's bit.
    unsigned mask = 0;
    for (int32_t k = 0, rest = code / 10; k < f.argCount; ++k, rest /= 10) mask |= unsigned(rest % 10 == 2) << k;
    *called = true;
    // For code 212 the digits after the return digit are 1 then 2, so only bit 1 is set and the
    // mask is 2. The index is 31 + 3 + 2 = 36.
    return kPatternThunks[(f.returnType == 1 ? 31 : 0) + ((1u << f.argCount) - 1) + mask](f.address, numbers, texts);
  }
  // With counts up to 4 handled above and counts over 16 refused here, argCount - 5 stays within 0
  // to 11.
  if (f.argCount > kMaxExternalArgs) return {};
  *called = true;
  return kNumberThunks[f.returnType == 1 ? 1 : 0][size_t(f.argCount - 5)](f.address, numbers);
}

using BuiltinSignature = void (*)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

bool IsNumberKind(uint32_t kind) {
  return kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL || kind == VALUE_REF;
}

void LogMissingRoutine(const char* routine, const char* path, int32_t argCount, const int32_t* argTypes) {
  char types[512] = "";
  size_t at = 0;
  // snprintf returns the length it wanted to write, so after truncation `at` can pass the buffer
  // size. The loop condition then stops before sizeof types - at could wrap around.
  for (int32_t k = 0; k < argCount && at < sizeof types; ++k) {
    const int n = snprintf(types + at, sizeof types - at, k ? ", %d" : "%d", int(argTypes[k]));
    if (n < 0) break;
    at += size_t(n);
  }
  KV_LOG("Could not find function \"%s\" in \"%s\" with argument types [%s].\n", routine, path ? path : "", types);
}

void StoreDescription(CExternalFunction& f, int32_t argCount, const int32_t* argTypes, int32_t returnType) {
  f.argCount = argCount;
  // All 16 entries are rewritten, so redefining a routine from three arguments to one leaves no
  // old types behind. Without argTypes each argument counts as a number.
  for (int32_t k = 0; k < kMaxExternalArgs; ++k) f.argTypes[k] = argTypes && k < argCount ? argTypes[k] : 0;
  f.returnType = returnType;
}

void HandOverCallbacks(const CExternalFunction& f) {
  // The text may stand anywhere in the name, so a prefix or suffix around it still matches.
  if (!f.routineName || !strstr(f.routineName, "RegisterCallbacks") || !f.address) return;
  // Typed pointers come first so that a changed signature of an entry point stops the build;
  // casting straight to void* would hide it.
  int32_t (*create)(int32_t, ...) = CreateDsMap;
  HTTP_REQ_CONTEXT* (*post)(int32_t, int32_t) = AsyncEvent_PostDsMap;
  int32_t (*addReal)(int32_t, const char*, double) = DsMap_AddRealUnchecked;
  int32_t (*addString)(int32_t, const char*, const char*) = DsMap_AddStringUnchecked;
  reinterpret_cast<RegisterCallbacksFn>(f.address)(reinterpret_cast<void*>(post), reinterpret_cast<void*>(create),
                                                   reinterpret_cast<void*>(addReal),
                                                   reinterpret_cast<void*>(addString));
}

}  // namespace

// ---- The table ----

int32_t ExternalFunctionTable_Capacity() { return g_Table.capacity; }
int32_t ExternalFunctionTable_Count() { return g_Table.count; }

// Returns the table to its starting state, so later definitions begin again at id 0. After an
// explicit call the destructor finds capacity 0 and walks no records. Library handles are dropped
// without calling freeLibrary.
void ExternalFunctionTable_Free() {
  for (int32_t i = 0; i < g_Table.capacity; ++i) {
    if (CExternalFunction* f = g_Table.slots[i]) {
      KV_FREE(f->libraryPath);
      KV_FREE(f->routineName);
      delete f;
    }
  }
  KV_FREE(g_Table.slots);
  g_Table.slots = nullptr;
  g_Table.capacity = g_Table.count = 0;
}

int32_t Extension_DefineExternal(void* library, const char* libraryPath, const char* routine, int32_t callType,
                                 int32_t argCount, const int32_t* argTypes, int32_t returnType) {
  if (!library) return -1;
  // The call type is a parameter because the two callers check different ones: the stored type on
  // redefinition, and the type findRoutine left on a new definition. Type 2 has no limits since it
  // bypasses the thunks. For the others, five arguments with one string among them are refused,
  // because the tables above four arguments are for doubles only.
  const auto checkLimits = [&](int32_t type) {
    if (type == 2) return true;
    if (argCount > kMaxExternalArgs) {
      KV_LOG("ERROR :: Extension function %s has too many parameters (limit 16) - has %d\n", routine, argCount);
      return false;
    }
    if (argCount >= 5)
      for (int32_t k = 0; k < argCount; ++k)
        if (argTypes && argTypes[k] != 0) {
          KV_LOG("ERROR :: Extension function %s has more than 4 parameters and they are not all numbers\n", routine);
          return false;
        }
    return true;
  };
  // A match is updated in place and keeps its index, so ids already handed out still name the same
  // routine.
  for (int32_t i = 0; i < g_Table.count; ++i) {
    CExternalFunction* f = g_Table.slots[i];
    if (!f || !SameText(f->libraryPath, libraryPath) || !SameText(f->routineName, routine)) continue;
    if (!checkLimits(f->callType)) return -1;
    StoreDescription(*f, argCount, argTypes, returnType);
    HandOverCallbacks(*f);
    return i;
  }
  if (g_Table.count >= g_Table.capacity) {
    const int32_t capacity = g_Table.capacity + kTableGrowth;
    // The new pointer goes into a local first, so a failed allocation leaves the table's own
    // pointer and capacity untouched.
    auto** slots = static_cast<CExternalFunction**>(KV_REALLOC(g_Table.slots, size_t(capacity) * sizeof(void*)));
    if (!slots) return -1;
    g_Table.slots = slots;
    g_Table.capacity = capacity;
  }
  void* address = g_ExternalPlatform.findRoutine(library, routine, &callType, argCount, argTypes);
  // Checked only after the lookup, since findRoutine receives callType by pointer and may have
  // changed which limits apply.
  if (!checkLimits(callType)) return -1;
  if (!address) {
    if (argTypes) LogMissingRoutine(routine, libraryPath, argCount, argTypes);
    return -1;
  }
  auto* f = new CExternalFunction;
  f->libraryPath = String_Duplicate(libraryPath);
  f->routineName = String_Duplicate(routine);
  f->library = library;
  f->address = address;
  f->callType = callType;
  // The count grows only here, after the checks have passed, so a failed definition uses up no id.
  const int32_t id = g_Table.count++;
  g_Table.slots[id] = f;
  StoreDescription(*f, argCount, argTypes, returnType);
  // Comes last because it calls the routine at once, and by then the record is complete and in the
  // table.
  HandOverCallbacks(*f);
  return id;
}

int32_t Extension_LoadAndDefineExternal(const char* libraryPath, const char* routine, int32_t callType,
                                        int32_t argCount, const int32_t* argTypes, int32_t returnType) {
  char resolved[1024] = {};
  void* library = g_ExternalPlatform.loadLibrary(libraryPath, resolved, sizeof resolved);
  // A null library needs no test here, since Extension_DefineExternal turns it into -1.
  return Extension_DefineExternal(library, libraryPath, routine, callType, argCount, argTypes, returnType);
}

void Extension_CallExternal(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args,
                            RValue* result) {
  // The result becomes the real 0 before the checks, so each early return below leaves the caller
  // a valid value.
  RValue_Free(result);
  *result = {{.val = 0.0}, 0, VALUE_REAL};
  if (id < 0 || id >= g_Table.capacity) return;
  const CExternalFunction* f = g_Table.slots[id];
  if (!f || !f->library) return;
  if (f->callType == 2) {
    // The built-in signature takes the script values as they are, so there is no conversion and no
    // comparison of argc with the declared count.
    reinterpret_cast<BuiltinSignature>(f->address)(*result, self, other, argc, args);
    return;
  }
  if (f->callType > 2 || argc != f->argCount || argc > kConvertedArgs) return;
  double numbers[kConvertedArgs] = {};
  const char* texts[kConvertedArgs] = {};
  // Both arrays are indexed by argument position. A value that does not fit the declared type
  // reaches the routine as 0 or null: a string given for a number leaves numbers[k] at 0.
  for (int32_t k = 0; k < argc; ++k) {
    const uint32_t kind = RValue_Kind(&args[k]);
    if (IsNumberKind(kind)) numbers[k] = QZGR(args, k);
    else if (kind == VALUE_STRING) texts[k] = RValue_GetString(&args[k]);
    else if (kind == VALUE_PTR) texts[k] = static_cast<const char*>(args[k].ptr);
  }
  if (g_ExternalCallsDisabled) return;
  bool called = false;
  const Answer answer = CallThunk(*f, numbers, texts, &called);
  // 17 arguments fit the arrays but no thunk, so a routine declared with 17 ends here and answers
  // the real 0.
  if (!called) return;
  if (f->returnType == 1) RValue_SetString(result, answer.text);
  else *result = {{.val = answer.number}, 0, VALUE_REAL};
}

void Extension_FreeExternalLibrary(const char* libraryPath) {
  char resolved[1024] = {};
  g_ExternalPlatform.resolveLibraryPath(libraryPath, resolved, sizeof resolved);
  bool freed = false;
  for (int32_t i = 0; i < g_Table.count; ++i) {
    CExternalFunction* f = g_Table.slots[i];
    if (!f || !f->library || !SameText(f->libraryPath, resolved)) continue;
    if (!freed) g_ExternalPlatform.freeLibrary(f->library);
    freed = true;
    // The null handle keeps Extension_CallExternal from jumping into a library that is gone. It
    // also makes a second free of the same path skip this record.
    f->library = nullptr;
  }
}

int32_t ExternalLibrary_Define(const char* library, const char* routine, int32_t callType, int32_t argCount,
                               const uint8_t* argIsString, bool resultIsString) {
  int32_t types[kMaxExternalArgs] = {};
  // Flags beyond the sixteenth are not read, but the full argCount is still passed on, so the
  // limit check sees the real number.
  for (int32_t k = 0; k < argCount && k < kMaxExternalArgs; ++k) types[k] = argIsString && argIsString[k] ? 1 : 0;
  return Extension_LoadAndDefineExternal(library, routine, callType, argCount, types, resultIsString ? 1 : 0);
}

void ExternalLibrary_Free(const char* library) { Extension_FreeExternalLibrary(library); }

// ---- The platform call path ----

void Extension_CallPlatformFunction(CInstance*, CInstance*, int32_t id, int32_t argc, RValue* args, RValue* result) {
  const int32_t max = Extension_GetMaxFunctionId();
  // The largest id is -1 until tables are prepared, so each id is refused before that. The result
  // is left as the caller set it.
  if (id < 0 || id > max) {
    KV_LOG("Attempting to call extension function with invalid index %d with max %d\n", int(id), int(max));
    return;
  }
  const CExtensionFunction* f = Extension_GetFunctionById(id);
  if (!f) return;
  // A data file may declare more arguments than the two conversion arrays hold: converting
  // them would write past the arrays, so such a call converts nothing and answers 0.
  if (argc > kConvertedArgs) {
    KV_LOG("Extension function %s called with %d arguments: at most %d can be passed\n",
           f->GetName() ? f->GetName() : "", int(argc), int(kConvertedArgs));
    RValue_Free(result);
    *result = {{.val = 0.0}, 0, VALUE_REAL};
    return;
  }
  double numbers[kConvertedArgs] = {};
  const char* texts[kConvertedArgs] = {};
  for (int32_t k = 0; k < argc; ++k) {
    const uint32_t word = args[k].kind;
    // The whole kind word is compared, so a larger value is skipped. Its position keeps 0 and
    // null, and the arguments after it do not shift.
    if (word > 15) continue;
    if (IsNumberKind(word)) numbers[k] = QZGR(args, k);
    else if (word == VALUE_STRING) texts[k] = QZGS(args, k);
    else if (word == VALUE_PTR) texts[k] = static_cast<const char*>(QZGPtr(args, k));
  }
  const CExtensionPackage* package = f->GetPackage();
  double number = 0;
  const char* text = nullptr;
  IOSExtension_CallMethod(package ? package->GetClassName() : nullptr, f->GetExternalName(), id, argc, texts, numbers,
                          f->GetArgTypes(), &number, &text);
  RValue_Free(result);
  // A text answer wins over a number; if the bridge sets neither, the result is the real 0.
  if (text) RValue_SetString(result, text);
  else *result = {{.val = number}, 0, VALUE_REAL};
}
