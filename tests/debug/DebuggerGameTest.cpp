// A debug-built game run by the runner, driven by a stand-in debugger over loopback: it reads the
// game data, breaks on a condition inside a script, reads the paused state, evaluates a watch,
// steps over, resumes and finds the game's console lines in the frame status. A second run
// writes the profiler's report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "kvb/Assembler.h"
#include "kvb/DebugExpression.h"
#include "kvb/GameBuilder.h"
#include "kvb/Objects.h"
#include "kvb/Textures.h"
#include "support/DebuggerClient.h"
#include "support/FreePort.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

// The script the breakpoint goes into: one instruction a line, so that a step over moves one
// instruction on.
const char kBump[] =
    "push.v global.counter\n"
    "push.i 1\n"
    "add.i.v\n"
    "pop.v.v global.counter\n"
    "push.s \"bumped\"\n"
    "conv.s.v\n"
    "call.i show_debug_message 1\n"
    "popz.v\n"
    "push.i 0\n"
    "conv.i.v\n"
    "ret.v\n";

// Byte offset of the n-th instruction of an assembly text.
uint32_t InstructionOffset(const char* text, size_t n) {
  const kvb::AssembledCode code = kvb::Assemble(text, [](std::string_view) { return 0u; });
  return code.spans.at(n).word * 4;
}

class Reply {
 public:
  explicit Reply(std::vector<uint8_t> b) : bytes(std::move(b)) {}
  template <class T>
  T Get() {
    T v{};
    if (at + sizeof(T) > bytes.size()) {
      ok = false;
      return v;
    }
    std::memcpy(&v, bytes.data() + at, sizeof(T));
    at += sizeof(T);
    return v;
  }
  uint32_t U32() { return Get<uint32_t>(); }
  std::string String() {
    const uint32_t n = U32();
    if (!ok || n == 0 || at + n > bytes.size()) {
      ok = false;
      return "";
    }
    std::string s(reinterpret_cast<const char*>(bytes.data() + at), n - 1);
    at += n;
    return s;
  }
  // A value record (the kinds the test meets).
  double Number() {
    const uint32_t kind = U32();
    if ((kind & 0xFFFFFF) == 0 || (kind & 0xFFFFFF) == 13) return Get<double>();
    if ((kind & 0xFFFFFF) == 7) return Get<int32_t>();
    if ((kind & 0xFFFFFF) == 15) return int32_t(Get<int64_t>());  // a reference: its index
    ok = false;
    return 0;
  }
  std::vector<uint8_t> bytes;
  size_t at = 0;
  bool ok = true;
};

uint32_t Tag(const char* t) {
  return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
         uint32_t(uint8_t(t[3]));
}

struct GameData {
  std::map<std::string, uint32_t> codeIndex;  // code name -> index
  std::map<std::string, uint64_t> scriptAddress;
  std::map<std::string, uint64_t> eventAddress;  // event code name -> code address
  std::map<std::string, int32_t> variables;   // name -> slot id
  std::vector<std::string> rooms;
  std::vector<std::pair<std::string, uint32_t>> instanceCode;  // creation-code name, instance id
  uint32_t roomCode = 0;
  std::vector<std::string> timelines;
  std::vector<std::pair<uint32_t, uint32_t>> moments;  // step, code index
  bool ok = false;
  std::string stage;  // where the read stopped
};

