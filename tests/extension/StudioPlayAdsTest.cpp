// kv_playAds: the saved game map, the choice under the limits, the run budget, store-page opens
// and the installation check.
#include <fstream>

#include "StudioPeripheryFixture.h"

namespace {

// Checks which game the extension offers next and what it remembers about each one. Init creates
// an object with a game list and three limits, Bundle asks it for a game, and Map and Statuses
// show what was saved and posted. The saved game_map holds run, run_to and install for a game and
// outlives the object, so a second Init in one test acts as a later run of the app. The run budget
// belongs to the object and starts afresh with it.
class PlayAds : public StudioPeriphery {
 protected:
  void SetUp() override {
    StudioPeriphery::SetUp();
    // Only g.b has a store link of its own, and any other game falls back to the default. The link
    // itself contains "=", so only the first one separates name from link.
    SetSettings(Setting("KVStoreLinks", "g.b=https://store.test/b?ct=playable_com.studio.game") +
                Setting("KVDefaultStoreLink", "https://store.test/studio"));
  }
  PlatformObject* Init(const char* games, int budget, int linkLimit, int showLimit) {
    PlatformObject* p = Make("kv_playAds");
    Call(p, "playADS_init:Arg2:Arg3:Arg4:", {games, budget, linkLimit, showLimit});
    return p;
  }
  // An empty text means no game may be shown. "<nil>" would mean no text was returned at all, so
  // the two cannot be confused.
  std::string Bundle(PlatformObject* p) { return Call(p, "playADS_getBundle").text.value_or("<nil>"); }
  // The saved map as compact JSON, in its keys' order (the counts are integers).
  static std::string Json(const PlistValue& v) {
    // Only integers are written bare. A count saved as a string would appear as "1" in quotes and
    // fail the comparisons.
    if (v.kind != PlistValue::kDict) return v.kind == PlistValue::kInteger ? v.text : "\"" + v.text + "\"";
    std::string out = "{";
    // keys and members run in parallel, so the saved order shows in the result and is compared
    // too.
    for (size_t i = 0; i < v.keys.size(); ++i) out += (i ? ",\"" : "\"") + v.keys[i] + "\":" + Json(v.members[i]);
    return out + "}";
  }
  std::string Map() {
    const std::optional<PlistValue> map = UserDefaults::Standard().GetDictionary("game_map");
    return map ? Json(*map) : "<none>";
  }
  std::vector<std::string> Statuses() {
    std::vector<std::string> out;
    for (const DrainedEvents::Event& e : m_events->With("id", "PlayAds")) out.push_back(e.Get("status") + " " + e.Get("game_bundle"));
    return out;
  }
};

TEST_F(PlayAds, TheSmallestRunWinsAndTiesKeepTheEarlierGame) {
  PlatformObject* p = Init("g.a;g.b;g.c", 10, 5, 5);
  EXPECT_EQ(Map(), R"({"g.a":{"run":0,"run_to":0,"install":0},"g.b":{"run":0,"run_to":0,"install":0},"g.c":{"run":0,"run_to":0,"install":0}})");
  EXPECT_EQ(Bundle(p), "g.a");
  EXPECT_EQ(Bundle(p), "g.b");
  EXPECT_EQ(Bundle(p), "g.c");
  // After one showing each, the counts are 1, 1, 1, and the tie goes back to the first game.
  EXPECT_EQ(Bundle(p), "g.a");
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"show_game g.a", "show_game g.b", "show_game g.c", "show_game g.a"}));
}

TEST_F(PlayAds, LimitsAndTheRunBudgetDecideWhatIsShown) {
  struct Case {
    const char* map;
    int budget, linkLimit, showLimit;
    std::vector<std::string> shown;
  };
  // An empty name marks a call that finds no game. In the first case g.a goes from 1 to 2 and then
  // both games stand at the show limit of 2. In the last, g.a has reached the link limit of 3 and
  // g.b is installed, so g.c is shown twice, its run going from 3 to 5, under the limit of 9.
  const Case cases[] = {
      // With show limit 2 each game twice over all runs.
      {R"({"g.a":{"run":1,"run_to":0,"install":0},"g.b":{"run":2,"run_to":0,"install":0}})", 5, 5, 2, {"g.a", ""}},
      // Run budget 1: once per run.
      {R"({"g.a":{"run":0,"run_to":0,"install":0},"g.b":{"run":0,"run_to":0,"install":0}})", 1, 5, 5, {"g.a", ""}},
      // A run of 99 or more is never chosen, whatever the show limit.
      {R"({"g.a":{"run":99,"run_to":0,"install":0},"g.b":{"run":150,"run_to":0,"install":0}})", 5, 500, 500, {""}},
      // The link-open limit and installed games.
      {R"({"g.a":{"run":0,"run_to":3,"install":0},"g.b":{"run":4,"run_to":0,"install":1},"g.c":{"run":3,"run_to":2,"install":0}})",
       5, 3, 9, {"g.c", "g.c"}},
  };
  for (const Case& c : cases) {
    // The map is seeded as JSON text here, although the class saves it as a dictionary. Both forms
    // have to be readable.
    UserDefaults::Standard().SetString("game_map", c.map);
    // A new object for each case, so the run budget used up by one case does not carry over into
    // the next.
    PlatformObject* p = Init("ignored.game", c.budget, c.linkLimit, c.showLimit);
    std::vector<std::string> shown;
    for (size_t k = 0; k < c.shown.size(); ++k) shown.push_back(Bundle(p));
    EXPECT_EQ(shown, c.shown) << c.map;
    EXPECT_EQ(Map().find("ignored.game"), std::string::npos);  // the saved map wins over the argument
  }
  EXPECT_TRUE(m_log.Contains("show limit false"));
  EXPECT_TRUE(m_log.Contains("dont have game to show"));
}

