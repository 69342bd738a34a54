// Buses and effect slots: the entry points' checks in order, the routing of a mix through the
// slots and gain, and the life of buses, emitters and effects.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "qzal/AudioMixer.h"
#include "qzal/QZAL_Error.h"
#include "qzal/QZAL_Library.h"

namespace {

// Stand-in emitters: the mixer knows them only through the hooks.
struct FakeEmitter {
  // The id the mixer reports for this emitter, through the second hook.
  int32_t index;
  // Written by the first hook whenever the mixer moves the emitter, so tests can see where it
  // ended up.
  AudioBusRecord* bus = nullptr;
};
CAudioEmitter* AsEmitter(FakeEmitter* e) { return reinterpret_cast<CAudioEmitter*>(e); }
// Positional initialisation: the order must match the members of QZALEmitterHooks, first the one
// that stores the new bus, then the one that answers the index.
const QZALEmitterHooks kFakeHooks = {
    [](CAudioEmitter* e, AudioBusRecord* bus) { reinterpret_cast<FakeEmitter*>(e)->bus = bus; },
    [](CAudioEmitter* e) { return reinterpret_cast<FakeEmitter*>(e)->index; }};

// Gives each test a fresh mixer behind the global pointer that the QZAL_ entry points use. The
// hooks are installed before the mixer exists and removed after it is deleted.
class QzalBus : public ::testing::Test {
 protected:
  void SetUp() override {
    AudioMixer_SetEmitterHooks(&kFakeHooks);
    g_AudioMixer.store(new AudioMixer);
  }
  void TearDown() override {
    // The exchange clears the global before the delete runs, so the pointer never refers to a dead
    // mixer, and tests that need no mixer find null.
    delete g_AudioMixer.exchange(nullptr);
    AudioMixer_SetEmitterHooks(nullptr);
  }
  AudioMixer& Mixer() { return *g_AudioMixer.load(); }
  int32_t NewBus() {
    int32_t id = -1;
    EXPECT_EQ(QZAL_BusCreate(&id), 0);
    return id;
  }
  // For kEffectGain the second parameter is the factor: {0, 2} doubles the samples and {0, 1}
  // leaves them as they are.
  int32_t NewEffect(int32_t type, std::vector<double> params) {
    int32_t id = -1;
    EXPECT_EQ(QZAL_EffectCreate(type, params.data(), &id), 0);
    return id;
  }
  // Mixes one period where every bus's buffer holds `level` on every sample.
  std::vector<float> Mix(float level, int32_t frames = 4, int32_t channels = 2) {
    // The level goes in after PrepareBuffers and before MixBuses, in place of what voices would
    // have rendered. With no effects and unit gains the output is the level times the number of
    // buses, so one extra bus at 1 gives 2.
    Mixer().PrepareBuffers(1, channels, uint32_t(frames));
    auto fill = [&](AudioBusRecord* b) {
      for (int32_t i = 0; i < channels * frames; ++i) b->Buffer().Samples()[i] = level;
    };
    fill(Mixer().MainBus());
    for (AudioBusRecord* b : Mixer().Buses()) fill(b);
    std::vector<float> out(size_t(channels * frames), 0.0f);
    Mixer().MixBuses(out.data(), channels, frames);
    return out;
  }
};

// The call is stored rather than made in the table, so that QZAL_GetLastError can be read straight
// after it, before the next failure replaces the text.
struct Failure {
  const char* what;
  std::function<QZALResult()> call;
  QZALResult code;
  const char* text;
};

TEST(QzalBusFirst, TheProcesssFirstBusIsOne) {
  // Bus ids are process-wide, so this runs in a fresh process of its own.
  if (getenv("QZAL_FIRST_BUS_CHILD")) {
    AudioMixer mixer;
    g_AudioMixer.store(&mixer);
    int32_t id = -1;
    QZAL_BusCreate(&id);
    // The mixer is a local, so the global is cleared before the assertion, which may return early.
    g_AudioMixer.store(nullptr);
    ASSERT_EQ(id, 1);
    return;
  }
  // The path uses this process's pid because /proc/self/exe would be resolved in the shell's
  // process and name the shell. The filter limits the child to this one test, and its exit status
  // is 0 only if the id was 1.
  const std::string command = "QZAL_FIRST_BUS_CHILD=1 /proc/" + std::to_string(getpid()) +
                              "/exe --gtest_filter=QzalBusFirst.TheProcesssFirstBusIsOne >/dev/null 2>&1";
  EXPECT_EQ(system(command.c_str()), 0);
}

TEST(QzalBusUninitialised, EntryPointsWithoutAMixer) {
  ASSERT_EQ(g_AudioMixer.load(), nullptr);
  int32_t i = 0;
  double d = 0;
  // Shows which checks come before the one for a mixer: a null out pointer still gives 3 and
  // freeing bus 0 still gives 4, while slot 8 gives 2 here because the slot is looked at later.
  const Failure cases[] = {
      {"create, null out", [] { return QZAL_BusCreate(nullptr); }, 3, "A given parameter was nullptr\n"},
      {"create", [&] { return QZAL_BusCreate(&i); }, 2, "Audio mixer has not been initialised\n"},
      {"free the main bus", [] { return QZAL_BusDestroy(0); }, 4, "Cannot free main audio bus\n"},
      {"get parameter", [&] { return QZAL_BusGetParameter(0, 1, &d); }, 2, "Audio mixer has not been initialised\n"},
      {"set parameter", [] { return QZAL_BusSetParameter(0, 1, 1); }, 2, "Audio mixer has not been initialised\n"},
      {"clear slot 8", [] { return QZAL_BusClearEffect(0, 8); }, 2, "Audio mixer has not been initialised\n"},
      {"effect set parameter", [] { return QZAL_EffectSetParameter(1, 1, 1); }, 2,
       "Audio mixer has not been initialised\n"},
      {"lin to dB, null out", [] { return QZAL_LinToDb(nullptr, 1); }, 3, "A given parameter was nullptr\n"},
  };
  for (const Failure& c : cases) {
    EXPECT_EQ(c.call(), c.code) << c.what;
    EXPECT_STREQ(QZAL_GetLastError(), c.text) << c.what;
  }
  EXPECT_EQ(QZAL_BusDestroy(3), 0);  // nothing to destroy once the library is down
  EXPECT_EQ(QZAL_EffectDestroy(3), 0);
}

TEST_F(QzalBus, ChecksRunInOrderWithTheirCodeAndText) {
  const int32_t bus = NewBus();
  const int32_t gain = NewEffect(kEffectGain, {0, 1});
  int32_t i = 0;
  double d = 0;
  // Rows with two faults pin the order of the checks. A null out pointer with bus 9999 gives 3
  // rather than 5, slot 8 with bus 9999 gives 7 rather than 5, and an unknown bus is reported
  // before an unknown effect. Slot -1 is not treated like slot 8: it is answered as an empty slot,
  // with code 4.
  const Failure cases[] = {
      {"free main", [] { return QZAL_BusDestroy(0); }, 4, "Cannot free main audio bus\n"},
      {"free unknown", [] { return QZAL_BusDestroy(9999); }, 5, "Handle did not map to an existing audio bus\n"},
      {"get, null out before unknown bus", [] { return QZAL_BusGetParameter(9999, 1, nullptr); }, 3,
       "A given parameter was nullptr\n"},
      {"get unknown bus", [&] { return QZAL_BusGetParameter(9999, 1, &d); }, 5,
       "Handle did not map to an existing audio bus\n"},
      {"get parameter 2", [&] { return QZAL_BusGetParameter(bus, 2, &d); }, 4,
       "Attempted to get unknown bus parameter\n"},
      {"set parameter -1", [&] { return QZAL_BusSetParameter(bus, -1, 0); }, 4,
       "Attempted to set unknown bus parameter\n"},
      {"set unknown effect", [&] { return QZAL_BusSetEffect(bus, 0, 9999); }, 5,
       "Handle did not map to an existing audio effect\n"},
      {"set effect unknown bus first", [&] { return QZAL_BusSetEffect(9999, 0, 9999); }, 5,
       "Handle did not map to an existing audio bus\n"},
      {"clear slot 8 before the bus", [] { return QZAL_BusClearEffect(9999, 8); }, 7,
       "Attempted to clear a non-existent effect slot\n"},
      {"clear unknown bus", [] { return QZAL_BusClearEffect(9999, 0); }, 5,
       "Handle did not map to an existing audio bus\n"},
      {"clear empty slot", [&] { return QZAL_BusClearEffect(bus, 3); }, 4, "Attempted to clear an empty bus slot\n"},
      {"clear negative slot", [&] { return QZAL_BusClearEffect(bus, -1); }, 4, "Attempted to clear an empty bus slot\n"},
      {"clear emitters on main", [] { return QZAL_BusClearEmitters(0); }, 4,
       "Cannot clear emitters on the main audio bus\n"},
      {"emitter count null", [&] { return QZAL_BusGetEmitterCount(bus, nullptr); }, 3, "A given parameter was nullptr\n"},
      {"effect create null", [] { return QZAL_EffectCreate(2, nullptr, nullptr); }, 3,
       "A given parameter was nullptr\n"},
      {"set parameter unknown effect", [] { return QZAL_EffectSetParameter(9999, 1, 1); }, 5,
       "Handle did not map to an existing audio effect\n"},
      {"sub-effect on a non-EQ", [&] { return QZAL_EffectSetSubEffect(gain, 0, gain); }, 5,
       "Handle did not map to an existing audio effect\n"},
  };
  for (const Failure& c : cases) {
    EXPECT_EQ(c.call(), c.code) << c.what;
    EXPECT_STREQ(QZAL_GetLastError(), c.text) << c.what;
  }
  // Out-of-range slots: set changes nothing and succeeds; get answers -1.
  EXPECT_EQ(QZAL_BusSetEffect(bus, 8, gain), 0);
  EXPECT_EQ(QZAL_BusGetEffect(bus, 8, &i), 0);
  EXPECT_EQ(i, -1);
  // The refused slot 8 must not have landed in one of the real slots, 0 to 7.
  for (int32_t s = 0; s < 8; ++s) EXPECT_FALSE(Mixer().FindBus(bus)->GetSlot(s));
}

TEST_F(QzalBus, IdsAreNeverReusedAndEffectsSkipTheGainStagesIds) {
  const int32_t a = NewBus(), b = NewBus();
  EXPECT_GE(a, 1);
  EXPECT_EQ(b, a + 1);
  // Destroying the newest bus is the telling case: an id taken from the highest live bus would
  // hand out b again.
  ASSERT_EQ(QZAL_BusDestroy(b), 0);
  EXPECT_EQ(NewBus(), b + 1);
  const int32_t e1 = NewEffect(kEffectGain, {0, 1}), e2 = NewEffect(kEffectGain, {0, 1});
  EXPECT_EQ(e2, e1 + 1);
  NewBus();  // its gain stage takes an effect id
  // Buses' gain stages and effects draw from one sequence: the new bus took e2 + 1, so the next
  // effect gets e2 + 2.
  EXPECT_EQ(NewEffect(kEffectGain, {0, 1}), e2 + 2);
}

TEST_F(QzalBus, ParametersReadBackAsStored) {
  const int32_t bus = NewBus();
  double v = -1;
  ASSERT_EQ(QZAL_BusSetParameter(bus, 1, 0.1), 0);
  ASSERT_EQ(QZAL_BusGetParameter(bus, 1, &v), 0);
  // The gain is held as a float, so 0.1 reads back as the nearest float widened to double, which
  // is not equal to the double 0.1.
  EXPECT_EQ(v, double(0.1f));
  // A negative gain is stored as 0.
  ASSERT_EQ(QZAL_BusSetParameter(bus, 1, -3), 0);
  QZAL_BusGetParameter(bus, 1, &v);
  EXPECT_EQ(v, 0);
  // Parameter 0 is the bypass switch and is kept as on or off, so any trace of 0.25 is lost and it
  // reads back as 1.
  ASSERT_EQ(QZAL_BusSetParameter(bus, 0, 0.25), 0);
  QZAL_BusGetParameter(bus, 0, &v);
  EXPECT_EQ(v, 1);
  double db = 0, lin = 0;
  // Amplitude decibels: 20 * log10(10) is 20, and 10^(-20 / 20) is 0.1.
  QZAL_LinToDb(&db, 10);
  QZAL_DbToLin(&lin, -20);
  EXPECT_DOUBLE_EQ(db, 20);
  EXPECT_DOUBLE_EQ(lin, 0.1);
}

TEST_F(QzalBus, BusesRunSlotsThenGainInCreationOrderMainLast) {
  FakeEmitter em{0};
  const int32_t bus = NewBus();
  // The bus needs an emitter, or its slots and gain would not run at all.
  Mixer().MoveEmitter(AsEmitter(&em), Mixer().FindBus(bus));
  const int32_t doubler = NewEffect(kEffectGain, {0, 2});
  ASSERT_EQ(QZAL_BusSetEffect(bus, 0, doubler), 0);
  ASSERT_EQ(QZAL_BusSetParameter(bus, 1, 0.5), 0);
  // Bus: 1 -> slot x2 -> gain x0.5 = 1; plus main's own 1; main gain 3 -> 6.
  ASSERT_EQ(QZAL_BusSetParameter(0, 1, 3), 0);
  for (float s : Mix(1.0f)) EXPECT_FLOAT_EQ(s, 6.0f);
  // One effect in two slots runs twice on the same buffer.
  ASSERT_EQ(QZAL_BusSetEffect(bus, 5, doubler), 0);
  for (float s : Mix(1.0f)) EXPECT_FLOAT_EQ(s, 9.0f);  // (1*2*2*0.5 + 1) * 3
  // A bypassed bus is summed untouched.
  ASSERT_EQ(QZAL_BusSetParameter(bus, 0, 1), 0);
  // The same 6 as the first mix but by another route: (1 + 1) * 3, with both doublings and the 0.5
  // gain skipped. The main bus still applies its own gain.
  for (float s : Mix(1.0f)) EXPECT_FLOAT_EQ(s, 6.0f);
}

TEST_F(QzalBus, ABusWithoutEmittersRunsNoEffect) {
  const int32_t bus = NewBus();
  const int32_t doubler = NewEffect(kEffectGain, {0, 2});
  ASSERT_EQ(QZAL_BusSetEffect(bus, 0, doubler), 0);
  // Main (1) + the emitterless bus's raw buffer (1).
  for (float s : Mix(1.0f)) EXPECT_FLOAT_EQ(s, 2.0f);
  // The main bus runs its effects with no emitters at all.
  ASSERT_EQ(QZAL_BusSetEffect(0, 0, doubler), 0);
  // Main doubles the sum, (1 + 1) * 2 = 4. Had the emitterless bus run its doubler too, the result
  // would be (2 + 1) * 2 = 6.
  for (float s : Mix(1.0f)) EXPECT_FLOAT_EQ(s, 4.0f);
}

TEST_F(QzalBus, ADelayStopsWithItsLastEmitterAndResumesWithItsHistory) {
  FakeEmitter em{2};
  const int32_t bus = NewBus();
  AudioBusRecord* record = Mixer().FindBus(bus);
  Mixer().MoveEmitter(AsEmitter(&em), record);
  // An effect made without a device: the delay works at rate 0, a one-frame delay.
  const int32_t delay = NewEffect(kEffectDelay, {0, 0, 0, 1});
  ASSERT_EQ(QZAL_BusSetEffect(bus, 0, delay), 0);
  ASSERT_EQ(QZAL_BusSetParameter(0, 0, 1), 0);  // keep main out of the way
  // Two mono frames of 1: the delay returns its initial 0 and then the first 1, and keeps the
  // second 1 in its line for later.
  std::vector<float> out = Mix(1.0f, 2, 1);
  EXPECT_EQ(out[0], 1.0f);  // main's own 1 + the delayed 0
  EXPECT_EQ(out[1], 2.0f);
  Mixer().MoveEmitterToMain(AsEmitter(&em));
  EXPECT_EQ(em.bus, Mixer().MainBus());
  // Level 5 differs from the earlier 1 so that the last mix can tell whether the delay was fed in
  // the meantime.
  out = Mix(5.0f, 2, 1);
  EXPECT_EQ(out[0], 10.0f);  // untouched
  Mixer().MoveEmitter(AsEmitter(&em), record);
  // With silent input the only sound is the line's content: 1 means it was frozen, whereas 5 would
  // mean it had kept running and 0 that it had been cleared.
  out = Mix(0.0f, 1, 1);
  EXPECT_EQ(out[0], 1.0f);  // the line still held the last 1
}

TEST_F(QzalBus, ADestroyedBusMovesItsEmittersToTheMainBus) {
  FakeEmitter a{4}, b{1};
  const int32_t bus = NewBus();
  Mixer().MoveEmitter(AsEmitter(&a), Mixer().FindBus(bus));
  Mixer().MoveEmitter(AsEmitter(&b), Mixer().FindBus(bus));
  int32_t count = 0;
  ASSERT_EQ(QZAL_BusGetEmitterCount(bus, &count), 0);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(QZAL_BusDestroy(bus), 0);
  EXPECT_EQ(a.bus, Mixer().MainBus());
  EXPECT_EQ(b.bus, Mixer().MainBus());
  ASSERT_EQ(QZAL_BusGetEmitterCount(0, &count), 0);
  EXPECT_EQ(count, 2);
  // The call takes no size, so the array must have room for the count read just before.
  int32_t ids[2] = {-1, -1};
  ASSERT_EQ(QZAL_BusGetEmitterIds(0, ids), 0);
  // Index 1 comes before 4 although the emitter with index 4 joined the bus first.
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 4);
  // The handle went with the first destroy, so a second one fails as unknown.
  EXPECT_EQ(QZAL_BusDestroy(bus), 5);
}

