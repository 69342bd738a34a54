// The registration routines of the ds families, run in this order by
// RegisterFunctions_DataStructures.
#pragma once

void RegisterFunctions_DsStackQueue();
void RegisterFunctions_DsList();
void RegisterFunctions_DsMap();
void RegisterFunctions_DsPriority();
void RegisterFunctions_DsGrid();
