// How the debugger sees game state: script values, structs, instances, variables, the call
// stack and the ds containers, written into a reply. Writers only read; the setters store one
// element as a script assignment would.
#pragma once
#include <cstdint>

#include "debug/DebugWire.h"
#include "foundation/values/RValue.h"

class CObjectBase;
class CInstance;

// Names with ids at or past this limit were not in the game data the debugger holds: they are
// sent in full. Set when the game-data packet is written.
extern int32_t g_DebugKnownNamesLimit;

// The 64-bit identity the debugger names an object or an array by, and the way back: null unless
// the identity names an object the collector still holds.
uint64_t Debug_ObjectIdentity(const CObjectBase* object);
CObjectBase* Debug_FindObject(uint64_t identity);

void Debug_WriteValue(DebugWriter& out, const RValue* value);
void Debug_WriteStruct(DebugWriter& out, CObjectBase* object, bool include);
void Debug_WriteInstance(DebugWriter& out, CInstance* instance);
void Debug_WriteInstanceVariables(DebugWriter& out, CObjectBase* instance, bool include);
void Debug_WriteLocals(DebugWriter& out, CObjectBase* locals, bool include);
void Debug_WriteGlobals(DebugWriter& out, bool include);
void Debug_WritePausedState(DebugWriter& out, int32_t flags);
void Debug_WriteRunningState(DebugWriter& out, int32_t flags);
void Debug_WriteOutputText(DebugWriter& out);

// Container types of the page and set requests.
enum DebugContainer : uint32_t { kDebugList, kDebugMap, kDebugStack, kDebugQueue, kDebugPriority, kDebugGrid };
// A page of a container (start < 0: the whole container when it is small); false when the type is
// none of the six (nothing written).
bool Debug_WriteContainerPage(DebugWriter& out, uint32_t type, int32_t index, int32_t start);
// Stores a value into an existing element; false when the container or the position is missing.
bool Debug_SetContainerItem(uint32_t type, int32_t index, int32_t position, int32_t second, const RValue* value);

// Memory figures of the frame status and the state reply: heap bytes in use less the engine's
// pools (with its remembered peak), and the pools.
void Debug_GetMemoryStats(int64_t* used, uint64_t* pool);
