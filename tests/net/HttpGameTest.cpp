// HTTP and WebSocket clients in the runner executable: a builder-made game fetches a file from a
// local HTTP server (as text and into its save area), posts a form and sends a PUT to an echo
// handler, and opens a WebSocket to a python3-websockets echo server, printing what comes back.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "TestCertificates.h"
#include "kvb/Rooms.h"
#include "support/Command.h"
#include "support/FreePort.h"
#include "support/GameScript.h"
#include "support/TempFolder.h"

namespace {

using namespace game_script;

const std::array<int, 4> kPorts = FreeLoopbackPorts<4>();
const int kHttp = kPorts[0], kWs = kPorts[1], kBig = kPorts[2], kClosed = kPorts[3];

std::string Text(const std::string& s) { return "push.s \"" + s + "\"\nconv.s.v\n"; }
std::string Show(const std::string& pushes) { return pushes + "call.i show_debug_message 1\npopz.v\n"; }
std::string Key(const char* key) { return Text(key) + "push.v builtin.async_load\ncall.i ds_map_find_value 2\n"; }
std::string Line(const char* head, std::initializer_list<const char*> keys) {
  std::string line = Text(head);
  for (const char* key : keys)
    line += Text(std::string(" ") + key + "=") + "add.v.v\n" + Key(key) + "call.i string 1\nadd.v.v\n";
  return Show(line);
}

// Answers (status 0 or -1) print one line each; progress reports (status 1) none.
std::string HttpEvent() {
  return Key("status") + "push.i 1\ncmp.i.v eq\nbt done\n" +
         Line("http", {"id", "status", "http_status", "result"}) + "done:\nexit\n";
}

// Type 4 sends a text message; type 3 prints it.
std::string NetworkingEvent() {
  return Line("net", {"type", "succeeded", "message_type"}) + Key("type") + "push.i 4\ncmp.i.v eq\nbf data\n" +
         "push.d 1\nconv.d.v\npush.d 1\nconv.d.v\npush.d 64\nconv.d.v\ncall.i buffer_create 3\npop.v.v global.b\n" +
         Text("echo me") + "push.d 11\nconv.d.v\npush.v global.b\ncall.i buffer_write 3\npopz.v\n" +
         "push.d 2\nconv.d.v\npush.d 7\nconv.d.v\npush.v global.b\n" + Key("id") + "call.i network_send_raw 4\n"
         "popz.v\nexit\ndata:\n" + Key("type") + "push.i 3\ncmp.i.v eq\nbf done\n" +
         Show(Text("payload=") + "push.d 11\nconv.d.v\npush.d 0\nconv.d.v\n" + Key("buffer") +
              "call.i buffer_peek 3\nadd.v.v\n") +
         "done:\nexit\n";
}

Script CreateEvent() {
  const std::string base = "http://127.0.0.1:" + std::to_string(kHttp);
  static std::string file, post, put;
  file = base + "/hello.txt";
  post = base + "/form";
  put = base + "/put";
  static std::string ws = "ws://127.0.0.1:" + std::to_string(kWs) + "/";
  Script s;
  s.Show("http_get", {T(file.c_str())});
  s.Show("http_get_file", {T(file.c_str()), T("downloads/hello.txt")});
  s.Show("http_post_string", {T(post.c_str()), T("a=1&b=2")});
  s.Set("headers", "ds_map_create", {});
  s.Do("ds_map_add", {V("headers"), T("Content-Type"), T("text/plain")});
  s.Show("http_request", {T(put.c_str()), T("PUT"), V("headers"), T("put body")});
  s.Set("sock", "network_create_socket", {N(6)});
  s.Show("network_connect_raw_async", {V("sock"), T(ws.c_str()), N(0)});
  return s;
}

// A game of one "net" instance: its Create event runs the script, its Step event sleeps 5 ms
// (so the frames take real time while the servers answer), and it has the Other events given.
void WriteNetGame(const std::string& folder, const char* name, const Script& create,
                  std::vector<std::pair<int32_t, std::string>> otherEvents) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = name;
  kvb::ObjectRecord o;
  o.name = "net";
  o.events = {{0, 0, b.AddCode("kvl_Object_net_Create_0", create.Code())},
              {3, 0, b.AddCode("kvl_Object_net_Step_0", "push.d 5\nconv.d.v\ncall.i sleep 1\npopz.v\nexit\n")}};
  for (const auto& [number, code] : otherEvents)
    o.events.push_back({7, number, b.AddCode("kvl_Object_net_Other_" + std::to_string(number), code)});
  b.objects = {o};
  StartRoomWithOne(b, "main");
  b.WriteBundle(folder);
}

TEST(HttpGame, RequestsAndAWebSocketAgainstLocalServers) {
  TempFolder www, bundle, data;
  { std::ofstream(www.Path() + "/hello.txt") << "hello from the server"; }
  WriteNetGame(bundle.Path(), "Http", CreateEvent(), {{62, HttpEvent()}, {68, NetworkingEvent()}});
  RunCommand("(/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/net/http_echo.py' " + std::to_string(kHttp) + " '" +
             www.Path() + "' 8 > /dev/null 2>&1 &); (/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/net/ws_echo.py' " +
             std::to_string(kWs) + " 8 > /dev/null 2>&1 &)");
  ASSERT_TRUE(WaitForLoopbackPorts({kHttp, kWs}));
  const std::string out = RunBundle(bundle, data, 300);
  if (getenv("KV_SHOW_GAME")) printf("%s\n", out.c_str());
  EXPECT_NE(out.find("status=0 http_status=200 result=hello from the server"), std::string::npos) << out;
  EXPECT_NE(out.find("result=POST application/x-www-form-urlencoded a=1&b=2"), std::string::npos) << out;
  EXPECT_NE(out.find("result=PUT text/plain put body"), std::string::npos) << out;
  EXPECT_NE(out.find("net type=4 succeeded=1"), std::string::npos) << out;
  EXPECT_NE(out.find("message_type=2\npayload=echo me"), std::string::npos) << out;
  // The file landed in the save area.
  const std::string saved = RunCommand("find '" + data.Path() + "' -name hello.txt -exec cat {} \\;").output;
  EXPECT_EQ(saved, "hello from the server");
}