// Reads the game-data packet as the debugger does, up to the script list.
GameData ReadGameData(Reply r) {
  GameData d;
  r.U32();
  if (r.U32() != r.bytes.size() || r.U32() != 2) { d.stage = "header"; return d; }
  if (r.U32() != Tag("VER_") || r.U32() != 22 || r.U32() != 3) { d.stage = "VER_"; return d; }
  if (r.U32() != Tag("CODE")) { d.stage = "CODE"; return d; }
  const uint32_t codes = r.U32();
  for (uint32_t i = 0; i < codes && r.ok; ++i) {
    const uint32_t index = r.U32();
    d.codeIndex[r.String()] = index;
  }
  if (r.U32() != Tag("OBJ_")) { d.stage = "OBJ_"; return d; }
  const uint32_t objects = r.U32();
  for (uint32_t o = 0; o < objects && r.ok; ++o) {
    for (int k = 0; k < 6; ++k) r.U32();
    r.String();
    for (int type = 0; type < 15; ++type) {
      const uint32_t events = r.U32();
      for (uint32_t e = 0; e < events && r.ok; ++e) {
        r.U32();
        r.U32();
        const uint64_t address = r.Get<uint64_t>();
        d.eventAddress[r.String()] = address;
      }
    }
  }
  if (r.U32() != Tag("SCRT")) { d.stage = "SCRT"; return d; }
  const uint32_t scripts = r.U32();
  for (uint32_t s = 0; s < scripts && r.ok; ++s) {
    if (r.U32() == 0xFFFFFFFFu) {
      r.String();
      continue;
    }
    const uint64_t address = r.Get<uint64_t>();
    r.Get<uint64_t>();
    d.scriptAddress[r.String()] = address;
  }
  if (r.U32() != Tag("FUNC")) { d.stage = "FUNC"; return d; }
  const uint32_t builtins = r.U32();
  for (uint32_t f = 0; f < builtins && r.ok; ++f) r.String();
  const uint32_t names = r.U32();
  for (uint32_t v = 0; v < names && r.ok; ++v) {
    const int32_t id = r.Get<int32_t>();
    d.variables[r.String()] = id;
  }
  if (r.U32() != Tag("CCOD")) { d.stage = "CCOD"; return d; }
  const uint32_t rooms = r.U32();
  for (uint32_t room = 0; room < rooms && r.ok; ++room) {
    d.rooms.push_back(r.String());
    d.roomCode = r.U32();
    if (d.roomCode != 0xFFFFFFFFu) r.Get<uint64_t>();
    const uint32_t k = r.U32();
    for (uint32_t i = 0; i < k && r.ok; ++i) {
      r.U32();
      r.Get<uint64_t>();
      const std::string name = r.String();
      d.instanceCode.emplace_back(name, r.U32());
    }
  }
  if (r.U32() != Tag("UICC") || r.U32() != 0) { d.stage = "UICC"; return d; }
  if (r.U32() != Tag("TMLN")) { d.stage = "TMLN"; return d; }
  const uint32_t timelines = r.U32();
  for (uint32_t t = 0; t < timelines && r.ok; ++t) {
    d.timelines.push_back(r.String());
    const uint32_t moments = r.U32();
    for (uint32_t m = 0; m < moments && r.ok; ++m) {
      const uint32_t step = r.U32(), code = r.U32();
      r.Get<uint64_t>();
      d.moments.emplace_back(step, code);
    }
  }
  d.ok = r.ok && r.at == r.bytes.size();
  if (!d.ok) d.stage = "end";
  return d;
}

std::vector<uint8_t> U32s(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> b;
  for (uint32_t w : words) DebuggerClient::Put(b, w);
  return b;
}

// The game's 2 x 2 texture page, which the image request reads back.
const std::vector<uint8_t> kPagePixels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128};

// The game: a global script zeroes the counter, an object's step calls the script each frame.
kvb::GameBuilder MakeGame(int port, bool debug) {
  kvb::GameBuilder b;
  b.header.displayName = "Debugger";
  b.header.debugDisabled = debug ? 0 : 1;
  b.header.debuggerPort = uint32_t(port);
  b.debugInfo.emplace().instanceNames = {"inst_ticker_creation"};
  b.AddScriptSource("bump", kBump);
  b.AddGlobalScript(b.AddCode("init",
                              "push.d 0\npop.v.d global.counter\n"
                              "push.d 4\nconv.d.v\npush.d 8\nconv.d.v\ncall.i surface_create 2\npop.v.v global.surf\n"
                              "exit"));
  b.textures.push_back({.width = 2, .height = 2, .data = kvb::EncodeFIOQ(kPagePixels.data(), 2, 2)});
  kvb::ObjectRecord o;
  o.name = "ticker";
  o.events = {{3, 0, b.AddCode("kvl_Object_ticker_Step_0", "call.i bump 0\npopz.v\nexit")}};
  b.objects = {o};
  kvb::RoomRecord& room = game_script::StartRoomWithOne(b, "main");
  room.creationCode = b.AddCode("kvl_Room_main_Create", "exit");
  room.instances[0].creationCode = b.AddCode("kvl_RoomCreate_ticker", "exit");
  kvb::TimelineRecord timeline;
  timeline.name = "tl_unused";
  timeline.moments = {{5, b.AddCode("kvl_Timeline_tl_unused_5", "exit")}};
  b.timelines = {timeline};
  return b;
}

