// The library's context: start-up and shutdown, the per-frame tick, the asset tables and the
// voices with their device sources.
#include "qzal/QZAL_Library.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <unordered_map>

#include "debug/overlay/DebugOverlayWindows.h"
#include "qzal/AudioGroup.h"
#include "qzal/AudioMixer.h"
#include "qzal/CompressedAudioStream.h"
#include "qzal/DecodingTask.h"
#include "qzal/QZAL_Emitter.h"
#include "qzal/QZAL_Input.h"
#include "qzal/QZAL_Queue.h"
#include "qzal/QZOpenAL.h"
#include "qzal/SyncGroup.h"

namespace {

// Tables by id / 100000: regular assets, buffer sounds, play queues, streams.
std::vector<AudioAsset*> g_Tables[4];
// Names of the regular assets, indexed by their slot in table 0, which is also their id.
std::vector<std::string> g_Names;
// Maps a name to an asset id; when names repeat, the first one added keeps the entry.
std::unordered_map<std::string, int32_t> g_NameMap;
// Voice objects made on demand, up to the engine's voice count. A voice's sourceIndex is its
// position here and selects its device source in g_SourceNames.
std::vector<AudioNoise*> g_Voices;
std::vector<uint32_t> g_SourceNames;
ALCdevice* g_Device = nullptr;
// Group 0 counts as loaded from QZAL_Init on, whether or not its record was created.
bool g_Group0Loaded = false;
// Read by QZAL_Init when it opens the device, so it has to be set before that call.
bool g_OutputOnDemand = false;

// The quotient picks the table and the remainder the slot: 200005 is slot 5 of table 2. Quotients
// outside 1 to 3 fall back to table 0.
std::vector<AudioAsset*>& TableOf(int32_t id) {
  const int32_t q = id / 100000;
  return g_Tables[(q >= 1 && q <= 3) ? q : 0];
}

// The name list is left filled; callers clear or reassign it afterwards, since its names are no
// longer valid.
void DeleteSources() {
  if (g_SourceNames.empty()) return;
  qzalDeleteSources(int32_t(g_SourceNames.size()), g_SourceNames.data());
}

}  // namespace

AudioAsset::~AudioAsset() {
  FreeALBuffer(this);
  queueVoice = nullptr;
}

const std::vector<uint32_t>& QZAL_SourceNames() { return g_SourceNames; }
std::vector<AudioNoise*>& QZAL_Voices() { return g_Voices; }
bool QZAL_GroupLoaded(int32_t group) { return group == 0 ? g_Group0Loaded : QZAL_Groups().IsLoaded(group); }
std::vector<AudioAsset*>& QZAL_AssetTable(int32_t kind) { return g_Tables[kind >= 1 && kind <= 3 ? kind : 0]; }

// Drops every pointer to a voice held by assets, emitters and sync groups. It must run before the
// voice objects are deleted, or those holders would be left with dangling pointers.
void QZAL_ForgetVoices() {
  for (auto& table : g_Tables)
    for (AudioAsset* a : table)
      if (a) a->queueVoice = nullptr;
  for (auto& e : QZAL_Emitters()) e->voices.clear();
  for (AudioNoise* v : g_Voices) v->emitter = nullptr;
  SyncGroups_ForgetVoices();
}

AudioAsset* QZAL_FindAsset(int32_t id) {
  if (id < 0) return nullptr;
  std::vector<AudioAsset*>& table = TableOf(id);
  const size_t slot = size_t(id % 100000);
  return slot < table.size() ? table[slot] : nullptr;
}

// Can be called repeatedly: a deviceBuffer of 0 or below means there is none, and after a release
// the field is -1.
void FreeALBuffer(AudioAsset* asset) {
  if (asset->deviceBuffer > 0 && qzalIsBuffer(uint32_t(asset->deviceBuffer))) {
    const uint32_t name = uint32_t(asset->deviceBuffer);
    qzalDeleteBuffers(1, &name);
    QZAL_CHECK("Deleting buffer", "FreeALBuffer");
  }
  if (asset->deviceBuffer > 0) asset->deviceBuffer = -1;
}

