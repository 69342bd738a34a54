// The flexpanel_* built-ins (68), registered first by the miscellaneous group.
#pragma once

void RegisterFunctions_FlexPanel();
