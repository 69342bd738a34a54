/*
 * Keeps the emitter slots, the single listener and the falloff model, and carries their settings
 * to the device layer. An emitter's index is its slot in g_Emitters; freeing only marks the slot
 * inactive, so other indices hold and a later create takes the lowest free slot. Falloff, gain,
 * pitch, mask and bus go to the voices' sources as they are set, while positions, velocities and
 * the listener's orientation wait in the records for the two update calls. QZAL_ListenerCreate
 * must run before listener data can be set or read, and it also gives the mixer its emitter hooks.
 */
#include "qzal/QZAL_Emitter.h"

#include <algorithm>
#include <cfloat>

#include "qzal/QZAL_Utils.h"
#include "qzal/QZAL_Library.h"
#include "qzal/QZOpenAL.h"

namespace {

// Each record has its own allocation, so a CAudioEmitter pointer held elsewhere survives growth of
// the vector.
std::vector<std::unique_ptr<CAudioEmitter>> g_Emitters;
AudioListener* g_Listener = nullptr;
uint32_t g_GlobalMask = 1;
int32_t g_FalloffModel = 0;

// Indexed by the falloff model number, so model 3 gives 0xD003; both readers check for 0 to 8
// first.
constexpr uint32_t kModelConstants[9] = {0,      0xD001, 0xD002, 0xD003, 0xD004,
                                         0xD005, 0xD006, 0xD007, 0xD008};

QZALResult NullOut() { return QZAL_SetLastError(QZAL_NULL_PARAMETER, "A given parameter was nullptr\n"); }
QZALResult NoEmitter() {
  return QZAL_SetLastError(QZAL_NOT_FOUND, "Index did not map to an existing audio emitter\n");
}
QZALResult NoBus() { return QZAL_SetLastError(QZAL_NOT_FOUND, "Handle did not map to an existing audio bus\n"); }

// Answers 0 for a voice without a source, that is a negative index or one past the name table. The
// voice itself must not be null.
uint32_t SourceOf(const AudioNoise* v) {
  const std::vector<uint32_t>& names = QZAL_SourceNames();
  return v->sourceIndex >= 0 && size_t(v->sourceIndex) < names.size() ? names[size_t(v->sourceIndex)] : 0;
}

// A stopping voice is left out, so a new emitter gain or pitch is not pushed onto a source that is
// already on its way out.
bool Placed(const AudioNoise* v) { return v && v->active && !v->stopping && v->sourceIndex >= 0; }

// Runs `fn` on every voice of the emitter that is active, not stopping and placed.
template <class Fn>
void EachLive(CAudioEmitter* e, Fn&& fn) {
  // Walks the list itself, so `fn` must not add a voice: an append could reallocate the vector
  // under the loop.
  for (AudioNoise* v : e->voices)
    if (Placed(v)) fn(v);
}

// Puts the emitter on `bus`: the mixer keeps each bus's emitter list (a bus without emitters runs
// no effect) and points the emitter and its voices at the bus through the hooks below.
void Attach(CAudioEmitter* e, AudioBusRecord* bus) {
  // Without a mixer or a bus there is no emitter list to change, so the pointer is set directly
  // and may become null.
  AudioMixer* mixer = g_AudioMixer.load();
  if (mixer && bus) {
    mixer->MoveEmitter(e, bus);
    return;
  }
  e->SetBus(bus);
}

// The mixer's side of an emitter: called with the mixer's lock held.
void HookSetBus(CAudioEmitter* e, AudioBusRecord* bus) { e->SetBus(bus); }
// Finds the slot by address. During QZAL_EmitterCreate the answer is -1, because the emitter is
// attached before it is marked active.
int32_t HookIndex(CAudioEmitter* e) {
  for (size_t i = 0; i < g_Emitters.size(); ++i)
    if (g_Emitters[i].get() == e) return e->active ? int32_t(i) : -1;
  return -1;
}

AudioBusRecord* MainBus() {
  AudioMixer* mixer = g_AudioMixer.load();
  return mixer ? mixer->MainBus() : nullptr;
}

QZALResult ListenerCheck(int32_t index) {
  if (!g_Listener) return QZAL_SetLastError(QZAL_NOT_INITIALISED, "Audio listener has not been initialised\n");
  if (index != 0) return QZAL_SetLastError(QZAL_NOT_FOUND, "Index did not map to an existing audio listener\n");
  return QZAL_OK;
}

}  // namespace