// Returns the name of a device buffer holding the whole decoded sound, or 0 on failure, which
// Prepare stores as "no buffer".
uint32_t DecodeMemoryStream(AudioAsset* asset) {
  QZAL_Log(4, "Decoding %s...\n", asset->name.c_str());
  PcmBuffer* pcm = DecodeVorbisMemory(asset->compressedData, asset->compressedLength);
  if (!pcm) return 0;
  uint32_t name = 0;
  qzalGenBuffers(1, &name);
  if (!QZAL_CHECK("Generating buffer", "DecodeMemoryStream") && name != 0 && pcm->Used() <= uint64_t(INT32_MAX)) {
    qzalBufferDataDecoded(name, uint32_t(pcm->Format()), pcm->Data(), int32_t(pcm->Used()), pcm->Frequency());
    if (!QZAL_CHECK("Buffering data", "DecodeMemoryStream")) {
      // The device buffer keeps the decoded bytes and frees them with itself.
      qzalBufferTakeOwnership(name);
      // Only the wrapper goes here, as the samples now belong to the device buffer. On the failure
      // path below nobody has taken them, so they are freed separately.
      delete pcm;
      return name;
    }
    qzalDeleteBuffers(1, &name);
  }
  QZAL_Free(pcm->Data());
  delete pcm;
  return 0;
}

// Makes an asset playable from its data image, which starts with a 4-byte length followed by the
// sound bytes. Streamed assets and those without an image are left alone. Compressed data is
// referenced in place, not copied, so the image must outlive its use by the asset.
void Prepare(AudioAsset* asset) {
  if (!asset->dataImage || asset->streamed) return;
  uint32_t length;
  // Copied bytewise because the image need not be aligned for a 32-bit read.
  memcpy(&length, asset->dataImage, 4);
  const uint8_t* data = asset->dataImage + 4;
  if (asset->decodeOnLoad) {
    asset->compressedData = data;
    asset->compressedLength = length;
    asset->deviceBuffer = int32_t(DecodeMemoryStream(asset));
    QZAL_CHECK("Flagging buffer", "Prepare");
  } else if (asset->compressed) {
    asset->compressedData = data;
    asset->compressedLength = length;
  } else {
    const uint32_t name = Wav_CreateBuffer(data, length);
    QZAL_CHECK("Creating buffer from image", "Prepare");
    asset->deviceBuffer = int32_t(name);
    if (name == 0) QZAL_Log(2, "Error: Failed to create AL buffer from file image\n");
  }
}

// ---- context ----

void QZAL_SetOutputOnDemand(bool on) { g_OutputOnDemand = on; }

QZALResult QZAL_Init() {
  // A context that is already current is kept, along with its device.
  if (!qzalcGetCurrentContext()) {
    g_Device = g_OutputOnDemand ? qzalcOpenDeviceOnUse(nullptr) : qzalcOpenDevice(nullptr);
    ALCcontext* context = qzalcCreateContext(g_Device);
    qzalcMakeContextCurrent(context);
  }
  QZALEngine_Create();
  if (!g_AudioMixer.load()) g_AudioMixer.store(new AudioMixer);
  QZAL_ListenerCreate();

  const int64_t count = QZALEngine_GetVoiceCount();
  // One device source per possible voice, all created up front; the voice objects themselves come
  // later, as sounds need them.
  g_SourceNames.assign(size_t(count), 0);
  qzalGenSources(int32_t(count), g_SourceNames.data());
  QZAL_CHECK("Generating sources", "Audio_CreateSources");
  qzalDistanceModel(AL_INVERSE_DISTANCE);
  QZAL_CHECK("Setting distance model", "QZAL_Init");
  QZAL_ListenerSetPosition(0, 0, 0, 0);
  QZAL_ListenerSetOrientation(0, 0, 0, 1, 0, 1, 0);

  // If group 0 has a record, the group code prepares it; otherwise its assets are prepared here
  // one by one. Assets added before start-up get their buffers at this point, once a context
  // exists to hold them.
  if (QZAL_Groups().Find(0)) {
    QZAL_Groups().PrepareDefault();
  } else {
    for (AudioAsset* asset : g_Tables[0])
      if (asset && asset->groupId == 0) Prepare(asset);
  }
  g_Group0Loaded = true;
  if (!g_VoiceTracker) g_VoiceTracker = new VoiceTracker;
  return QZAL_OK;
}

