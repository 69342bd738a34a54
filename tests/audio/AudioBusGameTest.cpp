// A builder-made game run by the runner: its global script writes audio_bus_main's members,
// prints them back, and catches the three errors the effects member raises.
#include <gtest/gtest.h>

#include "support/Regex.h"
#include <string>

#include "support/GameScript.h"

namespace {

using namespace game_script;

// Each "{label}" becomes the label's byte offset; the two try-hook addresses become variables.
std::string WithOffsets(std::string text) {
  // The replacement puts a conv.i.v after each push, which moves every later instruction, so it
  // has to run before any offset is measured. It matches only two push.i lines directly followed
  // by the @@try_hook@@ call, the shape Caught writes.
  text = std::regex_replace(text, std::regex(R"(push\.i (\S+)\n(\s*)push\.i (\S+)\n(\s*)call\.i @@try_hook@@)"),
                            "push.i $1\n$2conv.i.v\n$2push.i $3\n$2conv.i.v\n$4call.i @@try_hook@@");
  // This pass assembles the text with 0 for each "{label}" just to learn where the labels fall.
  // The positions hold for the final text only if push.i takes the same room whatever number it
  // carries.
  const kvb::AssembledCode code =
      kvb::Assemble(std::regex_replace(text, std::regex(R"(\{(\w+)\})"), "0"), [](std::string_view) { return 0u; });
  // Labels are counted in four-byte words, so one at word 30 is written as 120. The digits put in
  // hold no braces, so searching again from the start comes to an end.
  for (const auto& [word, label] : code.labels) {
    const std::string key = "{" + label + "}";
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), std::to_string(4 * word));
  }
  return text;
}

// Runs `body` in a try; the catch prints the caught error's message.
std::string Caught(const std::string& name, const std::string& body) {
  // A throw in `body` lands on the label `name` with the exception on the stack. Each popz.v there
  // drops only the result of the call before it, so push.v stack.message still finds the
  // exception. A body that doesn't throw unhooks, jumps to the _done label and prints nothing,
  // which leaves the test's list a line short. `name` makes two labels, so it must differ between
  // the blocks of one script.
  return "push.i -1\npush.i {" + name + "}\ncall.i @@try_hook@@ 2\npopz.v\n" + body +
         "call.i @@try_unhook@@ 0\npopz.v\nb " + name + "_done\n" + name +
         ":\ncall.i @@try_unhook@@ 0\npopz.v\ncall.i @@finish_catch@@ 0\npopz.v\npush.v stack.message\n"
         "call.i show_debug_message 1\npopz.v\n" +
         name + "_done:\n";
}

// The member is read through global.b, so the script must have stored the bus there first.
std::string Show(const std::string& member) {
  return "push.v global.b\npush.v stack." + member + "\ncall.i show_debug_message 1\npopz.v\n";
}

