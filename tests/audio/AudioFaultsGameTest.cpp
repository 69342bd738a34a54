// Audio faults a game could reach, played through the runner: a sound that steals the only voice
// keeps playing and is reported once, when it ends, after the stolen one; a huge channel count is
// held to the library's bound with a console line, at once.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kvb/Rooms.h"
#include "support/GameScript.h"

namespace {

using namespace game_script;

// A file that cannot be opened gives an empty vector rather than an error, which is why the test
// checks the sizes before using the bytes.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(AudioFaultsGame, AStolenVoiceReportsTheOldSoundAndTheThiefOnlyAtItsEnd) {
  TempFolder work, bundle, data;
  const std::string longWav = work.Path() + "/long.wav", shortWav = work.Path() + "/short.wav";
  RunCommand("sox -n -r 48000 -c 1 -b 16 '" + longWav + "' synth 1 sine 440 2>&1");
  RunCommand("sox -n -r 48000 -c 1 -b 16 '" + shortWav + "' synth 0.02 sine 880 2>&1");
  const std::vector<uint8_t> longSound = ReadAll(longWav), shortSound = ReadAll(shortWav);
  // A plain PCM WAV header is 44 bytes, so anything longer holds samples; this also catches a sox
  // command that failed.
  ASSERT_GT(longSound.size(), 44u);
  ASSERT_GT(shortSound.size(), 44u);

  Script create;
  // The order matters: the huge count draws the warning, then the count of 1 leaves a single
  // voice, so the second play can only start by taking it from the first. The thief has priority 2
  // against 1.
  create.Do("audio_channel_num", {N(2000000)});
  create.Do("audio_channel_num", {N(1)});
  create.Show("audio_play_sound", {N(0), N(1), N(0)});
  create.Show("audio_play_sound", {N(1), N(2), N(0)});

  // The line grows as one string on the stack, each key adding its name and its value from
  // async_load, to give for example "ended sound_id=400001 was_stopped=1".
  std::string ended = "push.s \"ended\"\nconv.s.v\n";
  for (const char* key : {"sound_id", "was_stopped"}) {
    ended += std::string("push.s \" ") + key + "=\"\nconv.s.v\nadd.v.v\n";
    ended += std::string("push.s \"") + key +
             "\"\nconv.s.v\npush.v builtin.async_load\ncall.i ds_map_find_value 2\ncall.i string 1\nadd.v.v\n";
  }
  ended += "call.i show_debug_message 1\npopz.v\nexit\n";

  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Steal";
  b.sounds.push_back(kvb::SoundRecord{"snd_long", 0, "", 1.0f, 0, 0, 1.0f});
  // The 1 before the length picks the second entry of the group's sound list, so the records must
  // keep the order of {longSound, shortSound}.
  b.sounds.push_back(kvb::SoundRecord{"snd_short", 0, "", 1.0f, 0, 1, 0.02f});
  b.audioGroups.push_back(kvb::AudioGroupRecord{"audiogroup_default", "", {longSound, shortSound}});
  kvb::ObjectRecord watch;
  watch.name = "watch";
  watch.events = {{0, 0, b.AddCode("kvl_Object_watch_Create_0", create.Code())},
                  {7, 80, b.AddCode("kvl_Object_watch_Other_80", ended)}};
  b.objects = {watch};
  StartRoomWithOne(b, "main");
  b.WriteBundle(bundle.Path());
  RunnerOptions options;
  options.frames = 400;
  options.seconds = 60;
  const std::string out = RunBundle(bundle, data, options).output;
  EXPECT_NE(out.find("Warning: Audio channel count 2000000 is more than 16384; using 16384"), std::string::npos)
      << out;
  const size_t first = out.find("\n400001\n400002\n");
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_EQ(Count(out, "ended sound_id=400001 was_stopped=1\n"), 1u) << out;
  // No was_stopped value is given here, so a second report of the thief fails the count whichever
  // value it carries; the next check pins the value to 0.
  EXPECT_EQ(Count(out, "ended sound_id=400002 "), 1u) << out;
  EXPECT_NE(out.find("ended sound_id=400002 was_stopped=0\n"), std::string::npos) << out;
  EXPECT_LT(out.find("ended sound_id=400001"), out.find("ended sound_id=400002")) << out;
}

}  // namespace