QZALResult QZAL_Quit() {
  // Loaders finish before the assets they prepare go away.
  QZAL_Groups().Clear();
  for (AudioNoise* v : g_Voices) Audio_StopSoundNoise(v, true);
  QZAL_InputsShutdown();
  // Groups still playing give their voices back before the engine object (which owns them) goes.
  SyncGroups_ForceStopAll();
  // The context is fetched once and kept in a local, because its device, the sources and the asset
  // buffers are released before it is finally destroyed.
  if (ALCcontext* context = qzalcGetCurrentContext()) {
    qzalcCloseDevice(context->device);
    g_Device = nullptr;
    DeleteSources();
    QZAL_CHECK("Deleting sources", "Audio_DeleteSources");
    QZALEngine_Destroy();
    // The assets give their buffers back while the context still holds them.
    for (auto& table : g_Tables) {
      for (AudioAsset* a : table) delete a;
      table.clear();
    }
    qzalcMakeContextCurrent(nullptr);
    qzalcDestroyContext(context);
  } else {
    DeleteSources();
    QZALEngine_Destroy();
  }
  g_Group0Loaded = false;
  // Does the work when there was no context; after the branch above the tables are already empty
  // and this loop finds nothing.
  for (auto& table : g_Tables) {
    for (AudioAsset* a : table) delete a;
    table.clear();
  }
  g_Names.clear();
  g_NameMap.clear();
  QZAL_EmittersDestroy();
  QZAL_QueueEventsClear();
  for (AudioNoise* v : g_Voices) delete v;
  g_Voices.clear();
  g_SourceNames.clear();
  delete g_AudioMixer.exchange(nullptr);
  delete g_VoiceTracker;
  g_VoiceTracker = nullptr;
  return QZAL_OK;
}

// Gives 0 for a voice whose index has no source, so callers need no range check of their own.
static uint32_t SourceName(const AudioNoise* v) {
  return v->sourceIndex >= 0 && size_t(v->sourceIndex) < g_SourceNames.size() ? g_SourceNames[size_t(v->sourceIndex)] : 0;
}

static int32_t SourceState(const AudioNoise* v) {
  int32_t state = 0;
  qzalGetSourcei(SourceName(v), AL_SOURCE_STATE, &state);
  return state;
}

// Runs the per-frame work in a fixed order: finished voices are retired first, then groups,
// listener and gain ramps advance, and only then are gains sent to the sources, so that they carry
// this frame's values. Nothing advances while the engine is suspended.
QZALResult QZAL_Tick() {
  if (QZALEngine_IsSuspended()) return QZAL_OK;
  if (g_VoiceTracker) g_VoiceTracker->Collect();
  for (AudioNoise* v : g_Voices)
    if (v->active && SourceState(v) == int32_t(AL_STOPPED)) {
      // This is also where a faded stop ends: Audio_StopSoundNoise leaves the voice active and
      // stopping, and once its source reports stopped both flags clear and the voice can be
      // reused.
      v->active = v->stopping = 0;
      QZAL_EmitterRemoveVoice(v);
    }
  QZAL_CollectDecodingTasks();
  QZALEngine_UpdateSyncGroups();
  QZAL_Groups().Tick();
  const int64_t now = QZAL_Now();
  int64_t zero = 0;
  // Sets the mix time only if it is still 0; a value already stored is kept.
  g_QZALLastMixTime.compare_exchange_strong(zero, now);
  g_QZALTickTime = now;
  QZAL_ListenerUpdate();
  GainRamp::UpdateAll();
  for (AudioNoise* v : g_Voices) {
    // Voices that are fading out get no new gain.
    if (!v->active || v->stopping) continue;
    qzalSourcef(SourceName(v), AL_GAIN, QZAL_EffectiveGain(v));
    QZAL_CHECK("Setting source gain", "QZAL_Tick");
  }
  QZAL_EmittersUpdate();
  QZAL_QueuesTick();
  return QZAL_OK;
}

QZALResult QZAL_SubTick() { return QZAL_OK; }
QZALResult QZAL_Suspend() {
  QZALEngine_Suspend();
  return QZAL_OK;
}
QZALResult QZAL_Unsuspend() {
  QZALEngine_Resume();
  return QZAL_OK;
}
QZALResult QZAL_DevicePause() {
  qzalcDevicePause();
  return QZAL_OK;
}
QZALResult QZAL_DeviceResume() {
  qzalcDeviceResume();
  return QZAL_OK;
}

QZALResult QZAL_EngineIsAvailable(int32_t* out) {
  if (!out) return QZAL_SetLastError(QZAL_NULL_PARAMETER, "A given parameter was nullptr\n");
  *out = 1;
  return QZAL_OK;
}

QZALResult QZAL_EngineGetOutputRate(int32_t* out) {
  if (!out) return QZAL_SetLastError(QZAL_NULL_PARAMETER, "A given parameter was nullptr\n");
  // The output's own rate: a pending device opens to say.
  ALCdevice* device = qzalcRequireDevice(qzalcGetCurrentContext());
  if (!device) return QZAL_SetLastError(QZAL_NOT_INITIALISED, "Audio output device has not been initialised\n");
  *out = int32_t(device->frequency);
  return QZAL_OK;
}

