// The library's bus and effect entry points. Checks run in a fixed order, and a failed call
// changes nothing (two exceptions are kept as callers rely on them: clearing an empty slot
// answers 4, and setting a slot outside 0 to 7 answers 0).
#include <algorithm>
#include <cmath>
#include <vector>
#include <mutex>

#include "qzal/AudioMixer.h"
#include "qzal/QZAL_Error.h"

namespace {
const char kNull[] = "A given parameter was nullptr\n";
const char kNoMixer[] = "Audio mixer has not been initialised\n";
const char kNoBus[] = "Handle did not map to an existing audio bus\n";
const char kNoEffect[] = "Handle did not map to an existing audio effect\n";

// Passes the text as an argument to "%s", so a percent sign in it would not be read as a format.
QZALResult Fail(QZALResult code, const char* text) { return QZAL_SetLastError(code, "%s", text); }
}  // namespace

// The handle is written only on success; a failed call leaves *out as it was.
QZALResult QZAL_BusCreate(int32_t* out) {
  if (!out) return Fail(QZAL_NULL_PARAMETER, kNull);
  AudioMixer* mixer = g_AudioMixer.load();
  if (!mixer) return Fail(QZAL_NOT_INITIALISED, kNoMixer);
  *out = mixer->CreateBus();
  return QZAL_OK;
}

// The main bus, handle 0, is refused before the mixer is looked up, so that answer does not depend
// on the mixer. Without a mixer any other handle counts as already gone and answers OK.
QZALResult QZAL_BusDestroy(int32_t bus) {
  if (bus == 0) return Fail(QZAL_INVALID_STATE, "Cannot free main audio bus\n");
  AudioMixer* mixer = g_AudioMixer.load();
  if (!mixer) return QZAL_OK;
  AudioBusRecord* record = mixer->FindBus(bus);
  if (!record) return Fail(QZAL_NOT_FOUND, kNoBus);
  mixer->DestroyBus(record);
  return QZAL_OK;
}

QZALResult QZAL_BusGetParameter(int32_t bus, int32_t parameter, double* out) {
  if (!out) return Fail(QZAL_NULL_PARAMETER, kNull);
  AudioMixer* mixer = g_AudioMixer.load();
  if (!mixer) return Fail(QZAL_NOT_INITIALISED, kNoMixer);
  AudioBusRecord* record = mixer->FindBus(bus);
  if (!record) return Fail(QZAL_NOT_FOUND, kNoBus);
  // Parameter 0 is the bypass switch, read as 1 or 0, and parameter 1 is the gain. An unknown
  // number fails without writing *out.
  if (parameter == 0) *out = record->IsBypassed() ? 1 : 0;
  else if (parameter == 1) *out = record->GetGain();
  else return Fail(QZAL_INVALID_STATE, "Attempted to get unknown bus parameter\n");
  return QZAL_OK;
}

QZALResult QZAL_BusSetParameter(int32_t bus, int32_t parameter, double value) {
  AudioMixer* mixer = g_AudioMixer.load();
  if (!mixer) return Fail(QZAL_NOT_INITIALISED, kNoMixer);
  AudioBusRecord* record = mixer->FindBus(bus);
  if (!record) return Fail(QZAL_NOT_FOUND, kNoBus);
  if (parameter == 0) record->SetBypassed(value != 0);
  else if (parameter == 1) record->SetGain(double(float(value)));
  else return Fail(QZAL_INVALID_STATE, "Attempted to set unknown bus parameter\n");
  return QZAL_OK;
}

QZALResult QZAL_BusGetEffect(int32_t bus, int32_t slot, int32_t* out) {
  if (!out) return Fail(QZAL_NULL_PARAMETER, kNull);
  AudioMixer* mixer = g_AudioMixer.load();
  if (!mixer) return Fail(QZAL_NOT_INITIALISED, kNoMixer);
  AudioBusRecord* record = mixer->FindBus(bus);
  if (!record) return Fail(QZAL_NOT_FOUND, kNoBus);
  // The shared pointer keeps the effect alive while its id is read, even if it is destroyed or
  // replaced meanwhile. An empty slot answers -1, which is a success and not an error.
  std::shared_ptr<AudioEffect> effect = record->GetSlot(slot);
  *out = effect ? effect->GetId() : -1;
  return QZAL_OK;
}

