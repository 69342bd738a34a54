/*
 * Defines the single process-wide hook table, value-initialised at start.
 */
#include "foundation/LoadSaveHooks.h"

LoadSaveHooks g_LoadSaveHooks = {};
