// A builder game naming the studio's kv_ios, kv_iron_source and KV_Firebase classes, with a
// property list naming the studio delegate, run by the runner executable: the classes answer,
// the ad flow initialises over the stand-ins' default outcomes, and the asynchronous events
// reach the game's Social event. The same game without the delegate class runs the engine
// delegate alone.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/GameScript.h"
#include "StudioGameScript.h"

namespace {

using namespace game_script;
using namespace studio_game;

struct StudioRun {
  std::string output, defaults;
  int status = 0;
};

// With `failAt`, the Step event reads a global that was never set on that step: an error no
// script catches, which ends the run through exit().
StudioRun RunStudioGame(bool studioDelegate, int failAt = 0, const char* appsInOptions = nullptr) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "StudioGame";
  b.optionsIni.Set("iOS", "QZNumExtensionClasses", "\"3\"");
  b.optionsIni.Set("iOS", "QZExtensionClass0", "kv_ios");
  b.optionsIni.Set("iOS", "QZExtensionClass1", "kv_iron_source");
  b.optionsIni.Set("iOS", "QZExtensionClass2", "KV_Firebase");
  if (appsInOptions) b.optionsIni.Set("iOS", "KVStudioApps", appsInOptions);
  b.extensions.emplace();
  b.extensions->packages = {
      Package("kv_ios", {{"ios_get_screen_scale", "ios_get_screen_scale", 1, 2, 2, {}},
                         {"decode_base64", "decode_base64", 2, 2, 1, {1}}}),
      Package("kv_iron_source", {{"IronSource_Init", "IronSource_Init", 3, 2, 2, {1, 2, 1, 1, 1}},
                                 {"IronSource_LoadInterstitial", "IronSource_LoadInterstitial", 4, 2, 2, {}}}),
      Package("KV_Firebase", {{"RemoteConfig_init", "RemoteConfig_init", 5, 2, 2, {1, 2}},
                              {"RemoteConfig_getString", "RemoteConfig_getString", 6, 2, 1, {1}}}),
  };

  Script create;
  create.Show("ios_get_screen_scale", {});
  create.Show("decode_base64", {T("SGVsbG8=")});
  create.Show("decode_base64", {T("SGVsbG8")});  // not padded: no text, the real 0
  create.Do("IronSource_Init", {T("app_key"), N(0), T("inter_unit"), T("banner_unit"), T("reward_unit")});
  create.Do("RemoteConfig_init", {T("coins;100;title;Hello"), N(1)});
  create.Show("RemoteConfig_getString", {T("coins")});
  Script step;  // until the mediation SDK is up this only logs "not initialized"
  step.Do("IronSource_LoadInterstitial", {});
  std::string stepCode = step.Code();
  if (failAt > 0)
    stepCode = "push.v global.steps\npush.d 1\nconv.d.v\nadd.v.v\npop.v.v global.steps\npush.v global.steps\npush.d " +
               std::to_string(failAt) + "\nconv.d.v\ncmp.v.v lt\nbt go\npush.v global.never_set\npopz.v\ngo:\n" + stepCode;

