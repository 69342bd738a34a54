// The flex-panel built-ins of the UI layers. Least form until the UI subsystem is built: none
// are registered.
#pragma once

void RegisterFunctions_FlexPanel();
