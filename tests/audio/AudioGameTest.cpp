// Sounds in the runner executable: a builder bundle whose default group holds a WAV made by sox and
// whose group 1 file holds an Ogg Vorbis sound made by oggenc. Its object plays the WAV, loads the
// group twice and prints the maps of the events that come back; with "-noaudio" every call gives
// its default and nothing is said about the library.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include "support/Regex.h"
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

// Shows "walk" and the event map's keys in the order a game's ds_map_find_first and
// ds_map_find_next walk them.
std::string ShowKeyWalk(int keys) {
  std::string code = "push.v builtin.async_load\ncall.i ds_map_find_first 1\npop.v.v self.k\n"
                     "push.s \"walk\"\nconv.s.v\npop.v.v self.line\n";
  for (int i = 0; i < keys; ++i)
    code += "push.v self.line\npush.s \" \"\nconv.s.v\nadd.v.v\npush.v self.k\ncall.i string 1\nadd.v.v\n"
            "pop.v.v self.line\npush.v self.k\npush.v builtin.async_load\ncall.i ds_map_find_next 2\n"
            "pop.v.v self.k\n";
  return code + "push.v self.line\ncall.i show_debug_message 1\npopz.v\n";
}

std::string RunSoundGame(const std::vector<std::string>& args) {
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
  // A play queue is made first: it is the library's, not an asset of the game, so the game's
  // sound ids stay the two sounds.
  create.Do("audio_create_play_queue", {N(1), N(8000), N(0)});
  create.Set("ids", "asset_get_ids", {N(2)});
  create.Show("array_length", {V("ids")});
  create.ShowVar("ids");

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
  StartRoomWithOne(b, "main");
  b.WriteBundle(bundle.Path());
  RunnerOptions options;
  options.frames = 400;
  options.args = args;
  options.seconds = 60;
  return RunBundle(bundle, data, options).output;
}

