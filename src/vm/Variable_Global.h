// The global variable store: members of the global object keyed by variable id, the per-id
// declared flags beside them, and the global-variables section of a saved game.
#pragma once
#include <cstdint>

class ITypedBuffer;
struct RValue;

struct cARRAY_STRUCTURE {
  int32_t length;
  uint8_t* data;
};
// One byte per global id (id - 100000); bit 0 marks a declared global.
extern cARRAY_STRUCTURE g_GlobalDeclared;

// Sizes the declared flags to 10000 entries, all clear (after the game data is loaded).
void Variable_Global_Init();
// Releases the declared flags.
void Variable_Global_Free();
bool Variable_Global_IsDeclared(int32_t id);
// False when the game has no global slots. An unset global named after a built-in function
// reads as a method for it.
bool Variable_Global_GetVar(int32_t id, int32_t index, RValue* result, bool makeArray, bool readFlag);
void Variable_Global_SetVar(int32_t id, int32_t index, RValue* value);
void Variable_Global_Serialise(ITypedBuffer* buffer);
// True when the section's version word matched the running game's global count.
bool Variable_Global_DeSerialise(ITypedBuffer* buffer, bool restoreAll);
