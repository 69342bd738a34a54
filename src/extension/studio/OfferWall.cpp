// kv_offerwall: the offer wall of the studio's other games. A feed (fetched at most once per
// request interval) lists games to install; they become tasks, and a 30-second check notices the
// ones installed. The task list and completion persist in the user defaults (as JSON texts).
#include <json-c/json.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "extension/PlatformRuntime.h"
#include "extension/studio/StudioCore.h"
#include "extension/studio/StudioHost.h"
#include "extension/studio/StudioPeriphery.h"
#include "extension/studio/UserDefaults.h"
#include "runner/HostState.h"

// Fetches a list of games, keeps it with a done mark per game in the user defaults, and reports
// progress to the game as events. Init starts a repeating install check, then either queues
// Worker, which downloads and merges the feed, or goes on with the stored list when no request is
// due yet. Worker and OnResume share the stored texts under one lock. RunTask opens the link of
// the first unfinished game, and OnResume marks games found installed. Until m_initialized is set,
// the counts are 0 and RunTask does nothing, so Init has to come first.
void Studio_RegisterOfferWall();

namespace {

const char* const kTag = "kv_offerwall";
// Seconds between install checks, the wait before a failed feed is asked for again, and the limit
// handed to Studio_Fetch.
constexpr double kCheckSeconds = 30, kRetrySeconds = 10, kFetchTimeout = 30;

// The bundle is also the key of the completion map, so a task and its done mark are joined by this
// text alone.
struct Task {
  std::string bundle, link;
};

// The task list and completion, kept as JSON texts in the store (which holds no dictionaries).
std::vector<Task> LoadTasks() {
  std::vector<Task> tasks;
  const std::optional<std::string> text = UserDefaults::Standard().GetString("tasks");
  // A missing or unparsable text leaves list null, and the caller gets an empty task list.
  json_object* list = text ? json_tokener_parse(text->c_str()) : nullptr;
  if (list && json_object_is_type(list, json_type_array)) {
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
      json_object *item = json_object_array_get_idx(list, i), *b = nullptr, *l = nullptr;
      json_object_object_get_ex(item, "bundle", &b);
      json_object_object_get_ex(item, "link", &l);
      // The returned text belongs to the json object, so it is copied into the task before the
      // list is released below. A missing member becomes an empty string.
      tasks.push_back({b ? json_object_get_string(b) : "", l ? json_object_get_string(l) : ""});
    }
  }
  if (list) json_object_put(list);
  return tasks;
}

void SaveTasks(const std::vector<Task>& tasks) {
  json_object* list = json_object_new_array();
  for (const Task& t : tasks) {
    json_object* item = json_object_new_object();
    json_object_object_add(item, "bundle", json_object_new_string(t.bundle.c_str()));
    json_object_object_add(item, "link", json_object_new_string(t.link.c_str()));
    // The array takes over the item, so releasing the list at the end frees the items too.
    json_object_array_add(list, item);
  }
  // The text lives inside list and is valid only until list is released, hence the store call
  // comes first. NOSLASHESCAPE keeps the slashes of the links as they are.
  UserDefaults::Standard().SetString("tasks", json_object_to_json_string_ext(list, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE));
  json_object_put(list);
}

// Tells "never saved" (nullopt) from "saved but empty". CompletedCount and RunTask stop on
// nullopt, while OnResume starts from an empty map. A text that does not parse as an object gives
// an empty map.
std::optional<std::map<std::string, double>> LoadCompletion() {
  const std::optional<std::string> text = UserDefaults::Standard().GetString("complete_task");
  if (!text) return std::nullopt;
  std::map<std::string, double> done;
  json_object* map = json_tokener_parse(text->c_str());
  if (map && json_object_is_type(map, json_type_object)) {
    json_object_object_foreach(map, key, value) done[key] = json_object_get_double(value);
  }
  if (map) json_object_put(map);
  return done;
}

void SaveCompletion(const std::map<std::string, double>& done) {
  json_object* map = json_object_new_object();
  for (const auto& [k, v] : done) json_object_object_add(map, k.c_str(), json_object_new_int(int(v)));
  UserDefaults::Standard().SetString("complete_task", json_object_to_json_string_ext(map, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE));
  json_object_put(map);
}