AudioOutputFormat QZAL_EngineGetOutputFormat() {
  ALCdevice* device = qzalcRequireDevice(qzalcGetCurrentContext());
  if (!device) return {0, 0};
  return {int32_t(device->frequency), device->channels};
}

// Changing the count stops every sound and rebuilds sources and voices from nothing, so no
// instance survives it. Asking for the current count returns early and disturbs nothing. A count
// of -3 is treated as 0.
QZALResult QZAL_EngineSetNumVoices(int32_t count) {
  if (count < 0) count = 0;
  if (count > kQZALMaxVoices) {
    // Every voice is a device source and half a streaming queue: a game's count is bounded.
    QZAL_Log(3, "Warning: Audio channel count %d is more than %d; using %d\n", count, kQZALMaxVoices, kQZALMaxVoices);
    count = kQZALMaxVoices;
  }
  if (count == QZALEngine_GetVoiceCount()) return QZAL_OK;
  QZAL_Log(4, "Setting audio channel count to %d\n", count);
  for (AudioNoise* v : g_Voices) Audio_StopSoundNoise(v, true);
  QZALEngine_SetVoiceCount(count);
  DeleteSources();
  // Must come before the voices are deleted below, while the emitters and assets still point at
  // them.
  QZAL_ForgetVoices();
  QZAL_CHECK("Deleting sources", "QZAL_EngineSetNumVoices");
  for (AudioNoise* v : g_Voices) delete v;
  g_Voices.clear();
  if (g_VoiceTracker) g_VoiceTracker->Clear();
  // The voice list stays empty here; Audio_GetSoundSourceToPlay refills it one voice at a time up
  // to the new count.
  g_SourceNames.assign(size_t(count), 0);
  qzalGenSources(count, g_SourceNames.data());
  QZAL_CHECK("Generating sources", "Audio_CreateSources");
  return QZAL_OK;
}

QZALResult QZAL_EngineSetDebugMode(bool on) {
  // The debug signal is the mix of every period: the device runs while it is shown.
  if (on) qzalcRequireDevice(qzalcGetCurrentContext());
  QZALEngine_SetDebugMode(on);
  // The overlay shows exactly its audio window while audio debugging is on.
  DebugOverlay_SetOpenMask(on ? kOverlayOpenBit | kOverlayAudioBit : 0);
  return QZAL_OK;
}

// Hands out a view of the engine's own buffer rather than a copy. Each successful call is to be
// paired with QZAL_EngineReleaseDebugSignal, and debug mode must be on for both.
QZALResult QZAL_EngineAcquireDebugSignal(QZALDebugSignalRecord* out) {
  if (!out) return QZAL_SetLastError(QZAL_NULL_PARAMETER, "A given parameter was nullptr\n");
  if (!QZALEngine_GetDebugMode()) return QZAL_SetLastError(QZAL_INVALID_STATE, "Debug mode is not enabled\n");
  AudioBuffer& b = QZALEngine_AcquireDebugSignal();
  *out = {b.Samples(), b.Rows(), b.Columns()};
  return QZAL_OK;
}

QZALResult QZAL_EngineReleaseDebugSignal(QZALDebugSignalRecord*) {
  if (!QZALEngine_GetDebugMode()) return QZAL_SetLastError(QZAL_INVALID_STATE, "Debug mode is not enabled\n");
  QZALEngine_ReleaseDebugSignal();
  return QZAL_OK;
}

QZALResult QZAL_EngineGetDebugInfoCount(int32_t* out) {
  if (!out) return QZAL_SetLastError(QZAL_NULL_PARAMETER, "A given parameter was nullptr\n");
  ALCcontext* c = qzalcGetCurrentContext();
  if (!c) return QZAL_SetLastError(QZAL_NOT_INITIALISED, "Audio context has not been initialised\n");
  // The lock keeps the source list from changing while it is measured.
  c->lock.Lock();
  *out = int32_t(c->sources.size());
  c->lock.Unlock();
  return QZAL_OK;
}

