// The plain guarded wrappers: each checks the guard, presets its out-values to the defaults,
// calls one library operation, reports the result and returns what the library left.
#include <cstring>

#include "audio/AudioBus.h"
#include "audio/Audio_Interface.h"
#include "debug/DebugOverlay.h"
#include "foundation/ds/AsyncEventMap.h"
#include "io/LoadSave.h"
#include "qzal/QZAL_Emitter.h"
#include "qzal/QZAL_Engine.h"
#include "qzal/QZAL_Error.h"
#include "qzal/QZAL_Library.h"
#include "qzal/SyncGroup.h"

// Returns from the enclosing function when Audio_Guard refuses the call, so it must stand as a
// statement of its own before any library call. An empty fallback, as in the void wrappers,
// expands to a bare return. Where out-parameters must be written even on refusal, the wrapper
// either clears them above this line or calls Audio_Guard itself, as Audio_EngineGetNumEmitters
// does.
#define GUARD(name, fallback) \
  if (!Audio_Guard(name)) return fallback
// Passes on the value of Audio_CheckResult, which Audio_EmitterGetBus compares with QZAL_OK. Most
// wrappers drop it and rely on their presets: if the library fails without writing, the caller
// gets the default.
#define CHECK(call) Audio_CheckResult(call)

// ---- Lifecycle ----

void Audio_Suspend() { GUARD("Audio_Suspend", ); CHECK(QZAL_Suspend()); }
void Audio_Unsuspend() { GUARD("Audio_Unsuspend", ); CHECK(QZAL_Unsuspend()); }
void Audio_SubTick() { GUARD("Audio_SubTick", ); CHECK(QZAL_SubTick()); }
void Audio_DevicePause() { GUARD("Audio_DevicePause", ); CHECK(QZAL_DevicePause()); }
void Audio_DeviceResume() { GUARD("Audio_DeviceResume", ); CHECK(QZAL_DeviceResume()); }

// ---- Listener ----

float Audio_ListenerGetGain(int32_t listener) {
  GUARD("Audio_ListenerGetGain", 0);
  // The preset repeats the guard's fallback, so a refused call and a failed query that writes
  // nothing look the same to the caller.
  float gain = 0;
  CHECK(QZAL_ListenerGetGain(listener, &gain));
  return gain;
}
void Audio_ListenerSetGain(int32_t listener, double gain) {
  GUARD("Audio_ListenerSetGain", );
  CHECK(QZAL_ListenerSetGain(listener, gain));
}
void Audio_ListenerSetPosition(int32_t listener, double x, double y, double z) {
  GUARD("Audio_ListenerSetPosition", );
  CHECK(QZAL_ListenerSetPosition(listener, x, y, z));
}
void Audio_ListenerSetVelocity(int32_t listener, double x, double y, double z) {
  GUARD("Audio_ListenerSetVelocity", );
  CHECK(QZAL_ListenerSetVelocity(listener, x, y, z));
}
void Audio_ListenerSetOrientation(int32_t listener, double ax, double ay, double az, double ux, double uy,
                                  double uz) {
  GUARD("Audio_ListenerSetOrientation", );
  CHECK(QZAL_ListenerSetOrientation(listener, ax, ay, az, ux, uy, uz));
}
// Returns the id of a newly created map, or -1 when the guard refuses. A failed query still yields
// a map, filled from the zeroed struct.
int32_t Audio_ListenerGetData(int32_t listener) {
  GUARD("Audio_ListenerGetData", -1);
  QZALListenerData d{};
  CHECK(QZAL_ListenerGetData(listener, &d));
  // Entries come in triples of key, number and string, and numeric entries pass a null string. The
  // leading 12 must match the triples that follow: three each for position, velocity, look-at and
  // up. A new entry means raising that number too.
  return CreateDsMap(12, "x", double(d.position[0]), nullptr, "y", double(d.position[1]), nullptr, "z",
                     double(d.position[2]), nullptr, "vx", double(d.velocity[0]), nullptr, "vy",
                     double(d.velocity[1]), nullptr, "vz", double(d.velocity[2]), nullptr, "lookat_x",
                     double(d.at[0]), nullptr, "lookat_y", double(d.at[1]), nullptr, "lookat_z", double(d.at[2]),
                     nullptr, "up_x", double(d.up[0]), nullptr, "up_y", double(d.up[1]), nullptr, "up_z",
                     double(d.up[2]), nullptr);
}
uint32_t Audio_ListenerGetGlobalMask() {
  GUARD("Audio_ListenerGetGlobalMask", 0);
  uint32_t mask = 0;
  CHECK(QZAL_ListenerGetGlobalMask(&mask));
  return mask;
}
void Audio_ListenerSetGlobalMask(uint32_t mask) {
  GUARD("Audio_ListenerSetGlobalMask", );
  CHECK(QZAL_ListenerSetGlobalMask(mask));
}
int32_t Audio_ListenerGetInfo(int32_t index) {
  GUARD("Audio_ListenerGetInfo", -1);
  // Starting values matter here because a map is built even if the query fails.
  QZALListenerInfo info{"", 0, 0};
  CHECK(QZAL_ListenerGetInfo(index, &info));
  // The name is the one text entry, so its number slot is a dummy 0.0. A null name is replaced
  // because a null string is what the numeric entries pass.
  return CreateDsMap(3, "name", 0.0, info.name ? info.name : "", "mask", double(info.mask), nullptr, "index",
                     double(info.index), nullptr);
}
int32_t Audio_ListenerGetCount() {
  GUARD("Audio_ListenerGetCount", 0);
  int32_t count = 0;
  CHECK(QZAL_ListenerGetCount(&count));
  return count;
}

