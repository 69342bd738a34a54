/*
 * Implements the ad, consent, tracking, analytics, crash-log and remote-config interfaces inside
 * the process, taking outcomes from settings and keeping a text record of the calls. Typically a
 * method notes its line, reads the settings, and passes its callback to Deliver, which chooses the
 * thread it runs on. One non-recursive lock guards settings, record and cached state, so Note,
 * Settings, Fails and Deliver must be called without holding it. Studio code reaches these objects
 * through StudioSdks unless another set has been installed.
 */
#include "extension/studio/StudioSdks.h"

#include <algorithm>

#include "extension/studio/UserDefaults.h"

// Compares whole lines, unlike Count: with only "load ab" recorded, Has("load a") is false but
// Count("load a") is 1.
bool StandInRecord::Has(const std::string& line) const {
  return std::find(calls.begin(), calls.end(), line) != calls.end();
}

size_t StandInRecord::Count(const std::string& prefix) const {
  return size_t(std::count_if(calls.begin(), calls.end(),
                              [&](const std::string& c) { return c.compare(0, prefix.size(), prefix) == 0; }));
}

namespace {

std::mutex g_Lock;  // the settings' readers on SDK threads, the record, the caches
StandInSettings g_Settings;
StandInRecord g_Record;
std::shared_ptr<DispatchQueue> g_SdkQueue;

void Note(std::string line) {
  std::lock_guard<std::mutex> hold(g_Lock);
  g_Record.calls.push_back(std::move(line));
}

// Returns a copy, so a caller can read several fields from one moment without keeping the lock.
StandInSettings Settings() {
  std::lock_guard<std::mutex> hold(g_Lock);
  return g_Settings;
}

// The thread and queue are chosen under the lock, but the task starts only after its release: with
// kCaller it runs right here and may call back into methods that take the same lock.
void Deliver(StudioTask task) {
  CallbackThread thread;
  std::shared_ptr<DispatchQueue> queue;
  {
    std::lock_guard<std::mutex> hold(g_Lock);
    thread = g_Settings.thread;
    // A queue stopped by Dispatch_Shutdown discards its tasks, so a new one replaces it; otherwise
    // later callbacks would be lost.
    if (thread == CallbackThread::kSdkQueue && (!g_SdkQueue || g_SdkQueue->Stopped())) g_SdkQueue = Dispatch_CreateSerialQueue("sdk");
    queue = g_SdkQueue;
  }
  switch (thread) {
    // The callback finishes before the SDK call that caused it returns, so callers must have their
    // own state ready beforehand.
    case CallbackThread::kCaller: task(); break;
    case CallbackThread::kMain: Dispatch_Main(std::move(task)); break;
    case CallbackThread::kSdkQueue: queue->Async(std::move(task)); break;
  }
}

bool Fails(const std::string& unit) {
  const StandInSettings s = Settings();
  return std::find(s.failingUnits.begin(), s.failingUnits.end(), unit) != s.failingUnits.end();
}

// ---- Mediation ----

class StandInAd : public MediationAd {
 public:
  // The delegate is not owned and must outlive the callbacks still queued. The format is kept as a
  // bare pointer, which suits the string literals passed by the Create methods.
  StandInAd(std::string unit, AdDelegate* delegate, bool rewarded, const char* format)
      : m_unit(std::move(unit)), m_delegate(delegate), m_rewarded(rewarded), m_format(format) {}
  void Load() override {
    Note(std::string("load ") + m_unit);
    const bool fail = Fails(m_unit);
    {
      std::lock_guard<std::mutex> hold(g_Lock);
      // Set before the callback is delivered, so a delegate asking IsReady from DidLoad sees true.
      // A failed reload also clears an earlier success.
      m_ready = !fail;
    }
    AdDelegate* d = m_delegate;
    const AdInfo info = Info("");
    const std::string unit = m_unit;
    // Captures copies rather than the ad itself, so the ad may be destroyed before the callback
    // runs. The outcome is already fixed: changing failingUnits later does not alter it.
    Deliver([=] { fail ? d->DidFailToLoad(unit, "No fill") : d->DidLoad(info); });
  }
  bool IsReady() override {
    std::lock_guard<std::mutex> hold(g_Lock);
    return m_ready;
  }
  void Show(const std::string& placement) override {
    Note("show " + m_unit + " " + placement);
    const StandInSettings s = Settings();
    bool ready;
    {
      std::lock_guard<std::mutex> hold(g_Lock);
      ready = m_ready;
      // Each Show uses up the load, even when it then fails, so a second Show needs another Load
      // first.
      m_ready = false;
    }
    AdDelegate* d = m_delegate;
    AdInfo info = Info(placement);
    // A negative setting means no override and leaves AdInfo's own default.
    if (s.revenue >= 0) info.revenue = s.revenue;
    const bool rewarded = m_rewarded;
    if (!ready || !s.showSucceeds) {
      Deliver([=] { d->DidFailToDisplay(info, "Show failed"); });
      return;
    }
    // One task makes all the callbacks, which keeps them in order with no other task of the same
    // queue between them; DidReward comes before DidClose, and only for rewarded ads.
    Deliver([=] {
      d->DidDisplay(info);
      d->ImpressionData(info);
      if (rewarded) d->DidReward(info);
      d->DidClose(info);
    });
  }

