// Variable names and ids. Ids below 100,000 are built-in variables; every other variable and
// member name gets 100,000 + its position in the variable name list. The VARI chunk names the
// variables of the compiled code and patches their ids into the code's operands at load.
#pragma once
#include <cstdint>

// Header values of the VARI chunk (format 15 and newer), 0 before one is loaded.
extern uint32_t g_VariableGlobalCount;    // global variables: the global object's size
extern uint32_t g_VariableInstanceCount;  // slot count of new structs (2 when the file gives 0)
extern uint32_t g_VariableMaxLocals;      // size of the locals objects of calls

// Empties the variable name list with room for listLength names and makes a new empty name
// map. The global count and the third argument are not used by bytecode games.
void Code_Variable_InitTables(uint32_t globalCount, uint32_t listLength, uint32_t unused);

// Frees every table (at exit).
void Code_Variable_Free();
// Whether the name map exists: the game's code has been (or is being) loaded.
bool Code_Variable_HasNameMap();

// The name map's id when present and >= 0, else the built-in index, else -1.
int32_t Code_Variable_Find(const char* name);
// As Find, but a name that is neither known nor built in gets a new id.
int32_t Code_Variable_FindAlloc(const char* name);
// The name map only: id or -1.
int32_t Code_Variable_Lookup(const char* name);
// Built-ins first; then the name map for kinds 0, 1, 2 and 4; else -1.
int32_t Code_Variable_FindByKind(const char* name, int32_t kind);
// The VARI binding's lookup: the name map, a built-in, or a new id.
int32_t Code_Variable_FindOrAddName(const char* name);
// The older format's ids: built-ins, else the position in the old-format name list (appended
// when new) + 100,000.
int32_t Code_Variable_AddInstanceName(const char* name);
// Enters a copy of the name with the value into the name map.
void NameMap_AddCopy(const char* name, int32_t value);
// The name of an id; "<unknown variable>" when no name is known.
const char* Code_Variable_GetName(int32_t id);
// Names in the variable name list (ids 100,000 up to 100,000 + this count have their names there).
int32_t Code_Variable_NameCount();

// Binds the VARI chunk: allocates the ids of its names and patches every referencing operand
// of the code. Every name offset and chain link is checked against the data file's bounds: a
// corrupt chunk stops with a load error (returns false) and writes nothing outside the file.
// False also for a newer-format chunk of 31 bytes or less, which leaves the tables empty.
bool VARI_Load(const uint8_t* chunk, uint32_t length, uint8_t* base, uint64_t fileSize);
