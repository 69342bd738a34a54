// Builder-made games run by the runner executable: an instance of a skeleton sprite whose walk
// animation raises a user event half a second in (the event's map, the current animation and the
// skeleton's bounds are printed from the instance's Other 59 event); and a game whose Draw event
// draws that skeleton, a clipped SWF sprite and an SVG sprite, checked on the screenshot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SkeletonFixture.h"
#include "kvb/Rooms.h"
#include "kvb/Vector.h"
#include "support/Command.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

using game_script::Lines;

std::string Call(const std::string& fn, const std::vector<std::string>& pushes) {
  std::string code;
  for (auto it = pushes.rbegin(); it != pushes.rend(); ++it) code += *it;
  return code + "call.i " + fn + " " + std::to_string(pushes.size()) + "\n";
}
std::string Text(const char* s) { return std::string("push.s \"") + s + "\"\nconv.s.v\n"; }
std::string Show(const std::string& value) { return value + "call.i show_debug_message 1\npopz.v\n"; }
std::string MapValue(const char* key) { return Call("ds_map_find_value", {"push.v self.event_data\n", Text(key)}); }

TEST(SkeletonGame, AUserEventReachesOther59WithItsMap) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Skeletons";
  b.texturePages.push_back({.width = 64, .height = 64});
  kvb::SpriteRecord r{.name = "spr_hero", .extended = true, .type = 2, .dataVersion = 2};
  r.pages = {0};
  r.json = kvb::WriteKitJson(MakeKitSkeleton());
  r.atlas = kvb::WriteKitAtlas(MakeKitPages(1));
  r.pageRecords.push_back({64, 64, 0});
  b.sprites.push_back(r);

  kvb::ObjectRecord hero;
  hero.name = "obj_hero";
  hero.sprite = 0;
  const int create = b.AddCode("kvl_Object_obj_hero_Create_0",
                               Call("skeleton_animation_set", {Text("walk")}) + "popz.v\nexit\n");
  // Asking for the track's frame poses the skeleton for image_index, which runs its events (drawing
  // would pose it too).
  const int step = b.AddCode("kvl_Object_obj_hero_Step_0",
                             Call("skeleton_animation_get_frame", {"push.d 0\nconv.d.v\n"}) + "popz.v\nexit\n");
  const int other = b.AddCode("kvl_Object_obj_hero_Other_59",
                              Show(Text("event")) + Show(MapValue("name")) + Show(MapValue("track")) +
                                  Show(MapValue("integer")) + Show(MapValue("float")) + Show(MapValue("string")) +
                                  Show(Call("skeleton_animation_get", {})) +
                                  Show(Call("skeleton_get_minmax", {})) + "exit\n");
  hero.events = {{0, 0, create}, {3, 0, step}, {7, 59, other}};
  b.objects = {hero};
  game_script::StartRoomWithOne(b, "rm_start", 100, 80);

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string out = game_script::RunBundle(bundle, data, 40);
  const std::vector<std::string> lines = Lines(out);
  std::vector<std::string> shown;
  for (auto it = lines.begin(); it != lines.end(); ++it)
    if (*it == "event") {
      shown.assign(it + 1, std::min(it + 8, lines.end()));
      break;
    }
  // The event of the walk animation at half a second: its name, track 0, the event data's
  // integer and float, and the event data's default string (the key sets none of its own).
  ASSERT_EQ(shown.size(), 7u) << out;
  EXPECT_EQ(shown[0], "step");
  EXPECT_EQ(shown[1], "0");
  EXPECT_EQ(shown[2], "4");
  EXPECT_EQ(shown[3], "0.50");
  EXPECT_EQ(shown[4], "default");
  EXPECT_EQ(shown[5], "walk");
  EXPECT_EQ(shown[6].front(), '[') << shown[6];  // the four bounds as an array
  size_t events = 0;
  for (const std::string& l : lines) events += l == "event";
  EXPECT_EQ(events, 1u) << "the walk animation's one key, passed once in 40 frames\n" << out;
}

