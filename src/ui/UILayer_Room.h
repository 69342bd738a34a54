// What room changes and game restarts ask of the UI layers.
#pragma once
#include "ui/UILayer_Find.h"
