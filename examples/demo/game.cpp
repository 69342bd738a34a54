// kv-demo-game: builds the demo game's bundle at build time, with every image, tile, sound and
// the replay drawn or written by code here, so the bundle carries no hand-made binaries:
//   kv-demo-game OUTDIR FACE.ttf [--sound]  ->  OUTDIR/games/game.ios (+ options.ini), the
//   TrueType face copied in as games/dejavusans.ttf, games/pickup.wav, games/music.wav and
//   games/replay.raw. --sound makes the game play the sounds through the audio built-ins.
//
// The game: a 1280 x 768 level of walls on a tiled backdrop, seen through a 640 x 360 camera that
// follows the player (arrow keys, the left stick or d-pad, or holding the mouse button where to
// go). Gems add 10 points with a burst of sparks; spikes take 5 and leave the player blinking
// for a second. P (or the gamepad's start button) pauses on a UI layer panel. The best score
// is kept in "demo.ini" in the save area. replay.raw is a raw input file of about 20 seconds of
// play for `-playback`; the game prints its score when the replay's last frame has run.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kvb/Backgrounds.h"
#include "kvb/GameBuilder.h"
#include "kvb/Objects.h"
#include "kvb/Rooms.h"
#include "kvb/Sprites.h"
#include "kvb/UILayers.h"
#include "platform/Splash.h"

