/*
 * Sums the buses into the main bus and the main bus into the output. Each bus runs its buffer
 * through up to eight effect slots and then its own gain; MixBuses does this for the created buses
 * first and for the main bus last, so the main effects act on the whole mix. PrepareBuffers has to
 * size the buffers before a block is mixed. The mixer owns the buses and shares ownership of
 * effects with the slots, and its lock guards changes to buses, slots and emitter lists. Emitters
 * are reached only through two replaceable hooks.
 */
#include "qzal/AudioMixer.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "qzal/QZAL_Utils.h"
#include "qzal/QZAL_Error.h"
#include "qzal/QZAL_Library.h"

std::atomic<AudioMixer*> g_AudioMixer{nullptr};

namespace {
// Buses made through QZAL_BusCreate take ids from here: the main bus is always 0, so the first
// bus of the process is 1, and no id is handed out twice, also across library restarts.
std::atomic<int32_t> g_BusCounter{1};

const double kUnitGain[2] = {0, 1.0};

void NoSetBus(CAudioEmitter*, AudioBusRecord*) {}
int32_t NoIndex(CAudioEmitter*) { return -1; }
QZALEmitterHooks g_EmitterHooks = {NoSetBus, NoIndex};
}  // namespace

// Takes both hooks or neither: a null table, or one with either entry missing, puts the do-nothing
// pair back. The hooks can therefore be called without a null check.
void AudioMixer_SetEmitterHooks(const QZALEmitterHooks* hooks) {
  g_EmitterHooks = hooks && hooks->setBus && hooks->index ? *hooks : QZALEmitterHooks{NoSetBus, NoIndex};
}

int32_t AudioMixer_EmitterIndex(CAudioEmitter* emitter) { return g_EmitterHooks.index(emitter); }

// Whole blocks of eight first, then the rest one by one: with 19 samples the blocks cover 0 to 15
// and the last loop 16 to 18. The two ranges must not overlap in part.
void AudioMixer_AddSamples(float* out, const float* in, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8)
    for (size_t k = 0; k < 8; ++k) out[i + k] += in[i + k];
  for (; i < count; ++i) out[i] += in[i];
}

// ---- bus ----

AudioBusRecord::AudioBusRecord(int32_t busId) : id(busId), gain(kUnitGain) {}

AudioBusRecord::~AudioBusRecord() {
  for (int32_t i = 7; i >= 0; --i) slots[i].reset();
}

// Hands out a shared reference, so the effect outlives a change of the slot for as long as the
// caller holds it. An index outside 0 to 7 gives an empty pointer, the same as a free slot.
std::shared_ptr<AudioEffect> AudioBusRecord::GetSlot(int32_t index) const {
  if (index < 0 || index > 7) return {};
  return slots[index];
}

void AudioBusRecord::SetSlot(int32_t index, std::shared_ptr<AudioEffect> effect) {
  if (index < 0 || index > 7) return;
  // Without a current mixer there is no lock to take, and the slot is simply overwritten.
  AudioMixer* mixer = g_AudioMixer.load();
  if (!mixer) {
    slots[index] = std::move(effect);
    return;
  }
  std::lock_guard<QZALMutex> hold(mixer->Lock());
  slots[index].swap(effect);
  effect.reset();  // the old effect, destroyed here under the lock when this was its last slot
}

// An emitter is listed once at most; adding it again changes nothing.
void AudioBusRecord::AddEmitter(CAudioEmitter* emitter) {
  if (std::find(emitters.begin(), emitters.end(), emitter) == emitters.end()) emitters.push_back(emitter);
}

void AudioBusRecord::Process(int32_t channels, int32_t frames) {
  float* samples = buffer.Samples();
  if (!samples) return;
  // Limited to what the buffer holds, with negative sizes taken as 0: asked for 2 x 512 samples on
  // a 2 x 256 buffer, the finite checks cover 512.
  const size_t count = std::min(size_t(std::max(channels, 0)) * size_t(std::max(frames, 0)),
                                size_t(buffer.Columns()) * size_t(buffer.Rows()));
  // A bus nobody plays through runs no effect, so its tails stop with its last emitter.
  if (!IsBypassed() && (isMain || !emitters.empty())) {
    bool effects = false;
    for (auto& slot : slots) effects = effects || slot;
    // What the voices summed into the bus is held finite before an effect keeps it in its history.
    if (effects) QZAL_KeepFinite(samples, count);
    for (auto& slot : slots)
      if (slot) slot->Process(samples, channels, frames);
    gain.Process(samples, channels, frames);
  }
  // What the bus hands on to the mix is finite too, bypassed or not.
  QZAL_KeepFinite(samples, count);
}

// ---- mixer ----

AudioMixer::AudioMixer() : m_main(std::make_unique<AudioBusRecord>(0)) {
  m_main->isMain = true;
  m_effects.max_load_factor(1.0f);
}

