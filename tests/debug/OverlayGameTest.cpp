// A builder-made game opens the debug overlay with its frame-time window expanded and the log
// window, builds a view of its own, prints a line, and runs headless in the runner: the screenshot shows ImGui's dark menu
// bar and window colours over the game's red background, its sprite view shows the frame a
// reference picks, and the printed line reached the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cmath>
#include <cstdlib>
#include <string>

#include "graphics/ImageCodecs.h"
#include "kvb/GameBuilder.h"
#include "kvb/Rooms.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

using namespace game_script;

// The runner headless on the bundle for `frames` frames with a screenshot, in the working folder
// `work`: ImGui keeps its window-settings file there.
RunnerRun RunInFolder(const TempFolder& bundle, const TempFolder& data, const TempFolder& work, int frames,
                      const std::string& shot) {
  RunnerOptions options;
  options.frames = frames;
  options.screenshot = shot;
  options.folder = work.Path();
  return RunBundle(bundle, data, options);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(OverlayGame, OverlayWindowsDrawOverTheGame) {
  TempFolder bundle, data, work;
  Script create;
  create.Do("show_debug_overlay", {N(1), N(0)});
  create.Do("show_debug_log", {N(1)});
  create.Do("show_debug_message", {T("hello from the game")});
  create.Show("is_debug_overlay_open", {});
  create.Do("dbg_view", {T("Tuning"), N(1), N(330), N(300), N(300), N(150)});
  create.Do("dbg_section", {T("Numbers")});
  create.Do("dbg_text", {T("a script's text")});
  create.Do("variable_instance_set", {N(-1), T("hp"), N(0.5)});
  create.Set("r", "ref_create", {N(-1), T("hp")});
  create.Do("dbg_slider", {V("r"), N(0), N(1), T("Health"), N(0.25)});
  create.Do("dbg_watch", {V("r")});
  // The rest of the controls on references of their own, in a section of their own.
  create.Do("dbg_section", {T("More")});
  create.Do("variable_instance_set", {N(-1), T("lives"), N(3)});
  create.Do("variable_instance_set", {N(-1), T("tint"), N(0xFF3366CC)});
  create.Do("variable_instance_set", {N(-1), T("level"), N(5)});
  create.Do("variable_instance_set", {N(-1), T("title"), T("a title")});
  create.Set("lives", "ref_create", {N(-1), T("lives")});
  create.Do("dbg_slider_int", {V("lives"), N(0), N(10)});
  create.Do("dbg_checkbox", {V("lives"), T("Alive")});
  create.Do("dbg_text_input", {V("lives"), T("Lives"), T("int")});
  create.Set("tint", "ref_create", {N(-1), T("tint")});
  create.Do("dbg_colour", {V("tint")});
  create.Set("level", "ref_create", {N(-1), T("level")});
  create.Do("dbg_drop_down", {V("level"), T("Low,Mid:5,High")});
  create.Set("title", "ref_create", {N(-1), T("title")});
  create.Do("dbg_text_input", {V("title")});
  create.Do("dbg_text_separator", {T("centred"), N(1)});
  create.Do("dbg_text", {V("title")});
  // A view of its own with a sprite frame picked by a reference: the lime second frame.
  create.Do("dbg_view", {T("Sprites"), N(1), N(20), N(300), N(280), N(170)});
  create.Do("variable_instance_set", {N(-1), T("spr"), N(0)});
  create.Do("variable_instance_set", {N(-1), T("img"), N(3)});  // 3 modulo 2 frames: frame 1
  create.Set("spr", "ref_create", {N(-1), T("spr")});
  create.Set("img", "ref_create", {N(-1), T("img")});
  create.Do("dbg_sprite", {V("spr"), V("img"), T("Pad"), N(64), N(64)});
  // The texture-group debug switch opens its window beside the frame-time window.
  create.Do("texturegroup_set_mode", {N(0), N(1)});
  // A sprite button and a button calling the script "pressed" (never pressed in a headless run):
  // each keeps its own callback in a hidden global.
  std::string createCode = create.Code();
  createCode.erase(createCode.size() - std::string("exit\n").size());
  createCode += "push.v global.img\npush.v global.spr\npushref pressed\ncall.i dbg_sprite_button 3\npopz.v\n"
                "pushref pressed\npush.s \"Press\"\nconv.s.v\ncall.i dbg_button 2\npopz.v\n"
                "push.s \"callbacks=\"\nconv.s.v\npush.s \"@@DbgRef1@@\"\nconv.s.v\ncall.i variable_global_exists 1\n"
                "call.i string 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\nexit\n";
  Script draw;
  draw.Do("draw_clear", {N(255)});  // red: the overlay's pixels stand out

  // A page of two 32 x 32 frames: red, then lime.
  const std::string page = work.Path() + "/page.png";
  const std::string make = "convert -size 64x32 xc:none -fill red -draw 'rectangle 0,0 31,31' -fill lime "
                           "-draw 'rectangle 32,0 63,31' PNG32:'" + page + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);

  kvb::GameBuilder b;
  b.textures.push_back({.width = 64, .height = 32, .data = ReadFile(page)});
  for (uint16_t i = 0; i < 2; ++i)
    b.texturePages.push_back({.x = uint16_t(32 * i), .width = 32, .height = 32, .cropWidth = 32, .cropHeight = 32,
                              .fullWidth = 32, .fullHeight = 32});
  b.sprites.push_back({.name = "spr_pad", .width = 32, .height = 32, .bboxRight = 31, .bboxBottom = 31, .pages = {0, 1}});
  b.header.debugDisabled = 1;
  b.header.displayName = "Overlay";
  kvb::ObjectRecord o;
  o.name = "opener";
  o.events = {{0, 0, b.AddCode("kvl_Object_opener_Create_0", createCode)},
              {8, 0, b.AddCode("kvl_Object_opener_Draw_0", draw.Code())}};
  b.objects = {o};
  b.AddScriptSource("pressed", "push.s \"pressed\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\nexit\n");
  game_script::StartRoomWithOne(b, "main");
  b.WriteBundle(bundle.Path());

  // In a fresh working folder: ImGui keeps its window-settings file there.
  const std::string shotPath = work.Path() + "/shot.png";
  const std::string out = RunInFolder(bundle, data, work, 10, shotPath).output;
  EXPECT_NE(out.find("hello from the game"), std::string::npos) << out;
  EXPECT_EQ(out.find("Unable to create a ref"), std::string::npos) << out;
  EXPECT_EQ(out.find("invalid reference"), std::string::npos) << out;
  EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
  EXPECT_EQ(out.find("needs to be function"), std::string::npos) << out;
  EXPECT_NE(out.find("callbacks=1"), std::string::npos) << out;  // the second callback's hidden global
  const std::vector<uint8_t> bytes = ReadFile(shotPath);
  ASSERT_FALSE(bytes.empty()) << out;
  int32_t w = 0, h = 0;
  uint8_t* pixels = ReadPNGToBlock(bytes.data(), uint32_t(bytes.size()), &w, &h, false);
  ASSERT_NE(pixels, nullptr);
  auto rgb = [&](int x, int y) {
    const uint8_t* p = pixels + (size_t(y) * size_t(w) + size_t(x)) * 4;
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  // The menu bar across the top: ImGui's dark grey (MenuBarBg 0.14), not the red game.
  const auto bar = rgb(w / 2, 5);
  EXPECT_LT(bar[0], 80) << bar[0] << " " << bar[1] << " " << bar[2];
  EXPECT_EQ(bar[0], bar[1]);
  // The game's red below and away from the windows.
  const auto game = rgb(w - 5, h - 5);
  EXPECT_GT(game[0], 200);
  EXPECT_LT(game[1], 50);
  // The frame-time window sits at ImGui's default place (60, 60) and is dark over the red.
  const auto fps = rgb(80, 90);
  EXPECT_LT(fps[0], 160) << fps[0] << " " << fps[1] << " " << fps[2];
  // The script's view at (330, 300): its dark body, not the red game.
  const auto view = rgb(450, 420);
  EXPECT_LT(view[0], 160) << view[0] << " " << view[1] << " " << view[2];
  // The sprite view shows the lime frame, 64 x 64, and none of the red one.
  int lime = 0, red = 0;
  for (int y = 300; y < 470 && y < h; ++y)
    for (int x = 20; x < 300 && x < w; ++x) {
      const auto c = rgb(x, y);
      lime += c[0] < 10 && c[1] > 245 && c[2] < 10;
      red += c[0] > 245 && c[1] < 10 && c[2] < 10;
    }
  EXPECT_GT(lime, 1500) << lime;
  EXPECT_LT(red, 50) << red;
  // Kept for a look when asked for.
  if (const char* keep = std::getenv("KV_KEEP_OVERLAY_SHOT")) std::filesystem::copy_file(shotPath, keep, std::filesystem::copy_options::overwrite_existing);
  FreeImagePixels(pixels);
}

}  // namespace

