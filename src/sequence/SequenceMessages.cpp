// Broadcast messages and moments: the keyframes a playing head crosses, queued during the room's
// sequence update and dispatched at its end.
#include "sequence/Sequence.h"
#include "sequence/SequenceInstance.h"
#include "sequence/SequencePlayback.h"

void SequenceInstance::CollectMessages(const Sequence*, int32_t, double) {}
void SequenceInstance::CollectMoments(const Sequence*, double) {}
void Sequence::CollectBroadcastMessages(const Sequence*, int32_t, double, float, float, float, float) {}
void Sequence_DispatchMessages() {}
void Sequence_DispatchMoments() {}
void Sequence_ClearPendingLists() {}
void Sequence_DispatchSpriteMessages() {}
void Sequence_ClearSpriteMessages() {}
