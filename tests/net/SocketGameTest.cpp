// The socket game in the runner executable: a builder-made game opens a TCP, a raw TCP, a
// WebSocket and a raw WebSocket server on loopback, connects a socket of its own to the first and
// sends itself a packet; an outside engine-protocol peer and python3-websockets clients connect;
// the Networking event prints each map and payload, and the game ends itself once every message
// came.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kvb/Rooms.h"
#include "support/Command.h"
#include "support/FreePort.h"
#include "support/GameScript.h"

namespace {

using namespace game_script;

const std::array<int, 4> kPorts = FreeLoopbackPorts<4>();
const int kTcp = kPorts[0], kRawTcp = kPorts[1], kWs = kPorts[2], kRawWs = kPorts[3];
constexpr int kMessages = 7;

std::string Text(const std::string& s) { return "push.s \"" + s + "\"\nconv.s.v\n"; }
std::string Show(const std::string& pushes) { return pushes + "call.i show_debug_message 1\npopz.v\n"; }
std::string Key(const char* key) {
  return Text(key) + "push.v builtin.async_load\ncall.i ds_map_find_value 2\n";
}

// "net type=.. id=.. socket=.. size=.. message_type=..", then for data "payload=<text>".
std::string NetworkingEvent() {
  std::string line = Text("net");
  for (const char* key : {"type", "id", "socket", "size", "message_type"})
    line += Text(std::string(" ") + key + "=") + "add.v.v\n" + Key(key) + "call.i string 1\nadd.v.v\n";
  return Show(line) + Key("type") + "push.i 3\ncmp.i.v eq\nbf done\n" +
         Show(Text("payload=") + "push.d 11\nconv.d.v\npush.d 0\nconv.d.v\n" + Key("buffer") +
              "call.i buffer_peek 3\nadd.v.v\n") +
         "push.v global.count\npush.e 1\nadd.i.v\npop.v.v global.count\ndone:\nexit\n";
}

// Once every message came: "all messages" and game_end (its marker), once. Until then each frame
// sleeps 5 ms, so that the run's frame budget leaves the peers time.
std::string StepEvent() {
  return "push.v global.ended\npush.i 0\ncmp.i.v eq\nbf done\npush.v global.count\npush.i " +
         std::to_string(kMessages) + "\ncmp.i.v ge\nbf wait\n" + Show(Text("all messages")) +
         "push.d 1\nconv.d.v\npop.v.v global.ended\npush.d 0\nconv.d.v\ncall.i game_end 1\npopz.v\nexit\nwait:\n"
         "push.d 5\nconv.d.v\ncall.i sleep 1\npopz.v\ndone:\nexit\n";
}

Script CreateEvent() {
  Script s;
  s.Show("network_create_server", {N(0), N(kTcp), N(8)});
  s.Show("network_create_server_raw", {N(0), N(kRawTcp), N(8)});
  s.Show("network_create_server", {N(6), N(kWs), N(8)});
  s.Show("network_create_server_raw", {N(6), N(kRawWs), N(8)});
  s.Set("me", "network_create_socket", {N(0)});
  s.Show("network_connect", {V("me"), T("127.0.0.1"), N(kTcp)});
  s.Set("buf", "buffer_create", {N(64), N(1), N(1)});
  s.Do("buffer_write", {V("buf"), N(11), T("from self")});
  s.Show("network_send_packet", {V("me"), V("buf"), N(10)});
  return s;
}

TEST(SocketGame, OutsidePeersAndTheGamesOwnSocketReachItsServers) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "Sockets";
  kvb::ObjectRecord net;
  net.name = "net";
  net.events = {{0, 0, b.AddCode("kvl_Object_net_Create_0", "push.d 0\nconv.d.v\npop.v.v global.count\npush.d 0\nconv.d.v\npop.v.v global.ended\n" + CreateEvent().Code())},
                {3, 0, b.AddCode("kvl_Object_net_Step_0", StepEvent())},
                {7, 68, b.AddCode("kvl_Object_net_Other_68", NetworkingEvent())}};
  b.objects = {net};
  kvb::RoomRecord room;
  room.name = "main";
  kvb::RoomInstance instance;
  instance.id = 100001;
  room.instances = {instance};
  b.rooms = {room};
  b.header.roomOrder = {0};
  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string peerLog = data.Path() + "/peer.log";
  RunCommand("(/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/net/socket_peer.py' '" KV_TEST_SOURCE_DIR
             "/../src/net/Handshake.h' " +
             std::to_string(kTcp) + " " + std::to_string(kWs) + " " + std::to_string(kRawWs) + " > '" + peerLog +
             "' 2>&1 &)");
  const std::string out = RunBundle(bundle, data, 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the peer writes its last lines
  const std::string peer = RunCommand("cat '" + peerLog + "'").output;
  if (getenv("KV_SHOW_GAME")) printf("%s\n%s\n", peer.c_str(), out.c_str());
  EXPECT_NE(peer.find("peer ok"), std::string::npos) << peer << out;
  // The game ends itself once everything came.
  EXPECT_NE(out.find("all messages\n###game_end###0"), std::string::npos) << out;

  std::vector<std::string> connects;
  std::set<std::string> payloads;
  std::string previous;
  for (const std::string& line : Lines(out)) {
    if (line.rfind("net type=1 ", 0) == 0) connects.push_back(line);
    if (line.rfind("payload=", 0) == 0) payloads.insert(previous.substr(previous.find("message_type=")) + " " + line);
    previous = line;
  }
  // The four servers took slots 0..3; the game's socket 4 and its accepted end 5 come first.
  ASSERT_GE(connects.size(), 4u) << out;
  EXPECT_EQ(connects[0], "net type=1 id=0 socket=5 size=undefined message_type=undefined") << out;
  EXPECT_EQ(payloads, (std::set<std::string>{
                          "message_type=undefined payload=from self",
                          "message_type=undefined payload=py one",
                          "message_type=undefined payload=py two",
                          "message_type=undefined payload=py three",
                          "message_type=2 payload=ws text",
                          "message_type=1 payload=ws binary",
                          "message_type=1 payload=ws engine",
                      }))
      << out;
  // The packets split over writes came in order, each once.
  EXPECT_LT(out.find("payload=py one"), out.find("payload=py two"));
  EXPECT_LT(out.find("payload=py two"), out.find("payload=py three"));
}

}  // namespace

