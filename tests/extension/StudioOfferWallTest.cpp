// kv_offerwall: the feed and its request interval, the task list up to the maximum with the
// completed tasks kept, the 30-second installation checks and their events.
#include "StudioPeripheryFixture.h"

namespace {

// Each test seeds the saved defaults, publishes a feed at this address, creates the object and
// calls its init selector, then lets pending work settle before reading back defaults, events and
// log lines. The address must equal the one the object builds from the settings and locale fixed
// in SetUp, because a fetch of an unpublished URL fails. State lives in the keys tasks,
// complete_task, ver, time and all_complete, so a test can stand for a later run just by writing
// them first. Time moves only through Advance, which triggers the retries and periodic checks.
const char* const kFeedUrl = "https://offers.test/offerwoll/get_offer.php?bundle=com.studio.game_ios&country=en&type=RELEASE&ver=1.2";

class OfferWall : public StudioPeriphery {
 protected:
  void SetUp() override {
    StudioPeriphery::SetUp();
    // The expected address has country=en, which is the language part of this locale and not GB.
    // Pinning it keeps the address the same on any machine.
    setenv("LANG", "en_GB.UTF-8", 1);
    // These supply the host and the ver=1.2 part of kFeedUrl. They must come after the base SetUp,
    // which resets the settings.
    SetSettings(Setting("KVOfferFeedHost", "offers.test") + Setting("CFBundleShortVersionString", "1.2"));
    // A game missing from this list counts as installed, so the feed's g1 to g5 must all be here
    // for their tasks to start uncompleted.
    UserDefaults::Standard().SetStringArray("delegate_bundles", {"g1", "g2", "g3", "g4", "g5"});
  }
  // The leading Video entry is expected in no task list, so the tests using this feed also cover
  // the skipping of other types. It brings its own comma, and the loop adds one only from the
  // second game on: Feed(2, 1) gives the Video entry followed by g1. With games = 0 the trailing
  // comma would break the JSON.
  static std::string Feed(int ver, int games = 5) {
    std::string offers;
    for (int i = 1; i <= games; ++i)
      offers += std::string(i > 1 ? "," : "") + R"({"type":"Game","pack":"g)" + std::to_string(i) + R"(","link":"https://store.test/g)" +
                std::to_string(i) + "\"}";
    return R"({"ver":)" + std::to_string(ver) + R"(,"offer":[{"type":"Video","pack":"v","link":"x"},)" + offers + "]}";
  }
  std::string Stored(const char* key) { return UserDefaults::Standard().GetString(key).value_or("<none>"); }
  // Keeps the order of posting. The bundle is added only when the event carries one, giving
  // "open_url g1" but plain "initialized".
  std::vector<std::string> Statuses() {
    std::vector<std::string> out;
    for (const DrainedEvents::Event& e : m_events->With("id", "offerwall"))
      out.push_back(e.Get("status") + (e.values.count("game_bundle") ? " " + e.Get("game_bundle") : ""));
    return out;
  }
};

// With a maximum of 3, the completed g4 is kept first, the uncompleted g9 is dropped because the
// new feed lacks it, and g1 and g2 fill the two places left.
TEST_F(OfferWall, ANewFeedMakesTasksUpToTheMaximumWithCompletedOnesFirst) {
  UserDefaults::Standard().SetString("tasks", R"([{"bundle":"g4","link":"https://store.test/g4"},{"bundle":"g9","link":"l9"}])");
  UserDefaults::Standard().SetString("complete_task", R"({"g4":1,"g9":0})");
  UserDefaults::Standard().SetDouble("ver", 1);
  Publish(kFeedUrl, Feed(2));
  PlatformObject* w = Make("kv_offerwall");
  Call(w, "offerwall_init:Arg2:", {0, 3});
  Settle();
  EXPECT_EQ(Fetched(), std::vector<std::string>{kFeedUrl});
  EXPECT_EQ(Stored("tasks"), R"([{"bundle":"g4","link":"https://store.test/g4"},{"bundle":"g1","link":"https://store.test/g1"},)"
                             R"({"bundle":"g2","link":"https://store.test/g2"}])");
  EXPECT_EQ(Stored("complete_task"), R"({"g1":0,"g2":0,"g4":1})");
  EXPECT_EQ(UserDefaults::Standard().GetDouble("ver"), 2);
  const double time = UserDefaults::Standard().GetDouble("time");
  // The saved time is the moment of the next allowed request, 8 hours ahead. The margin of 5
  // covers seconds that pass during the test.
  EXPECT_NEAR(time - double(::time(nullptr)), 28800, 5);
  EXPECT_EQ(Statuses(), std::vector<std::string>{"initialized"});
  EXPECT_EQ(Call(w, "offerwall_task_cnt").number, 3);
  EXPECT_EQ(Call(w, "offerwall_check_tasks").number, 1);
  // A second init only logs.
  Call(w, "offerwall_init:Arg2:", {0, 3});
  EXPECT_TRUE(m_log.Contains("OFFERWALL?? Конч уже инициализровано"));
}

TEST_F(OfferWall, TheSameVersionOnlyMovesTimeForwardAndALowerOneSavesNothing) {
  struct Case {
    int test, ver;
    double interval;
    const char* line;
  };
  // A first argument of 1 selects the test address and shortens the interval from 28800 to 60
  // seconds. The interval -1 marks the case in which no time may be written.
  const Case cases[] = {{0, 4, 28800, "OFFERWALL?? map is actual ver"}, {1, 4, 60, "OFFERWALL?? map is actual ver"},
                        {1, 3, -1, "OFFERWAL?? map ver lower"}};
  for (const Case& c : cases) {
    // The third case expects time to read 0, so the time saved by the second must be gone by then.
    // Left in place, it would also hold back the request.
    UserDefaults::Standard().Open("");
    UserDefaults::Standard().SetDouble("ver", 4);
    UserDefaults::Standard().SetString("tasks", "[]");
    const std::string url = c.test ? std::string(kFeedUrl).replace(std::string(kFeedUrl).find("_ios"), 4, "_ios_test") : kFeedUrl;
    Publish(url, Feed(c.ver));
    PlatformObject* w = Make("kv_offerwall");
    Call(w, "offerwall_init:Arg2:", {c.test, 3});
    Settle();
    EXPECT_TRUE(m_log.Contains(c.line)) << c.ver;
    EXPECT_EQ(Stored("tasks"), "[]");
    if (c.interval > 0) EXPECT_NEAR(UserDefaults::Standard().GetDouble("time") - double(::time(nullptr)), c.interval, 5);
    else EXPECT_EQ(UserDefaults::Standard().GetDouble("time"), 0);
    EXPECT_EQ(Statuses().back(), "initialized");
  }
}

TEST_F(OfferWall, BeforeTheNextRequestTimeTheSavedListIsUsed) {
  UserDefaults::Standard().SetDouble("time", double(::time(nullptr)) + 1000);
  // One saved task against a maximum of 3: the list is taken as it is and not topped up, since no
  // feed is read.
  UserDefaults::Standard().SetString("tasks", R"([{"bundle":"g1","link":"l1"}])");
  PlatformObject* w = Make("kv_offerwall");
  Call(w, "offerwall_init:Arg2:", {0, 3});
  Settle();
  EXPECT_TRUE(Fetched().empty());
  EXPECT_TRUE(m_log.Contains("OFFERWAL?? enough time after last request"));
  EXPECT_EQ(Statuses(), std::vector<std::string>{"initialized"});
  EXPECT_EQ(Call(w, "offerwall_task_cnt").number, 1);
}

TEST_F(OfferWall, AFailedFeedRetriesEvery10SecondsReportingTheOldListOrNone) {
  PlatformObject* w = Make("kv_offerwall");
  // Nothing is published, so the fetch fails, and with no saved version there is no older list to
  // fall back on.
  Call(w, "offerwall_init:Arg2:", {0, 3});
  Settle();
  EXPECT_EQ(Statuses(), std::vector<std::string>{"not_initialized"});
  EXPECT_EQ(Call(w, "offerwall_task_cnt").number, 0);
  UserDefaults::Standard().SetDouble("ver", 1);  // an older list now exists
  Advance(10);
  EXPECT_TRUE(m_log.Contains("OFFERWALL?? Error parse json retry"));
  // One fetch from init and one from the retry at 10 seconds.
  EXPECT_EQ(Fetched().size(), 2u);
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"not_initialized", "initialized"}));
  EXPECT_TRUE(m_log.Contains("OFFERWALL?? use old map without network"));
  Publish(kFeedUrl, Feed(2));
  Advance(10);
  // The retry went on after "initialized" was reported from the old list, so the feed published
  // later still gets in.
  EXPECT_EQ(Stored("complete_task"), R"({"g1":0,"g2":0,"g3":0})");
}

