// The extension packages' set-up and tear-down around a run's game. Least forms until native
// extensions are built: there is nothing to initialise, and both succeed.
#pragma once

bool Extension_Initialize();
bool Extension_Finalize();