namespace {

// A listener on the live-wallpaper companion's port on this machine, or -1 when it is taken.
int ListenAsTheCompanion() {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(38183);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(listener);
    return -1;
  }
  listen(listener, 4);
  return listener;
}

// -wallpaper starts the live-wallpaper link at start-up: it connects to the companion's port on
// this machine; without the switch nothing connects.
TEST(SocketGame, TheWallpaperSwitchStartsTheLink) {
  const int listener = ListenAsTheCompanion();
  if (listener < 0) GTEST_SKIP() << "port 38183 is taken";
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  TempFolder bundle, data;
  b.rooms.emplace_back(kvb::RoomRecord{});
  b.rooms.back()->name = "main";
  b.header.roomOrder = {0};
  b.WriteBundle(bundle.Path());
  auto run = [&](std::vector<std::string> args) {
    RunnerOptions options;
    options.frames = 3;
    options.args = std::move(args);
    return RunBundle(bundle, data, options).output;
  };
  auto connected = [&] {
    pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) return false;
    close(accept(listener, nullptr, nullptr));
    return true;
  };
  const std::string without = run({});
  EXPECT_FALSE(connected()) << without;
  EXPECT_EQ(without.find("Connecting to localhost:38183..."), std::string::npos);
  const std::string with = run({"-wallpaper", "-networkdebug"});
  EXPECT_TRUE(connected()) << with;
  EXPECT_NE(with.find("Connecting to localhost:38183..."), std::string::npos) << with;
  close(listener);
}

// A companion's malformed messages are reported as caught errors: the game and the link go on,
// and the message after them is still handled.
TEST(SocketGame, MalformedWallpaperMessagesLeaveTheGameRunning) {
  const int listener = ListenAsTheCompanion();
  if (listener < 0) GTEST_SKIP() << "port 38183 is taken";
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  kvb::ObjectRecord o;
  o.name = "ticker";
  o.events = {{3, 0, b.AddCode("kvl_Object_ticker_Step_0", "push.d 5\nconv.d.v\ncall.i sleep 1\npopz.v\nexit\n")}};
  b.objects = {o};
  StartRoomWithOne(b, "main");
  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  std::thread companion([listener] {
    pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return;
    const int peer = accept(listener, nullptr, nullptr);
    std::string bytes;
    for (const std::string json : {"{not json", "[1, 2]", R"({"type":"other"})"}) {
      const uint32_t n = uint32_t(json.size());
      bytes.append(reinterpret_cast<const char*>(&n), 4);
      bytes += json;
    }
    (void)!write(peer, bytes.data(), bytes.size());
    // Held open while the game runs, so the link stays up.
    char sink[256];
    while (read(peer, sink, sizeof sink) > 0) {
    }
    close(peer);
  });
  RunnerOptions options;
  options.frames = 200;
  options.args = {"-wallpaper"};
  const RunnerRun run = RunBundle(bundle, data, options);
  companion.join();
  close(listener);
  EXPECT_EQ(run.status, 0) << run.output;
  const std::string& out = run.output;
  const size_t first = out.find("ERROR : "), second = out.find("ERROR : ", first + 1);
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_NE(out.find("JSON parse error of packet.\n", first), std::string::npos) << out;
  EXPECT_NE(out.find("Unsupported structure of packet.\n", second), std::string::npos) << out;
  EXPECT_NE(out.find(R"(processing message of 16 bytes: {"type":"other"})"), std::string::npos) << out;
  EXPECT_EQ(out.find("ERROR!!!"), std::string::npos) << out;
}

}  // namespace

