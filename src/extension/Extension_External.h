// External libraries and the extension queries. Least forms until the extension layer is built:
// the library resolver finds no library (so no external routine can be defined), and no
// extension package exists.
#pragma once
#include <cstdint>

class CInstance;
struct RValue;

// Resolves the library by name and defines the routine in it: its id, or -1. No library is ever
// loaded by a name a script gives.
int32_t ExternalLibrary_Define(const char* library, const char* routine, int32_t callType, int32_t argCount,
                               const uint8_t* argIsString, bool resultIsString);
// Calls external routine id with the arguments; an id no routine has gives -1.
void Extension_CallExternal(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args,
                            RValue* result);
// Releases the library once for every routine defined from it.
void ExternalLibrary_Free(const char* library);

// extension_exists, extension_get_version, extension_get_options, extension_get_option_count,
// extension_get_option_names, extension_get_option_value.
void RegisterFunctions_ExtensionQueries();