namespace {

constexpr int kTile = 32, kCols = 40, kRows = 24;   // the level: 1280 x 768
constexpr int kViewW = 640, kViewH = 360;          // the window and the camera
constexpr int kReplayFrames = 1200;                // 20 seconds at 60 frames a second
constexpr int kSpeed = 4;                          // the player's pixels per frame

// ---- Assembly helpers: every value is a variable on the stack ----------------------------------
using Code = std::string;
Code Num(double d) {
  char text[64];
  snprintf(text, sizeof text, "push.d %.17g\nconv.d.v\n", d);
  return text;
}
Code Str(const std::string& s) { return "push.s \"" + s + "\"\nconv.s.v\n"; }
Code Glob(const std::string& name) { return "push.v global." + name + "\n"; }
Code Self(const std::string& name) { return "push.v self." + name + "\n"; }
Code Other(const std::string& name) { return "push.v other." + name + "\n"; }
Code Builtin(const std::string& name) { return "push.v builtin." + name + "\n"; }
Code Call(const std::string& fn, std::vector<Code> args = {}) {
  Code c;
  for (auto it = args.rbegin(); it != args.rend(); ++it) c += *it;
  return c + "call.i " + fn + " " + std::to_string(args.size()) + "\n";
}
Code Do(const Code& call) { return call + "popz.v\n"; }
Code SetGlob(const std::string& name, const Code& value) { return value + "pop.v.v global." + name + "\n"; }
Code SetSelf(const std::string& name, const Code& value) { return value + "pop.v.v self." + name + "\n"; }
Code Op(const char* op, const Code& a, const Code& b) { return a + b + op + ".v.v\n"; }
Code Add(const Code& a, const Code& b) { return Op("add", a, b); }
Code Sub(const Code& a, const Code& b) { return Op("sub", a, b); }
Code Mul(const Code& a, const Code& b) { return Op("mul", a, b); }
// A comparison leaves a bool; `kind` is lt le eq ne ge gt.
Code Cmp(const char* kind, const Code& a, const Code& b) { return a + b + "cmp.v.v " + kind + "\n"; }
Code Truth(const Code& value) { return value + "conv.v.b\n"; }

int g_Label = 0;
// `test` leaves a bool on the stack.
Code If(const Code& test, const Code& then, const Code& otherwise = "") {
  const std::string n = std::to_string(++g_Label);
  if (otherwise.empty()) return test + "bf skip" + n + "\n" + then + "skip" + n + ":\n";
  return test + "bf else" + n + "\n" + then + "b end" + n + "\nelse" + n + ":\n" + otherwise + "end" + n + ":\n";
}

// The frame-time figure: every frame's time from one Step to the next, in microseconds, and at
// the replay's end their median and worst. `counter` is the global counting frames from 0.
Code FrameTimes(const std::string& counter) {
  const Code now = SetGlob("frame_now", Call("get_timer", {}));
  const Code keep = If(Cmp("gt", Glob(counter), Num(0)),
                       Do(Call("array_push", {Glob("frame_times"), Sub(Glob("frame_now"), Glob("frame_last"))})));
  // Sorted ascending by passing true: a number there would name a function to compare with.
  const Code report =
      Do(Call("array_sort", {Glob("frame_times"), "push.b 1\nconv.b.v\n"})) +
      SetGlob("frame_n", Call("array_length", {Glob("frame_times")})) +
      Do(Call("show_debug_message",
              {Add(Add(Add(Str("Frame times over the replay (us): median "),
                           Call("string", {Call("array_get", {Glob("frame_times"), Call("floor", {Op("div", Glob("frame_n"), Num(2))})})})),
                       Str(", worst ")),
                   Call("string", {Call("array_get", {Glob("frame_times"), Sub(Glob("frame_n"), Num(1))})}))}));
  return now + keep + SetGlob("frame_last", Glob("frame_now")) +
         If(Cmp("eq", Glob(counter), Num(kReplayFrames - 1)), report);
}

// ---- Pictures ----------------------------------------------------------------------------------
struct Rgba {
  uint8_t r, g, b, a;
};
class Image {
 public:
  Image(int w, int h) : w(w), h(h), px(size_t(w) * h, Rgba{0, 0, 0, 0}) {}
  void Set(int x, int y, Rgba c) {
    if (x >= 0 && y >= 0 && x < w && y < h) px[size_t(y) * w + x] = c;
  }
  void Fill(int x0, int y0, int ww, int hh, Rgba c) {
    for (int y = y0; y < y0 + hh; ++y)
      for (int x = x0; x < x0 + ww; ++x) Set(x, y, c);
  }
  std::vector<uint8_t> Png(const std::string& scratch) const {
    std::vector<uint8_t> rgba(px.size() * 4);
    memcpy(rgba.data(), px.data(), rgba.size());
    if (!Png_WriteFile(scratch.c_str(), rgba.data(), w, h)) return {};
    std::ifstream in(scratch, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(scratch);
    return bytes;
  }
  int w, h;
  std::vector<Rgba> px;
};

// Places in the one atlas page (256 x 256).
struct Place {
  int x, y, w, h;
};
constexpr Place kTiles = {0, 0, 128, 32};       // four 32 x 32 tiles: none, stone, brick, moss
constexpr Place kBackdrop = {128, 0, 64, 64};   // the tiled backdrop
constexpr Place kPlayer = {0, 64, 96, 32};      // four 24 x 32 walking frames
constexpr Place kGem = {96, 64, 16, 16};
constexpr Place kSpike = {112, 64, 32, 16};
constexpr Place kPanel = {0, 128, 192, 96};     // the pause panel
constexpr Rgba kGemGold = {255, 208, 32, 255};  // a gem's body, which the test looks for

void DrawTile(Image& im, int x0, int kind) {
  for (int y = 0; y < kTile; ++y)
    for (int x = 0; x < kTile; ++x) {
      Rgba c{0, 0, 0, 0};
      if (kind == 1) {  // stone: grey with a bevel
        const int v = 110 + ((x * 7 + y * 13) % 11) - (x == 31 || y == 31 ? 40 : 0) + (x == 0 || y == 0 ? 40 : 0);
        c = {uint8_t(v), uint8_t(v), uint8_t(v + 12), 255};
      } else if (kind == 2) {  // brick: courses of 16 x 8 with mortar lines
        const int row = y / 8, off = (row % 2) * 8;
        const bool mortar = y % 8 == 7 || (x + off) % 16 == 15;
        c = mortar ? Rgba{70, 50, 45, 255} : Rgba{uint8_t(160 + (row * 17) % 30), 70, 50, 255};
      } else if (kind == 3) {  // stone with moss on top
        const int v = 105 + ((x * 5 + y * 11) % 13);
        c = y < 6 + (x * 3) % 4 ? Rgba{60, uint8_t(150 + (x * 7) % 40), 60, 255} : Rgba{uint8_t(v), uint8_t(v), uint8_t(v), 255};
      }
      if (kind) im.Set(x0 + x, kTiles.y + y, c);
    }
}

Image DrawAtlas() {
  Image im(256, 256);
  for (int t = 1; t < 4; ++t) DrawTile(im, kTiles.x + t * kTile, t);
  // Backdrop: deep blue with a faint diagonal lattice and a few stars.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool line = (x + y) % 32 == 0 || (x - y + 64) % 32 == 0;
      im.Set(kBackdrop.x + x, kBackdrop.y + y, line ? Rgba{30, 40, 80, 255} : Rgba{16, 22, 48, 255});
    }
  for (auto [x, y] : {std::pair{9, 13}, {41, 7}, {22, 45}, {55, 38}}) im.Set(kBackdrop.x + x, kBackdrop.y + y, {200, 210, 255, 255});
  // The player: a teal robot, its legs swinging over four frames.
  for (int f = 0; f < 4; ++f) {
    const int x0 = kPlayer.x + f * 24, y0 = kPlayer.y;
    im.Fill(x0 + 4, y0 + 2, 16, 14, {40, 200, 190, 255});    // head
    im.Fill(x0 + 7, y0 + 6, 3, 4, {20, 20, 30, 255});        // eyes
    im.Fill(x0 + 14, y0 + 6, 3, 4, {20, 20, 30, 255});
    im.Fill(x0 + 3, y0 + 16, 18, 9, {30, 150, 160, 255});    // body
    const int swing[4] = {0, 2, 0, -2};
    im.Fill(x0 + 6 + swing[f], y0 + 25, 4, 7, {230, 230, 240, 255});
    im.Fill(x0 + 14 - swing[f], y0 + 25, 4, 7, {230, 230, 240, 255});
  }
  // A gem: a gold diamond with a white glint.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if (std::abs(x - 7.5) + std::abs(y - 7.5) <= 8) im.Set(kGem.x + x, kGem.y + y, kGemGold);
  im.Fill(kGem.x + 5, kGem.y + 4, 2, 2, {255, 255, 255, 255});
  // A row of three red spikes.
  for (int s = 0; s < 3; ++s)
    for (int y = 0; y < 16; ++y) {
      const int half = (y * 5) / 16 + 1;
      for (int x = -half; x <= half; ++x) im.Set(kSpike.x + 5 + s * 11 + x, kSpike.y + y, {220, 40, 50, 255});
    }
  // The pause panel: a dark rounded box with an amber border.
  for (int y = 0; y < kPanel.h; ++y)
    for (int x = 0; x < kPanel.w; ++x) {
      const int dx = std::max({6 - x, x - (kPanel.w - 7), 0}), dy = std::max({6 - y, y - (kPanel.h - 7), 0});
      if (dx * dx + dy * dy > 36) continue;
      const bool edge = x < 3 || y < 3 || x >= kPanel.w - 3 || y >= kPanel.h - 3 || dx * dx + dy * dy > 16;
      im.Set(kPanel.x + x, kPanel.y + y, edge ? Rgba{245, 180, 60, 255} : Rgba{20, 24, 40, 255});
    }
  return im;
}

// ---- Sounds: 16-bit mono WAV at 22050 Hz ------------------------------------------------------
constexpr int kRate = 22050;
std::vector<uint8_t> Wav(const std::vector<float>& samples) {
  std::vector<uint8_t> out;
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i))); };
  auto u16 = [&](uint16_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); };
  const uint32_t bytes = uint32_t(samples.size() * 2);
  out.insert(out.end(), {'R', 'I', 'F', 'F'}), u32(36 + bytes);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}), u32(16), u16(1), u16(1), u32(kRate), u32(kRate * 2), u16(2), u16(16);
  out.insert(out.end(), {'d', 'a', 't', 'a'}), u32(bytes);
  for (float s : samples) u16(uint16_t(int16_t(std::lround(std::clamp(s, -1.0f, 1.0f) * 32000))));
  return out;
}
// Two rising square-ish blips.
std::vector<float> PickupSound() {
  std::vector<float> s(kRate * 18 / 100);
  for (size_t i = 0; i < s.size(); ++i) {
    const float t = float(i) / kRate, f = t < 0.06f ? 988.0f : 1319.0f;
    const float env = std::exp(-t * 14);
    s[i] = 0.35f * env * (std::sin(2 * float(M_PI) * f * t) > 0 ? 1.0f : -1.0f);
  }
  return s;
}
// Eight seconds of arpeggios over a bass line, ending where it starts so it loops cleanly.
std::vector<float> MusicLoop() {
  const float bass[4] = {110.0f, 87.31f, 130.81f, 98.0f};       // A, F, C, G
  const float chord[4][3] = {{440, 523.25f, 659.25f}, {349.23f, 440, 523.25f}, {392, 523.25f, 659.25f}, {392, 493.88f, 587.33f}};
  std::vector<float> s(size_t(kRate) * 8);
  for (size_t i = 0; i < s.size(); ++i) {
    const float t = float(i) / kRate;
    const int bar = int(t / 2) % 4, step = int(t * 8) % 3;
    const float local = std::fmod(t, 0.125f);
    const float note = chord[bar][step], env = std::exp(-local * 18);
    s[i] = 0.18f * env * std::sin(2 * float(M_PI) * note * t) + 0.16f * std::sin(2 * float(M_PI) * bass[bar] * t) *
                                                                     std::min(1.0f, std::fmod(t, 2.0f) * 50);
  }
  return s;
}

