/*
 * Presents mixer buses to scripts as objects with the members bypass, gain and effects, and passes
 * changes on to the audio library by handle. The main bus has handle 0 and is kept alive as a
 * collector root; buses from AudioBus_Create are found through a locked handle map. Each bus also
 * keeps its own copy of its parameters and effect slots, which SetParameter and SetEffect update
 * together with the library. Destruction takes one of two paths, depending on whether the
 * collector frees the bus through a deferred list.
 */
#include "audio/AudioBus.h"

#include <cfloat>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "audio/Audio_Interface.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "qzal/AudioMixer.h"
#include "vm/VM_Args.h"
#include "vm/VM_Error.h"
#include "vm/Variable_Services.h"

namespace {

CObjectBase* g_BusPrototype = nullptr;
AudioBus* g_MainBus = nullptr;
// Read and changed by the main thread and by the collector's thread freeing a bus.
std::mutex g_MapLock;
std::unordered_map<int32_t, AudioBus*> g_BusesByHandle;

// A record's position is the parameter index used throughout: 0 is bypass, 1 is gain. The
// constructor's starting values, 0 and 1.0, follow the same order.
const AudioParamRecord kBusParams[] = {{"bypass", 0, 1, 0, 1}, {"gain", 0, DBL_MAX, 1, 0}};


double Real(const RValue* v) { return RValue_Kind(v) == VALUE_REAL ? v->val : RValue_ToReal(v); }

void GetBypass(CObjectBase* self, CObjectBase*, RValue* result, int, RValue*) {
  const double v = Audio_BusGetParameter(static_cast<AudioBus*>(self)->GetHandle(), 0);
  // Releases what result held before it is overwritten.
  RValue_Free(result);
  *result = {{.val = v != 0 ? 1.0 : 0.0}, 0, VALUE_BOOL};
}
void SetBypass(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  static_cast<AudioBus*>(self)->SetParameter(0, RValue_ToBool(&args[0]) ? 1 : 0);
}
void GetGain(CObjectBase* self, CObjectBase*, RValue* result, int, RValue*) {
  const double v = Audio_BusGetParameter(static_cast<AudioBus*>(self)->GetHandle(), 1);
  RValue_Free(result);
  *result = {{.val = v}, 0, VALUE_REAL};
}
void SetGain(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  static_cast<AudioBus*>(self)->SetParameter(1, Real(&args[0]));
}

// Overwrites without releasing the old value, so r must be freed or fresh.
void SetSlotValue(RValue* r, AudioEffectStruct* e) {
  if (e) *r = {{.pObj = e}, 0, VALUE_OBJECT};
  else *r = {{.v64 = 0}, 0, VALUE_UNDEFINED};
}

// Without args the whole member is being read, which ARRAY_INDEX_NONE stands for.
void GetEffects(CObjectBase* self, CObjectBase*, RValue* result, int, RValue* args) {
  AudioBus_GetEffectsMember(static_cast<AudioBus*>(self), result,
                            args ? int32_t(RValue_ToInt64(&args[0])) : ARRAY_INDEX_NONE);
}

void SetEffects(CObjectBase* self, CObjectBase*, RValue*, int, RValue* args) {
  AudioBus_SetEffectsMember(static_cast<AudioBus*>(self), &args[0], int32_t(RValue_ToInt64(&args[1])));
}

const ClassMember kMembers[] = {
    {"bypass", GetBypass, SetBypass}, {"gain", GetGain, SetGain}, {"effects", GetEffects, SetEffects}};

CObjectBase* MainBusService() { return g_MainBus; }

}  // namespace

// Reading the whole member builds a new array of the 8 slots, so a later change to that array
// doesn't reach the bus; only an indexed write does.
void AudioBus_GetEffectsMember(AudioBus* bus, RValue* result, int32_t index) {
  if (index == ARRAY_INDEX_NONE) {
    RValue_Free(result);
    ArrayRef* a = ArrayRef_New();
    ArrayRef_ClaimOwner(a);
    *result = {{.pArray = a}, 0, VALUE_ARRAY};
    ScriptArray_Resize(a, 8);
    for (int32_t i = 0; i < 8; ++i) SetSlotValue(ArrayRef_Item(a, i), bus->GetEffect(i));
    return;
  }
  if (index > 7) {
    RaiseError("Invalid index %d for array of size %d.", index, 8);
    return;
  }
  RValue_Free(result);
  SetSlotValue(result, bus->GetEffect(index));  // a negative index reads undefined
}

// Accepts an effect struct or undefined, which empties the slot. A negative index is ignored,
// while one above 7 raises an error.
void AudioBus_SetEffectsMember(AudioBus* bus, const RValue* value, int32_t index) {
  if (index == ARRAY_INDEX_NONE) {
    RaiseError("Cannot overwrite Struct.AudioBus.effects - access elements by index.");
    return;
  }
  if (index > 7) {
    RaiseError("Invalid index %d for array of size %d.", index, 8);
    return;
  }
  if (index < 0) return;
  const uint32_t kind = RValue_Kind(value);
  if (kind == VALUE_UNDEFINED) {
    bus->SetEffect(index, nullptr);
    return;
  }
  // The kind is checked before the pointer is followed, and m_Kind is what makes the static_cast
  // below valid.
  if (kind != VALUE_OBJECT || !value->pObj || value->pObj->m_Kind != OBJECT_KIND_AUDIO_EFFECT) {
    RaiseError("Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined.");
    return;
  }
  bus->SetEffect(index, static_cast<AudioEffectStruct*>(value->pObj));
}

