// The script table: scripts are numbered by slot (id = index + 100,000) and each runs through its
// code record. The SCPT chunk fills the table; preparing the game links every script to its code
// and runs the global initialisation code of the GLOB chunk.
#pragma once
#include <cstdint>
#include <vector>

#include "foundation/values/RValue.h"
#include "vm/Script_Class.h"

struct ArrayRef;

extern CScript** Script_Main_items;  // null for empty slots
extern int32_t Script_Main_number;
// The script table's stamp, changed by every change of the table or of the code record a script
// of it runs (Script_TableChanged): a direct call's entry keeps the code it found together with
// the stamp it found it under, and checks only the stamp while the two stay the same. The stamp
// is a count in bits 48 to 62, never 0, so that a code's address (below 2^48) or'd with it gives
// the address back under an xor; once the count runs out, bit 63 alone, which no entry keeps:
// every call then looks at the table.
extern uint64_t g_ScriptTableStamp;
void Script_TableChanged();
// The prototype of function objects: a "[[Method]]" struct whose "toString" gives "function"
// and the function's name. Made by Script_Prepare.
extern CObjectBase* g_pGlobalFunctionPrototype;

// Forgets a previous table (before the SCPT chunk is loaded).
void Script_Init();
// Builds the table from the SCPT chunk of a data file image of fileSize bytes. A chunk or record
// that points outside the file is a load error (false).
bool Script_Load(const uint8_t* chunk, uint32_t length, const uint8_t* base, uint64_t fileSize);
// The code indices of the GLOB chunk, run in order by Script_Prepare (the loader hands them over).
void Script_SetGlobalCode(const uint32_t* indices, int32_t count);
// Links every script to its code, then runs the global code as events of the global struct
// while the game has not ended. False (after "COMPILATION ERROR in Script: %s\n%s") when a
// script's code cannot be made.
bool Script_Prepare();
// Frees the table, the global code and the caches.
void Script_Free();
void Script_Shutdown();

// Script index of exactly this name, or -1.
int32_t Script_Find(const char* name);
// Script id of "kvl_Script_" + name or of the name itself (the highest slot wins), or -1.
int32_t Script_FindId(const char* name);
// By-name path of asset_get_index: a ref to the asset of that name (true), else the number -1.
bool Asset_RefFromName(const char* name, RValue* result);
// The script in a slot, or null (index below 0 or not below the count).
CScript* Script_GetByIndex(int32_t index);
// The static struct of a script or function index (100000 and above), made on first use; null
// below 100000 or when no script or code has that index.
CObjectBase* Script_GetStaticStruct(int32_t functionIndex);
int32_t Script_Count();
// Index or id (values above 99999 are ids).
bool Script_Exists(int32_t indexOrId);
// Without a leading "kvl_Script_"; "<undefined>" for an invalid index or an empty slot.
const char* Script_GetName(int32_t indexOrId);
// Every slot's id, empty slots included.
void Script_AllIds(std::vector<int32_t>& ids);
// The script whose code record has that index / whose compiled routine record holds that
// routine, or null; results (misses too) are cached.
CScript* Script_FindByCodeIndex(int32_t codeIndex);
CScript* Script_FindByFunction(const void* routine);

// Runs a script (id above 99999) or a built-in from native code with the given arguments as the
// current ones; false when the id names neither. The current arguments are restored on every way
// out.
bool Script_Perform(int32_t id, CObjectBase* self, CObjectBase* other, int32_t argc, RValue* result, RValue* args);
bool Script_PerformWithArgArray(int32_t id, CObjectBase* self, CObjectBase* other, int32_t argc, RValue* result,
                                ArrayRef* array);