QZALResult QZAL_BusSetEffect(int32_t bus, int32_t slot, int32_t effect) {
  AudioMixer* mixer = g_AudioMixer.load();
  if (!mixer) return Fail(QZAL_NOT_INITIALISED, kNoMixer);
  AudioBusRecord* record = mixer->FindBus(bus);
  if (!record) return Fail(QZAL_NOT_FOUND, kNoBus);
  std::shared_ptr<AudioEffect> e = mixer->FindEffect(effect);
  // An unknown effect fails here and leaves the slot as it was, so a slot cannot be emptied
  // through this call; QZAL_BusClearEffect does that.
  if (!e) return Fail(QZAL_NOT_FOUND, kNoEffect);
  record->SetSlot(slot, std::move(e));
  return QZAL_OK;
}

QZALResult QZAL_BusClearEffect(int32_t bus, int32_t slot) {
  AudioMixer* mixer = g_AudioMixer.load();
  if (!mixer) return Fail(QZAL_NOT_INITIALISED, kNoMixer);
  // This check comes before the bus lookup, so slot 8 on an unknown bus answers
  // QZAL_INVALID_VALUE, not QZAL_NOT_FOUND.
  if (slot > 7) return Fail(QZAL_INVALID_VALUE, "Attempted to clear a non-existent effect slot\n");
  AudioBusRecord* record = mixer->FindBus(bus);
  if (!record) return Fail(QZAL_NOT_FOUND, kNoBus);
  // A negative slot is treated like an empty one, and testing it first keeps it from reaching
  // GetSlot.
  if (slot < 0 || !record->GetSlot(slot)) return Fail(QZAL_INVALID_STATE, "Attempted to clear an empty bus slot\n");
  record->SetSlot(slot, nullptr);
  return QZAL_OK;
}

QZALResult QZAL_BusGetEmitterCount(int32_t bus, int32_t* out) {
  if (!out) return Fail(QZAL_NULL_PARAMETER, kNull);
  AudioMixer* mixer = g_AudioMixer.load();
  if (!mixer) return Fail(QZAL_NOT_INITIALISED, kNoMixer);
  AudioBusRecord* record = mixer->FindBus(bus);
  if (!record) return Fail(QZAL_NOT_FOUND, kNoBus);
  *out = int32_t(record->Emitters().size());
  return QZAL_OK;
}

// The caller provides the array, with room for as many entries as QZAL_BusGetEmitterCount reports.
// The number written is not returned.
QZALResult QZAL_BusGetEmitterIds(int32_t bus, int32_t* out) {
  if (!out) return Fail(QZAL_NULL_PARAMETER, kNull);
  AudioMixer* mixer = g_AudioMixer.load();
  if (!mixer) return Fail(QZAL_NOT_INITIALISED, kNoMixer);
  AudioBusRecord* record = mixer->FindBus(bus);
  if (!record) return Fail(QZAL_NOT_FOUND, kNoBus);
  std::vector<int32_t> ids;
  for (CAudioEmitter* e : record->Emitters()) {
    const int32_t index = AudioMixer_EmitterIndex(e);
    // Emitters without an index are left out, so fewer entries may be written than the count.
    // Indices 7, -1 and 3 give 3, 7 and leave the third entry untouched.
    if (index >= 0) ids.push_back(index);
  }
  // Sorting makes the result independent of the order in which the bus holds its emitters.
  std::sort(ids.begin(), ids.end());
  for (size_t i = 0; i < ids.size(); ++i) out[i] = ids[i];
  return QZAL_OK;
}

