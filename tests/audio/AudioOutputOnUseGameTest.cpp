// The runner opens the sound output when a game first needs it: games run headless on SDL's disk
// driver, which makes its file only when the output opens and writes every period into it. A game
// without sounds of its own that never sounds opens nothing; one that plays a buffer sound opens
// the output at the play and the sound's samples reach it whole; a game with sounds opens it at
// start-up, as a game that plays one needs it there at once.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qzal/WavImage.h"
#include "support/GameScript.h"

namespace {

using namespace game_script;

// 0.05 s of 16-bit mono samples at the output's 48 kHz, so that the mix takes them one to one: a
// square wave that never crosses zero on a sample.
std::vector<int16_t> Square() {
  std::vector<int16_t> samples(2400);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = (i / 40) % 2 ? 6000 : -9000;
  return samples;
}

std::vector<uint8_t> Bytes(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out(samples.size() * 2);
  memcpy(out.data(), samples.data(), out.size());
  return out;
}

// What the disk driver wrote (interleaved stereo floats), or nothing when it made no file.
struct Output {
  bool exists = false;
  std::vector<float> samples;
};

Output ReadOutput(const std::string& path) {
  Output out;
  std::ifstream in(path, std::ios::binary);
  if (!in) return out;
  out.exists = true;
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  out.samples.resize(bytes.size() / sizeof(float));
  memcpy(out.samples.data(), bytes.data(), out.samples.size() * sizeof(float));
  return out;
}

struct Played {
  std::string output;
  Output disk;
};

Played RunOnDisk(kvb::GameBuilder& b, const std::string& script, const std::map<std::string, std::string>& env = {}) {
  TempFolder bundle, data, work;
  const std::string raw = work.Path() + "/out.f32";
  b.header.debugDisabled = 1;
  if (!script.empty()) b.AddGlobalScript(b.AddCode("kvl_globalscript_output", script));
  b.rooms.emplace_back(kvb::RoomRecord{});
  b.rooms.back()->name = "rm_start";
  b.header.roomOrder = {0};
  b.WriteBundle(bundle.Path());
  RunnerOptions options;
  options.frames = 600;
  options.seconds = 60;
  options.env = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw}};
  for (const auto& [name, value] : env) options.env[name] = value;
  Played run;
  run.output = RunBundle(bundle, data, options).output;
  run.disk = ReadOutput(raw);
  return run;
}

// Plays the bundle's tone.raw as a buffer sound (48 kHz, signed 16-bit, mono) and shows the voice.
std::string PlayBufferSound(size_t bytes) {
  Script s;
  s.Set("h", "buffer_create", {N(double(bytes)), N(0), N(1)});
  s.Do("buffer_load_ext", {V("h"), T("tone.raw"), N(0)});
  s.Set("snd", "audio_create_buffer_sound", {V("h"), N(4), N(48000), N(0), N(double(bytes)), N(0)});
  s.Show("audio_play_sound", {V("snd"), N(0), N(0)});
  return s.Code();
}

// Puts a low-pass on the main bus, whose cutoff follows the output's rate.
const char kEffectOnTheMainBus[] =
    "push.i 4\nconv.i.v\ncall.i audio_effect_create 1\npush.v builtin.audio_bus_main\npush.i 0\n"
    "pop.v.v stack.effects[]\nexit\n";

