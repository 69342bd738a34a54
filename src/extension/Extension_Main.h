// The game's extension packages (from the data file's EXTN chunk), the per-id call tables that
// make their functions callable, the start and end hooks, and the reads behind the extension_*
// built-ins.
//
// Loading: the first chunk pass calls Extension_Reset when it starts, then Extension_Load and
// Extension_Prepare when it meets EXTN. Calls: the interpreter reaches Extension_CallFunction,
// the name lookup and the name-by-id query through the hooks of vm/Code_Function.h, which
// Extension_Reset installs.
#pragma once
#include <cstdint>

class CExtensionPackage;
class CExtensionFunction;
class CInstance;
struct RValue;

// Forgets every package and call table, and installs the interpreter's extension hooks.
void Extension_Reset();

// Reads an EXTN payload (every offset counts from `form`, the file's first byte) into the package
// table. Every offset and count is checked against the file: an entry whose offset lies outside it,
// or whose list runs past it, is not read and keeps its defaults; a file-list or option-list
// offset of 0 gives an empty list. Returns 0.
int32_t Extension_Load(const uint8_t* payload, uint32_t length, const uint8_t* form, uint64_t fileSize);

// Builds the per-id call tables from the loaded packages. False (with a load error raised) when
// the tables cannot be allocated.
bool Extension_Prepare();

// Calls extension function `id`: true when a call was made. The caller presets the result to
// undefined; an id out of range or without a callable function leaves it so.
bool Extension_CallFunction(CInstance* self, CInstance* other, int32_t id, int32_t argc, RValue* args,
                            RValue* result);

// Runs every file's initialisation (or finalisation) function; false, with the error raised,
// stops at the first that cannot be found or fails.
bool Extension_Initialize();
bool Extension_Finalize();

// The package table (slots of a null record offset hold null).
int32_t Extension_GetPackageCount();
CExtensionPackage* Extension_GetPackage(int32_t index);
// The first present package of exactly that name, or -1.
int32_t Extension_FindPackageIndex(const char* name);

// The call tables as Extension_Prepare built them: the largest id, the function and the call
// kind of an id (-1 none, 0 external routine, 2 platform bridge) and its external routine.
int32_t Extension_GetMaxFunctionId();
CExtensionFunction* Extension_GetFunctionById(int32_t id);
int32_t Extension_GetCallKind(int32_t id);
int32_t Extension_GetExternalIndex(int32_t id);

// The interpreter's name queries (also reached through the vm hooks).
int32_t Extension_LookupFunctionId(const char* name);
const char* Extension_LookupFunctionName(int32_t id);

// Results of the extension_* built-ins. A package index outside the table leaves the result as
// it is (undefined).
void Extension_GetVersion(int32_t package, RValue* result);
void Extension_GetOptionCount(int32_t package, RValue* result);
void Extension_GetOptions(int32_t package, RValue* result);
void Extension_GetOptionNames(int32_t package, RValue* result);
// The typed value: string (type 2), number (type 1, read as a float), bool (type 0, true only for
// "True"), undefined for another type or a missing option.
void Extension_GetOptionValue(int32_t package, const char* option, RValue* result);
