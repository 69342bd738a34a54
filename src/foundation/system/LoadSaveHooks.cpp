/*
 * Defines the one hook table, with every pointer null at first.
 */
#include "foundation/system/LoadSaveHooks.h"

LoadSaveHooks g_LoadSaveHooks = {};
