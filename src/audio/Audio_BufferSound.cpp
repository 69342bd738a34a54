// Sounds that do not come from the data file: buffer sounds and play queues over engine buffers,
// streams from the save area or the bundle, and recordings. The wrappers check the game's
// arguments before the library sees them and keep each engine buffer counted while a sound or a
// queued block was made from it.
#include <algorithm>
#include <climits>
#include <cstring>
#include <unordered_set>

#include "audio/Audio_Interface.h"
#include "foundation/ds/AsyncEventMap.h"
#include "io/Buffer.h"
#include "io/LoadSave.h"
#include "qzal/QZAL_Error.h"
#include "qzal/QZAL_Input.h"
#include "qzal/QZAL_Queue.h"

namespace {

std::unordered_set<int32_t> g_StreamedSoundSet;  // streamed sounds whose file is known to exist
// Audio_InputStart keeps the order and lets no handle in twice.
std::vector<int32_t> g_OpenInputs;               // recording handles, ascending

bool RateOk(int32_t rate) { return rate >= 8000 && rate <= 48000; }
bool FormatOk(int32_t type) { return type == 1 || type == 4; }
// Relies on FormatOk having passed: 4 maps to 2, but so would an unsupported type.
int32_t SampleFormat(int32_t type) { return type == 1 ? 1 : 2; }
// Adds in 64 bits, since an offset of 2147483647 plus a length of 1 would overflow 32. A negative
// length passes this test, which is why callers also reject lengths of zero or less.
bool FitsIn(int32_t offset, int32_t length, int32_t used) {
  return int64_t(offset) + int64_t(length) <= int64_t(used);
}

}  // namespace

// Returns the new sound's id, or -1 after the first check that fails. The order of the checks
// decides which message a script sees when several arguments are bad: a length of 0 with channels
// of 5 is reported as a channel error.
int32_t Audio_BufferSoundCreate(int32_t index, int32_t dataType, int32_t rate, int32_t offset, int32_t length,
                                int32_t channels) {
  if (!Audio_Guard("Audio_BufferSoundCreate")) return -1;
  IBuffer* buffer = Buffer_Get(index);
  if (!buffer) return Audio_ReportError("audio_create_buffer_sound: invalid buffer id: %d\n", index), -1;
  if (buffer->m_Type == eBufferKind_Grow)
    return Audio_ReportError("audio_create_buffer_sound: unsupported buffer type (buffer_grow)\n"), -1;
  if (buffer->m_UsedSize == 0)
    return Audio_ReportError("audio_create_buffer_sound: buffer with index %d is empty\n", index), -1;
  if (!FormatOk(dataType))
    return Audio_ReportError("audio_create_buffer_sound: unsupported format (use buffer_u8 or buffer_s16)\n"), -1;
  if (!RateOk(rate))
    return Audio_ReportError(
               "audio_create_buffer_sound: unsupported sample rate (use a value between 8kHz and 48kHz)\n"),
           -1;
  if (offset < 0) return Audio_ReportError("audio_create_buffer_sound: offset cannot be a negative value\n"), -1;
  if (!FitsIn(offset, length, buffer->m_UsedSize))
    return Audio_ReportError(
               "audio_create_buffer_sound: not enough data in buffer to create sound with offset %d length %d\n",
               offset, length),
           -1;
  // The unsigned cast lets one comparison reject both ends: -1 becomes 4294967295, so 0, 1 and 2
  // alone pass.
  if (uint32_t(channels) > 2)
    return Audio_ReportError(
               "audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d\n"),
           -1;
  if (length <= 0) return Audio_ReportError("audio_create_buffer_sound: length must be greater than zero\n"), -1;
  int32_t id = -1;
  Audio_CheckResult(QZAL_BufferSoundCreate(buffer->m_pData, index, SampleFormat(dataType), rate, offset, length,
                                           channels, &id));
  // The buffer is counted only once the library has made the sound, so a refused call leaves no
  // reference behind. Audio_BufferSoundFree gives this one back.
  if (id == -1) return -1;
  Buffer_AddRef(index);
  return id;
}