// ---- The level ---------------------------------------------------------------------------------
// '#' stone, '=' brick, '%' mossy stone, 'g' a gem, 's' spikes, '@' the player's start.
const char* const kLevel[kRows] = {
    "########################################",
    "#......................................#",
    "#.@.g.g.g.g.g.g.g.g.g.g.g.g...........g#",
    "#........................g.............#",
    "#..%%%%...........g......g.....%%%%....#",
    "#..####..%%%%%%%.........g.....####..g.#",
    "#..####..=======.........g.............#",
    "#.......g=======.....g...g......g......#",
    "#........=======.........g.............#",
    "#........................g.....=====...#",
    "#..........g.............g.....=====...#",
    "#...%%%%%................g.............#",
    "#...=====......g.........g.............#",
    "#..........g...........................#",
    "#..........g.g.g.g.s.g.g.g.......g.....#",
    "#..........g.......%%%%%%.........g....#",
    "#....g.....g.......======..............#",
    "#..........g...........................#",
    "#..........g......g........%%%%%%%.....#",
    "#...%%%%%%.............g...=======.....#",
    "#...======........................g....#",
    "#..........g........g..................#",
    "#.....g..............................g.#",
    "########################################",
};

// The replay's moves: arrow keys held for a number of frames, P tapped for the pause.
struct Move {
  int frames;
  int key;  // 0: nothing held
};
constexpr int kLeft = 37, kUp = 38, kRight = 39, kDown = 40, kPause = 80;
const Move kReplay[] = {
    {30, 0},     {184, kRight}, {90, kDown},  {40, kRight}, {50, kLeft}, {90, kDown},
    {116, kLeft}, {1, kPause},   {60, 0},      {1, kPause},  {30, kDown}, {90, kDown},
    {60, kUp},   {60, kRight},  {100, kLeft}, {60, kUp},    {114, 0},    {8, kLeft}, {16, kUp},
};

