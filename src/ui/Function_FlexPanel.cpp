#include "ui/Function_FlexPanel.h"

void RegisterFunctions_FlexPanel() {}
