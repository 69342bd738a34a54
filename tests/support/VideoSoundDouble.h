// The host's video-sound output as a test sees it: what was queued, in order, and a device that
// plays only when the test says so.
#pragma once
#include <algorithm>
#include <cstddef>
#include <vector>

#include "runner/VideoSound.h"

class VideoSoundDouble {
 public:
  VideoSoundDouble() {
    s_self = this;
    VideoSound_InstallOutput(&kTable);
  }
  ~VideoSoundDouble() {
    VideoSound_InstallOutput(nullptr);
    s_self = nullptr;
  }
  VideoSoundDouble(const VideoSoundDouble&) = delete;
  VideoSoundDouble& operator=(const VideoSoundDouble&) = delete;

  bool open = false, paused = false;
  int opens = 0, closes = 0, clears = 0;
  int rate = 0, channels = 0;
  float gain = -1.0f;
  bool refuse = false;         // Open answers false: no output device
  std::vector<float> queue;    // queued, not yet played, interleaved
  std::vector<float> everQueued;  // everything queued since the last Open

  // The device plays `seconds` (nothing while paused); what it played.
  std::vector<float> Play(double seconds) {
    if (paused) return {};
    const size_t n = std::min(queue.size(), size_t(seconds * rate + 0.5) * size_t(channels));
    std::vector<float> played(queue.begin(), queue.begin() + std::ptrdiff_t(n));
    queue.erase(queue.begin(), queue.begin() + std::ptrdiff_t(n));
    return played;
  }
  double QueuedSeconds() const { return channels ? double(queue.size()) / channels / rate : 0.0; }

 private:
  static inline VideoSoundDouble* s_self = nullptr;
  static bool Open(int r, int c) {
    if (s_self->refuse) return false;
    s_self->open = true, s_self->paused = false, s_self->gain = 1.0f;
    s_self->rate = r, s_self->channels = c;
    s_self->queue.clear(), s_self->everQueued.clear();
    ++s_self->opens;
    return true;
  }
  static void Close() { s_self->open = false, s_self->queue.clear(), ++s_self->closes; }
  static void Queue(const float* samples, int frames) {
    const size_t n = size_t(frames) * size_t(s_self->channels);
    s_self->queue.insert(s_self->queue.end(), samples, samples + n);
    s_self->everQueued.insert(s_self->everQueued.end(), samples, samples + n);
  }
  static double Queued() { return s_self->QueuedSeconds(); }
  static void Clear() { s_self->queue.clear(), ++s_self->clears; }
  static void SetPaused(bool p) { s_self->paused = p; }
  static void SetGain(float g) { s_self->gain = g; }
  static constexpr VideoSoundOutput kTable = {Open, Close, Queue, Queued, Clear, SetPaused, SetGain};
};
