// The time-source built-ins (time_source_*, call_later, call_cancel and the tempo conversions)
// over the operations of TimeSource.h.
#pragma once

void RegisterFunctions_Time();
// Start-up: the time built-ins take their registration slot, and the current_* variables read
// the clock through the date setting.
void Function_Time_Install();
// Installs Date_CurrentTime as the clock behind the current_* built-in variables.
void Date_InstallServices();
