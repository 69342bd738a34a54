// What the engine does with a sound once asked: play requests become configured sources on a
// voice; stop, pause, gain, pitch, loops, position and masks act on an asset's voices or on one.
#include <algorithm>
#include <cfloat>

#include "qzal/AudioMixer.h"
#include "qzal/QZAL_Utils.h"
#include "qzal/DecodingTask.h"
#include "qzal/QZAL_Emitter.h"
#include "qzal/QZAL_Library.h"
#include "qzal/QZOpenAL.h"
#include "qzal/SyncGroup.h"



namespace {

// The resolved form of an AudioPlayDesc. ParamsOf looks up the asset and narrows the doubles to
// floats, QZAL_AudioPlay adds the emitter, FillAndConfigure copies the playback values onto the
// voice, and ConfigureSource reads the placement for the request's kind.
struct AudioPlayParams {
  int32_t kind;
  float x, y, z, falloffReference, falloffMaximum, falloffFactor;
  // Null when the request names an unknown asset; it has to be checked before FillAndConfigure,
  // which dereferences it.
  AudioAsset* asset;
  int32_t assetId;
  CAudioEmitter* emitter;
  int32_t emitterIndex;
  float priority;
  uint8_t loop;
  float gain, offset, pitch;
  uint32_t listenerMask;
};

// Goes by the number alone, so it also answers for an id whose asset can no longer be found:
// 200000 and 299999 are queues, 300000 is not.
bool IsQueueId(int32_t id) { return id >= 200000 && id < 300000; }
// True for sounds that a DecodingTask feeds while they play, as opposed to those that play from
// one device buffer. A null asset gives false.
bool Decoded(const AudioAsset* a) { return a && (a->streamed || a->compressed); }

// A voice without a source (index -1), or with an index past the end of the name table, gives name
// 0.
uint32_t SourceName(const AudioNoise* v) {
  const std::vector<uint32_t>& names = QZAL_SourceNames();
  return v->sourceIndex >= 0 && size_t(v->sourceIndex) < names.size() ? names[size_t(v->sourceIndex)] : 0;
}

// Finds only voices that are active and not stopping, so an instance id is already unknown to its
// callers while the voice is still stopping.
AudioNoise* VoiceOf(int32_t instanceId) {
  for (AudioNoise* v : QZAL_Voices())
    if (v->active && !v->stopping && v->instanceId == instanceId) return v;
  return nullptr;
}

QZALResult NoInstance() {
  return QZAL_SetLastError(QZAL_NO_INSTANCE, "Index did not map to an existing sound instance\n");
}
QZALResult NoAsset() { return QZAL_SetLastError(QZAL_NOT_FOUND, "Index did not map to an existing audio asset\n"); }
QZALResult NullParameter() { return QZAL_SetLastError(QZAL_NULL_PARAMETER, "A given parameter was nullptr\n"); }
QZALResult NoValidAsset() {
  return QZAL_SetLastError(QZAL_FAILED, "Sound instance did not map to a valid audio asset\n");
}
QZALResult NoQueueLoops() {
  return QZAL_SetLastError(QZAL_NOT_FOUND, "Audio queues do not support looping operations\n");
}

// An offset of -1 means the asset's own start position. The exact comparison works because -1
// converts from double to float without rounding; 0 is a real offset and is returned as it is.
float StartOffset(const AudioNoise* v) {
  if (v->offset != -1.0f) return v->offset;
  const AudioAsset* a = QZAL_FindAsset(v->assetId);
  return a ? a->startPosition : 0.0f;
}

// Sets up the source before it is played. Gain, pitch, loop points, mask and emitter are read from
// the voice, so FillAndConfigure must have written those first; asset, loop flag and placement
// come from the request. Voices are reused, which is why settings are written even when they are
// zero or off.
void ConfigureSource(AudioNoise* v, const AudioPlayParams& p) {
  const uint32_t s = SourceName(v);
  AudioAsset* a = p.asset;
  if (Decoded(a)) {
    qzalSourcei(s, AL_SOURCE_TYPE, int32_t(AL_STREAMING));
    QZAL_CHECK("Setting source type", "ConfigureSource");
    // The source's own looping stays off for decoded sounds, since it would repeat queued buffers.
    // Their loops are handled through messages, as SetLoopState shows.
    qzalSourcei(s, AL_LOOPING, 0);
    QZAL_CHECK("Setting source loop state", "ConfigureSource");
    // Detaches whatever buffer the source held for its previous sound, before decoded data is
    // queued on it.
    qzalSourcei(s, AL_BUFFER, 0);
    QZAL_CHECK("Setting source buffer", "ConfigureSource");
  } else if (a->isQueue) {
    // Unlike the decoded case, the buffer is left alone here: setting it to 0 would empty the
    // queue that Audio_StartSoundNoise is about to check.
    qzalSourcei(s, AL_SOURCE_TYPE, int32_t(AL_STREAMING));
    QZAL_CHECK("Setting source type", "ConfigureSource");
  } else {
    qzalSourcei(s, AL_SOURCE_TYPE, int32_t(AL_STATIC));
    QZAL_CHECK("Setting source type", "ConfigureSource");
    // An asset with no device buffer (-1 or 0) detaches the old one, so the source cannot keep a
    // previous sound. Audio_StartSoundNoise then refuses to start it.
    qzalSourcei(s, AL_BUFFER, a->deviceBuffer > 0 ? a->deviceBuffer : 0);
    QZAL_CHECK("Setting source buffer", "ConfigureSource");
    // The offset is a position within the attached buffer, so it is set after the buffer.
    qzalSourcef(s, AL_SEC_OFFSET, StartOffset(v));
    QZAL_CHECK("Setting source offset", "ConfigureSource");
    qzalSourcei(s, AL_LOOPING, p.loop ? 1 : 0);
    QZAL_CHECK("Setting source loop state", "ConfigureSource");
    qzalSourced(s, AL_LOOP_START, v->loopStart);
    QZAL_CHECK("Setting source loop start", "ConfigureSource");
    qzalSourced(s, AL_LOOP_END, v->loopEnd);
    QZAL_CHECK("Setting source loop end", "ConfigureSource");
  }
  // Written as 0 for other sounds too, so a source that last played a queue stops reporting.
  qzalSourcei(s, AL_REPORT_UNQUEUED, a->isQueue ? 1 : 0);
  QZAL_CHECK("Setting buffer notifications", "ConfigureSource");
  qzalSourcef(s, AL_GAIN, QZAL_EffectiveGain(v));
  QZAL_CHECK("Setting source gain", "ConfigureSource");
  // Asks the asset and not v->streamed, because that flag is only updated in Audio_StartSoundNoise
  // and here still describes the voice's previous sound.
  qzalSourcef(s, AL_PITCH, QZAL_EffectivePitch(v, Decoded(a)));
  QZAL_CHECK("Setting source pitch", "ConfigureSource");
  AudioMixer* mixer = g_AudioMixer.load();
  // A voice on an emitter goes to that emitter's bus, any other to the main bus, or to no bus
  // while there is no mixer.
  void* bus = v->emitter ? static_cast<void*>(v->emitter->bus) : (mixer ? mixer->MainBus() : nullptr);
  qzalSourcep(s, AL_SOURCE_BUS, bus);
  QZAL_CHECK("Setting source bus", "ConfigureSource");
  // This call names no source, so it must come before the play call it is meant for. Queue starts
  // and resumes set it again just before they play.
  qzalSetPlayListenerMask(v->listenerMask);
  if (p.kind == 0) {
    // A plain sound is placed relative to the listener at distance zero, so it has no direction
    // and does not fade as the listener moves. It returns early because the distance settings
    // below have no bearing on it.
    qzalSourcef(s, AL_MAX_DISTANCE, 100000.0f);
    QZAL_CHECK("Setting source max distance", "ConfigureSource");
    qzalSourcei(s, AL_SOURCE_RELATIVE, 1);
    QZAL_CHECK("Setting source relativity", "ConfigureSource");
    qzalSource3f(s, AL_POSITION, 0, 0, 0);
    QZAL_CHECK("Setting source position", "ConfigureSource");
    qzalSource3f(s, AL_VELOCITY, 0, 0, 0);
    QZAL_CHECK("Setting source velocity", "ConfigureSource");
    return;
  }
  if (p.kind == 1) {
    qzalSourcef(s, AL_MAX_DISTANCE, p.falloffMaximum);
    QZAL_CHECK("Setting source max distance", "ConfigureSource");
    qzalSourcei(s, AL_SOURCE_RELATIVE, 0);
    QZAL_CHECK("Setting source relativity", "ConfigureSource");
    qzalSource3f(s, AL_POSITION, p.x, p.y, p.z);
    QZAL_CHECK("Setting source position", "ConfigureSource");
    qzalSource3f(s, AL_VELOCITY, 0, 0, 0);
    QZAL_CHECK("Setting source velocity", "ConfigureSource");
    qzalSourcef(s, AL_REFERENCE_DISTANCE, p.falloffReference);
    QZAL_CHECK("Setting source reference distance", "ConfigureSource");
    qzalSourcef(s, AL_ROLLOFF_FACTOR, p.falloffFactor);
    QZAL_CHECK("Setting source rolloff factor", "ConfigureSource");
  } else if (p.kind == 2 && p.emitter) {
    // The emitter's position, velocity and falloff are copied as they are now; this function does
    // not follow later changes to the emitter.
    const CAudioEmitter* e = p.emitter;
    qzalSourcef(s, AL_MAX_DISTANCE, e->falloffMaximum);
    QZAL_CHECK("Setting source max distance", "ConfigureSource");
    qzalSourcei(s, AL_SOURCE_RELATIVE, 0);
    QZAL_CHECK("Setting source relativity", "ConfigureSource");
    qzalSource3f(s, AL_POSITION, e->position[0], e->position[1], e->position[2]);
    QZAL_CHECK("Setting source position", "ConfigureSource");
    qzalSource3f(s, AL_VELOCITY, e->velocity[0], e->velocity[1], e->velocity[2]);
    QZAL_CHECK("Setting source velocity", "ConfigureSource");
    qzalSourcef(s, AL_REFERENCE_DISTANCE, e->falloffReference);
    QZAL_CHECK("Setting source reference distance", "ConfigureSource");
    qzalSourcef(s, AL_ROLLOFF_FACTOR, e->falloffFactor);
    QZAL_CHECK("Setting source rolloff factor", "ConfigureSource");
  } else {
    return;
  }
  // Only positioned and emitter sounds get here; plain ones have already returned.
  qzalSourcei(s, AL_DISTANCE_MODEL, QZAL_SourceDistanceModel());
  QZAL_CHECK("Setting source distance model", "ConfigureSource");
}

// Starts a configured voice. Each refusal takes the voice off its emitter and returns false before
// the source is played, leaving the active flag as it was.
bool Audio_StartSoundNoise(AudioAsset* a, AudioNoise* v) {
  const uint32_t s = SourceName(v);
  if (a->isQueue) {
    int32_t queued = 0, processed = 0;
    qzalGetSourcei(s, AL_BUFFERS_QUEUED, &queued);
    qzalGetSourcei(s, AL_BUFFERS_PROCESSED, &processed);
    // Buffers already processed will not be heard again, so something must be left over: 3 queued
    // with 1 processed may start, 3 with 3 may not, and neither may an empty queue.
    if (processed >= queued) {
      QZAL_Log(2, "Error: Audio queue has no queued buffers\n");
      QZAL_EmitterRemoveVoice(v);
      return false;
    }
    qzalSetPlayListenerMask(v->listenerMask);
  } else if (Decoded(a)) {
    // A compressed sound that is not streamed is decoded from memory, so it cannot start until its
    // data is there.
    if (!a->streamed && !a->compressedData) {
      QZAL_EmitterRemoveVoice(v);
      return false;
    }
    // The task is handed over before the play call, and nothing here keeps a pointer to it.
    QZALEngine_AddTask(new DecodingTask(a, v, s));
  } else {
    if (a->deviceBuffer < 1) {
      QZAL_EmitterRemoveVoice(v);
      return false;
    }
    qzalBufferSetName(uint32_t(a->deviceBuffer), a->name.c_str());
    QZAL_CHECK("Setting source buffer name", "Audio_StartSoundNoise");
  }
  qzalSourcePlay(s);
  QZAL_CHECK("Playing source", "Audio_StartSoundNoise");
  // From here on the pitch and loop setters use this flag to decide how to treat the voice, so it
  // must match the sound that is now playing.
  v->streamed = Decoded(a);
  v->active = 1;
  return true;
}

void PauseVoice(AudioNoise* v) {
  qzalSourcePause(SourceName(v));
  QZAL_CHECK("Pausing source", "Audio_PauseSoundNoise");
}

// The checks belong here because callers that go by asset id pass voices unfiltered; without them
// a stopped or stopping voice would be played again. The mask has to be set before the play call.
void ResumeVoice(AudioNoise* v) {
  if (!v->active || v->stopping) return;
  qzalSetPlayListenerMask(v->listenerMask);
  qzalSourcePlay(SourceName(v));
  QZAL_CHECK("Getting source state", "Audio_ResumeSoundNoise");
}

// A source may be pending, with its change of state not yet carried out. In that case the state it
// is heading for decides, so a sound counts as paused as soon as the pause is waiting.
bool IsPaused(AudioNoise* v) {
  if (!v->active) return false;
  const uint32_t s = SourceName(v);
  int32_t state = 0;
  qzalGetSourcei(s, AL_SOURCE_STATE, &state);
  QZAL_CHECK("Getting source state", "Audio_NoiseIsPaused");
  if (state == int32_t(AL_PAUSED)) return true;
  if (state != int32_t(AL_PENDING)) return false;
  int32_t pending = 0;
  qzalGetSourcei(s, AL_PENDING_STATE, &pending);
  QZAL_CHECK("Getting source pending state", "Audio_NoiseIsPaused");
  return pending == int32_t(AL_PAUSED);
}

// Paused and pending count as playing, so a paused sound answers yes both here and in IsPaused.
bool IsPlaying(AudioNoise* v) {
  if (!v->active || v->stopping) return false;
  int32_t state = 0;
  qzalGetSourcei(SourceName(v), AL_SOURCE_STATE, &state);
  QZAL_CHECK("Getting source state", "Audio_NoiseIsPlaying");
  return state == int32_t(AL_PENDING) || state == int32_t(AL_PLAYING) || state == int32_t(AL_PAUSED);
}

// Stricter than VoiceOf: the voice must also hold a source that settings can be written to.
bool Live(const AudioNoise* v) { return v->active && !v->stopping && v->sourceIndex >= 0; }

void PushGain(AudioNoise* v, const char* function) {
  qzalSourcef(SourceName(v), AL_GAIN, QZAL_EffectiveGain(v));
  QZAL_CHECK("Setting source gain", function);
}

// A missing asset gives 0, while an asset whose length was never set gives its default of -1.
// ClipLoopEnd turns negative lengths into 0.
double Duration(const AudioNoise* v) {
  const AudioAsset* a = QZAL_FindAsset(v->assetId);
  return a ? a->duration : 0.0;
}

// Clips a loop start against its upper bound `upper` (logging why), as assets and voices share.
double ClipLoopStart(double value, double upper) {
  // With an upper bound of 8, -2 becomes 0, 10 becomes 8 and 3 stays 3.
  if (value < 0) {
    QZAL_Log(3, "Warning: Loop start was clipped to %f as it cannot be negative (%f)\n", 0.0, value);
    return 0;
  }
  if (value > upper) {
    QZAL_Log(3, "Warning: Loop start (%f) was clipped to %f as it cannot be greater than the loop end (%f)\n", value,
             upper, upper);
    return upper;
  }
  return value;
}

// Clips a loop end between the loop start and the duration. With low 2 and duration 10, 1 becomes
// 2, 12 becomes 10 and 5 stays 5. The lower bound is tested first and returns at once.
double ClipLoopEnd(double value, double low, double duration) {
  if (value < low) {
    QZAL_Log(3, "Warning: Loop end (%f) was clipped to %f as it cannot be less than the loop start (%f)\n", value, low,
             low);
    return low;
  }
  duration = std::max(duration, 0.0);
  if (value > duration) {
    QZAL_Log(3, "Warning: Loop end (%f) was clipped to %f as it cannot be greater than the duration\n", value, duration);
    return duration;
  }
  return value;
}

// For a decoded voice the change is posted under its instance id, and the source itself is not
// touched. For the others the source does the looping. Any non-zero flag is stored as 1.
void SetLoopState(AudioNoise* v, int32_t flag) {
  if (!Live(v)) return;
  v->loop = flag ? 1 : 0;
  if (v->streamed) return QZALEngine_PostMessage(v->instanceId, kMsgSetLooping, double(v->loop));
  qzalSourcei(SourceName(v), AL_LOOPING, v->loop);
  QZAL_CHECK("Setting source loop state", "SetLoopState");
}

void SetLoopStart(AudioNoise* v, double value) {
  if (!Live(v)) return;
  // A loop end of 0 means none was set, so the duration is the limit instead: with no end and a
  // duration of 12, a start of 15 becomes 12.
  v->loopStart = ClipLoopStart(value, v->loopEnd > 0 ? v->loopEnd : Duration(v));
  if (v->streamed) return QZALEngine_PostMessage(v->instanceId, kMsgSetLoopStart, v->loopStart);
  qzalSourced(SourceName(v), AL_LOOP_START, v->loopStart);
  QZAL_CHECK("Setting source loop start", "SetLoopStart");
}

void SetLoopEnd(AudioNoise* v, double value) {
  if (!Live(v)) return;
  // Zero or less clears the end, so the lower bound drops to 0; otherwise the value would be
  // raised to the loop start. With a start of 3, an end of 0 stays 0 but 2 becomes 3.
  v->loopEnd = ClipLoopEnd(value, value <= 0 ? 0 : v->loopStart, Duration(v));
  if (v->streamed) return QZALEngine_PostMessage(v->instanceId, kMsgSetLoopEnd, v->loopEnd);
  qzalSourced(SourceName(v), AL_LOOP_END, v->loopEnd);
  QZAL_CHECK("Setting source loop end", "SetLoopEnd");
}

}  // namespace

