// Track evaluation: the parameter sub-tracks of a track written into its evaluation node.
#include "sequence/SequenceKeyframes.h"
#include "sequence/SequenceTrack.h"

int32_t SequenceKeyframeStore::FindKeyframeIndex(float, float) const { return -1; }

void SequenceTrack::EvaluateParameters(SequenceEvalNode*, uint64_t, float, float) {}