// Writes one record per source starting at out, so the caller supplies an array sized with
// QZAL_EngineGetDebugInfoCount. Buffer names point into the buffers themselves and are not copies.
QZALResult QZAL_EngineGetDebugInfo(QZALDebugInfo* out) {
  if (!out) return QZAL_SetLastError(QZAL_NULL_PARAMETER, "A given parameter was nullptr\n");
  ALCcontext* c = qzalcGetCurrentContext();
  if (!c) return QZAL_SetLastError(QZAL_NOT_INITIALISED, "The audio context has not been initialised\n");
  c->lock.Lock();
  for (const ALsource* s : c->sources) {
    QZALDebugInfo& r = *out++;
    r.source = int32_t(s->id);
    r.buffer = s->buffer ? int32_t(s->buffer->id) : -1;
    r.bufferName = s->buffer && !s->buffer->name.empty() ? s->buffer->name.c_str() : "none";
    r.linkedSource = s->linkedLeader ? int32_t(s->linkedLeader->id) : -1;
    r.buffersQueued = int32_t(s->buffersQueued);
    // Scales gain to an integer, truncating: 1.0 gives 65535 and 0.5 gives 32767.
    r.gain = int32_t(s->gain * 65535.0f);
    r.sampleOffset = int32_t(s->samplePosition);
    // Seconds into the buffer: sample 24000 at 48000 Hz is 0.5. A missing buffer or a zero
    // frequency gives 0 instead of dividing by it.
    r.position = s->buffer && s->buffer->frequency ? float(s->samplePosition) / float(s->buffer->frequency) : 0.0f;
    switch (s->state) {
      case AL_INITIAL: r.state = 0; break;
      case AL_PENDING: r.state = 1; break;
      case AL_PLAYING: r.state = 2; break;
      case AL_PAUSED: r.state = 3; break;
      case AL_STOPPING: r.state = 4; break;
      case AL_STOPPED: r.state = 5; break;
      default: break;
    }
  }
  c->lock.Unlock();
  return QZAL_OK;
}

// ---- assets ----

QZALResult QZAL_AudioAdd(const QZALAudioDesc* desc, int32_t* outId) {
  if (!desc || !outId) return QZAL_SetLastError(QZAL_NULL_PARAMETER, "A given parameter was nullptr\n");
  auto* a = new AudioAsset;
  a->name = desc->name ? desc->name : "";
  if (desc->path) a->path = desc->path;
  a->gain.SetGain(0, desc->volume);
  a->duration = desc->duration;
  a->indexInGroup = desc->indexInGroup;
  a->groupId = desc->groupId;
  const int32_t kind = desc->kind;
  // Kinds from 1 to 99 and kind 100 set both streamed and compressed, 102 only compressed, 103
  // decodes on load and 104 marks a placeholder; others set none of these flags.
  if (kind < 100) a->streamed = a->compressed = kind > 0;
  else if (kind == 100) a->streamed = a->compressed = 1;
  else if (kind == 102) a->compressed = 1;
  else if (kind == 103) a->decodeOnLoad = 1;
  else if (kind == 104) a->placeholder = 1;

  // A group loader may be walking the table.
  std::lock_guard<QZALMutex> hold(QZAL_AssetTableLock());
  std::vector<AudioAsset*>& table = g_Tables[0];
  // Takes the first empty slot, or the end of the table if there is none. The slot becomes the
  // asset's id.
  size_t slot = std::find(table.begin(), table.end(), nullptr) - table.begin();
  if (slot < table.size()) {
    // An empty slot whose name is still recorded is refused, and the new asset is deleted because
    // the table never took it.
    if (slot < g_Names.size() && !g_Names[slot].empty()) {
      delete a;
      return QZAL_SetLastError(QZAL_FAILED, "Audio index already contains asset data\n");
    }
    table[slot] = a;
    if (slot >= g_Names.size()) g_Names.resize(slot + 1);
    g_Names[slot] = a->name;
  } else {
    table.push_back(a);
    g_Names.resize(table.size());
    g_Names[slot] = a->name;
  }
  // emplace does not overwrite, so a second asset with the same name is reachable by id but not by
  // QZAL_AudioFind.
  g_NameMap.emplace(a->name, int32_t(slot));
  if (CAudioGroup* group = QZAL_Groups().Find(a->groupId)) QZAL_Groups().AddSound(group, a);
  else if (QZAL_GroupLoaded(a->groupId)) Prepare(a);
  *outId = int32_t(slot);
  return QZAL_OK;
}