namespace {

// Leaves the emitter null for the caller to fill in, and the asset null if the id is unknown. The
// request itself must not be null.
AudioPlayParams ParamsOf(const AudioPlayDesc* d) {
  AudioPlayParams p{};
  p.kind = d->kind;
  p.x = d->x, p.y = d->y, p.z = d->z;
  p.falloffReference = d->falloffReference, p.falloffMaximum = d->falloffMaximum, p.falloffFactor = d->falloffFactor;
  p.asset = QZAL_FindAsset(d->assetId);
  p.assetId = d->assetId;
  p.emitter = nullptr;
  p.emitterIndex = d->emitterIndex;
  p.priority = float(d->priority);
  p.loop = d->loop;
  p.gain = QZAL_FiniteGain(d->gain), p.offset = float(d->offset), p.pitch = float(d->pitch);
  p.listenerMask = d->listenerMask;
  return p;
}

// Steps 3 to 5 of a play: the voice lets go of a queue it played, takes the request (and a new
// instance id) and its source is configured; nothing starts yet.
void FillAndConfigure(AudioNoise* v, const AudioPlayParams& p) {
  AudioAsset* a = p.asset;
  // This must run before assetId is overwritten below. The queue's pointer is cleared only if it
  // still names this voice, and a voice replaying the same queue keeps its link.
  if (v->assetId != p.assetId && IsQueueId(v->assetId)) {
    AudioAsset* old = QZAL_FindAsset(v->assetId);
    if (old && old->queueVoice == v) old->queueVoice = nullptr;
  }
  // Ids start at 400001 and go up by one for each fill, even if the start is then refused. They
  // lie above kQZALInstanceBase, which is how the entry points tell instances from assets, and an
  // old id does not match a voice that has since been given to another sound.
  static int32_t s_nextInstance = kQZALFirstInstance;
  v->instanceId = s_nextInstance++;
  v->stopping = 0;
  v->assetId = p.assetId;
  v->priority = p.priority;
  // Queues never loop, whatever the request says, which agrees with the loop setters refusing
  // them.
  v->loop = p.loop && !a->isQueue;
  // A time of 0 applies the gain at once, with no ramp up to it.
  v->gain.SetGain(0, p.gain);
  v->offset = p.offset;
  v->pitch = p.pitch;
  v->listenerMask = p.listenerMask;
  // The voice leaves its old emitter first, whatever the new kind is, so a reused voice does not
  // stay attached to one. Only kind 2 joins an emitter again.
  QZAL_EmitterRemoveVoice(v);
  if (p.kind == 2 && p.emitter) QZAL_EmitterAddVoice(p.emitter, v);
  // The asset's loop points are copied before ConfigureSource, which writes them to the source.
  // Later changes can then be made to this voice alone.
  v->loopStart = a->loopStart;
  v->loopEnd = a->loopEnd;
  ConfigureSource(v, p);
}

}  // namespace

