// The audio built-ins: each reads its arguments, calls a guarded wrapper and writes the result.
// Every check beyond the argument types happens in the wrappers and in the library.
#include <cfloat>
#include <iterator>
#include <vector>

#include "audio/AudioBus.h"
#include "audio/AudioEffectStruct.h"
#include "audio/Audio_Interface.h"
#include "builtins/BuiltinResult.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/ObjectBase.h"
#include "qzal/QZAL_Library.h"
#include "runner/Run_StageServices.h"
#include "vm/Code_Function.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"

namespace {

using builtins::Bool;
using builtins::Handle;
using builtins::Real;

// Gives every built-in the one signature that the registration table stores as TRoutine. The two
// instance parameters are unnamed because these routines don't use them. A routine that doesn't
// write result leaves it as the caller prepared it, which is how a built-in returns undefined.
#define BUILTIN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

// The value is built as payload, a zero, then the kind tag. The tag must match the union member
// that was filled, or later readers would interpret the payload as the wrong type.
void Int(RValue& result, int32_t v) { result = {{.v32 = v}, 0, VALUE_INT32}; }
void Struct(RValue& result, CObjectBase* object) {
  if (object) result = {{.pObj = object}, 0, VALUE_OBJECT};  // none made: left undefined
}
void String(RValue& result, const char* text) { RValue_SetString(&result, text); }
// The id is returned with the sound reference type attached, so that SoundArg can read it back as
// a sound.
void SoundRef(RValue& result, int32_t id) { Handle(result, REFID_SOUND, id); }

// A sound argument of the play family: a sound reference or a plain number.
int32_t SoundArg(RValue* args, int32_t i) { return int32_t(QZGRef(args, i, REFID_SOUND)); }
// A time in milliseconds: omitted or undefined means at once.
double TimeArg(int argc, RValue* args, int32_t i) {
  // The count is tested first, so a missing argument is not read from the array. With two
  // arguments and i = 2, the time is 0.0.
  return argc > i && RValue_Kind(&args[i]) != VALUE_UNDEFINED ? QZGR(args, i) : 0.0;
}

// The bus of a bus argument. Anything but an AudioBus struct is refused with a script error that
// names the built-in, rather than being read as a bus.
AudioBus* BusArg(RValue* args, int32_t i, const char* builtin) {
  // Callers must test for null and stop, because this function returns after raising the error. On
  // success the caller normally goes on to GetHandle, as the wrappers take bus handles.
  const RValue* v = &args[i];
  // The order of the tests matters: the object pointer is meaningful only for an object value, its
  // kind can be read only if it is not null, and the static cast below does no checking of its
  // own.
  if (RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_Kind == OBJECT_KIND_AUDIO_BUS)
    return static_cast<AudioBus*>(v->pObj);
  // Scripts count arguments from one, so index 1 of audio_emitter_bus is reported as argument 2.
  RaiseError("%s: argument %d must be an AudioBus struct", builtin, i + 1);
  return nullptr;
}

// The array is created in the result itself, and the returned pointer is used to fill its items.
ArrayRef* NewArray(RValue& result, int32_t count) { return Array_NewResult(&result, count); }

// ---- Playing ----

double ClampGain(double g) { return g < 0 ? 0 : g; }
// The value -1 passes unchanged because it means no offset was given, as set in
// AudioPlayDesc_Init. Other negatives become 0: -0.5 gives 0, while 2.5 stays 2.5.
double ClampOffset(double o) { return o == -1.0 ? o : (o < 0 ? 0 : o); }
// Keeps pitch strictly above zero. Both 0 and -1 become DBL_MIN, the smallest positive normal
// double.
double ClampPitch(double p) { return p < DBL_MIN ? DBL_MIN : p; }

// The optional trailing arguments after the fixed ones: one to four more are gain, offset, pitch
// and listener mask in that order; none or more than four leave all four at their defaults.
void OptionalPlayArgs(AudioPlayDesc* r, int argc, RValue* args, int32_t first) {
  // For audio_play_sound, first is 3. A call with five arguments gives extra = 2, so args[3] is
  // the gain, args[4] the offset, and pitch and mask keep their earlier values.
  const int extra = argc - first;
  if (extra < 1 || extra > 4) return;
  // An undefined argument acts as a placeholder, letting a script skip the gain and still give a
  // pitch. Reading args[first + i] is valid only once extra is known to exceed i, which is why the
  // count is tested first in the lines below.
  auto given = [&](int32_t i) { return RValue_Kind(&args[first + i]) != VALUE_UNDEFINED; };
  if (given(0)) r->gain = ClampGain(QZGR(args, first));
  if (extra >= 2 && given(1)) r->offset = ClampOffset(QZGR(args, first + 1));
  if (extra >= 3 && given(2)) r->pitch = ClampPitch(QZGR(args, first + 2));
  // Replaces a mask set earlier, such as the one taken from an emitter, so this function has to
  // run after that step.
  if (extra >= 4 && given(3)) r->listenerMask = QZGU32(args, first + 3);
}

// Used by built-ins registered with an argument count of -1, which check the count themselves. The
// caller must return when this gives false, before it touches args.
bool AtLeast(int argc, int wanted, const char* message) {
  if (argc >= wanted) return true;
  // The message goes through a %s format so that a percent sign in it would not be read as a
  // conversion.
  RaiseError("%s", message);
  return false;
}

BUILTIN(F_AudioPlaySound) {
  if (!AtLeast(argc, 3, "audio_play_sound requires at least 3 arguments")) return;
  AudioPlayDesc r;
  // Must come before the assignments below, since it resets the whole request.
  AudioPlayDesc_Init(&r);
  r.assetId = SoundArg(args, 0);
  r.priority = QZGR(args, 1);
  r.loop = QZGB(args, 2);
  OptionalPlayArgs(&r, argc, args, 3);
  // The voice id goes back to the script as a real; -1 means that nothing was started.
  Real(result, Audio_SoundPlay(&r));
}

// Plays through an emitter. The script passes loop before priority here, the opposite of
// audio_play_sound, so the indices can't be copied from one to the other.
BUILTIN(F_AudioPlaySoundOn) {
  if (!AtLeast(argc, 4, "audio_play_sound_on requires at least 4 arguments")) return;
  AudioPlayDesc r;
  AudioPlayDesc_Init(&r);
  r.kind = 2;
  r.emitterIndex = QZGI32(args, 0);
  r.assetId = SoundArg(args, 1);
  r.loop = QZGB(args, 2);
  r.priority = QZGR(args, 3);
  // The emitter's own mask becomes the default for this voice. It is read before the optional
  // arguments so that a mask given by the script wins. For an emitter that doesn't exist, the mask
  // stays at 1 from AudioPlayDesc_Init.
  if (Audio_EmitterExists(r.emitterIndex)) r.listenerMask = Audio_EmitterGetListenerMask(r.emitterIndex);
  OptionalPlayArgs(&r, argc, args, 4);
  Real(result, Audio_SoundPlay(&r));
}

// Plays at a fixed point with its own falloff. Nine arguments are fixed, so the optional ones sit
// at indices 9 to 12; with more than thirteen arguments, OptionalPlayArgs ignores all the extras.
BUILTIN(F_AudioPlaySoundAt) {
  if (!AtLeast(argc, 9, "audio_play_sound_at requires at least 9 arguments")) return;
  AudioPlayDesc r;
  AudioPlayDesc_Init(&r);
  // Kind 1 goes with the position and falloff fields filled in below, where kind 2 uses the
  // emitter index.
  r.kind = 1;
  r.assetId = SoundArg(args, 0);
  r.x = QZGF(args, 1);
  r.y = QZGF(args, 2);
  r.z = QZGF(args, 3);
  r.falloffReference = QZGF(args, 4);
  r.falloffMaximum = QZGF(args, 5);
  r.falloffFactor = QZGF(args, 6);
  r.loop = QZGB(args, 7);
  r.priority = QZGR(args, 8);
  OptionalPlayArgs(&r, argc, args, 9);
  Real(result, Audio_SoundPlay(&r));
}

// Returns null both for a member that is absent and for one that is unset. Callers then skip the
// assignment, which keeps the default from AudioPlayDesc_Init.
const RValue* Member(CObjectBase* object, const char* key) {
  const RValue* v = object->FindMember(key);
  return v && RValue_Kind(v) != VALUE_UNSET ? v : nullptr;
}
// A real is cut towards zero, so 3.9 becomes 3 and -2.7 becomes -2. It must fit in 32 bits for the
// cast to be defined. Other kinds go through the general conversion.
int32_t MemberInt(const RValue* v) { return RValue_Kind(v) == VALUE_REAL ? int32_t(v->val) : RValue_ToInt32(v); }
double MemberReal(const RValue* v) { return RValue_Kind(v) == VALUE_REAL ? v->val : RValue_ToReal(v); }
// A real counts as true only above 0.5, so 0.5 and all negative numbers are false while 1 is true.
bool MemberBool(const RValue* v) { return RValue_Kind(v) == VALUE_REAL ? v->val > 0.5 : RValue_ToBool(v); }

// Takes the play options as struct members instead of positions, and applies the same clamps as
// OptionalPlayArgs. Members are read in a fixed order, and two of those steps depend on it:
// emitter before position, and the listener mask last.
BUILTIN(F_AudioPlaySoundExt) {
  const RValue* arg = &args[0];
  // The short circuit matters: the argument is inspected only when the count says it exists, and
  // its object pointer only when it is an object.
  if (argc < 1 || RValue_Kind(arg) != VALUE_OBJECT || !arg->pObj) {
    RaiseError("%s", "Error: audio_play_sound_ext -> argument must be a struct");
    return;
  }
  CObjectBase* params = arg->pObj;
  AudioPlayDesc r;
  AudioPlayDesc_Init(&r);
  // Without this member the asset stays -1, and the request is still handed to Audio_SoundPlay.
  if (const RValue* v = Member(params, "sound")) r.assetId = MemberInt(v);
  if (const RValue* v = Member(params, "priority")) r.priority = MemberReal(v);
  if (const RValue* v = Member(params, "loop")) r.loop = MemberBool(v);
  if (const RValue* v = Member(params, "gain")) r.gain = ClampGain(MemberReal(v));
  if (const RValue* v = Member(params, "offset")) r.offset = ClampOffset(MemberReal(v));
  if (const RValue* v = Member(params, "pitch")) r.pitch = ClampPitch(MemberReal(v));
  // An emitter takes precedence: when both members are present, position is not looked at, so the
  // voice gets kind 2 and no coordinates of its own.
  if (const RValue* v = Member(params, "emitter")) {
    r.kind = 2;
    r.emitterIndex = MemberInt(v);
    // As in audio_play_sound_on, the emitter supplies the default mask, which the listener_mask
    // member can still replace further down.
    if (Audio_EmitterExists(r.emitterIndex)) r.listenerMask = Audio_EmitterGetListenerMask(r.emitterIndex);
  } else if (const RValue* v = Member(params, "position")) {
    // The kind is set before the value is inspected. A position that is not a struct therefore
    // still gives a positioned sound, with coordinates left at the request's defaults.
    r.kind = 1;
    if (RValue_Kind(v) == VALUE_OBJECT && v->pObj) {
      CObjectBase* p = v->pObj;
      if (const RValue* m = Member(p, "x")) r.x = float(MemberReal(m));
      if (const RValue* m = Member(p, "y")) r.y = float(MemberReal(m));
      if (const RValue* m = Member(p, "z")) r.z = float(MemberReal(m));
      // Each falloff member is optional by itself; a missing falloff_fac, for example, leaves the
      // factor at 1.
      if (const RValue* m = Member(p, "falloff_ref")) r.falloffReference = float(MemberReal(m));
      if (const RValue* m = Member(p, "falloff_max")) r.falloffMaximum = float(MemberReal(m));
      if (const RValue* m = Member(p, "falloff_fac")) r.falloffFactor = float(MemberReal(m));
    }
  }
  // Read last so that it overrides the emitter's mask. The integer is reinterpreted as unsigned,
  // so -1 sets all 32 bits.
  if (const RValue* v = Member(params, "listener_mask")) r.listenerMask = uint32_t(MemberInt(v));
  Real(result, Audio_SoundPlay(&r));
}

// ---- Sounds and voices ----

BUILTIN(F_AudioStopSound) { Audio_SoundStop(QZGI32(args, 0)); }
BUILTIN(F_AudioPauseSound) { Audio_SoundPause(QZGI32(args, 0)); }
BUILTIN(F_AudioResumeSound) { Audio_SoundResume(QZGI32(args, 0)); }
BUILTIN(F_AudioPauseAll) { Audio_SoundPauseAll(); }
BUILTIN(F_AudioResumeAll) { Audio_SoundResumeAll(); }
// Passes 0 for the wrapper's immediate argument; scripts have no way to ask for anything else
// through this built-in.
BUILTIN(F_AudioStopAll) { Audio_SoundStopAll(0); }
// The answer is a real 1 or 0, while newer-style queries such as F_AudioSoundGetLoop give a bool.
// Changing one to the other alters the type that scripts see.
BUILTIN(F_AudioIsPlaying) { Real(result, Audio_SoundIsPlaying(QZGI32(args, 0)) ? 1 : 0); }
BUILTIN(F_AudioIsPaused) { Real(result, Audio_SoundIsPaused(QZGI32(args, 0)) ? 1 : 0); }
BUILTIN(F_AudioExists) { Real(result, Audio_SoundExists(int32_t(QZGRef(args, 0, REFID_SOUND, true))) ? 1 : 0); }
// Asks the same wrapper as audio_exists, so both agree for the same id. They differ in how the
// argument is read: a plain integer here, a sound reference there.
BUILTIN(F_AudioSoundIsPlayable) { Real(result, Audio_SoundExists(QZGI32(args, 0)) ? 1 : 0); }
BUILTIN(F_AudioGetType) { Real(result, Audio_SoundGetType(QZGI32(args, 0))); }
BUILTIN(F_AudioGetName) { String(result, Audio_SoundGetName(QZGI32(args, 0))); }
BUILTIN(F_AudioSoundGetAsset) {
  const int32_t id = Audio_SoundGetIdFromVoice(QZGI32(args, 0));
  // With no asset behind the voice, the result is left undefined rather than becoming a reference
  // to sound -1.
  if (id != -1) SoundRef(result, id);
}
BUILTIN(F_AudioSoundLength) { Real(result, Audio_SoundGetDuration(QZGI32(args, 0))); }
// Scripts pass gain and then time, but the wrapper wants time and then gain, hence the crossed
// indices. An omitted time gives 0, an immediate change.
BUILTIN(F_AudioSoundGain) { Audio_SoundSetGain(QZGI32(args, 0), TimeArg(argc, args, 2), QZGF(args, 1)); }
BUILTIN(F_AudioSoundGetGain) { Real(result, Audio_SoundGetGain(QZGI32(args, 0))); }
BUILTIN(F_AudioSoundPitch) { Audio_SoundSetPitch(QZGI32(args, 0), QZGF(args, 1)); }
BUILTIN(F_AudioSoundGetPitch) { Real(result, Audio_SoundGetPitch(QZGI32(args, 0))); }
BUILTIN(F_AudioSoundSetTrackPosition) { Audio_SoundSetPlaybackPosition(QZGI32(args, 0), QZGF(args, 1)); }
BUILTIN(F_AudioSoundGetTrackPosition) { Real(result, Audio_SoundGetPlaybackPosition(QZGI32(args, 0))); }
BUILTIN(F_AudioSoundLoop) { Audio_LoopSetState(QZGI32(args, 0), QZGB(args, 1)); }
BUILTIN(F_AudioSoundGetLoop) { Bool(result, Audio_LoopGetState(QZGI32(args, 0))); }
BUILTIN(F_AudioSoundLoopStart) { Audio_LoopSetStart(QZGI32(args, 0), QZGR(args, 1)); }
BUILTIN(F_AudioSoundGetLoopStart) { Real(result, Audio_LoopGetStart(QZGI32(args, 0))); }
BUILTIN(F_AudioSoundLoopEnd) { Audio_LoopSetEnd(QZGI32(args, 0), QZGR(args, 1)); }
BUILTIN(F_AudioSoundGetLoopEnd) { Real(result, Audio_LoopGetEnd(QZGI32(args, 0))); }
BUILTIN(F_AudioSoundSetListenerMask) { Audio_SoundSetListenerMask(QZGI32(args, 0), QZGU32(args, 1)); }
// The unsigned mask is returned as a signed integer, so a mask with bit 31 set shows up as a
// negative number while its bits stay the same.
BUILTIN(F_AudioSoundGetListenerMask) { Int(result, int32_t(Audio_SoundGetListenerMask(QZGI32(args, 0)))); }

// ---- Engine settings ----

BUILTIN(F_AudioChannelNum) { Audio_EngineSetNumVoices(QZGI32(args, 0)); }
BUILTIN(F_AudioFalloffSetModel) { Audio_EngineSetFalloffModel(QZGI32(args, 0)); }
// A constant answer that doesn't consult the engine.
BUILTIN(F_AudioSystem) { Int(result, 1); }
BUILTIN(F_AudioSystemIsAvailable) { Bool(result, Audio_EngineIsAvailable()); }
// Answers true without calling a wrapper, unlike audio_system_is_available, which asks the
// library.
BUILTIN(F_AudioSystemIsInitialised) { Bool(result, true); }

// ---- Listener ----

BUILTIN(F_AudioListenerPosition) { Audio_ListenerSetPosition(0, QZGR(args, 0), QZGR(args, 1), QZGR(args, 2)); }
BUILTIN(F_AudioListenerVelocity) { Audio_ListenerSetVelocity(0, QZGR(args, 0), QZGR(args, 1), QZGR(args, 2)); }
BUILTIN(F_AudioListenerOrientation) {
  Audio_ListenerSetOrientation(0, QZGR(args, 0), QZGR(args, 1), QZGR(args, 2), QZGR(args, 3), QZGR(args, 4),
                               QZGR(args, 5));
}
BUILTIN(F_AudioListenerSetPosition) {
  Audio_ListenerSetPosition(QZGI32(args, 0), QZGR(args, 1), QZGR(args, 2), QZGR(args, 3));
}
BUILTIN(F_AudioListenerSetVelocity) {
  Audio_ListenerSetVelocity(QZGI32(args, 0), QZGR(args, 1), QZGR(args, 2), QZGR(args, 3));
}
BUILTIN(F_AudioListenerSetOrientation) {
  Audio_ListenerSetOrientation(QZGI32(args, 0), QZGR(args, 1), QZGR(args, 2), QZGR(args, 3), QZGR(args, 4),
                               QZGR(args, 5), QZGR(args, 6));
}
// The wrapper creates a new map on each successful call, and nothing here destroys it. The script
// receives its id as a plain integer, or -1 if the guard refused.
BUILTIN(F_AudioListenerGetData) { Int(result, Audio_ListenerGetData(QZGI32(args, 0))); }
// Sets the gain of listener 0; audio_set_master_gain is the form that names the listener.
BUILTIN(F_AudioMasterGain) { Audio_ListenerSetGain(0, QZGR(args, 0)); }
BUILTIN(F_AudioSetMasterGain) { Audio_ListenerSetGain(QZGI32(args, 0), QZGR(args, 1)); }
BUILTIN(F_AudioGetMasterGain) { Real(result, Audio_ListenerGetGain(QZGI32(args, 0))); }
BUILTIN(F_AudioSetListenerMask) { Audio_ListenerSetGlobalMask(QZGU32(args, 0)); }
BUILTIN(F_AudioGetListenerMask) { Int(result, int32_t(Audio_ListenerGetGlobalMask())); }
BUILTIN(F_AudioGetListenerInfo) { Real(result, Audio_ListenerGetInfo(QZGI32(args, 0))); }
BUILTIN(F_AudioGetListenerCount) { Real(result, Audio_ListenerGetCount()); }

// ---- Emitters ----

BUILTIN(F_AudioEmitterCreate) { Int(result, Audio_EmitterCreate()); }
BUILTIN(F_AudioEmitterFree) { Audio_EmitterFree(QZGI32(args, 0)); }
BUILTIN(F_AudioEmitterExists) { Bool(result, Audio_EmitterExists(QZGI32(args, 0))); }
BUILTIN(F_AudioEmitterPosition) {
  Audio_EmitterSetPosition(QZGI32(args, 0), QZGR(args, 1), QZGR(args, 2), QZGR(args, 3));
}
BUILTIN(F_AudioEmitterVelocity) {
  Audio_EmitterSetVelocity(QZGI32(args, 0), QZGR(args, 1), QZGR(args, 2), QZGR(args, 3));
}
// One body serves six built-ins. Component picks x, y or z as 0, 1 or 2 and must stay in that
// range because it indexes v; Velocity picks the query. For example, audio_emitter_get_vy is the
// instance <1, true>.
template <int Component, bool Velocity>
BUILTIN(F_AudioEmitterGet) {
  // Left uninitialised on purpose of the wrappers' contract: both getters zero all three values
  // before their guard, so the component returned is 0 even when the call is refused.
  float v[3];
  if (Velocity) Audio_EmitterGetVelocity(QZGI32(args, 0), &v[0], &v[1], &v[2]);
  else Audio_EmitterGetPosition(QZGI32(args, 0), &v[0], &v[1], &v[2]);
  Real(result, v[Component]);
}
BUILTIN(F_AudioEmitterFalloff) {
  Audio_EmitterSetFalloff(QZGI32(args, 0), QZGR(args, 1), QZGR(args, 2), QZGR(args, 3));
}
// Gain and time are crossed here in the same way as in audio_sound_gain.
BUILTIN(F_AudioEmitterGain) { Audio_EmitterSetGain(QZGI32(args, 0), TimeArg(argc, args, 2), QZGR(args, 1)); }
BUILTIN(F_AudioEmitterGetGain) { Real(result, Audio_EmitterGetGain(QZGI32(args, 0))); }
BUILTIN(F_AudioEmitterPitch) { Audio_EmitterSetPitch(QZGI32(args, 0), QZGR(args, 1)); }
BUILTIN(F_AudioEmitterGetPitch) { Real(result, Audio_EmitterGetPitch(QZGI32(args, 0))); }
BUILTIN(F_AudioEmitterSetListenerMask) { Audio_EmitterSetListenerMask(QZGI32(args, 0), QZGU32(args, 1)); }
BUILTIN(F_AudioEmitterGetListenerMask) { Int(result, int32_t(Audio_EmitterGetListenerMask(QZGI32(args, 0)))); }
BUILTIN(F_AudioEmitterBus) {
  const int32_t emitter = QZGI32(args, 0);
  // A refused argument has already raised the script error inside BusArg, and the emitter then
  // keeps its present bus.
  if (AudioBus* bus = BusArg(args, 1, "audio_emitter_bus")) Audio_EmitterSetBus(emitter, bus->GetHandle());
}
// Struct writes nothing for a null bus, so a script gets undefined when the emitter has none to
// report.
BUILTIN(F_AudioEmitterGetBus) { Struct(result, Audio_EmitterGetBus(QZGI32(args, 0))); }

// ---- Retired music built-ins ----

BUILTIN(F_AudioPlayMusic) { KV_LOG("audio_play_music :: deprecated function\n"); }
BUILTIN(F_AudioStopMusic) { KV_LOG("audio_stop_music :: deprecated function\n"); }
BUILTIN(F_AudioPauseMusic) { KV_LOG("audio_pause_music :: deprecated function\n"); }
BUILTIN(F_AudioResumeMusic) { KV_LOG("audio_resume_music :: deprecated function\n"); }
BUILTIN(F_AudioMusicGain) { KV_LOG("audio_music_gain :: deprecated function\n"); }
BUILTIN(F_AudioMusicIsPlaying) {
  KV_LOG("audio_music_is_playing :: deprecated function\n");
  // The one music built-in that sets a result, so a script that tests it gets a proper false and
  // not undefined.
  Bool(result, false);
}

// ---- Groups ----

BUILTIN(F_AudioGroupLoad) { Bool(result, Audio_GroupLoad(QZGI32(args, 0))); }
BUILTIN(F_AudioGroupUnload) { Bool(result, Audio_GroupUnload(QZGI32(args, 0))); }
BUILTIN(F_AudioGroupIsLoaded) { Bool(result, Audio_GroupIsLoaded(QZGI32(args, 0))); }
BUILTIN(F_AudioGroupLoadProgress) { Real(result, Audio_GroupGetLoadProgress(QZGI32(args, 0))); }
BUILTIN(F_AudioGroupName) { String(result, Audio_GroupGetName(QZGI32(args, 0))); }
BUILTIN(F_AudioGroupStopAll) { Audio_GroupStopAll(QZGI32(args, 0)); }
BUILTIN(F_AudioGroupSetGain) { Audio_GroupSetGain(QZGI32(args, 0), TimeArg(argc, args, 2), QZGF(args, 1)); }
BUILTIN(F_AudioGroupGetGain) { Real(result, Audio_GroupGetGain(QZGI32(args, 0))); }
BUILTIN(F_AudioGroupGetAssets) {
  // Starts empty, so if the wrapper adds nothing, the script gets an array of length 0 and not
  // undefined.
  std::vector<int32_t> ids;
  Audio_GroupGetAssetIds(QZGI32(args, 0), &ids);
  ArrayRef* a = NewArray(result, int32_t(ids.size()));
  // Items are stored as 32-bit integers here, whereas audio_bus_get_emitters stores reals.
  for (size_t i = 0; i < ids.size(); ++i) *ArrayRef_Item(a, int32_t(i)) = {{.v32 = ids[i]}, 0, VALUE_INT32};
}
BUILTIN(F_AudioSoundGetAudioGroup) { Int(result, Audio_SoundGetGroupId(QZGI32(args, 0))); }

// ---- Buffer sounds and play queues ----

BUILTIN(F_AudioCreateBufferSound) {
  SoundRef(result, Audio_BufferSoundCreate(QZGI32(args, 0), QZGI32(args, 1), QZGI32(args, 2), QZGI32(args, 3),
                                           QZGI32(args, 4), QZGI32(args, 5)));
}
BUILTIN(F_AudioFreeBufferSound) { Bool(result, Audio_BufferSoundFree(QZGI32(args, 0))); }
// The final 1 is fixed by this built-in and can't be chosen by the script, which supplies three
// arguments.
BUILTIN(F_AudioCreatePlayQueue) { Int(result, Audio_QueueCreate(QZGI32(args, 0), QZGI32(args, 1), QZGI32(args, 2), 1)); }
BUILTIN(F_AudioQueueSound) {
  Int(result, Audio_QueueBuffer(QZGI32(args, 0), QZGI32(args, 1), QZGI32(args, 2), QZGI32(args, 3)));
}
BUILTIN(F_AudioFreePlayQueue) { Bool(result, Audio_QueueFree(QZGI32(args, 0))); }

// ---- Recording ----

BUILTIN(F_AudioGetRecorderCount) { Int(result, g_LiveWallpaperMode ? 0 : Audio_InputGetCount()); }
// Returned as a typed map reference, unlike the listener data map, which goes back as a bare
// integer.
BUILTIN(F_AudioGetRecorderInfo) { Handle(result, REFID_DS_MAP, Audio_InputGetInfo(QZGI32(args, 0))); }
BUILTIN(F_AudioStartRecording) { Int(result, Audio_InputStart(QZGI32(args, 0))); }
BUILTIN(F_AudioStopRecording) { Int(result, Audio_InputStop(QZGI32(args, 0))); }

// ---- Sync groups ----

BUILTIN(F_AudioCreateSyncGroup) { Int(result, Audio_SyncGroupCreate(QZGI32(args, 0) > 0)); }
BUILTIN(F_AudioDestroySyncGroup) { Audio_SyncGroupFree(QZGI32(args, 0)); }
// The group comes first and the sound second. The result is the track number within the group, or
// -1 if the sound was not added.
BUILTIN(F_AudioPlayInSyncGroup) { Int(result, Audio_SyncGroupAddSound(QZGI32(args, 0), SoundArg(args, 1))); }
BUILTIN(F_AudioStartSyncGroup) { Audio_SyncGroupPlay(QZGI32(args, 0)); }
BUILTIN(F_AudioStopSyncGroup) { Audio_SyncGroupStop(QZGI32(args, 0)); }
BUILTIN(F_AudioPauseSyncGroup) { Audio_SyncGroupPause(QZGI32(args, 0)); }
BUILTIN(F_AudioResumeSyncGroup) { Audio_SyncGroupResume(QZGI32(args, 0)); }
BUILTIN(F_AudioSyncGroupGetTrackPos) { Real(result, Audio_SyncGroupGetPlaybackPosition(QZGI32(args, 0))); }
BUILTIN(F_AudioSyncGroupIsPlaying) { Bool(result, Audio_SyncGroupIsPlaying(QZGI32(args, 0))); }
BUILTIN(F_AudioSyncGroupIsPaused) { Bool(result, Audio_SyncGroupIsPaused(QZGI32(args, 0))); }
// Does nothing and leaves the result alone; the entry in the table keeps the name callable.
BUILTIN(F_AudioSyncGroupDebug) {}

// ---- Streams ----

BUILTIN(F_AudioCreateStream) { SoundRef(result, Audio_StreamCreate(QZGS(args, 0))); }
BUILTIN(F_AudioDestroyStream) { Real(result, Audio_StreamFree(QZGI32(args, 0))); }

// ---- Buses and effects ----

BUILTIN(F_AudioBusCreate) { Struct(result, Audio_BusCreate()); }
// Registered with a count of -1 because the second argument is optional, so the minimum is checked
// here before args is read.
BUILTIN(F_AudioEffectCreate) {
  if (!AtLeast(argc, 1, "audio_effect_create requires at least 1 argument")) return;
  const int32_t type = QZGI32(args, 0);
  CObjectBase* init = nullptr;
  // A second argument that is not a struct is ignored without an error, and the effect is then
  // created with a null initialiser, just as if it had been omitted.
  if (argc > 1 && RValue_Kind(&args[1]) == VALUE_OBJECT) init = args[1].pObj;
  Struct(result, Audio_EffectStructCreate(type, init));
}
BUILTIN(F_AudioBusGetEmitters) {
  AudioBus* bus = BusArg(args, 0, "audio_bus_get_emitters");
  // BusArg has already raised the error, so leaving here simply avoids using a null bus.
  if (!bus) return;
  std::vector<int32_t> ids;
  Audio_BusGetEmitterIds(bus->GetHandle(), &ids);
  ArrayRef* a = NewArray(result, int32_t(ids.size()));
  // The ids are widened to doubles and tagged as reals; every 32-bit integer fits in a double
  // exactly.
  for (size_t i = 0; i < ids.size(); ++i) *ArrayRef_Item(a, int32_t(i)) = {{.val = double(ids[i])}, 0, VALUE_REAL};
}
BUILTIN(F_AudioBusClearEmitters) {
  if (AudioBus* bus = BusArg(args, 0, "audio_bus_clear_emitters")) Audio_BusClearEmitters(bus->GetHandle());
}

// ---- Miscellaneous ----

BUILTIN(F_AudioDebug) { Audio_EngineSetDebugMode(QZGB(args, 0)); }
BUILTIN(F_AudioThrowOnError) { Audio_SetThrowOnError(QZGB(args, 0)); }
BUILTIN(F_LinToDb) { Real(result, Audio_LinToDb(QZGR(args, 0))); }
BUILTIN(F_DbToLin) { Real(result, Audio_DbToLin(QZGR(args, 0))); }

}  // namespace

