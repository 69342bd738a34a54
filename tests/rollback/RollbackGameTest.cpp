// Rollback sessions in the runner executable: a builder-made game whose unmanaged controller
// defines a managed player object and creates a two-player sync-test game. The player objects
// show their names and types when they are made and their frame and input every Step; the
// sync test runs every Step after the first twice, from the state saved before it.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kvb/GameBuilder.h"
#include "kvb/Rooms.h"
#include "kvb/Sprites.h"
#include "support/Command.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

using namespace game_script;

const char kShow[] = "call.i show_debug_message 1\npopz.v\n";

std::string ShowSelf(const char* name) { return std::string("push.v self.") + name + "\n" + kShow; }

enum class Variant {
  Plain,
  // Each Step copies a global counter (not part of any saved state) into the instance and bumps
  // it, so the second run of a frame sees another value.
  UnsavedGlobal,
  // The player object writes one of its variables in its Draw event.
  DrawWrite,
  // The controller is managed, the game waits for a manual start, and the controller's Step
  // writes one of its variables.
  WriteBeforeStart,
  // The players (both made at 0, 0) and a plain wall placed there have a 16 x 16 box; the player
  // object has collision events with itself and with the wall.
  Collide,
};

void BuildGame(kvb::GameBuilder& b, Variant variant) {
  const bool unsavedGlobal = variant == Variant::UnsavedGlobal;
  b.header.debugDisabled = 1;
  b.header.displayName = "Rollback";
  b.header.windowWidth = 64;
  b.header.windowHeight = 64;

  kvb::ObjectRecord player;
  player.name = "obj_player";
  player.managed = true;
  const std::string create = ShowSelf("player_name") + ShowSelf("player_type") + "exit\n";
  std::string step =
      "call.i rollback_get_input 0\npop.v.v self.inp\n"
      "push.s \"space\"\nconv.s.v\npush.v self.inp\ncall.i variable_struct_get 2\n"
      "push.s \" in \"\nconv.s.v\npushbltn.v rollback_current_frame\npush.s \" f\"\nconv.s.v\n"
      "push.v self.player_id\npush.s \"step p\"\nconv.s.v\ncall.i string_concat 6\n" +
      std::string(kShow);
  if (unsavedGlobal)
    step += "push.v global.counter\npop.v.v self.seen\npush.v global.counter\npush.d 1\nconv.d.v\nadd.v.v\n"
            "pop.v.v global.counter\n";
  step += "exit\n";
  player.events = {{0, 0, b.AddCode("kvl_Object_obj_player_Create_0", create)},
                   {3, 0, b.AddCode("kvl_Object_obj_player_Step_0", step)}};
  if (variant == Variant::Collide) {
    kvb::SpriteRecord box;
    box.name = "spr_box";
    box.collisionKind = 0;
    box.pages = {-1};
    b.sprites = {box};
    player.sprite = 0;
    auto hit = [&](int32_t other, const char* what) {
      player.events.push_back({4, other, b.AddCode("kvl_Object_obj_player_Collision_" + std::to_string(other),
                                                   "push.v self.player_id\npush.s \"" + std::string(what) +
                                                       " p\"\nconv.s.v\ncall.i string_concat 2\n" + kShow + "exit\n")});
    };
    hit(0, "hits player");
    hit(2, "hits wall");
  }
  if (variant == Variant::DrawWrite)
    player.events.push_back({8, 0, b.AddCode("kvl_Object_obj_player_Draw_0", "push.d 1\nconv.d.v\npop.v.v self.drawn\nexit\n")});

  kvb::ObjectRecord controller;
  controller.name = "obj_controller";
  controller.managed = variant == Variant::WriteBeforeStart;
  std::string setup =
      std::string(variant == Variant::WriteBeforeStart ? "call.i rollback_use_manual_start 0\npopz.v\n" : "") +
      "push.d 0\nconv.d.v\ncall.i rollback_define_player 1\npopz.v\n"
      "push.d 2\nconv.d.v\ncall.i rollback_create_game 1\npopz.v\n"
      "pushbltn.v rollback_api_server\n" +
      std::string(kShow);
  if (unsavedGlobal) setup += "push.d 0\nconv.d.v\npop.v.v global.counter\n";
  setup += "exit\n";
  const std::string started =
      "push.s \"first_start\"\nconv.s.v\npushbltn.v rollback_event_param\ncall.i variable_struct_get 2\n"
      "push.s \"first_start \"\nconv.s.v\ncall.i string_concat 2\n" +
      std::string(kShow) + "exit\n";
  controller.events = {{0, 0, b.AddCode("kvl_Object_obj_controller_Create_0", setup)},
                       {7, 77, b.AddCode("kvl_Object_obj_controller_Other_77", started)}};
  if (variant == Variant::WriteBeforeStart)
    controller.events.push_back(
        {3, 0, b.AddCode("kvl_Object_obj_controller_Step_0", "push.d 1\nconv.d.v\npop.v.v self.t\nexit\n")});
  b.objects = {player, controller};

  kvb::RoomInstance placed;
  placed.object = 1;
  placed.id = 100001;
  kvb::RoomRecord room;
  room.name = "rm_game";
  room.width = room.height = 64;
  room.instances = {placed};
  kvb::RoomLayer layer;
  layer.name = "Instances";
  layer.id = 1;
  layer.instances = {100001};
  if (variant == Variant::Collide) {
    kvb::ObjectRecord wall;
    wall.name = "obj_wall";
    wall.sprite = 0;
    b.objects.push_back(wall);
    kvb::RoomInstance w;
    w.object = 2;
    w.id = 100002;
    room.instances.push_back(w);
    layer.instances.push_back(100002);
  }
  room.layers = {layer};
  b.rooms = {room};
  b.header.roomOrder = {0};
  b.header.lastInstanceId = variant == Variant::Collide ? 100002 : 100001;
}