// Stores the pointer without copying, so the image must stay in place while the asset uses it. The
// old device buffer is released first, and no new one is made here; that is left to Prepare.
QZALResult QZAL_AudioSetData(int32_t groupId, int32_t indexInGroup, const uint8_t* image) {
  std::lock_guard<QZALMutex> hold(QZAL_AssetTableLock());
  for (AudioAsset* a : g_Tables[0]) {
    if (!a || a->groupId != groupId || a->indexInGroup != indexInGroup) continue;
    FreeALBuffer(a);
    a->dataImage = image;
    return QZAL_OK;
  }
  return QZAL_SetLastError(QZAL_NOT_FOUND,
                           "An audio asset from the given audio group with the given index could not be found\n");
}

// Skips voices that are fading out, so an instance counts as gone as soon as its stop begins, even
// while it can still be heard.
static AudioNoise* VoiceOf(int32_t instanceId) {
  for (AudioNoise* v : g_Voices)
    if (v->active && !v->stopping && v->instanceId == instanceId) return v;
  return nullptr;
}

// Ids below kQZALInstanceBase ask whether an asset exists; higher ones ask whether an instance is
// pending, playing or paused.
QZALResult QZAL_AudioExists(int32_t id, int32_t* out) {
  if (!out) return QZAL_SetLastError(QZAL_NULL_PARAMETER, "A given parameter was nullptr\n");
  if (id < kQZALInstanceBase) {
    *out = QZAL_FindAsset(id) ? 1 : 0;
    return QZAL_OK;
  }
  AudioNoise* v = VoiceOf(id);
  const int32_t state = v ? SourceState(v) : 0;
  *out = state == int32_t(AL_PENDING) || state == int32_t(AL_PLAYING) || state == int32_t(AL_PAUSED);
  return QZAL_OK;
}

QZALResult QZAL_AudioFind(const char* name, int32_t* out) {
  if (!name || !out) return QZAL_SetLastError(QZAL_NULL_PARAMETER, "A given parameter was nullptr\n");
  auto it = g_NameMap.find(name);
  if (it == g_NameMap.end()) return QZAL_SetLastError(QZAL_INVALID_VALUE, "Name did not map to an existing audio asset\n");
  *out = it->second;
  return QZAL_OK;
}

QZALResult QZAL_AudioGetCount(int32_t* out) {
  if (!out) return QZAL_SetLastError(QZAL_NULL_PARAMETER, "A given parameter was nullptr\n");
  int32_t n = 0;
  // Placeholders are left out here and in QZAL_AudioList alike. The two must agree, because the
  // count tells a caller how much room the list needs.
  for (AudioAsset* a : g_Tables[0]) n += a && !a->placeholder;
  for (int t = 1; t < 4; ++t)
    for (AudioAsset* a : g_Tables[t]) n += a != nullptr;
  *out = n;
  return QZAL_OK;
}

QZALResult QZAL_AudioList(int32_t* out) {
  if (!out) return QZAL_SetLastError(QZAL_NULL_PARAMETER, "A given parameter was nullptr\n");
  for (int t = 0; t < 4; ++t)
    for (size_t i = 0; i < g_Tables[t].size(); ++i) {
      const AudioAsset* a = g_Tables[t][i];
      // Rebuilds the id from table and slot, the reverse of TableOf: slot 5 of table 2 becomes
      // 200005.
      if (a && !(t == 0 && a->placeholder)) *out++ = t * 100000 + int32_t(i);
    }
  return QZAL_OK;
}

// An id without a recorded name yields null with QZAL_OK, not an error. The text belongs to
// g_Names, so adding assets can invalidate a pointer kept from here.
QZALResult QZAL_AudioGetName(int32_t id, const char** out) {
  if (!out) return QZAL_SetLastError(QZAL_NULL_PARAMETER, "A given parameter was nullptr\n");
  if (id >= kQZALInstanceBase) {
    AudioNoise* v = VoiceOf(id);
    if (!v) return QZAL_SetLastError(QZAL_NO_INSTANCE, "Index did not map to an existing sound instance\n");
    id = v->assetId;
  }
  *out = (id >= 0 && size_t(id) < g_Names.size() && !g_Names[size_t(id)].empty()) ? g_Names[size_t(id)].c_str() : nullptr;
  return QZAL_OK;
}

QZALResult QZAL_AudioGetPath(int32_t id, const char** out) {
  if (!out) return QZAL_SetLastError(QZAL_NULL_PARAMETER, "A given parameter was nullptr\n");
  AudioAsset* a = QZAL_FindAsset(id);
  if (!a) return QZAL_SetLastError(QZAL_NOT_FOUND, "Index did not map to an existing audio asset\n");
  *out = a->path.empty() ? nullptr : a->path.c_str();
  return QZAL_OK;
}

