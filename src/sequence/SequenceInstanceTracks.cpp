// What a sequence instance brings to life for its tracks (instances, emitters and voices,
// particle systems) and releases with it.
#include "sequence/SequenceInstance.h"

void SequenceInstance::CreateTrackInstances(SequenceTrack*, int32_t, int32_t, int32_t) {}
void SequenceInstance::CreateTrackEmitters(SequenceTrack*) {}
void SequenceInstance::BindTrackInstances(bool) {}
void SequenceInstance::ReleaseTrackInstances() {}
void SequenceInstance::ReleaseTrackSounds() {}
void SequenceInstance::ReleaseTrackParticles() {}
void SequenceInstance::StopTrackSounds() {}