TEST(AudioBusGame, MainBusMembersAndTheEffectsErrors) {
  // A store takes the value first, then the bus, and for an element of effects the index last: the
  // "kind" block pushes 5, global.b and 0 to put 5 in slot 0.
  std::string code =
      "push.v builtin.audio_bus_main\npop.v.v global.b\n" + Show("gain") + Show("bypass") +
      // b.gain = 0.25; b.bypass = true; b.gain = -1 would store 0, so write 0.25 last.
      "push.d -1\nconv.d.v\npush.v global.b\npop.v.v stack.gain\n" + Show("gain") +
      "push.d 0.25\nconv.d.v\npush.v global.b\npop.v.v stack.gain\n" +
      "pushi.e 1\nconv.i.v\npush.v global.b\npop.v.v stack.bypass\n" + Show("gain") + Show("bypass") +
      Show("effects") +
      Caught("whole", "call.i array_create 0\npush.i 0\nconv.i.v\ncall.i array_create 1\npush.v global.b\n"
                      "pop.v.v stack.effects\n") +
      Caught("index", "push.v arg.argument0\npush.v global.b\npush.i 8\npop.v.v stack.effects[]\n") +
      Caught("kind", "push.i 5\nconv.i.v\npush.v global.b\npush.i 0\npop.v.v stack.effects[]\n") + "exit\n";
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "AudioBus";
  b.AddGlobalScript(b.AddCode("kvl_globalscript_audiobus", WithOffsets(code)));
  b.rooms.emplace_back(kvb::RoomRecord{});
  b.rooms.back()->name = "rm_start";
  b.header.roomOrder = {0};
  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  GameRun run;
  run.output = RunBundle(bundle, data, 3);
  // The global script's lines are those printed between these two markers; the rest of the
  // runner's output is cut away so that the whole list can be compared.
  const std::string from = "Script_Prepare() \n", to = "TimeLine_Prepare() ";
  const size_t start = run.output.find(from), end = run.output.find(to);
  // The substr below subtracts these positions, so a missing or misplaced marker has to stop the
  // test here.
  ASSERT_TRUE(start != std::string::npos && end != std::string::npos && end > start) << run.output;
  run.shown = Lines(run.output.substr(start + from.size(), end - start - from.size()));
  EXPECT_EQ(run.shown, (std::vector<std::string>{
                           "1", "0", "0", "0.25", "1",
                           "[ undefined,undefined,undefined,undefined,undefined,undefined,undefined,undefined ]",
                           "Cannot overwrite Struct.AudioBus.effects - access elements by index.",
                           "Invalid index 8 for array of size 8.",
                           "Elements in AudioBus.effects must be either of type Struct.AudioEffect or undefined."}))
      << run.output;
}

TEST(AudioBusGame, NoAudioLeavesTheMainBusUndefinedAndSaysNothing) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "NoAudio";
  b.AddGlobalScript(b.AddCode("kvl_globalscript_noaudio",
                              "push.v builtin.audio_bus_main\ncall.i show_debug_message 1\npopz.v\nexit\n"));
  b.rooms.emplace_back(kvb::RoomRecord{});
  b.rooms.back()->name = "rm_start";
  b.header.roomOrder = {0};
  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  RunnerOptions options;
  options.frames = 3;
  options.args = {"-noaudio"};
  const std::string output = RunBundle(bundle, data, options).output;
  // The newline right after the marker pins undefined as the first thing printed once the scripts
  // start, with no audio message ahead of it.
  EXPECT_NE(output.find("Script_Prepare() \nundefined\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("qzal"), std::string::npos) << output;
}

TEST(AudioBusGame, AnOutputThatCannotOpenLeavesTheGameRunning) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "NoDevice";
  // The output opens when the game first needs it: here for the low-pass put on the main bus,
  // whose cutoff and coefficients follow the output's rate.
  b.AddGlobalScript(b.AddCode("kvl_globalscript_nodevice",
                              "push.v builtin.audio_bus_main\npush.v stack.gain\ncall.i show_debug_message 1\n"
                              "popz.v\npush.i 4\nconv.i.v\ncall.i audio_effect_create 1\n"
                              "push.v builtin.audio_bus_main\npush.i 0\npop.v.v stack.effects[]\nexit\n"));
  b.rooms.emplace_back(kvb::RoomRecord{});
  b.rooms.back()->name = "rm_start";
  b.header.roomOrder = {0};
  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  RunnerOptions options;
  options.frames = 3;
  // SDL takes its audio driver by name from this variable, and an unknown name makes opening the
  // output fail on any machine, whatever sound hardware it has.
  options.env["SDL_AUDIODRIVER"] = "no_such_driver";
  const RunnerRun run = RunBundle(bundle, data, options);
  // The gain is printed before the effect is created, so the 1 comes straight after the marker,
  // ahead of the warnings about the device.
  EXPECT_NE(run.output.find("Script_Prepare() \n1\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Entering main loop."), std::string::npos) << run.output;
  // The library says so as warnings and carries on with its null device; no call is refused.
  EXPECT_NE(run.output.find("Falling back to dummy device."), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Prevented call"), std::string::npos) << run.output;
}

}  // namespace