QZALResult QZAL_AudioGetType(int32_t id, int32_t* out) {
  if (!out) return QZAL_SetLastError(QZAL_NULL_PARAMETER, "A given parameter was nullptr\n");
  AudioAsset* a = QZAL_FindAsset(id);
  if (!a) return QZAL_SetLastError(QZAL_NOT_FOUND, "Index did not map to an existing audio asset\n");
  *out = a->streamed;
  return QZAL_OK;
}

// The asset an id names: an instance's voice's asset, or the asset itself.
static QZALResult AssetOfId(int32_t id, AudioAsset** out) {
  // Callers return any non-zero result as it is, which relies on QZAL_OK being 0.
  if (id >= kQZALInstanceBase) {
    AudioNoise* v = VoiceOf(id);
    if (!v) return QZAL_SetLastError(QZAL_NO_INSTANCE, "Index did not map to an existing sound instance\n");
    *out = QZAL_FindAsset(v->assetId);
    if (!*out) return QZAL_SetLastError(QZAL_FAILED, "Sound instance did not map to a valid audio asset\n");
    return QZAL_OK;
  }
  *out = QZAL_FindAsset(id);
  if (!*out) return QZAL_SetLastError(QZAL_NOT_FOUND, "Index did not map to an existing audio asset\n");
  return QZAL_OK;
}

QZALResult QZAL_AudioGetDuration(int32_t id, float* out) {
  if (!out) return QZAL_SetLastError(QZAL_NULL_PARAMETER, "A given parameter was nullptr\n");
  AudioAsset* a;
  if (QZALResult r = AssetOfId(id, &a)) return r;
  *out = float(a->duration);
  return QZAL_OK;
}

QZALResult QZAL_AudioGetGroupId(int32_t id, int32_t* out) {
  if (!out) return QZAL_SetLastError(QZAL_NULL_PARAMETER, "A given parameter was nullptr\n");
  AudioAsset* a;
  if (QZALResult r = AssetOfId(id, &a)) return r;
  *out = a->groupId;
  return QZAL_OK;
}

// Writes ids from table 0 only, with no terminator, so out needs room for every asset of the
// group.
QZALResult QZAL_GroupGetAssetIds(int32_t group, int32_t* out) {
  if (!out) return QZAL_SetLastError(QZAL_NULL_PARAMETER, "A given parameter was nullptr\n");
  for (size_t i = 0; i < g_Tables[0].size(); ++i)
    if (g_Tables[0][i] && g_Tables[0][i]->groupId == group) *out++ = int32_t(i);
  return QZAL_OK;
}

QZALResult QZAL_AudioGetIdFromVoice(int32_t instanceId, int32_t* out) {
  if (!out) return QZAL_SetLastError(QZAL_NULL_PARAMETER, "A given parameter was nullptr\n");
  AudioNoise* v = VoiceOf(instanceId);
  if (!v) return QZAL_SetLastError(QZAL_NO_INSTANCE, "Index did not map to an existing sound instance\n");
  *out = v->assetId;
  return QZAL_OK;
}

// ---- voices ----

AudioNoise* Audio_GetSoundSourceToPlay(int32_t assetId, float priority) {
  // Finds a voice in order of preference: a queue's own voice, then an idle one, then a new one
  // while the count allows, and last a stolen one. Null means the sound cannot play.
  AudioAsset* asset = QZAL_FindAsset(assetId);
  if (!asset) return nullptr;
  auto isQueue = [](int32_t id) { return id >= 200000 && id < 300000; };
  // A queue keeps to its own voice, which is reused when idle or when its source has finished; a
  // second instance is refused while the first is pending, playing or paused.
  if (asset->isQueue) {
    for (AudioNoise* v : g_Voices) {
      if (v->assetId != assetId || v->stopping) continue;
      if (!v->active) return v;
      const int32_t state = SourceState(v);
      if (state == int32_t(AL_PENDING) || state == int32_t(AL_PLAYING) || state == int32_t(AL_PAUSED)) {
        QZAL_Log(2, "Error: Can only play one instance of each audio queue\n");
        return nullptr;
      }
      return v;
    }
  }
  for (AudioNoise* v : g_Voices) {
    if (isQueue(v->assetId)) {
      int32_t queued = 0;
      qzalGetSourcei(SourceName(v), AL_BUFFERS_QUEUED, &queued);
      QZAL_CHECK("Getting buffers queued", "Audio_GetSoundSourceToPlay");
      // An idle voice last used by a queue may still have buffers on its source, and another sound
      // must not take it over until they are gone.
      if (queued > 0) continue;
    }
    if (!v->active && !v->stopping) return v;
  }
  if (int64_t(g_Voices.size()) < QZALEngine_GetVoiceCount()) {
    auto* v = new AudioNoise;
    // Taken before the push, so the index matches the voice's position in the list.
    v->sourceIndex = int32_t(g_Voices.size());
    v->offset = 0;
    v->listenerMask = QZAL_GlobalListenerMask();
    g_Voices.push_back(v);
    return v;
  }
  if (g_Voices.empty()) return nullptr;
  // Steal the lowest-priority voice below the new sound's; a sound that plays from memory never
  // takes a streamed voice's place.
  const bool decoded = asset->streamed || asset->compressed;
  AudioNoise* victim = nullptr;
  for (AudioNoise* v : g_Voices) {
    // Strictly lower, so equal priority never steals. With voices at 1, 3 and 5, a new sound at 4
    // takes the one at 1. Despite its name, decoded is true for streamed or compressed assets.
    if (!(v->priority < priority) || (!decoded && v->streamed)) continue;
    if (!victim || v->priority < victim->priority) victim = v;
  }
  if (!victim) return nullptr;
  Audio_StopSoundNoise(victim, true);
  return victim;
}