// The walk animation (one second, its key at half a second) on a 60 frames-a-second sprite in a
// 60 frames-a-second game: image_index counts the animation's 60 frames, one a step, and the room
// draws (and so poses) the hero every frame. 140 frames pass the key at frames 30 and 90 and the
// end at 60 and 120.
TEST(SkeletonGame, ALoopingAnimationEndsOncePerLoopAndPassesEachKeyOnce) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "SkeletonLoops";
  b.texturePages.push_back({.width = 64, .height = 64});
  kvb::SpriteRecord r{.name = "spr_hero", .extended = true, .type = 2, .speed = 60, .dataVersion = 2};
  r.pages = {0};
  r.json = kvb::WriteKitJson(MakeKitSkeleton());
  r.atlas = kvb::WriteKitAtlas(MakeKitPages(1));
  r.pageRecords.push_back({64, 64, 0});
  b.sprites.push_back(r);

  kvb::ObjectRecord hero;
  hero.name = "obj_hero";
  hero.sprite = 0;
  const int create = b.AddCode("kvl_Object_obj_hero_Create_0",
                               Call("skeleton_animation_set", {Text("walk")}) + "popz.v\nexit\n");
  const int end = b.AddCode("kvl_Object_obj_hero_Other_7",
                            Show(Text("end")) + Show(Call("string", {"push.v self.image_index\n"})) + "exit\n");
  const int other = b.AddCode("kvl_Object_obj_hero_Other_59", Show(Text("event")) + Show(MapValue("name")) + "exit\n");
  hero.events = {{0, 0, create}, {7, 7, end}, {7, 59, other}};
  b.objects = {hero};
  game_script::StartRoomWithOne(b, "rm_start", 100, 80);

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string out = game_script::RunBundle(bundle, data, 140);
  std::vector<std::string> shown;
  const std::vector<std::string> lines = Lines(out);
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i] == "end" || lines[i] == "event") shown.push_back(lines[i] + " " + lines[i + 1]);
  // Each loop: its key once, then its end with image_index wrapped back to the start.
  EXPECT_EQ(shown, (std::vector<std::string>{"event step", "end 0", "event step", "end 0"})) << out;
}

// Skeleton collisions in the runner: the hero's hit box (40 x 40 round its origin) turned 45
// degrees is a diamond reaching 28.28 along each axis from (100, 80), inside a 56.6-pixel square
// bounding box. A probe asks collision_point and place_meeting (with a precise 4 x 4 dot, origin
// at its centre) inside the diamond and in the box's corner outside it; a mover (the same dot)
// sliding left from (118, 98) along y = 98 touches the diamond first at x = 114, where its corner
// (112, 96) lies inside (12 + 16 < 28.28), and its collision event with the hero runs from there.
TEST(SkeletonGame, SkeletonShapesCollidePrecisely) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "SkeletonCollisions";
  b.texturePages.push_back({.width = 64, .height = 64});
  kvb::SpriteRecord hero{.name = "spr_hero", .collisionKind = 3, .extended = true, .type = 2, .dataVersion = 2};
  hero.pages = {0};
  hero.json = kvb::WriteKitJson(MakeKitSkeleton());
  hero.atlas = kvb::WriteKitAtlas(MakeKitPages(1));
  hero.pageRecords.push_back({64, 64, 0});
  kvb::SpriteRecord dot{.name = "spr_dot", .width = 4, .height = 4, .bboxRight = 3, .bboxBottom = 3,
                        .xorigin = 2, .yorigin = 2};
  dot.pages = {-1};
  dot.masks = kvb::MaskBits({"####", "####", "####", "####"});
  dot.maskCount = 1;
  b.sprites = {hero, dot};

  enum { HERO, PROBE, MOVER };
  auto num = [](double d) { return "push.d " + std::to_string(d) + "\nconv.d.v\n"; };
  auto label = [](const char* text, const std::string& value) {
    return Show(std::string("push.s \"") + text + " \"\nconv.s.v\n" + Call("string", {value}) + "add.v.v\n");
  };
  kvb::ObjectRecord oHero, oProbe, oMover;
  oHero.name = "obj_hero", oHero.sprite = 0;
  // The dot has no page to draw: only its mask is used.
  oProbe.name = "obj_probe", oProbe.sprite = 1, oProbe.visible = false;
  oMover.name = "obj_mover", oMover.sprite = 1, oMover.visible = false;
  const std::string probe =
      label("point inside", Call("collision_point", {num(125), num(80), num(HERO), num(1), num(0)})) +
      label("point in the corner", Call("collision_point", {num(118), num(98), num(HERO), num(1), num(0)})) +
      label("corner by the box", Call("collision_point", {num(118), num(98), num(HERO), num(0), num(0)})) +
      label("meeting inside", Call("place_meeting", {num(124), num(80), num(HERO)})) +
      label("meeting in the corner", Call("place_meeting", {num(118), num(98), num(HERO)})) + "exit\n";
  oProbe.events = {{3, 0, b.AddCode("kvl_Object_obj_probe_Step_0", probe)}};
  oMover.events = {
      {0, 0, b.AddCode("kvl_Object_obj_mover_Create_0", num(-1) + "pop.v.v self.hspeed\nexit\n")},
      {4, HERO, b.AddCode("kvl_Object_obj_mover_Collision_0", label("hit at", "push.v self.x\n") + "exit\n")}};
  b.objects = {oHero, oProbe, oMover};

  kvb::RoomRecord room;
  room.name = "rm_collisions";
  auto place = [&room](int32_t object, int32_t id, int32_t x, int32_t y, float angle) {
    kvb::RoomInstance i;
    i.object = object, i.id = id, i.x = x, i.y = y, i.angle = angle;
    room.instances.push_back(i);
  };
  place(HERO, 100001, 100, 80, 45);
  place(PROBE, 100002, 0, 0, 0);
  place(MOVER, 100003, 118, 98, 0);
  b.rooms = {room};
  b.header.roomOrder = {0};
  b.header.lastInstanceId = 100003;

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string out = game_script::RunBundle(bundle, data, 6);
  std::vector<std::string> probed, hits;
  for (const std::string& line : Lines(out)) {
    if (line.rfind("point ", 0) == 0 || line.rfind("corner ", 0) == 0 || line.rfind("meeting ", 0) == 0)
      probed.push_back(line);
    if (line.rfind("hit at ", 0) == 0) hits.push_back(line);
  }
  ASSERT_GE(probed.size(), 5u) << out;
  EXPECT_EQ(std::vector<std::string>(probed.begin(), probed.begin() + 5),
            (std::vector<std::string>{"point inside ref instance 100001", "point in the corner ref instance -4",
                                      "corner by the box ref instance 100001", "meeting inside 1",
                                      "meeting in the corner 0"}))
      << out;
  // Steps 1 to 3 bring the mover to 117, 116 and 115: no touch; from step 4 on it is at 114.
  EXPECT_EQ(hits, (std::vector<std::string>{"hit at 114", "hit at 113", "hit at 112"})) << out;
}