// ---- Emitters ----

int32_t Audio_EmitterCreate() {
  GUARD("Audio_EmitterCreate", -1);
  // Starting at -1 keeps a failed creation from being taken for emitter index 0.
  int32_t index = -1;
  CHECK(QZAL_EmitterCreate(&index));
  return index;
}
void Audio_EmitterFree(int32_t emitter) { GUARD("Audio_EmitterFree", ); CHECK(QZAL_EmitterFree(emitter)); }
bool Audio_EmitterExists(int32_t emitter) {
  GUARD("Audio_EmitterExists", false);
  int32_t exists = 0;
  CHECK(QZAL_EmitterExists(emitter, &exists));
  return exists != 0;
}
// The three outputs are cleared before the guard, so they hold defined values even when the call
// is refused. F_AudioEmitterGet relies on this, since it passes an uninitialised array. All three
// pointers are written unconditionally and must not be null.
void Audio_EmitterGetPosition(int32_t emitter, float* x, float* y, float* z) {
  *x = *y = *z = 0;
  GUARD("Audio_EmitterGetPosition", );
  CHECK(QZAL_EmitterGetPosition(emitter, x, y, z));
}
void Audio_EmitterSetPosition(int32_t emitter, double x, double y, double z) {
  GUARD("Audio_EmitterSetPosition", );
  CHECK(QZAL_EmitterSetPosition(emitter, x, y, z));
}
// Keeps the same contract as Audio_EmitterGetPosition: outputs are zeroed first, whether or not
// the library is reached.
void Audio_EmitterGetVelocity(int32_t emitter, float* x, float* y, float* z) {
  *x = *y = *z = 0;
  GUARD("Audio_EmitterGetVelocity", );
  CHECK(QZAL_EmitterGetVelocity(emitter, x, y, z));
}
void Audio_EmitterSetVelocity(int32_t emitter, double x, double y, double z) {
  GUARD("Audio_EmitterSetVelocity", );
  CHECK(QZAL_EmitterSetVelocity(emitter, x, y, z));
}
void Audio_EmitterSetFalloff(int32_t emitter, double reference, double maximum, double factor) {
  GUARD("Audio_EmitterSetFalloff", );
  CHECK(QZAL_EmitterSetFalloff(emitter, reference, maximum, factor));
}
float Audio_EmitterGetGain(int32_t emitter) {
  GUARD("Audio_EmitterGetGain", 0);
  float gain = 0;
  CHECK(QZAL_EmitterGetGain(emitter, &gain));
  return gain;
}
// Time comes before gain, the reverse of the script's argument order. Both are doubles, so swapped
// arguments would compile without complaint.
void Audio_EmitterSetGain(int32_t emitter, double milliseconds, double gain) {
  GUARD("Audio_EmitterSetGain", );
  CHECK(QZAL_EmitterSetGain(emitter, milliseconds, gain));
}
float Audio_EmitterGetPitch(int32_t emitter) {
  // Pitch falls back to 1 rather than 0, as 1 is the neutral factor and the value
  // AudioPlayDesc_Init uses too.
  GUARD("Audio_EmitterGetPitch", 1);
  float pitch = 1;
  CHECK(QZAL_EmitterGetPitch(emitter, &pitch));
  return pitch;
}
void Audio_EmitterSetPitch(int32_t emitter, double pitch) {
  GUARD("Audio_EmitterSetPitch", );
  CHECK(QZAL_EmitterSetPitch(emitter, pitch));
}
uint32_t Audio_EmitterGetListenerMask(int32_t emitter) {
  // The fallback has the lowest bit set, matching the default mask in AudioPlayDesc_Init.
  // Audio_SoundGetListenerMask falls back to 0 instead, so the two are not interchangeable.
  GUARD("Audio_EmitterGetListenerMask", 1);
  uint32_t mask = 1;
  CHECK(QZAL_EmitterGetListenerMask(emitter, &mask));
  return mask;
}
void Audio_EmitterSetListenerMask(int32_t emitter, uint32_t mask) {
  GUARD("Audio_EmitterSetListenerMask", );
  CHECK(QZAL_EmitterSetListenerMask(emitter, mask));
}
// Turns the library's handle into the script-side bus object. Null means that the guard refused or
// the query failed, and F_AudioEmitterGetBus then leaves its result undefined.
CObjectBase* Audio_EmitterGetBus(int32_t emitter) {
  GUARD("Audio_EmitterGetBus", nullptr);
  int32_t handle = -1;
  // The result is tested here so that the placeholder handle -1 is not looked up after a failure.
  if (CHECK(QZAL_EmitterGetBus(emitter, &handle)) != QZAL_OK) return nullptr;
  return AudioBus_FromHandle(handle);
}
// Takes the numeric handle, not the object; F_AudioEmitterBus gets it from the AudioBus struct
// with GetHandle.
void Audio_EmitterSetBus(int32_t emitter, int32_t busHandle) {
  GUARD("Audio_EmitterSetBus", );
  CHECK(QZAL_EmitterSetBus(emitter, busHandle));
}