// The library reports which buffer the sound was made from, and that is the buffer whose count
// drops. The result is false when no index comes back or the buffer no longer exists.
bool Audio_BufferSoundFree(int32_t id) {
  if (!Audio_Guard("Audio_BufferSoundFree")) return false;
  int32_t index = -1;
  Audio_CheckResult(QZAL_BufferSoundFree(id, &index));
  if (index == -1 || !Buffer_Get(index)) return false;
  Buffer_DecRef(index);
  return true;
}

int32_t Audio_QueueCreate(int32_t dataType, int32_t rate, int32_t channels, int32_t events) {
  if (!Audio_Guard("Audio_QueueCreate")) return -1;
  if (uint32_t(channels) > 2)
    return Audio_ReportError("audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d\n"),
           -1;
  if (!RateOk(rate))
    return Audio_ReportError(
               "audio_create_play_queue: unsupported sample rate (use a value between 8kHz and 48kHz)\n"),
           -1;
  if (!FormatOk(dataType))
    return Audio_ReportError("audio_create_play_queue: unsupported format (use buffer_u8 or buffer_s16)\n"), -1;
  int32_t id = -1;
  Audio_CheckResult(QZAL_QueueCreate(SampleFormat(dataType), rate, channels, events, &id));
  return id;
}

// Makes the same buffer checks as Audio_BufferSoundCreate, while the sample format, rate and
// channels were settled when the queue was created. Returns the voice, or -1.
int32_t Audio_QueueBuffer(int32_t queue, int32_t index, int32_t offset, int32_t length) {
  if (!Audio_Guard("Audio_QueueBuffer")) return -1;
  IBuffer* buffer = Buffer_Get(index);
  if (!buffer) return Audio_ReportError("audio_queue_sound: invalid buffer id: %d\n", index), -1;
  if (buffer->m_Type == eBufferKind_Grow)
    return Audio_ReportError("audio_queue_sound: unsupported buffer type (buffer_grow)\n"), -1;
  if (buffer->m_UsedSize == 0)
    return Audio_ReportError("audio_queue_sound: buffer with index %d is empty\n", index), -1;
  if (offset < 0) return Audio_ReportError("audio_queue_sound: offset cannot be a negative value\n"), -1;
  if (!FitsIn(offset, length, buffer->m_UsedSize))
    return Audio_ReportError(
               "audio_queue_sound: not enough data in buffer to queue sound with offset %d and length %d\n", offset,
               length),
           -1;
  if (length <= 0) return Audio_ReportError("audio_queue_sound: length must be greater than zero\n"), -1;
  int32_t voice = -1;
  Audio_CheckResult(QZAL_QueueBuffer(queue, buffer->m_pData, index, offset, length, &voice));
  if (voice == -1) return -1;
  // Counted per queued block: queueing one buffer three times adds three references, and each has
  // to be given back separately.
  Buffer_AddRef(index);
  return voice;
}

// Events are generated only after the library has accepted the free; on failure the queue's blocks
// are left as they were.
bool Audio_QueueFree(int32_t queue) {
  if (!Audio_Guard("Audio_QueueFree")) return false;
  if (Audio_CheckResult(QZAL_QueueFree(queue)) != QZAL_OK) return false;
  Audio_GenerateQueueEvents();  // the freed queue's blocks come back now, flagged as shut down
  return true;
}

