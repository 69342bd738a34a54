// The resource unit's built-ins: so far the sprite queries.
#pragma once

void RegisterFunctions_Resource();
// Puts RegisterFunctions_Resource in the "Resource.." group of the registration driver.
void Function_Resource_Install();
// The skeleton built-ins, registered with the resource family.
void RegisterFunctions_Skeleton();
// The vector-sprite anti-aliasing and cache settings built-ins.
void RegisterFunctions_Vector();
