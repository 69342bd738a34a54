// kv_ZOreda: cross-promotion of the studio's other apps. The feed is fetched once per run on a
// serial queue (retried every 20 seconds), its images cached in Caches by the feed's token, and
// the game asks which entry to promote next.
#include <json-c/json.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "extension/PlatformRuntime.h"
#include "extension/studio/StudioCore.h"
#include "extension/studio/StudioHost.h"
#include "extension/studio/StudioPeriphery.h"
#include "extension/studio/UserDefaults.h"

// Defined at the end of the file, outside the unnamed namespace, because Studio_RegisterClasses
// calls it from another file.
void Studio_RegisterPromotion();

namespace {

const char* const kTag = "ZOreda";
constexpr double kRetrySeconds = 20;
constexpr double kFetchTimeout = 30;

struct PromoEntry {
  std::string img, link;
};

// A text shorter than the prefix gives false rather than an error, since compare looks only at the
// characters there are: "ab" against "abc" is unequal. An empty prefix matches every text.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// The prefixes are read from the settings on each call, and an empty list gives false.
bool HasStudioPrefix(const std::string& link) {
  for (const std::string& prefix : Studio_SettingList(kStudioPrefixesKey))
    if (StartsWith(link, prefix)) return true;
  return false;
}

// Two threads meet here: the caller of the getters and the serial queue that runs Load. Load
// builds its entries in a local vector and swaps them in under m_lock, while m_initialized,
// m_pause and m_life are atomics. CutBundle, CheckPack, CheckScheme, SyncLoad and SyncDownload are
// static and use no object state.
class Promotion : public PlatformObject {
 public:
  // Runs once per object, whatever the flag. It sets m_dataPath before Init because Init queues
  // the loader, which saves images there, and Init does not set that path itself.
  void Initialize(double flag) {
    if (m_setupDone) return;
    m_setupDone = true;
    m_dataPath = Studio_CachesFolder();
    Init(flag);
  }

  void Init(double flag) {
    // Load sets m_initialized once it has published entries, so this guard begins to hold only
    // then, not after the first Init.
    if (m_initialized) return;
    m_development = flag;
    const std::string app = StudioHost().bundleIdentifier();
    // Only a flag of exactly 1 picks the debug feed. For the bundle com.x.game the name is
    // DebugExtcom.x.game_ios with flag 1 and Ext_com.x.game_ios with any other value.
    m_url = "https://" + Studio_Setting(kPromoFeedHostKey) + "/zoreda/get_promo.php?name=" +
            (flag == 1 ? "DebugExt" + app + "_ios" : "Ext_" + app + "_ios");
    Studio_Log(kTag, "url request: %s", m_url.c_str());
    // One serial queue is kept for the object's life, so runs of Load, retries included, never
    // overlap and m_feed needs no lock.
    if (!m_queue) m_queue = Dispatch_CreateSerialQueue("zoreda.get.req");
    RunLoader();
  }

  // The game's getters read what the loader wrote: under m_lock, so the two threads never race.
  std::string Get() {
    if (!m_initialized) return "empty_promo";
    // Validate takes and releases m_lock itself. It has to be called before the lock below, as
    // std::mutex is not recursive and a nested lock would hang.
    if (!Validate()) return "empty_promo";
    std::lock_guard<std::mutex> hold(m_lock);
    // Picks the first promotable entry that is not the current one, scanning from 0 each time.
    // With three promotable entries and m_current at 0, successive calls choose 1, 0, 1; entry 2
    // gets its turn only when an earlier candidate stops being promotable.
    for (size_t i = 0; i < m_entries.size(); ++i) {
      if (int(i) == m_current || !Promotable(m_entries[i])) continue;
      m_current = int(i);
      return "{\"img\":Promo" + std::to_string(i) + ".png,\"link\":" + m_entries[i].link + "}";
    }
    // Reached when no entry other than the current one qualifies, so the current one is offered
    // again. The bound check yields an empty link if m_current lies past the end of the list.
    const std::string link = m_current < int(m_entries.size()) ? m_entries[size_t(m_current)].link : std::string();
    return "{\"img\":" + m_dataPath + "/Promo" + std::to_string(m_current) + ".png,\"link\":" + link + "}";
  }

