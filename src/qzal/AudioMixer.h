// The library's bus mixer, in its least form until buses and effects come: one lock, the main bus
// (id 0) with its mix buffer, the scratch buffer the kernels write into, and a MixBuses that sums
// the main bus into the final mix.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "qzal/AudioBuffer.h"
#include "qzal/QZAL_Host.h"

struct AudioBusRecord {
  int32_t id = 0;
  AudioBuffer buffer;
  AudioBuffer& Buffer() { return buffer; }
};

class AudioMixer {
 public:
  AudioMixer();
  QZALMutex& Lock() { return m_lock; }
  AudioBusRecord* MainBus() { return &m_main; }
  AudioBuffer& ScratchBuffer() { return m_scratch; }
  // Sizes the scratch for the widest source and clears every bus's mix buffer.
  void PrepareBuffers(int32_t sourceChannels, int32_t deviceChannels, uint32_t frames);
  // Renders every bus into `out` (device channels x frames, cleared by the caller).
  void MixBuses(AudioBuffer& out);

 private:
  QZALMutex m_lock;
  AudioBusRecord m_main;
  AudioBuffer m_scratch;
};

// The library's one mixer; null before QZAL_Init and after QZAL_Quit.
extern std::atomic<AudioMixer*> g_AudioMixer;
