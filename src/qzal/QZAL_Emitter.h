// Positional sound: emitters (position, velocity, falloff, gain, pitch, mask and bus shared by the
// voices played on them), the one listener, and the falloff model the device layer attenuates by.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "qzal/AudioMixer.h"
#include "qzal/QZAL_Error.h"
#include "qzal/QZAL_Utils.h"

struct AudioNoise;

struct CAudioEmitter {
  float position[3] = {0, 0, 0};
  float velocity[3] = {0, 0, 0};
  uint8_t active = 0;
  float falloffReference = 100.0f;
  float falloffMaximum = 100000.0f;
  float falloffFactor = 1.0f;
  GainRamp gain{1.0f};
  float pitch = 1.0f;
  uint32_t listenerMask = 1;
  std::vector<AudioNoise*> voices;  // not owned; null where a voice left
  AudioBusRecord* bus = nullptr;

  // Gives every voice of the emitter `bus` as its source's bus.
  void SetBus(AudioBusRecord* bus);
};

struct AudioListener {
  float position[3] = {0, 0, 0};
  float velocity[3] = {0, 0, 0};
  float at[3] = {0, 0, -1};
  float up[3] = {0, 0, 1};
  float gain = 1.0f;
  uint8_t dirty = 0;
};

struct QZALListenerData {
  float position[3], velocity[3], at[3], up[3];
};
struct QZALListenerInfo {
  const char* name;
  uint32_t mask;
  int32_t index;
};

QZALResult QZAL_EmitterCreate(int32_t* outIndex);
QZALResult QZAL_EmitterFree(int32_t index);
QZALResult QZAL_EmitterExists(int32_t index, int32_t* out);
QZALResult QZAL_EngineGetNumEmitters(int32_t* lastIndex, int32_t* count, int32_t* activeCount);
QZALResult QZAL_EmitterSetPosition(int32_t index, double x, double y, double z);
QZALResult QZAL_EmitterSetVelocity(int32_t index, double x, double y, double z);
QZALResult QZAL_EmitterGetPosition(int32_t index, float* x, float* y, float* z);
QZALResult QZAL_EmitterGetVelocity(int32_t index, float* x, float* y, float* z);
QZALResult QZAL_EmitterSetFalloff(int32_t index, double reference, double maximum, double factor);
QZALResult QZAL_EmitterSetGain(int32_t index, double milliseconds, double gain);
QZALResult QZAL_EmitterGetGain(int32_t index, float* out);
QZALResult QZAL_EmitterSetPitch(int32_t index, double pitch);
QZALResult QZAL_EmitterGetPitch(int32_t index, float* out);
QZALResult QZAL_EmitterSetListenerMask(int32_t index, uint32_t mask);
QZALResult QZAL_EmitterGetListenerMask(int32_t index, uint32_t* out);
QZALResult QZAL_EmitterSetBus(int32_t index, int32_t bus);
QZALResult QZAL_EmitterGetBus(int32_t index, int32_t* out);

QZALResult QZAL_ListenerSetPosition(int32_t index, double x, double y, double z);
QZALResult QZAL_ListenerSetVelocity(int32_t index, double x, double y, double z);
QZALResult QZAL_ListenerSetOrientation(int32_t index, double ax, double ay, double az, double ux, double uy,
                                       double uz);
QZALResult QZAL_ListenerGetData(int32_t index, QZALListenerData* out);
QZALResult QZAL_ListenerSetGain(int32_t index, double gain);
QZALResult QZAL_ListenerGetGain(int32_t index, float* out);
QZALResult QZAL_ListenerGetInfo(int32_t index, QZALListenerInfo* out);
QZALResult QZAL_ListenerGetCount(int32_t* out);
QZALResult QZAL_ListenerGetGlobalMask(uint32_t* out);
QZALResult QZAL_ListenerSetGlobalMask(uint32_t mask);

QZALResult QZAL_EngineSetFalloffModel(int32_t model);

// Library internals.
// The emitter an index names when it is active; null otherwise.
CAudioEmitter* QZAL_FindEmitter(int32_t index);
// The record at an index whatever its state (null past the vector or for -1).
CAudioEmitter* QZAL_EmitterRecord(int32_t index);
std::vector<std::unique_ptr<CAudioEmitter>>& QZAL_Emitters();
uint32_t QZAL_GlobalListenerMask();
// The device constant of the stored falloff model (-1, logged, for a number out of range).
int32_t QZAL_SourceDistanceModel();
// Enters the voice in its emitter's list (first null or inactive entry, else appended).
void QZAL_EmitterAddVoice(CAudioEmitter* emitter, AudioNoise* voice);
// Takes the voice off its emitter (list entry cleared, emitter field null).
void QZAL_EmitterRemoveVoice(AudioNoise* voice);
// Creates the listener (once) and destroys it with every emitter.
void QZAL_ListenerCreate();
void QZAL_EmittersDestroy();
// The per-tick pushes: the listener to the device, then every emitter's position and velocity to
// its voices' sources.
void QZAL_ListenerUpdate();
void QZAL_EmittersUpdate();
