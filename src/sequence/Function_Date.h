// The date built-ins: dates are days since 30 December 1899 00:00 UTC (the fraction is the time
// of day), broken down and built in local time or in UTC by the time-zone setting.
#pragma once
#include <ctime>

// True (local time) at start; date_set_timezone changes it for the rest of the run.
extern bool g_DateLocalTime;

void RegisterFunctions_Date();
// The current time broken down, local or UTC by the setting; the record is shared and valid
// until the next breakdown (null when the clock cannot be broken down).
const tm* Date_CurrentTime();