constexpr int kRawFrame = 5146, kRawHeld = 4112, kRawReleased = 4368, kRawPressed = 4624;
std::vector<uint8_t> ReplayFile() {
  std::vector<uint8_t> out;
  int held = 0, frames = 0;
  auto frame = [&](int key) {
    std::vector<uint8_t> f(kRawFrame, 0);
    if (key) f[kRawHeld + key] = 1;
    if (key && key != held) f[kRawPressed + key] = 1;
    if (held && held != key) f[kRawReleased + held] = 1;
    held = key;
    out.insert(out.end(), f.begin(), f.end());
    ++frames;
  };
  for (const Move& m : kReplay)
    for (int i = 0; i < m.frames; ++i) frame(m.key);
  while (frames < kReplayFrames) frame(0);
  return out;
}

int Page(kvb::GameBuilder& b, Place p, int w = 0, int h = 0, int dx = 0) {
  kvb::TexturePage t;
  t.x = uint16_t(p.x + dx), t.y = uint16_t(p.y);
  t.width = t.cropWidth = t.fullWidth = uint16_t(w ? w : p.w);
  t.height = t.cropHeight = t.fullHeight = uint16_t(h ? h : p.h);
  b.texturePages.push_back(t);
  return int(b.texturePages.size() - 1);
}

int Sprite(kvb::GameBuilder& b, const char* name, std::vector<int> pages, int w, int h, int ox, int oy) {
  kvb::SpriteRecord s;
  s.name = name;
  s.width = w, s.height = h;
  s.bboxLeft = 0, s.bboxTop = 0, s.bboxRight = w - 1, s.bboxBottom = h - 1;
  s.collisionKind = 1;  // a rectangle
  s.xorigin = ox, s.yorigin = oy;
  s.pages = std::move(pages);
  b.sprites.push_back(s);
  return int(b.sprites.size() - 1);
}

// demo_sound's body when the sounds are on: "music" (the first call, from the game's Create
// event) loads both WAV files from the bundle into buffer sounds (16-bit mono at 22050 Hz after
// the 44-byte header) and starts the music looping; "pickup" plays the blip, "hurt" the blip an
// octave down; "report", at the replay's end, prints whether the music still plays.
Code SoundScript() {
  // buffer_load gives a growing buffer, which buffer sounds refuse: the file is copied into a
  // fixed one of its size, which the sound keeps.
  auto load = [](const char* file, const char* var) {
    return SetGlob("snd_file", Call("buffer_load", {Str(file)})) +
           SetGlob("snd_size", Call("buffer_get_size", {Glob("snd_file")})) +
           SetGlob("snd_buffer", Call("buffer_create", {Glob("snd_size"), Num(0), Num(1)})) +
           Do(Call("buffer_copy", {Glob("snd_file"), Num(0), Glob("snd_size"), Glob("snd_buffer"), Num(0)})) +
           Do(Call("buffer_delete", {Glob("snd_file")})) +
           SetGlob(var, Call("audio_create_buffer_sound", {Glob("snd_buffer"), Num(4), Num(kRate), Num(44),
                                                           Sub(Glob("snd_size"), Num(44)), Num(0)}));
  };
  const Code kind = "push.v arg.argument0\n";
  return If(Cmp("eq", kind, Str("music")),
            load("pickup.wav", "snd_pickup") + load("music.wav", "snd_music") +
                Do(Call("audio_play_sound", {Glob("snd_music"), Num(0), "push.b 1\nconv.b.v\n"}))) +
         If(Cmp("eq", kind, Str("pickup")),
            Do(Call("audio_play_sound", {Glob("snd_pickup"), Num(1), "push.b 0\nconv.b.v\n"}))) +
         If(Cmp("eq", kind, Str("hurt")),
            SetGlob("snd_voice", Call("audio_play_sound", {Glob("snd_pickup"), Num(1), "push.b 0\nconv.b.v\n"})) +
                Do(Call("audio_sound_pitch", {Glob("snd_voice"), Num(0.5)}))) +
         If(Cmp("eq", kind, Str("report")),
            Do(Call("show_debug_message",
                    {Add(Str("Music playing: "), Call("string", {Call("audio_is_playing", {Glob("snd_music")})}))}))) +
         "exit\n";
}

