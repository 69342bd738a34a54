// Setting an array's length: shared by the array built-ins and the other units that size arrays.
#pragma once
#include <cstdint>

struct ArrayRef;

// Sets the length (below 0: 0). Elements past the new length are released and left undefined;
// growing past the capacity takes exactly the new length, the new elements real 0. Always 1.
int32_t ScriptArray_Resize(ArrayRef* array, int32_t length);
