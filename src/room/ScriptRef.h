// The check every script setter of rooms, cameras and layers makes on a value it will later run.
#pragma once

struct RValue;

// Accepts a number, int32, int64 or bool (a script index), a method object or a script
// reference; anything else raises "<builtin> :: invalid script reference" and answers false.
bool Script_ValidateRef(const RValue* value, const char* builtinName);
