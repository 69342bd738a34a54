// The sequence and curve built-ins (sequence_*, animcurve_*), registered by the resource unit.
#pragma once
#include <cstdint>

#include "foundation/values/RValue.h"

class Sequence;
class AnimationCurve;

// Adds the built-ins in their registration order.
void RegisterResource_Sequences();
// The sequence a script value names (a name, a Sequence struct or a sequence reference), or null.
Sequence* Sequence_FromValue(RValue* args, int32_t index);
// Takes a curve out of g_AnimCurves and disposes of it; a curve not in the table is left alone.
void AnimCurves_Delete(AnimationCurve* curve);
