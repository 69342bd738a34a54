// A builder game that declares an extension package implemented by the test-only class, run by
// the test build of the runner: its functions answer from the class's methods, its options read
// typed, and its initialisation script runs at game start.
#include <gtest/gtest.h>

#include <string>

#include "support/GameScript.h"

namespace {

using namespace game_script;

TEST(ExtensionGame, CallsReachTheNativeClassAndOptionsReadTyped) {
  kvb::GameBuilder b;
  b.header.debugDisabled = 1;
  b.header.displayName = "ExtensionGame";
  b.optionsIni.Set("iOS", "QZNumExtensionClasses", "\"1\"");
  b.optionsIni.Set("iOS", "QZExtensionClass0", "KvTestExtension");

  kvb::ExtensionFileRecord file;
  file.filename = "KvTestExt.ext";
  file.initFunction = "kvtest_init";
  // Ids from 0: a call instruction reaches extension function 0 at index 500000 itself.
  kvb::ExtensionFunctionRecord add{"KvTest_add", "KvTest_add", 0, 2, 2, {2, 2}};
  kvb::ExtensionFunctionRecord greet{"KvTest_greet", "KvTest_greet", 1, 2, 1, {1}};
  file.functions = {add, greet};
  kvb::ExtensionPackageRecord package;
  package.name = "KvTestExt";
  package.version = "1.0.0";
  package.className = "KvTestExtension";
  package.files = {file};
  package.options = {kvb::ExtensionOptionRecord{"Speed", "0.1", 1}, kvb::ExtensionOptionRecord{"Enabled", "True", 0},
                     kvb::ExtensionOptionRecord{"Title", "Kelvane", 2}};
  b.extensions.emplace();
  b.extensions->packages = {package};
  b.extensions->reversed = true;
  b.AddScript("kvl_Script_kvtest_init", b.AddCode("kvl_Script_kvtest_init",
                                                  "push.s \"init script ran\"\nconv.s.v\n"
                                                  "call.i show_debug_message 1\npopz.v\nexit"));

  Script s;
  s.Show("KvTest_add", {N(2), N(40)});
  s.Show("KvTest_greet", {T("runner")});
  s.ShowReal("extension_get_option_value", {T("KvTestExt"), T("Speed")}, 12);
  s.Show("extension_get_option_value", {T("KvTestExt"), T("Enabled")});
  s.Show("extension_get_option_value", {T("KvTestExt"), T("Title")});
  s.Show("extension_exists", {T("KvTestExt")});
  s.Show("extension_exists", {T("Nope")});
  b.AddGlobalScript(b.AddCode("kvl_globalscript_extensiongame", s.Code()));
  b.rooms.emplace_back(kvb::RoomRecord{});
  b.rooms.back()->name = "rm_start";
  b.header.roomOrder = {0};

  TempFolder bundle, data;
  b.WriteBundle(bundle.Path());
  const std::string output = RunBundle(bundle, data, 3);
  const std::string from = "Script_Prepare() \n", to = "TimeLine_Prepare() ";
  const size_t start = output.find(from), end = output.find(to);
  ASSERT_TRUE(start != std::string::npos && end != std::string::npos && end > start) << output;
  EXPECT_EQ(Lines(output.substr(start + from.size(), end - start - from.size())),
            (std::vector<std::string>{"42", "Hello, runner", "0.100000001490", "1", "Kelvane", "1", "0"}))
      << output;
  // The class was created and launched while the options were read, before the game started.
  const size_t created = output.find("Attempting to create extension class KvTestExtension");
  const size_t launched = output.find("KvTestExtension launched"), init = output.find("KvTestExtension Init");
  ASSERT_NE(created, std::string::npos) << output;
  EXPECT_LT(created, launched);
  EXPECT_LT(launched, init);
  EXPECT_LT(init, start);
  const size_t ran = output.find("init script ran");
  ASSERT_NE(ran, std::string::npos) << output;
  EXPECT_LT(ran, output.find("Done Extension_Initialize")) << output;
}

}  // namespace
