// Asynchronous event maps: the ds_maps (text keys; number or text values) by which native code
// hands the result of an asynchronous operation to the scripts. A producer builds one with
// CreateDsMap (any thread), posts it with an event code, and the frame loop dispatches it with
// async_load holding its index, then destroys it.
#pragma once
#include <cstdint>

class DsMap;

// The backing value of the built-in variable async_load: the index of the map being dispatched,
// -1 outside a dispatch.
extern int32_t g_AsyncLoad;

// A new map registered in the ds_map table; its index. count entries follow, three arguments
// each: the key (const char*, null meaning the empty text), a double, and a text (const char*):
// the value is a copy of the text, or the number when the text is null. A repeated key keeps its
// first value. Safe on any thread: the map is private until it is registered under the ds mutex.
int32_t CreateDsMap(int32_t count, ...);

// The map in slot index, or null (negative, beyond the table, or empty).
DsMap* DsMap_Get(int32_t index);
// Adds a copy of the key -> the number under the ds mutex; false for a null key or no map (true
// also when the key was present and nothing was added).
bool DsMap_AddReal(int32_t index, const char* key, double value);

// Destroys the map in slot index as ds_map_destroy does. An index outside the table or an empty
// slot writes "DestroyDsMap Attempting to destroy map that has already been destroyed %d\n" to
// the console unless quiet; nothing else happens.
void DestroyDsMap(int32_t index, bool quiet);

// Identity of the map in slot index (0 for none): different for every map of the process, so a
// map made later in a freed slot is told apart from the one that was there.
uint64_t DsMap_GetIdentity(int32_t index);
// DestroyDsMap for the end of an event's dispatch: destroys the map in slot index only when it is
// still the map of that identity. When the event's scripts destroyed it (and maybe a new map took
// the slot), the console gets DestroyDsMap's message unless quiet, and the slot is left alone.
void DestroyDsMapOfIdentity(int32_t index, uint64_t identity, bool quiet);

// AsyncEvent_PostDsMap (map index, event code) -> the new pending request: the asynchronous
// request queue installs it; from the post on the map belongs to the request.
using AsyncPostDsMapHook = void* (*)(int32_t mapIndex, int32_t eventCode);
void SetAsyncPostDsMapHook(AsyncPostDsMapHook hook);
// Posts through the hook. With none installed there is nobody to dispatch to: the map is
// destroyed at once, as after a dispatch that no instance received, and the result is null.
void* AsyncEventMap_Post(int32_t mapIndex, int32_t eventCode);

// The name of an event code in messages ("HTTP", "Save-Load", ... or "<unknown>").
const char* AsyncEvent_Name(int32_t eventCode);