 private:
  AdInfo Info(const std::string& placement) const {
    AdInfo info;
    info.adUnitId = m_unit;
    info.adNetwork = "standin_network";
    info.adFormat = m_format;
    info.instanceName = "standin_" + std::string(m_format);
    info.placement = placement;
    return info;
  }
  std::string m_unit;
  AdDelegate* m_delegate;
  bool m_rewarded;
  const char* m_format;
  bool m_ready = false;
};

class StandInBanner : public MediationBanner {
 public:
  StandInBanner(std::string unit, AdDelegate* delegate) : m_unit(std::move(unit)), m_delegate(delegate) {}
  void SetPlacement(const std::string& placement) override { Note("banner placement " + placement); }
  void Load() override {
    Note("banner load " + m_unit);
    const bool fail = Fails(m_unit);
    AdDelegate* d = m_delegate;
    AdInfo info;
    info.adUnitId = m_unit;
    info.adFormat = "banner";
    const std::string unit = m_unit;
    // Banners share failingUnits with the other ads but keep no ready state; the info carries just
    // the unit and the format.
    Deliver([=] { fail ? d->DidFailToLoad(unit, "No fill") : d->DidLoad(info); });
  }
  void PauseRefresh() override { Note("banner pause"); }
  void ResumeRefresh() override { Note("banner resume"); }
  void SetHidden(bool hidden) override { Note(hidden ? "banner hidden 1" : "banner hidden 0"); }
  void Destroy() override { Note("banner destroy"); }