namespace {

// The engine's WebSocket client against the engine's WebSocket server in one game: a socket
// connects synchronously and one asynchronously (both with the engine handshake), each sends the
// server a packet once it is connected, and the server sends each client one when it joins.
TEST(SocketGame, TheEnginesWebSocketClientTalksToItsOwnServer) {
  const int port = FreeLoopbackPorts<1>()[0];
  auto send = [](const char* socketPush, const char* buffer) {
    return "push.d 10\nconv.d.v\npush.v global." + std::string(buffer) + "\n" + socketPush +
           "call.i network_send_packet 3\npopz.v\n";
  };
  std::string line = Text("net");
  for (const char* key : {"type", "id", "socket", "succeeded"})
    line += Text(std::string(" ") + key + "=") + "add.v.v\n" + Key(key) + "call.i string 1\nadd.v.v\n";
  const std::string networking =
      Show(line) + Key("type") + "push.i 1\ncmp.i.v eq\nbf t4\n" + send(Key("socket").c_str(), "toclient") +
      "exit\nt4:\n" + Key("type") + "push.i 4\ncmp.i.v eq\nbf t3\n" + send(Key("id").c_str(), "toserver") +
      "exit\nt3:\n" + Key("type") + "push.i 3\ncmp.i.v eq\nbf done\n" +
      Show(Text("payload=") + "push.d 11\nconv.d.v\npush.d 0\nconv.d.v\n" + Key("buffer") +
           "call.i buffer_peek 3\nadd.v.v\n") +
      "push.v global.count\npush.e 1\nadd.i.v\npop.v.v global.count\ndone:\nexit\n";
  const std::string step =
      "push.v global.ended\npush.i 0\ncmp.i.v eq\nbf done\npush.v global.count\npush.i 4\ncmp.i.v ge\nbf wait\n" +
      Show(Text("all messages")) +
      "push.d 1\nconv.d.v\npop.v.v global.ended\npush.d 0\nconv.d.v\ncall.i game_end 1\npopz.v\nexit\nwait:\n"
      "push.d 5\nconv.d.v\ncall.i sleep 1\npopz.v\ndone:\nexit\n";
  const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/";
  Script create;
  create.Set("toserver", "buffer_create", {N(64), N(1), N(1)});
  create.Do("buffer_write", {V("toserver"), N(11), T("to server")});
  create.Set("toclient", "buffer_create", {N(64), N(1), N(1)});
  create.Do("buffer_write", {V("toclient"), N(11), T("to client")});
  create.Show("network_create_server", {N(6), N(port), N(4)});
  create.Set("sync", "network_create_socket", {N(6)});
  create.Show("network_connect", {V("sync"), T(url.c_str()), N(0)});
  create.Show("network_send_packet", {V("sync"), V("toserver"), N(10)});
  create.Set("async", "network_create_socket", {N(6)});
  create.Show("network_connect_async", {V("async"), T(url.c_str()), N(0)});
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  kvb::ObjectRecord net;
  net.name = "net";
  net.events = {{0, 0, b.AddCode("kvl_Object_net_Create_0", "push.d 0\nconv.d.v\npop.v.v global.count\npush.d 0\nconv.d.v\npop.v.v global.ended\n" + create.Code())},
                {3, 0, b.AddCode("kvl_Object_net_Step_0", step)},
                {7, 68, b.AddCode("kvl_Object_net_Other_68", networking)}};
  b.objects = {net};
  StartRoomWithOne(b, "main");
  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  RunnerOptions options;
  options.frames = 600;
  const RunnerRun run = RunBundle(bundle, data, options);
  const std::string& out = run.output;
  if (getenv("KV_SHOW_GAME")) printf("%s\n", out.c_str());
  EXPECT_NE(out.find("all messages\n###game_end###0"), std::string::npos) << out;
  // Server 0; the synchronous socket 1 is connected (0) with its server end 2 before the send.
  const std::vector<std::string> lines = Lines(out);
  auto count = [&](const std::string& text) { return std::count(lines.begin(), lines.end(), text); };
  EXPECT_EQ(count("net type=4 id=3 socket=3 succeeded=1"), 1) << out;
  EXPECT_EQ(count("payload=to server"), 2) << out;
  EXPECT_EQ(count("payload=to client"), 2) << out;
  EXPECT_EQ(out.find("Synchronous connection completed"), out.rfind("Synchronous connection completed")) << out;
  EXPECT_NE(out.find("Synchronous connection completed"), std::string::npos) << out;
  EXPECT_EQ(out.find("login failed"), std::string::npos) << out;
  EXPECT_EQ(out.find("didn't like it"), std::string::npos) << out;
  EXPECT_EQ(out.find("Handshake step"), out.find("Handshake step 1 completed")) << out;
}

}  // namespace