// A plain sound at neutral gain and pitch, heard from the asset's own start position because the
// offset is -1.
AudioPlayDesc QZAL_DefaultRequest(int32_t assetId, double priority, uint8_t loop) {
  AudioPlayDesc d{};
  d.kind = 0;
  d.assetId = assetId;
  d.priority = priority;
  d.loop = loop;
  d.gain = 1.0;
  d.offset = -1.0;
  d.pitch = 1.0;
  d.listenerMask = 1;
  d.falloffReference = 0, d.falloffMaximum = 1.0f, d.falloffFactor = 1.0f;
  d.emitterIndex = -1;
  return d;
}

// The request must name an existing asset, as it is not checked here. No emitter is looked up, so
// the voice ends up on none.
void QZAL_FillAndConfigure(AudioNoise* v, const AudioPlayDesc* d) { FillAndConfigure(v, ParamsOf(d)); }

// Starts a voice that QZAL_FillAndConfigure has set up, so that several can be prepared before any
// is heard. Unlike QZAL_AudioPlay it does not register the voice with g_VoiceTracker.
bool QZAL_StartVoice(AudioNoise* v) {
  AudioAsset* a = QZAL_FindAsset(v->assetId);
  return a && Audio_StartSoundNoise(a, v);
}

// Only null pointers give an error. An unknown asset, an unloaded group, an unusable emitter, no
// free voice or a refused start all answer QZAL_OK with the instance left at -1, so callers must
// look at the id and not just the result.
QZALResult QZAL_AudioPlay(const AudioPlayDesc* d, int32_t* out) {
  if (!d || !out) return NullParameter();
  *out = -1;
  AudioPlayParams p = ParamsOf(d);

  AudioAsset* a = p.asset;
  if (!a) return QZAL_OK;
  // This and the emitter checks come before a voice is requested, so a play that cannot work does
  // not take one.
  if (!QZAL_GroupLoaded(a->groupId)) {
    const char* name = nullptr;
    QZAL_AudioGetName(p.assetId, &name);
    QZAL_Log(2, "Error: Audio group for %s (%d) is not loaded\n", name ? name : "(null)", a->groupId);
    return QZAL_OK;
  }
  if (p.kind == 2) {
    CAudioEmitter* record = QZAL_EmitterRecord(p.emitterIndex);
    if (!record) {
      QZAL_Log(2, "Error: No emitter found for index %d\n", p.emitterIndex);
      return QZAL_OK;
    }
    if (!record->active) {
      QZAL_Log(2, "Error: Emitter %d is inactive\n", p.emitterIndex);
      return QZAL_OK;
    }
    p.emitter = record;
  } else {
    p.emitter = QZAL_FindEmitter(p.emitterIndex);
  }
  AudioNoise* v = Audio_GetSoundSourceToPlay(p.assetId, p.priority);
  if (!v) return QZAL_OK;
  FillAndConfigure(v, p);
  if (!Audio_StartSoundNoise(a, v)) return QZAL_OK;
  // Registered only once the start has succeeded, under the instance id the caller receives.
  // Queues are left out.
  if (!a->isQueue && g_VoiceTracker) g_VoiceTracker->Register(v->sourceIndex, v->instanceId, v->assetId);
  *out = v->instanceId;
  return QZAL_OK;
}

