// Input replayed in the runner executable: a raw frame file written by Python under "-playback",
// and a keyboard recording made by one run and played back by the next. Each game has one room
// with one instance of "watch", whose events print what they see.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FileLayerFixture.h"
#include "kvb/Rooms.h"
#include "support/GameScript.h"

namespace {

using namespace game_script;

const std::string kHelper = "/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/io/input_game.py' ";

// Code that shows the text when the built-in called with the key answers true.
// `then` runs afterwards either way.
std::string ShowWhen(const char* builtin, int key, const std::string& text, const std::string& then = "") {
  return "push.d " + std::to_string(key) + "\nconv.d.v\ncall.i " + builtin +
         " 1\nconv.v.b\nbf skip\npush.s \"" + text +
         "\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\nskip:\n" + then + "exit\n";
}

// The game: one room with one "watch", whose events `events` adds (type, number, code).
void WriteGame(const TempFolder& bundle, const std::function<void(kvb::GameBuilder&, kvb::ObjectRecord&)>& events) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Replay";
  kvb::ObjectRecord watch;
  watch.name = "watch";
  events(b, watch);
  b.objects = {watch};
  kvb::RoomRecord room;
  room.name = "main";
  kvb::RoomInstance i;
  i.id = 100001;
  room.instances = {i};
  b.rooms = {room};
  b.header.roomOrder = {0};
  b.WriteBundle(bundle.Path());
}

size_t Count(const std::string& output, const std::string& line) {
  size_t n = 0;
  for (const std::string& l : Lines(output)) n += l == line;
  return n;
}

TEST(InputReplayGame, ARawFileDrivesKeysAndAGlobalTap) {
  TempFolder bundle, data;
  WriteGame(bundle, [](kvb::GameBuilder& b, kvb::ObjectRecord& watch) {
    const int step = b.AddCode("kvl_Object_watch_Step_0", ShowWhen("keyboard_check_pressed", 65, "pressed 65"));
    const int tap = b.AddCode("kvl_Object_watch_Gesture_64",
                              "push.s \"tap \"\nconv.s.v\npush.s \"tapcount\"\nconv.s.v\n"
                              "push.v builtin.event_data\ncall.i ds_map_find_value 2\ncall.i string 1\nadd.v.v\n"
                              "call.i show_debug_message 1\npopz.v\nexit\n");
    watch.events = {{3, 0, step}, {13, 64, tap}};
  });
  const std::string raw = data.Path() + "/frames.raw";
  RunCommand(kHelper + "raw '" + raw + "'");
  RunnerOptions options;
  options.frames = 6;
  options.args = {"-playback", raw};
  const std::string out = RunBundle(bundle, data, options).output;
  EXPECT_EQ(Count(out, "pressed 65"), 1u) << out;  // frame 1; frame 2 only holds the key
  EXPECT_EQ(Count(out, "tap 1"), 1u) << out;       // pressed in frame 1, released in frame 2
}

TEST(InputReplayGame, ARecordingReplaysItsKeyFramesAndRandomNumbers) {
  TempFolder bundle, data, bundle2;
  // Run 1: recording starts in the Create event, which then draws a random number and presses A;
  // the first frame's Step saves it (later saves find no recording and say so).
  WriteGame(bundle, [](kvb::GameBuilder& b, kvb::ObjectRecord& watch) {
    Script create;
    create.Do("debug_input_record", {N(4)});
    create.Set("r", "irandom", {N(1000000)});
    create.Show("string", {V("r")});
    create.Do("keyboard_key_press", {N(65)});
    Script save;
    save.Do("debug_input_save", {T("run.rec")});
    std::string saveCode = save.Code();
    saveCode.resize(saveCode.size() - 5);  // without its "exit"
    watch.events = {{0, 0, b.AddCode("kvl_Object_watch_Create_0", create.Code())},
                    {3, 0, b.AddCode("kvl_Object_watch_Step_0", ShowWhen("keyboard_check_pressed", 65, "pressed 65", saveCode))}};
  });
  const std::string first = RunBundle(bundle, data, 4);
  const std::string file = data.Path() + "/kelvane/Documents/run.rec";
  ASSERT_TRUE(FileAreas::Exists(file)) << first;
  EXPECT_EQ(Count(first, "pressed 65"), 1u) << first;
  std::vector<std::string> header = Lines(RunCommand(kHelper + "inflate '" + file + "'").output);
  ASSERT_EQ(header.size(), 1u);
  EXPECT_EQ(header[0].substr(0, 6), "20833 ") << header[0];
  EXPECT_NE(header[0].find(" 4 "), std::string::npos) << header[0];  // the keyboard flag

  // Run 2: plays the recording back from the Create event (the random generator is restored at
  // once) and draws the same number; the key comes from the recording alone.
  WriteGame(bundle2, [](kvb::GameBuilder& b, kvb::ObjectRecord& watch) {
    Script create;
    create.Do("debug_input_playback", {T("run.rec")});
    create.Set("r", "irandom", {N(1000000)});
    create.Show("string", {V("r")});
    watch.events = {{0, 0, b.AddCode("kvl_Object_watch_Create_0", create.Code())},
                    {3, 0, b.AddCode("kvl_Object_watch_Step_0", ShowWhen("keyboard_check_pressed", 65, "pressed 65"))}};
  });
  const std::string second = RunBundle(bundle2, data, 4);
  EXPECT_TRUE(second.find("Found input playback of") != std::string::npos) << second;
  EXPECT_EQ(Count(second, "pressed 65"), 1u) << second;
  // The number drawn after the recording started is drawn again after its playback loaded.
  std::string number;
  for (const std::string& l : Lines(first))
    if (!l.empty() && std::isdigit(static_cast<unsigned char>(l[0]))) number = l;
  ASSERT_FALSE(number.empty()) << first;
  EXPECT_GE(Count(second, number), 1u) << second;
}

}  // namespace
