// A game whose rooms take turns, each entry adding a TrueType font from the bundle (drawn with
// in the Draw event) and opening a GIF writer it never saves, run past several room changes in
// the runner executable with LeakSanitizer on: what the game left open is freed at the end of
// the run, and no allocation of the project's own code is left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "kvb/GameBuilder.h"
#include "kvb/Rooms.h"
#include "support/GameScript.h"
#include "support/LeakCheck.h"
#include "support/TempFolder.h"

namespace {

using namespace game_script;

TEST(LeakCheckedGame, FontsAndUnsavedGifWritersOverRoomChangesLeaveNothing) {
  Script create;
  create.Set("f", "font_add", {T("DejaVuSans.ttf"), N(24), N(0), N(0), N(32), N(127)});
  create.Show("font_get_name", {V("f")});
  create.Set("s", "surface_create", {N(64), N(64)});
  create.Set("g", "gif_open", {N(64), N(64)});
  create.Do("gif_add_surface", {V("g"), V("s"), N(2)});
  create.Do("surface_free", {V("s")});
  create.Show("", {T("opened")});
  Script draw;
  draw.Do("draw_set_font", {V("f")});
  draw.Do("draw_text", {N(4), N(4), T("Leak")});
  // Each Step goes to the other room: the visitor of the first room to the second, the returner
  // (the visitor's child, with its Create and Draw) back.
  auto go = [](const char* room) { return std::string("push.d ") + room + "\nconv.d.v\npop.v.v builtin.room\nexit\n"; };

  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Leaks";
  kvb::ObjectRecord visitor;
  visitor.name = "visitor";
  visitor.events = {{0, 0, b.AddCode("kvl_Object_visitor_Create_0", create.Code())},
                    {3, 0, b.AddCode("kvl_Object_visitor_Step_0", go("1"))},
                    {8, 0, b.AddCode("kvl_Object_visitor_Draw_0", draw.Code())}};
  kvb::ObjectRecord returner;
  returner.name = "returner";
  returner.parent = 0;
  returner.events = {{3, 0, b.AddCode("kvl_Object_returner_Step_0", go("0"))}};
  b.objects = {visitor, returner};
  StartRoomWithOne(b, "rm_one");
  kvb::RoomInstance placed;
  placed.object = 1;
  placed.id = 100002;
  kvb::RoomRecord two;
  two.name = "rm_two";
  two.instances = {placed};
  b.rooms.push_back(two);
  b.header.roomOrder = {0, 1};
  b.header.lastInstanceId = 100002;

  TempFolder bundle, data, reports;
  b.WriteBundle(bundle.Path());
  // Bundle files are stored under lower-case names.
  std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", bundle.File("games/dejavusans.ttf"));
  const std::string out = RunBundle(bundle, data, 6, "", leak_check::Environment(reports));
  const std::vector<std::string> lines = Lines(out);
  // One font and one writer per room entered: the first room, then a change each frame.
  EXPECT_GE(std::count(lines.begin(), lines.end(), "opened"), 5) << out;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "__newfont4"), lines.end()) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  EXPECT_EQ(leak_check::Reports(reports), "");
}

}  // namespace
