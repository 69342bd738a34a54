// What a sequence instance brings to life for its tracks (instances, emitters and voices,
// particle systems) and releases with it.
//
// Every record is keyed by the chain of objects from the outermost sequence down to the keyframe
// channel (or the particle track) it belongs to. The walks here push exactly what the playback
// walk pushes on its way to the same channel, so that playback finds each record again.
#include <vector>

#include "audio/AudioBus.h"
#include "audio/Audio_Interface.h"
#include "foundation/values/GC.h"
#include "instance/Instance.h"
#include "particles/Particle.h"
#include "room/Room_Instances.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceInstance.h"
#include "sequence/SequenceKeyframes.h"
#include "sequence/SequenceManager.h"
#include "sequence/SequencePlayback.h"
#include "sequence/SequenceTrack.h"

namespace {

// Replacement values from here up are instance ids, below it object indices.
constexpr int32_t kFirstReplacementInstance = 10000;

// Whether a sequence is on the path already: entering it again would walk the same tracks
// forever when sequences reach themselves through sequence tracks.
bool OnPath(const Sequence* sequence) {
  const uint64_t item = uint64_t(uintptr_t(sequence));
  for (int32_t i = 0; i < g_SequencePath.count; ++i)
    if (g_SequencePath.items[i] == item) return true;
  return false;
}

// Calls visit(nested sequence) for every channel of every keyframe of a sequence track that names
// a sequence, with the keyframe, its data and the nested sequence on the path. A sequence that is
// on the path already is not entered.
template <class Visit>
void ForEachNestedSequence(SequenceTrack* track, Visit&& visit) {
  SequenceKeyframeStore* store = track->GetKeyframeStore();
  if (!store) return;
  for (int32_t k = 0; k < store->GetCount(); ++k) {
    SequenceKeyframe* keyframe = store->Get(k);
    SequencePathScope keyPush(keyframe);
    std::vector<SequenceKeyframeData*> channels;
    keyframe->channels->ForEach([&](int32_t, SequenceKeyframeData* d) { channels.push_back(d); });
    for (SequenceKeyframeData* d : channels) {
      if (!d || d->payloadType != SEQ_PAYLOAD_SEQUENCE) continue;
      const int32_t index = static_cast<SequenceSequenceKeyframeData*>(d)->sequence;
      if (index == -1) continue;
      Sequence* nested = SequenceManager::GetSequence(index);
      if (!nested || OnPath(nested)) continue;
      SequencePathScope dataPush(d);
      SequencePathScope sequencePush(nested);
      visit(nested);
    }
  }
}

// The channels of a keyframe in map order, taken before any event can change the map.
std::vector<SequenceKeyframeData*> Channels(const SequenceKeyframe* keyframe) {
  std::vector<SequenceKeyframeData*> out;
  keyframe->channels->ForEach([&](int32_t, SequenceKeyframeData* d) {
    if (d) out.push_back(d);
  });
  return out;
}

}  // namespace

CInstance* SequenceInstance_LiveTrackInstance(int32_t id) {
  if (id < 0) return nullptr;
  CInstance* i = Instance_Find(id);
  return i && !(i->m_InstanceFlags & IFLAG_MARKED) ? i : nullptr;
}

int32_t SequenceInstance::CreateOwnedInstance(int32_t objectIndex, int32_t layerId) {
  CInstance* made = layerId != -1 ? Instance_CreateLayer(objectIndex, layerId, this, nullptr, 0, 0)
                                  : Instance_CreateDepth(objectIndex, 0, this, nullptr, 0, 0);
  return made ? made->m_ID : -1;
}

void SequenceInstance::CreateTrackInstances(SequenceTrack* tracks, int32_t objectToReplace, int32_t replacement,
                                            int32_t layerId) {
  for (SequenceTrack* track = tracks; track; track = track->Next()) {
    SequencePathScope trackPush(track);
    if (track->type == eSTT_Sequence) {
      ForEachNestedSequence(track, [&](Sequence* nested) {
        CreateTrackInstances(nested->FirstTrack(), objectToReplace, replacement, layerId);
      });
    } else if (track->type == eSTT_Instance) {
      if (SequenceKeyframeStore* store = track->GetKeyframeStore()) {
        for (int32_t k = 0; k < store->GetCount(); ++k) {
          SequenceKeyframe* keyframe = store->Get(k);
          SequencePathScope keyPush(keyframe);
          for (SequenceKeyframeData* d : Channels(keyframe)) {
            if (d->payloadType != SEQ_PAYLOAD_INSTANCE) continue;
            auto* data = static_cast<SequenceInstanceKeyframeData*>(d);
            if (data->objectIndex == -1) continue;
            SequencePathScope dataPush(data);
            const SequencePathKey key = g_SequencePath.View();
            SequenceInstanceRecord* record = trackInstances.Find(key);
            if (objectToReplace == -3 || objectToReplace == data->objectIndex) {
              if (record && record->createdHere)
                if (CInstance* old = SequenceInstance_LiveTrackInstance(record->instanceId)) Instance_Destroy(old);
              trackInstances.Remove(g_SequencePath.View());
              SequenceInstanceRecord fresh;
              fresh.data = data;
              if (replacement < kFirstReplacementInstance) {
                fresh.replacementObject = replacement;
                fresh.createdHere = 1;
                // Before the first update the update itself makes the replacement; later nothing
                // else would, and the channel would stay empty.
                if (started) fresh.instanceId = CreateOwnedInstance(replacement, layerId);
              } else {
                fresh.instanceId = replacement;
              }
              SequencePathMap_Set(trackInstances, g_SequencePath.View(), fresh);
            } else if (record) {
              if (record->replacementObject != -1 && record->instanceId == -1) {
                const int32_t object = record->replacementObject;
                const int32_t id = CreateOwnedInstance(object, layerId);
                // The create events may have changed the map: look the record up again.
                if (SequenceInstanceRecord* again = trackInstances.Find(g_SequencePath.View())) again->instanceId = id;
              }
            } else {
              const int32_t id = CreateOwnedInstance(data->objectIndex, layerId);
              if (id != -1) SequencePathMap_Set(trackInstances, g_SequencePath.View(), {data, -1, id, 1});
            }
          }
        }
      }
    }
    CreateTrackInstances(track->FirstSubTrack(), objectToReplace, replacement, layerId);
  }
}