TEST_F(OfferWall, RunningATaskAndInstallingItsGamePostsOnceAndAllCompleteRepeats) {
  Publish(kFeedUrl, Feed(1, 2));
  PlatformObject* w = Make("kv_offerwall");
  Call(w, "offerwall_init:Arg2:", {0, 5});
  Settle();
  // The store page can be opened, but no game scheme can yet, so both games count as not
  // installed.
  StudioHost_Answers().openableURLs = {"https://"};
  Call(w, "offerwall_run_task");
  EXPECT_TRUE(m_log.Contains("START TASK NUM : 0"));
  EXPECT_EQ(StudioHost_Answers().opened, std::vector<std::string>{"https://store.test/g1"});
  StudioHost_Answers().openableURLs.push_back("g1://");
  Advance(30);  // the periodic check
  // The first check completes g1 and posts its event. The second finds it already complete and
  // must add nothing.
  Advance(30);
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"initialized", "open_url g1", "game_install_after_url g1"}));
  EXPECT_EQ(Call(w, "offerwall_check_tasks").number, 1);
  StudioHost_Answers().openableURLs.push_back("g2://");
  // Sent to the class and not to w, yet it must reach the running instance. It finds g2 installed
  // at once, without waiting for the next 30-second check.
  PlatformRuntime_SendToClass("kv_offerwall", "onResume_ext");  // activation
  EXPECT_EQ(Statuses().back(), "all_complete");
  EXPECT_EQ(UserDefaults::Standard().GetDouble("all_complete"), 1);
  Advance(30);
  // The five are initialized, open_url, game_install_after_url and all_complete twice. g2 adds
  // none of its own, as its link was never opened.
  EXPECT_EQ(Statuses().size(), 5u);  // again at every check while it holds
  Call(w, "offerwall_run_task");     // nothing left to run
  EXPECT_EQ(StudioHost_Answers().opened.size(), 1u);
}

