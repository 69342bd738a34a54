/*
 * Turns raw PCM blocks, play queues and sound files into assets whose ids are a table base plus a
 * slot: 100000 for table 1, 200000 for table 2, 300000 for table 3. Queueing a block copies it
 * into a device buffer, wraps that as a buffer sound and appends it to the source of the queue's
 * voice. Finished buffers come back through the context's unqueued lists, which the tick or a
 * queue's free drains under the context lock, freeing the sounds and storing events. Events wait
 * in one shared list until fetched or cleared.
 */
#include "qzal/QZAL_Queue.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "qzal/CompressedAudioStream.h"
#include "qzal/QZAL_Emitter.h"
#include "qzal/QZAL_Library.h"
#include "qzal/QZOpenAL.h"

namespace {

std::vector<QZALQueueEvent> g_Events;

QZALResult NullOut() { return QZAL_SetLastError(QZAL_NULL_PARAMETER, "A given parameter was nullptr\n"); }
QZALResult NoQueue() { return QZAL_SetLastError(QZAL_NOT_FOUND, "Index did not map to an existing audio queue\n"); }

// Answers 0 when the voice's source index lies outside the name list; source ids start at 1, so 0
// stands for no source.
uint32_t SourceOf(const AudioNoise* v) {
  const std::vector<uint32_t>& names = QZAL_SourceNames();
  return v->sourceIndex >= 0 && size_t(v->sourceIndex) < names.size() ? names[size_t(v->sourceIndex)] : 0;
}

// Places a new asset in the first empty slot of a table (or a new one); returns the slot.
size_t Place(std::vector<AudioAsset*>& table, AudioAsset* a) {
  // A freed slot is used again, so a stale id can later name another asset: with slots 0 and 1
  // taken and slot 0 freed, the next buffer sound is 100000 again.
  const size_t slot = size_t(std::find(table.begin(), table.end(), nullptr) - table.begin());
  if (slot == table.size()) table.push_back(a);
  else table[slot] = a;
  return slot;
}

// Leaves a hole instead of erasing the entry, because erasing would shift the later slots and so
// change the ids of living assets.
void Empty(std::vector<AudioAsset*>& table, size_t slot) {
  delete table[slot];
  table[slot] = nullptr;
}

AudioAsset* QueueOf(int32_t id) {
  // The range test comes first so that the id of a buffer sound or a stream is not taken for a
  // queue.
  if (id < 200000 || id >= 300000) return nullptr;
  return QZAL_FindAsset(id);
}

// Hands finished blocks of the voice's source back: each becomes a freed buffer sound and, when
// the queue reports them, an event.
void QueueStep(AudioNoise* v, int32_t queueId, uint8_t freeing) {
  if (!v) return;
  ALCcontext* c = qzalcGetCurrentContext();
  if (!c) return;
  c->lock.Lock();
  const uint32_t source = SourceOf(v);
  auto it = c->unqueued.find(source);
  if (it != c->unqueued.end()) {
    std::vector<AudioAsset*>& sounds = QZAL_AssetTable(1);
    while (!it->second.empty()) {
      const uint32_t name = it->second.front();
      int32_t bufferId = -1;
      for (size_t i = 0; i < sounds.size(); ++i)
        if (sounds[i] && sounds[i]->deviceBuffer == int32_t(name)) {
          // The free also yields the engine buffer id that the event carries, so it has to run
          // before the event is stored.
          QZAL_BufferSoundFree(100000 + int32_t(i), &bufferId);
          break;
        }
      const AudioAsset* q = QueueOf(v->assetId);
      // A queue created without events still gets its finished sounds freed; just the report is
      // left out.
      if (q && q->queueEvents) g_Events.push_back({queueId, bufferId, freeing});
      it->second.pop_front();
    }
  }
  c->lock.Unlock();
}

}  // namespace

