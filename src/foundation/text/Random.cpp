#include "foundation/text/Random.h"

namespace {

constexpr RandomState Seeded(uint32_t seed) {
  RandomState state{};
  uint32_t x = seed;
  for (uint32_t& word : state.words) {
    x = (x * 214013u + 2531011u) >> 16;
    word = x;
  }
  state.index = 0;
  state.seed = seed;
  return state;
}

constinit RandomState s_state = Seeded(0);

}  // namespace

void Random_Seed(uint32_t seed) { s_state = Seeded(seed); }

uint32_t Random_GetSeed() { return s_state.seed; }

uint32_t Random_NextU32() {
  // WELL512, its intermediate values folded into the last line. The mask 0xDA442D20 gives the
  // same numbers as the usual 0xDA442D24: after the shift by 5 its bit 2 never meets a set bit.
  uint32_t* w = s_state.words;
  uint32_t i = s_state.index;
  uint32_t a = w[i];
  uint32_t c = w[(i + 13) & 15];
  uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
  c = w[(i + 9) & 15];
  c ^= c >> 11;
  w[i] = b ^ c;
  uint32_t d = ((b ^ c) << 5) & 0xDA442D20u;
  i = (i + 15) & 15;
  uint32_t e = w[i];
  w[i] = e ^ c ^ d ^ (e << 2) ^ (b << 18) ^ (c << 28);
  s_state.index = i;
  return w[i];
}

double Random_Real(double x) { return double(Random_NextU32()) * (1.0 / 4294967296.0) * x; }

uint32_t Random_IntMod(int32_t n) {
  uint32_t out = Random_NextU32();
  uint32_t modulus = n < 0 ? 0u - uint32_t(n) : uint32_t(n);
  return modulus ? out % modulus : out;
}

void Random_SaveState(RandomState* out) { *out = s_state; }

void Random_RestoreState(const RandomState* in) {
  s_state = *in;
  s_state.index &= 15;  // a damaged index must not read outside the words
}