// Multiplies the gains of group, emitter, asset and voice; a missing one counts as 1. For example,
// 0.5 for the group, 0.5 for the asset and 0.8 for the voice give 0.2.
float QZAL_EffectiveGain(const AudioNoise* v) {
  const AudioAsset* a = QZAL_FindAsset(v->assetId);
  const float emitter = v->emitter ? v->emitter->gain.Get() : 1.0f;
  const CAudioGroup* group = a ? QZAL_Groups().Find(a->groupId) : nullptr;
  const float groupGain = group ? group->gain.Get() : 1.0f;
  return groupGain * emitter * (a ? a->gain.Get() : 1.0f) * v->gain.Get();
}

float QZAL_EffectivePitch(const AudioNoise* v, bool streamedLimit) {
  const AudioAsset* a = QZAL_FindAsset(v->assetId);
  const float wanted = (a ? a->pitch : 1.0f) * (v->emitter ? v->emitter->pitch : 1.0f) * v->pitch;
  const float top = streamedLimit ? 4.0f : 256.0f;
  // The floor is 1/256. Factors of 2, 1.5 and 2 ask for 6, which is kept for an ordinary sound but
  // cut to 4 under the streamed limit.
  const float pitch = std::clamp(wanted, 0.00390625f, top);
  if (pitch != wanted) {
    QZAL_Log(3, "Warning: Source pitch was clipped to %f\n", pitch);
    if (pitch == 4.0f && streamedLimit)
      QZAL_Log(4, "Note: Compressed sounds have a lower pitch limit than uncompressed sounds\n");
  }
  return pitch;
}

void Audio_StopSoundNoise(AudioNoise* v, bool immediate) {
  if (!v) return;
  // An inactive voice has nothing to stop, except a queue's, whose source may still need stopping.
  if (!v->active && !(v->assetId >= 200000 && v->assetId < 300000)) return;
  const bool queue = v->assetId >= 200000 && v->assetId < 300000;
  const uint32_t name = SourceName(v);
  // Sent only on the first stop, so stopping a voice that is already fading does not post the
  // message again.
  if (v->streamed && v->active && !v->stopping) QZALEngine_PostMessage(v->instanceId, kMsgStop, 0);
  // A repeated gentle stop does nothing and lets the fade run, while an immediate one cuts it
  // short.
  if (!v->stopping || immediate) {
    if (!v->stopping) {
      if (!queue && g_VoiceTracker) g_VoiceTracker->MarkStopped(v->sourceIndex);
      if (!immediate) {
        int32_t stopped = 1;  // a source already stopped reports nothing and stops at once
        qzalSourceFadeStop(name, &stopped);
        QZAL_CHECK("Fading source", "Audio_StopSoundNoise");
        if (!stopped) {
          v->stopping = 1;
          // The lowest possible priority makes a fading voice the first to be stolen when a new
          // sound needs room.
          v->priority = -FLT_MAX;
          return;
        }
      }
    }
    qzalSourceStop(name);
    QZAL_CHECK("Stopping source", "Audio_StopSoundNoise");
    // Clearing both flags marks the voice idle at once, which lets the stealing path hand it
    // straight to the new sound.
    v->active = v->stopping = 0;
    QZAL_EmitterRemoveVoice(v);
  }
}