// An id below 400000 is an asset and stops all its voices; one from 400000 up is a single
// instance. An id that matches nothing still answers QZAL_OK, unlike pause and resume.
QZALResult QZAL_AudioStop(int32_t id) {
  if (id < kQZALInstanceBase) {
    for (AudioNoise* v : QZAL_Voices())
      if (v->assetId == id) Audio_StopSoundNoise(v, false);
  } else if (AudioNoise* v = VoiceOf(id)) {
    Audio_StopSoundNoise(v, false);
  }
  return QZAL_OK;
}

QZALResult QZAL_AudioStopAll(int32_t immediate) {
  for (AudioNoise* v : QZAL_Voices()) Audio_StopSoundNoise(v, immediate != 0);
  return QZAL_OK;
}

QZALResult QZAL_GroupStopAll(int32_t group) {
  for (AudioNoise* v : QZAL_Voices()) {
    const AudioAsset* a = QZAL_FindAsset(v->assetId);
    if (v->active && a && a->groupId == group) Audio_StopSoundNoise(v, false);
  }
  return QZAL_OK;
}

// A voice that is stopping but still active keeps its group busy, so a group is not idle straight
// after QZAL_GroupStopAll if its voices are still winding down.
bool QZAL_GroupIsIdle(int32_t group) {
  for (AudioNoise* v : QZAL_Voices()) {
    const AudioAsset* a = QZAL_FindAsset(v->assetId);
    if (v->active && a && a->groupId == group) return false;
  }
  return true;
}

