// The engine clock moved on by hand: the real clock plus an offset the test advances.
#pragma once
#include <time.h>

#include <atomic>
#include <cstdint>

#include "foundation/system/Time.h"

class VirtualClock {
 public:
  VirtualClock() : m_previous(Time_SetPlatform({Now, Sleep})) { s_offset = 0; }
  ~VirtualClock() { Time_SetPlatform(m_previous); }
  static void Advance(int64_t microseconds) { s_offset += microseconds * 1000; }

 private:
  static int64_t Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec + s_offset;
  }
  static void Sleep(int64_t microseconds) {
    timespec ts{time_t(microseconds / 1'000'000), long(microseconds % 1'000'000) * 1000};
    nanosleep(&ts, nullptr);
  }
  static inline std::atomic<int64_t> s_offset{0};
  TimePlatform m_previous;
};