namespace {

struct OverlayRun {
  RunnerRun run;
  std::string shot;
};

// Writes the builder game to a bundle and runs it headless for `frames` frames with a screenshot.
OverlayRun RunOverlayGame(kvb::GameBuilder& b, TempFolder& bundle, TempFolder& work, int frames) {
  TempFolder data;
  b.WriteBundle(bundle.Path());
  OverlayRun r;
  r.shot = work.Path() + "/shot.png";
  r.run = RunInFolder(bundle, data, work, frames, r.shot);
  return r;
}

kvb::GameBuilder GameWithCreate(const std::string& createCode, const std::string& stepCode = "") {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  kvb::ObjectRecord o;
  o.name = "opener";
  o.events = {{0, 0, b.AddCode("kvl_Object_opener_Create_0", createCode)}};
  if (!stepCode.empty()) o.events.push_back({3, 0, b.AddCode("kvl_Object_opener_Step_0", stepCode)});
  b.objects = {o};
  game_script::StartRoomWithOne(b, "main");
  return b;
}

// Sliders over the widest ranges a script can give, and fonts that cannot be read, are drawn and
// refused without stopping the game; a real font still merges into the overlay's atlas.
TEST(OverlayGame, HugeSliderRangesAndBadFontsKeepTheGameRunning) {
  TempFolder bundle, work;
  Script create;
  create.Do("show_debug_overlay", {N(1), N(0)});
  create.Do("dbg_view", {T("Ranges"), N(1), N(20), N(60), N(400), N(300)});
  create.Do("variable_instance_set", {N(-1), T("a"), N(0.5)});
  create.Do("variable_instance_set", {N(-1), T("b"), N(7)});
  create.Set("ra", "ref_create", {N(-1), T("a")});
  create.Set("rb", "ref_create", {N(-1), T("b")});
  create.Do("dbg_slider", {V("ra")});                                     // up to 1.797e308
  create.Do("dbg_slider", {V("ra"), N(-1e300), N(1e300), T("wide"), N(1)});   // stepped
  create.Do("dbg_slider", {V("ra"), N(0), N(std::nan(""))});
  create.Do("dbg_slider_int", {V("rb"), N(-2147483648.0), N(2147483647.0)});
  create.Do("dbg_slider_int", {V("rb"), N(2000000000)});                  // minimum + 100
  create.Do("dbg_slider_int", {V("rb"), N(-2147483648.0), N(2147483647.0), T("stepped"), N(3)});
  create.Do("dbg_add_font_glyphs", {T("notfont.ttf")});
  create.Do("dbg_add_font_glyphs", {T("empty.ttf")});
  create.Do("dbg_add_font_glyphs", {T("dejavu.ttf"), N(0)});
  create.Do("dbg_add_font_glyphs", {T("dejavu.ttf"), N(14), N(5)});  // Cyrillic
  Script step;
  step.Do("show_debug_message", {T("stepped")});
  kvb::GameBuilder b = GameWithCreate(create.Code(), step.Code());
  std::filesystem::create_directories(bundle.Path() + "/games");
  std::ofstream(bundle.Path() + "/games/notfont.ttf") << "this is a text file, not a font\n";
  std::ofstream(bundle.Path() + "/games/empty.ttf") << "";
  std::filesystem::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", bundle.Path() + "/games/dejavu.ttf");
  const OverlayRun r = RunOverlayGame(b, bundle, work, 8);
  EXPECT_EQ(r.run.status, 0) << r.run.output;
  EXPECT_NE(r.run.output.find("dbg_add_font_glyphs: notfont.ttf is not a TrueType or OpenType font"), std::string::npos)
      << r.run.output;
  EXPECT_NE(r.run.output.find("dbg_add_font_glyphs: font size 0 is outside 1 to 512"), std::string::npos) << r.run.output;
  size_t steps = 0;
  for (size_t at = 0; (at = r.run.output.find("stepped\n", at)) != std::string::npos; ++at) ++steps;
  EXPECT_GE(steps, 7u) << r.run.output;
  const std::vector<uint8_t> bytes = ReadFile(r.shot);
  ASSERT_FALSE(bytes.empty()) << r.run.output;
  if (const char* keep = std::getenv("KV_KEEP_RANGES_SHOT")) std::filesystem::copy_file(r.shot, keep, std::filesystem::copy_options::overwrite_existing);
}

// Step code that types `keys` into the focused console, one character a frame: each frame presses
// the next character's key and releases the one before (no character may follow itself).
std::string TypingStep() {
  Script step;
  std::string code = "push.v global.t\npop.v.v global.tp\npush.v global.t\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.t\n";
  step.Set("pc", "string_char_at", {V("keys"), V("tp")});
  step.Set("pk", "ord", {V("pc")});
  step.Do("keyboard_key_release", {V("pk")});
  step.Set("c", "string_char_at", {V("keys"), V("t")});
  step.Set("k", "ord", {V("c")});
  step.Do("keyboard_key_press", {V("k")});
  return code + step.Code();
}

// Commands typed into the log console run scripts with their arguments (the global struct and
// an asset name among them), report what a script raises and let the game go on.
TEST(OverlayGame, ConsoleCommandsRunScriptsAndReportWhatTheyRaise) {
  TempFolder bundle, work;
  // \x01 presses a key that types nothing: a pause while the console takes its focus back.
  const std::string keys =
      "\x01\x02\x01\x02\x01hail global hail \"yo\"\x01\r\x01\x02\x01" "fail\x01\r\x01\x02\x01nosuch\x01\r\x01\x02\x01"
      "hail 3\x01\r\x01\x02\x01"
      // Tab shows the candidates for "hai" with the script first; Enter takes it, Enter runs it.
      "hai\x01\t\x01\x02\x01\r\x01\x02\x01\x02\x01\r\x01\x02\x01"
      // Escape (twice: the first leaves the line) clears a line before it runs.
      "nosuch\x01\x1b\x01\x02\x01\x1b\x01\x02\x01\x02\x01\r\x01\x02\x01";
  Script create;
  create.Do("show_debug_log", {N(1)});
  std::string createCode = create.Code();
  createCode.erase(createCode.size() - std::string("exit\n").size());
  std::string quoted;
  for (char c : keys) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", unsigned(uint8_t(c)));
    quoted += c == '"' || c < 32 ? std::string(escaped) : std::string(1, c);
  }
  createCode += "push.d 0\nconv.d.v\npop.v.v global.t\npush.s \"" + quoted + "\"\nconv.s.v\npop.v.v global.keys\nexit\n";
  kvb::GameBuilder b = GameWithCreate(createCode, TypingStep());
  // hail shows the types of its first three arguments and answers "hailed"; fail throws.
  b.AddScriptSource("hail",
                    "push.v arg.argument0\ncall.i typeof 1\npush.s \" \"\nconv.s.v\nadd.v.v\n"
                    "push.v arg.argument1\ncall.i typeof 1\nadd.v.v\npush.s \" \"\nconv.s.v\nadd.v.v\n"
                    "push.v arg.argument2\ncall.i typeof 1\nadd.v.v\ncall.i show_debug_message 1\npopz.v\n"
                    "push.s \"hailed\"\nconv.s.v\nret.v\n");
  b.AddScriptSource("fail", "push.s \"the command failed\"\nconv.s.v\ncall.i @@throw@@ 1\npopz.v\nexit\n");
  const OverlayRun r = RunOverlayGame(b, bundle, work, int(keys.size()) + 2);
  const std::string& out = r.run.output;
  EXPECT_EQ(r.run.status, 0) << out;
  EXPECT_NE(out.find(">hail global hail \"yo\"\nstruct ref string\nhailed\n"), std::string::npos) << out;
  const size_t failed = out.find(">fail\nERROR : ");
  ASSERT_NE(failed, std::string::npos) << out;
  EXPECT_LT(out.find("the command failed", failed), out.find(">nosuch", failed)) << out;
  EXPECT_NE(out.find(">nosuch\nERROR : unknown command \"nosuch\""), std::string::npos) << out;
  // The game went on past the error: the last command ran too.
  EXPECT_NE(out.find(">hail 3\nnumber undefined undefined\nhailed\n"), std::string::npos) << out;
  EXPECT_NE(out.find(">hail\nundefined undefined undefined\nhailed\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(">nosuch", out.find(">hail\nundefined")), std::string::npos) << out;
  if (const char* keep = std::getenv("KV_KEEP_CONSOLE_SHOT")) std::filesystem::copy_file(r.shot, keep, std::filesystem::copy_options::overwrite_existing);
}

// Light pixels (text) inside a rectangle of a screenshot.
int LightPixels(const std::string& shot, int x0, int y0, int x1, int y1) {
  const std::vector<uint8_t> bytes = ReadFile(shot);
  int32_t w = 0, h = 0;
  uint8_t* pixels = bytes.empty() ? nullptr : ReadPNGToBlock(bytes.data(), uint32_t(bytes.size()), &w, &h, false);
  if (!pixels) return -1;
  int count = 0;
  for (int y = y0; y < y1 && y < h; ++y)
    for (int x = x0; x < x1 && x < w; ++x) count += pixels[(size_t(y) * size_t(w) + size_t(x)) * 4 + 1] > 200;
  FreeImagePixels(pixels);
  return count;
}

// Lines printed in the first frames, before the log window is first opened in the sixth, are in it.
TEST(OverlayGame, TheLogHoldsLinesFromBeforeTheOverlayFirstOpened) {
  int light[2] = {};
  for (int early = 0; early < 2; ++early) {
    TempFolder bundle, work;
    std::string step = "push.v global.t\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.t\n";
    if (early) {
      step += "push.v global.t\npush.d 3\nconv.d.v\ncmp.v.v lt\nbf later\n";
      for (int line = 0; line < 12; ++line)
        step += "push.s \"" + std::string(60, '#') + "\"\nconv.s.v\ncall.i show_debug_message 1\npopz.v\n";
      step += "later:\n";
    }
    step += "push.v global.t\npush.d 6\nconv.d.v\ncmp.v.v eq\nbf done\npush.d 1\nconv.d.v\ncall.i show_debug_log 1\n"
            "popz.v\ndone:\nexit\n";
    kvb::GameBuilder b = GameWithCreate("push.d 0\nconv.d.v\npop.v.v global.t\nexit\n", step);
    const OverlayRun r = RunOverlayGame(b, bundle, work, 10);
    ASSERT_EQ(r.run.status, 0) << r.run.output;
    // The console window's text area at ImGui's default place.
    light[early] = LightPixels(r.shot, 60, 80, 560, 420);
    ASSERT_GE(light[early], 0) << r.run.output;
    if (const char* keep = std::getenv("KV_KEEP_EARLY_SHOT"); keep && early)
      std::filesystem::copy_file(r.shot, keep, std::filesystem::copy_options::overwrite_existing);
  }
  // Twelve lines of 60 '#' light far more of the window than the start-up lines they push out.
  EXPECT_GT(light[1], light[0] * 3 / 2) << light[0] << " " << light[1];
}

// audio_debug(true) opens the overlay with its audio window.
TEST(OverlayGame, AudioDebugOpensTheOverlayWithItsAudioWindow) {
  TempFolder bundle, work;
  Script create;
  create.Do("audio_debug", {N(1)});
  create.Show("is_debug_overlay_open", {});
  Script draw;
  draw.Do("draw_clear", {N(255)});
  kvb::GameBuilder b = GameWithCreate(create.Code());
  b.objects[0]->events.push_back({8, 0, b.AddCode("kvl_Object_opener_Draw_0", draw.Code())});
  const OverlayRun r = RunOverlayGame(b, bundle, work, 6);
  ASSERT_EQ(r.run.status, 0) << r.run.output;
  const std::vector<uint8_t> bytes = ReadFile(r.shot);
  int32_t w = 0, h = 0;
  uint8_t* pixels = bytes.empty() ? nullptr : ReadPNGToBlock(bytes.data(), uint32_t(bytes.size()), &w, &h, false);
  ASSERT_NE(pixels, nullptr) << r.run.output;
  // Dark (not the red game) across the menu bar and inside the audio window at ImGui's default
  // place; red far from both.
  int dark = 0;
  for (int y = 80; y < 200; ++y)
    for (int x = 70; x < 300; ++x) dark += pixels[(size_t(y) * size_t(w) + size_t(x)) * 4] < 160;
  const uint8_t* bar = pixels + (size_t(5) * size_t(w) + size_t(w / 2)) * 4;
  const uint8_t* corner = pixels + (size_t(h - 5) * size_t(w) + size_t(w - 5)) * 4;
  EXPECT_LT(bar[0], 80);
  EXPECT_GT(corner[0], 200);
  EXPECT_GT(dark, 230 * 120 / 2) << dark;
  FreeImagePixels(pixels);
  if (const char* keep = std::getenv("KV_KEEP_AUDIO_SHOT")) std::filesystem::copy_file(r.shot, keep, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