int32_t Audio_StreamCreate(const char* fileName) {
  if (!Audio_Guard("Audio_StreamCreate")) return -1;
  char path[1024];
  path[0] = 0;
  // A file of the save area wins over one of the same name in the bundle.
  if (LoadSave_SaveFileExists(fileName)) LoadSave_MakeSavePath(path, sizeof path, fileName);
  else if (LoadSave_BundleFileExists(fileName)) LoadSave_MakeBundlePath(path, sizeof path, fileName);
  else return Audio_ReportError("audio_create_stream: could not find file '%s'\n", fileName ? fileName : ""), -1;
  int32_t id = -1;
  // Only a stream the library accepted is remembered as known; on failure the id goes back to the
  // caller without entering the set.
  if (Audio_CheckResult(QZAL_StreamCreate(path, 1, &id)) == QZAL_OK) g_StreamedSoundSet.insert(id);
  return id;
}

// Returns 1 on success and -1 otherwise. A refused free leaves the id in the known set.
int32_t Audio_StreamFree(int32_t id) {
  if (!Audio_Guard("Audio_StreamFree")) return -1;
  if (Audio_CheckResult(QZAL_StreamFree(id)) != QZAL_OK) return -1;
  g_StreamedSoundSet.erase(id);
  return 1;
}

bool Audio_StreamedSoundKnown(int32_t id) { return g_StreamedSoundSet.count(id) != 0; }
void Audio_StreamedSoundAdd(int32_t id) { g_StreamedSoundSet.insert(id); }

int32_t Audio_InputStart(int32_t device) {
  if (!Audio_Guard("Audio_InputStart")) return -1;
  int32_t handle = -1;
  Audio_CheckResult(QZAL_InputStart(device, &handle));
  if (handle >= 0) {
    // Finds the sorted place for the handle: with 2 and 5 open, 3 goes between them, while a
    // second 5 is not inserted.
    auto at = std::lower_bound(g_OpenInputs.begin(), g_OpenInputs.end(), handle);
    if (at == g_OpenInputs.end() || *at != handle) g_OpenInputs.insert(at, handle);
  }
  return handle;
}

int32_t Audio_InputStop(int32_t handle) {
  if (!Audio_Guard("Audio_InputStop")) return -1;
  const QZALResult r = QZAL_InputStop(handle);
  // The list is updated before the result goes to Audio_CheckResult, and only on success, so a
  // recording that failed to stop stays listed.
  if (r == QZAL_OK) g_OpenInputs.erase(std::remove(g_OpenInputs.begin(), g_OpenInputs.end(), handle), g_OpenInputs.end());
  Audio_CheckResult(r);
  return r == QZAL_OK ? 0 : -1;
}

// Hands out the live list, not a copy: Audio_InputStart and Audio_InputStop change it, so a loop
// that stops recordings should walk a copy.
const std::vector<int32_t>& Audio_InputOpenHandles() { return g_OpenInputs; }
// Drops the handles from the list without stopping the recordings behind them.
void Audio_InputForgetHandles() { g_OpenInputs.clear(); }

void Audio_InputPause() {
  if (!Audio_Guard("Audio_InputPause")) return;
  Audio_CheckResult(QZAL_InputPause());
}
void Audio_InputResume() {
  if (!Audio_Guard("Audio_InputResume")) return;
  Audio_CheckResult(QZAL_InputResume());
}

int32_t Audio_InputGetCount() {
  if (!Audio_Guard("Audio_InputGetCount")) return 0;
  int32_t count = 0;
  Audio_CheckResult(QZAL_InputGetCount(&count));
  return count;
}

int32_t Audio_InputGetInfo(int32_t device) {
  if (!Audio_Guard("Audio_InputGetInfo")) return -1;
  const char* name = nullptr;
  if (Audio_CheckResult(QZAL_InputGetInfo(device, &name)) != QZAL_OK) return -1;
  // Five entries, each a key, a number and a text; a null text marks a numeric entry, so "name" is
  // the one that carries text. The format 4 is the same value that FormatOk accepts for 16-bit
  // samples.
  return CreateDsMap(5, "name", 0.0, name ? name : "", "index", double(device), nullptr, "data_format", 4.0, nullptr,
                     "sample_rate", 16000.0, nullptr, "channels", 0.0, nullptr);
}
