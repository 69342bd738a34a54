/*
 * Checks the random generator: what seeding produces, the sequences it yields and how its state is
 * saved and restored. There is one generator per process, shared by these tests, so a test seeds
 * it before drawing. Replaying a saved state also serves to compare two ways of drawing from the
 * same point.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "foundation/text/Random.h"

namespace {

// The generator as the process started, captured before any test draws or seeds.
const RandomState kStartup = [] {
  RandomState state;
  Random_SaveState(&state);
  return state;
}();

bool SameState(const RandomState& a, const RandomState& b) {
  return memcmp(&a, &b, sizeof a) == 0;
}

TEST(Random, StartsAsSeededWithZero) {
  const uint32_t expected[16] = {0x26,   0xA2,   0x237,  0x762,  0x1842, 0x4F5D, 0x351, 0xAFB,
                                 0x2402, 0x75BC, 0x809F, 0xA42C, 0x1844, 0x4F64, 0x368, 0xB46};
  EXPECT_EQ(memcmp(kStartup.words, expected, sizeof expected), 0);
  EXPECT_EQ(kStartup.index, 0u);
  EXPECT_EQ(kStartup.seed, 0u);

  // Moves the generator away from its starting state, so that reseeding with 0 has to rebuild all
  // of it.
  Random_Seed(77);
  Random_NextU32();
  Random_Seed(0);
  RandomState reseeded;
  Random_SaveState(&reseeded);
  EXPECT_TRUE(SameState(reseeded, kStartup));
}

// Replays the sequences that an independent Python implementation prints (see the script
// for the line format): raw outputs, reals and moduli for several seeds.
TEST(Random, MatchesTheReferenceSequences) {
  std::string command = "/usr/bin/python3 " KV_TEST_SOURCE_DIR "/foundation/random_reference.py";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[256];
  int checked = 0, failures = 0;
  // Each line draws from the running sequence, so one draw too many or too few spoils those after
  // it; five failures are enough.
  while (fgets(line, sizeof line, pipe) && failures < 5) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "seed") {
      uint32_t seed;
      in >> seed;
      Random_Seed(seed);
      EXPECT_EQ(Random_GetSeed(), seed);
      continue;
    }
    std::string a, b;
    in >> a >> b;
    bool ok;
    if (kind == "u") {
      ok = Random_NextU32() == strtoul(a.c_str(), nullptr, 10);
    } else if (kind == "r") {
      ok = Random_Real(strtod(a.c_str(), nullptr)) == strtod(b.c_str(), nullptr);  // exact
    } else {
      ASSERT_EQ(kind, "m");
      ok = Random_IntMod(int32_t(strtol(a.c_str(), nullptr, 10))) == strtoul(b.c_str(), nullptr, 10);
    }
    EXPECT_TRUE(ok) << "reference line " << checked << ": " << line;
    failures += !ok;
    ++checked;
  }
  EXPECT_EQ(pclose(pipe), 0);
  // Seed lines are not counted. The total also catches a script that printed nothing, where the
  // loop would otherwise pass without a check.
  EXPECT_EQ(checked, 5 * 380);
}

TEST(Random, IntModUsesTheMagnitude) {
  Random_Seed(4242);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(Random_IntMod(1), 0u);

  RandomState state;
  Random_SaveState(&state);
  uint32_t positive[50];
  for (uint32_t& v : positive) v = Random_IntMod(6);
  // Back to the point before the 50 draws, so -6 meets the same raw numbers as 6 did.
  Random_RestoreState(&state);
  for (uint32_t v : positive) EXPECT_EQ(Random_IntMod(-6), v);
}

TEST(Random, RealStaysBelowItsBound) {
  Random_Seed(9);
  for (int i = 0; i < 1000; ++i) {
    double r = Random_Real(1.0);
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
  }
}

TEST(Random, RestoringTheStateReplaysTheNumbers) {
  Random_Seed(123);
  for (int i = 0; i < 7; ++i) Random_NextU32();  // mid-sequence, index away from 0
  RandomState saved;
  Random_SaveState(&saved);
  uint32_t first[40];
  for (uint32_t& v : first) v = Random_NextU32();
  // Changes the seed as well, so the restore must bring back 123 along with the sequence.
  Random_Seed(999);
  Random_RestoreState(&saved);
  EXPECT_EQ(Random_GetSeed(), 123u);
  for (uint32_t v : first) EXPECT_EQ(Random_NextU32(), v);
}

TEST(Random, RestoredIndexOutOfRangeStaysInside) {
  Random_Seed(5);
  RandomState state;
  Random_SaveState(&state);
  state.index = 3;
  Random_RestoreState(&state);
  uint32_t expected = Random_NextU32();
  // The low four bits are 3, which picks the same one of the 16 words as index 3.
  state.index = 0xFFFFFFF3u;  // damaged: same low bits
  Random_RestoreState(&state);
  EXPECT_EQ(Random_NextU32(), expected);
}

}  // namespace