// ---- Sound assets and voices ----

bool Audio_SoundExists(int32_t id) {
  GUARD("Audio_SoundExists", false);
  int32_t exists = 0;
  CHECK(QZAL_AudioExists(id, &exists));
  return exists != 0;
}
int32_t Audio_Find(const char* name) {
  GUARD("Audio_Find", -1);
  // The -1 preset is what the caller sees for an unknown name, provided the library leaves the
  // output alone.
  int32_t id = -1;
  QZAL_AudioFind(name, &id);  // a name that is no sound is an ordinary answer here
  return id;
}
int32_t Audio_SoundGetCount() {
  GUARD("Audio_SoundGetCount", 0);
  int32_t count = 0;
  CHECK(QZAL_AudioGetCount(&count));
  return count;
}
// Fills the vector in two steps: ask for the count, then let the library write that many ids. When
// the guard refuses or the count is zero or less, the vector is left untouched, so a caller that
// reuses one keeps its old contents.
void Audio_SoundList(std::vector<int32_t>* out) {
  GUARD("Audio_SoundList", );
  int32_t count = 0;
  CHECK(QZAL_AudioGetCount(&count));
  if (count <= 0) return;
  // The list call receives a bare pointer and no length, so the storage must exist beforehand.
  // With a count of 3, the vector becomes three zeros that the library then overwrites.
  out->assign(size_t(count), 0);
  CHECK(QZAL_AudioList(out->data()));
}
const char* Audio_SoundGetName(int32_t id) {
  GUARD("Audio_SoundGetName", "<undefined>");
  const char* name = nullptr;
  CHECK(QZAL_AudioGetName(id, &name));
  // The pointer comes straight from the library without a copy made here. The substitute text
  // means callers get a non-null string even for a failed lookup.
  return name ? name : "<undefined>";
}
int32_t Audio_SoundGetType(int32_t id) {
  GUARD("Audio_SoundGetType", -1);
  int32_t type = -1;
  CHECK(QZAL_AudioGetType(id, &type));
  return type;
}
float Audio_SoundGetDuration(int32_t id) {
  GUARD("Audio_SoundGetDuration", -1);
  // A length of -1 tells an unanswered query apart from a sound of zero seconds.
  float seconds = -1;
  CHECK(QZAL_AudioGetDuration(id, &seconds));
  return seconds;
}
int32_t Audio_SoundGetGroupId(int32_t id) {
  GUARD("Audio_SoundGetGroupId", -1);
  int32_t group = -1;
  CHECK(QZAL_AudioGetGroupId(id, &group));
  return group;
}
int32_t Audio_SoundGetIdFromVoice(int32_t voice) {
  GUARD("Audio_SoundGetIdFromVoice", -1);
  // F_AudioSoundGetAsset tests for this -1 and then leaves the script's result undefined.
  int32_t id = -1;
  CHECK(QZAL_AudioGetIdFromVoice(voice, &id));
  return id;
}
float Audio_SoundGetGain(int32_t id) {
  GUARD("Audio_SoundGetGain", 0);
  float gain = 0;
  CHECK(QZAL_AudioGetGain(id, &gain));
  return gain;
}
// Time precedes gain, as in Audio_EmitterSetGain, but both are narrowed to float for this library
// call.
void Audio_SoundSetGain(int32_t id, double milliseconds, double gain) {
  GUARD("Audio_SoundSetGain", );
  CHECK(QZAL_AudioSetGain(id, float(milliseconds), float(gain)));
}
float Audio_SoundGetPitch(int32_t id) {
  GUARD("Audio_SoundGetPitch", 1);
  float pitch = 1;
  CHECK(QZAL_AudioGetPitch(id, &pitch));
  return pitch;
}
void Audio_SoundSetPitch(int32_t id, double pitch) {
  GUARD("Audio_SoundSetPitch", );
  CHECK(QZAL_AudioSetPitch(id, float(pitch)));
}
float Audio_SoundGetPlaybackPosition(int32_t id) {
  GUARD("Audio_SoundGetPlaybackPosition", 0);
  float seconds = 0;
  CHECK(QZAL_AudioGetPlaybackPosition(id, &seconds));
  return seconds;
}
void Audio_SoundSetPlaybackPosition(int32_t id, double seconds) {
  GUARD("Audio_SoundSetPlaybackPosition", );
  CHECK(QZAL_AudioSetPlaybackPosition(id, seconds));
}
uint32_t Audio_SoundGetListenerMask(int32_t id) {
  GUARD("Audio_SoundGetListenerMask", 0);
  uint32_t mask = 0;
  CHECK(QZAL_AudioGetListenerMask(id, &mask));
  return mask;
}
void Audio_SoundSetListenerMask(int32_t id, uint32_t mask) {
  GUARD("Audio_SoundSetListenerMask", );
  CHECK(QZAL_AudioSetListenerMask(id, mask));
}
bool Audio_LoopGetState(int32_t id) {
  GUARD("Audio_LoopGetState", false);
  int32_t on = 0;
  CHECK(QZAL_LoopGetState(id, &on));
  return on != 0;
}
void Audio_LoopSetState(int32_t id, bool on) { GUARD("Audio_LoopSetState", ); CHECK(QZAL_LoopSetState(id, on)); }
double Audio_LoopGetStart(int32_t id) {
  GUARD("Audio_LoopGetStart", 0);
  double seconds = 0;
  CHECK(QZAL_LoopGetStart(id, &seconds));
  return seconds;
}
void Audio_LoopSetStart(int32_t id, double seconds) {
  GUARD("Audio_LoopSetStart", );
  CHECK(QZAL_LoopSetStart(id, seconds));
}
double Audio_LoopGetEnd(int32_t id) {
  GUARD("Audio_LoopGetEnd", 0);
  double seconds = 0;
  CHECK(QZAL_LoopGetEnd(id, &seconds));
  return seconds;
}
void Audio_LoopSetEnd(int32_t id, double seconds) { GUARD("Audio_LoopSetEnd", ); CHECK(QZAL_LoopSetEnd(id, seconds)); }