TEST_F(OfferWall, NewTasksAfterAllCompletePostUpdate) {
  UserDefaults::Standard().SetDouble("all_complete", 1);
  UserDefaults::Standard().SetDouble("ver", 1);
  UserDefaults::Standard().SetString("tasks", R"([{"bundle":"g1","link":"l1"}])");
  UserDefaults::Standard().SetString("complete_task", R"({"g1":1})");
  Publish(kFeedUrl, Feed(2, 3));
  PlatformObject* w = Make("kv_offerwall");
  Call(w, "offerwall_init:Arg2:", {0, 5});
  Settle();
  // The saved flag is reported first, before the feed is in. The feed then adds g2 and g3 to the
  // completed g1, which posts update and clears the flag.
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"all_complete", "update", "initialized"}));
  EXPECT_EQ(UserDefaults::Standard().GetDouble("all_complete"), 0);
  EXPECT_EQ(Call(w, "offerwall_task_cnt").number, 3);
}

TEST_F(OfferWall, GamesOutsideTheStudioListCountAsInstalled) {
  PlatformObject* w = Make("kv_offerwall");
  EXPECT_EQ(Call(w, "check_installed:", {"other.app"}).number, 1);
  EXPECT_TRUE(m_log.Contains("game other.app exist because not actual DelegateIos"));
  EXPECT_EQ(Call(w, "check_installed:", {"g1"}).number, 0);
  StudioHost_Answers().openableURLs = {"g1://"};
  EXPECT_EQ(Call(w, "check_installed:", {"g1"}).number, 1);
}

}  // namespace