// The runner on the bundle in the working folder `work`, which is its save area too; standard
// error is kept apart in `errors`.
RunnerRun RunGameIn(const TempFolder& bundle, const TempFolder& work, int frames,
                    const std::map<std::string, std::string>& env = {}, const std::vector<std::string>& extra = {}) {
  RunnerOptions options;
  options.frames = frames;
  options.args = extra;
  for (const auto& [name, value] : env) options.env[name] = value;
  options.folder = work.Path();
  options.errorsApart = true;
  RunnerRun run = RunBundle(bundle, work, options);
  // The console writes to standard error too: the game's lines are in either.
  run.output += run.errors;
  return run;
}

std::vector<std::string> Matching(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  for (const std::string& line : Lines(text))
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  return out;
}

size_t Count(const std::vector<std::string>& lines, const std::string& line) {
  return size_t(std::count(lines.begin(), lines.end(), line));
}

TEST(RollbackGame, ASyncTestRunsEveryStepAfterTheFirstTwiceAndFindsNoDesync) {
  kvb::GameBuilder b;
  BuildGame(b, Variant::Plain);
  TempFolder bundle, work;
  b.WriteBundle(bundle.Path());
  const RunnerRun run = RunGameIn(bundle, work, 10);
  const std::string& out = run.output;
  EXPECT_NE(out.find("Starting in local synctest mode, all events will fire twice.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("https://api.kelvane.io\n"), std::string::npos) << out;
  EXPECT_NE(out.find("first_start 1\n"), std::string::npos) << out;
  // Both players' objects, each made once with its name and type.
  const std::vector<std::string> lines = Lines(out);
  EXPECT_EQ(Count(lines, "player 0"), 1u) << out;
  EXPECT_EQ(Count(lines, "player 1"), 1u) << out;
  EXPECT_EQ(Count(lines, "User"), 1u) << out;
  EXPECT_EQ(Count(lines, "Guest"), 1u) << out;
  // The first simulated frame (0) runs once: its increment follows the skip-check frame; every
  // later frame runs twice for each player.
  const std::vector<std::string> steps = Matching(out, "step p");
  ASSERT_FALSE(steps.empty()) << out;
  size_t zero = 0, one = 0;
  for (const std::string& s : steps) {
    zero += s.find(" f0 in ") != std::string::npos;
    one += s.find(" f1 in ") != std::string::npos;
  }
  EXPECT_EQ(zero, 2u) << out;
  EXPECT_EQ(one, 4u) << out;
  // Player 0's input is the local keyboard: nothing pressed.
  EXPECT_EQ(Count(steps, "step p0 f1 in 0"), 2u) << out;
  EXPECT_EQ(run.errors.find("Checksum for frame "), std::string::npos) << run.errors;
  EXPECT_EQ(out.find("Diff at byte position"), std::string::npos) << out;
}

TEST(RollbackGame, AnUnsavedGlobalGivesTheDiffAndTheChecksumLine) {
  kvb::GameBuilder b;
  BuildGame(b, Variant::UnsavedGlobal);
  TempFolder bundle, work;
  b.WriteBundle(bundle.Path());
  const RunnerRun run = RunGameIn(bundle, work, 6);
  EXPECT_NE(run.output.find("============= Diff =============\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("diff in varMap.seen: "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("=========== End Diff ===========\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("** state summary **\n"), std::string::npos) << run.output;
  EXPECT_NE(run.errors.find("Checksum for frame "), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find(" does not match saved ("), std::string::npos) << run.errors;
}

TEST(RollbackGame, TheLogGoesToAFileNamedByTheProcessAndTheApiEnvironmentReplacesTheHost) {
  kvb::GameBuilder b;
  BuildGame(b, Variant::Plain);
  TempFolder bundle, work;
  b.WriteBundle(bundle.Path());
  const RunnerRun run = RunGameIn(bundle, work, 4, {{"ggpo_log", "TRUE"}, {"ggpo_log_file", "true"}}, {"api_env=api-test.kelvane.io"});
  EXPECT_NE(run.output.find("https://api-test.kelvane.io\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("=== Saved frame info"), std::string::npos) << run.output;
  std::string log;
  if (DIR* dir = opendir(work.Path().c_str())) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name.rfind("log-", 0) == 0 && name.size() > 8 && name.substr(name.size() - 4) == ".log") {
        std::ifstream in(work.Path() + "/" + name);
        log.assign(std::istreambuf_iterator<char>(in), {});
      }
    }
    closedir(dir);
  }
  EXPECT_NE(log.find(" : === Saved frame info 0 (size: "), std::string::npos) << log;
  EXPECT_NE(log.find(" : === Loading frame info 1 (size: "), std::string::npos) << log;
}

TEST(RollbackGame, WithoutTheLogFlagNothingIsLoggedAndNoFileIsMade) {
  kvb::GameBuilder b;
  BuildGame(b, Variant::Plain);
  TempFolder bundle, work;
  b.WriteBundle(bundle.Path());
  const RunnerRun run = RunGameIn(bundle, work, 4, {{"ggpo_log_file", "true"}});
  EXPECT_EQ(run.output.find("=== Saved frame info"), std::string::npos);
  bool file = false;
  if (DIR* dir = opendir(work.Path().c_str())) {
    while (dirent* e = readdir(dir)) file = file || std::string(e->d_name).rfind("log-", 0) == 0;
    closedir(dir);
  }
  EXPECT_FALSE(file);
}

// Managed instances stay out of the collision trees while the session runs; the pass tries the
// pairs of objects with collision events instance by instance, so both players meet each other
// and the plain wall in every run of every frame.
TEST(RollbackGame, ManagedPlayersCollideWithEachOtherAndWithPlainInstances) {
  kvb::GameBuilder b;
  BuildGame(b, Variant::Collide);
  TempFolder bundle, work;
  b.WriteBundle(bundle.Path());
  const RunnerRun run = RunGameIn(bundle, work, 8);
  const std::vector<std::string> lines = Lines(run.output);
  for (const char* line : {"hits player p0", "hits player p1", "hits wall p0", "hits wall p1"})
    EXPECT_GE(Count(lines, line), 4u) << line << "\n" << run.output;
  // Each frame, each player meets the other once and the wall once, as often as it steps.
  const size_t steps0 = Matching(run.output, "step p0").size();
  EXPECT_EQ(Count(lines, "hits player p0"), steps0) << run.output;
  EXPECT_EQ(Count(lines, "hits wall p0"), steps0) << run.output;
  EXPECT_EQ(run.errors.find("Checksum for frame "), std::string::npos) << run.errors;
}

TEST(RollbackGame, ManagedObjectsAreReadOnlyInDrawAndBeforeTheStart) {
  struct Case {
    Variant variant;
    const char* reason;
  };
  const Case cases[] = {{Variant::DrawWrite, "Managed object can't be changed during the draw event"},
                        {Variant::WriteBeforeStart, "Managed object can't be changed before the game has started"}};
  for (const Case& c : cases) {
    kvb::GameBuilder b;
    BuildGame(b, c.variant);
    TempFolder bundle, work;
    b.WriteBundle(bundle.Path());
    const RunnerRun run = RunGameIn(bundle, work, 4);
    EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("which is read-only"), std::string::npos) << run.output;
  }
}

}  // namespace