// Hands out one record per call; call it until it answers QZAL_NO_MORE, which is also the answer
// when there is no tracker.
QZALResult QZAL_EngineGetEndedVoice(VoiceEndRecord* out) {
  if (!out) return NullParameter();
  if (!g_VoiceTracker || !g_VoiceTracker->PopEnded(out)) return QZAL_NO_MORE;
  return QZAL_OK;
}

// An asset with no running voices is not an error, but an instance that has ended is.
QZALResult QZAL_AudioPause(int32_t id) {
  if (id < kQZALInstanceBase) {
    for (AudioNoise* v : QZAL_Voices())
      if (v->assetId == id && v->active && !v->stopping) PauseVoice(v);
    return QZAL_OK;
  }
  AudioNoise* v = VoiceOf(id);
  if (!v) return NoInstance();
  PauseVoice(v);
  return QZAL_OK;
}

QZALResult QZAL_AudioResume(int32_t id) {
  if (id < kQZALInstanceBase) {
    for (AudioNoise* v : QZAL_Voices())
      if (v->assetId == id) ResumeVoice(v);
    return QZAL_OK;
  }
  AudioNoise* v = VoiceOf(id);
  if (!v) return NoInstance();
  ResumeVoice(v);
  return QZAL_OK;
}

QZALResult QZAL_AudioPauseAll() {
  SyncGroups_PauseAll();
  for (AudioNoise* v : QZAL_Voices())
    if (v->active && !v->stopping) PauseVoice(v);
  return QZAL_OK;
}

