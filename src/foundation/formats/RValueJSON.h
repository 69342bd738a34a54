// JSON form of script values (json-c objects).
#pragma once

#include "foundation/values/RValue.h"

struct json_object;

// The JSON form of a value; null is JSON null. Structs become objects of their members and
// those they inherit (own members win), arrays become arrays, and numbers, strings, integers and
// booleans their JSON counterparts; other kinds are JSON null.
json_object* RValueToJSON(const char* key, RValue* value);