// ---- Engine ----

void Audio_EngineSetNumVoices(int32_t count) {
  GUARD("Audio_EngineSetNumVoices", );
  CHECK(QZAL_EngineSetNumVoices(count));
}
void Audio_EngineSetFalloffModel(int32_t model) {
  GUARD("Audio_EngineSetFalloffModel", );
  CHECK(QZAL_EngineSetFalloffModel(model));
}
// Calls Audio_Guard directly instead of using GUARD, because an early return would skip writing
// the outputs. A refused call therefore stores zeros and returns 0. Either output pointer may be
// null when the caller has no use for it.
int32_t Audio_EngineGetNumEmitters(int32_t* highest, int32_t* length) {
  int32_t lastIndex = 0, count = 0, active = 0;
  if (Audio_Guard("Audio_EngineGetNumEmitters")) CHECK(QZAL_EngineGetNumEmitters(&lastIndex, &count, &active));
  if (highest) *highest = lastIndex;
  if (length) *length = count;
  return active;
}
bool Audio_EngineIsAvailable() {
  GUARD("Audio_EngineIsAvailable", false);
  int32_t available = 0;
  CHECK(QZAL_EngineIsAvailable(&available));
  return available != 0;
}
// The overlay flags are replaced as a whole, not merged: on gives 0x40000010, which is bits 30 and
// 4, and off clears every other flag as well. The guard runs first, so a refused call changes
// neither the overlay nor the library.
void Audio_EngineSetDebugMode(bool on) {
  GUARD("Audio_EngineSetDebugMode", );
  // The overlay shows with its audio window while the library keeps its debug records.
  g_DebugOverlayFlags = on ? 0x40000010u : 0u;
  CHECK(QZAL_EngineSetDebugMode(on));
}
// Returns the record by value, zeroed if the guard refuses. Pass it to
// Audio_EngineReleaseDebugSignal when done with it.
QZALDebugSignalRecord Audio_EngineAcquireDebugSignal() {
  // Declared above the guard because it is also the guard's fallback value.
  QZALDebugSignalRecord record{};
  GUARD("Audio_EngineAcquireDebugSignal", record);
  CHECK(QZAL_EngineAcquireDebugSignal(&record));
  return record;
}
void Audio_EngineReleaseDebugSignal(QZALDebugSignalRecord* record) {
  GUARD("Audio_EngineReleaseDebugSignal", );
  CHECK(QZAL_EngineReleaseDebugSignal(record));
}
// Returns an array made with new[], which the caller must release with delete[]. Null comes back
// together with a count of 0, so the count can drive a loop without a separate null test. The
// count pointer itself must not be null.
QZALDebugInfo* Audio_EngineGetDebugInfo(int32_t* count) {
  *count = 0;
  GUARD("Audio_EngineGetDebugInfo", nullptr);
  int32_t n = 0;
  CHECK(QZAL_EngineGetDebugInfoCount(&n));
  if (n <= 0) return nullptr;
  // The trailing parentheses zero the records. If the fill below fails, the caller still gets n
  // records, but with defined contents.
  auto* records = new QZALDebugInfo[size_t(n)]();
  CHECK(QZAL_EngineGetDebugInfo(records));
  *count = n;
  return records;
}