AudioBus::AudioBus(int32_t handle) : CObjectBase(3, VALUE_UNSET), m_handle(handle), m_params{0, 1.0} {
  m_Kind = OBJECT_KIND_AUDIO_BUS;
  RegisterWithCollector();
  InitClass(this, &g_BusPrototype, "AudioBus", "AudioBusPrototype", kMembers, 3);
}

AudioBus::~AudioBus() {
  if (!m_deferRelease) {
    Audio_BusDestroy(m_handle);
    return;
  }
  // Not on the main thread: the struct leaves the handle map now, the library bus goes later.
  AudioBus_Forget(m_handle);
  // Handle 0, the main bus, is never queued for release.
  if (m_handle != 0) Audio_DeferBusRelease(m_handle);
}

// The object is gone when this returns.
void AudioBus::FreeContents(bool keepSmallMap) {
  FreeMembers(keepSmallMap, nullptr);
  delete this;
}

void AudioBus::FreeContentsToList(bool keepSmallMap, GCDeferredList* list) {
  // Must be set before the delete, as the destructor reads it to choose its path.
  m_deferRelease = true;
  FreeMembers(keepSmallMap, list);
  delete this;
}

bool AudioBus::Mark(uint32_t* markBitmap, int32_t bitmapBits) {
  if (!CObjectBase::Mark(markBitmap, bitmapBits)) return false;
  // The effects are held as raw pointers in m_effects, so they are marked here.
  for (AudioEffectStruct* e : m_effects)
    if (e) GC_MarkObject(e, false, this);
  return true;
}

// Limits the value to the record's range, then stores and forwards it. For bypass, 5 becomes 1 and
// 0.7 is floored to 0; a negative gain becomes 0. Other indices are ignored.
void AudioBus::SetParameter(int32_t index, double value) {
  if (index < 0 || index > 1) return;
  const AudioParamRecord& r = kBusParams[index];
  double v = value > r.maximum ? r.maximum : value;
  if (!(v > 0)) v = 0;  // NaN too: the library would make it 0 all the same
  if (r.integer == 1) v = std::floor(v);
  m_params[size_t(index)] = v;
  Audio_BusSetParameter(m_handle, index, v);
}

AudioEffectStruct* AudioBus::GetEffect(int32_t slot) const {
  return slot >= 0 && slot <= 7 ? m_effects[slot] : nullptr;
}

// Each filled slot has its own instance of the effect, so one effect struct can serve several
// slots or buses. The old instance is cleared from the library's slot before its struct gives it
// up.
void AudioBus::SetEffect(int32_t slot, AudioEffectStruct* effect) {
  // The cast turns a negative slot into a huge number, so one comparison covers both ends.
  if (uint32_t(slot) > 7) return;
  int32_t inSlot = -1;
  Audio_CheckResult(QZAL_BusGetEffect(m_handle, slot, &inSlot));
  if (inSlot != -1) {
    Audio_CheckResult(QZAL_BusClearEffect(m_handle, slot));
    if (m_effects[slot]) m_effects[slot]->RemoveInstance(inSlot);
  }
  m_effects[slot] = effect;
  if (!effect) return;
  // The bus now refers to an object the collector may not have seen through it.
  GC_WriteBarrier(this, effect);
  const int32_t id = effect->AddInstance();
  Audio_CheckResult(QZAL_BusSetEffect(m_handle, slot, id));
}

void AudioBus_CreateMain() {
  g_MainBus = new AudioBus(0);
  GC_AddRoot(g_MainBus);
  g_HostServices.audioBusMain = MainBusService;
}

AudioBus* AudioBus_GetMain() { return g_MainBus; }

AudioBus* AudioBus_Create() {
  int32_t handle = -1;
  if (Audio_CheckResult(QZAL_BusCreate(&handle)) != 0) return nullptr;
  auto* bus = new AudioBus(handle);
  // Locked only for the map write. std::mutex is not recursive, so nothing that can reach
  // AudioBus_Forget may run while it is held.
  std::lock_guard<std::mutex> hold(g_MapLock);
  g_BusesByHandle[handle] = bus;
  return bus;
}

AudioBus* AudioBus_FromHandle(int32_t handle) {
  // The main bus is not in the map, so it is compared first.
  if (g_MainBus && g_MainBus->GetHandle() == handle) return g_MainBus;
  std::lock_guard<std::mutex> hold(g_MapLock);
  auto it = g_BusesByHandle.find(handle);
  return it == g_BusesByHandle.end() ? nullptr : it->second;
}

// Erasing a handle that is not in the map does nothing.
void AudioBus_Forget(int32_t handle) {
  std::lock_guard<std::mutex> hold(g_MapLock);
  g_BusesByHandle.erase(handle);
}

AudioParamTable AudioBus_GetParameterTable() { return {kBusParams, 2}; }
