// Audio groups: ids, the state machine with its log lines, the loaded and released FIFOs, group 0
// at start-up, and sounds added while their group loads.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "LibraryFixture.h"
#include "qzal/AudioGroup.h"

namespace {

int32_t State(int32_t id) {
  int32_t s = -1;
  QZAL_GroupGetState(id, &s);
  return s;
}

double Progress(int32_t id) {
  double p = -1;
  QZAL_GroupGetLoadProgress(id, &p);
  return p;
}

// Ticks until the group leaves `from` (the loader runs on its own thread).
void TickWhile(int32_t id, int32_t from) {
  for (int i = 0; i < 2000 && State(id) == from; ++i) {
    QZAL_Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::vector<uint8_t> SineOgg() {
  static std::vector<uint8_t> image = [] {
    char tmpl[] = "/tmp/qzal-groups-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    Shell("sox -n -r 22050 -c 1 -b 16 " + dir + "/s.wav synth 0.2 sine 500");
    Shell("oggenc -Q -o " + dir + "/s.ogg " + dir + "/s.wav");
    return ReadFile(dir + "/s.ogg");
  }();
  return image;
}

}  // namespace

class QzalGroups : public QzalStarted {};

TEST_F(QzalGroups, LifecycleLogsAndQueues) {
  QzalLog log;
  // Images a previous library session released wait for the engine until it drains them.
  for (const uint8_t* old = nullptr; QZAL_GroupGetNextReleasedData(&old) == 0;) {
  }
  int32_t first = -1, music = -1, empty = -1;
  ASSERT_EQ(QZAL_GroupCreate("audiogroup_default", "", &first), 0);
  ASSERT_EQ(QZAL_GroupCreate("music", "audiogroup1.dat", &music), 0);
  ASSERT_EQ(QZAL_GroupCreate("empty", "audiogroup2.dat", &empty), 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(music, 1);
  EXPECT_EQ(empty, 2);
  EXPECT_EQ(QZAL_GroupCreate("x", "y", nullptr), 3);
  const int32_t song = Add("song", 1, 0);
  int32_t count = 0;
  ASSERT_EQ(QZAL_GroupGetAssetCount(1, &count), 0);
  EXPECT_EQ(count, 1);
  const char* text = nullptr;
  QZAL_GroupGetPath(1, &text);
  EXPECT_STREQ(text, "audiogroup1.dat");
  QZAL_GroupGetName(77, &text);
  EXPECT_STREQ(text, "<undefined>");
  EXPECT_EQ(QZAL_GroupGetState(77, &count), 5);
  EXPECT_STREQ(QZAL_GetLastError(), "Index did not map to an existing audio group\n");

  // Refusals: an empty group, a missing one, unloading what is not loaded, group 0.
  const std::vector<uint8_t> image = GroupImage(MakeWav(1, 48000, 16, Pcm16(std::vector<int16_t>(4800, 4000))));
  struct Refusal {
    int32_t result;
    const char* text;
  } refusals[] = {{QZAL_GroupLoad(2, image.data()), "Failed to load audio group\n"},
                  {QZAL_GroupLoad(9, image.data()), "Failed to load audio group\n"},
                  {QZAL_GroupUnload(1), "Failed to unload audio group\n"},
                  {QZAL_GroupUnload(0), "Failed to unload audio group\n"},
                  {QZAL_GroupUnload(9), "Failed to unload audio group\n"}};
  for (const Refusal& r : refusals) EXPECT_EQ(r.result, 4) << r.text;
  EXPECT_EQ(State(1), 0);
  EXPECT_EQ(Progress(0), 100);
  EXPECT_EQ(Progress(9), 0);

  ASSERT_EQ(QZAL_AudioSetData(1, 0, image.data()), 0);
  log.Take();
  ASSERT_EQ(QZAL_GroupLoad(1, image.data()), 0);
  EXPECT_EQ(QZAL_GroupLoad(1, image.data()), 4);
  EXPECT_EQ(Progress(1), 0);
  TickWhile(1, 1);
  ASSERT_EQ(State(1), 2);
  EXPECT_EQ(Progress(1), 100);
  auto lines = log.Take();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], (std::pair<int32_t, std::string>{5, "Audio group 1 -> Loading...\n"}));
  EXPECT_EQ(lines.back(), (std::pair<int32_t, std::string>{5, "Audio group 1 -> Loaded\n"}));
  int32_t loaded = -1;
  EXPECT_EQ(QZAL_GroupGetNextLoaded(&loaded), 0);
  EXPECT_EQ(loaded, 1);
  EXPECT_EQ(QZAL_GroupGetNextLoaded(&loaded), 8);
  ASSERT_GT(QZAL_FindAsset(song)->deviceBuffer, 0);

  // Unloading lasts while a voice of the group sounds; then the buffer and the image go.
  const int32_t voice = Play(song);
  ASSERT_GT(voice, 0);
  ASSERT_EQ(QZAL_GroupUnload(1), 0);
  EXPECT_EQ(State(1), 3);
  for (int i = 0; i < 50 && State(1) == 3; ++i) {
    MixPeriod();
    QZAL_Tick();
  }
  EXPECT_EQ(State(1), 0);
  EXPECT_EQ(QZAL_FindAsset(song)->deviceBuffer, -1);
  const uint8_t* released = nullptr;
  EXPECT_EQ(QZAL_GroupGetNextReleasedData(&released), 0);
  EXPECT_EQ(released, image.data());
  EXPECT_EQ(QZAL_GroupGetNextReleasedData(&released), 8);
  lines = log.Take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().second, "Audio group 1 -> Unloaded\n");

