// The host's command line: its own options, the runner's -game, and the bundle folder they
// choose.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kvb/GameBuilder.h"
#include "platform/Host.h"
#include "runner/Run_Command.h"
#include "support/TempFolder.h"

namespace {

// The tests give the host's option functions small made-up inputs and compare the results with
// tables of expected values. Parse turns a list of words into an argument vector and returns the
// parser's verdict, options and error text together, so a case can be checked in one expression.
// The bundle path and frame size tests fill in HostOptions directly and skip the parser; the frame
// size test also writes small game files for the host to read. The last tests hold the help text,
// the option tables and the parser against one another, so an option changed in one place alone
// makes them fail.
struct Parsed {
  bool ok;
  HostOptions options;
  std::string error;
};

// The words are taken by value because the parser wants writable char pointers, and because the
// program's name has to go in front as argv[0].
Parsed Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "kelvane-runner");
  std::vector<char*> argv;
  // The pointers lead into the strings of words, so they are gathered after the insert, which may
  // move those strings.
  for (std::string& w : words) argv.push_back(w.data());
  Parsed p;
  p.ok = Host_ParseOptions(int(argv.size()), argv.data(), &p.options, &p.error);
  return p;
}

TEST(HostOptions, TakesItsOwnOptionsAndNotesTheGame) {
  // "-debugoutput x" has a single dash and is not the host's own, so it and its value must pass
  // without an error among the host's options.
  const Parsed p = Parse({"--headless", "-game", "Demo/Game.ios", "--frames", "12", "--screenshot", "a.png",
                          "--bundle", "b", "-debugoutput", "x", "--size", "1024x600"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_TRUE(p.options.headless);
  EXPECT_FALSE(p.options.help);
  EXPECT_EQ(p.options.frames, 12);
  EXPECT_EQ(p.options.screenshot, "a.png");
  EXPECT_EQ(p.options.bundle, "b");
  EXPECT_EQ(p.options.game, "Demo/Game.ios");
  EXPECT_EQ(p.options.width, 1024);
  EXPECT_EQ(p.options.height, 600);
  EXPECT_TRUE(Parse({"--help"}).options.help);
  // Without --size the frame is the game's own.
  EXPECT_EQ(Parse({}).options.width, 0);
  // This is the largest 64-bit count and is still accepted; the next test shows that one more is
  // refused as too large.
  EXPECT_EQ(Parse({"--frames", "9223372036854775807"}).options.frames, INT64_MAX);
}

TEST(HostOptions, RefusesBadValuesAndUnknownDoubleDashOptions) {
  // A value fails in one of three ways: missing, malformed or too large. The sign counts before
  // the size, so a negative number with too many digits gets the "at least 1" message and not "too
  // large". For --size, 16385 is one past the limit. The last row shows that an unknown option is
  // still found after a valid one.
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
      {{"-game"}, "-game needs a value"},
      {{"--frames", "99999999999999999999"}, "--frames 99999999999999999999 is too large"},
      {{"--frames", "9223372036854775808"}, "--frames 9223372036854775808 is too large"},
      {{"--frames", "-99999999999999999999"}, "--frames needs a whole number of at least 1"},
      {{"--size"}, "--size needs a value"},
      {{"--size", "1024"}, "--size needs WIDTHxHEIGHT in pixels, each from 1 to 16384, not \"1024\""},
      {{"--size", "0x600"}, "--size needs WIDTHxHEIGHT in pixels, each from 1 to 16384, not \"0x600\""},
      {{"--size", "1024x"}, "--size needs WIDTHxHEIGHT in pixels, each from 1 to 16384, not \"1024x\""},
      {{"--size", "16385x600"}, "--size needs WIDTHxHEIGHT in pixels, each from 1 to 16384, not \"16385x600\""},
      {{"--size", "640x480x2"}, "--size needs WIDTHxHEIGHT in pixels, each from 1 to 16384, not \"640x480x2\""},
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
  // Relative paths are resolved against the current folder, so the expected values are built from
  // it. "Demo/games/../games/game.ios" first shortens to Demo/games/game.ios, and then its games
  // folder is dropped, which leaves Demo.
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

// The frame opens at --size, else at the window size the game's header asks for; whatever
// cannot give one opens at the size a header without one means.
TEST(HostOptions, TheFrameIsTheGamesWindowSizeUnlessASizeIsGiven) {
  TempFolder folder;
  // Writes a game file whose header has the given version and window size, and returns its full
  // path for the table below.
  auto game = [&](const std::string& name, uint8_t version, uint32_t w, uint32_t h) {
    kvb::GameBuilder b;
    b.header.version = version;
    b.header.windowWidth = w, b.header.windowHeight = h;
    b.WriteFile(folder.File(name));
    return folder.Path() + "/" + name;
  };
  // A header chunk behind another chunk: the reader walks the chunk headers to it.
  std::vector<uint8_t> later = {'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'B', 'C', 'D', 4, 0, 0, 0, 1, 2, 3, 4,
                                'G', 'E', 'N', '8', 72, 0, 0, 0};
  // The header is 72 bytes long, the length given in the GEN8 chunk's size field above.
  std::vector<uint8_t> header(72, 0);
  header[1] = 17;
  // The width goes to bytes 60 to 63 of the header and the height to bytes 64 to 67.
  const uint32_t size[2] = {200, 100};
  memcpy(&header[60], size, 8);
  later.insert(later.end(), header.begin(), header.end());
  // The length leaves out the 8 bytes of the FORM tag and of the length itself: 8 + 12 + 8 + 72 =
  // 100 bytes in all, so 92 is stored over the zeros at offset 4.
  const uint32_t formSize = uint32_t(later.size() - 8);
  memcpy(&later[4], &formSize, 4);
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before a case reads it.
  std::ofstream(folder.File("later.ios"), std::ios::binary)
      .write(reinterpret_cast<const char*>(later.data()), std::streamsize(later.size()));
  folder.Write("text.ios", "not a data file at all");

  // The fallback replaces both sides together: a header asking for 0 x 240 gives 1024 x 768, not
  // 1024 x 240.
  const struct {
    std::string what, game;
    int width, height;  // --size, 0 for none
    int expectWidth, expectHeight;
  } cases[] = {
      {"the game's header", game("small.ios", 17, 320, 240), 0, 0, 320, 240},
      {"--size wins", game("sized.ios", 17, 320, 240), 1024, 600, 1024, 600},
      {"the header after another chunk", folder.Path() + "/later.ios", 0, 0, 200, 100},
      {"a header older than the window size", game("old.ios", 7, 320, 240), 0, 0, 1024, 768},
      {"a header asking for no window", game("empty.ios", 17, 0, 240), 0, 0, 1024, 768},
      {"a header asking for more than GL draws", game("huge.ios", 17, 100000, 240), 0, 0, 1024, 768},
      {"no such file", folder.Path() + "/none.ios", 0, 0, 1024, 768},
      {"not a data file", folder.Path() + "/text.ios", 0, 0, 1024, 768},
  };
  for (const auto& c : cases) {
    HostOptions o;
    o.game = c.game;
    o.width = c.width, o.height = c.height;
    int w = 0, h = 0;
    Host_FrameSize(o, &w, &h);
    EXPECT_EQ(w, c.expectWidth) << c.what;
    EXPECT_EQ(h, c.expectHeight) << c.what;
  }
  // Without -game the bundle's games/game.ios is the game.
  kvb::GameBuilder b;
  b.header.windowWidth = 400, b.header.windowHeight = 300;
  b.WriteBundle(folder.Path() + "/bundle");
  HostOptions o;
  // The game is left empty, so the path has to come from the bundle alone.
  o.bundle = folder.Path() + "/bundle";
  EXPECT_EQ(Host_GamePath(o), folder.Path() + "/bundle/games/game.ios");
  int w = 0, h = 0;
  Host_FrameSize(o, &w, &h);
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 300);
}

TEST(HostOptions, UsageNamesEveryOption) {
  const std::string usage = Host_Usage();
  for (const char* option :
       {"-game FILE", "--bundle DIR", "--headless", "--frames N", "--size WxH", "--screenshot FILE", "--help"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
}

// --help is made from the two parsers' tables: one line per option, in order, each with its
// argument and description, and every listed host option is one the parse takes.
TEST(HostOptions, UsageListsExactlyTheOptionsTheParsersTake) {
  // The runner's and the host's tables have different element types; copying both into this one
  // lets a single loop compare them with the help.
  struct Row {
    std::string name, argument, description;
  };
  std::vector<Row> tabled;
  // The runner's options go in first because the help lists them first, and the lines are compared
  // by index.
  for (const RunnerOption& o : Runner_Options()) tabled.push_back({o.name, o.argument, o.description});
  for (const HostOption& o : Host_Options()) tabled.push_back({o.name, o.argument, o.description});

  std::vector<std::string> lines;
  std::istringstream usage(Host_Usage());
  // Option lines are the ones indented by two spaces; the rest of the help is passed over.
  for (std::string line; std::getline(usage, line);)
    if (line.compare(0, 2, "  ") == 0) lines.push_back(line);
  // This has to stop the test on a mismatch, since the loop below uses the line's index to read
  // the table.
  ASSERT_EQ(lines.size(), tabled.size()) << Host_Usage();
  for (size_t i = 0; i < lines.size(); ++i) {
    const Row& row = tabled[i];
    ASSERT_FALSE(row.description.empty()) << row.name;
    // A name ending in "=" is followed directly by its argument, any other by a space, as in "
    // --frames N ". The closing space keeps a longer argument from matching by its beginning.
    const std::string head =
        "  " + row.name + (row.argument.empty() || row.name.back() == '=' ? "" : " ") + row.argument + " ";
    EXPECT_EQ(lines[i].compare(0, head.size(), head), 0) << lines[i];
    const size_t at = lines[i].find_first_not_of(' ', head.size());
    // With no text after the padding the search returns npos, and substr throws for a start past
    // the end, so the start is held to the line's length.
    EXPECT_EQ(lines[i].substr(std::min(at, lines[i].size())), row.description) << lines[i];
  }

  for (const HostOption& o : Host_Options()) {
    const std::string arg = o.argument;
    std::vector<std::string> words{o.name};
    // The placeholder in the help picks a value the parser accepts: 3 for N, 2x2 for WxH, and
    // plain text for anything else.
    if (!arg.empty()) words.push_back(arg == "N" ? "3" : arg == "WxH" ? "2x2" : "value");
    const Parsed p = Parse(words);
    EXPECT_TRUE(p.ok) << o.name << ": " << p.error;
    if (!arg.empty()) {
      EXPECT_FALSE(Parse({o.name}).ok) << o.name << " takes a value";
    }
  }
}

// A runner option takes as many words as --help shows after it, and key=value words are read
// where they are used, not by the parse.
TEST(HostOptions, RunnerOptionsTakeTheWordsTheirHelpShows) {
  for (const RunnerOption& o : Runner_Options()) {
    const std::string name = o.name;
    if (name.back() == '=') {
      // There is no handler for a key=value word, so it has no word count to compare either.
      EXPECT_EQ(o.take, nullptr) << name;
      continue;
    }
    EXPECT_NE(o.take, nullptr) << name;
    std::istringstream argument(o.argument);
    int words = 0;
    // Counts the words separated by spaces: an empty argument gives 0 and "N" gives 1.
    for (std::string w; argument >> w;) ++words;
    EXPECT_EQ(o.values, words) << name;
  }
}

}  // namespace