double Now() { return double(time(nullptr)); }

// Cuts the locale down to its language part for the feed's country parameter: "en_US.UTF-8" is cut
// at the underscore to "en", and "C.UTF-8" becomes "C", which is answered as "en".
std::string Language() {
  const char* lang = getenv("LANG");
  std::string text = lang && *lang ? lang : "en";
  const size_t cut = text.find_first_of("_.@");
  if (cut != std::string::npos) text.resize(cut);
  return text == "C" || text == "POSIX" || text.empty() ? "en" : text;
}

class OfferWall;
// The instance whose Init ran last, so that the class method onResume_ext can reach it. Null
// before the first Init and after that instance is destroyed.
OfferWall* g_Current = nullptr;

// An empty bundle leaves the "game_bundle" member out of the event instead of sending it empty.
void Post(const char* status, const std::string& bundle = std::string()) {
  if (bundle.empty()) Studio_PostEvent({{"id", 0, "offerwall"}, {"status", 0, status}});
  else Studio_PostEvent({{"id", 0, "offerwall"}, {"status", 0, status}, {"game_bundle", 0, bundle.c_str()}});
}

class OfferWall : public PlatformObject {
 public:
  ~OfferWall() override {
    // Another instance may have taken the place since, and its pointer must stay.
    if (g_Current == this) g_Current = nullptr;
    // The timer's callback holds a bare this, so it must not outlive the object.
    if (m_timer) Dispatch_CancelTimer(m_timer);
  }

  void Init(double test, double maximum) {
    // A second call would start another timer and replace the queue, so only the first one counts.
    if (m_setupDone) {
      Studio_Log(kTag, "OFFERWALL?? Конч уже инициализровано");
      return;
    }
    m_setupDone = true;
    // Only exactly 1 turns the test mode on. It changes the bundle suffix in the request and
    // shortens the waits between requests.
    m_test = test == 1;
    m_maximum = int(maximum);
    g_Current = this;
    m_queue = Dispatch_CreateSerialQueue("com.qlm.offerwall");
    m_initialized = false;
    const PlistValue* version = g_AppPropertyList.Find("CFBundleShortVersionString");
    const std::string app = StudioHost().bundleIdentifier() + (m_test ? "_ios_test" : "_ios");
    m_url = "https://" + Studio_Setting(kOfferFeedHostKey) + "/offerwoll/get_offer.php?bundle=" + app +
            "&country=" + Language() + "&type=RELEASE&ver=" + (version ? version->text : std::string());
    Studio_Log(kTag, "OFFERWALL?? url: %s", m_url.c_str());
    Studio_Log(kTag, "OFFERWALL?? time now: %.0f", Now());
    // A list finished in an earlier run is reported at once, without waiting for the feed.
    if (UserDefaults::Standard().GetDouble("all_complete") == 1) {
      Post("all_complete");
      Studio_Log(kTag, "OFFERWALL?? map all complete before request");
    }
    m_timer = Dispatch_Repeat(kCheckSeconds, [this] { OnResume(); });
    // "time" is the earliest moment of the next request, written by Worker after a usable feed.
    // With a feed handled at 1000 outside test mode it is 1000 + 28800 = 29800: a start at 20000
    // uses the stored list, one at 29801 fetches again.
    if (Now() > UserDefaults::Standard().GetDouble("time")) {
      m_queue->Async([this] { Worker(); });
    } else {
      // Set before OnResume, which reports a completed list only when this flag is on.
      m_initialized = true;
      Post("initialized");
      OnResume();
      Studio_Log(kTag, "OFFERWAL?? enough time after last request");
    }
  }

  int TaskCount() { return m_initialized ? int(LoadTasks().size()) : 0; }

  int CompletedCount() {
    const std::optional<std::map<std::string, double>> done = LoadCompletion();
    if (!m_initialized || !done) return 0;
    int n = 0;
    // Only tasks of the present list count. A done mark whose bundle is no longer listed adds
    // nothing.
    for (const Task& t : LoadTasks())
      if (auto it = done->find(t.bundle); it != done->end() && it->second == 1) ++n;
    return n;
  }

