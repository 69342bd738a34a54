// End-to-end games for the built-in families: assembly for a global script made of built-in calls
// whose results are dropped, kept in globals or shown, and the run of the runner executable on
// the game that reports the lines the script showed.
#pragma once
#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kvb/GameBuilder.h"
#include "support/RunnerRun.h"
#include "support/TempFolder.h"

namespace game_script {

struct Arg {
  char kind;  // 'd' number, 's' text, 'v' global variable
  double number;
  std::string text;
};
inline Arg N(double d) { return {'d', d, ""}; }
inline Arg T(const char* s) { return {'s', 0, s}; }
inline Arg V(const char* name) { return {'v', 0, name}; }

class Script {
 public:
  void Do(const char* fn, std::vector<Arg> args) { Call(fn, args), m_Code += "popz.v\n"; }
  void Set(const char* var, const char* fn, std::vector<Arg> args) {
    Call(fn, args);
    m_Code += std::string("pop.v.v global.") + var + "\n";
  }
  void Show(const char* fn, std::vector<Arg> args) {
    Call(fn, args);
    m_Code += "call.i show_debug_message 1\npopz.v\n";
  }
  void ShowVar(const char* var) { Show("", {V(var)}); }
  // A real shown through string_format with that many decimals.
  void ShowReal(const char* fn, std::vector<Arg> args, int decimals = 6) {
    Set("r", fn, args);
    Show("string_format", {V("r"), N(0), N(decimals)});
  }
  std::string Code() const { return m_Code + "exit\n"; }

 private:
  void Push(const Arg& a) {
    char number[64];
    switch (a.kind) {
      case 'd': snprintf(number, sizeof number, "%.17g", a.number); m_Code += std::string("push.d ") + number + "\nconv.d.v\n"; break;
      case 's': m_Code += "push.s \"" + a.text + "\"\nconv.s.v\n"; break;
      default: m_Code += "push.v global." + a.text + "\n"; break;
    }
  }
  // Arguments go on the stack last first; "" pushes the one argument as it is.
  void Call(const char* fn, const std::vector<Arg>& args) {
    for (auto it = args.rbegin(); it != args.rend(); ++it) Push(*it);
    if (*fn) m_Code += std::string("call.i ") + fn + " " + std::to_string(args.size()) + "\n";
  }
  std::string m_Code;
};

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What a run of the game shows: the whole console output, and the lines its global script
// printed (between the script preparation and the timelines' preparation).
struct GameRun {
  std::string output;
  std::vector<std::string> shown;
  bool ok = false;
};

// The game's only room, first in the room order, holding one instance (id 100001) of object 0
// at (x, y); the caller may size or rename it.
inline kvb::RoomRecord& StartRoomWithOne(kvb::GameBuilder& b, const char* name, int32_t x = 0, int32_t y = 0) {
  kvb::RoomInstance placed;
  placed.x = x, placed.y = y;
  placed.id = 100001;
  kvb::RoomRecord room;
  room.name = name;
  room.instances = {placed};
  b.rooms = {room};
  b.header.roomOrder = {0};
  b.header.lastInstanceId = 100001;
  return *b.rooms.front();
}

// The room's layers: a background layer of one opaque colour under an instance layer holding the
// instance StartRoomWithOne places.
inline void BackdropUnderTheOne(kvb::RoomRecord& room, uint32_t colour) {
  kvb::RoomLayer backdrop;
  backdrop.name = "Backdrop";
  backdrop.id = 1;
  backdrop.type = kvb::kLayerBackground;
  backdrop.depth = 100;
  backdrop.background.colour = colour;
  kvb::RoomLayer actors;
  actors.name = "Actors";
  actors.id = 2;
  actors.type = kvb::kLayerInstances;
  actors.instances = {100001};
  room.layers = {backdrop, actors};
}

// Starts the runner on a bundle already written, with its data folder in `data`: the options'
// game is the bundle's and their save area `data`.
inline RunnerProcess StartBundle(const std::string& bundle, const TempFolder& data, RunnerOptions options) {
  options.game = BundleGame(bundle);
  options.dataHome = data.Path();
  return RunnerProcess(options);
}
inline RunnerProcess StartBundle(const TempFolder& bundle, const TempFolder& data, RunnerOptions options) {
  return StartBundle(bundle.Path(), data, std::move(options));
}
// The same run, to its end.
inline RunnerRun RunBundle(const std::string& bundle, const TempFolder& data, RunnerOptions options) {
  return StartBundle(bundle, data, std::move(options)).Finish();
}
inline RunnerRun RunBundle(const TempFolder& bundle, const TempFolder& data, RunnerOptions options) {
  return RunBundle(bundle.Path(), data, std::move(options));
}

// The same run with the bundle named by its folder (--bundle DIR), not its game file.
inline RunnerRun RunBundleFolder(const TempFolder& bundle, const TempFolder& data, int frames) {
  RunnerOptions options;
  options.frames = frames;
  options.args = {"--bundle", bundle.Path()};
  options.dataHome = data.Path();
  return RunRunner(options);
}

// Runs the runner headless on a bundle already written, for `frames` frames, with its data folder
// in `data`; with a screenshot path the last frame is saved there; `environment` is set over the
// test's own (such as leak_check::Environment's). The whole console output.
inline std::string RunBundle(const TempFolder& bundle, const TempFolder& data, int frames,
                             const std::string& screenshot = "",
                             const std::map<std::string, std::string>& environment = {}) {
  RunnerOptions options;
  options.frames = frames;
  options.screenshot = screenshot;
  for (const auto& [name, value] : environment) options.env[name] = value;
  return RunBundle(bundle, data, options).output;
}

// Writes the builder's game as a bundle and runs the runner on it for five headless frames, with
// its data folder in `data`.
inline GameRun RunBuilder(kvb::GameBuilder& b, const TempFolder& data) {
  if (b.rooms.empty() && b.header.roomOrder.empty()) {
    b.rooms.emplace_back(kvb::RoomRecord{});  // a game starts in a room
    b.rooms.back()->name = "rm_start";
    b.header.roomOrder = {0};
  }
  TempFolder bundle;
  b.WriteBundle(bundle.Path());
  GameRun run;
  run.output = RunBundle(bundle, data, 5);
  const std::string from = "Script_Prepare() \n", to = "TimeLine_Prepare() ";
  const size_t start = run.output.find(from), end = run.output.find(to);
  if (start == std::string::npos || end == std::string::npos || end < start) return run;
  run.shown = Lines(run.output.substr(start + from.size(), end - start - from.size()));
  run.ok = true;
  return run;
}

// Writes a bundle holding the script as the game's one global script and runs it (RunBuilder).
inline GameRun RunGame(const char* name, const Script& script, const TempFolder& data) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = name;
  std::string code = std::string("kvl_GlobalScript_") + name;
  for (char& c : code) c = char(tolower(static_cast<unsigned char>(c)));
  b.AddGlobalScript(b.AddCode(code, script.Code()));
  return RunBuilder(b, data);
}

}  // namespace game_script