// Reaches every voice still listed, stopping ones included, so a voice that is fading out changes
// bus with the rest.
void CAudioEmitter::SetBus(AudioBusRecord* b) {
  bus = b;
  for (AudioNoise* v : voices)
    if (v) qzalSourcep(SourceOf(v), AL_SOURCE_BUS, b);
}

std::vector<std::unique_ptr<CAudioEmitter>>& QZAL_Emitters() { return g_Emitters; }
uint32_t QZAL_GlobalListenerMask() { return g_GlobalMask; }

CAudioEmitter* QZAL_EmitterRecord(int32_t index) {
  if (index < 0 || size_t(index) >= g_Emitters.size()) return nullptr;
  return g_Emitters[size_t(index)].get();
}

CAudioEmitter* QZAL_FindEmitter(int32_t index) {
  CAudioEmitter* e = QZAL_EmitterRecord(index);
  return e && e->active ? e : nullptr;
}

int32_t QZAL_SourceDistanceModel() {
  if (g_FalloffModel < 0 || g_FalloffModel > 8) {
    QZAL_Log(2, "Audio falloff is an unknown model\n");
    return -1;
  }
  return int32_t(kModelConstants[g_FalloffModel]);
}

// Fills a hole before growing: with A, null, B in the list and A active, C takes the middle entry.
// A displaced inactive voice keeps its own emitter field, so removing it later finds no entry and
// only clears that field.
void QZAL_EmitterAddVoice(CAudioEmitter* e, AudioNoise* v) {
  v->emitter = e;
  for (AudioNoise*& slot : e->voices)
    if (!slot || !slot->active) {
      slot = v;
      return;
    }
  e->voices.push_back(v);
}

// Entries are nulled, not erased, so a loop already walking the list stays valid; this is why
// walkers test for null. Voices without an emitter are ignored.
void QZAL_EmitterRemoveVoice(AudioNoise* v) {
  if (!v || !v->emitter) return;
  for (AudioNoise*& slot : v->emitter->voices)
    if (slot == v) slot = nullptr;
  v->emitter = nullptr;
}

// May be called again: an existing listener keeps its values and the hooks are simply set once
// more. The table is static, so its address stays good after the return.
void QZAL_ListenerCreate() {
  if (!g_Listener) g_Listener = new AudioListener;
  static const QZALEmitterHooks hooks = {HookSetBus, HookIndex};
  AudioMixer_SetEmitterHooks(&hooks);
}

// Frees the records without touching the voices, so no voice may use its emitter pointer
// afterwards. Mask and model return to their start values.
void QZAL_EmittersDestroy() {
  delete g_Listener;
  g_Listener = nullptr;
  g_Emitters.clear();
  g_GlobalMask = 1;
  g_FalloffModel = 0;
}

void QZAL_ListenerUpdate() {
  if (!g_Listener || !qzalcGetCurrentContext()) return;
  qzalListenerfv(AL_POSITION, g_Listener->position);
  QZAL_CHECK("Setting listener position", "Update");
  qzalListenerfv(AL_VELOCITY, g_Listener->velocity);
  QZAL_CHECK("Setting listener velocity", "Update");
  // AL_ORIENTATION takes six floats in one array, the forward vector first and the up vector after
  // it.
  const float orientation[6] = {g_Listener->at[0], g_Listener->at[1], g_Listener->at[2],
                                g_Listener->up[0], g_Listener->up[1], g_Listener->up[2]};
  qzalListenerfv(AL_ORIENTATION, orientation);
  QZAL_CHECK("Setting listener orientation", "Update");
  g_Listener->dirty = 0;
}

// The position and velocity setters only store, so a move reaches playing sources at the next call
// of this. Stopping voices are updated too, which keeps a fading sound moving with its emitter.
void QZAL_EmittersUpdate() {
  for (const auto& e : g_Emitters) {
    if (!e->active) continue;
    for (AudioNoise* v : e->voices) {
      if (!v) continue;
      const uint32_t s = SourceOf(v);
      qzalSource3f(s, AL_POSITION, e->position[0], e->position[1], e->position[2]);
      QZAL_CHECK("Setting source position", "QZAL_Tick");
      qzalSource3f(s, AL_VELOCITY, e->velocity[0], e->velocity[1], e->velocity[2]);
      QZAL_CHECK("Setting source velocity", "QZAL_Tick");
    }
  }
}

