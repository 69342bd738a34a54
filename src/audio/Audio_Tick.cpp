// The frame's audio work: the library's tick, then what it queued since the last frame turned into
// asynchronous events (ended voices, released queue blocks, loaded groups, recorded audio).
#include <algorithm>

#include "audio/Audio_Interface.h"
#include "foundation/ds/AsyncEventMap.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "io/AsyncRequest.h"
#include "io/Buffer.h"
#include "qzal/AudioGroup.h"
#include "qzal/QZAL_Engine.h"
#include "qzal/QZAL_Error.h"
#include "qzal/QZAL_Input.h"
#include "qzal/QZAL_Library.h"
#include "qzal/QZAL_Queue.h"

namespace {

constexpr int32_t kEventAudioRecording = 73;
constexpr int32_t kEventAudioPlayback = 74;
constexpr int32_t kEventSaveLoad = 72;
constexpr int32_t kEventSystem = 75;
constexpr int32_t kEventPlaybackEnded = 80;

// Never null, since Audio_SetInputRead replaces null with the library's read; TickInputs calls it
// unchecked.
AudioInputReadFn g_InputRead = QZAL_InputRead;

// Drains the ended voices, one event each, until the library answers QZAL_NO_MORE. Any other
// failure is reported once and ends the loop, so a lasting error cannot hold up the frame.
void GenerateEndOfPlaybackEvents() {
  if (!Audio_Guard("Audio_GenerateEndOfPlaybackEvents")) return;
  for (;;) {
    VoiceEndRecord record{};
    const QZALResult r = QZAL_EngineGetEndedVoice(&record);
    if (r == QZAL_NO_MORE) return;
    if (r != QZAL_OK) {
      Audio_CheckResult(r);
      return;
    }
    // Each map entry is a key, a number and a text, with null text for numeric entries; the
    // leading count must equal the number of such triples.
    AsyncEvent_PostDsMap(CreateDsMap(3, "sound_id", double(record.instanceId), nullptr, "asset_id",
                                     double(record.assetId), nullptr, "was_stopped", double(record.wasStopped),
                                     nullptr),
                         kEventPlaybackEnded);
  }
}

void TickGroups() {
  if (!Audio_Guard("Audio_TickGroups")) return;
  // Runs before the two drains below. Each drain leaves only its own loop on an error, so a
  // failure while listing loaded groups does not stop released images from being freed.
  Audio_ProcessGroupFiles();
  for (;;) {
    int32_t group = -1;
    const QZALResult r = QZAL_GroupGetNextLoaded(&group);
    if (r == QZAL_NO_MORE) break;
    if (r != QZAL_OK) {
      Audio_CheckResult(r);
      break;
    }
    AsyncEvent_PostDsMap(CreateDsMap(2, "type", 0.0, "audiogroup_load", "group_id", double(group), nullptr),
                         kEventSaveLoad);
  }
  for (;;) {
    const uint8_t* image = nullptr;
    const QZALResult r = QZAL_GroupGetNextReleasedData(&image);
    if (r == QZAL_NO_MORE) break;
    if (r != QZAL_OK) {
      Audio_CheckResult(r);
      break;
    }
    // The library has let go of this image, so its block goes back to the memory manager; the cast
    // only removes the const that Free does not take.
    MemoryManager::Free(const_cast<uint8_t*>(image));
  }
}

// False when a read failed: the rest of the tick is skipped for this frame.
bool TickInputs() {
  if (!Audio_Guard("Audio_TickInputs")) return true;
  int32_t open = 0;
  Audio_CheckResult(QZAL_InputGetOpenCount(&open));
  if (open <= 0) return true;
  // A copy: posting an event runs no script, but the list must not move under the walk.
  const std::vector<int32_t> handles = Audio_InputOpenHandles();
  for (int32_t handle : handles) {
    int32_t size = 0;
    const QZALResult available = QZAL_InputGetAvailable(handle, &size);
    if (available != QZAL_OK && available != QZAL_NO_MORE) {
      Audio_CheckResult(available);
      // A failed query skips just this recording, unlike a failed read below, which ends the walk
      // over all of them.
      continue;
    }
    if (available == QZAL_NO_MORE || size < 1) continue;
    // Each event gets a new buffer of exactly the bytes available, and the read writes straight
    // into its memory.
    const int32_t index = Buffer_Create(size, 3, 0);
    IBuffer* buffer = Buffer_Get(index);
    if (!buffer) continue;
    const QZALResult read = g_InputRead(handle, buffer->m_pData, size);
    if (read != QZAL_OK) {
      Audio_CheckResult(read);
      KV_LOG("Error: Failed to fetch data for audio input handle %d\n", handle);
      // No event will carry this buffer's index, so nothing else would free it.
      Buffer_Free(index);
      return false;
    }
    // The read bypassed the buffer's own writing, so the used size is set by hand and capped at
    // the buffer's size: 4096 bytes read into a buffer of 4096 gives 4096.
    buffer->m_UsedSize = std::min(size, buffer->m_Size);
    AsyncEvent_PostDsMapWithBuffer(CreateDsMap(3, "buffer_id", double(index), nullptr, "channel_index",
                                               double(handle), nullptr, "data_len", double(size), nullptr),
                                   index, kEventAudioRecording);
  }
  return true;
}

}  // namespace

void Audio_GenerateQueueEvents() {
  if (!Audio_Guard("Audio_GenerateQueueEvents")) return;
  int32_t count = 0;
  Audio_CheckResult(QZAL_QueueGetEventCount(&count));
  // With nothing queued, no array is allocated and no events are fetched.
  if (count <= 0) return;
  auto* events = static_cast<QZALQueueEvent*>(
      MemoryManager::Alloc(sizeof(QZALQueueEvent) * size_t(count), __FILE__, __LINE__, true));
  // The call takes no length, so the array must hold the full count asked for just above.
  Audio_CheckResult(QZAL_QueueGetEvents(events));
  for (int32_t i = 0; i < count; ++i) {
    const QZALQueueEvent& e = events[i];
    // The block the library let go of no longer pins its buffer; Buffer_DecRef writes the console
    // line for a count that goes below zero and skips an index that names no buffer.
    if (Buffer_Get(e.bufferId)) Buffer_DecRef(e.bufferId);
    AsyncEvent_PostDsMap(CreateDsMap(3, "queue_id", double(e.queueId), nullptr, "buffer_id", double(e.bufferId),
                                     nullptr, "queue_shutdown", double(e.freeing), nullptr),
                         kEventAudioPlayback);
  }
  // The maps were given plain numbers from the records, so the array can go once the loop ends.
  MemoryManager::Free(events);
}

void Audio_Tick() {
  if (!Audio_Guard("Audio_Tick")) return;
  // Queued releases go first, so the library's tick runs without those buses and effects. The
  // event steps follow QZAL_Tick so that what it has just queued is posted in the same frame.
  Audio_ReleasePending();
  Audio_CheckResult(QZAL_Tick());
  GenerateEndOfPlaybackEvents();
  Audio_GenerateQueueEvents();
  TickGroups();
  TickInputs();
}

void Audio_SetInputRead(AudioInputReadFn read) { g_InputRead = read ? read : QZAL_InputRead; }

// There is no guard here, so the event is posted even when audio is disabled or not running; the
// availability check then supplies "unavailable".
void Audio_PostSystemStatusEvent() {
  const bool available = Audio_EngineIsAvailable();
  AsyncEvent_PostDsMap(CreateDsMap(2, "event_type", 0.0, "audio_system_status", "status", 0.0,
                                   available ? "available" : "unavailable"),
                       kEventSystem);
}
