// kv_iron_source over the stand-in services: the consent, tracking and age-gate flow with its
// delays, the meta-data of each mode, the consent read, the guards, the ads and their events,
// the banner's layout and the impression reports.
#include <algorithm>

#include "StudioFixture.h"
#include "extension/studio/StudioAds.h"

namespace {

class StudioAds : public StudioTest {
 protected:
  PlatformObject* Ads() {
    if (!m_ads) m_ads = Make("kv_iron_source");
    return m_ads;
  }
  // An adult value of 0 takes the child path and 1 the adult path. The unit names given here are
  // the ones the tests look for in the recorded calls. Settle lets queued work finish, so callers
  // see the outcome and not a half-done start.
  void Init(double adult) {
    Call(Ads(), "IronSource_Init:Arg2:Arg3:Arg4:Arg5:", {"app_key", adult, "inter_unit", "banner_unit", "reward_unit"});
    Settle();
  }
  bool Initialised() { return IronSource_Initialized(Ads()); }
  // Position of the first recorded line equal to the text, used to compare the order of two calls.
  // A line that is absent gives the size of the list, which is larger than any real position.
  size_t Index(const std::string& call) {
    const std::vector<std::string> calls = Calls();
    return size_t(std::find(calls.begin(), calls.end(), call) - calls.begin());
  }
  // Collects the meta-data lines without their five-character prefix "meta " and in the order
  // recorded, so comparing with the lists below also checks the order.
  std::vector<std::string> Meta() {
    std::vector<std::string> meta;
    for (const std::string& c : Calls())
      if (c.rfind("meta ", 0) == 0) meta.push_back(c.substr(5));
    return meta;
  }
  PlatformObject* m_ads = nullptr;
};

// The whole meta-data of child mode in the order it is sent. A new or moved entry has to be
// changed here too, since tests compare the complete list.
const std::vector<std::string> kChildMeta = {"InMobi_AgeRestricted=YES", "AdMob_TFCD=true", "AdMob_TFUA=true",
                                             "is_child_directed=YES", "UnityAds_coppa=NO", "do_not_sell=YES"};
const std::vector<std::string> kAdultMeta = {"InMobi_AgeRestricted=NO", "AdMob_TFCD=false", "AdMob_TFUA=false",
                                             "is_child_directed=NO", "UnityAds_coppa=NO", "do_not_sell=YES"};
// The complete recorded line of an initialisation. It contains the app key passed by Init, so the
// two have to change together.
const char* const kInit = "init app_key rewardedvideo banner interstitial UserId";

// With consent required and no age stored, the start stops at the age gate: one event is posted
// and the service is not initialised until an age arrives.
TEST_F(StudioAds, ChildWithoutAgeUnderRequiredConsentWaitsForTheAgeGate) {
  StandIns_Settings().consentStatus = ConsentSdk::kRequired;
  Init(0);
  EXPECT_EQ(AdEvents(), (std::vector<std::string>{"cmp age_gate 1"}));
  EXPECT_FALSE(StandIns_Record().Has(kInit));
  EXPECT_TRUE(m_log.Contains("start initialize child mode"));

  // Age 10: the check runs a second later and initialises without asking for consent.
  Call(Ads(), "IronSource_setAge:", {10});
  // The two steps of 0.9 and 0.1 enclose the one-second delay: nothing may happen before it, and
  // the initialisation must be there once it is reached.
  Advance(0.9);
  EXPECT_FALSE(StandIns_Record().Has(kInit));
  Advance(0.1);
  EXPECT_TRUE(StandIns_Record().Has(kInit));
  EXPECT_TRUE(Initialised());
  EXPECT_EQ(StandIns_Record().Count("consent 0") + StandIns_Record().Count("consent 1"), 0u);  // no consent call
  EXPECT_EQ(StandIns_Record().Count("consent form"), 0u);
  EXPECT_EQ(Meta(), kChildMeta);
  EXPECT_EQ(UserDefaults::Standard().GetDouble("old"), 10);
  // The list is unchanged since the start, so setting the age neither opened the gate a second
  // time nor reported a consent.
  EXPECT_EQ(AdEvents(), (std::vector<std::string>{"cmp age_gate 1"}));
}

// Age 16 takes the other branch after the gate: the form is shown and the consent is passed on
// before the initialisation, so the service never starts without it. The string "1111" has no
// refused purpose, which makes the consent 1.
TEST_F(StudioAds, ChildAboveThirteenSeesTheConsentFormFirst) {
  StandIns_Settings().consentStatus = ConsentSdk::kRequired;
  StandIns_Settings().consentString = "1111";
  Init(0);
  Call(Ads(), "IronSource_setAge:", {16});
  Advance(1);
  // Must hold before the order is compared, because an absent initialisation would rank after
  // every recorded call and let both comparisons pass.
  ASSERT_TRUE(StandIns_Record().Has(kInit));
  EXPECT_LT(Index("consent form"), Index(kInit));
  EXPECT_LT(Index("consent 1"), Index(kInit));
  EXPECT_TRUE(m_log.Contains("child year successfuly set >13 show consent"));
  EXPECT_TRUE(m_log.Contains("child user set consent true"));
  EXPECT_EQ(AdEvents(), (std::vector<std::string>{"cmp age_gate 1", "cmp consent_get 1"}));
}

TEST_F(StudioAds, ConsentNotRequiredInitialisesChildModeAtOnce) {
  Init(0);
  EXPECT_TRUE(Initialised());
  EXPECT_EQ(Meta(), kChildMeta);
  EXPECT_EQ(StandIns_Record().Count("consent form"), 0u);
  EXPECT_TRUE(AdEvents().empty());
  // The first rewarded load comes 50 seconds after the initialisation.
  EXPECT_EQ(StandIns_Record().Count("load reward_unit"), 0u);
  Advance(50);
  EXPECT_EQ(StandIns_Record().Count("load reward_unit"), 1u);
  EXPECT_EQ(AdEvents(), (std::vector<std::string>{"reward load 1"}));
}

// Only status 3 leads to the consent check. Statuses 1 and 2 skip it and initialise directly, but
// all three end initialised with the adult meta-data.
TEST_F(StudioAds, AdultTrackingAnswersChooseTheWay) {
  struct Case {
    int status;
    const char* line;
    bool consentCheck;
  };
  const Case cases[] = {{1, "ATT block for child", false}, {2, "ATT set false", false}, {3, "ATT set true", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Each case needs empty records and a new log, so the fixture is taken down and set up by
    // hand. The pairs stay balanced, because the framework's own SetUp precedes the first case and
    // its TearDown follows the last.
    TearDown();
    SetUp();
    // The object was made under the previous set-up. Clearing the pointer makes Ads() create a new
    // one for this case.
    m_ads = nullptr;
    StandIns_Settings().trackingStatus = c.status;
    Init(1);
    EXPECT_TRUE(m_log.Contains(c.line));
    EXPECT_EQ(StandIns_Record().Has("consent update"), c.consentCheck);
    EXPECT_TRUE(Initialised());
    EXPECT_EQ(Meta(), kAdultMeta);
    EXPECT_EQ(m_log.Contains("user decline ATT permission initialize withot consent configuration"), !c.consentCheck);
  }
}

// Status 0 means no answer yet, so the prompt is shown first, and its answer 3 then continues as
// the authorised case does.
TEST_F(StudioAds, AdultPromptAnswerAuthorisedRunsTheConsentCheck) {
  StandIns_Settings().trackingStatus = 0;
  StandIns_Settings().trackingAnswer = 3;
  StandIns_Settings().consentStatus = ConsentSdk::kObtained;
  Init(1);
  EXPECT_TRUE(m_log.Contains("ATT user dont answer"));
  EXPECT_LT(Index("tracking prompt"), Index("consent update"));
  EXPECT_TRUE(Initialised());
  EXPECT_TRUE(m_log.Contains("OBTAINED: go initialize all complete"));
  EXPECT_EQ(AdEvents(), (std::vector<std::string>{"cmp consent_get 1"}));
  EXPECT_TRUE(StandIns_Record().Has("consent 1"));  // nothing refused: no consent string stored

  // A reset asks again 3 seconds later; the obtained answer then ends the reset, no new init.
  Call(Ads(), "IronSource_resetConsent");
  EXPECT_TRUE(StandIns_Record().Has("consent reset"));
  StandIns_Settings().consentStatus = ConsentSdk::kObtained;
  // The start already made an update, so the test counts from here and expects exactly one more
  // after the delay.
  const size_t updates = StandIns_Record().Count("consent update");
  Advance(2.9);
  EXPECT_EQ(StandIns_Record().Count("consent update"), updates);
  Advance(0.1);
  EXPECT_EQ(StandIns_Record().Count("consent update"), updates + 1);
  EXPECT_TRUE(m_log.Contains("reset consent successfuly new consent updated"));
  // The search text stops after "init ", so it would count an initialisation with any arguments.
  // The one from the start must remain the only one.
  EXPECT_EQ(StandIns_Record().Count("init "), 1u);
}

// Two failures are planned: the first update fails at the start and the second after 30 seconds.
// The third, after 60 seconds, succeeds and lets the initialisation go on.
TEST_F(StudioAds, AFailedConsentUpdateRetriesEveryThirtySeconds) {
  StandIns_Settings().updateFailures = 2;
  Init(0);
  EXPECT_EQ(m_log.Count("check GDPR fail network"), 1u);
  Advance(29.9);
  EXPECT_EQ(StandIns_Record().Count("consent update"), 1u);
  Advance(0.1);
  EXPECT_EQ(m_log.Count("check GDPR fail network"), 2u);
  EXPECT_FALSE(Initialised());
  Advance(30);
  EXPECT_EQ(StandIns_Record().Count("consent update"), 3u);
  EXPECT_TRUE(Initialised());
}

TEST_F(StudioAds, AgeOfZeroOrLessIsStoredAsOne) {
  // Pairs of the age given and the age stored. Only zero and negative values are replaced by 1;
  // 0.5 is positive and stays, so there is no rounding or lower limit of 1.
  const double ages[][2] = {{0, 1}, {-4, 1}, {0.5, 0.5}, {12, 12}};
  for (const auto& a : ages) {
    Call(Ads(), "IronSource_setAge:", {a[0]});
    EXPECT_EQ(UserDefaults::Standard().GetDouble("old"), a[1]) << a[0];
  }
  Settle();
}

// A single 0 at any position counts as a refusal, as "0111" and "1110" show for both ends. A
// missing or empty string holds no refusal and therefore answers 1.
TEST_F(StudioAds, ReadConsentIsZeroOnlyWhenAPurposeWasRefused) {
  struct Case {
    const char* stored;  // null: missing
    double answer;
  };
  const Case cases[] = {{nullptr, 1}, {"", 1}, {"1111", 1}, {"0111", 0}, {"1110", 0}, {"0", 0}};
  for (const Case& c : cases) {
    if (c.stored) UserDefaults::Standard().SetString("IABTCF_PurposeConsents", c.stored);
    else UserDefaults::Standard().Remove("IABTCF_PurposeConsents");
    EXPECT_EQ(Call(Ads(), "IronSource_readConsent").number, c.answer) << (c.stored ? c.stored : "(missing)");
  }
  EXPECT_TRUE(m_log.Contains("Consent status: "));
}

// The four selectors of the loop and the four calls after it log one line each, which makes 8. The
// two queries that follow must leave that number alone.
TEST_F(StudioAds, AdMethodsBeforeInitialisationLogAndAnswerZero) {
  const char* guarded[] = {"IronSource_LoadInterstitial", "IronSource_RemoveBanner", "IronSource_getBanner",
                           "IronSource_getVisibility"};
  for (const char* selector : guarded) {
    const size_t before = m_log.Count("not initialized");
    EXPECT_EQ(Call(Ads(), selector).number, 0) << selector;
    EXPECT_EQ(m_log.Count("not initialized"), before + 1) << selector;
  }
  Call(Ads(), "IronSource_ShowInterstitial:", {""});
  Call(Ads(), "IronSource_AddBanner:", {""});
  Call(Ads(), "IronSource_SetBannerVisibility:", {1});
  Call(Ads(), "IronSource_SetBannerPos:Arg2:", {1, 1});
  EXPECT_EQ(m_log.Count("not initialized"), 8u);
  // The display query answers 0 without a line; the reward check looks at no flag.
  EXPECT_EQ(Call(Ads(), "IronSource_BannerOnDisplay").number, 0);
  EXPECT_EQ(Call(Ads(), "IronSource_RewardVideo_check").number, 0);
  EXPECT_EQ(m_log.Count("not initialized"), 8u);
  Settle();
  // Checked after Settle, so a call that was queued instead of refused would show up here.
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(AdEvents().empty());
}

TEST_F(StudioAds, InterstitialLoadsShowsAndResumesAudioOnClose) {
  StandIns_Settings().thread = CallbackThread::kMain;  // the close waits for the main queue
  Init(0);
  Call(Ads(), "IronSource_LoadInterstitial");
  EXPECT_FALSE(StandIns_Record().Has("load inter_unit"));  // on the main queue
  Settle();
  EXPECT_EQ(AdEvents(), (std::vector<std::string>{"inter load 1"}));
  Call(Ads(), "IronSource_ShowInterstitial:", {""});
  // The pause happens inside the show call itself, while the resume has to wait for the queued
  // close. Checking before Settle is what separates the two.
  EXPECT_EQ(s_pauses, 1);
  EXPECT_EQ(s_resumes, 0);
  Settle();
  EXPECT_TRUE(StandIns_Record().Has("show inter_unit "));
  // An empty placement is passed on to the service as empty but is not logged. The show with
  // "level_end" further down covers the other case.
  EXPECT_FALSE(m_log.Contains("inter show placement"));
  EXPECT_EQ(s_resumes, 1);
  EXPECT_EQ(AdEvents(), (std::vector<std::string>{"inter load 1", "inter show 1", "inter close 1"}));

  Call(Ads(), "IronSource_LoadInterstitial");
  Settle();
  Call(Ads(), "IronSource_ShowInterstitial:", {"level_end"});
  Settle();
  EXPECT_TRUE(m_log.Contains("inter show placement : level_end"));
  EXPECT_TRUE(StandIns_Record().Has("show inter_unit level_end"));
  // Not ready: nothing shown, audio left alone.
  Call(Ads(), "IronSource_ShowInterstitial:", {""});
  // Two shows paused the audio once each. The third finds no loaded interstitial, because the last
  // one was used up, and a pause here would have no close to end it.
  EXPECT_EQ(s_pauses, 2);
}

TEST_F(StudioAds, FailedShowPostsShowZeroAndResumesAudio) {
  Init(0);
  Advance(50);  // the rewarded ad loads
  // Set only after the load, so the ad is ready and the failure comes from the show. The audio is
  // paused by then and has to be resumed without a close event.
  StandIns_Settings().showSucceeds = false;
  EXPECT_EQ(Call(Ads(), "IronSource_RewardVideo_check").number, 1);
  Call(Ads(), "IronSource_RewardVideo_show:", {"bonus"});
  EXPECT_EQ(s_pauses, 1);
  Settle();
  EXPECT_EQ(s_resumes, 1);
  EXPECT_TRUE(m_log.Contains("reward show placement : bonus"));
  EXPECT_EQ(AdEvents(), (std::vector<std::string>{"reward load 1", "reward show 0"}));
}

// The times are counted from the initialisation: the first load fails at 50 seconds, nothing
// happens up to 99, and the reload comes at 100.
TEST_F(StudioAds, RewardedAdRewardsAndFailedLoadsReloadAfterFiftySeconds) {
  StandIns_Settings().failingUnits = {"reward_unit"};
  Init(0);
  Advance(50);
  EXPECT_EQ(AdEvents(), (std::vector<std::string>{"reward load 0"}));
  EXPECT_EQ(StandIns_Record().Count("load reward_unit"), 1u);
  // Cleared before the reload is due, so the second load succeeds and the ad can be shown.
  StandIns_Settings().failingUnits.clear();
  Advance(49);
  EXPECT_EQ(StandIns_Record().Count("load reward_unit"), 1u);
  Advance(1);
  EXPECT_EQ(StandIns_Record().Count("load reward_unit"), 2u);
  Call(Ads(), "IronSource_RewardVideo_show:", {""});
  Settle();
  EXPECT_EQ(AdEvents(), (std::vector<std::string>{"reward load 0", "reward load 1", "reward show 1", "reward congrat 1",
                                                  "reward close 1"}));
  // Showing the ad used it up, so the check answers 0 again until another load succeeds.
  EXPECT_EQ(Call(Ads(), "IronSource_RewardVideo_check").number, 0);
}

// Banner and interstitial share one unit name here. A single interstitial load is then reported
// for both types, the banner first, because callbacks are matched by unit name alone.
TEST_F(StudioAds, CallbacksMatchEveryAdTypeOfTheirUnitInOrder) {
  Call(Ads(), "IronSource_Init:Arg2:Arg3:Arg4:Arg5:", {"app_key", 0, "same", "same", "reward_unit"});
  Settle();
  Call(Ads(), "IronSource_LoadInterstitial");
  Settle();
  EXPECT_EQ(AdEvents(), (std::vector<std::string>{"banner load 1", "inter load 1"}));
}

TEST_F(StudioAds, BannerLoadsHiddenUntilMadeVisible) {
  Init(0);
  Call(Ads(), "IronSource_AddBanner:", {"menu"});
  Settle();
  EXPECT_EQ(AdEvents(), (std::vector<std::string>{"banner load 1"}));
  EXPECT_TRUE(StandIns_Record().Has("banner placement menu"));
  EXPECT_TRUE(StandIns_Record().Has("banner hidden 1"));
  // Existing and being visible are separate: the loaded banner answers 1 here but 0 to both
  // display queries until visibility is set.
  EXPECT_EQ(Call(Ads(), "IronSource_getBanner").number, 1);
  EXPECT_EQ(Call(Ads(), "IronSource_getVisibility").number, 0);
  EXPECT_EQ(Call(Ads(), "IronSource_BannerOnDisplay").number, 0);
  Call(Ads(), "IronSource_SetBannerVisibility:", {1});
  EXPECT_EQ(Call(Ads(), "IronSource_getVisibility").number, 1);
  EXPECT_EQ(Call(Ads(), "IronSource_BannerOnDisplay").number, 1);
  EXPECT_TRUE(StandIns_Record().Has("banner resume"));
  Call(Ads(), "IronSource_SetBannerVisibility:", {0});
  EXPECT_TRUE(StandIns_Record().Has("banner pause"));
  EXPECT_EQ(Call(Ads(), "IronSource_BannerOnDisplay").number, 0);
  // A second banner replaces the first; removing leaves none.
  Call(Ads(), "IronSource_AddBanner:", {""});
  // Adding a banner destroys the one already there, so at most one exists. Removing the second
  // brings the count to 2.
  EXPECT_EQ(StandIns_Record().Count("banner destroy"), 1u);
  Call(Ads(), "IronSource_RemoveBanner");
  EXPECT_EQ(StandIns_Record().Count("banner destroy"), 2u);
  EXPECT_EQ(Call(Ads(), "IronSource_getBanner").number, 0);
}

TEST_F(StudioAds, BannerCentreInPoints) {
  struct Case {
    int h, v;
    double width, height, safeTop, x, y;
  };
  // The centre lies half a banner, 160 by 25 points, from the edge it is placed at. On a view of
  // 800 by 400 the right edge gives 800 - 160 = 640 and the bottom 400 - 25 = 375. In portrait the
  // top gives 44 + 25 = 69. Horizontal value 2 is the middle, half the view's width.
  const Case cases[] = {
      {2, 4, 400, 800, 44, 200, 69},   // portrait: the safe-area top joins the top placement
      {2, 4, 800, 400, 44, 400, 25},   // landscape: it does not
      {1, 5, 800, 400, 0, 640, 375},   // right edge, bottom
      {0, 0, 800, 400, 0, 160, 25},    // anything else: left, top
      {7, 3, 800, 400, 20, 160, 25},
  };
  Init(0);
  Call(Ads(), "IronSource_AddBanner:", {""});
  Settle();
  for (const Case& c : cases) {
    // The view has to be changed before the position is set, since the centre is worked out from
    // the size the host reports.
    StudioHost_Answers().viewWidth = c.width, StudioHost_Answers().viewHeight = c.height;
    StudioHost_Answers().safeTop = c.safeTop;
    Call(Ads(), "IronSource_SetBannerPos:Arg2:", {c.h, c.v});
    const std::optional<BannerCentre> centre = IronSource_BannerCentre(Ads());
    ASSERT_TRUE(centre);
    EXPECT_EQ(centre->x, c.x) << c.h << "," << c.v;
    EXPECT_EQ(centre->y, c.y) << c.h << "," << c.v;
  }
}

// Heights are scaled by pixelHeight / height and the width by pixelWidth / width, so the two
// factors may differ. In the last case 1000 / 700 turns 50 points into 71.4 and 33 into 47.14,
// while 1000 / 330 turns 320 into 969.7. No initialisation is needed for these queries.
TEST_F(StudioAds, SizesInGamePixelsAreTruncated) {
  struct Case {
    double width, height, safeTop, pixelWidth, pixelHeight, top, bannerHeight, bannerWidth;
  };
  const Case cases[] = {
      {375, 812, 47, 1125, 2436, 141, 150, 960},   // portrait: 47 * 3 = 141
      {812, 375, 47, 2436, 1125, 0, 150, 960},     // landscape: no safe zone
      {320, 481, 20, 640, 962, 40, 100, 640},
      {330, 700, 33, 1000, 1000, 47, 71, 969},     // 47.14, 71.4, 969.7 truncated
  };
  for (const Case& c : cases) {
    StudioHostAnswers& a = StudioHost_Answers();
    a.viewWidth = c.width, a.viewHeight = c.height, a.safeTop = c.safeTop;
    a.pixelWidth = c.pixelWidth, a.pixelHeight = c.pixelHeight;
    EXPECT_EQ(Call(Ads(), "IronSource_SafeZone_top").number, c.top) << c.width << "x" << c.height;
    EXPECT_EQ(Call(Ads(), "IronSource_GetBannerHeight").number, c.bannerHeight) << c.width << "x" << c.height;
    EXPECT_EQ(Call(Ads(), "IronSource_GetBannerWidth").number, c.bannerWidth) << c.width << "x" << c.height;
  }
}

// One shown interstitial must produce a report to each service. The two use different names for
// the same facts, such as ad_source and ad_network, and only the second carries the placement.
TEST_F(StudioAds, ImpressionsReachBothAnalyticsServicesInDollars) {
  StandIns_Settings().revenue = 0.25;
  Init(0);
  Call(Ads(), "IronSource_LoadInterstitial");
  Settle();
  Call(Ads(), "IronSource_ShowInterstitial:", {"menu"});
  Settle();
  EXPECT_TRUE(StandIns_Record().Has(
      "event ad_impression {ad_format=interstitial,ad_platform=iron_source,ad_source=standin_network,"
      "ad_unit_name=standin_interstitial,currency=USD,value=0.25}"));
  EXPECT_TRUE(StandIns_Record().Has(
      "second revenue 0.25 USD {ad_format=interstitial,ad_network=standin_network,ad_unit_id=standin_interstitial,"
      "placement=menu}"));
  // Without a revenue, and to a report that takes no payload: 0, and no payload.
  StandIns_Settings().revenue = -1;
  // With the payload refused the revenue is still reported, only without its details. The report
  // error is logged and does not stop the ad.
  StandIns_Settings().acceptsPayload = false;
  StandIns_Settings().reportError = "offline";
  Call(Ads(), "IronSource_LoadInterstitial");
  Settle();
  Call(Ads(), "IronSource_ShowInterstitial:", {""});
  Settle();
  EXPECT_TRUE(StandIns_Record().Has("second revenue 0 USD (none)"));
  EXPECT_TRUE(m_log.Contains("ad revenue report failed: offline"));
}

}  // namespace
