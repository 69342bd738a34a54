/*
 * Supplies a replaceable nanosecond clock, time-based gain ramps, a locked byte ring and a
 * two-buffer handover of the final mix. A ramp joins a shared list when it is given a target and a
 * time, and UpdateAll drops it on arrival. The ring and the mix copy each guard their indices with
 * their own mutex, while the ramp list has no lock.
 */
#include "qzal/QZAL_Utils.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <forward_list>

namespace {

int64_t SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
int64_t (*g_Clock)() = SteadyNow;

// The ramps that are moving; used on the game thread only.
std::forward_list<GainRamp*>& ActiveRamps() {
  static std::forward_list<GainRamp*> list;
  return list;
}

}  // namespace

int64_t QZAL_Now() { return g_Clock(); }
void QZAL_SetClock(int64_t (*now)()) { g_Clock = now ? now : SteadyNow; }

void GainRamp::Unlist() { ActiveRamps().remove(this); }

void GainRamp::SetGain(float ms, float to) {
  // Leaving the list first keeps a ramp from being listed twice when it is retargeted halfway.
  Unlist();
  to = QZAL_FiniteGain(to);
  const int64_t now = QZAL_Now();
  // A NaN time moves at once; a time past 10^12 ms (about 31 years) is that long.
  if (!(ms > 0)) {
    current = target = to;
    endTime = now;
    return;
  }
  start = current;
  target = to;
  delta = to - start;
  startTime = now;
  // The cap gives at most 10^18 ns, which fits a signed 64-bit integer (about 9.2 * 10^18).
  const double ns = std::min(double(ms), 1e12) * 1e6;
  endTime = now + int64_t(ns);
  inverseDuration = float(1.0 / ns);
  ActiveRamps().push_front(this);
}

bool GainRamp::Update() {
  const int64_t now = QZAL_Now();
  if (now < endTime) {
    // For a 500 ms ramp from 1 to 0, 250 ms in, t is 0.5 and the gain 0.5. The clamp also covers a
    // clock that reads earlier than the start.
    const float t = std::clamp(float(now - startTime) * inverseDuration, 0.0f, 1.0f);
    current = start + delta * t;
    return true;
  }
  // Takes the target itself, so no rounding error remains on arrival.
  current = target;
  return false;
}

void GainRamp::UpdateAll() { ActiveRamps().remove_if([](GainRamp* r) { return !r->Update(); }); }
int GainRamp::ActiveCount() { return int(std::distance(ActiveRamps().begin(), ActiveRamps().end())); }

// Size 0 counts as 1, which keeps the modulo valid and leaves no free byte to write.
RingBuffer::RingBuffer(uint64_t size) : m_data(static_cast<uint8_t*>(QZAL_Alloc(size))), m_size(size ? size : 1) {}
RingBuffer::~RingBuffer() { QZAL_Free(m_data); }

uint32_t RingBuffer::Available() {
  m_mutex.Lock();
  const uint32_t n = AvailableLocked();
  m_mutex.Unlock();
  return n;
}

uint32_t RingBuffer::Write(const void* source, uint32_t count) {
  m_mutex.Lock();
  // One byte stays unused so that equal indices mean empty. With size 8, read 2 and write 6, 3
  // bytes are free: 2 go to the end, 1 wraps to the start, and write becomes 1.
  const uint32_t free = uint32_t((m_size + m_read - m_write - 1) % m_size);
  const uint32_t n = std::min(free, count);
  const uint32_t first = uint32_t(std::min<uint64_t>(n, m_size - m_write));
  memcpy(m_data + m_write, source, first);
  memcpy(m_data, static_cast<const uint8_t*>(source) + first, n - first);
  m_write = uint32_t((m_write + n) % m_size);
  m_mutex.Unlock();
  return n;
}

uint32_t RingBuffer::Read(void* destination, uint32_t count) {
  m_mutex.Lock();
  const uint32_t n = std::min(AvailableLocked(), count);
  const uint32_t first = uint32_t(std::min<uint64_t>(n, m_size - m_read));
  memcpy(destination, m_data + m_read, first);
  memcpy(static_cast<uint8_t*>(destination) + first, m_data, n - first);
  m_read = uint32_t((m_read + n) % m_size);
  m_mutex.Unlock();
  return n;
}

void DebugSignal::Write(const AudioBuffer& source) {
  AudioBuffer& target = m_buffers[m_writer];
  target.Resize(source.Columns(), source.Rows());
  memcpy(target.Samples(), source.Samples(), sizeof(float) * size_t(source.Columns()) * size_t(source.Rows()));
  m_mutex.Lock();
  // While a reader holds a buffer the indices stay put, so later mixes overwrite the writer's own
  // buffer. Each Acquire therefore needs its Release before newer mixes can reach the reader.
  if (m_reader == -1) m_writer ^= 1;
  m_mutex.Unlock();
}

AudioBuffer& DebugSignal::Acquire() {
  m_mutex.Lock();
  m_reader = m_writer ^ 1;
  AudioBuffer& b = m_buffers[m_reader];
  m_mutex.Unlock();
  return b;
}

void DebugSignal::Release() {
  m_mutex.Lock();
  m_reader = -1;
  m_mutex.Unlock();
}
