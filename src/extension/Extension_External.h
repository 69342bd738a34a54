// External routines and the platform call path.
//
// An extension function reaches native code on one of two paths. External routines are routines
// of dynamic libraries, defined by library path, routine name and argument types, kept in one
// process-wide table (also used by external_define, external_call and external_free) and called
// through a thunk matching their argument pattern. The platform call path converts the arguments
// to numbers and texts and hands them to the extension bridge, which calls a method of a created
// native extension object. This platform's library loader never gives a library, so no routine
// is ever bound and every extension function of the data file takes the platform path; the
// table, its limits and its messages work all the same (a test can install another loader).
#pragma once
#include <cstddef>
#include <cstdint>

class CInstance;
struct RValue;

// The platform layer's library operations. The defaults are this platform's: no library, no
// routine, and freeing or resolving does nothing. Tests may swap in their own.
struct ExternalPlatform {
  void* (*loadLibrary)(const char* file, char* resolvedPath, size_t size);
  // May change the call type. Argument types: 0 number, 1 string.
  void* (*findRoutine)(void* library, const char* routine, int32_t* callType, int32_t argCount,
                       const int32_t* argTypes);
  void (*freeLibrary)(void* library);
  void (*resolveLibraryPath)(const char* path, char* output, size_t size);
};
extern ExternalPlatform g_ExternalPlatform;
// The defaults, to put back after a test.
extern const ExternalPlatform kDefaultExternalPlatform;

// Set by the runner's "-ext" option: every call thunk returns at once without calling.
extern bool g_ExternalCallsDisabled;

// The engine's entry points handed to a routine whose name contains "RegisterCallbacks", in this
// order: AsyncEvent_PostDsMap, CreateDsMap, DsMap_AddRealUnchecked, DsMap_AddStringUnchecked.
using RegisterCallbacksFn = void (*)(void*, void*, void*, void*);

// Defines a routine: its id, or -1. A null library gives -1 silently; a routine already defined
// from the same library path under the same name is redefined in place and keeps its id.
// Argument types: 0 number, 1 string; return type 0 number, 1 string; call type 2 is the
// engine's built-in signature (result, self, other, argument count, arguments).
int32_t Extension_DefineExternal(void* library, const char* libraryPath, const char* routine, int32_t callType,
                                 int32_t argCount, const int32_t* argTypes, int32_t returnType);
// Asks the platform loader for the library, then defines the routine in it.
int32_t Extension_LoadAndDefineExternal(const char* libraryPath, const char* routine, int32_t callType,
                                        int32_t argCount, const int32_t* argTypes, int32_t returnType);
// Calls routine id; the result is always written (the real 0 when nothing is called).
void Extension_CallExternal(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args,
                            RValue* result);
// Every routine defined from the (resolved) library path loses its library; the library is freed
// once.
void Extension_FreeExternalLibrary(const char* libraryPath);
// The platform path of extension function id: numbers and texts to the bridge, its answer back.
void Extension_CallPlatformFunction(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args,
                                    RValue* result);

// The number of table slots and of defined routines (for tests and diagnostics).
int32_t ExternalFunctionTable_Capacity();
int32_t ExternalFunctionTable_Count();
// Drops every record (process exit, and tests).
void ExternalFunctionTable_Free();

// The external_* built-ins' entry points: argument string flags as external_define reads them.
int32_t ExternalLibrary_Define(const char* library, const char* routine, int32_t callType, int32_t argCount,
                               const uint8_t* argIsString, bool resultIsString);
void ExternalLibrary_Free(const char* library);

// extension_exists, extension_get_version, extension_get_options, extension_get_option_count,
// extension_get_option_names, extension_get_option_value.
void RegisterFunctions_ExtensionQueries();