// Resumes every active voice that is not stopping, including those paused one by one before
// QZAL_AudioPauseAll.
QZALResult QZAL_AudioResumeAll() {
  SyncGroups_ResumeAll();
  for (AudioNoise* v : QZAL_Voices())
    if (v->active) ResumeVoice(v);
  return QZAL_OK;
}

// For an asset, one playing voice is enough to give 1. An instance that has ended gives 0 with
// QZAL_OK, whereas QZAL_AudioIsPaused answers an error for it.
QZALResult QZAL_AudioIsPlaying(int32_t id, int32_t* out) {
  if (!out) return NullParameter();
  *out = 0;
  if (id < kQZALInstanceBase) {
    for (AudioNoise* v : QZAL_Voices())
      if (v->assetId == id && IsPlaying(v)) *out = 1;
  } else if (AudioNoise* v = VoiceOf(id)) {
    *out = IsPlaying(v);
  }
  return QZAL_OK;
}

QZALResult QZAL_AudioIsPaused(int32_t id, int32_t* out) {
  if (!out) return NullParameter();
  if (id < kQZALInstanceBase) {
    *out = 0;
    for (AudioNoise* v : QZAL_Voices())
      if (v->assetId == id && !v->stopping && IsPaused(v)) *out = 1;
    return QZAL_OK;
  }
  AudioNoise* v = VoiceOf(id);
  if (!v) return NoInstance();
  *out = IsPaused(v);
  return QZAL_OK;
}

// The asset and each voice have a gain of their own, and setting one leaves the other unchanged.
// With a time of 0 the sources are updated at once; with 500, say, only the ramp is set here and
// no source is written.
QZALResult QZAL_AudioSetGain(int32_t id, float ms, float gain) {
  gain = QZAL_FiniteGain(gain);
  if (id < kQZALInstanceBase) {
    AudioAsset* a = QZAL_FindAsset(id);
    if (!a) return NoAsset();
    a->gain.SetGain(ms, gain);
    if (ms == 0)
      for (AudioNoise* v : QZAL_Voices())
        if (v->assetId == id && Live(v)) PushGain(v, "setGainForSoundImmediate");
    return QZAL_OK;
  }
  AudioNoise* v = VoiceOf(id);
  if (!v) return NoInstance();
  v->gain.SetGain(ms, gain);
  if (ms == 0 && Live(v)) PushGain(v, "setGainForNoiseImmediate");
  return QZAL_OK;
}