// A rectangle of one solid colour, in the given unit per pixel (20 for SWF twips, 1 for SVG).
kvb::VecShape Rect(float unit, float x0, float y0, float x1, float y1, uint32_t colour) {
  kvb::VecMesh m{.fill = 0,
                 .vertices = {x0 * unit, y0 * unit, x1 * unit, y0 * unit, x1 * unit, y1 * unit, x0 * unit, y1 * unit},
                 .triangles = {0, 1, 2, 2, 3, 0}};
  kvb::VecSubshape sub{.fills = {kvb::VecFill{.colour = colour}}, .meshes = {m}};
  return {.minX = x0 * unit, .maxX = x1 * unit, .minY = y0 * unit, .maxY = y1 * unit, .subshapes = {sub}};
}

std::string PixelOf(const std::string& png, int x, int y) {
  return RunCommand("/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/io/input_game.py' pixel '" + png + "' " +
                    std::to_string(x) + " " + std::to_string(y))
      .output;
}

// Sprite 0: the skeleton on a white 64 x 64 page (its 40 x 40 "back" region round the root);
// sprite 1: SWF, a red 40 x 40 square at depth 3 clipped by a mask over its left half (depth 2,
// clip depth 5) and a blue 10 x 10 square at depth 6 in its bottom-right corner; sprite 2: SVG, a
// green 20 x 20 square. The hero instance at (120, 80) draws itself and the two vector sprites.
TEST(SkeletonGame, VectorAndSkeletonSpritesDrawInADrawEvent) {
  TempFolder work;
  const std::string page = work.File("page.png");
  ASSERT_EQ(std::system(("convert -size 64x64 xc:white PNG32:'" + page + "'").c_str()), 0);
  std::ifstream in(page, std::ios::binary);
  const std::vector<uint8_t> png{std::istreambuf_iterator<char>(in), {}};

  kvb::GameBuilder b;
  b.header.windowWidth = 160;  // the room's size: drawn one to one
  b.header.windowHeight = 120;
  b.header.debugDisabled = 1;
  b.header.displayName = "VectorsAndSkeletons";
  b.textures.push_back({.width = 64, .height = 64, .data = png});
  b.texturePages.push_back({.width = 64, .height = 64, .cropWidth = 64, .cropHeight = 64, .fullWidth = 64,
                            .fullHeight = 64});
  kvb::SpriteRecord skel{.name = "spr_hero", .extended = true, .type = 2, .dataVersion = 2};
  skel.pages = {0};
  skel.json = kvb::WriteKitJson(MakeKitSkeleton());
  skel.atlas = kvb::WriteKitAtlas(MakeKitPages(1));
  skel.pageRecords.push_back({64, 64, 0});
  b.sprites.push_back(skel);

  kvb::VecSwf swf{.version = 8};
  swf.items = {{.type = 1, .id = 1, .shape = Rect(20, 0, 0, 40, 40, 0xFF0000FF)},
               {.type = 1, .id = 2, .shape = Rect(20, 0, 0, 20, 40, 0xFFFFFFFF)},
               {.type = 1, .id = 3, .shape = Rect(20, 30, 30, 40, 40, 0xFFFF0000)}};
  swf.bounds[1] = swf.bounds[3] = 40 * 20;
  kvb::VecFrame frame;
  frame.objects = {kvb::VecObject{.item = 1, .depth = 2, .clipDepth = 5}, kvb::VecObject{.item = 0, .depth = 3},
                   kvb::VecObject{.item = 2, .depth = 6}};
  swf.frames = {frame};
  kvb::SpriteRecord swfRecord{.name = "spr_swf", .width = 40, .height = 40, .bboxRight = 39, .bboxBottom = 39,
                              .extended = true, .type = 1, .dataVersion = 8};
  swfRecord.pages = {0};
  swfRecord.data = kvb::WriteSwfData(swf);
  b.sprites.push_back(swfRecord);
  kvb::VecSvg svg{.frameShapes = {0}, .shapes = {Rect(1, 0, 0, 20, 20, 0xFF00FF00)}};
  kvb::SpriteRecord svgRecord{.name = "spr_svg", .width = 20, .height = 20, .bboxRight = 19, .bboxBottom = 19,
                              .extended = true, .type = 3, .dataVersion = 4};
  svgRecord.pages = {0};
  svgRecord.data = kvb::WriteSvgData(svg, 4);
  b.sprites.push_back(svgRecord);

  kvb::ObjectRecord hero;
  hero.name = "obj_hero";
  hero.sprite = 0;
  const int create = b.AddCode("kvl_Object_obj_hero_Create_0",
                               Call("skeleton_animation_set", {Text("walk")}) + "popz.v\nexit\n");
  game_script::Script draw;
  draw.Do("draw_self", {});
  draw.Do("draw_sprite", {game_script::N(1), game_script::N(0), game_script::N(10), game_script::N(10)});
  draw.Do("draw_sprite", {game_script::N(2), game_script::N(0), game_script::N(70), game_script::N(10)});
  const int drawCode = b.AddCode("kvl_Object_obj_hero_Draw_0", draw.Code());
  const int other = b.AddCode("kvl_Object_obj_hero_Other_59",
                              Show(Text("event")) + Show(MapValue("name")) + Show(MapValue("track")) +
                                  Show(MapValue("integer")) + Show(MapValue("float")) + Show(MapValue("string")) +
                                  Show(Call("skeleton_animation_get", {})) +
                                  Show(Call("skeleton_get_minmax", {})) + "exit\n");
  hero.events = {{0, 0, create}, {8, 0, drawCode}, {7, 59, other}};
  b.objects = {hero};
  kvb::RoomRecord& room = game_script::StartRoomWithOne(b, "rm_start", 120, 80);
  room.width = 160;
  room.height = 120;
  room.flags = 4;  // the room leaves the display uncleared: the sprites lie on the dark window

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string shot = data.Path() + "/shot.png";
  const std::string out = game_script::RunBundle(bundle, data, 40, shot);
  // Drawing the skeleton poses it: the walk animation's event runs Other 59 once.
  EXPECT_NE(out.find("\nevent\nstep\n0\n4\n0.50\ndefault\nwalk\n["), std::string::npos) << out;
  ASSERT_TRUE(std::filesystem::exists(shot)) << out;
  const std::string red = "255 0 0 255\n", green = "0 255 0 255\n", blue = "0 0 255 255\n",
                    white = "255 255 255 255\n";
  EXPECT_EQ(PixelOf(shot, 15, 30), red);    // SWF depth 3 inside the clip (x 10..30)
  EXPECT_NE(PixelOf(shot, 35, 20), red);    // and masked outside it
  EXPECT_EQ(PixelOf(shot, 45, 45), blue);   // depth 6 lies past the clip: drawn unmasked
  EXPECT_EQ(PixelOf(shot, 80, 20), green);  // the SVG square at (70, 10)
  EXPECT_EQ(PixelOf(shot, 105, 65), white);  // the skeleton's back region round (120, 80)
  EXPECT_NE(PixelOf(shot, 150, 110), white);
}

}  // namespace
