/*
 * Reads the clock through a swappable function pointer, cuts nanoseconds to microseconds and
 * measures from a base that Time_Init stores or the first reader claims. The sleep times itself
 * with the same clock, so a replacement clock has to advance while its sleep runs, or the loop
 * never ends.
 */
#include "foundation/system/Time.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <ctime>

namespace {

int64_t RawClockNanoseconds() {
  // The raw clock is never slewed by time adjustments.
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void PlatformSleep(int64_t microseconds) {
  timespec ts{time_t(microseconds / 1'000'000), long(microseconds % 1'000'000) * 1000};
  nanosleep(&ts, nullptr);  // an interrupted sleep is made up by the caller's loop
}

constexpr int64_t kUnset = INT64_MIN;

std::atomic<int64_t (*)()> s_now{RawClockNanoseconds};
std::atomic<void (*)(int64_t)> s_sleep{PlatformSleep};
std::atomic<int64_t> s_base{kUnset};

int64_t RawMicroseconds() { return s_now.load(std::memory_order_relaxed)() / 1000; }

// The zero, taken from `now` by the first caller when Time_Init has not run.
int64_t BaseOr(int64_t now) {
  int64_t base = s_base.load(std::memory_order_acquire);
  if (base != kUnset) return base;
  // When threads race here one exchange succeeds; a failed one loads the winner's value into
  // `base`, so all return the same zero.
  return s_base.compare_exchange_strong(base, now, std::memory_order_acq_rel) ? now : base;
}

}  // namespace

void Time_Init() { s_base.store(RawMicroseconds(), std::memory_order_release); }

int64_t Time_GetMicroseconds() {
  int64_t now = RawMicroseconds();
  return now - BaseOr(now);
}

int64_t Time_GetBase() { return BaseOr(RawMicroseconds()); }

void Time_SleepMicroseconds(int64_t microseconds) {
  if (microseconds <= 0) return;
  int64_t remaining = std::min(microseconds, kMaxSleepMicroseconds);
  int64_t previous = RawMicroseconds();
  while (remaining > 0) {
    s_sleep.load(std::memory_order_relaxed)(remaining);
    int64_t now = RawMicroseconds();
    // Time that really passed is subtracted: a 1000 microsecond sleep interrupted after 400 goes
    // round again for 600.
    remaining -= now - previous;
    previous = now;
  }
}

TimePlatform Time_SetPlatform(TimePlatform platform) {
  TimePlatform previous{s_now.exchange(platform.nowNanoseconds), s_sleep.exchange(platform.sleepMicroseconds)};
  return previous;
}