 private:
  std::string m_unit;
  AdDelegate* m_delegate;
};

class StandInMediation : public MediationSdk {
 public:
  void SetMetaData(const std::string& key, const std::string& value) override { Note("meta " + key + "=" + value); }
  void SetConsent(bool consent) override { Note(consent ? "consent 1" : "consent 0"); }
  // The receiver is not kept: impression data goes to the delegate of the ad being shown.
  void SetImpressionReceiver(AdDelegate*) override { Note("impression receiver"); }
  void Initialize(const std::string& appKey, const std::vector<std::string>& formats, const std::string& userId,
                  std::function<void(bool, std::string)> done) override {
    // Key "k", formats "a" and "b" and user "u" give "init k a b u"; an empty user id leaves a
    // trailing space.
    std::string line = "init " + appKey;
    for (const std::string& f : formats) line += " " + f;
    Note(line + " " + userId);
    const bool ok = Settings().initSucceeds;
    Deliver([=] { done(ok, ok ? "" : "Init failed"); });
  }
  std::unique_ptr<MediationAd> CreateInterstitial(const std::string& unit, AdDelegate* d) override {
    return std::make_unique<StandInAd>(unit, d, false, "interstitial");
  }
  std::unique_ptr<MediationAd> CreateRewarded(const std::string& unit, AdDelegate* d) override {
    return std::make_unique<StandInAd>(unit, d, true, "rewarded_video");
  }
  std::unique_ptr<MediationBanner> CreateBanner(const std::string& unit, AdDelegate* d) override {
    // Only banners record their creation; the other ads first appear in the record with their load
    // line.
    Note("banner create " + unit);
    return std::make_unique<StandInBanner>(unit, d);
  }
};

// ---- Consent and tracking ----

class StandInConsent : public ConsentSdk {
 public:
  void RequestInfoUpdate(bool underAge, std::function<void(std::string)> done) override {
    Note(underAge ? "consent update under-age" : "consent update");
    std::string error;
    {
      std::lock_guard<std::mutex> hold(g_Lock);
      // Counts down the failures still to come: with 2, the first two requests report an error and
      // the third succeeds with an empty one.
      if (g_Settings.updateFailures > 0) {
        --g_Settings.updateFailures;
        error = "The Internet connection appears to be offline.";
      }
    }
    Deliver([=] { done(error); });
  }
  int ConsentStatus() override { return Settings().consentStatus; }
  // Does not look at the current status: the form counts as shown on every call. With formError
  // set, the status and the stored consent string stay as they were.
  void LoadAndPresentIfRequired(std::function<void(std::string)> done) override {
    Note("consent form");
    std::string error, consent;
    {
      std::lock_guard<std::mutex> hold(g_Lock);
      error = g_Settings.formError;
      if (error.empty()) g_Settings.consentStatus = g_Settings.statusAfterForm;
      consent = g_Settings.consentString;
    }
    // Written before the callback is delivered, so the callback can already read the new consents,
    // and after the lock is released.
    if (error.empty()) UserDefaults::Standard().SetString("IABTCF_PurposeConsents", consent);
    Deliver([=] { done(error); });
  }
  void Reset() override {
    Note("consent reset");
    std::lock_guard<std::mutex> hold(g_Lock);
    // Only the status goes back; the purpose consents already in the user defaults remain.
    g_Settings.consentStatus = kRequired;
  }
};

class StandInTracking : public TrackingSdk {
 public:
  int AuthorizationStatus() override { return Settings().trackingStatus; }
  void RequestAuthorization(std::function<void(int)> done) override {
    Note("tracking prompt");
    int answer;
    {
      std::lock_guard<std::mutex> hold(g_Lock);
      answer = g_Settings.trackingAnswer;
      // Updated before delivery, so AuthorizationStatus agrees with the answer by the time the
      // callback runs.
      g_Settings.trackingStatus = answer;
    }
    Deliver([=] { done(answer); });
  }
};

// ---- Analytics ----

std::string ParamText(const std::optional<AnalyticsParams>& params) {
  // Keeps absent parameters apart from an empty set, which gives "{}".
  if (!params) return "(none)";
  std::string text;
  // The text is empty only before the first pair, so commas fall between pairs: a=1 and b=2 give
  // "{a=1,b=2}".
  for (const auto& [k, v] : *params) text += (text.empty() ? "" : ",") + k + "=" + v;
  return "{" + text + "}";
}

class StandInAnalytics : public AnalyticsSdk {
 public:
  void Configure() override { Note("analytics configure"); }
  void LogEvent(const std::string& name, const std::optional<AnalyticsParams>& params) override {
    Note("event " + name + " " + ParamText(params));
  }
  void SetUserProperty(const std::string& value, const std::string& name) override {
    Note("user property " + name + "=" + value);
  }
};

class StandInCrashLog : public CrashLogSdk {
 public:
  void Log(const std::string& line) override { Note("crash log " + line); }
  void RecordError(const std::string& domain, int code, const AnalyticsParams& info) override {
    Note("crash error " + domain + " " + std::to_string(code) + " " + ParamText(info));
  }
};

class StandInRemoteConfig : public RemoteConfigSdk {
 public:
  void SetMinimumFetchInterval(double seconds) override {
    Note("remote interval " + std::to_string(int64_t(seconds)));
    std::lock_guard<std::mutex> hold(g_Lock);
    m_interval = seconds;
  }
  void SetDefaults(const AnalyticsParams& defaults) override {
    Note("remote defaults " + ParamText(defaults));
    std::lock_guard<std::mutex> hold(g_Lock);
    m_defaults = defaults;
  }
  void Fetch(double expiration, std::function<void(int, std::string)> done) override {
    int status;
    {
      std::lock_guard<std::mutex> hold(g_Lock);
      status = g_Settings.fetchStatus;
      // The clock counts milliseconds and the expiration seconds. After a fetch at 5000 with an
      // expiration of 10, a call at 14999 is answered from the cache and one at 15000 fetches
      // again; an expiration of 0 does not use the cache for a later or simultaneous call.
      const int64_t now = StudioClock_Now();
      if (status == 1) {
        // Values fetched within the expiration come from the cache without a network fetch.
        const bool cached = m_lastFetch >= 0 && double(now - m_lastFetch) < expiration * 1000.0;
        // Appended directly because the lock is already held; Note would try to take it again.
        g_Record.calls.push_back(cached ? "remote fetch cached" : "remote fetch network");
        if (!cached) {
          // Fetched values are only set aside here; Value does not see them until Activate. A
          // failed fetch leaves both them and the fetch time untouched.
          m_fetched = g_Settings.remoteValues;
          m_lastFetch = now;
        }
      } else {
        g_Record.calls.push_back("remote fetch failed");
      }
    }
    Deliver([=] { done(status, status == 1 ? "" : "The operation couldn't be completed. (fetch failed)"); });
  }
  void Activate(std::function<void(std::string)> done) override {
    {
      std::lock_guard<std::mutex> hold(g_Lock);
      g_Record.calls.push_back("remote activate");
      // Replaces the active set as a whole, so keys missing from the last fetch fall back to their
      // defaults.
      m_active = m_fetched;
    }
    Deliver([=] { done(""); });
  }
  std::optional<std::string> Value(const std::string& key) override {
    std::lock_guard<std::mutex> hold(g_Lock);
    if (auto it = m_active.find(key); it != m_active.end()) return it->second;
    if (auto it = m_defaults.find(key); it != m_defaults.end()) return it->second;
    return std::nullopt;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(g_Lock);
    m_defaults.clear(), m_active.clear(), m_fetched.clear();
    m_lastFetch = -1;
    m_interval = 0;
  }

