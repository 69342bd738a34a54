// Sounds in the runner executable: a builder bundle whose default group holds a WAV made by sox and
// whose group 1 file holds an Ogg Vorbis sound made by oggenc. Its object plays the WAV, loads the
// group twice and prints the maps of the events that come back; with "-noaudio" every call gives
// its default and nothing is said about the library.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kvb/Rooms.h"
#include "support/GameScript.h"

namespace {

using namespace game_script;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Shows `label` followed by key=value for each key of the event's map.
std::string ShowMap(const char* label, const std::vector<const char*>& keys) {
  std::string code = std::string("push.s \"") + label + "\"\nconv.s.v\n";
  for (const char* key : keys) {
    code += std::string("push.s \" ") + key + "=\"\nconv.s.v\nadd.v.v\n";
    code += std::string("push.s \"") + key +
            "\"\nconv.s.v\npush.v builtin.async_load\ncall.i ds_map_find_value 2\ncall.i string 1\nadd.v.v\n";
  }
  return code + "call.i show_debug_message 1\npopz.v\nexit\n";
}

std::string RunSoundGame(const std::string& options) {
  TempFolder work, bundle, data;
  const std::string wav = work.Path() + "/blip.wav", ogg = work.Path() + "/song.ogg",
                    source = work.Path() + "/song.wav";
  RunCommand("sox -n -r 48000 -c 1 -b 16 '" + wav + "' synth 0.02 sine 440 2>&1");
  RunCommand("sox -n -r 44100 -c 1 -b 16 '" + source + "' synth 0.5 sine 220 2>&1");
  RunCommand("oggenc -Q -o '" + ogg + "' '" + source + "' 2>&1");
  const std::vector<uint8_t> blip = ReadAll(wav), song = ReadAll(ogg);
  EXPECT_GT(blip.size(), 44u);
  EXPECT_GT(song.size(), 4u);

  Script create;
  create.Show("audio_play_sound", {N(0), N(0), N(0)});
  create.Show("audio_group_load", {N(1)});
  create.Show("audio_group_load", {N(1)});
  create.Show("audio_get_name", {N(1)});
  create.Show("asset_get_type", {T("snd_song")});

  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Sounds";
  b.sounds.push_back(kvb::SoundRecord{"snd_blip", 0, "", 1.0f, 0, 0, 0.02f});
  b.sounds.push_back(kvb::SoundRecord{"snd_song", 102, "", 1.0f, 1, 0, 0.5f});
  b.audioGroups.push_back(kvb::AudioGroupRecord{"audiogroup_default", "", {blip}});
  b.audioGroups.push_back(kvb::AudioGroupRecord{"music", "Music.dat", {song}});
  kvb::ObjectRecord watch;
  watch.name = "watch";
  watch.events = {{0, 0, b.AddCode("kvl_Object_watch_Create_0", create.Code())},
                  {7, 80, b.AddCode("kvl_Object_watch_Other_80", ShowMap("ended", {"sound_id", "asset_id", "was_stopped"}))},
                  {7, 72, b.AddCode("kvl_Object_watch_Other_72", ShowMap("loaded", {"type", "group_id"}))},
                  {7, 75, b.AddCode("kvl_Object_watch_Other_75", ShowMap("system", {"event_type", "status"}))}};
  b.objects = {watch};
  kvb::RoomRecord room;
  room.name = "main";
  kvb::RoomInstance instance;
  instance.id = 100001;
  room.instances = {instance};
  b.rooms = {room};
  b.header.roomOrder = {0};
  b.WriteBundle(bundle.Path());
  return RunCommand("XDG_DATA_HOME='" + data.Path() + "' SDL_AUDIODRIVER=dummy timeout 60 '" KV_RUNNER_PATH
                    "' -game '" + bundle.Path() + "/games/game.ios' " + options + " --headless --frames 400 2>&1")
      .output;
}

TEST(AudioRunnerGame, AVoiceEndsAndAGroupFileLoadsWithTheirEvents) {
  const std::string out = RunSoundGame("");
  // The library's own line about the load may come between the shown values.
  const size_t voice = out.find("\n400001\n");
  ASSERT_NE(voice, std::string::npos) << out;
  EXPECT_NE(out.find("\n1\naudio_group_load() -> Group 'music' is currently loading\n0\nsnd_song\n2\n", voice),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("ended sound_id=400001 asset_id=0 was_stopped=0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("loaded type=audiogroup_load group_id=1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("system event_type=audio_system_status status=available\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Prevented call"), std::string::npos) << out;
}

TEST(AudioRunnerGame, NoAudioGivesTheDefaultsWithoutAWord) {
  const std::string out = RunSoundGame("-noaudio");
  EXPECT_NE(out.find("\n-1\n0\n0\n<undefined>\n-1\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("ended "), std::string::npos) << out;
  EXPECT_EQ(out.find("loaded "), std::string::npos) << out;
  EXPECT_NE(out.find("system event_type=audio_system_status status=unavailable\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("qzal"), std::string::npos) << out;
  EXPECT_EQ(out.find("audio_group_load()"), std::string::npos) << out;
}

// A 0.3 s tone played from the global script, with or without the main bus's first effect slot
// holding a low-pass (cutoff 500 Hz, q 1.5 by default), written by SDL's disk driver to `raw`.
std::string RunOnDisk(bool filtered, const std::string& raw) {
  TempFolder work, bundle, data;
  const std::string wav = work.Path() + "/tone.wav";
  // Starting at its peak, so that both runs' first sample is plainly audible.
  RunCommand("sox -n -r 48000 -c 1 -b 16 '" + wav + "' synth 0.3 sine 440 0 25 vol 0.5 2>&1");
  const std::vector<uint8_t> tone = ReadAll(wav);
  EXPECT_GT(tone.size(), 44u);
  std::string code;
  if (filtered)
    code += "push.i 4\nconv.i.v\ncall.i audio_effect_create 1\npush.v builtin.audio_bus_main\npush.i 0\n"
            "pop.v.v stack.effects[]\n";
  code += "pushi.e 0\nconv.i.v\npushi.e 0\nconv.i.v\npushi.e 0\nconv.i.v\ncall.i audio_play_sound 3\n"
          "call.i show_debug_message 1\npopz.v\nexit\n";
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Disk";
  b.sounds.push_back(kvb::SoundRecord{"snd_tone", 0, "", 1.0f, 0, 0, 0.3f});
  b.audioGroups.push_back(kvb::AudioGroupRecord{"audiogroup_default", "", {tone}});
  b.AddGlobalScript(b.AddCode("kvl_globalscript_disk", code));
  b.rooms.emplace_back(kvb::RoomRecord{});
  b.rooms.back()->name = "rm_start";
  b.header.roomOrder = {0};
  b.WriteBundle(bundle.Path());
  return RunCommand("XDG_DATA_HOME='" + data.Path() + "' SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + raw +
                    "' timeout 60 '" KV_RUNNER_PATH "' -game '" + bundle.Path() +
                    "/games/game.ios' --headless --frames 2000 2>&1")
      .output;
}

TEST(AudioRunnerGame, ALowPassOnTheMainBusMatchesTheCookbookFilterOfTheDryRun) {
  TempFolder out;
  const std::string dry = out.Path() + "/dry.f32", wet = out.Path() + "/wet.f32";
  const std::string dryRun = RunOnDisk(false, dry), wetRun = RunOnDisk(true, wet);
  EXPECT_NE(dryRun.find("\n400001\n"), std::string::npos) << dryRun;
  EXPECT_NE(wetRun.find("\n400001\n"), std::string::npos) << wetRun;
  const std::string report = RunCommand("/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/audio/lowpass_compare.py' '" + dry +
                                        "' '" + wet + "' 48000 500 1.5 2 9600")
                                 .output;
  double maxDiff = 1, peak = 0;
  int compared = 0;
  ASSERT_EQ(sscanf(report.c_str(), "onsets %*d %*d compared %d max_diff %lf peak %lf", &compared, &maxDiff, &peak), 3)
      << report;
  EXPECT_EQ(compared, 9600) << report;
  EXPECT_GT(peak, 0.05) << report;
  EXPECT_LE(maxDiff, 1e-4) << report;
  RecordProperty("comparison", report);
}

}  // namespace
