#include "foundation/system/GameSpeed.h"

#include <climits>

constinit GameSpeed g_GameSpeed;  // usable from any static initialiser

namespace {

// Whole microseconds of one frame at `target` fps; absurdly slow targets saturate rather than
// overflow the conversion.
int64_t FrameStep(double target) {
  double step = 1.0 / target * 1000000.0;
  return step < 9.2e18 ? int64_t(step) : INT64_MAX;
}

}  // namespace

void GameSpeed::Reset(double targetFps) {
  m_target.store(targetFps);
  Restart();
}

void GameSpeed::Restart() {
  m_total.store(0);
  m_lastTick.store(m_target.load() > 0 ? m_clock() : 0);
  m_lastFrame.store(0);
}

int64_t GameSpeed::Tick() {
  double target = m_target.load();
  int64_t last = m_lastTick.load();
  int64_t now = target > 0 && m_fixedStep.load() ? int64_t(uint64_t(last) + uint64_t(FrameStep(target)))
                                                 : m_clock();
  int64_t duration = int64_t(uint64_t(now) - uint64_t(last));
  m_lastFrame.store(duration);
  m_total.fetch_add(duration);
  m_lastTick.store(now);
  return now;
}

double GameSpeed::GetFPS() const {
  double target = m_target.load();
  if (target > 0 && m_fixedStep.load()) return target;
  int64_t duration = m_lastFrame.load();
  return duration >= 1 ? 1000000.0 / double(duration) : 30.0;
}
