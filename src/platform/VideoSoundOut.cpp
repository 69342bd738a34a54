#include "platform/VideoSoundOut.h"

#include <SDL.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/AudioOutput.h"
#include "runner/VideoSound.h"

namespace {

// Everything the main thread's calls and the audio thread's mix share, under one lock.
struct Stream {
  std::mutex lock;
  SDL_AudioStream* stream = nullptr;
  int rate = 0, channels = 0;        // what the runner queues
  int outRate = 0, outChannels = 0;  // what the stream converts to
  float gain = 1.0f;
  bool paused = false;
  std::vector<float> mixed;  // one device period taken from the stream
} g_Sound;
// Whether a stream exists: the device's callback looks at nothing more while no video plays.
std::atomic<bool> g_Active{false};

void FreeStream() {
  if (g_Sound.stream) SDL_FreeAudioStream(g_Sound.stream);
  g_Sound.stream = nullptr;
  g_Active.store(false, std::memory_order_relaxed);
}

bool MakeStream(int outRate, int outChannels) {
  FreeStream();
  g_Sound.stream = SDL_NewAudioStream(AUDIO_F32SYS, Uint8(g_Sound.channels), g_Sound.rate, AUDIO_F32SYS,
                                      Uint8(outChannels), outRate);
  g_Sound.outRate = outRate;
  g_Sound.outChannels = outChannels;
  g_Active.store(g_Sound.stream != nullptr, std::memory_order_relaxed);
  return g_Sound.stream != nullptr;
}

bool Open(int rate, int channels) {
  int outRate = 0, outChannels = 0;
  if (channels < 1 || channels > 2 || rate < 1 || !AudioOutput_GetFormat(&outRate, &outChannels)) return false;
  std::lock_guard<std::mutex> hold(g_Sound.lock);
  g_Sound.rate = rate;
  g_Sound.channels = channels;
  g_Sound.gain = 1.0f;
  g_Sound.paused = false;
  return MakeStream(outRate, outChannels);
}

void Close() {
  std::lock_guard<std::mutex> hold(g_Sound.lock);
  FreeStream();
}

void Queue(const float* samples, int frames) {
  std::lock_guard<std::mutex> hold(g_Sound.lock);
  if (g_Sound.stream && frames > 0)
    SDL_AudioStreamPut(g_Sound.stream, samples, frames * g_Sound.channels * int(sizeof(float)));
}

double Queued() {
  std::lock_guard<std::mutex> hold(g_Sound.lock);
  if (!g_Sound.stream) return 0.0;
  return double(SDL_AudioStreamAvailable(g_Sound.stream)) /
         (double(sizeof(float)) * g_Sound.outChannels * g_Sound.outRate);
}

void Clear() {
  std::lock_guard<std::mutex> hold(g_Sound.lock);
  if (g_Sound.stream) SDL_AudioStreamClear(g_Sound.stream);
}

void SetPaused(bool paused) {
  std::lock_guard<std::mutex> hold(g_Sound.lock);
  g_Sound.paused = paused;
}

void SetGain(float gain) {
  std::lock_guard<std::mutex> hold(g_Sound.lock);
  g_Sound.gain = gain;
}

constexpr VideoSoundOutput kOutput = {Open, Close, Queue, Queued, Clear, SetPaused, SetGain};

}  // namespace

void VideoSoundOut_Install() { VideoSound_InstallOutput(&kOutput); }

void VideoSoundOut_Uninstall() {
  VideoSound_InstallOutput(nullptr);
  Close();
}

void VideoSoundOut_Mix(float* out, uint32_t frames, int channels, int rate) {
  if (!g_Active.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> hold(g_Sound.lock);
  if (!g_Sound.stream || g_Sound.paused || channels < 1) return;
  // The device was opened again in another format: what was queued goes, and the runner's feed
  // catches up with the picture.
  if ((channels != g_Sound.outChannels || rate != g_Sound.outRate) && !MakeStream(rate, channels)) return;
  const size_t samples = size_t(frames) * size_t(channels);
  if (g_Sound.mixed.size() < samples) g_Sound.mixed.resize(samples);
  const int got = SDL_AudioStreamGet(g_Sound.stream, g_Sound.mixed.data(), int(samples * sizeof(float)));
  const float gain = g_Sound.gain;
  for (size_t i = 0, n = got > 0 ? size_t(got) / sizeof(float) : 0; i < n; ++i) out[i] += gain * g_Sound.mixed[i];
}