  void RunTask() {
    const std::optional<std::map<std::string, double>> done = LoadCompletion();
    const std::vector<Task> tasks = LoadTasks();
    if (!m_initialized || !done || tasks.empty() || UserDefaults::Standard().GetDouble("all_complete") == 1) return;
    // Index 0 stays chosen when no unfinished task is found. With A done, B at 0 and C without an
    // entry, the loop stops at B, index 1.
    size_t chosen = 0;
    for (size_t i = 0; i < tasks.size(); ++i) {
      auto it = done->find(tasks[i].bundle);
      if (it == done->end() || it->second == 0) {
        chosen = i;
        break;
      }
    }
    Studio_Log(kTag, "START TASK NUM : %zu", chosen);
    Post("open_url", tasks[chosen].bundle);
    // Remembered for OnResume, which uses it up when it reports the first new install after a
    // link.
    m_linkOpened = true;
    OpenURI(tasks[chosen].link);
  }

  // Marks installed tasks as done and reports when the whole list is. It runs from the timer, from
  // the game's resume calls, from Init and after Worker. The loop only ever writes 1, so a game
  // removed later stays done.
  void OnResume() {
    Studio_Log(kTag, " OFFERWAL?? check install game offerwall");
    // Held from the load to the save. Otherwise a completion map written by Worker in between
    // would be overwritten with the older copy read here.
    std::lock_guard<std::mutex> hold(m_defaultsLock);
    const std::vector<Task> tasks = LoadTasks();
    std::map<std::string, double> done = LoadCompletion().value_or(std::map<std::string, double>());
    for (const Task& t : tasks) {
      if (!CheckInstalled(t.bundle)) continue;
      // Tested before the mark is set to 1 below, so a game already done raises no event. Clearing
      // the flag limits it to one event per opened link, for the first newly found game in list
      // order.
      if (m_linkOpened && done[t.bundle] == 0) {
        m_linkOpened = false;
        Post("game_install_after_url", t.bundle);
      }
      done[t.bundle] = 1;
      Studio_Log(kTag, "OFFERWAL?? game offerwall instaled : %s", t.bundle.c_str());
    }
    SaveCompletion(done);
    // An empty list does not count as completed.
    bool all = !tasks.empty();
    // The index operator adds a 0 for a task without an entry. This is after the save, so these
    // zeros stay in the local copy.
    for (const Task& t : tasks) all &= done[t.bundle] == 1;
    // The event is sent again on each check for as long as the list stays complete.
    if (all && m_initialized) {
      UserDefaults::Standard().SetDouble("all_complete", 1);
      Post("all_complete");
    }
    UserDefaults::Standard().Synchronize();
  }

  static bool CheckInstalled(const std::string& bundle) {
    if (!Studio_IsStudioApp(bundle)) {
      Studio_Log(kTag, "game %s exist because not actual DelegateIos", bundle.c_str());
      return true;
    }
    const std::string url = bundle + "://";
    Studio_Log(kTag, "CHECK FOR:");
    Studio_Log(kTag, "%s", url.c_str());
    return StudioHost().canOpenURL(url.c_str());
  }

  static void OpenURI(const std::string& url) {
    if (!StudioHost().canOpenURL(url.c_str())) return;
    Studio_Log(kTag, StudioHost().openURL(url.c_str()) ? "Url open success" : "Url open fail");
  }

  // Blocks until the fetch ends. A failure gives an empty string, which Worker then treats like a
  // feed that does not parse.
  static std::string SyncLoad(const std::string& url) {
    std::string body;
    return Studio_Fetch(url, kFetchTimeout, &body) ? body : std::string();
  }

 private:
  // Moves the check from the worker queue to the main thread.
  void QueueResume() {
    Dispatch_Main([this] { OnResume(); });
  }

