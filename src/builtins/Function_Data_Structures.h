// The ds_* built-ins: stacks, queues, lists, maps, priority queues and grids that scripts hold by
// handle (a ref whose type id names the kind and whose index names the slot), and the secure map
// files bound to the device.
#pragma once
#include <cstdint>

#include "foundation/values/MethodObject.h"

// True when the container of that ds type id (REFID_DS_*) and slot exists.
bool Ds_Exists(uint32_t type, int32_t index);
// Registers the ds_* built-ins in their fixed order.
void RegisterFunctions_DataStructures();
// Puts RegisterFunctions_DataStructures in the "DS.." group of the registration driver. Start-up
// calls it before the data file is read.
void Function_DataStructures_Install();

// ds_grid_set and ds_grid_get have a checked routine (cells outside the grid warned about) and an
// unchecked one for release mode; the runner switches between them.
struct DsAccessorPair {
  const char* name;
  TRoutine checked, unchecked;
};
extern const DsAccessorPair g_DsGridAccessors[2];

// ds_grid_to_mp_grid's conversion, installed by the owner of the motion-planning grids: (motion
// planning grid, ds_grid, callable or null), raising its own errors. Null: there are no motion
// planning grids, and every call is refused as naming an invalid grid.
extern bool (*g_pfnMPGridFromDsGrid)(int32_t mpGrid, int32_t dsGrid, RValue* callable);
