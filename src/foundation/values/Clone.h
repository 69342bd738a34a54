// Deep copies of script values: variable_clone and the member copy of objects and instances.
// Shared and cyclic structures stay shared and cyclic in the copy, and methods bound to an object
// inside the copied graph are bound to that object's copy. Main thread only.
#pragma once
#include <cstdint>

#include "foundation/values/ObjectBase.h"

// How deep variable_clone copies when no depth is given.
constexpr int32_t kCloneDefaultDepth = 128;

// The whole deep copy of variable_clone: dest (released by the caller before) receives the copy
// of source, `depth` levels deep; below that, values are shared. Raises "variable_clone :: argument
// is unset" for an unset source and "variable_clone(): Unable to clone a static structure" for a
// static struct; instances and engine objects are shared with a console line.
void Clone_Value(RValue* dest, const RValue* source, int32_t depth);

// Copies every member of source into destination (replacing members of the same slot), each
// value deep-copied `depth` levels as variable_clone does; methods bound to source are bound to
// destination afterwards.
void CloneObjectMembers(CObjectBase* destination, CObjectBase* source, int32_t depth);