QZALResult QZAL_BusClearEmitters(int32_t bus) {
  AudioMixer* mixer = g_AudioMixer.load();
  if (!mixer) return Fail(QZAL_NOT_INITIALISED, kNoMixer);
  AudioBusRecord* record = mixer->FindBus(bus);
  if (!record) return Fail(QZAL_NOT_FOUND, kNoBus);
  // The main bus is where the emitters are sent, so clearing it would have nowhere to move them.
  if (record == mixer->MainBus()) return Fail(QZAL_INVALID_STATE, "Cannot clear emitters on the main audio bus\n");
  // This is a copy on purpose: moving an emitter to another bus can change the list being walked.
  const std::vector<CAudioEmitter*> moving = record->Emitters();
  for (CAudioEmitter* e : moving) mixer->MoveEmitterToMain(e);
  return QZAL_OK;
}

QZALResult QZAL_EffectCreate(int32_t type, const double* params, int32_t* out) {
  if (!out) return Fail(QZAL_NULL_PARAMETER, kNull);
  AudioMixer* mixer = g_AudioMixer.load();
  if (!mixer) return Fail(QZAL_NOT_INITIALISED, kNoMixer);
  *out = mixer->CreateEffect(type, params);
  return QZAL_OK;
}

// Answers OK in every case, with no mixer or an unknown handle too, so callers cannot use the
// result to learn whether the effect existed.
QZALResult QZAL_EffectDestroy(int32_t effect) {
  if (AudioMixer* mixer = g_AudioMixer.load()) mixer->DestroyEffect(effect);
  return QZAL_OK;
}

QZALResult QZAL_EffectSetParameter(int32_t effect, int32_t parameter, double value) {
  AudioMixer* mixer = g_AudioMixer.load();
  if (!mixer) return Fail(QZAL_NOT_INITIALISED, kNoMixer);
  std::shared_ptr<AudioEffect> e = mixer->FindEffect(effect);
  if (!e) return Fail(QZAL_NOT_FOUND, kNoEffect);
  // The parameter number is not checked here; its meaning is left to the effect.
  e->SetParam(parameter, value);
  return QZAL_OK;
}

QZALResult QZAL_EffectSetSubEffect(int32_t eq, int32_t band, int32_t subEffect) {
  AudioMixer* mixer = g_AudioMixer.load();
  if (!mixer) return Fail(QZAL_NOT_INITIALISED, kNoMixer);
  std::shared_ptr<AudioEffect> e = mixer->FindEffect(eq);
  // Only an equaliser has bands; any other effect is as unknown here as a missing one.
  if (!e || e->Type() != kEffectEQ) return Fail(QZAL_NOT_FOUND, kNoEffect);
  // A band outside 0 to 7 is ignored and still answers OK, but only after the equaliser handle has
  // been checked.
  if (band < 0 || band > 7) return QZAL_OK;
  // The lock covers both the lookup and the swap, so FindEffect has to be callable while it is
  // held. An unknown subEffect is not reported as an error here.
  std::lock_guard<QZALMutex> hold(mixer->Lock());
  static_cast<EQEffect*>(e.get())->SetBand(band, mixer->FindEffect(subEffect));
  return QZAL_OK;
}

// Uses the amplitude rule of 20 dB per factor of ten: 1 gives 0, 0.5 gives about -6.02 and 10
// gives 20. Zero gives minus infinity and a negative value gives NaN, both with an OK result.
QZALResult QZAL_LinToDb(double* out, double value) {
  if (!out) return Fail(QZAL_NULL_PARAMETER, kNull);
  *out = 20 * std::log10(value);
  return QZAL_OK;
}

// The inverse of QZAL_LinToDb: 0 gives 1, 20 gives 10 and -6 gives about 0.501. Neither conversion
// needs the mixer.
QZALResult QZAL_DbToLin(double* out, double value) {
  if (!out) return Fail(QZAL_NULL_PARAMETER, kNull);
  *out = std::pow(10.0, value / 20);
  return QZAL_OK;
}
