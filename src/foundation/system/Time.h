// The engine clock: microseconds of the raw monotonic clock counted from start-up, and the
// capped sleep used for frame pacing. Safe on any thread.
#pragma once
#include <cstdint>

// The longest a single Time_SleepMicroseconds call sleeps.
constexpr int64_t kMaxSleepMicroseconds = 3'000'000;

// Makes now the clock's zero. Called once at start-up, before other threads exist.
void Time_Init();
// Microseconds since the clock's zero; the first call sets the zero when Time_Init has not run.
int64_t Time_GetMicroseconds();
// The clock's zero in microseconds of the raw clock: Time_GetMicroseconds() + Time_GetBase()
// is the absolute uptime that randomize seeds from.
int64_t Time_GetBase();
// Sleeps the calling thread for `microseconds`, at most kMaxSleepMicroseconds. An early
// wake-up is made up; nothing happens for a value of 0 or below.
void Time_SleepMicroseconds(int64_t microseconds);

// The platform behind the clock: the raw clock in nanoseconds and a microsecond sleep.
// Tests install a virtual clock here; Time_SetPlatform returns the previous pair.
struct TimePlatform {
  int64_t (*nowNanoseconds)();
  void (*sleepMicroseconds)(int64_t microseconds);
};
TimePlatform Time_SetPlatform(TimePlatform platform);