void SequenceInstance::CreateTrackEmitters(SequenceTrack* tracks) {
  for (SequenceTrack* track = tracks; track; track = track->Next()) {
    SequencePathScope trackPush(track);
    if (track->type == eSTT_ClipMask) {
      // The mask and the subject lists may hold audio tracks of their own.
      if (SequenceTrack* mask = track->FirstSubTrackOfType(eSTT_ClipMaskMask)) CreateTrackEmitters(mask);
      if (SequenceTrack* subject = track->FirstSubTrackOfType(eSTT_ClipMaskSubject)) CreateTrackEmitters(subject);
    } else if (track->type == eSTT_Sequence) {
      ForEachNestedSequence(track, [&](Sequence* nested) { CreateTrackEmitters(nested->FirstTrack()); });
    } else if (track->type == eSTT_Audio) {
      if (SequenceKeyframeStore* store = track->GetKeyframeStore()) {
        for (int32_t k = 0; k < store->GetCount(); ++k) {
          SequenceKeyframe* keyframe = store->Get(k);
          SequencePathScope keyPush(keyframe);
          for (SequenceKeyframeData* d : Channels(keyframe)) {
            if (d->payloadType != SEQ_PAYLOAD_AUDIO || static_cast<SequenceAudioKeyframeData*>(d)->soundIndex == -1)
              continue;
            SequencePathScope dataPush(d);
            if (trackSounds.Find(g_SequencePath.View())) continue;
            const int32_t emitter = Audio_EmitterCreate();
            if (Audio_EmitterExists(emitter)) SequencePathMap_Set(trackSounds, g_SequencePath.View(), {-1, 1, emitter});
          }
        }
      }
    }
    CreateTrackEmitters(track->FirstSubTrack());
  }
}

void SequenceInstance::BindTrackInstances(bool bind) {
  for (auto& entry : trackInstances) {
    CInstance* i = SequenceInstance_LiveTrackInstance(entry.value.instanceId);
    if (!i) continue;
    if (bind)
      i->m_InstanceFlags |= kSequenceDrivenFlag;
    else
      i->m_InstanceFlags &= ~kSequenceDrivenFlag;
    i->m_pSequenceInstance = bind ? this : nullptr;
    if (bind) GC_WriteBarrier(i, this);
  }
}

void SequenceInstance::ReleaseTrackInstances() {
  // Destroy events run scripts: the map is left consistent before any of them runs.
  std::vector<std::pair<int32_t, bool>> owned;
  for (auto& entry : trackInstances) {
    if (!SequenceInstance_LiveTrackInstance(entry.value.instanceId)) continue;
    owned.emplace_back(entry.value.instanceId, entry.value.createdHere != 0);
    entry.value.instanceId = -1;
  }
  for (const auto& [id, createdHere] : owned) {
    CInstance* i = SequenceInstance_LiveTrackInstance(id);
    if (!i) continue;
    i->m_InstanceFlags &= ~(kInSequenceFlag | kSequenceDrivenFlag);
    i->m_pSequenceInstance = nullptr;
    if (createdHere) Instance_Destroy(i);
  }
}

void SequenceInstance::ReleaseTrackSounds() {
  for (auto& entry : trackSounds) {
    SequenceSoundRecord& r = entry.value;
    if (!Audio_EmitterExists(r.emitter)) continue;
    if (r.voice != -1) Audio_SoundStop(r.voice);
    Audio_EmitterFree(r.emitter);
    r.voice = -1;
    r.emitter = -1;
  }
}

void SequenceInstance::ReleaseTrackParticles() {
  for (auto& entry : trackParticles)
    if (entry.value.systemId != -1) ParticleSystem_Destroy(entry.value.systemId);
  trackParticles.Clear();
  trackParticles.Compact(8);
}

void SequenceInstance::StopTrackSounds() {
  AudioBus* main = AudioBus_GetMain();
  for (auto& entry : trackSounds) {
    SequenceSoundRecord& r = entry.value;
    if (r.voice != -1) Audio_SoundStop(r.voice);
    if (r.emitter != -1) {
      CObjectBase* bus = Audio_EmitterGetBus(r.emitter);
      if (bus && bus != main) Audio_BusClearEmitters(static_cast<AudioBus*>(bus)->GetHandle());
    }
    r.voice = -1;
  }
}
