// Sounds made at run time: buffer sounds (PCM that lies in an engine buffer), play queues (a voice
// fed one such block after another, each handed back to the engine as a queue event once played)
// and streams (a sound file decoded while it plays).
#pragma once
#include <cstdint>

#include "qzal/QZAL_Error.h"

struct AudioNoise;

struct QZALQueueEvent {
  int32_t queueId;
  int32_t bufferId;  // the engine buffer of the finished block; -1 when it matched no buffer sound
  uint8_t freeing;   // 1 when the queue was being freed
};

QZALResult QZAL_BufferSoundCreate(const uint8_t* data, int32_t bufferId, int32_t sampleFormat, int32_t rate,
                                  int32_t offset, int32_t length, int32_t channelLayout, int32_t* outId);
QZALResult QZAL_BufferSoundFree(int32_t id, int32_t* outBufferId);
QZALResult QZAL_QueueCreate(int32_t sampleFormat, int32_t rate, int32_t channelLayout, int32_t events, int32_t* outId);
QZALResult QZAL_QueueBuffer(int32_t queueId, const uint8_t* data, int32_t bufferId, int32_t offset, int32_t length,
                            int32_t* outInstance);
QZALResult QZAL_QueueFree(int32_t queueId);
QZALResult QZAL_QueueGetEventCount(int32_t* out);
QZALResult QZAL_QueueGetEvents(QZALQueueEvent* out);
QZALResult QZAL_StreamCreate(const char* path, int32_t compressed, int32_t* outId);
QZALResult QZAL_StreamFree(int32_t id);

// Library internals: the per-tick queue step of every queue, and the event list's reset at quit.
void QZAL_QueuesTick();
void QZAL_QueueEventsClear();
