// KV_Firebase and the second analytics service over the stand-ins: events and their pairs,
// remote configuration with its intervals, events and reads, the message-box interception and
// its toggle, and the parameterised reports.
#include <cstring>

#include "StudioFixture.h"

namespace {

class StudioAnalytics : public StudioTest {};

// Entries are taken two at a time as key and value. When no full pair is left the answer is no
// parameters at all, not an empty set. In "a," the text after the comma counts as an empty value,
// so that pair is kept.
TEST_F(StudioAnalytics, PairsSplitWithAnOddLastEntryDropped) {
  struct Case {
    const char* text;
    char separator;
    const char* expected;  // null: no parameters
  };
  const Case cases[] = {
      {"level,3,mode,hard", ',', "{level=3,mode=hard}"},
      {"level,3,mode", ',', "{level=3}"},
      {"level", ',', nullptr},
      {"", ',', nullptr},
      {"a,", ',', "{a=}"},
      {"speed;2;name;kv", ';', "{name=kv,speed=2}"},
      {"speed,2", ';', nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<AnalyticsParams> pairs = Studio_SplitPairs(c.text, c.separator);
    std::string text = "(none)";
    if (pairs) {
      text.clear();
      // The pairs come out in key order and not in the order of the text, which is why
      // "speed;2;name;kv" is expected with name first.
      for (const auto& [k, v] : *pairs) text += (text.empty() ? "" : ",") + k + "=" + v;
      text = "{" + text + "}";
    }
    EXPECT_EQ(text, c.expected ? c.expected : "(none)") << c.text;
  }
}

TEST_F(StudioAnalytics, EventsPropertiesAndCrashLines) {
  PlatformObject* f = Make("KV_Firebase");
  Call(f, "FireBase_AnalyticsEvent:", {"start"});
  Call(f, "FireBase_AnalyticsEvent_ext:Arg:", {"level_up", "level,4,score,90"});
  // Three entries make one pair, and the lone "b" is dropped. The event is still sent with what
  // remains.
  Call(f, "FireBase_AnalyticsEvent_ext:Arg:", {"odd", "a,1,b"});
  Call(f, "FireBase_SetUserProperty:Arg:", {"tier", "gold"});
  Call(f, "CrashReport_log:", {"entered shop"});
  EXPECT_EQ(Calls(), (std::vector<std::string>{"analytics configure", "event start (none)", "event level_up {level=4,score=90}",
                                              "event odd {a=1}", "user property tier=gold", "crash log entered shop"}));
  EXPECT_FALSE(Call(f, "Firestore_getLastData").text);
}

TEST_F(StudioAnalytics, RemoteConfigIntervalsEventsAndReads) {
  PlatformObject* f = Make("KV_Firebase");
  // Before the init: no text, number 0.
  EXPECT_FALSE(Call(f, "RemoteConfig_getString:", {"coins"}).text);
  EXPECT_EQ(Call(f, "RemoteConfig_getDouble:", {"coins"}).number, 0);

  // Only coins has a remote value. The title exists as a default alone, so the reads after the
  // fetch show both sources side by side.
  StandIns_Settings().remoteValues = {{"coins", "250"}};
  // The second argument 1 sets the interval between fetches to 0, and 0 sets it to 43200 seconds.
  // The first is a list of defaults in pairs, separated by semicolons.
  Call(f, "RemoteConfig_init:Arg2:", {"coins;100;title;Hello", 1});
  // The defaults answer until the fetched values are activated.
  EXPECT_EQ(Call(f, "RemoteConfig_getString:", {"title"}).text, "Hello");
  Settle();
  EXPECT_EQ(Events(), (std::vector<std::string>{"fetch=1 id=remote_config"}));
  EXPECT_TRUE(StandIns_Record().Has("remote interval 0"));
  EXPECT_TRUE(StandIns_Record().Has("remote fetch network"));
  EXPECT_TRUE(m_log.Contains("Config fetched!"));
  // The fetched 250 has replaced the default 100.
  EXPECT_EQ(Call(f, "RemoteConfig_getDouble:", {"coins"}).number, 250);
  EXPECT_EQ(Call(f, "RemoteConfig_getString:", {"title"}).text, "Hello");
  // After the initialisation an unknown key gives an empty text, whereas before it the same call
  // gave no text at all.
  EXPECT_EQ(Call(f, "RemoteConfig_getString:", {"missing"}).text, "");

  // Release: 12 hours between fetches; a second start within them uses the cache and still posts.
  Call(f, "RemoteConfig_init:Arg2:", {"coins;100", 0});
  Settle();
  Advance(3600);
  Call(f, "RemoteConfig_init:Arg2:", {"coins;100", 0});
  Settle();
  EXPECT_TRUE(StandIns_Record().Has("remote interval 43200"));
  // Both starts with the long interval fall within 12 hours of the first fetch, so the network
  // count stays at 1 and the cached count reaches 2.
  EXPECT_EQ(StandIns_Record().Count("remote fetch network"), 1u);
  EXPECT_EQ(StandIns_Record().Count("remote fetch cached"), 2u);
  EXPECT_EQ(Events().size(), 3u);
  // Together with the 3600 seconds already passed this makes exactly 43200 since the network
  // fetch, the first moment at which a new one is allowed.
  Advance(43200 - 3600);
  Call(f, "RemoteConfig_init:Arg2:", {"coins;100", 0});
  Settle();
  EXPECT_EQ(StandIns_Record().Count("remote fetch network"), 2u);
  // Four starts and four events: a cached answer is posted like a fetched one, so a game waiting
  // for the event is not left hanging.
  EXPECT_EQ(Events().size(), 4u);

  StandIns_Settings().fetchStatus = 2;
  Call(f, "RemoteConfig_init:Arg2:", {"", 1});
  Settle();
  EXPECT_EQ(Events().back(), "fetch=0 id=remote_config");
  EXPECT_TRUE(m_log.Contains("Config not fetched"));
  EXPECT_TRUE(m_log.Contains("Error The operation couldn't be completed. (fetch failed)"));
}

// The crash text is the message without its long runs of underscores, hashes and dashes. The title
// is what stands between the last colon before the hashes and the hashes themselves, minus the one
// character after the colon and with line breaks turned into spaces. "A: b: c" gives "c". Without
// a run of hashes the title is KVL_COMMON, even if there is a colon.
TEST_F(StudioAnalytics, ErrorTextsBecomeCrashRecordsAndTitles) {
  const std::string under(43, '_'), hashes(92, '#'), dashes(92, '-');
  struct Case {
    std::string text, crash, title;
  };
  const std::vector<Case> cases = {
      {under + "\nERROR in action number 1\nof Step Event0 for object obj_player:\n\nVariable not set\n" + hashes +
           "\nstack frame\n" + dashes + "\n",
       "\nERROR in action number 1\nof Step Event0 for object obj_player:\n\nVariable not set\n\nstack frame\n\n",
       " Variable not set "},
      {"Error: something broke", "Error: something broke", "KVL_COMMON"},
      {"no colon at all", "no colon at all", "KVL_COMMON"},
      {"ends with:", "ends with:", "KVL_COMMON"},
      {"A: b: c" + hashes, "A: b: c", "c"},
  };
  for (const Case& c : cases) {
    const InterceptedError e = Firebase_ReworkError(c.text);
    EXPECT_EQ(e.crashText, c.crash) << c.text;
    EXPECT_EQ(e.title, c.title) << c.text;
  }
}

TEST_F(StudioAnalytics, TheMessageBoxIsInterceptedAndEachObjectToggles) {
  // Static because the host takes a plain function pointer: a lambda converted to one cannot
  // capture, so it can reach only static data. The list is cleared since it would outlive a
  // repeated run.
  static std::vector<std::string> shown;
  shown.clear();
  static const DialogHost host = {[](const char*, const char* text) {
                                    shown.push_back(text);
                                    return 0;
                                  },
                                  nullptr, nullptr, nullptr, nullptr};
  Dialog_InstallHost(&host);
  Make("KV_Firebase");
  EXPECT_TRUE(Firebase_InterceptionActive());
  MessageBox_Show(("Error: Script: bad index\n" + std::string(92, '#') + "\nframe").c_str());
  MessageBox_Show("plain");
  // The player gets the same fixed text for both messages, while the real texts go to the crash
  // records checked below.
  EXPECT_EQ(shown, (std::vector<std::string>{"\nInternal application error! :(\n", "\nInternal application error! :(\n"}));
  // The two spaces are intended: the title ends with the space that replaced the line break before
  // the hashes, and a separator follows.
  EXPECT_TRUE(StandIns_Record().Has("crash error bad index  -1001 {}"));
  EXPECT_TRUE(StandIns_Record().Has("crash error KVL_COMMON -1001 {}"));
  EXPECT_TRUE(StandIns_Record().Has("crash log Error: Script: bad index\n\nframe"));
  EXPECT_TRUE(Firebase_InterceptionActive());  // exchanged again after each message

  // A second object exchanges back: the player sees the text itself.
  Make("KV_Firebase");
  // Each new object swaps the message box with its replacement, so a second one undoes the first.
  // Interception is active after an odd number of objects and inactive after an even one.
  EXPECT_FALSE(Firebase_InterceptionActive());
  MessageBox_Show("shown as is");
  EXPECT_EQ(shown.back(), "shown as is");
  // The host is global, so it is removed before another test can show a message through it.
  Dialog_InstallHost(nullptr);
}

TEST_F(StudioAnalytics, SecondServiceEventsAndActivation) {
  const char* plist = "<plist><dict><key>YM_api_key</key><string>k-123</string></dict></plist>";
  ASSERT_TRUE(g_AppPropertyList.Parse(plist, strlen(plist)));
  // The key is read from the property list when the class gets this message. The list can
  // therefore be cleared right after it, and the activation still carries k-123.
  EXPECT_TRUE(PlatformRuntime_SendToClass("YM_appDelegate", "didFinish"));
  g_AppPropertyList.Clear();
  PlatformObject* m = Make("YM_kvMetrica");
  Call(m, "YandexMetrica_init");
  Call(m, "Yandex_reportEvent_static:", {"opened"});
  Call(m, "Yandex_reportEvent_ext:Arg2:", {"won", "{\"level\":3,\"mode\":\"hard\"}"});
  // Parameters have to be one complete JSON object. An array at the top level and text after the
  // closing brace are both refused with a log line, and no event is sent, so the recorded calls
  // end with "won".
  Call(m, "Yandex_reportEvent_ext:Arg2:", {"bad", "[1,2]"});
  Call(m, "Yandex_reportEvent_ext:Arg2:", {"bad", "{\"a\":1} trailing"});
  EXPECT_EQ(Calls(), (std::vector<std::string>{"second activate k-123", "second event opened (none)",
                                              "second event won {\"level\":3,\"mode\":\"hard\"}"}));
  EXPECT_TRUE(m_log.Contains("$$ opened"));
  EXPECT_TRUE(m_log.Contains("$$ won -> level->3,mode->hard"));
  EXPECT_EQ(m_log.Count("invalid parameters"), 2u);
  StandIns_Settings().reportError = "no network";
  Call(m, "Yandex_reportEvent_static:", {"x"});
  // The report's failure arrives later through a callback, so the error is in the log only after
  // the queued work has run.
  Settle();
  EXPECT_TRUE(m_log.Contains("error: no network"));
}

}  // namespace
