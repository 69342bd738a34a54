// The maths unit: type tests, methods, arrays, numbers and random values, strings, geometry, type
// names and weak references; and the small services other code calls (sign, degree conversion,
// reference validity, placeholder formatting).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/values/MethodObject.h"

// Registers the unit's built-ins in their fixed order.
void RegisterFunctions_Math();
// Puts RegisterFunctions_Math in the "Math.." group of the registration driver and installs the
// unit's services (the method routine behind the argument readers, the JSON reader's reference
// test).
void Function_Math_Install();

double Math_Sign(double x);
double Math_DegToRad(double x);
// Whether a reference (type id, index) designates something that exists.
bool Ref_IsValid(uint32_t typeId, int32_t index);

// Substitutes {0}..{n-1} of the format by the texts; with escapes on, "{{" and "}}" give one brace.
std::string String_FormatPlaceholders(const char* format, const std::vector<std::string>& values, bool escapes);

// While locked, the built-ins that set or randomise the random seed raise an error instead.
void Math_SetSeedLocked(bool locked);

// The method built-in: a method object for function args[1] bound to target args[0].
void F_Method(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
