// What graphic, text, audio, instance and particle tracks do as the playback walk passes them.
#include "sequence/SequencePlayback.h"
#include "sequence/SequenceTrack.h"

void SequenceGraphicTrack::Evaluate(SequenceEvalNode*, SequenceInstance*, SequenceTrack*, float, float, float, float,
                                    float) {}
void SequenceGraphicTrack::CollectSpriteMessages(SequenceEvalNode*, SequenceInstance*, const Sequence*, const CSprite*,
                                                 const SequenceKeyframe*, const SequenceKeyframeStore*, float, float,
                                                 float, float) {}
void SequenceTextTrack::Evaluate(SequenceEvalNode*, SequenceTrack*, float, float) {}
void SequenceAudioTrack::Evaluate(const Sequence*, SequenceInstance*, SequenceEvalNode*, const Matrix*,
                                  SequenceAudioTrack*, float, float, float) {}
void SequenceInstanceTrack::Evaluate(CLayerSequenceElement*, const Sequence*, SequenceInstance*, SequenceEvalNode*,
                                     const Matrix*, SequenceTrack*, float) {}
void SequenceParticleTrack::Evaluate(const Sequence*, SequenceInstance*, SequenceEvalNode*, const Matrix*,
                                     SequenceTrack*, float) {}