  // The answer can change between calls, because Promotable asks the host each time whether an
  // entry's app can be opened.
  bool Validate() {
    if (!m_initialized) return false;
    std::lock_guard<std::mutex> hold(m_lock);
    for (const PromoEntry& e : m_entries)
      if (Promotable(e)) return true;
    Studio_Log(kTag, "dont have game to show");
    return false;
  }

  std::string Link() {
    std::string link;
    {
      // The lock covers only the copy of the link; the substitution and logging below work on the
      // local string.
      std::lock_guard<std::mutex> hold(m_lock);
      if (!m_initialized || m_entries.empty() || m_current >= int(m_entries.size()))
        return Studio_Setting(kPromoPlaceholderKey, "https://example.invalid/");
      link = m_entries[size_t(m_current)].link;
    }
    if (link.find("=utm_source") != std::string::npos) {
      const std::string app = StudioHost().bundleIdentifier();
      // Each "bundle" (6 characters) becomes this app's identifier, and the search resumes after
      // the inserted text. An identifier that itself contains "bundle" is therefore not expanded
      // again, which would loop forever. For com.x.y, "?c=bundle&s=utm_source" becomes
      // "?c=com.x.y&s=utm_source".
      for (size_t at = link.find("bundle"); at != std::string::npos; at = link.find("bundle", at + app.size()))
        link.replace(at, 6, app);
      Studio_Log(kTag, "open link dynamic utm_source = %s", link.c_str());
    } else {
      Studio_Log(kTag, "open link = %s", link.c_str());
    }
    return link;
  }

  // Builds the path from m_current alone, so it follows the entry last chosen by Get; the file's
  // existence is not checked.
  std::string Img() {
    if (!m_initialized) return std::string();
    return m_dataPath + "/Promo" + std::to_string(m_current) + ".png";
  }

  // Until entries are published the fixed defaults are returned, 10 here and 5 for Life, the same
  // values the members start with.
  double Pause() { return m_initialized ? m_pause.load() : 10; }
  double Life() { return m_initialized ? m_life.load() : 5; }
  // Judges whatever Link returns, which is the placeholder setting while there are no entries.
  bool IsPlayAds() { return HasStudioPrefix(Link()); }

  // Turns a link into a bundle name. A link with a studio prefix is returned whole; otherwise the
  // text between "id" and "?pt" is looked up as a store id. In "x/id123?pt=9" the id starts at 4
  // and ends at 7, giving "123". An empty result means no app was found, and Promotable rejects
  // it.
  static std::string CutBundle(const std::string& link) {
    if (HasStudioPrefix(link)) return link;
    const size_t idAt = link.find("id");
    // The id's digits may start no later than position 200: an "id" found at 198 is accepted, one
    // at 199 is refused.
    if (idAt == std::string::npos || idAt + 2 > 200) {
      Studio_Log(kTag, "link extract error");
      return std::string();
    }
    const size_t start = idAt + 2;
    // Without a "?pt", or with one past position 200, the id runs to the end of the link.
    size_t end = link.find("?pt");
    if (end == std::string::npos || end > 200) end = link.size();
    // "?pt" before the id leaves no range at all: the link names no app.
    if (end < start) {
      Studio_Log(kTag, "link extract error");
      return std::string();
    }
    const std::string id = link.substr(start, end - start);
    Studio_Log(kTag, "cut id = %s", id.c_str());
    if (const std::optional<std::string> bundle = Studio_TableLookup(kStoreIdsKey, id)) {
      Studio_Log(kTag, "cut bundle = %s", bundle->c_str());
      return *bundle;
    }
    Studio_Log(kTag, "unknown store id = %s", id.c_str());
    return std::string();
  }