  kvb::ObjectRecord watch;
  watch.name = "watch";
  // The global the Step event counts in starts at 0.
  const std::string createCode = (failAt > 0 ? "push.d 0\nconv.d.v\npop.v.v global.steps\n" : "") + create.Code();
  watch.events = {{0, 0, b.AddCode("kvl_Object_watch_Create_0", createCode)},
                  {3, 0, b.AddCode("kvl_Object_watch_Step_0", stepCode)},
                  {7, 70, b.AddCode("kvl_Object_watch_Other_70", ShowSocialMap({"id", "type", "action", "sta", "fetch"}))}};
  b.objects = {watch};
  StartRoomWithOne(b, "main");

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  std::ofstream(bundle.Path() + "/Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      << "<key>CFBundleIdentifier</key><string>com.example.studio</string>"
      << (studioDelegate ? "<key>KVApplicationDelegateClass</key><string>Delegate_ios</string>" : "")
      << "</dict></plist>\n";
  StudioRun run;
  RunnerOptions options;
  options.program = KV_STUDIO_RUNNER_PATH;
  options.frames = 40;
  const RunnerRun ran = RunBundle(bundle, data, options);
  run.output = ran.output;
  run.status = ran.status;
  std::ifstream in(data.Path() + "/kelvane/Preferences/com.example.studio.plist");
  run.defaults.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return run;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(StudioGame, StudioClassesAnswerAndTheirEventsReachTheGame) {
  const StudioRun run = RunStudioGame(true);
  const std::vector<std::string> lines = Lines(run.output);
  // The Create event's lines, in order (system-log lines may come between them).
  auto at = lines.begin();
  for (const char* shown : {"1", "Hello", "0", "100"}) {
    at = std::find(at, lines.end(), shown);
    ASSERT_NE(at, lines.end()) << shown << "\n" << run.output;
  }
  // Child mode, consent not required: initialised, then the interstitial loads.
  EXPECT_NE(run.output.find("start initialize child mode"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("NOT REQUIRED: go initialize because its not EAA user"), std::string::npos);
  EXPECT_TRUE(HasLine(lines, "social id=iron_source type=inter action=load sta=1 fetch=undefined")) << run.output;
  EXPECT_TRUE(HasLine(lines, "social id=remote_config type=undefined action=undefined sta=undefined fetch=1"))
      << run.output;
  EXPECT_FALSE(HasLine(lines, "social id=iron_source type=cmp action=age_gate sta=1 fetch=undefined"));
  // The studio delegate launched and wrote its list.
  EXPECT_NE(run.output.find("Delegate_ios:  Delegate version = 2.0.29"), std::string::npos) << run.output;
  EXPECT_NE(run.defaults.find("<key>delegate_bundles</key>"), std::string::npos) << run.defaults;
  // Its termination does nothing: the engine delegate's does not run.
  EXPECT_EQ(run.output.find("appWillTerminate!"), std::string::npos) << run.output;
}

// The studio-apps list may sit in options.ini's [iOS] section: the delegate's launch, which
// comes before the game loads, still reads it.
TEST(StudioGame, TheDelegateReadsItsSettingsFromTheGameOptions) {
  const StudioRun run = RunStudioGame(true, 0, "\"com.studio.one, com.studio.two\"");
  EXPECT_NE(run.output.find("Delegate_ios:  Delegate bundle exist = com.studio.one"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Delegate_ios:  Delegate bundle exist = com.studio.two"), std::string::npos) << run.output;
  EXPECT_NE(run.defaults.find("<string>com.studio.two</string>"), std::string::npos) << run.defaults;
}

TEST(StudioGame, WithoutTheDelegateClassTheEngineDelegateRunsAlone) {
  const StudioRun run = RunStudioGame(false);
  EXPECT_EQ(run.output.find("Delegate_ios:"), std::string::npos) << run.output;
  EXPECT_EQ(run.defaults.find("delegate_bundles"), std::string::npos) << run.defaults;
  EXPECT_NE(run.output.find("appWillTerminate!"), std::string::npos) << run.output;
  // The classes still answer.
  EXPECT_TRUE(HasLine(Lines(run.output), "Hello")) << run.output;
}

// A run that ends on an error no script catches, while the studio's serial queues have their
// threads, stops them and writes the defaults before the process ends: status 1, not an abort.
TEST(StudioGame, AnUncaughtErrorEndsTheRunWithTheQueuesStopped) {
  const StudioRun run = RunStudioGame(true, 5);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("never_set"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("terminate called"), std::string::npos) << run.output;
  EXPECT_NE(run.defaults.find("<key>delegate_bundles</key>"), std::string::npos) << run.defaults;
}

}  // namespace
