// The studio's application delegate (launch work, activation hooks, universal links) and the
// device-service classes the game calls: kv_ios, OrientationRequest, rate_us and tz_class.
#include <cstring>
#include <filesystem>

#include "extension/PlatformRuntime.h"
#include "extension/studio/StudioClasses.h"
#include "extension/studio/StudioCore.h"
#include "extension/studio/StudioHost.h"
#include "extension/studio/UserDefaults.h"
#include "runner/HostState.h"
#include "runner/PropertyList.h"

// Receives the application's launch, activation and link callbacks, forwards them to the engine's
// own delegate calls, and answers the game's device requests through StudioHost(). A link is only
// stored when it arrives and becomes an event at the next activation. Activation also travels by
// class messages: a hook class gets didBecome and sends onResume_ext on to the class the game
// uses. For kv_ios that reaches the game only while g_CurrentIos points to an instance. The Base64
// decoder here serves two registered classes and yields only valid UTF-8 text.
void Studio_RegisterDevice();

namespace {

const char* const kIosTag = "kv_ios";

// ---- Base64 ----

int Sextet(unsigned char c) {
  // Maps one character to its six-bit value: 'B' is 1, 'b' is 27 and '0' is 52. The result is -1
  // for anything else, including '=', so the caller has to deal with padding first.
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool IsUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    // n is the number of continuation bytes and cp starts with the payload bits of the lead byte.
    // For E2 82 AC, n is 2 and cp runs from 2 through 130 to 0x20AC.
    if (c < 0x80) n = 0, cp = c;
    else if ((c & 0xE0) == 0xC0) n = 1, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) n = 2, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) n = 3, cp = c & 0x07;
    else return false;
    // The last continuation byte sits at i + n and must lie inside the string; this check keeps
    // the loop below within bounds.
    if (n > 0 && i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    // kMin holds the smallest value that needs n continuation bytes. C0 80 decodes to 0, below
    // 0x80, and is refused as overlong.
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// ---- kv_ios ----

class KvIos;
KvIos* g_CurrentIos = nullptr;  // the class-wide slot: the last instance initialised

class KvIos : public PlatformObject {
 public:
  KvIos() { g_CurrentIos = this; }
  // An instance that goes leaves no dangling slot behind it.
  ~KvIos() override {
    // The check matters when several instances exist: an older one going away must not clear the
    // slot of a newer one. When the newest goes, the slot stays empty until another instance is
    // created, even if older ones live on.
    if (g_CurrentIos == this) g_CurrentIos = nullptr;
  }
};

void PostResume() { Studio_PostEvent({{"id", 0, "afterResume"}, {"status", 0, "onPause"}}); }

void AnswerText(PlatformInvocation& inv, const std::optional<std::string>& text) {
  inv.answer.isNil = !text;
  inv.answer.object = text ? *text : std::string();
}

double RequestReview() { return StudioHost().requestReview() ? 1 : 0; }

// Text that cannot be decoded answers nil, while null or empty input answers an empty, non-nil
// text.
void DecodeAnswer(PlatformInvocation& inv, const char* text) { AnswerText(inv, Studio_DecodeBase64(text)); }

// ---- Launch checks ----

enum class PlistState { kMissing, kUnreadable, kLoaded };

PlistState LoadBundlePlist(const std::string& name, PropertyList* plist) {
  // Without this check an empty name would make the path point at the bundle directory itself.
  if (name.empty()) return PlistState::kMissing;
  // The name is appended with no separator, so the bundle path has to end in one.
  const std::string path = Host_GetBundlePath() + name;
  std::error_code error;
  // The error_code overload is used so that a file system error counts as "missing" instead of
  // throwing during launch.
  if (!std::filesystem::is_regular_file(path, error)) return PlistState::kMissing;
  return plist->Load(path.c_str()) ? PlistState::kLoaded : PlistState::kUnreadable;
}

std::vector<std::string> SettingList(const char* key) {
  std::vector<std::string> list;
  // A setting that is absent gives an empty list, not a failure.
  const std::optional<std::string> text = Platform_GetConfigValue(key);
  if (!text) return list;
  size_t start = 0;
  for (;;) {
    const size_t at = text->find(',', start);
    std::string entry = text->substr(start, at == std::string::npos ? std::string::npos : at - start);
    while (!entry.empty() && entry.front() == ' ') entry.erase(0, 1);
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    // Entries are trimmed of blanks, and those left empty are skipped: " a, ,b " gives a and b.
    if (!entry.empty()) list.push_back(entry);
    // The exit test comes after the entry is stored, so the piece behind the last comma, or a text
    // without commas, is not lost.
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return list;
}

}  // namespace

std::optional<std::string> Studio_DecodeBase64(const char* text) {
  // Null is treated as empty text, which decodes to an empty string. A length that is not a
  // multiple of 4 is refused, so unpadded input fails.
  const size_t length = text ? strlen(text) : 0;
  if (length % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(length / 4 * 3);
  for (size_t i = 0; i < length; i += 4) {
    const bool last = i + 4 == length;
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      // Padding only closes the last group, and only its last one or two characters.
      if (c == '=' && last && k >= 2) {
        ++padding;
        v[k] = 0;
        continue;
      }
      // Once padding has begun only more '=' may follow, so "TQ=x" is refused. Line breaks and
      // blanks have no sextet value and also fail the whole text.
      if (padding || (v[k] = Sextet(c)) < 0) return std::nullopt;
    }
    // Four sextets form 24 bits: "TWFu" is 19, 22, 5, 46, which gives 0x4D616E, the bytes of
    // "Man". Each '=' drops one byte from the end, so "TWE=" gives "Ma" and "TQ==" gives "M".
    const uint32_t group = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
    bytes += char(group >> 16);
    if (padding < 2) bytes += char((group >> 8) & 0xFF);
    if (padding < 1) bytes += char(group & 0xFF);
  }
  // The answer is handed on as text, so bytes that decode correctly but are not UTF-8 count as a
  // failure too.
  if (!IsUtf8(bytes)) return std::nullopt;
  return bytes;
}

// ---- Delegate_ios ----

void Delegate_ios::Log(const std::string& text) { Studio_Log("", "Delegate_ios:  %s", text.c_str()); }
void Delegate_ios::LogTesters(const std::string& text) { Studio_Log("", "Tester_Information:  %s", text.c_str()); }

bool Delegate_ios::DidFinishLaunching() {
  m_version = kVersion;
  m_studioApps = SettingList("KVStudioApps");
  Log("START GAME");
  Log("Delegate version = " + m_version);
  for (const std::string& app : m_studioApps) Log("Delegate bundle exist = " + app);
  // The list is written and synchronised before the engine's launch call further down, so it is
  // already stored when that code runs.
  UserDefaults::Standard().SetStringArray("delegate_bundles", m_studioApps);
  UserDefaults::Standard().Synchronize();

  // Configuration checks: logged for the studio's testers, nothing depends on them.
  LogTesters("Check adult start");
  PropertyList info;
  switch (LoadBundlePlist("Info.plist", &info)) {
    case PlistState::kMissing: LogTesters("Info.plist not found"); break;
    case PlistState::kUnreadable: LogTesters("Info.plist could not be loaded"); break;
    case PlistState::kLoaded:
      LogTesters(info.Find("NSUserTrackingUsageDescription") ? "NSUserTrackingUsageDescription = true"
                                                              : "NSUserTrackingUsageDescription = false");
      break;
  }
  LogTesters("Check adult end");
  LogTesters("PLIST VERIFICATION START");
  const std::optional<std::string> configName = Platform_GetConfigValue("KVAnalyticsConfigFile");
  PropertyList config;
  // A missing setting becomes an empty name, which LoadBundlePlist reports as kMissing, so no
  // separate case is needed.
  const std::string name = configName ? *configName : "";
  switch (LoadBundlePlist(name, &config)) {
    case PlistState::kMissing: LogTesters("Analytics configuration file not found: " + name); break;
    case PlistState::kUnreadable: LogTesters("Analytics configuration file could not be loaded: " + name); break;
    case PlistState::kLoaded: {
      const PlistValue* id = config.Find("BUNDLE_ID");
      const std::string app = StudioHost().bundleIdentifier();
      // id is null when the file has no BUNDLE_ID; that counts as a mismatch and is logged as
      // "(none)".
      LogTesters(id && id->text == app ? "BUNDLE_ID matches " + app
                                       : "BUNDLE_ID " + (id ? id->text : std::string("(none)")) + " does not match " + app);
      break;
    }
  }
  LogTesters("PLIST VERIFICATION END");

  // The engine's launch comes first and the second analytics service is started after it. An unset
  // engine call is skipped, and the method answers true in either case.
  if (m_super.didFinishLaunching) m_super.didFinishLaunching();
  PlatformRuntime_SendToClass("YM_appDelegate", "didFinish");
  return true;
}

void Delegate_ios::DidBecomeActive() {
  // The engine becomes active before the hooks run and before a link is posted, so events raised
  // here come after its own activation work.
  if (m_super.didBecomeActive) m_super.didBecomeActive();
  PlatformRuntime_SendToClass("kv_ios_delegate", "didBecome");
  PlatformRuntime_SendToClass("kv_playAdsAppDelegate", "didBecome");
  PlatformRuntime_SendToClass("kv_offerwallAppDelegate", "didBecome");
  // Links wait here because ContinueUserActivity only stores them. An empty link is never posted.
  if (m_pendingLink && !m_pendingLink->empty()) {
    Studio_PostEvent({{"id", 0, "universal_link"}, {"link", 0, m_pendingLink->c_str()}});
    Log("link == " + *m_pendingLink);
    // Clearing the link makes it a one-time event; otherwise each later activation would post it
    // again. It has to come last, as the event and the log line above still read the string.
    m_pendingLink.reset();
  }
}

bool Delegate_ios::ContinueUserActivity(const std::string& activityType, const std::string& webpageURL) {
  // There is a single slot, so a second link arriving before the next activation replaces the
  // first. Other activity types leave it untouched, yet are also answered with true.
  if (activityType == kBrowsingWebActivity) m_pendingLink = webpageURL;
  return true;
}

std::unique_ptr<Delegate_ios> Studio_CreateAppDelegate(const std::string& className, EngineDelegateCalls super) {
  // Any other class name gives null, and the engine calls passed in are then not used.
  if (className != "Delegate_ios") return nullptr;
  return std::make_unique<Delegate_ios>(std::move(super));
}

void Studio_RegisterDevice() {
  PlatformClass* c = PlatformRuntime_RegisterClass("kv_ios", nullptr, []() -> PlatformObject* { return new KvIos; });
  PlatformClass_AddMethod(c, "Rate_new", "d", {}, [](PlatformObject*, PlatformInvocation& inv) { inv.answer.d = RequestReview(); });
  PlatformClass_AddMethod(c, "ios_get_screen_scale", "d", {}, [](PlatformObject*, PlatformInvocation& inv) {
    double scale = 1, nativeScale = 1;
    if (!StudioHost().mainScreen(&scale, &nativeScale)) {
      Studio_Log(kIosTag, "Error: UIScreen mainScreen is nil");
      inv.answer.d = 1;
      return;
    }
    Studio_Log(kIosTag, "Debug: Screen scale = %f, nativeScale = %f", scale, nativeScale);
    // The answer is a ratio, not the scale itself: a scale of 3 with a native scale of 2.61 gives
    // 0.87. It falls back to 1 when the scale is not positive, which avoids a division by zero, or
    // when there is no main screen.
    inv.answer.d = scale > 0 ? nativeScale / scale : 1;
  });
  PlatformClass_AddMethod(c, "kv_open_url:", "v", {"@"}, [](PlatformObject*, PlatformInvocation& inv) {
    const std::string url = inv.args[0].object;
    // A URL the host cannot open ends the call silently; success or failure is logged only for an
    // actual attempt.
    if (!StudioHost().canOpenURL(url.c_str())) return;
    Studio_Log(kIosTag, StudioHost().openURL(url.c_str()) ? "kv_advance: Url open success" : "kv_advance: Url open fail");
  });
  PlatformClass_AddMethod(c, "ios_set_audio_playback_category", "v", {},
                          [](PlatformObject*, PlatformInvocation&) { StudioHost().setAudioCategoryPlayback(); });
  PlatformClass_AddMethod(c, "decode_base64:", "@", {"*"},
                          [](PlatformObject*, PlatformInvocation& inv) { DecodeAnswer(inv, inv.args[0].text); });
  PlatformClass_AddMethod(c, "bundle_id", "@", {},
                          [](PlatformObject*, PlatformInvocation& inv) { AnswerText(inv, StudioHost().bundleIdentifier()); });
  PlatformClass_AddMethod(c, "onResume", "v", {}, [](PlatformObject*, PlatformInvocation&) { PostResume(); });
  // A class method, because the activation hook has no instance to address. g_CurrentIos stands in
  // for one, so nothing is posted before the game has created a kv_ios object.
  PlatformClass_AddClassMethod(c, "onResume_ext", "v", {}, [](PlatformObject*, PlatformInvocation&) {
    if (g_CurrentIos) PostResume();
  });

  PlatformClass* o = PlatformRuntime_RegisterClass("OrientationRequest", nullptr, []() -> PlatformObject* { return new PlatformObject; });
  PlatformClass_AddMethod(o, "OrientationRequest_landscape", "v", {}, [](PlatformObject*, PlatformInvocation&) {
    const int now = StudioHost().deviceOrientation();
    // Both 3 and 4 are accepted as they are, so a device already in either orientation is not
    // turned. Otherwise the value is set first and the rotation is attempted after it.
    if (now == 3 || now == 4) return;
    StudioHost().setDeviceOrientation(3);
    StudioHost().attemptRotation();
  });
  PlatformClass_AddMethod(o, "OrientationRequest_portail", "v", {},
                          [](PlatformObject*, PlatformInvocation&) { StudioHost().setDeviceOrientation(1); });
  PlatformClass_AddMethod(o, "OrientationRequest_free", "v", {},
                          [](PlatformObject*, PlatformInvocation&) { StudioHost().setDeviceOrientation(0); });

  PlatformClass* r = PlatformRuntime_RegisterClass("rate_us", nullptr, []() -> PlatformObject* { return new PlatformObject; });
  PlatformClass_AddMethod(r, "ios_rate_us", "d", {}, [](PlatformObject*, PlatformInvocation& inv) { inv.answer.d = RequestReview(); });
  PlatformClass_AddMethod(r, "decode_64:", "@", {"@"}, [](PlatformObject*, PlatformInvocation& inv) {
    // A nil argument is passed as null and therefore answers empty text rather than nil.
    DecodeAnswer(inv, inv.args[0].isNil ? nullptr : inv.args[0].object.c_str());
  });

  PlatformClass* t = PlatformRuntime_RegisterClass("tz_class", nullptr, []() -> PlatformObject* { return new PlatformObject; });
  PlatformClass_AddMethod(t, "TZ_pack:", "i", {"@"}, [](PlatformObject*, PlatformInvocation& inv) {
    const std::string url = inv.args[0].object + "://";
    Studio_Log("tz_class", "CHECK FOR: %s", url.c_str());
    inv.answer.i = StudioHost().canOpenURL(url.c_str()) ? 1 : 0;
  });

  // Activation hooks: root classes whose one method goes to the class object.
  PlatformClass* h = PlatformRuntime_RegisterClass("kv_ios_delegate", nullptr, nullptr);
  // Second step of the activation chain: DidBecomeActive sends didBecome here, and this passes it
  // on to the class method of kv_ios. The two hooks below work alike for their own target classes.
  PlatformClass_AddClassMethod(h, "didBecome", "v", {},
                               [](PlatformObject*, PlatformInvocation&) { PlatformRuntime_SendToClass("kv_ios", "onResume_ext"); });
  h = PlatformRuntime_RegisterClass("kv_playAdsAppDelegate", nullptr, nullptr);
  PlatformClass_AddClassMethod(h, "didBecome", "v", {},
                               [](PlatformObject*, PlatformInvocation&) { PlatformRuntime_SendToClass("kv_playAds", "onResume_ext"); });
  h = PlatformRuntime_RegisterClass("kv_offerwallAppDelegate", nullptr, nullptr);
  PlatformClass_AddClassMethod(h, "didBecome", "v", {}, [](PlatformObject*, PlatformInvocation&) {
    PlatformRuntime_SendToClass("kv_offerwall", "onResume_ext");
  });
}