// ---- Voices ----

void AudioPlayDesc_Init(AudioPlayDesc* r) {
  *r = AudioPlayDesc{};
  // Kind selects how the sound is placed: 0 is a plain play, 1 carries its own position and
  // falloff, and 2 follows an emitter. The play built-ins set 1 or 2 after this initialisation.
  r->kind = 0;
  r->assetId = -1;
  r->priority = 0;
  r->loop = 0;
  r->gain = 1.0;
  // Exactly -1 marks that no offset was given; ClampOffset lets this one negative value through
  // for the same reason.
  r->offset = -1.0;
  r->pitch = 1.0;
  r->listenerMask = 1;
  r->falloffFactor = 1.0f;
  r->emitterIndex = -1;
}

// Starts a voice from a filled request and returns its id, or -1 if refused, missing or failed.
// The request must have gone through AudioPlayDesc_Init, since the built-ins set just the fields
// they were given.
int32_t Audio_SoundPlay(const AudioPlayDesc* request) {
  GUARD("Audio_SoundPlay", -1);
  // Stays null when the query gives no path, and the file check is then skipped and the play goes
  // straight to the library.
  const char* path = nullptr;
  CHECK(QZAL_AudioGetPath(request->assetId, &path));
  // A sound streamed from its own file: the file is looked for once, on the first play.
  if (path && !Audio_StreamedSoundKnown(request->assetId)) {
    // A missing file ends the play before a voice is asked for. The sound is not recorded as
    // known, so the next play looks for the file again.
    if (!LoadSave_BundleFileExists(path)) {
      Audio_ReportError("Failed to find streamed sound with path '%s'\n", path);
      return -1;
    }
    // Recorded after the file was found, so later plays of this asset skip the lookup.
    Audio_StreamedSoundAdd(request->assetId);
  }
  int32_t voice = -1;
  CHECK(QZAL_AudioPlay(request, &voice));
  return voice;
}
void Audio_SoundStop(int32_t id) { GUARD("Audio_SoundStop", ); CHECK(QZAL_AudioStop(id)); }
void Audio_SoundPause(int32_t id) { GUARD("Audio_SoundPause", ); CHECK(QZAL_AudioPause(id)); }
void Audio_SoundResume(int32_t id) { GUARD("Audio_SoundResume", ); CHECK(QZAL_AudioResume(id)); }
bool Audio_SoundIsPlaying(int32_t id) {
  GUARD("Audio_SoundIsPlaying", false);
  int32_t on = 0;
  CHECK(QZAL_AudioIsPlaying(id, &on));
  return on != 0;
}
bool Audio_SoundIsPaused(int32_t id) {
  GUARD("Audio_SoundIsPaused", false);
  int32_t on = 0;
  CHECK(QZAL_AudioIsPaused(id, &on));
  return on != 0;
}
void Audio_SoundStopAll(int32_t immediate) { GUARD("Audio_SoundStopAll", ); CHECK(QZAL_AudioStopAll(immediate)); }
void Audio_SoundPauseAll() { GUARD("Audio_SoundPauseAll", ); CHECK(QZAL_AudioPauseAll()); }
void Audio_SoundResumeAll() { GUARD("Audio_SoundResumeAll", ); CHECK(QZAL_AudioResumeAll()); }