TEST(AudioOutputOnUse, TheOutputOpensWhenTheGameFirstNeedsIt) {
  const std::vector<int16_t> tone = Square();
  struct Case {
    const char* name;
    bool sound;          // the game has a sound of its own (never played)
    std::string script;  // its global script
    bool opens;
  } cases[] = {
      {"an empty game", false, "", false},
      {"a game that only reads the main bus", false,
       "push.v builtin.audio_bus_main\npush.v stack.gain\ncall.i show_debug_message 1\npopz.v\nexit\n", false},
      {"a game that plays a buffer sound", false, PlayBufferSound(tone.size() * 2), true},
      {"a game that puts an effect on the main bus", false, kEffectOnTheMainBus, true},
      {"a game with a sound it never plays", true, "", true},
  };
  for (const Case& c : cases) {
    kvb::GameBuilder b;
    b.header.displayName = "Output";
    b.bundleFiles.emplace_back("tone.raw", Bytes(tone));
    if (c.sound) {
      b.sounds.push_back(kvb::SoundRecord{"snd_quiet", 0, "", 1.0f, 0, 0, 0.05f});
      b.audioGroups.push_back(kvb::AudioGroupRecord{"audiogroup_default", "", {MakeWav(1, 48000, 16, Bytes(tone))}});
    }
    const Played run = RunOnDisk(b, c.script);
    EXPECT_NE(run.output.find("Entering main loop."), std::string::npos) << c.name << "\n" << run.output;
    EXPECT_EQ(run.output.find("Error"), std::string::npos) << c.name << "\n" << run.output;
    EXPECT_EQ(run.disk.exists, c.opens) << c.name << "\n" << run.output;
    // SDL's disk driver says where it writes when it opens, and only then.
    EXPECT_EQ(run.output.find("Writing to file") != std::string::npos, c.opens) << c.name << "\n" << run.output;
  }
}

TEST(AudioOutputOnUse, ABufferSoundOpensTheOutputAndReachesItWhole) {
  const std::vector<int16_t> tone = Square();
  kvb::GameBuilder b;
  b.header.displayName = "Output";
  b.bundleFiles.emplace_back("tone.raw", Bytes(tone));
  const Played run = RunOnDisk(b, PlayBufferSound(tone.size() * 2));
  // The output opens at the play, inside the global script, before the voice is shown.
  const size_t opened = run.output.find("Writing to file"), shown = run.output.find("\n400001\n");
  ASSERT_NE(shown, std::string::npos) << run.output;
  EXPECT_LT(run.output.find("Script_Prepare() \n"), opened) << run.output;
  EXPECT_LT(opened, shown) << run.output;
  ASSERT_TRUE(run.disk.exists) << run.output;
  const std::vector<float>& out = run.disk.samples;
  size_t onset = 0;
  while (onset < out.size() && out[onset] == 0.0f) ++onset;
  onset &= ~size_t(1);  // the frame's left sample
  ASSERT_LE(onset + 2 * (tone.size() + 4800), out.size()) << "the tone and the silence after it were not written";
  // One gain for the whole sound, the same on both sides: its samples, in order, once. (The
  // mixer ends a buffer on the frame before its last, which it only interpolates towards.)
  const double gain = out[onset] / (tone[0] / 32768.0);
  EXPECT_GT(gain, 0.5);
  EXPECT_LE(gain, 1.0);
  size_t wrong = 0;
  for (size_t i = 0; i + 1 < tone.size(); ++i) {
    const double want = gain * tone[i] / 32768.0;
    const float left = out[onset + 2 * i], right = out[onset + 2 * i + 1];
    const bool off = std::fabs(left - want) > 1e-6 || right != left;
    if (off && !wrong) ADD_FAILURE() << "frame " << i << ": " << left << ", " << right << " for " << want;
    wrong += off;
  }
  EXPECT_EQ(wrong, 0u);
  size_t after = 0;
  for (size_t i = onset + 2 * (tone.size() - 1); i < out.size(); ++i) after += out[i] != 0.0f;
  EXPECT_EQ(after, 0u) << "the sound went on past its end";
}

// An output that cannot open is said so when the game first needs it (AudioBusGameTest.cpp); a
// game that never needs it says nothing about it.
TEST(AudioOutputOnUse, AGameThatNeverSoundsSaysNothingOfAnOutputThatCannotOpen) {
  kvb::GameBuilder b;
  b.header.displayName = "Output";
  const Played run = RunOnDisk(b, "", {{"SDL_AUDIODRIVER", "no_such_driver"}});
  EXPECT_NE(run.output.find("Entering main loop."), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Falling back"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("audio output"), std::string::npos) << run.output;
}

}  // namespace