TEST_F(PlayAds, TheMapIsKeptAcrossRuns) {
  PlatformObject* first = Init("g.a;g.b", 5, 5, 5);
  Bundle(first);
  PlatformObject* second = Init("g.x;g.y", 5, 5, 5);
  // g.a already has a run of 1 from the first object, so g.b with 0 wins. The games named in the
  // second Init are ignored because a map is saved.
  EXPECT_EQ(Bundle(second), "g.b");
  EXPECT_EQ(Map(), R"({"g.a":{"run":1,"run_to":0,"install":0},"g.b":{"run":1,"run_to":0,"install":0}})");
}

// The map is a dictionary in the defaults file, and reads back from it as one.
TEST_F(PlayAds, TheMapIsStoredAsADictionary) {
  const std::string path = m_data.Path() + "/defaults.plist";
  UserDefaults::Standard().Open(path);
  PlatformObject* p = Init("g.a;g.b", 5, 5, 5);
  Bundle(p);
  // The file is read directly below, so the defaults must be written out first.
  ASSERT_TRUE(UserDefaults::Standard().Synchronize());
  std::ifstream in(path);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(file.find("<key>game_map</key>\n\t<dict>\n\t\t<key>g.a</key>\n\t\t<dict>\n\t\t\t<key>run</key>\n"
                      "\t\t\t<integer>1</integer>"),
            std::string::npos)
      << file;
  // The key holds a dictionary, so reading it as a string has to give nothing.
  EXPECT_FALSE(UserDefaults::Standard().GetString("game_map"));
  // Opening the file again makes the next check read the map from disk.
  UserDefaults::Standard().Open(path);
  EXPECT_EQ(Map(), R"({"g.a":{"run":1,"run_to":0,"install":0},"g.b":{"run":0,"run_to":0,"install":0}})");
  UserDefaults::Standard().Open("");
}

TEST_F(PlayAds, OpeningAStorePageCountsAndAnUnknownGameIsAddedWithOnlyItsOpens) {
  PlatformObject* p = Init("g.a;g.b", 5, 5, 5);
  Call(p, "playADS_openLink:Arg2:", {"g.b", "ignored"});
  // g.z is not in the map. Its page opens through the default link, and its new entry gets run_to
  // alone, without run or install.
  Call(p, "playADS_openLink:Arg2:", {"g.z", "ignored"});
  // An empty name is only logged: it opens no page, counts nothing and posts no event.
  Call(p, "playADS_openLink:Arg2:", {"", "ignored"});
  EXPECT_TRUE(m_log.Contains("INVALID NAME BUNDLE SHOW"));
  EXPECT_EQ(StudioHost_Answers().opened,
            (std::vector<std::string>{"https://store.test/b?ct=playable_com.studio.game", "https://store.test/studio"}));
  EXPECT_EQ(Map(), R"({"g.a":{"run":0,"run_to":0,"install":0},"g.b":{"run":0,"run_to":1,"install":0},"g.z":{"run_to":1}})");
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"open_url g.b", "open_url g.z"}));
}

TEST_F(PlayAds, InstallingTheLastShownGamePostsInstallAfterUrl) {
  PlatformObject* p = Init("g.a;g.b", 5, 5, 5);
  EXPECT_EQ(Bundle(p), "g.a");
  Call(p, "playADS_openLink:Arg2:", {"g.a", ""});
  // Both games become installed, but only g.a was the last one shown and had its page opened. g.b
  // is marked as installed in the map without an event.
  StudioHost_Answers().openableURLs = {"g.a://", "g.b://"};
  Advance(30);  // the periodic check
  // Resuming checks again, and must not post a second install event for g.a.
  Call(p, "onResume");
  EXPECT_TRUE(m_log.Contains("Resume"));
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"show_game g.a", "open_url g.a", "install_after_url g.a"}));
  EXPECT_EQ(Map(), R"({"g.a":{"run":1,"run_to":1,"install":1},"g.b":{"run":0,"run_to":0,"install":1}})");
  // Both games are installed now, so none is left to show.
  EXPECT_EQ(Bundle(p), "");
  // The class-wide resume keeps no instance: it does nothing.
  EXPECT_TRUE(PlatformRuntime_SendToClass("kv_playAds", "onResume_ext"));
}

}  // namespace