// Gives the ramp's current value for the asset or voice alone, not the effective gain that is sent
// to the source.
QZALResult QZAL_AudioGetGain(int32_t id, float* out) {
  if (!out) return NullParameter();
  if (id < kQZALInstanceBase) {
    AudioAsset* a = QZAL_FindAsset(id);
    if (!a) return NoAsset();
    *out = a->gain.Get();
    return QZAL_OK;
  }
  AudioNoise* v = VoiceOf(id);
  if (!v) return NoInstance();
  *out = v->gain.Get();
  return QZAL_OK;
}

QZALResult QZAL_AudioSetPitch(int32_t id, float pitch) {
  // Pitch has to be positive, so zero and negative values become the smallest normal float.
  pitch = std::max(pitch, FLT_MIN);
  if (id < kQZALInstanceBase) {
    AudioAsset* a = QZAL_FindAsset(id);
    if (!a) return NoAsset();
    a->pitch = pitch;
    // Each voice's effective pitch is worked out and sent again, while its own pitch is left as it
    // was.
    for (AudioNoise* v : QZAL_Voices())
      if (v->assetId == id && v->active && !v->stopping) {
        qzalSourcef(SourceName(v), AL_PITCH, QZAL_EffectivePitch(v, v->streamed));
        QZAL_CHECK("Setting source pitch", "QZAL_AudioSetPitch");
      }
    return QZAL_OK;
  }
  AudioNoise* v = VoiceOf(id);
  if (!v) return NoInstance();
  v->pitch = pitch;
  qzalSourcef(SourceName(v), AL_PITCH, QZAL_EffectivePitch(v, v->streamed));
  QZAL_CHECK("Setting source pitch", "QZAL_AudioSetPitch");
  return QZAL_OK;
}

QZALResult QZAL_AudioGetPitch(int32_t id, float* out) {
  if (!out) return NullParameter();
  if (id < kQZALInstanceBase) {
    AudioAsset* a = QZAL_FindAsset(id);
    if (!a) return NoAsset();
    *out = a->pitch;
    return QZAL_OK;
  }
  AudioNoise* v = VoiceOf(id);
  if (!v) return NoInstance();
  *out = v->pitch;
  return QZAL_OK;
}

// Only voices have a mask, so an asset id is answered as a missing instance.
QZALResult QZAL_AudioSetListenerMask(int32_t id, uint32_t mask) {
  AudioNoise* v = id >= kQZALInstanceBase ? VoiceOf(id) : nullptr;
  if (!v) return NoInstance();
  v->listenerMask = mask;
  qzalSourceSetListenerMask(SourceName(v), mask);
  QZAL_CHECK("Setting source listener mask", "QZAL_AudioSetListenerMask");
  return QZAL_OK;
}

QZALResult QZAL_AudioGetListenerMask(int32_t id, uint32_t* out) {
  if (!out) return NullParameter();
  if (id < kQZALInstanceBase) return QZAL_OK;
  AudioNoise* v = VoiceOf(id);
  if (!v) return NoInstance();
  *out = v->listenerMask;
  return QZAL_OK;
}

QZALResult QZAL_LoopGetState(int32_t id, int32_t* out) {
  if (!out) return NullParameter();
  AudioNoise* v = id >= kQZALInstanceBase ? VoiceOf(id) : nullptr;
  if (!v) return NoInstance();
  *out = Live(v) ? v->loop : 0;
  return QZAL_OK;
}

// The loop flag belongs to the voice; an asset id is refused here, although loop points can be set
// on either.
QZALResult QZAL_LoopSetState(int32_t id, int32_t flag) {
  AudioNoise* v = id >= kQZALInstanceBase ? VoiceOf(id) : nullptr;
  if (!v) return NoInstance();
  AudioAsset* a = QZAL_FindAsset(v->assetId);
  if (!a) return NoValidAsset();
  if (a->isQueue) return NoQueueLoops();
  SetLoopState(v, flag);
  return QZAL_OK;
}

// An asset gives the points that new voices will copy, an instance gives its own, which may have
// been changed since. An end of 0 means none was set.
static QZALResult LoopGet(int32_t id, double* out, bool end) {
  if (!out) return NullParameter();
  if (id < kQZALInstanceBase) {
    AudioAsset* a = QZAL_FindAsset(id);
    if (!a) return NoAsset();
    *out = end ? a->loopEnd : a->loopStart;
    return QZAL_OK;
  }
  AudioNoise* v = VoiceOf(id);
  if (!v) return NoInstance();
  *out = Live(v) ? (end ? v->loopEnd : v->loopStart) : 0.0;
  return QZAL_OK;
}
QZALResult QZAL_LoopGetStart(int32_t id, double* out) { return LoopGet(id, out, false); }
QZALResult QZAL_LoopGetEnd(int32_t id, double* out) { return LoopGet(id, out, true); }