// The buses are held by raw pointers and deleted here. They let go of their slots before the
// effect map is emptied.
AudioMixer::~AudioMixer() {
  m_main.reset();
  for (AudioBusRecord* b : m_buses) delete b;
  m_buses.clear();
  m_effects.clear();
}

int32_t AudioMixer::CreateBus() {
  std::lock_guard<QZALMutex> hold(m_lock);
  auto* bus = new AudioBusRecord(g_BusCounter.fetch_add(1));
  m_buses.push_back(bus);
  return bus->id;
}

AudioBusRecord* AudioMixer::FindBus(int32_t id) {
  if (m_main && m_main->id == id) return m_main.get();
  for (AudioBusRecord* b : m_buses)
    if (b->id == id) return b;
  return nullptr;
}

// The main bus is not in m_buses, so a request to destroy it does nothing, and neither does one
// for an unknown bus.
void AudioMixer::DestroyBus(AudioBusRecord* bus) {
  auto it = std::find(m_buses.begin(), m_buses.end(), bus);
  if (it == m_buses.end()) return;
  std::lock_guard<QZALMutex> hold(m_lock);
  // Emitters fall back to the main bus before the delete, so none is left pointing at freed
  // memory. The hook runs with the mixer lock held.
  for (CAudioEmitter* e : bus->emitters) {
    g_EmitterHooks.setBus(e, m_main.get());
    m_main->AddEmitter(e);
  }
  delete bus;
  m_buses.erase(std::find(m_buses.begin(), m_buses.end(), bus));
}

// Keeps each emitter on one bus: it is looked for on the main bus, then on the others, and taken
// off there before it joins the target. One found on no bus is just added, and a move to its
// present bus ends early without calling the hook.
void AudioMixer::MoveEmitter(CAudioEmitter* emitter, AudioBusRecord* target) {
  if (!emitter || !target) return;
  std::lock_guard<QZALMutex> hold(m_lock);
  AudioBusRecord* current = nullptr;
  if (std::find(m_main->emitters.begin(), m_main->emitters.end(), emitter) != m_main->emitters.end())
    current = m_main.get();
  for (AudioBusRecord* b : m_buses)
    if (!current && std::find(b->emitters.begin(), b->emitters.end(), emitter) != b->emitters.end()) current = b;
  if (current == target) return;
  if (current) current->emitters.erase(std::find(current->emitters.begin(), current->emitters.end(), emitter));
  target->AddEmitter(emitter);
  g_EmitterHooks.setBus(emitter, target);
}

// Returns the new effect's id, or -1 when none could be made. The map entry keeps the effect alive
// until DestroyEffect, even if no slot uses it.
int32_t AudioMixer::CreateEffect(int32_t type, const double* params) {
  const AudioOutputFormat format = QZAL_EngineGetOutputFormat();
  std::shared_ptr<AudioEffect> effect = AudioEffect::Create(type, params, &format);
  if (!effect) return -1;
  const int32_t id = effect->GetId();
  m_effects[id] = std::move(effect);
  return id;
}

// Drops only the map's reference. An effect still sitting in a bus slot goes on working there
// until the slot is changed, though its id can no longer be found.
void AudioMixer::DestroyEffect(int32_t id) { m_effects.erase(id); }

std::shared_ptr<AudioEffect> AudioMixer::FindEffect(int32_t id) {
  auto it = m_effects.find(id);
  return it == m_effects.end() ? nullptr : it->second;
}

// Sizes every bus alike, so that MixBuses can add them sample by sample. The scratch buffer is
// kept at no less than 1 x 1.
void AudioMixer::PrepareBuffers(int32_t sourceChannels, int32_t deviceChannels, uint32_t frames) {
  m_scratch.Resize(std::max(sourceChannels, 1), std::max(int32_t(frames), 1));
  m_main->buffer.Resize(deviceChannels, int32_t(frames));
  for (AudioBusRecord* b : m_buses) b->buffer.Resize(deviceChannels, int32_t(frames));
}

void AudioMixer::MixBuses(float* out, int32_t channels, int32_t frames) {
  const bool add = channels > 0 && frames > 0;
  float* mainSamples = m_main->buffer.Samples();
  const size_t mainCount = mainSamples ? size_t(m_main->buffer.Columns()) * size_t(m_main->buffer.Rows()) : 0;
  // With no channels, no frames or no main buffer this is 0: nothing is added, but Process is
  // still called on every bus.
  const size_t count = add ? std::min(size_t(channels) * size_t(frames), mainCount) : 0;
  for (AudioBusRecord* b : m_buses) {
    b->Process(channels, frames);
    if (count && b->buffer.Samples())
      AudioMixer_AddSamples(mainSamples, b->buffer.Samples(),
                            std::min(count, size_t(b->buffer.Columns()) * size_t(b->buffer.Rows())));
  }
  // Runs after the loop because the main buffer now holds its own voices plus the finished output
  // of the other buses. The result is added to out, not copied over it, so what is already there
  // stays in the mix.
  m_main->Process(channels, frames);
  if (count && out) AudioMixer_AddSamples(out, mainSamples, count);
}