  // True means "do not promote": either the bundle is not a studio app or the host can already
  // open it. Promotable relies on this by negating the result.
  static bool CheckPack(const std::string& bundle) {
    if (!Studio_IsStudioApp(bundle)) {
      Studio_Log(kTag, "game %s exist because not actual DelegateIos", bundle.c_str());
      return true;
    }
    const bool exists = StudioHost().canOpenURL((bundle + "://").c_str());
    Studio_Log(kTag, exists ? "game : %s  exist" : "game : %s dont exist", bundle.c_str());
    return exists;
  }

  // Tests list membership only; unlike CheckPack it does not ask the host whether the app can be
  // opened.
  static bool CheckScheme(const std::string& bundle) {
    const bool in = Studio_IsStudioApp(bundle);
    Studio_Log(kTag, in ? "bundle %s exist in actual delegate " : "bundle %s not exist in actual delegate ", bundle.c_str());
    return in;
  }

  // Blocks until the fetch ends. A failed fetch and an empty body both come back as an empty
  // string, so callers cannot tell them apart.
  static std::string SyncLoad(const std::string& url) {
    std::string body;
    return Studio_Fetch(url, kFetchTimeout, &body) ? body : std::string();
  }

  static bool SyncDownload(const std::string& name, const std::string& url, const std::string& folder) {
    std::string body;
    const std::string path = folder + "/" + name;
    // The order matters: a name that escapes the folder is refused before any request is made, and
    // nothing is written unless the body is non-empty.
    if (Studio_PathEscapes(name) || !Studio_Fetch(url, kFetchTimeout, &body) || body.empty() ||
        !Studio_WriteFileAtomic(path, body)) {
      Studio_Log(kTag, "Error Writing File : %s", path.c_str());
      return false;
    }
    Studio_Log(kTag, "Image %s Saved SuccessFully", path.c_str());
    return true;
  }

 private:
  // Get and Validate call this with m_lock held, so neither it nor anything it calls may take that
  // lock; Link and IsPlayAds are therefore out of bounds here.
  bool Promotable(const PromoEntry& e) const {
    const std::string bundle = CutBundle(e.link);
    return !bundle.empty() && !CheckPack(bundle) && (StartsWith(e.link, "https://") || HasStudioPrefix(e.link));
  }

  void RunLoader() {
    m_queue->Async([this] { Load(); });
  }

