// The studio delegate's launch and activation, universal links, the activation hooks sent to
// class objects, and the device classes (kv_ios, OrientationRequest, rate_us, tz_class).
#include <cstring>
#include <fstream>

#include "StudioFixture.h"
#include "extension/Extension_Bridge.h"
#include "support/TempFolder.h"

namespace {

// Drives the studio delegate and the device classes, then checks the posted events, the log, the
// saved defaults and the host's answers. MakeDelegate supplies engine callbacks that write to
// m_order, which shows when the engine's part of a launch or activation ran. Extension objects are
// created by class name and called by selector through the fixture, while the values a device
// would give are set in StudioHost_Answers beforehand. Events() returns everything posted since
// the test began, so later counts include earlier events.
class StudioDelegate : public StudioTest {
 protected:
  std::unique_ptr<Delegate_ios> MakeDelegate() {
    // The launch callback answers false, so a true from DidFinishLaunching cannot have come from
    // it. Both callbacks hold the fixture's pointer, so the delegate must not outlive the test.
    return Studio_CreateAppDelegate("Delegate_ios", {[this] {
                                                       m_order.push_back("engine launch");
                                                       return false;
                                                     },
                                                     [this] { m_order.push_back("engine active"); }});
  }
  std::vector<std::string> m_order;
};

TEST_F(StudioDelegate, OnlyTheStudioClassNameMakesADelegate) {
  EXPECT_TRUE(Studio_CreateAppDelegate("Delegate_ios", {}));
  EXPECT_FALSE(Studio_CreateAppDelegate("iPad_RunnerAppDelegate", {}));
  EXPECT_FALSE(Studio_CreateAppDelegate("", {}));
}

TEST_F(StudioDelegate, LaunchWritesVersionAndAppsThenRunsTheEngineAndActivatesAnalytics) {
  TempFolder data;
  UserDefaults::Standard().Open(data.Path() + "/Preferences/test.plist");
  std::unique_ptr<Delegate_ios> d = MakeDelegate();
  EXPECT_TRUE(d->WillFinishLaunching());
  EXPECT_TRUE(d->DidFinishLaunching());  // YES whatever the engine delegate answered
  EXPECT_EQ(d->Version(), "2.0.29");
  EXPECT_TRUE(m_log.Contains("Delegate_ios:  START GAME"));
  EXPECT_TRUE(m_log.Contains("Delegate_ios:  Delegate version = 2.0.29"));
  // The getter returns an optional, so this requires the key to be present with an empty list; a
  // missing key would not compare equal.
  EXPECT_EQ(UserDefaults::Standard().GetStringArray("delegate_bundles"), std::vector<std::string>{});
  EXPECT_EQ(m_order, (std::vector<std::string>{"engine launch"}));
  EXPECT_TRUE(StandIns_Record().Has("second activate "));
  // The configuration checks are logged only; the settings are empty, so the file is not found.
  EXPECT_TRUE(m_log.Contains("Tester_Information:  Check adult start"));
  EXPECT_TRUE(m_log.Contains("Tester_Information:  Analytics configuration file not found: "));
  EXPECT_TRUE(m_log.Contains("Tester_Information:  PLIST VERIFICATION END"));
  // Written through to the per-user file.
  UserDefaults::Standard().Open(data.Path() + "/Preferences/test.plist");
  // The path was just reopened, so the list comes from the file: launch saved it without the test
  // calling Synchronize.
  EXPECT_TRUE(UserDefaults::Standard().GetStringArray("delegate_bundles"));
}

TEST_F(StudioDelegate, LaunchChecksFollowTheSettingsAndTheBundlesFiles) {
  TempFolder bundle;
  // The bundle path is global to the process, so it is kept here and put back at the end for the
  // tests that follow.
  const std::string saved = Host_GetBundlePath();
  Host_SetBundlePath(bundle.Path().c_str());
  std::ofstream(bundle.Path() + "/Analytics.plist")
      << "<plist><dict><key>BUNDLE_ID</key><string>com.example.game</string></dict></plist>";
  std::ofstream(bundle.Path() + "/Broken.plist") << "<plist><dict><key>";
  std::ofstream(bundle.Path() + "/Info.plist")
      << "<plist><dict><key>NSUserTrackingUsageDescription</key><string>ads</string></dict></plist>";
  struct Case {
    const char* file;
    const char* bundleId;
    const char* line;
  };
  // In the first two rows the file holds com.example.game and only the host's identifier changes,
  // giving a match and then a mismatch. Broken.plist exists but is cut off inside a key, so it
  // fails to load, while Missing.plist is never written.
  const Case cases[] = {
      {"Analytics.plist", "com.example.game", "BUNDLE_ID matches com.example.game"},
      {"Analytics.plist", "com.example.other", "BUNDLE_ID com.example.game does not match com.example.other"},
      {"Broken.plist", "", "Analytics configuration file could not be loaded: Broken.plist"},
      {"Missing.plist", "", "Analytics configuration file not found: Missing.plist"},
  };
  for (const Case& c : cases) {
    // The app list is one text, split at the comma with the space dropped: "com.a, com.b" must be
    // stored as com.a and com.b.
    const std::string plist = std::string("<plist><dict><key>KVStudioApps</key><string>com.a, com.b</string>") +
                              "<key>KVAnalyticsConfigFile</key><string>" + c.file + "</string></dict></plist>";
    ASSERT_TRUE(g_AppPropertyList.Parse(plist.c_str(), plist.size()));
    StudioHost_Answers().bundleIdentifier = c.bundleId;
    // Cleared for each case, otherwise a line logged by an earlier round could satisfy the checks
    // below.
    LogCapture::Text().clear();
    MakeDelegate()->DidFinishLaunching();
    EXPECT_TRUE(m_log.Contains(std::string("Tester_Information:  ") + c.line)) << c.file << "\n" << LogCapture::Text();
    EXPECT_TRUE(m_log.Contains("Tester_Information:  NSUserTrackingUsageDescription = true"));
    EXPECT_TRUE(m_log.Contains("Delegate_ios:  Delegate bundle exist = com.a\nDelegate_ios:  Delegate bundle exist = com.b\n"));
    EXPECT_EQ(UserDefaults::Standard().GetStringArray("delegate_bundles"), (std::vector<std::string>{"com.a", "com.b"}));
  }
  g_AppPropertyList.Clear();
  Host_SetBundlePath(saved.c_str());
}

TEST_F(StudioDelegate, UniversalLinksArriveOnceAtTheNextActivationTheLastOneWinning) {
  std::unique_ptr<Delegate_ios> d = MakeDelegate();
  d->DidBecomeActive();
  EXPECT_TRUE(Events().empty());
  EXPECT_TRUE(d->ContinueUserActivity(kBrowsingWebActivity, "https://example.test/a"));
  EXPECT_TRUE(d->ContinueUserActivity(kBrowsingWebActivity, "https://example.test/b"));
  // An activity of another type is also answered with true, but its link is not kept: b is
  // delivered below although c came later.
  EXPECT_TRUE(d->ContinueUserActivity("NSUserActivityTypeOther", "https://example.test/c"));
  EXPECT_TRUE(Events().empty());  // not before the activation
  // The first activation posts the waiting link and forgets it, so the second adds no event. The
  // engine callback still runs on each of the three activations.
  d->DidBecomeActive();
  d->DidBecomeActive();
  EXPECT_EQ(Events(), (std::vector<std::string>{"id=universal_link link=https://example.test/b"}));
  EXPECT_TRUE(m_log.Contains("Delegate_ios:  link == https://example.test/b"));
  EXPECT_EQ(m_order, (std::vector<std::string>{"engine active", "engine active", "engine active"}));
}

TEST_F(StudioDelegate, ActivationReachesKvIosAndTheOfferAndPlayableClassesThroughTheirHooks) {
  std::unique_ptr<Delegate_ios> d = MakeDelegate();
  d->DidBecomeActive();  // no kv_ios yet: nothing posted
  EXPECT_TRUE(Events().empty());
  // Both classes answer their class-wide resume now (with no instance it does nothing).
  EXPECT_FALSE(m_log.Contains("No class kv_playAds for onResume_ext"));
  EXPECT_FALSE(m_log.Contains("No class kv_offerwall for onResume_ext"));
  Make("kv_ios");
  d->DidBecomeActive();
  EXPECT_EQ(Events(), (std::vector<std::string>{"id=afterResume status=onPause"}));
  EXPECT_FALSE(PlatformRuntime_SendToClass("NoSuchClass", "didBecome"));
  // Both sends fail for different reasons: the first class is not registered, while kv_ios is but
  // has no class method didBecome.
  EXPECT_FALSE(PlatformRuntime_SendToClass("kv_ios", "didBecome"));
}

TEST_F(StudioDelegate, ACreatedKvIosPostsAfterResumeTwicePerActivation) {
  // The game's options name kv_ios; the bridge creates it and forwards life-cycle messages to it.
  const char* plist =
      "<plist><dict><key>QZNumExtensionClasses</key><string>1</string>"
      "<key>QZExtensionClass0</key><string>kv_ios</string></dict></plist>";
  ASSERT_TRUE(g_AppPropertyList.Parse(plist, strlen(plist)));
  IOSExtension_CreateClasses();
  g_AppPropertyList.Clear();
  ASSERT_TRUE(g_ExtensionObjects && g_ExtensionObjects->size() == 1u);
  // The engine delegate's activation forwards "onResume" to every extension object that answers.
  Delegate_ios d({nullptr, [] { Extension_Forward("onResume", ExtensionForward::kAll); }});
  // Each activation posts two events: one from the onResume that the engine callback forwards to
  // the object, one from the class-wide hook the delegate sends itself. Two activations therefore
  // give four.
  d.DidBecomeActive();
  EXPECT_EQ(Events(), (std::vector<std::string>{"id=afterResume status=onPause", "id=afterResume status=onPause"}));
  d.DidBecomeActive();
  EXPECT_EQ(Events().size(), 4u);
  // The bridge owns this object, not m_objects, so it has to be destroyed here; a kv_ios left
  // alive would answer the class-wide hook in later tests.
  IOSExtension_DestroyClasses();
}

TEST_F(StudioDelegate, TheCurrentKvIosIsTheLastOneMadeAndNoneOnceItIsGone) {
  PlatformObject* first = Make("kv_ios");
  Make("kv_ios");
  Call(first, "onResume");
  PlatformRuntime_SendToClass("kv_ios", "onResume_ext");
  // One event comes from the direct call on the older object and one from the class-wide hook,
  // which reaches a single object although two exist.
  EXPECT_EQ(Events().size(), 2u);
  // This destroys both objects, so first dangles from here on. The hook must then find no current
  // object and post nothing.
  m_objects.clear();
  PlatformRuntime_SendToClass("kv_ios", "onResume_ext");
  EXPECT_EQ(Events().size(), 2u);
}

TEST_F(StudioDelegate, Base64IsStrictAndAnswersNothingForInvalidText) {
  struct Case {
    const char* text;
    const char* decoded;  // null: nothing
  };
  // Zg== gives the bits 011001 100000, whose first eight are 0x66, "f". The refused rows cover
  // missing padding, a space, a line break, text after padding, a single digit too short for a
  // byte, and the URL-safe "-".
  const Case cases[] = {
      {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"},
      {"Zm9vYmFy", "foobar"}, {"SGVsbG8=", "Hello"}, {"SGVsbG8", nullptr}, {"SGVs bG8=", nullptr},
      {"SGVsbG8=\n", nullptr}, {"Zg=a", nullptr}, {"Z===", nullptr}, {"Zg==Zg==", nullptr}, {"S-Vs", nullptr},
      {"/w==", nullptr},  // a lone 0xFF is not UTF-8
      {"w6k=", "\xc3\xa9"},
  };
  PlatformObject* ios = Make("kv_ios");
  PlatformObject* rate = Make("rate_us");
  for (const Case& c : cases) {
    const std::optional<std::string> a = Call(ios, "decode_base64:", {c.text}).text;
    const std::optional<std::string> b = Call(rate, "decode_64:", {c.text}).text;
    // Presence is compared apart from content because an empty text decodes to an empty text,
    // which is not the same as no answer.
    EXPECT_EQ(a.has_value(), c.decoded != nullptr) << c.text;
    EXPECT_EQ(a, b) << c.text;
    if (a && c.decoded) { EXPECT_EQ(*a, c.decoded) << c.text; }
  }
}

TEST_F(StudioDelegate, DeviceAnswers) {
  StudioHostAnswers& host = StudioHost_Answers();
  PlatformObject* ios = Make("kv_ios");
  host.scale = 3, host.nativeScale = 2.608;
  // The answer is the native scale divided by the scale, here about 0.869. Without a main screen
  // there is nothing to divide, and it falls back to 1.
  EXPECT_DOUBLE_EQ(Call(ios, "ios_get_screen_scale").number, 2.608 / 3);
  EXPECT_TRUE(m_log.Contains("Debug: Screen scale = 3.000000, nativeScale = 2.608000"));
  host.hasMainScreen = false;
  EXPECT_EQ(Call(ios, "ios_get_screen_scale").number, 1);
  EXPECT_TRUE(m_log.Contains("Error: UIScreen mainScreen is nil"));

  host.bundleIdentifier = "com.example.game";
  EXPECT_EQ(Call(ios, "bundle_id").text, "com.example.game");
  EXPECT_EQ(Call(ios, "Rate_new").number, 1);
  EXPECT_EQ(Call(Make("rate_us"), "ios_rate_us").number, 1);
  host.reviewAvailable = false;
  EXPECT_EQ(Call(ios, "Rate_new").number, 0);
  Call(ios, "ios_set_audio_playback_category");
  EXPECT_EQ(host.playbackCategorySets, 1);

  host.openableURLs = {"https://", "studio://"};
  Call(ios, "kv_open_url:", {"https://example.test"});
  Call(ios, "kv_open_url:", {"ftp://example.test"});
  EXPECT_EQ(host.opened, std::vector<std::string>{"https://example.test"});
  EXPECT_TRUE(m_log.Contains("kv_advance: Url open success"));

  PlatformObject* tz = Make("tz_class");
  EXPECT_EQ(Call(tz, "TZ_pack:", {"studio"}).number, 1);
  EXPECT_EQ(Call(tz, "TZ_pack:", {"notinstalled"}).number, 0);
  EXPECT_TRUE(m_log.Contains("CHECK FOR: notinstalled://"));
}

TEST_F(StudioDelegate, OrientationRequests) {
  struct Case {
    int current;
    const char* selector;
    std::vector<int> set;
    int rotations;
  };
  // A landscape request from 3 or 4 changes nothing, while from 1 or 0 it sets 3 and attempts one
  // rotation. The portail and free requests set 1 and 0 without a rotation attempt.
  const Case cases[] = {
      {1, "OrientationRequest_landscape", {3}, 1}, {3, "OrientationRequest_landscape", {}, 0},
      {4, "OrientationRequest_landscape", {}, 0},  {0, "OrientationRequest_landscape", {3}, 1},
      {3, "OrientationRequest_portail", {1}, 0},   {3, "OrientationRequest_free", {0}, 0},
  };
  PlatformObject* o = Make("OrientationRequest");
  for (const Case& c : cases) {
    // The host adds up orientations and rotation attempts, so each case starts from fresh answers;
    // the current orientation is set afterwards because this assignment would wipe it.
    StudioHost_Answers() = StudioHostAnswers();
    StudioHost_Answers().orientation = c.current;
    Call(o, c.selector);
    EXPECT_EQ(StudioHost_Answers().orientationsSet, c.set) << c.selector << " from " << c.current;
    EXPECT_EQ(StudioHost_Answers().rotationAttempts, c.rotations) << c.selector << " from " << c.current;
  }
}

}  // namespace