TEST(AudioRunnerGame, AVoiceEndsAndAGroupFileLoadsWithTheirEvents) {
  const std::string out = RunSoundGame({});
  // The library's own line about the load may come between the shown values.
  const size_t voice = out.find("\n400001\n");
  ASSERT_NE(voice, std::string::npos) << out;
  EXPECT_NE(out.find("\n1\naudio_group_load() -> Group 'music' is currently loading\n0\nsnd_song\n2\n", voice),
            std::string::npos)
      << out;
  // asset_get_ids(2): the two sounds, without the play queue.
  EXPECT_NE(out.find("create queue 200000\n\n2\n[ ref sound snd_blip,ref sound snd_song ]\n", voice),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("ended sound_id=400001 asset_id=0 was_stopped=0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("loaded type=audiogroup_load group_id=1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("system event_type=audio_system_status status=available\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Prevented call"), std::string::npos) << out;
}

TEST(AudioRunnerGame, NoAudioGivesTheDefaultsWithoutAWord) {
  const std::string out = RunSoundGame({"-noaudio"});
  EXPECT_NE(out.find("\n-1\n0\n0\n<undefined>\n-1\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("ended "), std::string::npos) << out;
  EXPECT_EQ(out.find("loaded "), std::string::npos) << out;
  EXPECT_NE(out.find("system event_type=audio_system_status status=unavailable\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("qzal"), std::string::npos) << out;
  EXPECT_EQ(out.find("audio_group_load()"), std::string::npos) << out;
}

// A game of one object from `events` and one instance of it in the only room, run headless with
// SDL's dummy driver.
std::string RunObjectGame(kvb::GameBuilder& b, std::vector<kvb::ObjectEvent> events, int frames) {
  TempFolder bundle, data;
  b.header.debugDisabled = 1;
  b.header.displayName = "Sounds";
  kvb::ObjectRecord watch;
  watch.name = "watch";
  watch.events = std::move(events);
  b.objects = {watch};
  StartRoomWithOne(b, "main");
  b.WriteBundle(bundle.Path());
  RunnerOptions options;
  options.frames = frames;
  options.seconds = 60;
  return RunBundle(bundle, data, options).output;
}

std::vector<uint8_t> SoxThenOggenc(const std::string& format, const std::string& effects) {
  TempFolder work;
  const std::string wav = work.Path() + "/in.wav", ogg = work.Path() + "/out.ogg";
  RunCommand("sox -n -b 16 " + format + " '" + wav + "' " + effects + " 2>&1");
  RunCommand("oggenc -Q -o '" + ogg + "' '" + wav + "' 2>&1");
  return ReadAll(ogg);
}

// Six-channel Ogg Vorbis frames are 12 bytes, which do not divide the decoder's 16,384-byte
// buffers: both the sound decoded while it plays and the one decoded on load must play to their
// end through the decoder linked into the runner itself.
TEST(AudioRunnerGame, SixChannelOggSoundsPlayToTheirEnd) {
  const std::vector<uint8_t> six = SoxThenOggenc("-r 44100 -c 6", "synth 0.3 sine 330");
  ASSERT_GT(six.size(), 4u);
  kvb::GameBuilder b;
  b.sounds.push_back(kvb::SoundRecord{"snd_streamed", 102, "", 1.0f, 0, 0, 0.3f});
  b.sounds.push_back(kvb::SoundRecord{"snd_decoded", 103, "", 1.0f, 0, 1, 0.3f});
  b.audioGroups.push_back(kvb::AudioGroupRecord{"audiogroup_default", "", {six, six}});
  Script create;
  create.Show("audio_play_sound", {N(0), N(0), N(0)});
  create.Show("audio_play_sound", {N(1), N(0), N(0)});
  // The milliseconds from the plays to each end: a stream that stopped decoding early would end
  // too, only sooner.
  const std::string started = "push.v builtin.current_time\npop.v.v global.started\n";
  const std::string elapsed =
      "push.s \"elapsed \"\nconv.s.v\npush.v builtin.current_time\npush.v global.started\nsub.v.v\n"
      "call.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\n";
  const std::string out =
      RunObjectGame(b,
                    {{0, 0, b.AddCode("kvl_Object_watch_Create_0", started + create.Code())},
                     {7, 80,
                      b.AddCode("kvl_Object_watch_Other_80",
                                elapsed + ShowKeyWalk(3) + ShowMap("ended", {"sound_id", "asset_id", "was_stopped"}))}},
                    400);
  const std::regex ending("elapsed (\\d+)\nwalk [^\n]*\nended sound_id=(\\d+)");
  int ends = 0;
  for (std::sregex_iterator it(out.begin(), out.end(), ending), end; it != end; ++it, ++ends)
    EXPECT_GE(std::stoi((*it)[1]), 250) << "sound " << (*it)[2] << " ended early\n" << out;
  EXPECT_EQ(ends, 2) << out;
  EXPECT_NE(out.find("\n400001\n400002\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ended sound_id=400001 asset_id=0 was_stopped=0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ended sound_id=400002 asset_id=1 was_stopped=0\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  // The map walks its keys by their buckets (each text's CRC register, unflipped, in 256 buckets:
  // 190, 193, 197), not in the order the event put them in; a game that walks async_load sees this.
  EXPECT_NE(out.find("walk asset_id sound_id was_stopped\nended sound_id=400001"), std::string::npos) << out;
  EXPECT_NE(out.find("walk asset_id sound_id was_stopped\nended sound_id=400002"), std::string::npos) << out;
}

// A game that restarts five frames after it started a three-second sound: the end of the game
// cuts the voice, which the restarted game hears of as a stopped sound.
TEST(AudioRunnerGame, EndingTheGameStopsItsVoices) {
  TempFolder work;
  const std::string wav = work.Path() + "/long.wav";
  RunCommand("sox -n -r 8000 -c 1 -b 16 '" + wav + "' synth 3 sine 440 2>&1");
  kvb::GameBuilder b;
  b.sounds.push_back(kvb::SoundRecord{"snd_long", 0, "", 1.0f, 0, 0, 3.0f});
  b.audioGroups.push_back(kvb::AudioGroupRecord{"audiogroup_default", "", {ReadAll(wav)}});
  const std::string create =
      "push.i 0\nconv.i.v\npop.v.v self.frames\n"
      "pushi.e 0\nconv.i.v\npushi.e 0\nconv.i.v\npushi.e 0\nconv.i.v\ncall.i audio_play_sound 3\n"
      "call.i show_debug_message 1\npopz.v\nexit\n";
  const std::string step =
      "push.v self.frames\npush.i 1\nadd.i.v\npop.v.v self.frames\n"
      "push.v self.frames\npush.i 5\ncmp.i.v eq\nbf done\ncall.i game_restart 0\npopz.v\ndone:\nexit\n";
  const std::string out =
      RunObjectGame(b,
                    {{0, 0, b.AddCode("kvl_Object_watch_Create_0", create)},
                     {3, 0, b.AddCode("kvl_Object_watch_Step_0", step)},
                     {7, 80, b.AddCode("kvl_Object_watch_Other_80", ShowMap("ended", {"sound_id", "asset_id", "was_stopped"}))}},
                    30);
  const size_t first = out.find("\n400001\n");
  ASSERT_NE(first, std::string::npos) << out;
  const size_t ended = out.find("ended sound_id=400001 asset_id=0 was_stopped=1\n", first);
  ASSERT_NE(ended, std::string::npos) << out;
  // The restarted game plays its own voice; the first one never ends on its own.
  EXPECT_NE(out.find("\n400002\n", first), std::string::npos) << out;
  EXPECT_EQ(out.find("sound_id=400001 asset_id=0 was_stopped=0"), std::string::npos) << out;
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
  RunnerOptions options;
  options.frames = 2000;
  options.env = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", raw}};
  options.seconds = 60;
  return RunBundle(bundle, data, options).output;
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
