// kv_iron_source: the privacy flow (tracking prompt, consent form, the game's own age gate), the
// mediation SDK's initialisation in child or adult mode, and interstitial, rewarded and banner
// ads, every outcome posted to the game as an "iron_source" event.
//
// The game's calls arrive on the main thread, the consent check runs on the consent queue, the
// initialisation on the init queue and the SDK's callbacks on its own threads, all touching the
// same flow state: the flags are atomics and the texts and ad objects sit behind one lock, so
// that every order in which these threads meet reads whole values.
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "extension/PlatformRuntime.h"
#include "extension/studio/StudioAds.h"
#include "extension/studio/StudioClasses.h"
#include "extension/studio/StudioCore.h"
#include "extension/studio/StudioHost.h"
#include "extension/studio/UserDefaults.h"
#include "runner/HostState.h"

void Studio_RegisterAds();

namespace {

const char* const kTag = "kv_iron_source";
const char* const kPlatformName = "iron_source";

// An unset hook makes this a no-op, so ads also run where no audio device hooks are installed.
void PauseAudio() {
  if (g_AudioHooks.devicePause) g_AudioHooks.devicePause();
}
void ResumeAudio() {
  if (g_AudioHooks.deviceResume) g_AudioHooks.deviceResume();
}

// A missing string contains no zero and gives false, the same as "111"; "101" gives true.
bool HasZero(const std::optional<std::string>& consent) { return consent && consent->find('0') != std::string::npos; }

}  // namespace

// Holds one privacy and ad flow. Init settles tracking and, where needed, consent, IronInit then
// starts the mediation SDK, and its success callback creates the ad objects and opens the ad calls
// that Ready guards. Must be owned by a shared_ptr, because queued tasks and SDK callbacks take
// their reference through shared_from_this. The SDK also gets plain delegate pointers, so the
// object has to outlive the ads it created.
class IronSource : public AdDelegate, public std::enable_shared_from_this<IronSource> {
 public:
  // ---- The flow ----

