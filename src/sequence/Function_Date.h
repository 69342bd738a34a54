// The date and time built-ins. Least form until the time-source subsystem is built: the names are
// registered and answer 0.
#pragma once

void RegisterFunctions_Date();