// ---- emitters ----

QZALResult QZAL_EmitterCreate(int32_t* out) {
  if (!out) return NullOut();
  // Takes the first inactive slot and grows the vector only when there is none: with slots 0 and 2
  // active and 1 free, the new emitter is 1.
  size_t index = 0;
  while (index < g_Emitters.size() && g_Emitters[index]->active) ++index;
  if (index == g_Emitters.size()) g_Emitters.push_back(std::make_unique<CAudioEmitter>());
  CAudioEmitter* e = g_Emitters[index].get();
  std::fill(e->position, e->position + 3, 0.0f);
  std::fill(e->velocity, e->velocity + 3, 0.0f);
  e->falloffReference = 100.0f;
  e->falloffMaximum = 100000.0f;
  e->falloffFactor = 1.0f;
  e->gain.SetGain(0, 1.0f);
  e->pitch = 1.0f;
  e->listenerMask = g_GlobalMask;
  // Must come before Attach, which would otherwise hand the new bus to voices left over from the
  // slot's former use.
  e->voices.clear();
  Attach(e, MainBus());
  e->active = 1;
  *out = int32_t(index);
  return QZAL_OK;
}

QZALResult QZAL_EmitterFree(int32_t index) {
  CAudioEmitter* e = QZAL_FindEmitter(index);
  if (!e) return NoEmitter();
  // A stop may take the voice off this list, so walk a copy.
  const std::vector<AudioNoise*> voices = e->voices;
  for (AudioNoise* v : voices)
    if (Placed(v)) QZAL_AudioStop(v->instanceId);
  // Back on the main bus, the free slot no longer stands in another bus's emitter list.
  Attach(e, MainBus());
  e->active = 0;
  return QZAL_OK;
}

QZALResult QZAL_EmitterExists(int32_t index, int32_t* out) {
  if (!out) return NullOut();
  CAudioEmitter* e = QZAL_EmitterRecord(index);
  *out = e ? e->active : 0;
  return QZAL_OK;
}

// `count` includes free slots. Three emitters with the middle one freed give last 2, count 3 and
// active 2; an empty vector gives -1, 0 and 0.
QZALResult QZAL_EngineGetNumEmitters(int32_t* last, int32_t* count, int32_t* active) {
  if (!last || !count || !active) return NullOut();
  *last = int32_t(g_Emitters.size()) - 1;
  *count = int32_t(g_Emitters.size());
  *active = int32_t(std::count_if(g_Emitters.begin(), g_Emitters.end(), [](auto& e) { return e->active != 0; }));
  return QZAL_OK;
}

QZALResult QZAL_EmitterSetPosition(int32_t index, double x, double y, double z) {
  CAudioEmitter* e = QZAL_FindEmitter(index);
  if (!e) return NoEmitter();
  e->position[0] = float(x), e->position[1] = float(y), e->position[2] = float(z);
  return QZAL_OK;
}

QZALResult QZAL_EmitterSetVelocity(int32_t index, double x, double y, double z) {
  CAudioEmitter* e = QZAL_FindEmitter(index);
  if (!e) return NoEmitter();
  e->velocity[0] = float(x), e->velocity[1] = float(y), e->velocity[2] = float(z);
  return QZAL_OK;
}

QZALResult QZAL_EmitterGetPosition(int32_t index, float* x, float* y, float* z) {
  CAudioEmitter* e = QZAL_FindEmitter(index);
  if (!e) return NoEmitter();
  *x = e->position[0], *y = e->position[1], *z = e->position[2];
  return QZAL_OK;
}

QZALResult QZAL_EmitterGetVelocity(int32_t index, float* x, float* y, float* z) {
  CAudioEmitter* e = QZAL_FindEmitter(index);
  if (!e) return NoEmitter();
  *x = e->velocity[0], *y = e->velocity[1], *z = e->velocity[2];
  return QZAL_OK;
}

