// What other subsystems read of the ds handle tables: a list by index, free slots for the JSON
// decoder, the slot arrays of the main-thread kinds, the usage report of every kind, a map filled
// with any value, and the body of ds_grid_create.
#pragma once
#include <cstdint>

#include "foundation/ds/DsHandleTable.h"

// The list in slot index; an index outside the table or an empty slot raises "Data structure
// with index does not exist." and gives null.
DsList* DsList_Get(int32_t index);
// The lowest free list slot (the table grows as needed); the caller holds the ds mutex and stores
// the new list there. -1 when the table cannot grow.
int32_t DsList_FindFreeIndex();

// The slot arrays and their lengths (slots handed out so far).
DsStack** DsStack_GetTable(int32_t* length);
DsQueue** DsQueue_GetTable(int32_t* length);
DsPriority** DsPriority_GetTable(int32_t* length);
DsGrid** DsGrid_GetTable(int32_t* length);

// Usage reports: the number of live containers, the highest live index (-1 when none) and the
// table length.
int32_t DsStack_GetUsage(int32_t* highest, int32_t* length);
int32_t DsQueue_GetUsage(int32_t* highest, int32_t* length);
int32_t DsList_GetUsage(int32_t* highest, int32_t* length);
int32_t DsMap_GetUsage(int32_t* highest, int32_t* length);
int32_t DsPriority_GetUsage(int32_t* highest, int32_t* length);
int32_t DsGrid_GetUsage(int32_t* highest, int32_t* length);

// key -> a copy of the value, added as ds_map_add does (a present key keeps its value). False
// when index names no map.
bool DsMap_AddValue(int32_t index, const char* key, const RValue* value);

// ds_grid_create: result becomes the handle of a new width x height grid of zeros. A negative
// size raises "ds_grid_create :: invalid ds_grid size (%d, %d)" and leaves the handle with index
// -1; nothing is made.
void DsGrid_New(RValue* result, int32_t width, int32_t height);