  void Init(const std::string& appKey, double adult, const std::string& inter, const std::string& banner,
            const std::string& reward) {
    // Once the SDK is up, a further call changes nothing, not even the unit ids. After a failed
    // initialisation the flag is still false, so the game can call again.
    if (m_initialized) return;
    m_childYear = Defaults().GetDouble("old");
    m_tracking = false;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_consentQueue = Dispatch_CreateSerialQueue("com.qlm.consent");
      m_appKey = appKey, m_interUnit = inter, m_bannerUnit = banner, m_rewardUnit = reward;
    }
    m_adult = adult;
    m_eea = false;
    // Child mode skips the tracking prompt and leaves m_tracking false, going straight to the
    // consent check.
    if (adult != 1) {
      Log("start initialize child mode");
      CheckGDPR();
      return;
    }
    // Only status 3 leads to the consent check. Statuses 1 and 2 initialise at once with tracking
    // and EEA both false, so IronInitNow sets no consent value for them. Status 0 shows the prompt
    // first, and its answer takes the same paths in ShowATT.
    switch (StudioSdks().tracking->AuthorizationStatus()) {
      case 0:
        m_tracking = false;
        Log("ATT user dont answer");
        OnConsentQueue([](IronSource* s) { s->ShowATT(); });
        break;
      case 1:
        m_tracking = false;
        Log("ATT block for child");
        IronInit();
        break;
      case 2:
        m_tracking = false;
        Log("ATT set false");
        IronInit();
        break;
      case 3:
        m_tracking = true;
        Log("ATT set true");
        CheckGDPR();
        break;
      default: break;
    }
  }

  void ShowATT() {
    auto self = shared_from_this();
    StudioSdks().tracking->RequestAuthorization([self](int status) {
      if (self->m_retired) return;
      switch (status) {
        // A prompt that ends without an answer starts neither the consent check nor the
        // initialisation.
        case 0: self->m_tracking = false; break;
        case 1:
        case 2:
          self->m_tracking = false;
          self->Log(status == 1 ? "ATT block for child" : "ATT set false");
          self->IronInit();
          break;
        case 3:
          self->m_tracking = true;
          self->Log("ATT set true");
          self->CheckGDPR();
          break;
        default: break;
      }
    });
  }

  void CheckGDPR() {
    OnConsentQueue([](IronSource* s) { s->CheckGDPRNow(); });
  }

  void CheckGDPRNow() {
    Log("start check gdpr");
    auto self = shared_from_this();
    StudioSdks().consent->RequestInfoUpdate(false, [self](std::string error) {
      if (!self->m_retired) self->ConsentUpdated(error);
    });
  }

  void ConsentUpdated(const std::string& error) {
    if (!error.empty()) {
      Log("check GDPR fail network");
      // A failed update is tried again on the consent queue after a delay of 30, and again after
      // each further failure, until one succeeds or the object is retired. Nothing is initialised
      // from this path meanwhile.
      Dispatch_After(30, ConsentQueue(), Task([](IronSource* s) { s->CheckGDPRNow(); }));
      return;
    }
    // Each branch settles is-EEA before it goes on, so the initialisation it may start reads it.
    switch (StudioSdks().consent->ConsentStatus()) {
      case ConsentSdk::kUnknown:
        Log("UKNOWN: go show form");
        if (m_resetPending) Log("show form after resetConsent");
        m_eea = true;
        ShowForm();
        break;
      case ConsentSdk::kRequired: {
        Log("REQUIRED: go show form");
        if (m_resetPending) Log("show form after resetConsent");
        m_eea = true;
        // An adult goes to the form directly; the age tests below are for the other modes.
        if (m_adult == 1) {
          ShowForm();
          break;
        }
        // Read again from the defaults because SetAge may have stored an age since Init. For
        // example, 0 means no age yet, so the game is asked for one; 13 initialises without a
        // form; 14 shows the form.
        const double year = Defaults().GetDouble("old");
        m_childYear = year;
        if (year == 0) {
          Log("child year not set, waiting for the age gate");
          // The flow stops here until the game answers with SetAge, which schedules a new consent
          // check.
          Post("cmp", "age_gate", 1);
        } else if (year <= 13) {
          Log("child year <=13");
          IronInit();
        } else {
          Log("child year successfuly set >13 show consent");
          ShowForm();
        }
        break;
      }
      case ConsentSdk::kNotRequired:
        Log("NOT REQUIRED: go initialize because its not EAA user");
        m_eea = false;
        if (m_resetPending) Log("after reset consent user not eu");
        else IronInit();
        break;
      case ConsentSdk::kObtained:
        Log("OBTAINED: go initialize all complete");
        m_eea = true;
        // After ResetConsent the SDK is already running, so a new answer only ends the reset and
        // does not initialise a second time.
        if (m_resetPending) {
          m_resetPending = false;
          Log("reset consent successfuly new consent updated");
        } else {
          IronInit();
        }
        break;
      default: break;
    }
  }

  void ShowForm() {
    Log("show form GDPR");
    auto self = shared_from_this();
    StudioSdks().consent->LoadAndPresentIfRequired([self](std::string error) {
      if (self->m_retired) return;
      if (!error.empty()) self->Log("error show form " + error);
      else self->Log("user answer on the form GDPR");
      // Checks again after an error as well as after an answer. The form's callback does not
      // decide anything itself: the status read by the next ConsentUpdated picks the branch.
      self->CheckGDPR();
    });
  }

  void SetAge(double age) {
    // Written as a negated comparison so that NaN is caught along with zero and negative ages. All
    // of them become 1, because a stored 0 would read as "not set" and ask for the age again; an
    // input of -5 is therefore handled as a child of 1.
    if (!(age > 0)) age = 1;
    m_childYear = age;
    // Stored before the check is scheduled, since ConsentUpdated takes the age from the defaults.
    Defaults().SetDouble("old", age);
    Defaults().Synchronize();
    Log("setting age, check gdpr for show form or init");
    Dispatch_After(1, ConsentQueue(), Task([](IronSource* s) { s->CheckGDPRNow(); }));
  }

  void ResetConsent() {
    // Works only after a successful initialisation with tracking allowed. Child mode never sets
    // m_tracking, so a reset does nothing there.
    if (!m_initialized || !m_tracking) return;
    if (!m_eea) Log("reset consent for a user outside the EEA");
    Log("reset consent");
    // Set before the reset and the new check so that ConsentUpdated can tell this round from a
    // first start.
    m_resetPending = true;
    StudioSdks().consent->Reset();
    Dispatch_After(3, ConsentQueue(), Task([](IronSource* s) { s->CheckGDPRNow(); }));
  }

  bool ReadConsent(bool logStatus) {
    Log("start read consent");
    const std::optional<std::string> consent = Defaults().GetString("IABTCF_PurposeConsents");
    if (logStatus) Log("Consent status: " + consent.value_or("(null)"));
    // One refused purpose is enough for false: "1111" gives true and "1101" gives false. A missing
    // string gives true, as it holds no zero.
    return !HasZero(consent);
  }

  void IronInit() {
    // The ad flags start from zero for the new set of ad objects.
    m_bannerVisible = false, m_bannerLoaded = false, m_rewardLoaded = false;
    std::shared_ptr<DispatchQueue> queue = Dispatch_CreateSerialQueue("com.qlm.iron_init");
    {
      std::lock_guard<std::mutex> hold(m_lock);
      // Kept in a member so that the queue has an owner after this method returns.
      m_initQueue = queue;
    }
    queue->Async(Task([](IronSource* s) { s->IronInitNow(); }));
  }

  void IronInitNow() {
    std::string appKey, inter, banner, reward;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      // Copied under the lock and used after it, so no SDK or log call below runs while the lock
      // is held.
      appKey = m_appKey, inter = m_interUnit, banner = m_bannerUnit, reward = m_rewardUnit;
    }
    Log("app key: " + appKey);
    Log("interstitial unit: " + inter);
    Log("banner unit: " + banner);
    if (!reward.empty()) Log("rewarded unit: " + reward);
    MediationSdk* sdk = StudioSdks().mediation;
    if (m_adult == 0) {
      // Uses the same limit as ConsentUpdated, so the consent text is read only for an age that
      // was sent to the form. With an age of 14 in the EEA and the text "1111" the SDK gets true;
      // at 13 no consent value is set.
      if (m_eea && m_childYear > 13) {
        Post("cmp", "consent_get", 1);
        const bool consent = ReadConsent(false);
        sdk->SetConsent(consent);
        Log(consent ? "child user set consent true" : "child user set consent fail");
      } else if (!m_eea) {
        Log("child user outside the EEA: initialize without consent configuration");
      }
      SetMetaData(true);
    } else {
      // On both paths the metadata and any consent value are set before Initialize is called.
      SetMetaData(false);
      // Consent is read only when both hold: the user is in the EEA and allowed tracking. The two
      // branches below only log why it was left out, with a refused prompt named first.
      if (m_eea && m_tracking) {
        Post("cmp", "consent_get", 1);
        const bool consent = ReadConsent(false);
        sdk->SetConsent(consent);
        Log(consent ? "user set consent true" : "user set consent fail");
      } else if (!m_tracking) {
        Log("user decline ATT permission initialize withot consent configuration");
      } else {
        Log("its not es user initialize withot consent configuration");
      }
    }
    auto self = shared_from_this();
    // The unit ids are captured by value because the callback may run after this method has
    // returned. The shared self keeps the object alive until then.
    sdk->Initialize(appKey, {"rewardedvideo", "banner", "interstitial"}, "UserId", [self, inter, reward](bool ok, std::string error) {
      if (self->m_retired) return;
      if (!ok) {
        self->m_initialized = false;
        self->Log("init failed: " + error);
        return;
      }
      MediationSdk* sdk = StudioSdks().mediation;
      // The SDK receives a plain pointer here and in the two create calls below. It stays valid
      // past this callback because a destroyed KvIronSource moves its flow into g_Retired instead
      // of freeing it.
      sdk->SetImpressionReceiver(self.get());
      std::shared_ptr<MediationAd> interstitial = sdk->CreateInterstitial(inter, self.get());
      std::shared_ptr<MediationAd> rewarded = sdk->CreateRewarded(reward, self.get());
      {
        std::lock_guard<std::mutex> hold(self->m_lock);
        self->m_interstitial = interstitial;
        self->m_rewarded = rewarded;
      }
      // Set after the ad objects are stored, so a thread that sees Ready succeed also finds them.
      self->m_initialized = true;
      // The first rewarded load starts by itself after a delay of 50, and a failed load schedules
      // the next try in DidFailToLoad. Interstitials are loaded when the game asks.
      Dispatch_After(50, nullptr, self->Task([](IronSource* s) { s->RewardLoad(); }));
    });
  }

  void SetMetaData(bool child) {
    MediationSdk* sdk = StudioSdks().mediation;
    sdk->SetMetaData("InMobi_AgeRestricted", child ? "YES" : "NO");
    sdk->SetMetaData("AdMob_TFCD", child ? "true" : "false");
    sdk->SetMetaData("AdMob_TFUA", child ? "true" : "false");
    sdk->SetMetaData("is_child_directed", child ? "YES" : "NO");
    sdk->SetMetaData("UnityAds_coppa", "NO");
    sdk->SetMetaData("do_not_sell", "YES");
  }

  // ---- Ads ----

  bool Ready() {
    if (m_initialized) return true;
    Log("not initialized");
    return false;
  }

  void LoadInterstitial() {
    if (!Ready()) return;
    // The ad is looked up inside the task, not before it, so the load uses the object that is
    // current when the task runs.
    Dispatch_Main(Task([](IronSource* s) {
      if (auto ad = s->Interstitial()) ad->Load();
    }));
  }

  void ShowInterstitial(const std::string& placement) {
    if (!Ready()) return;
    std::shared_ptr<MediationAd> ad = Interstitial();
    // This test must stay ahead of PauseAudio: with no ad on screen, no close or failure callback
    // would follow to resume the sound.
    if (!ad || !ad->IsReady()) return;
    Log("has inter");
    Log("inter show");
    PauseAudio();
    if (!placement.empty()) Log("inter show placement : " + placement);
    ad->Show(placement);
  }

  void RewardLoad() {
    if (!Ready()) return;
    // Avoids a second load while a rewarded ad is waiting. The flag is cleared by a reward, a
    // failed load or a new IronInit.
    if (m_rewardLoaded) {
      Log("reward ready stop try load");
      return;
    }
    if (auto ad = Rewarded()) ad->Load();
  }

  bool RewardCheck() {
    std::shared_ptr<MediationAd> ad = Rewarded();
    // Asks the ad object itself and not m_rewardLoaded. Before initialisation there is no object,
    // so the answer is false without a call to Ready.
    const bool ready = ad && ad->IsReady();
    Log(ready ? "have reward video" : "dont have reward video");
    return ready;
  }

  void RewardShow(const std::string& placement) {
    // Comes before the pause for the same reason as in ShowInterstitial. DidClose or
    // DidFailToDisplay turns the sound back on.
    if (!RewardCheck()) return;
    PauseAudio();
    if (!placement.empty()) Log("reward show placement : " + placement);
    if (auto ad = Rewarded()) ad->Show(placement);
  }

  void AddBanner(const std::string& placement) {
    if (!Ready()) return;
    // Removes an earlier banner and its position first, so at most one is held, and SetBannerPos
    // has to be called again after each AddBanner.
    DestroyBanner();
    std::string unit;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      unit = m_bannerUnit;
    }
    std::shared_ptr<MediationBanner> banner = StudioSdks().mediation->CreateBanner(unit, this);
    if (!placement.empty()) banner->SetPlacement(placement);
    {
      std::lock_guard<std::mutex> hold(m_lock);
      // Stored before Load, because DidLoad fetches the banner from here to hide it.
      m_banner = banner;
    }
    // Orientation changes need nothing here: the banner's constraints follow the view.
    banner->Load();
  }

  void SetBannerVisibility(int visible) {
    if (!Ready()) return;
    std::shared_ptr<MediationBanner> banner = Banner();
    if (!banner) return;
    // Hiding also pauses the refresh, so a hidden banner does not go on fetching ads. With no
    // banner the call returns early and m_bannerVisible keeps its value.
    banner->SetHidden(visible == 0);
    if (visible != 0) banner->ResumeRefresh();
    else banner->PauseRefresh();
    m_bannerVisible = visible != 0;
  }

  void SetBannerPos(int horizontal, int vertical) {
    // A position can be set only while a banner exists, so AddBanner comes first.
    if (!Ready() || !Banner()) return;
    double width = 0, height = 0, safeTop = 0;
    StudioHost().gameView(&width, &height, &safeTop);
    BannerCentre centre;
    // The result is a centre point, so the edges are kept by half the 320 by 50 banner size, 160
    // and 25. In a 390 by 844 view with a safe top of 47, horizontal 1 gives x = 230 and 2 gives
    // 195; vertical 4 gives y = 72 and 5 gives 819. The safe top counts only in portrait, and
    // other codes mean left or top.
    centre.x = horizontal == 2 ? width / 2 : horizontal == 1 ? width - 160 : 160;
    centre.y = vertical == 4 ? 25 + (width < height ? safeTop : 0) : vertical == 5 ? height - 25 : 25;
    std::lock_guard<std::mutex> hold(m_lock);
    m_centre = centre;
  }

  void RemoveBanner() {
    if (!Ready()) return;
    DestroyBanner();
  }

  void DestroyBanner() {
    std::shared_ptr<MediationBanner> banner;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      // Takes the banner out under the lock and destroys it after release. A callback made during
      // Destroy can then take the lock, and a second caller finds null and does not destroy it
      // twice.
      banner.swap(m_banner);
      m_centre.reset();
    }
    if (banner) banner->Destroy();
    m_bannerLoaded = false;
  }

  double BannerFlag(bool visible) {
    // Without a banner the answer is 0 whatever the flags still hold.
    if (!Ready() || !Banner()) return 0;
    return (visible ? m_bannerVisible : m_bannerLoaded) ? 1 : 0;
  }

  // Needs both flags, where BannerFlag reads one of them. It tests m_initialized directly instead
  // of calling Ready, so asking before initialisation writes no log line.
  double BannerOnDisplay() { return m_initialized && Banner() && m_bannerVisible && m_bannerLoaded ? 1 : 0; }

  // ---- The mediation SDK's callbacks ----

  void DidLoad(const AdInfo& info) override {
    Match(info.adUnitId, [&](const char* type) {
      Post(type, "load", 1);
      if (IsType(type, "reward")) m_rewardLoaded = true;
      if (IsType(type, "banner")) {
        m_bannerLoaded = true;
        // A loaded banner starts hidden and waits for the game to call SetBannerVisibility.
        m_bannerVisible = false;
        if (auto banner = Banner()) banner->SetHidden(true);
      }
    });
  }
  void DidFailToLoad(const std::string& unit, const std::string& error) override {
    Log("load failed: " + error);
    Match(unit, [&](const char* type) {
      Post(type, "load", 0);
      if (IsType(type, "reward")) {
        m_rewardLoaded = false;
        // Only the rewarded ad is retried automatically. For the other types the game learns of
        // the failure from the event with sta 0.
        Dispatch_After(50, nullptr, Task([](IronSource* s) { s->RewardLoad(); }));
      }
    });
  }
  void DidClick(const AdInfo& info) override {
    Match(info.adUnitId, [&](const char* type) { Post(type, "click", 1); });
  }
  void DidDisplay(const AdInfo& info) override {
    Match(info.adUnitId, [&](const char* type) {
      // Banners post load and click events but no show or close, here and in the two callbacks
      // below.
      if (!IsType(type, "banner")) Post(type, "show", 1);
    });
  }
  void DidFailToDisplay(const AdInfo& info, const std::string&) override {
    // Resumes before the unit is matched, so the sound returns even when the id fits none of the
    // configured units.
    ResumeAudio();
    Match(info.adUnitId, [&](const char* type) {
      if (!IsType(type, "banner")) Post(type, "show", 0);
    });
  }
  void DidClose(const AdInfo& info) override {
    ResumeAudio();
    Match(info.adUnitId, [&](const char* type) {
      if (!IsType(type, "banner")) Post(type, "close", 1);
    });
  }
  void DidReward(const AdInfo&) override {
    Post("reward", "congrat", 1);
    // Cleared because the loaded ad has been used; while it is set, RewardLoad would refuse to
    // load another.
    m_rewardLoaded = false;
  }
  void ImpressionData(const AdInfo& info) override {
    char value[40];
    // Seventeen significant digits are enough to read the same double back, and the longest such
    // text fits well within 40 bytes. A missing revenue is sent as 0.
    snprintf(value, sizeof value, "%.17g", info.revenue.value_or(0));
    StudioSdks().analytics->LogEvent("ad_impression", AnalyticsParams{{"ad_platform", kPlatformName},
                                                                      {"ad_source", info.adNetwork},
                                                                      {"ad_format", info.adFormat},
                                                                      {"ad_unit_name", info.instanceName},
                                                                      {"currency", "USD"},
                                                                      {"value", value}});
    SecondAnalyticsSdk* second = StudioSdks().secondAnalytics;
    std::optional<AnalyticsParams> payload;
    // The details are built only for an SDK that accepts them; otherwise the payload stays empty
    // and just the amount and currency are reported. Empty texts are replaced by "unknown".
    if (second->AcceptsPayload()) {
      auto known = [](const std::string& s) { return s.empty() ? std::string("unknown") : s; };
      payload = AnalyticsParams{{"ad_network", known(info.adNetwork)},
                                {"ad_unit_id", known(info.instanceName)},
                                {"ad_format", known(info.adFormat)},
                                {"placement", known(info.placement)}};
    }
    second->ReportAdRevenue(info.revenue.value_or(0), "USD", payload,
                            [](std::string error) { Studio_Log(kTag, "ad revenue report failed: %s", error.c_str()); });
  }

  // ---- Shared ----

  std::optional<BannerCentre> Centre() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_centre;
  }
  void Retire() { m_retired = true; }
  bool Initialized() const { return m_initialized; }

 private:
  static UserDefaults& Defaults() { return UserDefaults::Standard(); }
  void Log(const std::string& text) { Studio_Log(kTag, "%s", text.c_str()); }
  // Compares the text when the pointers differ, since equal literals need not share one address.
  static bool IsType(const char* a, const char* b) { return a == b || strcmp(a, b) == 0; }

  // A task that runs on this object unless it was retired meanwhile.
  StudioTask Task(void (*step)(IronSource*)) {
    // The task holds a shared reference, so the object outlives the wait, and m_retired is tested
    // when the task runs, not when it is queued. Steps are plain function pointers and cannot
    // capture, so they take what they need from the object.
    auto self = shared_from_this();
    return [self, step] {
      if (!self->m_retired) step(self.get());
    };
  }

  std::shared_ptr<DispatchQueue> ConsentQueue() {
    std::lock_guard<std::mutex> hold(m_lock);
    // A check before the init call (an age set first) needs the queue the init call would make.
    if (!m_consentQueue) m_consentQueue = Dispatch_CreateSerialQueue("com.qlm.consent");
    return m_consentQueue;
  }
  void OnConsentQueue(void (*step)(IronSource*)) { ConsentQueue()->Async(Task(step)); }

  std::shared_ptr<MediationAd> Interstitial() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_interstitial;
  }
  std::shared_ptr<MediationAd> Rewarded() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_rewarded;
  }
  std::shared_ptr<MediationBanner> Banner() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_banner;
  }

  // Every ad type whose unit id the callback's unit id matches, rewarded, banner, interstitial.
  template <typename F>
  void Match(const std::string& unit, F&& each) {
    std::string reward, banner, inter;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      // Copied so that the lock is free when the callbacks below run. DidLoad calls Banner() from
      // there, and locking the same std::mutex twice on one thread would deadlock. The tests are
      // separate ifs, so one id used for two types reports both.
      reward = m_rewardUnit, banner = m_bannerUnit, inter = m_interUnit;
    }
    if (unit == reward) each("reward");
    if (unit == banner) each("banner");
    if (unit == inter) each("inter");
  }

  void Post(const char* type, const char* action, double sta) {
    // Stops events from SDK callbacks that still arrive after the game's object is gone. A loaded
    // rewarded ad, for instance, posts type "reward", action "load" and sta 1.
    if (m_retired) return;
    Studio_PostEvent({{"id", 0, "iron_source"}, {"type", 0, type}, {"action", 0, action}, {"sta", sta, nullptr}});
  }

  std::atomic<bool> m_initialized{false};
  std::atomic<bool> m_bannerVisible{false}, m_bannerLoaded{false}, m_rewardLoaded{false};
  // The mode given to Init: 1 takes the adult path and 0 the child path.
  std::atomic<double> m_adult{0};
  std::atomic<bool> m_eea{false};
  std::atomic<bool> m_tracking{false};
  // True from ResetConsent until a check reports consent as obtained.
  std::atomic<bool> m_resetPending{false};
  std::atomic<double> m_childYear{0};
  // Set once and never cleared; queued steps and posts do nothing afterwards.
  std::atomic<bool> m_retired{false};

  std::mutex m_lock;  // everything below
  std::shared_ptr<DispatchQueue> m_initQueue, m_consentQueue;
  std::string m_appKey, m_interUnit, m_bannerUnit, m_rewardUnit;
  std::shared_ptr<MediationAd> m_interstitial, m_rewarded;
  std::shared_ptr<MediationBanner> m_banner;
  // Empty until SetBannerPos is called, and again after the banner is destroyed.
  std::optional<BannerCentre> m_centre;
};