QZALResult QZAL_EmitterSetFalloff(int32_t index, double reference, double maximum, double factor) {
  CAudioEmitter* e = QZAL_FindEmitter(index);
  if (!e) return NoEmitter();
  e->falloffReference = float(reference), e->falloffMaximum = float(maximum), e->falloffFactor = float(factor);
  EachLive(e, [&](AudioNoise* v) {
    const uint32_t s = SourceOf(v);
    qzalSourcef(s, AL_REFERENCE_DISTANCE, e->falloffReference);
    QZAL_CHECK("Setting source reference distance", "QZAL_EmitterSetFalloff");
    qzalSourcef(s, AL_MAX_DISTANCE, e->falloffMaximum);
    QZAL_CHECK("Setting source max distance", "QZAL_EmitterSetFalloff");
    qzalSourcef(s, AL_ROLLOFF_FACTOR, e->falloffFactor);
    QZAL_CHECK("Setting source rolloff factor", "QZAL_EmitterSetFalloff");
  });
  return QZAL_OK;
}

QZALResult QZAL_EmitterSetGain(int32_t index, double ms, double gain) {
  CAudioEmitter* e = QZAL_FindEmitter(index);
  if (!e) return NoEmitter();
  // A negative time counts as 0, so -50 asks for a ramp of 0 ms. The sources below receive each
  // voice's effective gain rather than the emitter's bare value.
  e->gain.SetGain(float(std::max(ms, 0.0)), QZAL_FiniteGain(gain));
  EachLive(e, [&](AudioNoise* v) {
    qzalSourcef(SourceOf(v), AL_GAIN, QZAL_EffectiveGain(v));
    QZAL_CHECK("Setting source gain", "QZAL_EmitterSetGain");
  });
  return QZAL_OK;
}

QZALResult QZAL_EmitterGetGain(int32_t index, float* out) {
  CAudioEmitter* e = QZAL_FindEmitter(index);
  if (!e) return NoEmitter();
  *out = e->gain.Get();
  return QZAL_OK;
}

QZALResult QZAL_EmitterSetPitch(int32_t index, double pitch) {
  CAudioEmitter* e = QZAL_FindEmitter(index);
  if (!e) return NoEmitter();
  // Raised to the smallest positive normal double first, so zero and below end up as 0 in
  // single precision (and the play clamp then applies).
  e->pitch = float(std::max(pitch, DBL_MIN));
  EachLive(e, [&](AudioNoise* v) {
    qzalSourcef(SourceOf(v), AL_PITCH, QZAL_EffectivePitch(v, v->streamed));
    QZAL_CHECK("Setting source pitch", "QZAL_EmitterSetPitch");
  });
  return QZAL_OK;
}

QZALResult QZAL_EmitterGetPitch(int32_t index, float* out) {
  CAudioEmitter* e = QZAL_FindEmitter(index);
  if (!e) return NoEmitter();
  *out = e->pitch;
  return QZAL_OK;
}

// Overwrites the mask of each live voice as well, so one set on a voice alone is lost.
QZALResult QZAL_EmitterSetListenerMask(int32_t index, uint32_t mask) {
  CAudioEmitter* e = QZAL_FindEmitter(index);
  if (!e) return NoEmitter();
  e->listenerMask = mask;
  EachLive(e, [&](AudioNoise* v) {
    v->listenerMask = mask;
    qzalSourceSetListenerMask(SourceOf(v), mask);
    QZAL_CHECK("Setting source listener mask", "QZAL_EmitterSetListenerMask");
  });
  return QZAL_OK;
}

QZALResult QZAL_EmitterGetListenerMask(int32_t index, uint32_t* out) {
  if (!out) return NullOut();
  CAudioEmitter* e = QZAL_FindEmitter(index);
  if (!e) return NoEmitter();
  *out = e->listenerMask;
  return QZAL_OK;
}

QZALResult QZAL_EmitterSetBus(int32_t index, int32_t handle) {
  AudioMixer* mixer = g_AudioMixer.load();
  if (!mixer) return QZAL_SetLastError(QZAL_NOT_INITIALISED, "Audio mixer has not been initialised\n");
  AudioBusRecord* bus = mixer->FindBus(handle);
  if (!bus) return NoBus();
  CAudioEmitter* e = QZAL_FindEmitter(index);
  if (!e) return NoEmitter();
  Attach(e, bus);
  return QZAL_OK;
}