QZALResult QZAL_BufferSoundCreate(const uint8_t* data, int32_t bufferId, int32_t format, int32_t rate, int32_t offset,
                                  int32_t length, int32_t layout, int32_t* out) {
  if (!out) return NullOut();
  std::vector<AudioAsset*>& table = QZAL_AssetTable(1);
  auto* a = new AudioAsset;
  const size_t slot = Place(table, a);
  uint32_t name = 0;
  qzalGenBuffers(1, &name);
  if (QZAL_CHECK("Generating buffer", "QZAL_BufferSoundCreate")) {
    // Nothing was handed out for this slot, so nothing could ever free it: give it back now.
    Empty(table, slot);
    return QZAL_SetLastError(QZAL_FAILED, "Failed to generate an audio buffer for a buffer sound\n");
  }
  a->deviceBuffer = int32_t(name);
  // Format 1 means 8-bit samples and any other value 16-bit; layout 1 means stereo and any other
  // value mono. Format 1 with layout 0 gives 0x1100 (mono 8), while format 2 with layout 1 gives
  // 0x1100 + 1 + 2 = 0x1103 (stereo 16).
  const uint32_t deviceFormat = 0x1100 + (format != 1 ? 1 : 0) + (layout == 1 ? 2 : 0);
  // The samples are copied: the caller's block may be resized or freed while the sound plays.
  void* copy = length > 0 ? QZAL_Alloc(uint64_t(length)) : nullptr;
  if (copy) memcpy(copy, data + offset, size_t(length));
  qzalBufferData(name, deviceFormat, copy, length, rate);
  if (QZAL_CHECK("Buffering data", "QZAL_BufferSoundCreate")) {
    // The device buffer takes ownership of the copy further down, so until then a failure has to
    // free it here.
    QZAL_Free(copy);
    Empty(table, slot);  // deletes the device buffer with the asset
    return QZAL_SetLastError(QZAL_FAILED, "Failed to buffer the given data\n");
  }
  qzalBufferTakeOwnership(name);  // freed with the device buffer
  a->channelCount = layout == 1 ? 2 : 1;
  const int32_t bytes = format != 1 ? 2 : 1;
  // Whole frames over the rate: 176400 bytes of 16-bit stereo are 176400 / (2 * 2) = 44100 frames,
  // which last 1 second at 44100 Hz. The integer division drops an incomplete last frame.
  a->duration = float(length / (a->channelCount * bytes)) / float(rate);
  a->engineBufferId = bufferId;
  const int32_t id = 100000 + int32_t(slot);
  char text[64];
  snprintf(text, sizeof text, "buffer sound: %d", id);
  a->name = text;
  *out = id;
  return QZAL_OK;
}

QZALResult QZAL_BufferSoundFree(int32_t id, int32_t* outBufferId) {
  if (!outBufferId) return NullOut();
  std::vector<AudioAsset*>& table = QZAL_AssetTable(1);
  const size_t slot = size_t(id - 100000);
  if (id < 100000 || id >= 200000 || slot >= table.size() || !table[slot])
    return QZAL_SetLastError(QZAL_NOT_FOUND, "Index did not map to an existing buffer sound\n");
  // Voices still playing the sound are stopped while its asset exists, since the delete below also
  // takes the device buffer they play from.
  for (AudioNoise* v : QZAL_Voices())
    if (v->assetId == id && v->active) Audio_StopSoundNoise(v, true);
  *outBufferId = table[slot]->engineBufferId;
  Empty(table, slot);
  return QZAL_OK;
}

QZALResult QZAL_QueueCreate(int32_t format, int32_t rate, int32_t layout, int32_t events, int32_t* out) {
  if (!out) return NullOut();
  auto* a = new AudioAsset;
  a->deviceBuffer = -1;
  a->sampleRate = rate;
  a->sampleFormat = format;
  a->channelLayout = layout;
  // Stays 1 for a stereo queue too; the layout is kept apart and passed on with each block, whose
  // own buffer sound gets the real channel count.
  a->channelCount = 1;
  a->isQueue = 1;
  a->queueEvents = events ? 1 : 0;
  const int32_t id = 200000 + int32_t(Place(QZAL_AssetTable(2), a));
  QZAL_Log(5, "create queue %d\n", id);
  *out = id;
  return QZAL_OK;
}

QZALResult QZAL_QueueBuffer(int32_t queueId, const uint8_t* data, int32_t bufferId, int32_t offset, int32_t length,
                            int32_t* out) {
  if (!out) return NullOut();
  AudioAsset* q = QueueOf(queueId);
  if (!q) return NoQueue();
  int32_t sound = -1;
  QZAL_BufferSoundCreate(data, bufferId, q->sampleFormat, q->sampleRate, offset, length, q->channelLayout, &sound);
  // The id keeps its -1 unless the creation succeeded, and real ids start at 100000, so the sign
  // alone tells a failure.
  if (sound < 0) return QZAL_SetLastError(QZAL_FAILED, "Failed to create a buffer sound from a given buffer\n");
  AudioNoise* v = q->queueVoice;
  // The first block, or one that arrives while the old voice is stopping, reserves a new voice;
  // otherwise the block joins the voice already in use.
  if (!v || v->stopping) {
    v = Audio_GetSoundSourceToPlay(queueId, 10.0f);
    if (!v) {
      int32_t ignored;
      // The caller never learns this sound's id, so without the free it would stay in its table
      // for good.
      QZAL_BufferSoundFree(sound, &ignored);
      return QZAL_SetLastError(QZAL_FAILED, "Failed to reserve a voice for an audio queue\n");
    }
    AudioPlayDesc d = QZAL_DefaultRequest(queueId, 10.0, 0);
    QZAL_FillAndConfigure(v, &d);
    q->queueVoice = v;
  } else {
    // A voice that played its queue out was reset to no source type: it streams again, and
    // reports the blocks it hands back, so a later free returns them all.
    int32_t type = 0;
    qzalGetSourcei(SourceOf(v), AL_SOURCE_TYPE, &type);
    QZAL_CHECK("Getting source type", "QZAL_QueueBuffer");
    if (type != int32_t(AL_STREAMING)) {
      qzalSourcei(SourceOf(v), AL_SOURCE_TYPE, int32_t(AL_STREAMING));
      QZAL_CHECK("Setting source type", "QZAL_QueueBuffer");
      qzalSourcei(SourceOf(v), AL_REPORT_UNQUEUED, 1);
      QZAL_CHECK("Setting buffer notifications", "QZAL_QueueBuffer");
    }
  }
  const uint32_t name = uint32_t(QZAL_FindAsset(sound)->deviceBuffer);
  qzalSourceQueueBuffers(SourceOf(v), 1, &name);
  QZAL_CHECK("Queueing source buffer", "QZAL_QueueBuffer");
  qzalSourcei(SourceOf(v), AL_LOOPING, 0);
  QZAL_CHECK("Setting source loop state", "QZAL_QueueBuffer");
  *out = v->instanceId;
  return QZAL_OK;
}