// Adds each built-in under its script name. Each row pairs the name with its routine and an
// argument count, where -1 marks the routines that accept a varying number and check the minimum
// with AtLeast. A new built-in needs both its function above and a row here.
void RegisterFunctions_Sound() {
  static const struct {
    const char* name;
    TRoutine routine;
    int32_t argc;
  } kBuiltins[] = {
      {"audio_listener_position", F_AudioListenerPosition, 3},
      {"audio_listener_velocity", F_AudioListenerVelocity, 3},
      {"audio_listener_orientation", F_AudioListenerOrientation, 6},
      {"audio_emitter_create", F_AudioEmitterCreate, 0},
      {"audio_emitter_free", F_AudioEmitterFree, 1},
      {"audio_emitter_exists", F_AudioEmitterExists, 1},
      {"audio_emitter_get_x", F_AudioEmitterGet<0, false>, 1},
      {"audio_emitter_get_y", F_AudioEmitterGet<1, false>, 1},
      {"audio_emitter_get_z", F_AudioEmitterGet<2, false>, 1},
      {"audio_emitter_position", F_AudioEmitterPosition, 4},
      {"audio_emitter_get_vx", F_AudioEmitterGet<0, true>, 1},
      {"audio_emitter_get_vy", F_AudioEmitterGet<1, true>, 1},
      {"audio_emitter_get_vz", F_AudioEmitterGet<2, true>, 1},
      {"audio_emitter_velocity", F_AudioEmitterVelocity, 4},
      {"audio_emitter_falloff", F_AudioEmitterFalloff, 4},
      {"audio_emitter_get_gain", F_AudioEmitterGetGain, 1},
      {"audio_emitter_gain", F_AudioEmitterGain, 2},
      {"audio_emitter_get_pitch", F_AudioEmitterGetPitch, 1},
      {"audio_emitter_pitch", F_AudioEmitterPitch, 2},
      {"audio_emitter_get_listener_mask", F_AudioEmitterGetListenerMask, 1},
      {"audio_emitter_set_listener_mask", F_AudioEmitterSetListenerMask, 2},
      {"audio_emitter_get_bus", F_AudioEmitterGetBus, 1},
      {"audio_emitter_bus", F_AudioEmitterBus, 2},
      {"audio_system", F_AudioSystem, 0},
      {"audio_play_sound", F_AudioPlaySound, -1},
      {"audio_play_sound_on", F_AudioPlaySoundOn, -1},
      {"audio_play_sound_at", F_AudioPlaySoundAt, -1},
      {"audio_play_sound_ext", F_AudioPlaySoundExt, 1},
      {"audio_falloff_set_model", F_AudioFalloffSetModel, 1},
      {"audio_stop_sound", F_AudioStopSound, 1},
      {"audio_pause_sound", F_AudioPauseSound, 1},
      {"audio_resume_sound", F_AudioResumeSound, 1},
      {"audio_pause_all", F_AudioPauseAll, 0},
      {"audio_resume_all", F_AudioResumeAll, 0},
      {"audio_is_playing", F_AudioIsPlaying, 1},
      {"audio_is_paused", F_AudioIsPaused, 1},
      {"audio_exists", F_AudioExists, 1},
      {"audio_system_is_available", F_AudioSystemIsAvailable, 0},
      {"audio_system_is_initialised", F_AudioSystemIsInitialised, 0},
      {"audio_sound_is_playable", F_AudioSoundIsPlayable, 1},
      {"audio_master_gain", F_AudioMasterGain, 1},
      {"audio_get_type", F_AudioGetType, 1},
      {"audio_channel_num", F_AudioChannelNum, 1},
      {"audio_play_music", F_AudioPlayMusic, 2},
      {"audio_stop_music", F_AudioStopMusic, 0},
      {"audio_pause_music", F_AudioPauseMusic, 0},
      {"audio_resume_music", F_AudioResumeMusic, 0},
      {"audio_music_is_playing", F_AudioMusicIsPlaying, 0},
      {"audio_music_gain", F_AudioMusicGain, 2},
      {"audio_sound_gain", F_AudioSoundGain, 2},
      {"audio_sound_pitch", F_AudioSoundPitch, 2},
      {"audio_stop_all", F_AudioStopAll, 0},
      {"audio_sound_length", F_AudioSoundLength, 1},
      {"audio_listener_set_position", F_AudioListenerSetPosition, 4},
      {"audio_listener_set_velocity", F_AudioListenerSetVelocity, 4},
      {"audio_listener_set_orientation", F_AudioListenerSetOrientation, 7},
      {"audio_listener_get_data", F_AudioListenerGetData, 1},
      {"audio_set_master_gain", F_AudioSetMasterGain, 2},
      {"audio_get_master_gain", F_AudioGetMasterGain, 1},
      {"audio_sound_get_gain", F_AudioSoundGetGain, 1},
      {"audio_sound_get_pitch", F_AudioSoundGetPitch, 1},
      {"audio_get_name", F_AudioGetName, 1},
      {"audio_sound_get_asset", F_AudioSoundGetAsset, 1},
      {"audio_sound_set_track_position", F_AudioSoundSetTrackPosition, 2},
      {"audio_sound_get_track_position", F_AudioSoundGetTrackPosition, 1},
      {"audio_sound_loop", F_AudioSoundLoop, 2},
      {"audio_sound_get_loop", F_AudioSoundGetLoop, 1},
      {"audio_sound_loop_start", F_AudioSoundLoopStart, 2},
      {"audio_sound_get_loop_start", F_AudioSoundGetLoopStart, 1},
      {"audio_sound_loop_end", F_AudioSoundLoopEnd, 2},
      {"audio_sound_get_loop_end", F_AudioSoundGetLoopEnd, 1},
      {"audio_group_load", F_AudioGroupLoad, 1},
      {"audio_group_unload", F_AudioGroupUnload, 1},
      {"audio_group_is_loaded", F_AudioGroupIsLoaded, 1},
      {"audio_group_load_progress", F_AudioGroupLoadProgress, 1},
      {"audio_group_name", F_AudioGroupName, 1},
      {"audio_group_stop_all", F_AudioGroupStopAll, 1},
      {"audio_group_set_gain", F_AudioGroupSetGain, 2},
      {"audio_group_get_gain", F_AudioGroupGetGain, 1},
      {"audio_group_get_assets", F_AudioGroupGetAssets, 1},
      {"audio_sound_get_audio_group", F_AudioSoundGetAudioGroup, 1},
      {"audio_create_buffer_sound", F_AudioCreateBufferSound, 6},
      {"audio_free_buffer_sound", F_AudioFreeBufferSound, 1},
      {"audio_create_play_queue", F_AudioCreatePlayQueue, 3},
      {"audio_free_play_queue", F_AudioFreePlayQueue, 1},
      {"audio_queue_sound", F_AudioQueueSound, 4},
      {"audio_start_recording", F_AudioStartRecording, 1},
      {"audio_stop_recording", F_AudioStopRecording, 1},
      {"audio_get_recorder_count", F_AudioGetRecorderCount, 0},
      {"audio_get_recorder_info", F_AudioGetRecorderInfo, 1},
      {"audio_sound_get_listener_mask", F_AudioSoundGetListenerMask, 1},
      {"audio_sound_set_listener_mask", F_AudioSoundSetListenerMask, 2},
      {"audio_get_listener_mask", F_AudioGetListenerMask, 0},
      {"audio_set_listener_mask", F_AudioSetListenerMask, 1},
      {"audio_get_listener_info", F_AudioGetListenerInfo, 1},
      {"audio_get_listener_count", F_AudioGetListenerCount, 0},
      {"audio_create_sync_group", F_AudioCreateSyncGroup, 1},
      {"audio_destroy_sync_group", F_AudioDestroySyncGroup, 1},
      {"audio_play_in_sync_group", F_AudioPlayInSyncGroup, 2},
      {"audio_start_sync_group", F_AudioStartSyncGroup, 1},
      {"audio_pause_sync_group", F_AudioPauseSyncGroup, 1},
      {"audio_resume_sync_group", F_AudioResumeSyncGroup, 1},
      {"audio_stop_sync_group", F_AudioStopSyncGroup, 1},
      {"audio_sync_group_get_track_pos", F_AudioSyncGroupGetTrackPos, 1},
      {"audio_sync_group_debug", F_AudioSyncGroupDebug, 1},
      {"audio_sync_group_is_playing", F_AudioSyncGroupIsPlaying, 1},
      {"audio_sync_group_is_paused", F_AudioSyncGroupIsPaused, 1},
      {"audio_create_stream", F_AudioCreateStream, 1},
      {"audio_destroy_stream", F_AudioDestroyStream, 1},
      {"audio_bus_create", F_AudioBusCreate, 0},
      {"audio_effect_create", F_AudioEffectCreate, -1},
      {"audio_bus_get_emitters", F_AudioBusGetEmitters, 1},
      {"audio_bus_clear_emitters", F_AudioBusClearEmitters, 1},
      {"audio_debug", F_AudioDebug, 1},
      {"audio_throw_on_error", F_AudioThrowOnError, 1},
      {"lin_to_db", F_LinToDb, 1},
      {"db_to_lin", F_DbToLin, 1},
  };
  // Breaks the build when a row is added or dropped without updating the number, so an accidental
  // loss from the table is caught at compile time.
  static_assert(std::size(kBuiltins) == 117);
  for (const auto& b : kBuiltins) Function_Add(b.name, b.routine, b.argc);
}

// Stores the function pointer in the sound slot without registering anything yet. The built-ins
// become known when that slot is called, so this has to run before then.
void Function_Sound_Install() { g_RegisterFunctions[REG_SOUND] = RegisterFunctions_Sound; }