// An emitter attached while there was no mixer has a null bus and gets the missing-bus error.
QZALResult QZAL_EmitterGetBus(int32_t index, int32_t* out) {
  if (!out) return NullOut();
  CAudioEmitter* e = QZAL_FindEmitter(index);
  if (!e) return NoEmitter();
  if (!e->bus) return NoBus();
  *out = e->bus->id;
  return QZAL_OK;
}

// ---- listener ----

QZALResult QZAL_ListenerSetPosition(int32_t index, double x, double y, double z) {
  if (QZALResult r = ListenerCheck(index)) return r;
  g_Listener->position[0] = float(x), g_Listener->position[1] = float(y), g_Listener->position[2] = float(z);
  g_Listener->dirty = 1;
  return QZAL_OK;
}

QZALResult QZAL_ListenerSetVelocity(int32_t index, double x, double y, double z) {
  if (QZALResult r = ListenerCheck(index)) return r;
  g_Listener->velocity[0] = float(x), g_Listener->velocity[1] = float(y), g_Listener->velocity[2] = float(z);
  g_Listener->dirty = 1;
  return QZAL_OK;
}

QZALResult QZAL_ListenerSetOrientation(int32_t index, double ax, double ay, double az, double ux, double uy,
                                       double uz) {
  if (QZALResult r = ListenerCheck(index)) return r;
  g_Listener->at[0] = float(ax), g_Listener->at[1] = float(ay), g_Listener->at[2] = float(az);
  g_Listener->up[0] = float(ux), g_Listener->up[1] = float(uy), g_Listener->up[2] = float(uz);
  g_Listener->dirty = 1;
  return QZAL_OK;
}

QZALResult QZAL_ListenerGetData(int32_t index, QZALListenerData* out) {
  if (!out) return NullOut();
  if (QZALResult r = ListenerCheck(index)) return r;
  std::copy(g_Listener->position, g_Listener->position + 3, out->position);
  std::copy(g_Listener->velocity, g_Listener->velocity + 3, out->velocity);
  std::copy(g_Listener->at, g_Listener->at + 3, out->at);
  std::copy(g_Listener->up, g_Listener->up + 3, out->up);
  return QZAL_OK;
}

QZALResult QZAL_ListenerSetGain(int32_t index, double gain) {
  if (QZALResult r = ListenerCheck(index)) return r;
  g_Listener->gain = QZAL_FiniteGain(gain);
  qzalListenerf(AL_GAIN, g_Listener->gain);
  QZAL_CHECK("Setting listener gain", "SetGain");
  return QZAL_OK;
}

QZALResult QZAL_ListenerGetGain(int32_t index, float* out) {
  if (!out) return NullOut();
  if (QZALResult r = ListenerCheck(index)) return r;
  *out = g_Listener->gain;
  return QZAL_OK;
}

// Works before QZAL_ListenerCreate, as it fills in constants: mask 1 does not follow the global
// mask. The name is a literal the caller must not free.
QZALResult QZAL_ListenerGetInfo(int32_t index, QZALListenerInfo* out) {
  if (!out) return NullOut();
  if (index != 0) return QZAL_SetLastError(QZAL_NOT_FOUND, "Index did not map to an existing audio listener\n");
  *out = {"default", 1, 0};
  return QZAL_OK;
}

QZALResult QZAL_ListenerGetCount(int32_t* out) {
  if (!out) return NullOut();
  *out = 1;
  return QZAL_OK;
}

QZALResult QZAL_ListenerGetGlobalMask(uint32_t* out) {
  if (!out) return NullOut();
  *out = g_GlobalMask;
  return QZAL_OK;
}

// Existing emitters keep the mask they copied at creation or were given since.
QZALResult QZAL_ListenerSetGlobalMask(uint32_t mask) {
  g_GlobalMask = mask;
  return QZAL_OK;
}

// A number outside 0 to 8 is refused before it can index the table, and the stored model stays as
// it was.
QZALResult QZAL_EngineSetFalloffModel(int32_t model) {
  if (model < 0 || model > 8)
    return QZAL_SetLastError(QZAL_INVALID_VALUE, "Value does not map to an audio falloff model\n");
  qzalDistanceModel(kModelConstants[model]);
  QZAL_CHECK("Setting distance model", "QZAL_EngineSetFalloffModel");
  g_FalloffModel = model;
  return QZAL_OK;
}
