#include "graphics/Function_Graphics.h"

#include "graphics/Shader.h"
#include "vm/Code_Function.h"

void RegisterFunctions_Graphics() { Function_Add("shader_enable_corner_id", F_ShaderEnableCornerId, 1); }

void Function_Graphics_Install() { g_RegisterFunctions[REG_GRAPHICS] = RegisterFunctions_Graphics; }