  // And it loads again with a new image.
  const std::vector<uint8_t> again = image;
  QZAL_AudioSetData(1, 0, again.data());
  ASSERT_EQ(QZAL_GroupLoad(1, again.data()), 0);
  TickWhile(1, 1);
  EXPECT_EQ(State(1), 2);
}

TEST_F(QzalGroups, GainRampsAndChecks) {
  int32_t id = -1;
  QZAL_GroupCreate("a", "b", &id);
  EXPECT_EQ(QZAL_GroupSetGain(5, 0, 1), 5);
  ASSERT_EQ(QZAL_GroupSetGain(id, -10, -2), 0);
  float g = -1;
  ASSERT_EQ(QZAL_GroupGetGain(id, &g), 0);
  EXPECT_EQ(g, 0.0f);
  EXPECT_EQ(QZAL_GroupGetGain(id, nullptr), 3);
  // A group's gain scales its sounds' voices; other voices keep theirs.
  QZAL_GroupCreate("b", "c", &id);
  const int32_t sound = Add("quiet", id, 0);
  QZAL_GroupSetGain(id, 0, 0.25f);
  QZAL_GroupSetGain(0, 0, 1.0f);
  AudioNoise quiet, loud;
  quiet.assetId = sound;
  loud.assetId = 0;
  EXPECT_FLOAT_EQ(QZAL_EffectiveGain(&quiet), 0.25f);
  EXPECT_FLOAT_EQ(QZAL_EffectiveGain(&loud), 1.0f);
}

// Sounds added while their group loads are prepared once: by the loader when it has still to walk
// the table, by the game thread after. Run under TSan this also shows the table is shared safely.
TEST_F(QzalGroups, SoundsAddedDuringALoadArePreparedOnce) {
  const std::vector<uint8_t> ogg = SineOgg();
  ASSERT_FALSE(ogg.empty());
  const std::vector<uint8_t> image = GroupImage(ogg);
  int32_t id = -1;
  QZAL_GroupCreate("g0", "", &id);
  QZAL_GroupCreate("sfx", "audiogroup1.dat", &id);
  auto add = [&](int i) {
    const std::string name = "s" + std::to_string(i);
    const QZALAudioDesc d = {name.c_str(), nullptr, 103, 1.0f, 1, i, 1.0f};
    int32_t out = -1;
    EXPECT_EQ(QZAL_AudioAdd(&d, &out), 0);
    QZAL_AudioSetData(1, i, image.data());
  };
  for (int i = 0; i < 8; ++i) add(i);
  QzalLog log;
  ASSERT_EQ(QZAL_GroupLoad(1, image.data()), 0);
  for (int i = 8; i < 24; ++i) add(i);  // races the loader
  TickWhile(1, 1);
  ASSERT_EQ(State(1), 2);
  std::map<std::string, int> decoded;
  for (auto& [level, line] : log.Take())
    if (line.rfind("Decoding ", 0) == 0) ++decoded[line];
  for (int i = 0; i < 24; ++i) {
    // Sounds added after their data arrived decode once; earlier ones may have had no image yet.
    const std::string line = "Decoding s" + std::to_string(i) + "...\n";
    EXPECT_LE(decoded[line], 1) << line;
  }
  for (int i = 0; i < 8; ++i) EXPECT_EQ(decoded["Decoding s" + std::to_string(i) + "...\n"], 1) << i;
}

class QzalGroupZero : public ::testing::Test {
 protected:
  void TearDown() override {
    QZAL_Quit();
    QZAL_InstallAudioUnit(nullptr);
    g_QZALLastMixTime.store(0);
  }
};

TEST_F(QzalGroupZero, PreparedByInitAndReportedOnce) {
  QZALAudioUnitFuncs table = ManualOutputUnit();
  QZAL_InstallAudioUnit(&table);
  QzalLog log;
  int32_t id = -1;
  ASSERT_EQ(QZAL_GroupCreate("audiogroup_default", "", &id), 0);
  const std::vector<uint8_t> image = GroupImage(MakeWav(1, 48000, 16, Pcm16(std::vector<int16_t>(480, 100))));
  const QZALAudioDesc d = {"click", nullptr, 0, 1.0f, 0, 0, 1.0f};
  int32_t asset = -1;
  ASSERT_EQ(QZAL_AudioAdd(&d, &asset), 0);
  QZAL_AudioSetData(0, 0, image.data());
  ASSERT_EQ(QZAL_Init(), 0);
  EXPECT_GT(QZAL_FindAsset(asset)->deviceBuffer, 0);
  EXPECT_EQ(State(0), 2);
  int32_t loaded = -1;
  EXPECT_EQ(QZAL_GroupGetNextLoaded(&loaded), 0);
  EXPECT_EQ(loaded, 0);
  EXPECT_EQ(QZAL_GroupGetNextLoaded(&loaded), 8);
  QZAL_Tick();
  EXPECT_EQ(QZAL_GroupGetNextLoaded(&loaded), 8);
  EXPECT_EQ(QZAL_GroupUnload(0), 4);
  bool logged = false;
  for (auto& [level, line] : log.Take()) logged |= level == 5 && line == "Audio group 0 -> Loaded\n";
  EXPECT_TRUE(logged);
}
