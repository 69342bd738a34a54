// The library's bus mixer: the main bus (id 0) and every bus the game made, each with eight
// effect slots, a bypass switch and a gain stage, and the registry of the effects the game made.
// The render callback mixes voices into the buses' buffers and then calls MixBuses.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "qzal/AudioBuffer.h"
#include "qzal/AudioEffect.h"
#include "qzal/QZAL_Host.h"

struct CAudioEmitter;
struct AudioBusRecord;

// What the mixer needs of an emitter; the emitters fill it in (tests install their own).
struct QZALEmitterHooks {
  // Point the emitter (and its playing voices) at `bus`.
  void (*setBus)(CAudioEmitter* emitter, AudioBusRecord* bus);
  // The emitter's index, or -1 when it is not active.
  int32_t (*index)(CAudioEmitter* emitter);
};
void AudioMixer_SetEmitterHooks(const QZALEmitterHooks* hooks);
int32_t AudioMixer_EmitterIndex(CAudioEmitter* emitter);

struct AudioBusRecord {
  explicit AudioBusRecord(int32_t busId);
  ~AudioBusRecord();
  int32_t Id() const { return id; }
  bool IsBypassed() const { return bypass.load(std::memory_order_relaxed); }
  void SetBypassed(bool on) { bypass.store(on, std::memory_order_relaxed); }
  double GetGain() const { return gain.GetGain(); }
  void SetGain(double value) { gain.SetGainImmediate(value); }
  std::shared_ptr<AudioEffect> GetSlot(int32_t index) const;
  void SetSlot(int32_t index, std::shared_ptr<AudioEffect> effect);
  void AddEmitter(CAudioEmitter* emitter);
  AudioBuffer& Buffer() { return buffer; }
  std::vector<CAudioEmitter*>& Emitters() { return emitters; }
  void Process(int32_t channels, int32_t frames);

  int32_t id;
  std::atomic<bool> bypass{false};
  GainEffect gain;
  std::shared_ptr<AudioEffect> slots[8];
  AudioBuffer buffer;
  std::vector<CAudioEmitter*> emitters;
  bool isMain = false;
};

class AudioMixer {
 public:
  AudioMixer();
  ~AudioMixer();
  QZALMutex& Lock() { return m_lock; }
  int32_t CreateBus();
  AudioBusRecord* FindBus(int32_t id);
  AudioBusRecord* MainBus() { return m_main.get(); }
  void DestroyBus(AudioBusRecord* bus);
  void MoveEmitter(CAudioEmitter* emitter, AudioBusRecord* target);
  void MoveEmitterToMain(CAudioEmitter* emitter) { MoveEmitter(emitter, m_main.get()); }
  int32_t CreateEffect(int32_t type, const double* params);
  void DestroyEffect(int32_t id);
  std::shared_ptr<AudioEffect> FindEffect(int32_t id);
  AudioBuffer& ScratchBuffer() { return m_scratch; }
  const std::vector<AudioBusRecord*>& Buses() const { return m_buses; }
  // Sizes the scratch for the widest source and clears every bus's mix buffer.
  void PrepareBuffers(int32_t sourceChannels, int32_t deviceChannels, uint32_t frames);
  // Runs every bus's effects, sums the buses into the main bus and the main bus into `out`.
  void MixBuses(float* out, int32_t channels, int32_t frames);
  void MixBuses(AudioBuffer& out) { MixBuses(out.Samples(), out.Columns(), out.Rows()); }

 private:
  QZALMutex m_lock;
  std::unique_ptr<AudioBusRecord> m_main;
  std::vector<AudioBusRecord*> m_buses;
  AudioBuffer m_scratch;
  std::unordered_map<int32_t, std::shared_ptr<AudioEffect>> m_effects;
};

// The library's one mixer; null before QZAL_Init and after QZAL_Quit.
extern std::atomic<AudioMixer*> g_AudioMixer;

// Plain float addition of `count` samples of `in` onto `out`, eight at a time where it can.
void AudioMixer_AddSamples(float* out, const float* in, size_t count);

// Buses and effects.
QZALResult QZAL_BusCreate(int32_t* out);
QZALResult QZAL_BusDestroy(int32_t bus);
QZALResult QZAL_BusGetParameter(int32_t bus, int32_t parameter, double* out);
QZALResult QZAL_BusSetParameter(int32_t bus, int32_t parameter, double value);
QZALResult QZAL_BusGetEffect(int32_t bus, int32_t slot, int32_t* out);
QZALResult QZAL_BusSetEffect(int32_t bus, int32_t slot, int32_t effect);
QZALResult QZAL_BusClearEffect(int32_t bus, int32_t slot);
QZALResult QZAL_BusGetEmitterCount(int32_t bus, int32_t* out);
QZALResult QZAL_BusGetEmitterIds(int32_t bus, int32_t* out);
QZALResult QZAL_BusClearEmitters(int32_t bus);
QZALResult QZAL_EffectCreate(int32_t type, const double* params, int32_t* out);
QZALResult QZAL_EffectDestroy(int32_t effect);
QZALResult QZAL_EffectSetParameter(int32_t effect, int32_t parameter, double value);
QZALResult QZAL_EffectSetSubEffect(int32_t eq, int32_t band, int32_t subEffect);
QZALResult QZAL_LinToDb(double* out, double value);
QZALResult QZAL_DbToLin(double* out, double value);