TEST_F(QzalBus, ClearEmittersMovesThemToMain) {
  FakeEmitter a{0};
  const int32_t bus = NewBus();
  Mixer().MoveEmitter(AsEmitter(&a), Mixer().FindBus(bus));
  ASSERT_EQ(QZAL_BusClearEmitters(bus), 0);
  EXPECT_EQ(a.bus, Mixer().MainBus());
  // Starts at -1 so that the 0 below must have been written by the call, which also shows that the
  // bus outlives the clearing.
  int32_t count = -1;
  QZAL_BusGetEmitterCount(bus, &count);
  EXPECT_EQ(count, 0);
}

TEST_F(QzalBus, AnEffectDestroyedWhileSlottedKeepsSounding) {
  FakeEmitter em{0};
  const int32_t bus = NewBus();
  Mixer().MoveEmitter(AsEmitter(&em), Mixer().FindBus(bus));
  const int32_t doubler = NewEffect(kEffectGain, {0, 2});
  ASSERT_EQ(QZAL_BusSetEffect(bus, 2, doubler), 0);
  // Destroying removes the handle only; the slot still holds the effect. The mix stays at 1 * 2 +
  // 1 = 3, setting a parameter by id fails, and the slot goes on reporting the old id until it is
  // cleared.
  ASSERT_EQ(QZAL_EffectDestroy(doubler), 0);
  for (float s : Mix(1.0f)) EXPECT_FLOAT_EQ(s, 3.0f);
  EXPECT_EQ(QZAL_EffectSetParameter(doubler, 1, 4), 5);
  EXPECT_STREQ(QZAL_GetLastError(), "Handle did not map to an existing audio effect\n");
  int32_t inSlot = -1;
  QZAL_BusGetEffect(bus, 2, &inSlot);
  EXPECT_EQ(inSlot, doubler);
  ASSERT_EQ(QZAL_BusClearEffect(bus, 2), 0);
  for (float s : Mix(1.0f)) EXPECT_FLOAT_EQ(s, 2.0f);
}

