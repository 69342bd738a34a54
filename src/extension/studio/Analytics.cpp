// KV_Firebase (analytics events and user properties, crash-log lines, remote configuration,
// and the interception of the engine's error message box) and the second analytics service
// (YM_appDelegate, YM_kvMetrica).
#include <json-c/json.h>

#include <cstring>
#include <mutex>

#include "extension/PlatformRuntime.h"
#include "extension/studio/StudioClasses.h"
#include "extension/studio/StudioCore.h"
#include "runner/HostState.h"
#include "runner/MessageBox.h"

// Binds game-callable method names to handlers that unpack the call's arguments, hand them to the
// SDK objects from StudioSdks() and write any result into the call's answer. Creating a
// KV_Firebase object also flips which message box is in force, so engine errors pass through
// InterceptingMessageBox, which splits the text into a crash-log body and a short title. Remote
// configuration has an order: its getters give nil or 0 until RemoteConfig_init:Arg2: has run on
// the same object. Fetch results come back later as posted events, not as return values.
void Studio_RegisterAnalytics();

namespace {

const char* const kTag = "KV_Firebase";
const char* const kMetricaTag = "YM_kvMetrica";

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again. An empty pattern matches at every position and would keep the loop from ending,
// hence the early return.
void Replace(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// ---- The message-box interception ----

// The exchange state is the main thread's: messages are shown and objects created there.
bool g_Exchanged = false;

class InterceptingMessageBox : public QZShowMessage {
 public:
  int ShowMessage(const char* text) override;
};
InterceptingMessageBox g_Interceptor;

}  // namespace

// This is a toggle, not a setter: two calls cancel out. ShowMessage relies on that by calling it
// once before and once after its work.
void Firebase_ExchangeImplementations() {
  g_Exchanged = !g_Exchanged;
  MessageBox_SetObject(g_Exchanged ? &g_Interceptor : nullptr);
}

namespace {

void ExchangeImplementations() { Firebase_ExchangeImplementations(); }

int InterceptingMessageBox::ShowMessage(const char* text) {
  // The engine's own box is in force while the message is handled, so that the generic text
  // below reaches the player through it.
  ExchangeImplementations();
  const InterceptedError error = Firebase_ReworkError(text ? text : "");
  CrashLogSdk* crash = StudioSdks().crashLog;
  crash->Log(error.crashText);
  Studio_Log(kTag, "%s", error.title.c_str());
  crash->RecordError(error.title, -1001, {});
  // This call must stay between the two exchanges. With the interceptor still installed,
  // MessageBox_Object() would lead straight back into this method and recurse without end.
  const int answer = MessageBox_Object().ShowMessage("\nInternal application error! :(\n");
  ExchangeImplementations();
  return answer;
}

// ---- KV_Firebase ----

class KV_Firebase : public PlatformObject {
 public:
  KV_Firebase() {
    ExchangeImplementations();
    StudioSdks().analytics->Configure();
  }
  bool hasRemoteConfig = false;  // the remoteConfig property, set by RemoteConfig_init:Arg2:
};

KV_Firebase* Self(PlatformObject* self) { return static_cast<KV_Firebase*>(self); }
const char* Text(const PlatformValue& v) { return v.text ? v.text : ""; }

void AnswerText(PlatformInvocation& inv, std::optional<std::string> text) {
  // Nil and empty text are different answers: no value sets isNil, while an empty string is a
  // real, non-nil result.
  inv.answer.isNil = !text;
  inv.answer.object = text ? *text : std::string();
}

void RemoteConfigInit(PlatformObject* self, PlatformInvocation& inv) {
  // Defaults arrive as one flat list, so "speed;5;lives;3" becomes speed=5 and lives=3. Text
  // without any ';' gives no pairs, and an empty set is installed instead.
  const std::optional<AnalyticsParams> defaults = Studio_SplitPairs(Text(inv.args[0]), ';');
  RemoteConfigSdk* remote = StudioSdks().remoteConfig;
  // Set before the fetch starts, so the getters begin to consult the remote configuration at once
  // and do not wait for the network.
  Self(self)->hasRemoteConfig = true;
  // Twelve hours between network fetches in release; none while developing.
  const double interval = inv.args[1].d == 0 ? 43200 : 0;
  // An argument of 0 selects 43200 seconds (12 * 3600) and any other value selects 0. The same
  // number goes to the fetch below, so both limits agree.
  remote->SetMinimumFetchInterval(interval);
  remote->SetDefaults(defaults ? *defaults : AnalyticsParams());
  // The callback captures only the SDK pointer, not self, so it does not depend on the game's
  // object still existing when the fetch ends. Only status 1 counts as success.
  remote->Fetch(interval, [remote](int status, std::string error) {
    if (status == 1) {
      Studio_Log(kTag, "Config fetched!");
      // The success event is posted from the activation callback, so the game does not hear of a
      // fetch before the activation has reported back.
      remote->Activate([](std::string) { Studio_PostEvent({{"id", 0, "remote_config"}, {"fetch", 1, nullptr}}); });
    } else {
      Studio_Log(kTag, "Config not fetched");
      Studio_Log(kTag, "Error %s", error.c_str());
      Studio_PostEvent({{"id", 0, "remote_config"}, {"fetch", 0, nullptr}});
    }
  });
}

// Parses a JSON text that must be one object and nothing after it.
json_object* ParseObject(const char* text) {
  json_tokener* tok = json_tokener_new();
  const size_t length = strlen(text);
  json_object* value = json_tokener_parse_ex(tok, text, int(length));
  // Both tests are needed, because the tokener also reports success when it stops early. In
  // {"a":1}x it ends at 7 of 8 characters, so the text is refused.
  const bool whole = json_tokener_get_error(tok) == json_tokener_success && size_t(json_tokener_get_parse_end(tok)) == length;
  json_tokener_free(tok);
  // A valid array or string is refused as well, and the rejected value is released here. A
  // non-null result belongs to the caller, who must release it with json_object_put.
  if (value && (!whole || !json_object_is_type(value, json_type_object))) {
    json_object_put(value);
    value = nullptr;
  }
  return value;
}

void ReportFailure(std::string error) { Studio_Log(kMetricaTag, "error: %s", error.c_str()); }

}  // namespace

bool Firebase_InterceptionActive() { return g_Exchanged; }

InterceptedError Firebase_ReworkError(const std::string& text) {
  std::string u = text;
  // Only complete runs are matched: 50 underscores lose 43 and keep 7. The run of 92 '#' becomes a
  // marker rather than vanishing, because the title is cut at it further down.
  Replace(u, std::string(43, '_'), "");
  Replace(u, std::string(92, '#'), "#STK#");
  Replace(u, std::string(92, '-'), "");
  InterceptedError out;
  out.crashText = u;
  // The marker is taken out of the crash text only; u keeps it for the title search.
  Replace(out.crashText, "#STK#", "");
  // The title: past the message's "<kind>: " lead, past a second "<place>: " when there is one,
  // and up to the stack separator. A text ending in ':' gives an empty rest, not a read past it.
  auto after = [](const std::string& s, size_t from) { return from < s.size() ? s.substr(from) : std::string(); };
  // Worked example: "Error: obj_a: boom\n#STK#..." has its first colon at 5, so the rest starts at
  // 7 with "obj_a: boom". The second colon is at 5 of that rest, which leaves "boom\n#STK#...",
  // and the cut gives "boom ". Without any colon just the first character is dropped.
  const size_t colon = u.find(':');
  std::string title = colon == std::string::npos ? after(u, 1) : after(u, colon + 2);
  if (const size_t second = title.find(':'); second != std::string::npos) title = after(title, second + 2);
  if (const size_t stack = title.find("#STK#"); stack != std::string::npos) {
    title.resize(stack);
    for (char& c : title)
      if (c == '\n') c = ' ';
  } else {
    // A message without a stack separator gets this one fixed title, whatever its text says.
    title = "KVL_COMMON";
  }
  out.title = title;
  return out;
}

std::optional<AnalyticsParams> Studio_SplitPairs(const std::string& text, char separator) {
  // No separator at all means "no pairs", which callers can tell apart from an empty set.
  if (text.find(separator) == std::string::npos) return std::nullopt;
  std::vector<std::string> entries;
  size_t start = 0;
  for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
    entries.push_back(text.substr(start, at - start));
  // The piece behind the last separator counts even when empty, so "a," yields a with an empty
  // value.
  entries.push_back(text.substr(start));
  AnalyticsParams pairs;
  // Entries are taken two at a time and an unpaired last one is dropped: "a,1,b" gives only a=1. A
  // repeated key keeps its last value.
  for (size_t i = 0; i + 1 < entries.size(); i += 2) pairs[entries[i]] = entries[i + 1];
  return pairs;
}

void Studio_RegisterAnalytics() {
  // The type codes decide which field a handler may use: "*" arguments are read from text, "@"
  // from object and "d" from d, and the answer goes into the matching field. Change a code and its
  // handler together.
  PlatformClass* c = PlatformRuntime_RegisterClass("KV_Firebase", nullptr, []() -> PlatformObject* { return new KV_Firebase; });
  PlatformClass_AddMethod(c, "FireBase_AnalyticsEvent:", "v", {"*"}, [](PlatformObject*, PlatformInvocation& inv) {
    StudioSdks().analytics->LogEvent(Text(inv.args[0]), std::nullopt);
  });
  PlatformClass_AddMethod(c, "FireBase_AnalyticsEvent_ext:Arg:", "v", {"*", "*"}, [](PlatformObject*, PlatformInvocation& inv) {
    StudioSdks().analytics->LogEvent(Text(inv.args[0]), Studio_SplitPairs(Text(inv.args[1]), ','));
  });
  PlatformClass_AddMethod(c, "FireBase_SetUserProperty:Arg:", "v", {"*", "*"}, [](PlatformObject*, PlatformInvocation& inv) {
    // The two arguments are passed on in the reverse of the order in which the game gives them.
    StudioSdks().analytics->SetUserProperty(Text(inv.args[1]), Text(inv.args[0]));
  });
  PlatformClass_AddMethod(c, "CrashReport_log:", "v", {"*"}, [](PlatformObject*, PlatformInvocation& inv) {
    StudioSdks().crashLog->Log(Text(inv.args[0]));
  });
  PlatformClass_AddMethod(c, "RemoteConfig_init:Arg2:", "v", {"*", "d"}, RemoteConfigInit);
  PlatformClass_AddMethod(c, "RemoteConfig_getString:", "@", {"*"}, [](PlatformObject* self, PlatformInvocation& inv) {
    if (!Self(self)->hasRemoteConfig) return AnswerText(inv, std::nullopt);
    // After initialisation an unknown key answers empty text, not nil; nil is kept for "not
    // initialised".
    AnswerText(inv, StudioSdks().remoteConfig->Value(Text(inv.args[0])).value_or(""));
  });
  PlatformClass_AddMethod(c, "RemoteConfig_getDouble:", "d", {"*"}, [](PlatformObject* self, PlatformInvocation& inv) {
    inv.answer.d = 0;
    if (!Self(self)->hasRemoteConfig) return;
    // strtod reads the leading number only, so "12abc" gives 12 and text with no number gives 0,
    // the same answer as a missing key.
    if (auto value = StudioSdks().remoteConfig->Value(Text(inv.args[0]))) inv.answer.d = strtod(value->c_str(), nullptr);
  });
  // The last-data text is never filled: the game always receives the real 0.
  PlatformClass_AddMethod(c, "Firestore_getLastData", "@", {},
                          [](PlatformObject*, PlatformInvocation& inv) { AnswerText(inv, std::nullopt); });
  PlatformClass_AddMethod(c, "log:", "v", {"@"}, [](PlatformObject*, PlatformInvocation& inv) {
    // The game's text goes through "%s" so that a percent sign in it is not taken for a format
    // directive.
    Studio_Log(kTag, "%s", inv.args[0].object.c_str());
  });

  PlatformClass* m = PlatformRuntime_RegisterClass("YM_kvMetrica", nullptr, []() -> PlatformObject* { return new PlatformObject; });
  PlatformClass_AddMethod(m, "YandexMetrica_init", "v", {},
                          [](PlatformObject*, PlatformInvocation&) { Studio_Log(kMetricaTag, "init"); });
  PlatformClass_AddMethod(m, "Yandex_reportEvent_static:", "v", {"*"}, [](PlatformObject*, PlatformInvocation& inv) {
    Studio_Log(kMetricaTag, "$$ %s", Text(inv.args[0]));
    StudioSdks().secondAnalytics->ReportEvent(Text(inv.args[0]), std::nullopt, ReportFailure);
  });
  PlatformClass_AddMethod(m, "Yandex_reportEvent_ext:Arg2:", "v", {"*", "*"}, [](PlatformObject*, PlatformInvocation& inv) {
    const char* name = Text(inv.args[0]);
    const char* params = Text(inv.args[1]);
    // Parsing serves only as a check. The service receives the original text, and the parsed
    // object is released at the end.
    json_object* object = ParseObject(params);
    if (!object) {
      Studio_Log(kMetricaTag, "invalid parameters for %s: %s", name, params);
      return;
    }
    StudioSdks().secondAnalytics->ReportEvent(name, std::string(params), ReportFailure);
    // A readable form for the log alone: {"a":1} is shown as a->1.
    std::string shown = params;
    Replace(shown, "{", "");
    Replace(shown, "}", "");
    Replace(shown, "\"", "");
    Replace(shown, ":", "->");
    Studio_Log(kMetricaTag, "$$ %s -> %s", name, shown.c_str());
    json_object_put(object);
  });

  PlatformClass* d = PlatformRuntime_RegisterClass("YM_appDelegate", nullptr, nullptr);
  // A class method, since this class is registered without a factory.
  // Delegate_ios::DidFinishLaunching sends didFinish after the engine's own launch call.
  PlatformClass_AddClassMethod(d, "didFinish", "v", {}, [](PlatformObject*, PlatformInvocation&) {
    const PlistValue* key = g_AppPropertyList.Find("YM_api_key");
    // Activation takes place even when the property list has no such key; the service is then
    // given an empty text.
    StudioSdks().secondAnalytics->Activate(key ? key->text : "");
  });
}