  // Gets the feed, merges it with the stored progress and saves the result. It runs on m_queue,
  // and the download is over before the lock is taken, so a slow network does not hold up the main
  // thread's check.
  void Worker() {
    const std::string text = SyncLoad(m_url);
    json_object* feed = json_tokener_parse(text.c_str());
    json_object *ver = nullptr, *offers = nullptr;
    // The tests run left to right, so each lookup happens only on a feed already known to be an
    // object. Both "ver" and an "offer" array are required.
    if (!feed || !json_object_is_type(feed, json_type_object) || !json_object_object_get_ex(feed, "ver", &ver) ||
        !json_object_object_get_ex(feed, "offer", &offers) || !json_object_is_type(offers, json_type_array)) {
      if (feed) json_object_put(feed);
      // "ver" is written only together with a new task list, so a nonzero value means there is a
      // stored list to go on with.
      if (UserDefaults::Standard().GetDouble("ver") == 0) {
        Post("not_initialized");
      } else {
        QueueResume();
        Post("initialized");
        m_initialized = true;
        Studio_Log(kTag, "OFFERWALL?? use old map without network");
      }
      // Each failed attempt plans the next one, also when the stored list is in use, until a
      // usable feed arrives.
      Dispatch_After(kRetrySeconds, m_queue, [this] {
        Studio_Log(kTag, "OFFERWALL?? Error parse json retry");
        Worker();
      });
      return;
    }
    Studio_Log(kTag, "OFFERWALL?? Successful parse json offerwall");
    const double feedVer = json_object_get_double(ver);
    std::unique_lock<std::mutex> hold(m_defaultsLock);
    UserDefaults& d = UserDefaults::Standard();
    // Same version: the stored tasks stay and only the next request time moves, by 60 seconds in
    // test mode or 28800 (8 hours) otherwise.
    if (feedVer == d.GetDouble("ver")) {
      d.SetDouble("time", Now() + (m_test ? 60 : 28800));
      d.Synchronize();
      hold.unlock();
      json_object_put(feed);
      QueueResume();
      m_initialized = true;
      Post("initialized");
      Studio_Log(kTag, "OFFERWALL?? map is actual ver");
      return;
    }
    // The new list starts with the completed tasks of the old one, including those the feed has
    // dropped. Unfinished old tasks return only if the feed still offers them.
    std::map<std::string, double> done;
    std::vector<Task> tasks;
    const std::vector<Task> saved = LoadTasks();
    if (const auto old = LoadCompletion()) {
      for (const Task& t : saved)
        if (auto it = old->find(t.bundle); it != old->end() && it->second == 1) {
          done[t.bundle] = 1;
          tasks.push_back(t);
          Studio_Log(kTag, "OFFERWAL??  GAME TASK NOT UPDATE BECAUSE COMPLETE : %s", t.bundle.c_str());
        }
    }
    // Offers of other types are skipped, so the number of "Game" offers is the upper bound for
    // filling the list below.
    size_t games = 0;
    for (size_t i = 0; i < json_object_array_length(offers); ++i) {
      json_object* type = nullptr;
      if (json_object_object_get_ex(json_object_array_get_idx(offers, i), "type", &type) &&
          std::string(json_object_get_string(type)) == "Game")
        ++games;
    }
    // A finished wall opens again when the feed has more offers than there are stored tasks: with
    // 3 stored and 5 offered, the mark goes back to 0. Offers of all types are counted here.
    if (d.GetDouble("all_complete") == 1 && saved.size() < json_object_array_length(offers)) {
      d.SetDouble("all_complete", 0);
      Post("update");
      Studio_Log(kTag, "OFFERWAL?? offerwall update add new tasks ");
    }
    for (size_t i = 0; i < json_object_array_length(offers); ++i) {
      json_object *offer = json_object_array_get_idx(offers, i), *type = nullptr, *pack = nullptr, *link = nullptr;
      if (!json_object_object_get_ex(offer, "type", &type) || std::string(json_object_get_string(type)) != "Game") continue;
      json_object_object_get_ex(offer, "pack", &pack);
      json_object_object_get_ex(offer, "link", &link);
      const std::string bundle = pack ? json_object_get_string(pack) : "";
      bool known = false;
      for (const Task& t : tasks) known |= t.bundle == bundle;
      // Completed tasks kept above use up room under both limits. With a maximum of 5, 4 game
      // offers and 2 kept tasks, at most 2 more join. A bundle already in the list is not added
      // twice.
      if (int(tasks.size()) < m_maximum && tasks.size() < games && !known)
        tasks.push_back({bundle, link ? json_object_get_string(link) : ""});
    }
    json_object_put(feed);
    // Equal versions returned above, so the other branch means a lower one. It keeps the stored
    // tasks and leaves "time" alone, so the next start asks again.
    if (feedVer > d.GetDouble("ver")) {
      SaveTasks(tasks);
      d.SetDouble("ver", feedVer);
      // emplace does not replace an existing entry: kept tasks hold their 1 and the new ones start
      // at 0.
      for (const Task& t : tasks) done.emplace(t.bundle, 0);
      d.SetDouble("time", Now() + (m_test ? 180 : 28800));
      SaveCompletion(done);
      d.Synchronize();
      Studio_Log(kTag, "OFFERWAL?? new map initialize");
    } else {
      Studio_Log(kTag, "OFFERWAL?? map ver lower");
    }
    hold.unlock();
    // Set before the check is queued, so that the check can already report a completed list.
    m_initialized = true;
    QueueResume();
    Post("initialized");
  }