// Indices fixed below, in the order the objects are written.
enum : int32_t { kObjGame = 0, kObjPlayer = 1, kObjGem = 2, kObjSpike = 3 };

void Build(kvb::GameBuilder& b, const std::string& scratch, bool sound) {
  b.header.debugDisabled = 1;
  b.header.displayName = "Kelvane Demo";
  b.header.projectName = "demo";
  b.header.windowWidth = kViewW;
  b.header.windowHeight = kViewH;
  b.header.fps = 60;
  b.options.emplace().flags = 0x10;
  b.options->windowColour = 0x202020;
  b.options->constants = {{"@@VersionMajor", "1"}, {"@@VersionMinor", "1"}};
  b.optionsIni.Set("iOS", "OrientLandscape", "True");

  const Image atlas = DrawAtlas();
  b.textures.push_back({.width = 256, .height = 256, .data = atlas.Png(scratch)});
  const int tilesPage = Page(b, kTiles);
  const int backPage = Page(b, kBackdrop);
  std::vector<int> walk;
  for (int f = 0; f < 4; ++f) walk.push_back(Page(b, kPlayer, 24, 32, f * 24));
  const int gemPage = Page(b, kGem), spikePage = Page(b, kSpike), panelPage = Page(b, kPanel);

  Sprite(b, "spr_tiles", {tilesPage}, kTiles.w, kTiles.h, 0, 0);           // 0
  Sprite(b, "spr_backdrop", {backPage}, 64, 64, 0, 0);                       // 1
  Sprite(b, "spr_player", walk, 24, 32, 12, 16);                             // 2
  Sprite(b, "spr_gem", {gemPage}, 16, 16, 8, 8);                             // 3
  Sprite(b, "spr_spikes", {spikePage}, 32, 16, 16, 0);                       // 4
  Sprite(b, "spr_panel", {panelPage}, kPanel.w, kPanel.h, kPanel.w / 2, kPanel.h / 2);             // 5

  kvb::BackgroundRecord set;
  set.name = "ts_level";
  set.texturePage = tilesPage;
  set.tileWidth = set.tileHeight = kTile;
  set.columns = 4;
  set.tileCount = 4;
  set.frameCount = 1;
  set.tilesetSprite = 0;
  for (uint32_t t = 0; t < 4; ++t) set.tileIds.push_back(t);
  b.backgrounds = {set};

  // Sounds: every call goes through demo_sound("music" | "pickup" | "hurt" | "report"), the one place the
  // game's audio lives. With `sound` off it plays nothing, so a runner without the audio
  // built-ins loads and runs the same game.
  b.AddScriptSource("demo_sound", sound ? SoundScript() : "exit\n", {.args = 1});

  // Sparks: gold for a gem, red for spikes.
  auto sparks = [](const char* var, double colour) {
    return SetGlob(var, Call("part_type_create")) +
           Do(Call("part_type_shape", {Glob(var), Num(1)})) +                       // a disk
           Do(Call("part_type_size", {Glob(var), Num(0.08), Num(0.2), Num(-0.002), Num(0)})) +
           Do(Call("part_type_colour1", {Glob(var), Num(colour)})) +
           Do(Call("part_type_alpha2", {Glob(var), Num(1), Num(0)})) +
           Do(Call("part_type_speed", {Glob(var), Num(1.5), Num(3.5), Num(-0.06), Num(0)})) +
           Do(Call("part_type_direction", {Glob(var), Num(0), Num(360), Num(0), Num(0)})) +
           Do(Call("part_type_life", {Glob(var), Num(20), Num(40)}));
  };
  const Code ini = Do(Call("ini_open", {Str("demo.ini")}));
  const Code gameCreate =
      SetGlob("frame_times", Call("array_create", {Num(0)})) + SetGlob("score", Num(0)) + SetGlob("frame", Num(0)) + SetGlob("paused", Num(0)) + ini +
      SetGlob("best", Call("ini_read_real", {Str("scores"), Str("best"), Num(0)})) + Do(Call("ini_close")) +
      SetGlob("font", Call("font_add", {Str("dejavusans.ttf"), Num(18), Num(1), Num(0), Num(32), Num(127)})) +
      SetGlob("walls", Call("layer_tilemap_get_id", {Str("Walls")})) + SetGlob("sparks", Call("part_system_create")) +
      sparks("gold", 0x20D0FF) + sparks("red", 0x3228DC) + Do(Call("demo_sound", {Str("music")})) + "exit\n";
  // The frame counter, the pause toggle and the replay's report.
  const Code pauseKey = Call("keyboard_check_pressed", {Num(kPause)});
  const Code padStart = Call("gamepad_button_check_pressed", {Num(0), Num(32778)});  // start
  const Code toggle = SetGlob("paused", Sub(Num(1), Glob("paused"))) +
                      Do(Call("layer_set_visible", {Str("Pause"), Glob("paused")}));
  const Code gameStep =
      FrameTimes("frame") + SetGlob("frame", Add(Glob("frame"), Num(1))) + If(Truth(pauseKey), toggle, If(Truth(padStart), toggle)) +
      If(Cmp("eq", Glob("frame"), Num(kReplayFrames)),
         Do(Call("show_debug_message", {Add(Add(Add(Str("Demo score after the replay: "), Call("string", {Glob("score")})),
                                                Str(", best ")),
                                            Call("string", {Glob("best")}))})) +
             Do(Call("demo_sound", {Str("report")}))) +
      "exit\n";
  // The score box, top left, in the TrueType face.
  const Code gameGui =
      Do(Call("draw_set_alpha", {Num(0.6)})) + Do(Call("draw_set_colour", {Num(0)})) +
      Do(Call("draw_rectangle", {Num(8), Num(8), Num(200), Num(70), Num(0)})) + Do(Call("draw_set_alpha", {Num(1)})) +
      Do(Call("draw_set_colour", {Num(0x3CB4F5)})) +
      Do(Call("draw_rectangle", {Num(8), Num(8), Num(200), Num(70), Num(1)})) +
      Do(Call("draw_set_font", {Glob("font")})) + Do(Call("draw_set_colour", {Num(0xFFFFFF)})) +
      Do(Call("draw_text", {Num(18), Num(12), Add(Str("Score  "), Call("string", {Glob("score")}))})) +
      Do(Call("draw_set_colour", {Num(0x40C0FF)})) +
      Do(Call("draw_text", {Num(18), Num(40), Add(Str("Best   "), Call("string", {Glob("best")}))})) +
      Do(Call("draw_set_colour", {Num(0xFFFFFF)})) + "exit\n";

  // The player: keys, then the gamepad's left stick and d-pad, then a held mouse button pulling
  // towards the pointer. Each axis moves on its own, so the player slides along walls.
  const Code keys =
      If(Truth(Call("keyboard_check", {Num(kRight)})), SetSelf("dx", Add(Self("dx"), Num(kSpeed)))) +
      If(Truth(Call("keyboard_check", {Num(kLeft)})), SetSelf("dx", Sub(Self("dx"), Num(kSpeed)))) +
      If(Truth(Call("keyboard_check", {Num(kDown)})), SetSelf("dy", Add(Self("dy"), Num(kSpeed)))) +
      If(Truth(Call("keyboard_check", {Num(kUp)})), SetSelf("dy", Sub(Self("dy"), Num(kSpeed))));
  const Code pad =
      SetSelf("ax", Call("gamepad_axis_value", {Num(0), Num(32785)})) +
      SetSelf("ay", Call("gamepad_axis_value", {Num(0), Num(32786)})) +
      If(Cmp("gt", Call("abs", {Self("ax")}), Num(0.3)), SetSelf("dx", Add(Self("dx"), Mul(Self("ax"), Num(kSpeed))))) +
      If(Cmp("gt", Call("abs", {Self("ay")}), Num(0.3)), SetSelf("dy", Add(Self("dy"), Mul(Self("ay"), Num(kSpeed))))) +
      If(Truth(Call("gamepad_button_check", {Num(0), Num(32784)})), SetSelf("dx", Add(Self("dx"), Num(kSpeed)))) +
      If(Truth(Call("gamepad_button_check", {Num(0), Num(32783)})), SetSelf("dx", Sub(Self("dx"), Num(kSpeed)))) +
      If(Truth(Call("gamepad_button_check", {Num(0), Num(32782)})), SetSelf("dy", Add(Self("dy"), Num(kSpeed)))) +
      If(Truth(Call("gamepad_button_check", {Num(0), Num(32781)})), SetSelf("dy", Sub(Self("dy"), Num(kSpeed))));
  const Code mouse = If(
      Truth(Call("mouse_check_button", {Num(1)})),
      SetSelf("d", Call("point_distance", {Self("x"), Self("y"), Builtin("mouse_x"), Builtin("mouse_y")})) +
          If(Cmp("gt", Self("d"), Num(kSpeed)),
             SetSelf("a", Call("point_direction", {Self("x"), Self("y"), Builtin("mouse_x"), Builtin("mouse_y")})) +
                 SetSelf("dx", Call("lengthdir_x", {Num(kSpeed), Self("a")})) +
                 SetSelf("dy", Call("lengthdir_y", {Num(kSpeed), Self("a")}))));
  auto clampAxis = [](const char* v) {
    return SetSelf(v, Call("clamp", {Self(v), Num(-kSpeed), Num(kSpeed)}));
  };
  const Code move =
      If(Truth(Call("place_meeting", {Add(Self("x"), Self("dx")), Self("y"), Glob("walls")})), "",
         SetSelf("x", Add(Self("x"), Self("dx")))) +
      If(Truth(Call("place_meeting", {Self("x"), Add(Self("y"), Self("dy")), Glob("walls")})), "",
         SetSelf("y", Add(Self("y"), Self("dy"))));
  const Code moving = Cmp("ne", Add(Call("abs", {Self("dx")}), Call("abs", {Self("dy")})), Num(0));
  const Code animate =
      If(moving, SetSelf("image_index", Op("mod", Call("floor", {Op("div", Glob("frame"), Num(6))}), Num(4))),
         SetSelf("image_index", Num(0))) +
      If(Cmp("lt", Self("dx"), Num(0)), SetSelf("image_xscale", Num(-1))) +
      If(Cmp("gt", Self("dx"), Num(0)), SetSelf("image_xscale", Num(1)));
  const Code blink =
      If(Cmp("gt", Self("hurt"), Num(0)),
         SetSelf("hurt", Sub(Self("hurt"), Num(1))) +
             SetSelf("image_alpha", Num(1)) +
             If(Cmp("lt", Op("mod", Self("hurt"), Num(8)), Num(4)), SetSelf("image_alpha", Num(0.35))),
         SetSelf("image_alpha", Num(1)));
  const Code playerCreate = SetSelf("image_speed", Num(0)) + SetSelf("hurt", Num(0)) + "exit\n";
  const Code playerStep = If(Truth(Glob("paused")), "exit\n") + SetSelf("dx", Num(0)) + SetSelf("dy", Num(0)) + keys +
                          pad + mouse + clampAxis("dx") + clampAxis("dy") + move + animate + blink + "exit\n";

  // Collisions, from the player's side: `other` is the gem or the spikes.
  const Code saveBest =
      If(Cmp("gt", Glob("score"), Glob("best")),
         SetGlob("best", Glob("score")) + ini +
             Do(Call("ini_write_real", {Str("scores"), Str("best"), Glob("best")})) + Do(Call("ini_close")));
  const Code gotGem = SetGlob("score", Add(Glob("score"), Num(10))) + saveBest +
                      Do(Call("part_particles_create", {Glob("sparks"), Other("x"), Other("y"), Glob("gold"), Num(14)})) +
                      Do(Call("demo_sound", {Str("pickup")})) + Do(Call("instance_destroy", {Other("id")})) + "exit\n";
  const Code hitSpikes =
      If(Cmp("eq", Self("hurt"), Num(0)),
         SetSelf("hurt", Num(60)) + SetGlob("score", Call("max", {Num(0), Sub(Glob("score"), Num(5))})) +
             Do(Call("part_particles_create", {Glob("sparks"), Self("x"), Self("y"), Glob("red"), Num(20)})) +
             Do(Call("demo_sound", {Str("hurt")}))) +
      "exit\n";
  // Gems bob on a slow sine.
  const Code gemCreate = SetSelf("baseY", Self("y")) + SetSelf("phase", Op("mod", Add(Self("x"), Self("baseY")), Num(60))) + "exit\n";
  const Code gemStep =
      SetSelf("y", Add(Self("baseY"),
                       Call("round", {Mul(Num(2), Call("dsin", {Mul(Add(Glob("frame"), Self("phase")), Num(6))}))}))) +
      "exit\n";

  kvb::ObjectRecord game, player, gem, spikes;
  game.name = "obj_game";
  game.events = {{0, 0, b.AddCode("kvl_Object_obj_game_Create_0", gameCreate)},
                 {3, 0, b.AddCode("kvl_Object_obj_game_Step_0", gameStep)},
                 {8, 64, b.AddCode("kvl_Object_obj_game_Draw_64", gameGui)}};
  player.name = "obj_player";
  player.sprite = 2;
  player.depth = -10;
  player.events = {{0, 0, b.AddCode("kvl_Object_obj_player_Create_0", playerCreate)},
                   {3, 0, b.AddCode("kvl_Object_obj_player_Step_0", playerStep)},
                   {4, kObjGem, b.AddCode("kvl_Object_obj_player_Collision_obj_gem", gotGem)},
                   {4, kObjSpike, b.AddCode("kvl_Object_obj_player_Collision_obj_spikes", hitSpikes)}};
  gem.name = "obj_gem";
  gem.sprite = 3;
  gem.events = {{0, 0, b.AddCode("kvl_Object_obj_gem_Create_0", gemCreate)},
                {3, 0, b.AddCode("kvl_Object_obj_gem_Step_0", gemStep)}};
  spikes.name = "obj_spikes";
  spikes.sprite = 4;
  b.objects = {game, player, gem, spikes};

  // The room: the walls as a tilemap, the things placed from the level's letters.
  kvb::RoomRecord room;
  room.name = "rm_level";
  room.width = kCols * kTile, room.height = kRows * kTile;
  room.speed = 60;
  room.flags = 1;  // views on
  kvb::RoomView camera;
  camera.visible = true;
  camera.width = camera.portWidth = kViewW;
  camera.height = camera.portHeight = kViewH;
  camera.borderX = kViewW / 2 - 40, camera.borderY = kViewH / 2 - 30;
  camera.follow = kObjPlayer;
  room.views = {camera};
  int32_t id = 100000;
  auto place = [&](int32_t object, int x, int y) {
    kvb::RoomInstance i;
    i.object = object, i.x = x, i.y = y, i.id = ++id;
    room.instances.push_back(i);
    return i.id;
  };
  std::vector<int32_t> things;
  things.push_back(place(kObjGame, 0, 0));
  std::vector<uint32_t> cells;
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) {
      const char ch = kLevel[r][c];
      cells.push_back(ch == '#' ? 1 : ch == '=' ? 2 : ch == '%' ? 3 : 0);
      const int cx = c * kTile + kTile / 2, cy = r * kTile + kTile / 2;
      if (ch == '@') things.push_back(place(kObjPlayer, cx, cy));
      if (ch == 'g') things.push_back(place(kObjGem, cx, cy));
      if (ch == 's') things.push_back(place(kObjSpike, cx, r * kTile + kTile / 2));
    }
  b.header.lastInstanceId = uint32_t(id);
  kvb::RoomLayer actors;
  actors.name = "Instances";
  actors.id = 1;
  actors.instances = things;
  kvb::RoomLayer walls;
  walls.name = "Walls";
  walls.id = 2;
  walls.depth = 100;
  walls.type = kvb::kLayerTilemap;
  walls.tileset = 0;
  walls.cellsWide = kCols, walls.cellsHigh = kRows;
  walls.cellStream = kvb::EncodeTileRuns(cells);
  kvb::RoomLayer back;
  back.name = "Backdrop";
  back.id = 3;
  back.depth = 200;
  back.type = kvb::kLayerBackground;
  back.background.sprite = 1;
  back.background.htiled = back.background.vtiled = true;
  room.layers = {actors, walls, back};
  b.rooms = {room};
  b.header.roomOrder = {0};

  // The pause panel: a GUI layer, hidden until P is pressed, centring the panel and its text.
  kvb::UINodeRecord panel;
  panel.type = 5;
  panel.sprite.name = "panel";
  panel.sprite.index = 5;
  panel.sprite.flex.anchor = 4;  // middle centre
  kvb::UINodeRecord label;
  label.type = 6;
  label.text.name = "paused";
  label.text.font = -1;
  label.text.text = "PAUSED";
  label.text.flex.anchor = 4;
  label.text.origin = 4;  // the text's own middle on the anchor
  label.text.frameWidth = label.text.frameHeight = -1;
  label.text.scaleX = label.text.scaleY = 2;
  label.text.colour = 0xFF40C0FF;
  kvb::UINodeRecord box;
  box.flex.name = "box";
  box.flex.width = {float(kPanel.w), 1};
  box.flex.height = {float(kPanel.h), 1};
  box.children = {label, panel};  // the first child is drawn last, on top
  kvb::UILayerRecord pause;
  pause.name = "Pause";
  pause.layerType = 1;
  pause.visible = false;
  pause.style.justifyContent = 1;  // centre
  pause.style.alignItems = 2;      // centre
  pause.children = {box};
  b.uiLayers = {pause};
}

bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
  const bool sound = argc == 4 && !strcmp(argv[3], "--sound");
  if (argc != 3 && !sound) {
    fprintf(stderr, "usage: kv-demo-game OUTDIR FACE.ttf [--sound]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1], games = dir / "games";
  try {
    std::filesystem::create_directories(games);
    kvb::GameBuilder b;
    Build(b, (dir / "atlas.tmp.png").string(), sound);
    if (b.textures.front().data.empty()) throw std::runtime_error("cannot draw the atlas");
    b.WriteBundle(dir.string());
    std::filesystem::copy_file(argv[2], games / "dejavusans.ttf", std::filesystem::copy_options::overwrite_existing);
    if (!WriteFile(games / "pickup.wav", Wav(PickupSound())) || !WriteFile(games / "music.wav", Wav(MusicLoop())) ||
        !WriteFile(games / "replay.raw", ReplayFile()))
      throw std::runtime_error("cannot write the sounds or the replay");
  } catch (const std::exception& e) {
    fprintf(stderr, "kv-demo-game: %s\n", e.what());
    return 1;
  }
  return 0;
}