namespace {

// Flow objects of destroyed kv_iron_source objects: queued tasks and SDK callbacks may still
// reach them, so they stay (retired, doing nothing) until the process ends.
std::mutex g_RetiredLock;
std::vector<std::shared_ptr<IronSource>> g_Retired;

class KvIronSource : public PlatformObject {
 public:
  // Removes the banner from the screen first, then silences the flow, and last hands it to
  // g_Retired so that the SDK's plain pointers to it stay valid.
  ~KvIronSource() override {
    flow->DestroyBanner();
    flow->Retire();
    std::lock_guard<std::mutex> hold(g_RetiredLock);
    g_Retired.push_back(flow);
  }
  std::shared_ptr<IronSource> flow = std::make_shared<IronSource>();
};

// The cast is unchecked, so it may be used only on objects that are KvIronSource.
IronSource& Flow(PlatformObject* self) { return *static_cast<KvIronSource*>(self)->flow; }
// Nil becomes an empty string, which the show and banner calls take as "no placement".
std::string Object(const PlatformValue& v) { return v.isNil ? std::string() : v.object; }

// Sizes in game pixels, truncated toward zero; a view of no size gives 0.
double Truncated(double v) { return std::isfinite(v) ? std::trunc(v) : 0; }

}  // namespace

std::optional<BannerCentre> IronSource_BannerCentre(PlatformObject* object) { return Flow(object).Centre(); }
bool IronSource_Initialized(PlatformObject* object) { return Flow(object).Initialized(); }