QZALResult QZAL_QueueFree(int32_t queueId) {
  AudioAsset* q = QueueOf(queueId);
  if (!q) return NoQueue();
  if (AudioNoise* v = q->queueVoice) {
    // Playing and stopping the source marks every queued block finished, so each comes back.
    qzalSourcePlay(SourceOf(v));
    QZAL_CHECK("Playing source", "QZAL_QueueFree");
    qzalSourceStop(SourceOf(v));
    QZAL_CHECK("Stopping source", "QZAL_QueueFree");
    // Has to come before the asset is deleted: the step looks the queue up again to see whether it
    // reports events, and marks those events as freeing.
    QueueStep(v, queueId, 1);
    Audio_StopSoundNoise(v, true);
  }
  Empty(QZAL_AssetTable(2), size_t(queueId - 200000));
  return QZAL_OK;
}

QZALResult QZAL_QueueGetEventCount(int32_t* out) {
  if (!out) return NullOut();
  *out = int32_t(g_Events.size());
  return QZAL_OK;
}

QZALResult QZAL_QueueGetEvents(QZALQueueEvent* out) {
  if (!out) return NullOut();
  // Copies the whole list, so the caller's array needs room for the number QZAL_QueueGetEventCount
  // gave. Clearing it afterwards delivers each event once.
  std::copy(g_Events.begin(), g_Events.end(), out);
  g_Events.clear();
  return QZAL_OK;
}

void QZAL_QueuesTick() {
  std::vector<AudioAsset*>& queues = QZAL_AssetTable(2);
  for (size_t i = 0; i < queues.size(); ++i) {
    if (!queues[i]) continue;
    const int32_t id = 200000 + int32_t(i);
    // Stays null when no voice plays the queue or each one is stopping; QueueStep then returns at
    // once.
    AudioNoise* voice = nullptr;
    for (AudioNoise* v : QZAL_Voices())
      if (v->assetId == id && !v->stopping) {
        voice = v;
        break;
      }
    QueueStep(voice, id, 0);
  }
}

void QZAL_QueueEventsClear() { g_Events.clear(); }

QZALResult QZAL_StreamCreate(const char* path, int32_t compressed, int32_t* out) {
  if (!out || !path) return NullOut();
  auto* a = new AudioAsset;
  a->deviceBuffer = 0;
  a->channelCount = 1;
  a->streamed = 1;
  a->compressed = compressed ? 1 : 0;
  a->name = a->path = path;
  StreamInfo info;
  // A file whose header can't be read still gets an id: the call returns QZAL_OK and the asset
  // keeps one channel, without a duration or rate from the file.
  const bool known = compressed ? GetVorbisFileInfo(path, &info) : GetWavFileInfo(path, &info);
  if (known) {
    a->duration = info.length;
    a->sampleRate = info.sampleRate;
    a->channelCount = info.channels;
  }
  *out = 300000 + int32_t(Place(QZAL_AssetTable(3), a));
  return QZAL_OK;
}

// Works in the order of QZAL_BufferSoundFree: check the id, stop the active voices that use it,
// then delete the asset and leave its slot for reuse.
QZALResult QZAL_StreamFree(int32_t id) {
  std::vector<AudioAsset*>& table = QZAL_AssetTable(3);
  const size_t slot = size_t(id - 300000);
  if (id < 300000 || id >= 400000 || slot >= table.size() || !table[slot])
    return QZAL_SetLastError(QZAL_NOT_FOUND, "Index did not map to an existing audio stream\n");
  for (AudioNoise* v : QZAL_Voices())
    if (v->assetId == id && v->active) Audio_StopSoundNoise(v, true);
  Empty(table, slot);
  return QZAL_OK;
}