// A body past the client's bound fails the request, whether its length is declared up front or
// it simply goes on; the runner neither holds it nor reports it as a success.
TEST(HttpGame, AnOversizeBodyFailsTheRequest) {
  TempFolder bundle, data;
  static std::string declared, stream;
  declared = "http://127.0.0.1:" + std::to_string(kBig) + "/declared";
  stream = "http://127.0.0.1:" + std::to_string(kBig) + "/stream";
  Script s;
  s.Show("http_get", {T(declared.c_str())});
  s.Show("http_get", {T(stream.c_str())});
  WriteNetGame(bundle.Path(), "HttpBig", s, {{62, HttpEvent()}});
  RunCommand("(/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/net/http_big.py' " + std::to_string(kBig) +
             " 20 > /dev/null 2>&1 &)");
  ASSERT_TRUE(WaitForLoopbackPorts({kBig}));
  const std::string out = RunBundle(bundle, data, 1200);
  const std::string failed = "status=-1 http_status=500 result=The response body is larger than 268435456 bytes";
  const size_t first = out.find(failed);
  ASSERT_NE(first, std::string::npos) << out.substr(0, 4000);
  EXPECT_NE(out.find(failed, first + 1), std::string::npos) << out.substr(0, 4000);
  EXPECT_EQ(out.find("status=0 "), std::string::npos) << out.substr(0, 4000);
}

// The runner maps libcurl with a game's first request, not at its start: a run without one never
// loads it, and a request to a port nobody listens on still ends in the failed answer.
TEST(HttpGame, LibcurlIsLoadedWithTheFirstRequest) {
  TempFolder quiet, asking, data;
  WriteNetGame(quiet.Path(), "Quiet", Script(), {});
  static std::string url;
  url = "http://127.0.0.1:" + std::to_string(kClosed) + "/nobody";
  Script s;
  s.Show("http_get", {T(url.c_str())});
  WriteNetGame(asking.Path(), "Asking", s, {{62, HttpEvent()}});
  auto run = [&](const TempFolder& bundle, int frames) {
    RunnerOptions options;
    options.frames = frames;
    options.env["LD_DEBUG"] = "files";
    return RunBundle(bundle, data, options).output;
  };
  const std::string none = run(quiet, 3);
  EXPECT_NE(none.find("Entering main loop."), std::string::npos) << none.substr(0, 4000);
  EXPECT_EQ(none.find("file=libcurl"), std::string::npos) << "loaded without a request";
  const std::string one = run(asking, 200);
  const size_t loaded = one.find("file=libcurl.so.4 [0];  dynamically loaded by");
  EXPECT_NE(loaded, std::string::npos) << one.substr(0, 4000);
  EXPECT_GT(loaded, one.find("About to startroom")) << "loaded before the game asked";
  EXPECT_NE(one.find("status=-1 http_status="), std::string::npos) << one.substr(0, 4000);
}

// A game that opens a secure WebSocket to the echo server and sends one text message.
void WriteSecureGame(const std::string& folder, int port) {
  static std::string url;
  url = "wss://localhost:" + std::to_string(port) + "/";
  Script s;
  s.Set("sock", "network_create_socket", {N(7)});
  s.Show("network_connect_raw_async", {V("sock"), T(url.c_str()), N(0)});
  WriteNetGame(folder, "Secure", s, {{68, NetworkingEvent()}});
}

TEST(HttpGame, SecureWebSocketTrustsTheTestCAOnlyWhenNamed) {
  TestCertificates certs;
  ASSERT_TRUE(certs.ok());
  const int kWss = FreeLoopbackPort();
  TempFolder bundle, data;
  WriteSecureGame(bundle.Path(), kWss);
  RunCommand("(/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/net/ws_echo.py' " + std::to_string(kWss) + " 12 '" +
             certs.Path("good.pem") + "' '" + certs.Path("good.key") + "' > /dev/null 2>&1 &)");
  ASSERT_TRUE(WaitForLoopbackPorts({kWss}));
  const std::string trusted = RunBundle(bundle, data, 200, "", {{"SSL_CERT_FILE", certs.Path("ca.pem")}});
  EXPECT_NE(trusted.find("net type=4 succeeded=1"), std::string::npos) << trusted;
  EXPECT_NE(trusted.find("message_type=2\npayload=echo me"), std::string::npos) << trusted;
  RunnerOptions options;
  options.frames = 200;
  options.unset = {"SSL_CERT_FILE"};
  const std::string untrusted = RunBundle(bundle, data, options).output;
  EXPECT_NE(untrusted.find("verifySSLCertificateChainApple: Certificate not trusted"), std::string::npos) << untrusted;
  EXPECT_NE(untrusted.find("net type=4 succeeded=0"), std::string::npos) << untrusted;
}

}  // namespace
