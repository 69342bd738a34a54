// The outside services behind the studio classes, each a small interface of the operations the
// classes use, and stand-ins that answer through the same callbacks with outcomes and callback
// threads a test sets. The classes reach them through StudioSdks(); the stand-ins are installed
// until a host installs others.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "extension/studio/StudioCore.h"

// ---- Ad mediation ----

struct AdInfo {
  std::string adUnitId, adNetwork, adFormat, instanceName, placement;
  std::optional<double> revenue;
};

class AdDelegate {
 public:
  virtual ~AdDelegate() = default;
  virtual void DidLoad(const AdInfo& info) = 0;
  virtual void DidFailToLoad(const std::string& adUnitId, const std::string& error) = 0;
  virtual void DidClick(const AdInfo& info) = 0;
  virtual void DidDisplay(const AdInfo& info) = 0;
  virtual void DidFailToDisplay(const AdInfo& info, const std::string& error) = 0;
  virtual void DidClose(const AdInfo& info) = 0;
  virtual void DidReward(const AdInfo& info) = 0;
  virtual void ImpressionData(const AdInfo& info) = 0;
};

// An interstitial or rewarded ad.
class MediationAd {
 public:
  virtual ~MediationAd() = default;
  virtual void Load() = 0;
  virtual bool IsReady() = 0;
  virtual void Show(const std::string& placement) = 0;  // empty: no placement name
};

class MediationBanner {
 public:
  virtual ~MediationBanner() = default;
  virtual void SetPlacement(const std::string& placement) = 0;
  virtual void Load() = 0;
  virtual void PauseRefresh() = 0;
  virtual void ResumeRefresh() = 0;
  virtual void SetHidden(bool hidden) = 0;
  virtual void Destroy() = 0;
};

class MediationSdk {
 public:
  virtual ~MediationSdk() = default;
  virtual void SetMetaData(const std::string& key, const std::string& value) = 0;
  virtual void SetConsent(bool consent) = 0;
  virtual void SetImpressionReceiver(AdDelegate* receiver) = 0;
  virtual void Initialize(const std::string& appKey, const std::vector<std::string>& formats,
                          const std::string& userId, std::function<void(bool ok, std::string error)> done) = 0;
  virtual std::unique_ptr<MediationAd> CreateInterstitial(const std::string& adUnitId, AdDelegate* delegate) = 0;
  virtual std::unique_ptr<MediationAd> CreateRewarded(const std::string& adUnitId, AdDelegate* delegate) = 0;
  // The standard banner size is 320 x 50 points.
  virtual std::unique_ptr<MediationBanner> CreateBanner(const std::string& adUnitId, AdDelegate* delegate) = 0;
};

// ---- Consent and tracking ----

class ConsentSdk {
 public:
  enum Status { kUnknown = 0, kRequired = 1, kNotRequired = 2, kObtained = 3 };
  virtual ~ConsentSdk() = default;
  // An empty error text means success.
  virtual void RequestInfoUpdate(bool underAgeOfConsent, std::function<void(std::string error)> done) = 0;
  virtual int ConsentStatus() = 0;
  virtual void LoadAndPresentIfRequired(std::function<void(std::string error)> done) = 0;
  virtual void Reset() = 0;
};

class TrackingSdk {
 public:
  virtual ~TrackingSdk() = default;
  // 0 not determined, 1 restricted, 2 denied, 3 authorized.
  virtual int AuthorizationStatus() = 0;
  virtual void RequestAuthorization(std::function<void(int status)> done) = 0;
};

// ---- Analytics, crash log, remote configuration ----

using AnalyticsParams = std::map<std::string, std::string>;

class AnalyticsSdk {
 public:
  virtual ~AnalyticsSdk() = default;
  virtual void Configure() = 0;
  // Numbers arrive as their text in `params`; `numbers` names the keys that are numbers.
  virtual void LogEvent(const std::string& name, const std::optional<AnalyticsParams>& params) = 0;
  virtual void SetUserProperty(const std::string& value, const std::string& name) = 0;
};

class CrashLogSdk {
 public:
  virtual ~CrashLogSdk() = default;
  virtual void Log(const std::string& line) = 0;
  virtual void RecordError(const std::string& domain, int code, const AnalyticsParams& userInfo) = 0;
};

class RemoteConfigSdk {
 public:
  virtual ~RemoteConfigSdk() = default;
  virtual void SetMinimumFetchInterval(double seconds) = 0;
  virtual void SetDefaults(const AnalyticsParams& defaults) = 0;
  // Status 1 is success; the error text describes a failure.
  virtual void Fetch(double expiration, std::function<void(int status, std::string error)> done) = 0;
  virtual void Activate(std::function<void(std::string error)> done) = 0;
  virtual std::optional<std::string> Value(const std::string& key) = 0;
};

class SecondAnalyticsSdk {
 public:
  virtual ~SecondAnalyticsSdk() = default;
  virtual void Activate(const std::string& apiKey) = 0;
  virtual void ReportEvent(const std::string& name, const std::optional<std::string>& jsonParams,
                           std::function<void(std::string error)> onFailure) = 0;
  // `payload` only when AcceptsPayload.
  virtual bool AcceptsPayload() = 0;
  virtual void ReportAdRevenue(double amount, const std::string& currency, const std::optional<AnalyticsParams>& payload,
                               std::function<void(std::string error)> onFailure) = 0;
};

struct StudioSdkSet {
  MediationSdk* mediation;
  ConsentSdk* consent;
  TrackingSdk* tracking;
  AnalyticsSdk* analytics;
  CrashLogSdk* crashLog;
  RemoteConfigSdk* remoteConfig;
  SecondAnalyticsSdk* secondAnalytics;
};
const StudioSdkSet& StudioSdks();
void StudioSdks_Install(const StudioSdkSet* set);  // null restores the stand-ins

// ---- Stand-ins ----

// Where a stand-in delivers its callbacks: on the caller's thread, the main queue, or the
// stand-in's own serial queue "sdk" (an SDK thread).
enum class CallbackThread { kCaller, kMain, kSdkQueue };

struct StandInSettings {
  CallbackThread thread = CallbackThread::kSdkQueue;
  // Mediation.
  bool initSucceeds = true;
  std::vector<std::string> failingUnits;  // ad unit ids whose loads fail
  bool showSucceeds = true;
  double revenue = 0.01;  // reported with each impression; negative: no revenue
  // Consent and tracking.
  int consentStatus = ConsentSdk::kNotRequired;
  int updateFailures = 0;  // the next updates that fail with a network error
  int statusAfterForm = ConsentSdk::kObtained;
  std::string formError;
  std::string consentString = "11111";  // stored under "IABTCF_PurposeConsents" by the form
  int trackingStatus = 0;
  int trackingAnswer = 3;
  // Remote configuration.
  AnalyticsParams remoteValues;
  int fetchStatus = 1;
  // Second analytics.
  bool acceptsPayload = true;
  std::string reportError;  // non-empty: reports fail with it
};

// What the stand-ins were asked, in order, as "operation args" lines.
struct StandInRecord {
  std::vector<std::string> calls;
  bool Has(const std::string& line) const;
  size_t Count(const std::string& prefix) const;
};

// The stand-ins' settings (set before the calls) and a copy of their record.
StandInSettings& StandIns_Settings();
StandInRecord StandIns_Record();
// Fresh settings, an empty record, the remote values cache cleared.
void StandIns_Reset();
