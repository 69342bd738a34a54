#include "qzal/AudioMixer.h"

#include <algorithm>

std::atomic<AudioMixer*> g_AudioMixer{nullptr};

AudioMixer::AudioMixer() {}

void AudioMixer::PrepareBuffers(int32_t sourceChannels, int32_t deviceChannels, uint32_t frames) {
  m_scratch.Resize(std::max(sourceChannels, 1), int32_t(frames));
  m_main.buffer.Resize(deviceChannels, int32_t(frames));
}

void AudioMixer::MixBuses(AudioBuffer& out) {
  const size_t n = size_t(std::min(out.Columns(), m_main.buffer.Columns())) * size_t(std::min(out.Rows(), m_main.buffer.Rows()));
  const float* in = m_main.buffer.Samples();
  float* o = out.Samples();
  for (size_t i = 0; i < n; ++i) o[i] += in[i];
}