  // Runs on m_queue only. It fetches and parses the feed, stores the images if the token changed,
  // then publishes the entries and sets m_initialized. Without a usable feed it schedules itself
  // again and returns.
  void Load() {
    const std::string text = SyncLoad(m_url);
    Studio_Log(kTag, "request result: %s", text.c_str());
    json_object* feed = json_tokener_parse(text.c_str());
    // ads is borrowed from the feed that holds it and must not be released on its own.
    json_object* ads = nullptr;
    if (feed && json_object_is_type(feed, json_type_object) && json_object_object_get_ex(feed, "ads", &ads) &&
        json_object_is_type(ads, json_type_array)) {
      // An accepted feed replaces the one kept before, whose reference is dropped first. A
      // rejected feed is released below and leaves m_feed as it was.
      if (m_feed) json_object_put(m_feed);
      m_feed = feed;
    } else {
      if (feed && json_object_is_type(feed, json_type_object)) Studio_Log(kTag, "ZOreda: Parse error. Invalid promo json");
      if (feed) json_object_put(feed);
      Studio_Log(kTag, "json_map = nil restart request after 20 second");
    }
    // Looks ads up again in m_feed, because the pointer found above may belong to a feed just
    // released.
    if (!m_feed || !json_object_object_get_ex(m_feed, "ads", &ads)) {
      Studio_Log(kTag, "ads array = nil restart request after 20 second");
      Dispatch_After(kRetrySeconds, m_queue, [this] { Load(); });
      return;
    }
    std::vector<PromoEntry> entries;
    for (size_t i = 0; i < json_object_array_length(ads); ++i) {
      json_object* ad = json_object_array_get_idx(ads, i);
      json_object *img = nullptr, *link = nullptr;
      json_object_object_get_ex(ad, "img", &img);
      json_object_object_get_ex(ad, "link", &link);
      // Copies the texts into strings of their own. A missing img or link becomes an empty string,
      // and an empty link later fails Promotable.
      entries.push_back({img ? json_object_get_string(img) : "", link ? json_object_get_string(link) : ""});
    }
    json_object *token = nullptr, *pause = nullptr, *sec = nullptr;
    const std::string feedToken = json_object_object_get_ex(m_feed, "token", &token) ? json_object_get_string(token) : "";
    const std::optional<std::string> saved = UserDefaults::Standard().GetString("token");
    // A token equal to the saved one skips the downloads and relies on the Promo files already in
    // m_dataPath.
    if (!saved || *saved != feedToken) {
      // A failed image drops its entry; the entries after it move up and take its index.
      std::vector<PromoEntry> kept;
      // The file number is the count kept so far: if the second of three images fails, the third
      // is saved as Promo1.png, matching its new index.
      for (const PromoEntry& e : entries)
        if (SyncDownload("Promo" + std::to_string(kept.size()) + ".png", e.img, m_dataPath)) kept.push_back(e);
      entries = std::move(kept);
    }
    // With no entries left, nothing is published, no retry is scheduled and the token is not
    // saved, so a later run tries the images again.
    if (entries.empty()) return;
    if (json_object_object_get_ex(m_feed, "pause", &pause)) m_pause = json_object_get_double(pause);
    if (json_object_object_get_ex(m_feed, "sec", &sec)) m_life = json_object_get_double(sec);
    {
      // Held just for the move, so getters never wait for a download.
      std::lock_guard<std::mutex> hold(m_lock);
      m_entries = std::move(entries);
    }
    Studio_PostEvent({{"id", 0, "ZOreda"}});
    // Saved only after the images are stored. Saved earlier, an interrupted run would make the
    // next one skip images it never got.
    UserDefaults::Standard().SetString("token", feedToken);
    UserDefaults::Standard().Synchronize();
    m_initialized = true;
  }

 public:
  ~Promotion() override {
    if (m_feed) json_object_put(m_feed);
  }

 private:
  double m_development = 0;
  // Index into m_entries and number of the Promo file; only Get changes it.
  int m_current = 0;
  std::atomic<bool> m_initialized{false};
  // Says that Initialize has run, whereas m_initialized says that entries have been published.
  bool m_setupDone = false;
  std::shared_ptr<DispatchQueue> m_queue;
  json_object* m_feed = nullptr;  // the loader's alone
  mutable std::mutex m_lock;
  std::vector<PromoEntry> m_entries;
  std::atomic<double> m_pause{10}, m_life{5};
  std::string m_dataPath, m_url;
};

// The folder is the app's Caches or Documents folder, or one inside them.
bool InsideAppFolders(const std::string& folder) {
  for (const std::string& root : {Studio_CachesFolder(), Studio_DocumentsFolder()}) {
    if (folder.compare(0, root.size(), root) != 0) continue;
    if (folder.size() == root.size()) return true;
    // The character after the root must be a slash, otherwise a root "/a/Caches" would also admit
    // "/a/Caches2". A lone trailing slash is accepted; anything longer must not climb out of the
    // root.
    if (folder[root.size()] == '/' && (folder.size() == root.size() + 1 || !Studio_PathEscapes(folder.substr(root.size() + 1))))
      return true;
  }
  return false;
}

// The cast is unchecked. It holds because the factory registered with this class creates Promotion
// objects.
Promotion* Self(PlatformObject* o) { return static_cast<Promotion*>(o); }
// Clears isNil even for empty text, so the caller receives an empty string rather than nil.
void Text(PlatformInvocation& inv, std::string text) {
  inv.answer.isNil = false;
  inv.answer.object = std::move(text);
}

}  // namespace

