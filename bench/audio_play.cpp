// audio_play_sound and audio_stop_sound called as the interpreter calls them (argument readers,
// the guard, the play request, the library) against the two library calls they end in,
// QZAL_AudioPlay and QZAL_AudioStop, made directly with the same request.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/Audio_Interface.h"
#include "foundation/values/GC.h"
#include "ManualOutputUnit.h"
#include "WavImage.h"
#include "qzal/QZAL_AudioUnit.h"
#include "qzal/QZAL_Library.h"
#include "vm/Code_Function.h"
#include "vm/Code_Property.h"

namespace {

struct Engine {
  QZALAudioUnitFuncs unit = ManualOutputUnit();
  std::vector<uint8_t> image;
  TRoutine play = nullptr, stop = nullptr;
  Engine() {
    Code_InstallObjectHooks();
    GC_CreateGlobalObject(64);
    QZAL_InstallAudioUnit(&unit);
    // A 16-bit mono WAV image of a tenth of a second, with its 32-bit length in front.
    image = WithLength(MakeWav(1, 48000, 16, Pcm16(Sine(4800))));
    const QZALAudioDesc desc = {"tone", nullptr, 0, 1.0f, 0, 0, 0.1f};
    int32_t id;
    QZAL_AudioAdd(&desc, &id);
    QZAL_AudioSetData(0, 0, image.data());
    Audio_Init();
    RegisterFunctions_Sound();
    int32_t index = -1;
    Function_Find("audio_play_sound", &index);
    play = g_pBuiltinFunctions[index].routine;
    Function_Find("audio_stop_sound", &index);
    stop = g_pBuiltinFunctions[index].routine;
  }
};

Engine& Shared() {
  static Engine engine;
  return engine;
}

void BM_BuiltinPlayStop(benchmark::State& state) {
  Engine& e = Shared();
  RValue args[3] = {{{.val = 0}, 0, VALUE_REAL}, {{.val = 1}, 0, VALUE_REAL}, {{.val = 0}, 0, VALUE_REAL}};
  for (auto _ : state) {
    RValue voice = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    e.play(voice, nullptr, nullptr, 3, args);
    RValue stopped = {{.v64 = 0}, 0, VALUE_UNDEFINED};
    e.stop(stopped, nullptr, nullptr, 1, &voice);
    benchmark::DoNotOptimize(voice.val);
  }
}
BENCHMARK(BM_BuiltinPlayStop);

void BM_LibraryPlayStop(benchmark::State& state) {
  Shared();
  AudioPlayDesc d;
  AudioPlayDesc_Init(&d);
  d.assetId = 0;
  d.priority = 1;
  for (auto _ : state) {
    int32_t voice = -1;
    QZAL_AudioPlay(&d, &voice);
    QZAL_AudioStop(voice);
    benchmark::DoNotOptimize(voice);
  }
}
BENCHMARK(BM_LibraryPlayStop);

}  // namespace