// How long the test waits for the runner at most at any one point: far above what a loaded
// machine needs, and still under the runner's own time limit.
constexpr auto kPatience = std::chrono::seconds(30);

// A headless run of `frames` frames, killed when it is still going after a minute.
RunnerOptions Limited(int frames) {
  RunnerOptions options;
  options.frames = frames;
  options.seconds = 60;
  return options;
}

struct Paused {
  uint64_t code = 0;
  uint32_t position = 0;
};

// Polls the state request until the game is paused; its code address and position.
bool WaitForPause(DebuggerClient& client, Paused* where) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < until) {
    Reply r(client.Request(11, U32s({0})));
    r.U32();
    r.U32();
    if (r.U32() != 11) {
      ADD_FAILURE() << "state reply of " << r.bytes.size() << " bytes";
      return false;
    }
    if (r.U32() == 1) {
      r.U32();
      r.Get<uint64_t>();
      where->code = r.Get<uint64_t>();
      where->position = r.U32();
      return r.ok;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

TEST(DebuggerGame, BreaksOnAConditionStepsAndResumes) {
  const int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  TempFolder bundle, data;
  kvb::GameBuilder b = MakeGame(port, true);
  b.WriteBundle(bundle.Path());
  RunnerProcess run = game_script::StartBundle(bundle, data, Limited(40));

  DebuggerClient client;
  ASSERT_TRUE(client.Connect(port, 45));
  // The debug-information file, byte for byte after the magic and the size.
  {
    const std::vector<uint8_t> info = client.Request(21);
    std::ifstream file(bundle.Path() + "/games/game.qzdebug", std::ios::binary);
    const std::vector<uint8_t> onDisk{std::istreambuf_iterator<char>(file), {}};
    ASSERT_FALSE(onDisk.empty());
    ASSERT_EQ(info.size(), onDisk.size() + 8);
    EXPECT_TRUE(std::equal(onDisk.begin(), onDisk.end(), info.begin() + 8));
  }
  GameData game = ReadGameData(Reply(client.Request(2)));
  // Whatever happens next, the game must not be left waiting for breakpoints.
  struct Release {
    DebuggerClient& c;
    bool armed = true;
    ~Release() {
      if (!armed) return;
      c.Send(9, U32s({0}));
      c.Close();
    }
  } release{client};
  ASSERT_TRUE(game.ok) << game.stage;
  // The builder's names: the script's code and the script itself.
  ASSERT_TRUE(game.codeIndex.count("kvl_Script_bump"));
  ASSERT_TRUE(game.codeIndex.count("kvl_Object_ticker_Step_0"));
  ASSERT_TRUE(game.scriptAddress.count("bump"));
  EXPECT_TRUE(game.variables.count("counter"));
  EXPECT_EQ(game.rooms, std::vector<std::string>{"main"});
  EXPECT_EQ(game.roomCode, game.codeIndex["kvl_Room_main_Create"]);
  ASSERT_EQ(game.instanceCode.size(), 1u);
  EXPECT_EQ(game.instanceCode[0].first, "inst_ticker_creation");
  EXPECT_EQ(game.instanceCode[0].second, 100001u);
  EXPECT_EQ(game.timelines, std::vector<std::string>{"tl_unused"});
  ASSERT_EQ(game.moments.size(), 1u);
  EXPECT_EQ(game.moments[0].first, 5u);
  const uint64_t bump = game.scriptAddress["bump"];
  ASSERT_NE(bump, 0u);

  // Break at the message push once the counter has reached 3 (counter - 2 > 0.5).
  const uint32_t at = InstructionOffset(kBump, 4);
  const std::vector<uint8_t> condition =
      kvb::WriteDebugExpression("global.counter > 2", "push.v global.counter\npush.d 2\nsub.d.v\nret.v");
  release.armed = false;
  std::vector<uint8_t> breakpoints = U32s({1});
  DebuggerClient::Put(breakpoints, bump + at);
  DebuggerClient::Put(breakpoints, 1u);
  DebuggerClient::Put(breakpoints, uint32_t(condition.size()));
  DebuggerClient::PutBytes(breakpoints, condition);
  ASSERT_TRUE(client.Send(9, breakpoints));

  Paused where;
  if (!WaitForPause(client, &where)) {
    client.Close();
    FAIL() << run.Finish().output;
  }
  EXPECT_EQ(where.code, bump);
  EXPECT_EQ(where.position, at);

  // The call stack: the script was called by the step event of the placed instance.
  {
    Reply state(client.Request(11, U32s({0x40})));
    state.at = 12;
    ASSERT_EQ(state.U32(), 1u);
    state.U32();
    state.Get<uint64_t>();
    EXPECT_EQ(state.Get<uint64_t>(), bump);
    EXPECT_EQ(state.U32(), at);
    EXPECT_EQ(state.U32(), 100001u);  // self: the instance
    EXPECT_EQ(state.U32(), 100001u);  // other
    EXPECT_EQ(state.U32(), 0u);       // locals left out (bit 4 clear)
    EXPECT_EQ(state.U32(), 0u);       // no instance record (bit 5 clear)
    EXPECT_EQ(state.U32(), 0u);  // the script was called with no arguments
    ASSERT_EQ(state.U32(), 1u);  // one frame below: the event that called it
    EXPECT_EQ(state.Get<uint64_t>(), game.eventAddress["kvl_Object_ticker_Step_0"]);
    EXPECT_EQ(state.U32(), InstructionOffset("call.i bump 0\npopz.v\nexit", 0));
    EXPECT_EQ(state.U32(), 100001u);
    EXPECT_TRUE(state.ok);
  }

  // A watch in the paused script's context.
  std::vector<uint8_t> watch = U32s({1, 77});
  DebuggerClient::PutBytes(watch, kvb::WriteDebugExpression("global.counter", "push.v global.counter\nret.v"));
  Reply value(client.Request(10, watch));
  value.at = 12;
  EXPECT_EQ(value.U32(), 1u);
  EXPECT_EQ(value.U32(), 77u);
  EXPECT_EQ(value.Number(), 3);
  EXPECT_TRUE(value.ok);

  // The game's surface (8 x 4) and its texture page (2 x 2) read back whole; a texture index that
  // names nothing answers -1. Start-up makes the 14 particle-shape textures before the data
  // file's pages: the page is texture 14.
  std::vector<uint8_t> surfaceWatch = U32s({1, 1});
  DebuggerClient::PutBytes(surfaceWatch, kvb::WriteDebugExpression("global.surf", "push.v global.surf\nret.v"));
  Reply surfaceId(client.Request(10, surfaceWatch));
  surfaceId.at = 20;
  const int32_t surface = int32_t(surfaceId.Number());
  ASSERT_TRUE(surfaceId.ok);
  constexpr uint32_t kPage = 14;
  Reply image(client.Request(18, U32s({3, uint32_t(surface), 0, kPage, 1, 100000, 1})));
  image.at = 12;
  EXPECT_EQ(image.U32(), 3u);
  image.U32();  // its texture
  EXPECT_EQ(image.Get<int32_t>(), surface);
  EXPECT_EQ(image.U32(), 8u);
  EXPECT_EQ(image.U32(), 4u);
  EXPECT_EQ(image.U32(), 128u);
  image.at += 128;
  EXPECT_EQ(image.U32(), kPage);
  EXPECT_EQ(image.Get<int32_t>(), -1);  // no surface
  EXPECT_EQ(image.U32(), 2u);
  EXPECT_EQ(image.U32(), 2u);
  ASSERT_EQ(image.U32(), 16u);
  ASSERT_LE(image.at + 16, image.bytes.size());
  EXPECT_EQ(std::vector<uint8_t>(image.bytes.begin() + long(image.at), image.bytes.begin() + long(image.at) + 16),
            kPagePixels);
  image.at += 16;
  EXPECT_EQ(image.Get<int32_t>(), -1);
  EXPECT_TRUE(image.ok);
  EXPECT_EQ(image.at, image.bytes.size());

  // The lists of the state request: the running room's instance, and the surface with its texture.
  {
    Reply state(client.Request(11, U32s({0x1 | 0x4})));
    state.at = 12 + 4 + 4 + 8 + 8 + 4 + 4 + 4 + 4 + 4 + 4;  // to the globals' count
    EXPECT_EQ(state.U32(), 0u);                            // globals left out
    state.String();                                        // console text
    for (int k = 0; k < 6; ++k) state.U32();               // container counts
    ASSERT_EQ(state.U32(), 1u);                            // one instance
    EXPECT_EQ(state.U32(), 100001u);
    EXPECT_EQ(state.U32(), 0u);                            // of object 0
    EXPECT_EQ(state.U32(), 0u);                            // no render state
    const uint32_t textures = state.U32(), surfaces = state.U32();
    for (uint32_t t = 0; t < textures; ++t) state.U32();
    bool listed = false;
    for (uint32_t k = 0; k < surfaces; ++k) {
      const int32_t id = state.Get<int32_t>();
      const int32_t texture = state.Get<int32_t>();
      if (id == surface) listed = texture >= 0;
    }
    EXPECT_TRUE(listed);
    EXPECT_EQ(state.String(), "");  // no error
    EXPECT_TRUE(state.ok);
    EXPECT_EQ(state.at, state.bytes.size());
  }

  // Step over: the next line of the same script.
  ASSERT_TRUE(client.Send(6, U32s({1})));
  Paused stepped;
  ASSERT_TRUE(WaitForPause(client, &stepped));
  EXPECT_EQ(stepped.code, bump);
  EXPECT_EQ(stepped.position, InstructionOffset(kBump, 5));

  // Run on with the breakpoint still set: the game ends the frame, printing its line, and stops at
  // the same place in the next one, so it is still there while its console lines are read.
  ASSERT_TRUE(client.Send(4));
  std::string console;
  bool pausedAgain = false;
  const auto until = std::chrono::steady_clock::now() + kPatience;
  for (uint32_t poll = 0; std::chrono::steady_clock::now() < until; ++poll) {
    Reply status(client.Request(1, U32s({poll, 0})));
    status.at = 12;
    pausedAgain = status.U32() == 1;
    EXPECT_EQ(status.U32(), poll);
    const uint32_t samples = status.U32();
    for (uint32_t s = 0; s < samples; ++s) status.U32();
    status.U32();                  // fps
    status.U32();                  // memory
    status.Get<uint64_t>();        // pools
    const uint16_t lines = status.Get<uint16_t>();
    for (uint16_t l = 0; l < lines; ++l) {
      status.Get<uint16_t>();
      status.String();
    }
    console += status.String();
    ASSERT_TRUE(status.ok);
    if (pausedAgain && console.find("bumped") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(console.find("bumped"), std::string::npos) << console;
  ASSERT_TRUE(pausedAgain);
  Paused again;
  ASSERT_TRUE(WaitForPause(client, &again));
  EXPECT_EQ(again.code, bump);
  EXPECT_EQ(again.position, at);
  Reply later(client.Request(10, watch));
  later.at = 12;
  EXPECT_EQ(later.U32(), 1u);
  EXPECT_EQ(later.U32(), 77u);
  EXPECT_EQ(later.Number(), 4) << "one frame on";
  EXPECT_TRUE(later.ok);

  // The breakpoint goes and another one further on waits for the counter to pass 5: the game runs
  // on and stops there, not at the old place.
  const uint32_t further = InstructionOffset(kBump, 8);
  const std::vector<uint8_t> later5 =
      kvb::WriteDebugExpression("global.counter > 5", "push.v global.counter\npush.d 5\nsub.d.v\nret.v");
  std::vector<uint8_t> change = U32s({2});
  DebuggerClient::Put(change, bump + at);
  DebuggerClient::PutBytes(change, U32s({0, 0}));
  DebuggerClient::Put(change, bump + further);
  DebuggerClient::PutBytes(change, U32s({1, uint32_t(later5.size())}));
  DebuggerClient::PutBytes(change, later5);
  ASSERT_TRUE(client.Send(9, change));
  ASSERT_TRUE(client.Send(4));
  Paused third;
  ASSERT_TRUE(WaitForPause(client, &third));
  EXPECT_EQ(third.code, bump);
  EXPECT_EQ(third.position, further);
  Reply last(client.Request(10, watch));
  last.at = 20;
  EXPECT_EQ(last.Number(), 6);
  EXPECT_TRUE(last.ok);

  // The debugger leaves while the game is paused: the link says so, its breakpoints go and the
  // game runs to its last frame.
  client.Close();
  const RunnerRun result = run.Finish();
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("Debugger connected"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("Debugger disconnected"), std::string::npos) << result.output;
}

// Breakpoints sent while the game waits for its debugger, a hit, then a quit and the debugger
// leaving: the link goes for good and the game runs on to its last frame, through the code that
// was first run while a break word stood in it.
TEST(DebuggerGame, RunsOnAfterItsDebuggerQuitsAndLeaves) {
  const int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  TempFolder bundle, data;
  MakeGame(port, true).WriteBundle(bundle.Path());
  constexpr int kFrames = 60;
  RunnerProcess run = game_script::StartBundle(bundle, data, Limited(kFrames));

  DebuggerClient client;
  ASSERT_TRUE(client.Connect(port, 45));
  GameData game = ReadGameData(Reply(client.Request(2)));
  std::vector<uint8_t> breakpoints = U32s({0});
  if (game.ok && game.scriptAddress.count("bump")) {
    // Unconditional, on the message push: an instruction with an operand under a one-word break.
    breakpoints = U32s({1});
    DebuggerClient::Put(breakpoints, game.scriptAddress["bump"] + InstructionOffset(kBump, 4));
    DebuggerClient::PutBytes(breakpoints, U32s({1, 0}));
  }
  ASSERT_TRUE(client.Send(9, breakpoints));
  ASSERT_TRUE(game.ok) << game.stage;
  Paused where;
  const bool paused = WaitForPause(client, &where);
  ASSERT_TRUE(client.Send(20));
  client.Close();
  const RunnerRun result = run.Finish();
  ASSERT_TRUE(paused) << result.output;
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("Killing debug server"), std::string::npos) << result.output;
  size_t bumped = 0;
  for (size_t at = result.output.find("bumped"); at != std::string::npos; at = result.output.find("bumped", at + 1))
    ++bumped;
  EXPECT_GE(bumped, size_t(kFrames - 2)) << result.output;
}

TEST(DebuggerGame, ProfileDumpNamesTheGamesCode) {
  TempFolder bundle, data;
  kvb::GameBuilder b = MakeGame(0, false);
  b.WriteBundle(bundle.Path());
  const std::string dump = data.Path() + "/profile.txt";
  RunnerOptions options;
  options.frames = 10;
  options.args = {"-profiledump", dump, "0"};
  const RunnerRun result = game_script::RunBundle(bundle, data, options);
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("Dumping profile data to " + dump), std::string::npos) << result.output;
  std::ifstream in(dump);
  std::stringstream text;
  text << in.rdbuf();
  const std::string report = text.str();
  EXPECT_NE(report.find("Frame Count:"), std::string::npos) << report;
  for (const char* name : {"kvl_Object_ticker_Step_0", "kvl_Script_bump", "show_debug_message", "[DoAStep]"})
    EXPECT_NE(report.find(name), std::string::npos) << name << "\n" << report;
}

// A dump path with no folder part names a file of the save area, not of the working folder.
TEST(DebuggerGame, BareProfileDumpNameIsWrittenInTheSaveArea) {
  TempFolder bundle, data, work;
  kvb::GameBuilder b = MakeGame(0, false);
  b.WriteBundle(bundle.Path());
  RunnerOptions options;
  options.frames = 10;
  options.args = {"-profiledump", "profile.txt", "0"};
  options.folder = work.Path();
  const RunnerRun result = game_script::RunBundle(bundle, data, options);
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_FALSE(std::filesystem::exists(work.Path() + "/profile.txt"));
  std::string found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data.Path()))
    if (entry.path().filename() == "profile.txt") found = entry.path().string();
  ASSERT_FALSE(found.empty()) << result.output;
  EXPECT_NE(found.find("/Documents/profile.txt"), std::string::npos) << found;
  EXPECT_NE(result.output.find("Dumping profile data to " + found), std::string::npos) << result.output;
  std::ifstream in(found);
  std::string first;
  std::getline(in, first);
  EXPECT_NE(first.find("/games/game.ios (iOS)"), std::string::npos) << first;
}

}  // namespace

