// The host's command line: its own options, the runner's -game, and the bundle folder they
// choose.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Host.h"

namespace {

struct Parsed {
  bool ok;
  HostOptions options;
  std::string error;
};

Parsed Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "kelvane-runner");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  Parsed p;
  p.ok = Host_ParseOptions(int(argv.size()), argv.data(), &p.options, &p.error);
  return p;
}

TEST(HostOptions, TakesItsOwnOptionsAndNotesTheGame) {
  const Parsed p = Parse({"--headless", "-game", "Demo/Game.ios", "--frames", "12", "--screenshot", "a.png",
                          "--bundle", "b", "-debugoutput", "x"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.options.headless);
  EXPECT_FALSE(p.options.help);
  EXPECT_EQ(p.options.frames, 12);
  EXPECT_EQ(p.options.screenshot, "a.png");
  EXPECT_EQ(p.options.bundle, "b");
  EXPECT_EQ(p.options.game, "Demo/Game.ios");
  EXPECT_TRUE(Parse({"--help"}).options.help);
}

TEST(HostOptions, RefusesBadValuesAndUnknownDoubleDashOptions) {
  const struct {
    std::vector<std::string> words;
    const char* error;
  } cases[] = {
      {{"--frames", "0"}, "--frames needs a whole number of at least 1"},
      {{"--frames", "-3"}, "--frames needs a whole number of at least 1"},
      {{"--frames", "3x"}, "--frames needs a whole number of at least 1"},
      {{"--frames", ""}, "--frames needs a whole number of at least 1"},
      {{"--frames"}, "--frames needs a value"},
      {{"--screenshot"}, "--screenshot needs a value"},
      {{"--bundle"}, "--bundle needs a value"},
      {{"--headles"}, "unknown option --headles (--help lists the options)"},
      {{"-game", "g.ios", "--frame", "3"}, "unknown option --frame (--help lists the options)"},
  };
  for (const auto& c : cases) {
    const Parsed p = Parse(c.words);
    EXPECT_FALSE(p.ok) << c.words[0];
    EXPECT_EQ(p.error, c.error);
  }
  // The runner's single-dash switches and a lone "--" are the runner's business.
  EXPECT_TRUE(Parse({"-trace", "--", "-noaudio"}).ok);
}

TEST(HostOptions, TheBundleHoldsTheGamesGamesFolder) {
  const std::string here = std::filesystem::current_path().string();
  const struct {
    const char *bundle, *game;
    std::string expected;
  } cases[] = {
      {"", "", here},
      {"/b/./c/", "/x/games/game.ios", "/b/c"},  // --bundle wins
      {"", "/x/Demo/games/MyGame.ios", "/x/Demo"},
      {"", "Demo/games/../games/game.ios", here + "/Demo"},
      {"", "/x/elsewhere/my.ios", "/x/elsewhere"},  // not in a games/ folder: the game's own
      {"", "my.ios", here},
  };
  for (const auto& c : cases) {
    HostOptions o;
    o.bundle = c.bundle;
    o.game = c.game;
    EXPECT_EQ(Host_BundlePath(o), c.expected) << c.bundle << " " << c.game;
  }
}

TEST(HostOptions, UsageNamesEveryOption) {
  const std::string usage = Host_Usage();
  for (const char* option : {"-game FILE", "--bundle DIR", "--headless", "--frames N", "--screenshot FILE", "--help"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
}

}  // namespace
