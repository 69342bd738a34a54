#include "builtins/MathArgs.h"
namespace math { void RegisterFunctions_MathArrays() {} }
