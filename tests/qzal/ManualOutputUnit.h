// An output unit that never calls back: whoever uses it mixes the periods by hand, or measures the
// library with nothing mixing at all. 48 kHz stereo.
#pragma once
#include <cstdint>

#include "qzal/QZAL_AudioUnit.h"
#include "qzal/QZOpenAL.h"

inline QZALAudioUnitFuncs ManualOutputUnit() {
  return {[] { return true; },
          [](void** u) {
            static int unit;
            *u = &unit;
            return int32_t(0);
          },
          [](void*, QZALRenderCallback, void*) { return int32_t(0); },
          [](void*) { return int32_t(0); },
          [](void*, QZALStreamDesc* d) {
            d->sampleRate = 48000;
            d->channelsPerFrame = 2;
            return int32_t(0);
          },
          [](void*, const QZALStreamDesc*) { return int32_t(0); },
          [](void*) { return int32_t(0); },
          [](void*) { return int32_t(0); },
          [](void*) { return int32_t(0); },
          [](void*) { return int32_t(0); }};
}