// Each selector is bound to a lambda that reads its arguments and writes its answer through the
// field matching the type code: d for "d", object for "@", i for "i", b for "B". Changing a code
// means changing the field with it.
void Studio_RegisterPromotion() {
  PlatformClass* c = PlatformRuntime_RegisterClass("kv_ZOreda", nullptr, []() -> PlatformObject* { return new Promotion; });
  PlatformClass_AddMethod(c, "zoreda_initialize:", "v", {"d"},
                          [](PlatformObject* o, PlatformInvocation& inv) { Self(o)->Initialize(inv.args[0].d); });
  PlatformClass_AddMethod(c, "zoreda_init:", "v", {"d"}, [](PlatformObject* o, PlatformInvocation& inv) { Self(o)->Init(inv.args[0].d); });
  PlatformClass_AddMethod(c, "zoreda_get", "@", {}, [](PlatformObject* o, PlatformInvocation& inv) { Text(inv, Self(o)->Get()); });
  PlatformClass_AddMethod(c, "zoreda_validate", "d", {},
                          [](PlatformObject* o, PlatformInvocation& inv) { inv.answer.d = Self(o)->Validate() ? 1 : 0; });
  PlatformClass_AddMethod(c, "zoreda_getLink", "@", {}, [](PlatformObject* o, PlatformInvocation& inv) { Text(inv, Self(o)->Link()); });
  PlatformClass_AddMethod(c, "zoreda_getImg", "@", {}, [](PlatformObject* o, PlatformInvocation& inv) { Text(inv, Self(o)->Img()); });
  PlatformClass_AddMethod(c, "zoreda_getPause", "d", {},
                          [](PlatformObject* o, PlatformInvocation& inv) { inv.answer.d = Self(o)->Pause(); });
  PlatformClass_AddMethod(c, "zoreda_getLife", "d", {},
                          [](PlatformObject* o, PlatformInvocation& inv) { inv.answer.d = Self(o)->Life(); });
  PlatformClass_AddMethod(c, "zoreda_isPlayAds", "d", {},
                          [](PlatformObject* o, PlatformInvocation& inv) { inv.answer.d = Self(o)->IsPlayAds() ? 1 : 0; });
  // From here on the lambdas call static methods and ignore the object, so they work before any
  // feed has loaded.
  PlatformClass_AddMethod(c, "zoreda_cut_bundle:", "@", {"@"},
                          [](PlatformObject*, PlatformInvocation& inv) { Text(inv, Promotion::CutBundle(inv.args[0].object)); });
  PlatformClass_AddMethod(c, "check_pack:", "i", {"@"},
                          [](PlatformObject*, PlatformInvocation& inv) { inv.answer.i = Promotion::CheckPack(inv.args[0].object) ? 1 : 0; });
  PlatformClass_AddMethod(c, "check_scheme:", "B", {"@"},
                          [](PlatformObject*, PlatformInvocation& inv) { inv.answer.b = Promotion::CheckScheme(inv.args[0].object); });
  PlatformClass_AddMethod(c, "syncLoad:", "@", {"@"},
                          [](PlatformObject*, PlatformInvocation& inv) { Text(inv, Promotion::SyncLoad(inv.args[0].object)); });
  PlatformClass_AddMethod(c, "syncDownload:fileURL:inDirectory:", "d", {"@", "@", "@"}, [](PlatformObject*, PlatformInvocation& inv) {
    // The folder must be the app's Caches or Documents folder, or inside one of them.
    const std::string folder = inv.args[2].object;
    // The folder is checked here because it comes from the caller; Load passes m_dataPath to
    // SyncDownload directly. SyncDownload checks the file name itself.
    const bool inside = InsideAppFolders(folder);
    inv.answer.d = inside && Promotion::SyncDownload(inv.args[0].object, inv.args[1].object, folder) ? 1 : 0;
  });
}