 private:
  AnalyticsParams m_defaults, m_active, m_fetched;
  // -1 means never fetched, since 0 is a valid clock time.
  int64_t m_lastFetch = -1;
  double m_interval = 0;
};

class StandInSecondAnalytics : public SecondAnalyticsSdk {
 public:
  void Activate(const std::string& apiKey) override { Note("second activate " + apiKey); }
  void ReportEvent(const std::string& name, const std::optional<std::string>& json,
                   std::function<void(std::string)> onFailure) override {
    Note("second event " + name + " " + (json ? *json : "(none)"));
    // Only failure is reported back; with an empty reportError the callback is never run.
    const std::string error = Settings().reportError;
    if (!error.empty()) Deliver([=] { onFailure(error); });
  }
  bool AcceptsPayload() override { return Settings().acceptsPayload; }
  void ReportAdRevenue(double amount, const std::string& currency, const std::optional<AnalyticsParams>& payload,
                       std::function<void(std::string)> onFailure) override {
    char text[64];
    // %g keeps six significant digits and drops trailing zeros: 0.0123456789 is recorded as
    // 0.0123457 and 1.50 as 1.5.
    snprintf(text, sizeof text, "%g", amount);
    Note("second revenue " + std::string(text) + " " + currency + " " + ParamText(payload));
    const std::string error = Settings().reportError;
    if (!error.empty()) Deliver([=] { onFailure(error); });
  }
};

StandInMediation g_Mediation;
StandInConsent g_Consent;
StandInTracking g_Tracking;
StandInAnalytics g_Analytics;
StandInCrashLog g_CrashLog;
StandInRemoteConfig g_RemoteConfig;
StandInSecondAnalytics g_SecondAnalytics;
// Filled by position, so the order must follow the fields of StudioSdkSet.
const StudioSdkSet kStandIns = {&g_Mediation, &g_Consent, &g_Tracking, &g_Analytics,
                                &g_CrashLog, &g_RemoteConfig, &g_SecondAnalytics};
StudioSdkSet g_Installed = kStandIns;

}  // namespace

const StudioSdkSet& StudioSdks() { return g_Installed; }
// Copies the pointers, not the SDK objects, which must live as long as the set is installed.
void StudioSdks_Install(const StudioSdkSet* set) { g_Installed = set ? *set : kStandIns; }

// Gives out the live object without the lock, so change it only while no other thread is inside an
// SDK call.
StandInSettings& StandIns_Settings() { return g_Settings; }

StandInRecord StandIns_Record() {
  std::lock_guard<std::mutex> hold(g_Lock);
  return g_Record;
}

void StandIns_Reset() {
  // Must come before the lock is taken, because Clear takes the same one.
  g_RemoteConfig.Clear();
  std::lock_guard<std::mutex> hold(g_Lock);
  g_Settings = StandInSettings();
  g_Record = StandInRecord();
  // Drops only this reference; the queue's thread runs on until Dispatch_Shutdown, and the next
  // kSdkQueue delivery creates a new queue. The installed SDK set is not changed by a reset.
  g_SdkQueue.reset();
}