static QZALResult LoopSet(int32_t id, double value, bool end) {
  if (id >= kQZALInstanceBase) {
    AudioNoise* v = VoiceOf(id);
    if (!v) return NoInstance();
    AudioAsset* a = QZAL_FindAsset(v->assetId);
    if (!a) return NoValidAsset();
    if (a->isQueue) return NoQueueLoops();
    end ? SetLoopEnd(v, value) : SetLoopStart(v, value);
    return QZAL_OK;
  }
  AudioAsset* a = QZAL_FindAsset(id);
  if (!a) return NoAsset();
  if (a->isQueue) return NoQueueLoops();
  // Written as a negation so that the default of -1, zero and NaN are all refused: without a
  // length there is nothing to clip against.
  if (!(a->duration > 0)) return QZAL_SetLastError(QZAL_FAILED, "Audio asset did not have a valid duration\n");
  if (end) {
    a->loopEnd = ClipLoopEnd(value, value <= 0 ? 0 : a->loopStart, a->duration);
  } else {
    a->loopStart = ClipLoopStart(value, a->loopEnd > 0 ? a->loopEnd : a->duration);
  }
  // Running voices take the asset's clipped value, but each clips it again against its own other
  // bound: an asset start of 6 becomes 4 on a voice whose loop end is 4. The setters skip voices
  // that are not live.
  for (AudioNoise* v : QZAL_Voices())
    if (v->assetId == id) end ? SetLoopEnd(v, a->loopEnd) : SetLoopStart(v, a->loopStart);
  return QZAL_OK;
}
QZALResult QZAL_LoopSetStart(int32_t id, double seconds) { return LoopSet(id, seconds, false); }
QZALResult QZAL_LoopSetEnd(int32_t id, double seconds) { return LoopSet(id, seconds, true); }

// On an asset this only changes where later plays with offset -1 begin; voices already running are
// not moved. On an instance it seeks. Negative times become 0.
QZALResult QZAL_AudioSetPlaybackPosition(int32_t id, double seconds) {
  seconds = std::max(seconds, 0.0);
  if (id < kQZALInstanceBase) {
    if (IsQueueId(id)) return QZAL_SetLastError(QZAL_NOT_FOUND, "Audio queues do not support seek operations\n");
    AudioAsset* a = QZAL_FindAsset(id);
    if (!a) return NoAsset();
    // The end itself is refused: with a duration of 10, 9.9 is accepted and 10 is not. An asset
    // with an unknown duration of -1 refuses every position.
    if (!(seconds < a->duration))
      return QZAL_SetLastError(QZAL_INVALID_VALUE, "Audio playback position cannot be greater than its duration\n");
    a->startPosition = float(seconds);
    return QZAL_OK;
  }
  AudioNoise* v = VoiceOf(id);
  if (!v) return NoInstance();
  AudioAsset* a = QZAL_FindAsset(v->assetId);
  if (!a) return NoValidAsset();
  // Kept on the voice so that QZAL_AudioGetPlaybackPosition can answer with it while the source is
  // still pending.
  v->offset = float(seconds);
  if (Decoded(a)) {
    // The new position is posted for decoding first, then the source's buffers are invalidated so
    // that audio decoded for the old position is not played out.
    QZALEngine_PostMessage(v->instanceId, kMsgSeek, seconds);
    qzalSourceSeekStream(SourceName(v));
    QZAL_CHECK("Invalidating source buffers", "QZAL_AudioSetPlaybackPosition");
  } else {
    qzalSourcef(SourceName(v), AL_SEC_OFFSET, float(seconds));
    QZAL_CHECK("Setting source offset", "QZAL_AudioSetPlaybackPosition");
  }
  return QZAL_OK;
}

// A queue id reads the first voice found playing that queue, any other asset id gives the stored
// start position, and an instance id reads its own source.
QZALResult QZAL_AudioGetPlaybackPosition(int32_t id, float* out) {
  if (!out) return NullParameter();
  AudioNoise* v = nullptr;
  if (IsQueueId(id)) {
    for (AudioNoise* w : QZAL_Voices())
      if (w->assetId == id && !w->stopping) {
        v = w;
        break;
      }
    if (!v) return NoInstance();
    if (!QZAL_FindAsset(id)) return NoValidAsset();
  } else if (id < kQZALInstanceBase) {
    if (id < 0) return NoInstance();
    AudioAsset* a = QZAL_FindAsset(id);
    if (!a) return NoAsset();
    *out = a->startPosition;
    return QZAL_OK;
  } else {
    v = VoiceOf(id);
    if (!v) return NoInstance();
    if (!QZAL_FindAsset(v->assetId)) return NoValidAsset();
  }
  int32_t state = 0;
  qzalGetSourcei(SourceName(v), AL_SOURCE_STATE, &state);
  QZAL_CHECK("Getting source state", "QZAL_AudioGetPlaybackPosition");
  // A pending source has not carried out its change yet, so the answer is the offset asked for, or
  // the asset's start position if that was -1.
  if (state == int32_t(AL_PENDING)) {
    *out = StartOffset(v);
    return QZAL_OK;
  }
  qzalGetSourcef(SourceName(v), AL_SEC_OFFSET, out);
  QZAL_CHECK("Getting source offset", "QZAL_AudioGetPlaybackPosition");
  return QZAL_OK;
}