// ---- Sync groups ----

int32_t Audio_SyncGroupCreate(bool looping) {
  GUARD("Audio_SyncGroupCreate", -1);
  int32_t id = -1;
  // The library takes an integer flag, so the bool is spelled out as 1 or 0.
  CHECK(QZAL_SyncGroupCreate(looping ? 1 : 0, &id));
  return id;
}
void Audio_SyncGroupFree(int32_t g) { GUARD("Audio_SyncGroupFree", ); CHECK(QZAL_SyncGroupFree(g)); }
int32_t Audio_SyncGroupAddSound(int32_t g, int32_t sound) {
  GUARD("Audio_SyncGroupAddSound", -1);
  // The track number comes from the library; -1 means the sound was not added.
  int32_t track = -1;
  CHECK(QZAL_SyncGroupAddSound(g, sound, &track));
  return track;
}
void Audio_SyncGroupPlay(int32_t g) { GUARD("Audio_SyncGroupPlay", ); CHECK(QZAL_SyncGroupPlay(g)); }
void Audio_SyncGroupStop(int32_t g) { GUARD("Audio_SyncGroupStop", ); CHECK(QZAL_SyncGroupStop(g)); }
void Audio_SyncGroupPause(int32_t g) { GUARD("Audio_SyncGroupPause", ); CHECK(QZAL_SyncGroupPause(g)); }
void Audio_SyncGroupResume(int32_t g) { GUARD("Audio_SyncGroupResume", ); CHECK(QZAL_SyncGroupResume(g)); }
float Audio_SyncGroupGetPlaybackPosition(int32_t g) {
  GUARD("Audio_SyncGroupGetPlaybackPosition", 0);
  float seconds = 0;
  CHECK(QZAL_SyncGroupGetPlaybackPosition(g, &seconds));
  return seconds;
}
bool Audio_SyncGroupIsPlaying(int32_t g) {
  GUARD("Audio_SyncGroupIsPlaying", false);
  int32_t on = 0;
  CHECK(QZAL_SyncGroupIsPlaying(g, &on));
  return on != 0;
}
bool Audio_SyncGroupIsPaused(int32_t g) {
  GUARD("Audio_SyncGroupIsPaused", false);
  int32_t on = 0;
  CHECK(QZAL_SyncGroupIsPaused(g, &on));
  return on != 0;
}

// ---- Buses ----

void Audio_BusGetEmitterIds(int32_t handle, std::vector<int32_t>* out) {
  // Works like Audio_SoundList: count first, then size the vector, then fill it through a bare
  // pointer. A bus without emitters leaves the vector as it was, so callers should pass an empty
  // one.
  GUARD("Audio_BusGetEmitterIds", );
  int32_t count = 0;
  CHECK(QZAL_BusGetEmitterCount(handle, &count));
  if (count <= 0) return;
  out->assign(size_t(count), 0);
  CHECK(QZAL_BusGetEmitterIds(handle, out->data()));
}
void Audio_BusClearEmitters(int32_t handle) {
  GUARD("Audio_BusClearEmitters", );
  CHECK(QZAL_BusClearEmitters(handle));
}
