// Turns the game's target speed into frame times: the frame tick calls Tick once a frame and
// frame-based code asks GetFPS how many frames a second to assume.
#pragma once
#include <atomic>
#include <cstdint>

#include "foundation/system/Time.h"

class GameSpeed {
 public:
  using ClockFn = int64_t (*)();
  using SleepFn = void (*)(int64_t microseconds);

  // No target, fixed step on, restarted. Tests pass their own clock and sleep.
  constexpr explicit GameSpeed(ClockFn clock = Time_GetMicroseconds, SleepFn sleep = Time_SleepMicroseconds)
      : m_clock(clock), m_sleep(sleep) {}

  // Stores the target frames per second (0: none) and restarts.
  void Reset(double targetFps);
  // Forgets all frame times; the last tick becomes now when a target is set, else 0.
  void Restart();
  // Ends a frame and returns the new tick time. With a target and fixed step, each tick is
  // exactly one frame time after the last, whatever the clock says.
  int64_t Tick();
  // The target with a fixed step; else the rate of the last frame; 30 before any frame.
  double GetFPS() const;
  void Sleep(int64_t microseconds) const { m_sleep(microseconds); }

  // display_set_timing_method sets this: on for methods 0 and 1, off for method 2.
  void SetFixedStep(bool on) { m_fixedStep.store(on); }
  bool GetFixedStep() const { return m_fixedStep.load(); }
  double GetTarget() const { return m_target.load(); }
  int64_t GetTotalMicroseconds() const { return m_total.load(); }
  int64_t GetLastTick() const { return m_lastTick.load(); }
  int64_t GetLastFrameMicroseconds() const { return m_lastFrame.load(); }

 private:
  // Fields are atomic because the collector thread and audio read them while the main thread ticks.
  std::atomic<int64_t> m_total{0};
  std::atomic<int64_t> m_lastTick{0};
  std::atomic<bool> m_fixedStep{true};
  std::atomic<double> m_target{0.0};
  std::atomic<int64_t> m_lastFrame{0};
  ClockFn m_clock;
  SleepFn m_sleep;
};

// The run's game speed.
extern GameSpeed g_GameSpeed;