TEST_F(QzalBus, SubEffectBandsOutsideTheEqChangeNothing) {
  // An EQ has bands 0 to 7. Bands 8 and -1 are accepted with result 0 but store nothing, so the
  // first mix stays at 1.
  const int32_t eq = NewEffect(kEffectEQ, {0});
  const int32_t doubler = NewEffect(kEffectGain, {0, 2});
  EXPECT_EQ(QZAL_EffectSetSubEffect(eq, 8, doubler), 0);
  EXPECT_EQ(QZAL_EffectSetSubEffect(eq, -1, doubler), 0);
  // Slotted on the main bus, which runs its effects without emitters.
  ASSERT_EQ(QZAL_BusSetEffect(0, 0, eq), 0);
  for (float s : Mix(1.0f)) EXPECT_FLOAT_EQ(s, 1.0f);
  ASSERT_EQ(QZAL_EffectSetSubEffect(eq, 7, doubler), 0);
  for (float s : Mix(1.0f)) EXPECT_FLOAT_EQ(s, 2.0f);
  // A band whose effect is gone is skipped.
  ASSERT_EQ(QZAL_EffectDestroy(doubler), 0);
  for (float s : Mix(1.0f)) EXPECT_FLOAT_EQ(s, 1.0f);
}

}  // namespace
