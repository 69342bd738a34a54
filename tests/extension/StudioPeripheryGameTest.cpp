// A builder game naming text_render, kv_playAds and kv_rmc, run by the runner executable: the
// text image's size and PNG path (read back by a Python check), the chosen bundle, the check and
// download answers, and a download from a local HTTPS server (a certificate of the test CA)
// ending in "download" and "complete" events.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "net/TestCertificates.h"
#include "support/FreePort.h"
#include "support/GameScript.h"
#include "StudioGameScript.h"

namespace {

using namespace game_script;
using namespace studio_game;

// Runs a generated game in the real runner and judges it by the lines it prints. The test writes
// two files under their SHA-256 names for the server, lists the same hashes and sizes in the
// game's config, and builds a bundle whose Create code calls the three extensions. The server has
// to be listening before the runner starts, and the runner gets the test CA through its
// environment. Results come back in two ways: answers printed by the Create code in call order,
// and events printed by the watch object as they arrive.
std::string Sha256(const std::string& bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  // Two hex digits and the terminating zero. A byte of 10 becomes "0a", so the 32 bytes always
  // give 64 characters.
  char two[3];
  for (unsigned int i = 0; i < length; ++i) snprintf(two, sizeof two, "%02x", digest[i]), hex += two;
  return hex;
}

TEST(StudioPeripheryGame, TextImagePlayableChoiceAndRemoteDownloadReachTheGame) {
  TestCertificates certs;
  ASSERT_TRUE(certs.ok());
  static const int kPort = FreeLoopbackPort();
  // The path /adt is the first folder of the files written below. The project name and "content"
  // from the config's side follow it, then the hash.
  static std::string servers = "localhost:" + std::to_string(kPort) + "/adt";

  // Two remote files, served by hash.
  TempFolder web, bundle, data;
  // The first text has 17 bytes and the second 5000, which makes the total of 5017 expected in the
  // answers.
  const std::vector<std::pair<std::string, std::string>> files = {{"pack/one.txt", "first remote file"},
                                                                  {"pack/two.txt", std::string(5000, 'z')}};
  std::string config = R"({"id":"e2e","project":"proj","time":1700000000,"files":{)";
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string hash = Sha256(files[i].second);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // server can be asked for it.
    std::ofstream(web.File("adt/proj/content/" + hash), std::ios::binary) << files[i].second;
    // Each entry pairs the file's name with its hash "h" and byte count "s", such as
    // "pack/one.txt" with "s":17. Both come from the same bytes that were written above, so config
    // and server agree.
    config += (i ? "," : "") + std::string("\"") + files[i].first + "\":{\"h\":\"" + hash + "\",\"s\":" +
              std::to_string(files[i].second.size()) + "}";
  }
  config += "}}";

  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "StudioPeriphery";
  // The count has to match the class entries that follow, numbered from 0 to 2.
  b.optionsIni.Set("iOS", "QZNumExtensionClasses", "\"3\"");
  b.optionsIni.Set("iOS", "QZExtensionClass0", "text_render");
  b.optionsIni.Set("iOS", "QZExtensionClass1", "kv_playAds");
  b.optionsIni.Set("iOS", "QZExtensionClass2", "kv_rmc");
  b.extensions.emplace();
  // The last list of each function mirrors the script's arguments: 1 where it passes T, 2 where it
  // passes N. playADS_init takes one text and three numbers, hence {1, 2, 2, 2}. Change a call in
  // the script and its list here together.
  b.extensions->packages = {
      Package("text_render", {{"TextRender_set_name", "TextRender_set_name", 1, 2, 2, {1}},
                              {"TextRender_create", "TextRender_create", 2, 2, 2, {1, 2, 2, 2}},
                              {"TextRender_getWidth", "TextRender_getWidth", 3, 2, 2, {}},
                              {"TextRender_getHeight", "TextRender_getHeight", 4, 2, 2, {}},
                              {"TextRender_make", "TextRender_make", 5, 2, 1, {}}}),
      Package("kv_playAds", {{"playADS_init", "playADS_init", 6, 2, 2, {1, 2, 2, 2}},
                             {"playADS_getBundle", "playADS_getBundle", 7, 2, 1, {}}}),
      Package("kv_rmc", {{"remote_assets_set_servers", "remote_assets_set_servers", 8, 2, 2, {1}},
                         {"remote_assets_check", "remote_assets_check", 9, 2, 1, {1}},
                         {"remote_assets_download", "remote_assets_download", 10, 2, 1, {1}}}),
  };
  b.bundleFiles.push_back({"rasc_config.json", std::vector<uint8_t>(config.begin(), config.end())});