void Studio_RegisterAds() {
  PlatformClass* c = PlatformRuntime_RegisterClass("kv_iron_source", nullptr, []() -> PlatformObject* { return new KvIronSource; });
  // The type codes set how many arguments an implementation can index and which member holds each:
  // "d" is read from d, "i" from i and "@" from object. Codes and lambda must change together.
  PlatformClass_AddMethod(c, "IronSource_Init:Arg2:Arg3:Arg4:Arg5:", "v", {"@", "d", "@", "@", "@"},
                          [](PlatformObject* self, PlatformInvocation& inv) {
                            Flow(self).Init(Object(inv.args[0]), inv.args[1].d, Object(inv.args[2]), Object(inv.args[3]),
                                            Object(inv.args[4]));
                          });
  PlatformClass_AddMethod(c, "IronSource_setAge:", "v", {"d"},
                          [](PlatformObject* self, PlatformInvocation& inv) { Flow(self).SetAge(inv.args[0].d); });
  PlatformClass_AddMethod(c, "IronSource_readConsent", "d", {},
                          [](PlatformObject* self, PlatformInvocation& inv) { inv.answer.d = Flow(self).ReadConsent(true) ? 1 : 0; });
  PlatformClass_AddMethod(c, "IronSource_resetConsent", "v", {},
                          [](PlatformObject* self, PlatformInvocation&) { Flow(self).ResetConsent(); });
  PlatformClass_AddMethod(c, "IronSource_LoadInterstitial", "v", {},
                          [](PlatformObject* self, PlatformInvocation&) { Flow(self).LoadInterstitial(); });
  PlatformClass_AddMethod(c, "IronSource_ShowInterstitial:", "v", {"@"},
                          [](PlatformObject* self, PlatformInvocation& inv) { Flow(self).ShowInterstitial(Object(inv.args[0])); });
  PlatformClass_AddMethod(c, "IronSource_RewardVideo_check", "d", {},
                          [](PlatformObject* self, PlatformInvocation& inv) { inv.answer.d = Flow(self).RewardCheck() ? 1 : 0; });
  PlatformClass_AddMethod(c, "IronSource_RewardVideo_show:", "v", {"@"},
                          [](PlatformObject* self, PlatformInvocation& inv) { Flow(self).RewardShow(Object(inv.args[0])); });
  PlatformClass_AddMethod(c, "IronSource_AddBanner:", "v", {"@"},
                          [](PlatformObject* self, PlatformInvocation& inv) { Flow(self).AddBanner(Object(inv.args[0])); });
  PlatformClass_AddMethod(c, "IronSource_SetBannerVisibility:", "v", {"i"}, [](PlatformObject* self, PlatformInvocation& inv) {
    Flow(self).SetBannerVisibility(int(inv.args[0].i));
  });
  PlatformClass_AddMethod(c, "IronSource_SetBannerPos:Arg2:", "v", {"i", "i"}, [](PlatformObject* self, PlatformInvocation& inv) {
    Flow(self).SetBannerPos(int(inv.args[0].i), int(inv.args[1].i));
  });
  PlatformClass_AddMethod(c, "IronSource_getBanner", "i", {},
                          [](PlatformObject* self, PlatformInvocation& inv) { inv.answer.i = int64_t(Flow(self).BannerFlag(false)); });
  PlatformClass_AddMethod(c, "IronSource_getVisibility", "i", {},
                          [](PlatformObject* self, PlatformInvocation& inv) { inv.answer.i = int64_t(Flow(self).BannerFlag(true)); });
  PlatformClass_AddMethod(c, "IronSource_BannerOnDisplay", "i", {},
                          [](PlatformObject* self, PlatformInvocation& inv) { inv.answer.i = int64_t(Flow(self).BannerOnDisplay()); });
  PlatformClass_AddMethod(c, "IronSource_RemoveBanner", "v", {},
                          [](PlatformObject* self, PlatformInvocation&) { Flow(self).RemoveBanner(); });
  PlatformClass_AddMethod(c, "IronSource_SafeZone_top", "d", {}, [](PlatformObject*, PlatformInvocation& inv) {
    double w = 0, h = 0, top = 0, pw = 0, ph = 0;
    StudioHost().gameView(&w, &h, &top);
    StudioHost().windowPixels(&pw, &ph);
    // Scales the safe top from view units to window pixels: 47 in a view 844 high with a window of
    // 2532 pixels gives 47 * 2532 / 844 = 141. Landscape and square views give 0.
    inv.answer.d = w < h && h > 0 ? Truncated(top * ph / h) : 0;
  });
  PlatformClass_AddMethod(c, "IronSource_GetBannerHeight", "d", {}, [](PlatformObject*, PlatformInvocation& inv) {
    double w = 0, h = 0, top = 0, pw = 0, ph = 0;
    StudioHost().gameView(&w, &h, &top);
    StudioHost().windowPixels(&pw, &ph);
    // Converts the banner height of 50 view units: a view 844 high and a window of 2532 pixels
    // give 150. The test on h keeps a view without size from dividing by zero.
    inv.answer.d = h > 0 ? Truncated(ph * 50 / h) : 0;
  });
  PlatformClass_AddMethod(c, "IronSource_GetBannerWidth", "d", {}, [](PlatformObject*, PlatformInvocation& inv) {
    double w = 0, h = 0, top = 0, pw = 0, ph = 0;
    StudioHost().gameView(&w, &h, &top);
    StudioHost().windowPixels(&pw, &ph);
    // The same conversion for the width of 320: a view 390 wide and a window of 1170 pixels give
    // 960.
    inv.answer.d = w > 0 ? Truncated(pw * 320 / w) : 0;
  });
  PlatformClass_AddMethod(c, "log:", "v", {"@"},
                          [](PlatformObject*, PlatformInvocation& inv) { Studio_Log(kTag, "%s", inv.args[0].object.c_str()); });
  PlatformClass_AddMethod(c, "log_testers:", "v", {"@"}, [](PlatformObject*, PlatformInvocation& inv) {
    Studio_Log("Tester_Information", "%s", inv.args[0].object.c_str());
  });
}
