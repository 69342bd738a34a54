// Dialog answers and script geometry in the runner executable: a builder-made game whose object
// asks every kind of asynchronous dialog in its Create event, prints the map of each Dialog event
// it gets back, and submits a vertex-buffer triangle in its Draw event, checked in the screenshot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileLayerFixture.h"
#include "kvb/Rooms.h"
#include "support/GameScript.h"

namespace {

using namespace game_script;

const std::string kHelper = "/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/io/input_game.py' ";

// Shows "dialog" followed by key=value for each key of the event's map (undefined where absent).
std::string ShowDialogMap(const std::vector<const char*>& keys) {
  std::string code = "push.s \"dialog\"\nconv.s.v\n";
  for (const char* key : keys) {
    code += std::string("push.s \" ") + key + "=\"\nconv.s.v\nadd.v.v\n";
    code += std::string("push.s \"") + key +
            "\"\nconv.s.v\npush.v builtin.async_load\ncall.i ds_map_find_value 2\ncall.i string 1\nadd.v.v\n";
  }
  return code + "call.i show_debug_message 1\npopz.v\nexit\n";
}

TEST(DialogGame, DialogEventsCarryTheirAnswersAndADrawEventTriangleIsDrawn) {
  Script create;
  create.Show("show_message_async", {T("hello")});
  create.Show("get_string_async", {T("Name?"), T("Kim")});
  create.Show("show_question_async", {T("Sure?")});
  create.Show("get_integer_async", {T("How many?"), N(42)});
  create.Show("get_login_async", {T("kim#1"), T("secret")});
  create.Do("vertex_format_begin", {});
  create.Do("vertex_format_add_position", {});
  create.Do("vertex_format_add_colour", {});
  create.Set("fmt", "vertex_format_end", {});
  create.Set("vb", "vertex_create_buffer", {});
  create.Do("vertex_begin", {V("vb"), V("fmt")});
  for (const auto& [x, y] : std::vector<std::pair<double, double>>{{10, 10}, {90, 10}, {10, 90}}) {
    create.Do("vertex_position", {V("vb"), N(x), N(y)});
    create.Do("vertex_colour", {V("vb"), N(0x0000FF), N(1)});  // red
  }
  create.Do("vertex_end", {V("vb")});
  Script draw;
  draw.Do("vertex_submit", {V("vb"), N(4), N(-1)});  // a triangle list without texture

  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Dialogs";
  b.header.flags = 1u << 10;  // a header kind that carries the display name
  kvb::ObjectRecord watch;
  watch.name = "watch";
  watch.events = {{0, 0, b.AddCode("kvl_Object_watch_Create_0", create.Code())},
                  {8, 0, b.AddCode("kvl_Object_watch_Draw_0", draw.Code())},
                  {7, 63, b.AddCode("kvl_Object_watch_Other_63",
                                    ShowDialogMap({"id", "status", "result", "value", "username", "password"}))}};
  b.objects = {watch};
  kvb::RoomRecord room;
  room.name = "main";
  kvb::RoomInstance instance;
  instance.id = 100001;
  room.instances = {instance};
  b.rooms = {room};
  b.header.roomOrder = {0};
  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string shot = data.Path() + "/shot.png";
  const std::string out = RunBundle(bundle, data, 10, shot);

  // The five request ids, in the order asked, then one Dialog event per request, oldest first.
  std::vector<std::string> ids, dialogs;
  for (const std::string& line : Lines(out)) {
    if (line.rfind("dialog ", 0) == 0) dialogs.push_back(line);
    else if (!line.empty() && ids.size() < 5 && line.find_first_not_of("0123456789") == std::string::npos)
      ids.push_back(line);
  }
  ASSERT_EQ(ids.size(), 5u) << out;
  const std::vector<std::string> want = {
      // a message: its one button answers with status 0
      "dialog id=" + ids[0] + " status=0 result=undefined value=undefined username=undefined password=undefined",
      // text input: the prefilled text is the answer
      "dialog id=" + ids[1] + " status=1 result=Kim value=0 username=undefined password=undefined",
      // a question answered Yes
      "dialog id=" + ids[2] + " status=1 result=1 value=1 username=undefined password=undefined",
      "dialog id=" + ids[3] + " status=1 result=42 value=42 username=undefined password=undefined",
      // login: the user name keeps its '#', the split being at its length
      "dialog id=" + ids[4] + " status=1 result=undefined value=undefined username=kim#1 password=secret",
  };
  EXPECT_EQ(dialogs, want) << out;
  // Headless, each view is logged under the game's display name and answered at once.
  EXPECT_NE(out.find("[Dialogs] hello\nOK\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[Dialogs] Sure?\nYes\n"), std::string::npos) << out;

  ASSERT_TRUE(FileAreas::Exists(shot)) << out;
  auto pixel = [&](int x, int y) {
    return RunCommand(kHelper + "pixel '" + shot + "' " + std::to_string(x) + " " + std::to_string(y)).output;
  };
  EXPECT_EQ(pixel(20, 20), "255 0 0 255\n");  // inside the triangle
  EXPECT_EQ(pixel(12, 80), "255 0 0 255\n");
  EXPECT_NE(pixel(80, 80), "255 0 0 255\n");  // beyond its long edge
  EXPECT_NE(pixel(95, 50), "255 0 0 255\n");
}

}  // namespace