  Script create;
  create.Do("TextRender_set_name", {T("hello")});
  create.Do("TextRender_create", {T("Hello, studio"), N(32), N(6), N(0)});
  // Width, height and path are printed one after another with nothing between them. The test finds
  // the path line and steps back two lines for the size, so this order must stay.
  create.Show("TextRender_getWidth", {});
  create.Show("TextRender_getHeight", {});
  create.Show("TextRender_make", {});
  // The game com.studio.b is named first, so the answer com.studio.a shows that key order settles
  // a tie and not the order of the argument.
  create.Do("playADS_init", {T("com.studio.b;com.studio.a"), N(3), N(5), N(5)});
  create.Show("playADS_getBundle", {});
  create.Do("remote_assets_set_servers", {T(servers.c_str())});
  // Asked before the download, so the answer must be not_ready. The download call then reports the
  // same size and count with "start".
  create.Show("remote_assets_check", {T("pack")});
  create.Show("remote_assets_download", {T("pack")});
  kvb::ObjectRecord watch;
  watch.name = "watch";
  // Create makes all the calls once. Step sleeps in each frame, which stretches the 300 frames in
  // real time while the download runs, and Other_70 prints each event's four fields, with
  // "undefined" for one the event lacks.
  watch.events = {{0, 0, b.AddCode("kvl_Object_watch_Create_0", create.Code())},
                  {3, 0, b.AddCode("kvl_Object_watch_Step_0", "push.d 5\nconv.d.v\ncall.i sleep 1\npopz.v\nexit\n")},
                  {7, 70, b.AddCode("kvl_Object_watch_Other_70", ShowSocialMap({"id", "status", "name", "game_bundle"}))}};
  b.objects = {watch};
  StartRoomWithOne(b, "main");
  b.WriteBundle(bundle.Path());
  std::ofstream(bundle.Path() + "/Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                               << "<key>CFBundleIdentifier</key><string>com.example.studio</string>"
                                               << "</dict></plist>\n";

  // The server runs in the background, so this command returns while it may still be starting.
  // Waiting for the port below keeps the runner from connecting too early.
  RunCommand("(/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/extension/studio_https.py' " + std::to_string(kPort) + " '" + web.Path() +
             "' '" + certs.Path("good.pem") + "' '" + certs.Path("good.key") + "' 20 > /dev/null 2>&1 &)");
  ASSERT_TRUE(WaitForLoopbackPorts({kPort}));
  RunnerOptions options;
  options.program = KV_STUDIO_RUNNER_PATH;
  options.frames = 300;
  // OpenSSL reads its certificate authorities from this file. Without it the server's certificate,
  // issued by the test CA, would not verify and the download would fail.
  options.env["SSL_CERT_FILE"] = certs.Path("ca.pem");
  const std::string output = RunBundle(bundle, data, options).output;
  const std::vector<std::string> lines = Lines(output);
  // Compares whole lines, so an answer with extra text before or after it does not match.
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };

  // The text's size, then its PNG, whose size and white pixels a Python check reads.
  std::string path;
  for (const std::string& line : lines)
    if (line.find("TextRender_hello.png") != std::string::npos) path = line;
  ASSERT_FALSE(path.empty()) << output;
  const auto at = std::find(lines.begin(), lines.end(), path);
  // Two lines must precede the path before the iterator may step back to them.
  ASSERT_GE(at - lines.begin(), 2);
  const std::string width = *(at - 2), height = *(at - 1);
  const std::string check = RunCommand("/usr/bin/python3 '" KV_TEST_SOURCE_DIR "/extension/png_check.py' '" + path + "'").output;
  // The check prints "png W H inked N white M". Cutting at " inked" leaves the format and size, to
  // be compared with what the game printed.
  EXPECT_EQ(check.substr(0, check.find(" inked")), "png " + width + " " + height) << check << output;
  const int inked = std::stoi(check.substr(check.find("inked ") + 6));
  EXPECT_GT(inked, 200) << check;
  // The white count equals the inked count, so every inked pixel is white. The 7 skips " white ",
  // and the line break stays because the rest of the output is compared.
  EXPECT_EQ(check.substr(check.find(" white ") + 7), std::to_string(inked) + "\n") << check;
  // The chosen bundle: the smaller "run" wins, ties keep the first in key order.
  EXPECT_TRUE(has("com.studio.a")) << output;
  EXPECT_TRUE(has("social id=PlayAds status=show_game name=undefined game_bundle=com.studio.a")) << output;
  // The check and download answers, then the events.
  EXPECT_TRUE(has(R"({"r":"not_ready","size":5017,"count":2})")) << output;
  EXPECT_TRUE(has(R"({"r":"start","size":5017,"count":2})")) << output;
  EXPECT_TRUE(has("social id=remote_assets status=download name=pack/one.txt game_bundle=undefined")) << output;
  EXPECT_TRUE(has("social id=remote_assets status=download name=pack/two.txt game_bundle=undefined")) << output;
  EXPECT_TRUE(has("social id=remote_assets status=complete name=undefined game_bundle=undefined")) << output;
  // Searches by name below the data folder, so the test does not depend on where the download is
  // stored, only on its content.
  const std::string stored = RunCommand("find '" + data.Path() + "' -name one.txt -exec cat {} \\;").output;
  EXPECT_EQ(stored, "first remote file");
}

}  // namespace