  bool m_setupDone = false, m_test = false;
  // Atomic because Worker sets m_initialized on its queue while the game's calls read it.
  std::atomic<bool> m_initialized{false}, m_linkOpened{false};
  int m_maximum = 0;
  // 0 means that no timer was started.
  int64_t m_timer = 0;
  std::shared_ptr<DispatchQueue> m_queue;
  std::string m_url;
  // The worker and the main thread's check both rewrite the stored task state: one at a time.
  std::mutex m_defaultsLock;
};

OfferWall* Self(PlatformObject* o) { return static_cast<OfferWall*>(o); }

}  // namespace

void Studio_RegisterOfferWall() {
  PlatformClass* c = PlatformRuntime_RegisterClass("kv_offerwall", nullptr, []() -> PlatformObject* { return new OfferWall; });
  PlatformClass_AddMethod(c, "offerwall_init:Arg2:", "v", {"d", "d"},
                          [](PlatformObject* o, PlatformInvocation& inv) { Self(o)->Init(inv.args[0].d, inv.args[1].d); });
  PlatformClass_AddMethod(c, "offerwall_task_cnt", "d", {},
                          [](PlatformObject* o, PlatformInvocation& inv) { inv.answer.d = Self(o)->TaskCount(); });
  // Only counts stored marks. It starts no new install check.
  PlatformClass_AddMethod(c, "offerwall_check_tasks", "d", {},
                          [](PlatformObject* o, PlatformInvocation& inv) { inv.answer.d = Self(o)->CompletedCount(); });
  PlatformClass_AddMethod(c, "offerwall_run_task", "v", {}, [](PlatformObject* o, PlatformInvocation&) { Self(o)->RunTask(); });
  PlatformClass_AddMethod(c, "onResume", "v", {}, [](PlatformObject* o, PlatformInvocation&) { Self(o)->OnResume(); });
  PlatformClass_AddMethod(c, "check_installed:", "i", {"@"},
                          [](PlatformObject*, PlatformInvocation& inv) { inv.answer.i = OfferWall::CheckInstalled(inv.args[0].object); });
  // Looks only at the studio's app list and does not ask whether the app is installed.
  PlatformClass_AddMethod(c, "check_scheme:", "B", {"@"},
                          [](PlatformObject*, PlatformInvocation& inv) { inv.answer.b = Studio_IsStudioApp(inv.args[0].object); });
  PlatformClass_AddMethod(c, "ios_open_uri:", "v", {"@"},
                          [](PlatformObject*, PlatformInvocation& inv) { OfferWall::OpenURI(inv.args[0].object); });
  PlatformClass_AddMethod(c, "syncLoad:", "@", {"@"}, [](PlatformObject*, PlatformInvocation& inv) {
    // A failed fetch is answered with an empty text, not with nil.
    inv.answer.isNil = false;
    inv.answer.object = OfferWall::SyncLoad(inv.args[0].object);
  });
  PlatformClass_AddClassMethod(c, "onResume_ext", "v", {}, [](PlatformObject*, PlatformInvocation&) {
    if (g_Current) g_Current->OnResume();
  });
}
