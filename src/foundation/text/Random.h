// The process-wide pseudo-random generator (WELL512) behind every random result a game sees.
// Its sequence depends only on the seed. Main thread only.
#pragma once
#include <cstdint>

// The whole generator state; saving and restoring it replays the same numbers.
struct RandomState {
  uint32_t words[16];
  uint32_t index;  // 0..15
  uint32_t seed;   // the last value given to Random_Seed
};
static_assert(sizeof(RandomState) == 18 * sizeof(uint32_t));

// Refills the state from `seed`. The process starts as if seeded with 0.
void Random_Seed(uint32_t seed);
// The last seed given (random_get_seed).
uint32_t Random_GetSeed();
uint32_t Random_NextU32();
// One output scaled into [0, x).
double Random_Real(double x);
// One output modulo |n| (|n| taken as unsigned); n = 0 gives the raw output.
uint32_t Random_IntMod(int32_t n);
void Random_SaveState(RandomState* out);
void Random_RestoreState(const RandomState* in);
