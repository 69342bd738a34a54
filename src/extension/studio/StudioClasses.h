// The studio's native classes as other studio code and tests reach them: the message-box
// interception state, the studio delegate, the class-wide current kv_ios, and the helpers the
// classes share.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extension/studio/StudioSdks.h"

// ---- Analytics (KV_Firebase, YM_kvMetrica, YM_appDelegate) ----

// Whether the engine message box's implementation is exchanged with KV_Firebase's interception
// (each new KV_Firebase toggles it).
bool Firebase_InterceptionActive();
// Exchanges the two implementations once more, as a new KV_Firebase does.
void Firebase_ExchangeImplementations();
// The interception's reworking of an error text: the crash-log text (separators dropped) and
// the error title.
struct InterceptedError {
  std::string crashText, title;
};
InterceptedError Firebase_ReworkError(const std::string& text);
// (name, value) pairs of a text split at `separator`; an odd last entry is dropped. A text
// without the separator gives nothing.
std::optional<AnalyticsParams> Studio_SplitPairs(const std::string& text, char separator);

// ---- Delegate and device utilities ----

// Standard base64 (RFC 4648, padded, nothing outside the alphabet) decoded and read as UTF-8;
// nothing for invalid text or bytes that are not UTF-8.
std::optional<std::string> Studio_DecodeBase64(const char* text);

// The engine delegate's handlers that Delegate_ios runs as its superclass's.
struct EngineDelegateCalls {
  std::function<bool()> didFinishLaunching;  // empty: the superclass does not respond
  std::function<void()> didBecomeActive;
};

class Delegate_ios {
 public:
  static constexpr const char* kVersion = "2.0.29";
  explicit Delegate_ios(EngineDelegateCalls super) : m_super(std::move(super)) {}

  bool WillFinishLaunching() { return true; }
  bool DidFinishLaunching();
  void DidBecomeActive();
  // NSUserActivityTypeBrowsingWeb activities carry a web page URL; others are ignored.
  bool ContinueUserActivity(const std::string& activityType, const std::string& webpageURL);
  // Termination is left to the system; the engine delegate's handling does not run either.
  void WillTerminate() {}
  void Log(const std::string& text);
  void LogTesters(const std::string& text);

  const std::optional<std::string>& PendingLink() const { return m_pendingLink; }
  const std::vector<std::string>& StudioApps() const { return m_studioApps; }
  const std::string& Version() const { return m_version; }

 private:
  EngineDelegateCalls m_super;
  std::optional<std::string> m_pendingLink;
  std::vector<std::string> m_studioApps;
  std::string m_version;
};

// The activity type of universal links.
constexpr const char* kBrowsingWebActivity = "NSUserActivityTypeBrowsingWeb";
// The studio delegate when the property list's delegate class names it; null for any other
// class (the engine delegate then runs alone).
std::unique_ptr<Delegate_ios> Studio_CreateAppDelegate(const std::string& className, EngineDelegateCalls super);
// The property-list key naming the application delegate class.
constexpr const char* kDelegateClassKey = "KVApplicationDelegateClass";
