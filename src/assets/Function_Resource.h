// The resource unit's built-ins: sprites, fonts, scripts, paths, timelines, objects, rooms,
// assets and tags. Each run of the registration table belongs to the unit that owns its
// routines.
#pragma once

void RegisterFunctions_Resource();
// Puts RegisterFunctions_Resource in the "Resource.." group of the registration driver.
void Function_Resource_Install();
// The font run of the resource table.
void RegisterResource_Fonts();
// The skeleton built-ins (registered with the graphics group).
void RegisterFunctions_Skeleton();
// The vector-sprite anti-aliasing and cache settings built-ins (the end of the display run of
// the graphics group).
void RegisterFunctions_Vector();