namespace {

// The paused state's last field, the runtime error the game stopped on ("" when none).
std::string PendingError(Reply r) {
  r.at = 12;
  if (r.U32() != 1) return "<running>";
  r.U32();
  r.Get<uint64_t>();
  if (r.Get<uint64_t>() != ~0ull) {
    r.U32();
    for (int k = 0; k < 2; ++k) {  // self and other
      if (r.U32() != 0xFFFFFFFFu) continue;
      const uint32_t kind = r.U32() & 0xFFFFFF;
      if (kind == 6) r.at += 12;
    }
    r.U32();  // locals (left out)
    r.U32();  // no instance record
    r.U32();  // no call stack
  }
  r.U32();    // globals (left out)
  r.String();
  r.at += 6 * 4 + 4 + 4 + 8;  // container counts, instances, render state, texture lists
  const std::string error = r.String();
  return r.ok && r.at == r.bytes.size() ? error : "<unreadable>";
}

TEST(DebuggerGame, ARuntimeErrorPausesWithItsText) {
  const int port = FreeLoopbackPort();
  ASSERT_GT(port, 0);
  TempFolder bundle, data;
  kvb::GameBuilder b;
  b.header.displayName = "Debugger error";
  b.header.debugDisabled = 0;
  b.header.debuggerPort = port;
  kvb::ObjectRecord o;
  o.name = "faulty";
  o.events = {{3, 0, b.AddCode("kvl_Object_faulty_Step_0", "push.v global.never_set\npopz.v\nexit")}};
  b.objects = {o};
  game_script::StartRoomWithOne(b, "main");
  b.WriteBundle(bundle.Path());
  RunnerProcess run = game_script::StartBundle(bundle, data, Limited(20));

  DebuggerClient client;
  ASSERT_TRUE(client.Connect(port, 45));
  ASSERT_TRUE(client.Send(9, U32s({0})));  // no breakpoints: the game starts
  std::string error;
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while ((error.empty() || error[0] == '<') && std::chrono::steady_clock::now() < until) {
    error = PendingError(Reply(client.Request(11, U32s({0}))));
    if (error.empty() || error[0] == '<') std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_NE(error.find("never_set"), std::string::npos) << error;
  // The error goes out once; the game stays paused on it until the debugger resumes.
  EXPECT_EQ(PendingError(Reply(client.Request(11, U32s({0})))), "");
  ASSERT_TRUE(client.Send(4));
  client.Close();
  const RunnerRun result = run.Finish();
  EXPECT_NE(result.output.find("never_set"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("Kelvane: "), std::string::npos) << result.output;  // no message box text
}

}  // namespace
