// kv_rmc: remote assets. A configuration in the bundle lists every remote file with its SHA-256
// and size; missing files are fetched content-addressed from a list of servers by 8 worker
// threads, verified, stored under Documents and recorded in a local manifest.
#include <json-c/json.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "extension/PlatformRuntime.h"
#include "extension/studio/StudioCore.h"
#include "extension/studio/StudioHost.h"
#include "extension/studio/StudioPeriphery.h"
#include "runner/HostState.h"

void Studio_RegisterRemoteAssets();

namespace {

const char* const kTag = "kv_rmc";
constexpr int kWorkers = 8;
constexpr double kFetchTimeout = 4;
// Counted in downloaded bytes, not time: the manifest is saved when more than this has been
// finished since the last save.
constexpr int64_t kManifestEvery = 300000;

// Describes a file in both the configuration and the local manifest, where the fields are stored
// as "h" and "s".
struct FileEntry {
  std::string hash;
  int64_t size = 0;
};

// One queued download. The hash serves both as the last part of the URL and as the check on the
// bytes; name is the path below Documents.
struct Pending {
  std::string hash, name;
  int64_t size;
};

std::string Replace(std::string text, char from, char to) {
  for (char& c : text)
    if (c == from) c = to;
  return text;
}

// Keeps empty parts: "a,,b" gives "a", "", "b", and null or empty text gives one empty part.
// Callers must skip or reject the empty ones themselves.
std::vector<std::string> SplitComma(const char* text) {
  std::vector<std::string> parts;
  std::string all = text ? text : "";
  size_t start = 0;
  for (;;) {
    const size_t at = all.find(',', start);
    parts.push_back(all.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

// The word is inserted without JSON escaping, so pass only plain fixed words, as Check and
// Download do.
std::string Answer(const char* r) { return std::string("{\"r\":\"") + r + "\"}"; }
std::string Answer(const char* r, int64_t size, int64_t count) {
  return std::string("{\"r\":\"") + r + "\",\"size\":" + std::to_string(size) + ",\"count\":" + std::to_string(count) + "}";
}

// Reads a files object ("path" -> {"h", "s"}) into the map; false when an entry is malformed.
bool ReadFiles(json_object* files, std::map<std::string, FileEntry>* out, bool dropEscaping) {
  // The map may already hold some entries when a later one makes this return false, so both
  // callers clear it on failure.
  if (!files || !json_object_is_type(files, json_type_object)) return false;
  json_object_object_foreach(files, path, entry) {
    json_object *h = nullptr, *s = nullptr;
    if (!json_object_is_type(entry, json_type_object) || !json_object_object_get_ex(entry, "h", &h) ||
        !json_object_object_get_ex(entry, "s", &s))
      return false;
    // A path that leaves the Documents folder is never fetched or listed.
    if (dropEscaping && Studio_PathEscapes(path)) {
      Studio_Log(kTag, "Skipped remote file outside Documents: %s", path);
      continue;
    }
    (*out)[path] = FileEntry{json_object_get_string(h), json_object_get_int64(s)};
  }
  return true;
}

class RemoteAssets;
// Guards g_Slots, which every RemoteAssets object shares. Starting, joining and detaching threads
// all happen under it.
std::mutex g_SlotsLock;
std::thread g_Slots[kWorkers];  // process-wide worker slots
// Nothing here sets it back to false, so once RemoteAssets_StopWorkers has run, later workers
// leave their loop at once.
std::atomic<bool> g_StopWorkers{false};

// Compares m_config, the wanted files, with m_local, the files recorded as present. Download
// queues the difference in m_pending; the workers empty it through Fetch and Record, which update
// m_local and the manifest. Init alone fills m_config, from the constructor, so it is read without
// m_lock afterwards.
class RemoteAssets : public PlatformObject {
 public:
  RemoteAssets() { Init(); }
  // Cancel comes first so that workers stop after their current file. The join is needed because
  // they use this object's members.
  ~RemoteAssets() override {
    m_cancel = true;
    JoinWorkers();
  }

  void Init() {
    m_servers = Studio_SettingList(kAssetServersKey);
    Studio_Log(kTag, "Init remote assets client.");
    std::string text;
    json_object* config = nullptr;
    if (Studio_ReadFile(Host_GetBundlePath() + "games/rasc_config.json", &text)) config = json_tokener_parse(text.c_str());
    json_object *id = nullptr, *project = nullptr, *time = nullptr, *files = nullptr;
    // Any missing part leaves m_initialized false and m_config empty, so Scan does nothing and
    // Missing reports no match.
    if (!config || !json_object_is_type(config, json_type_object) || !json_object_object_get_ex(config, "id", &id) ||
        !json_object_object_get_ex(config, "project", &project) || !json_object_object_get_ex(config, "files", &files) ||
        !ReadFiles(files, &m_config, true)) {
      Studio_Log(kTag, "Remote assets configuration not found or corrupted.");
      m_config.clear();
      if (config) json_object_put(config);
      return;
    }
    // Copied now, because these strings belong to the configuration object, which is released a
    // few lines below.
    m_configId = json_object_get_string(id);
    m_project = json_object_get_string(project);
    // The time is optional and used only in the log; without it the date reads 1970-01-01
    // 00:00:00Z.
    time_t seconds = json_object_object_get_ex(config, "time", &time) ? time_t(json_object_get_int64(time)) : 0;
    json_object_put(config);
    char date[64];
    struct tm utc;
    gmtime_r(&seconds, &utc);
    strftime(date, sizeof date, "%Y-%m-%d %H:%M:%SZ", &utc);
    Studio_Log(kTag, "Remote assets initialized.");
    Studio_Log(kTag, "Project: %s", m_project.c_str());
    Studio_Log(kTag, "Config id: %s", m_configId.c_str());
    Studio_Log(kTag, "Config date: %s", date);
    m_initialized = true;
    // Must be set before LoadManifest, which builds its file path from it.
    m_documents = Studio_DocumentsFolder();
    LoadManifest();
  }

  // A missing or damaged manifest is not fatal: the list stays empty, so every configured file
  // counts as missing until a scan or download records it.
  void LoadManifest() {
    std::string text;
    json_object* manifest = nullptr;
    if (Studio_ReadFile(m_documents + "/rasc_local.json", &text)) manifest = json_tokener_parse(text.c_str());
    json_object *id = nullptr, *files = nullptr;
    m_local.clear();
    m_localId.clear();
    if (manifest && json_object_is_type(manifest, json_type_object) && json_object_object_get_ex(manifest, "id", &id) &&
        json_object_object_get_ex(manifest, "files", &files) && ReadFiles(files, &m_local, false)) {
      m_localId = json_object_get_string(id);
    } else {
      // Drops entries ReadFiles may have added before it met a malformed one.
      m_local.clear();
      Studio_Log(kTag, "Downloaded list not found or corrupted.");
    }
    if (manifest) json_object_put(manifest);
  }

  // Under m_lock (or before any worker runs).
  void WriteManifest() {
    json_object* root = json_object_new_object();
    json_object* files = json_object_new_object();
    // Adding a child hands its ownership to the parent, so the single put on root at the end frees
    // the whole tree.
    json_object_object_add(root, "files", files);
    for (const auto& [path, e] : m_local) {
      json_object* entry = json_object_new_object();
      json_object_object_add(entry, "h", json_object_new_string(e.hash.c_str()));
      json_object_object_add(entry, "s", json_object_new_int64(e.size));
      json_object_object_add(files, path.c_str(), entry);
    }
    json_object_object_add(root, "id", json_object_new_string(m_localId.c_str()));
    // The serialized text belongs to root, so root may be released only after the write. The
    // no-slash-escape flag keeps paths as a/b instead of a\/b.
    Studio_WriteFileAtomic(m_documents + "/rasc_local.json", json_object_to_json_string_ext(root, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE));
    json_object_put(root);
  }

  // Replaces the list from the settings and drops empty names. Null or empty text leaves no
  // servers, and then every fetch fails.
  void SetServers(const char* list) {
    m_servers.clear();
    for (const std::string& s : SplitComma(list))
      if (!s.empty()) m_servers.push_back(s);
    Studio_Log(kTag, "Servers: %s", list ? list : "");
  }

  // Rebuilds the manifest from what is really on disk. It reads and hashes each configured file
  // while holding m_lock, so its cost grows with the total size of the assets.
  void Scan() {
    if (!m_initialized) return;
    std::lock_guard<std::mutex> hold(m_lock);
    m_local.clear();
    m_localId = m_configId;
    for (const auto& [path, e] : m_config) {
      std::string bytes;
      if (!Studio_ReadFile(m_documents + "/" + path, &bytes)) continue;
      Studio_Log(kTag, "FOUND FOR %s", path.c_str());
      // A file with the wrong hash is left out of the list, so Missing offers it for download
      // again.
      if (Studio_Sha256Hex(bytes) == e.hash) m_local[path] = e;
    }
    WriteManifest();
  }

  // The missing files each prefix matches, in order; false when a prefix matches nothing.
  bool Missing(const char* prefixes, std::vector<Pending>* out) {
    // Also covers a failed Init, which leaves the configuration empty.
    if (m_config.empty()) return false;
    std::lock_guard<std::mutex> hold(m_lock);
    // Each prefix is handled on its own, so a missing file matched by two of them is listed twice
    // and counts twice in the size and count.
    for (const std::string& raw : SplitComma(prefixes)) {
      const std::string prefix = Replace(raw, '\\', '/');
      bool matched = false;
      for (const auto& [path, e] : m_config) {
        // An empty prefix matches nothing instead of everything, so empty text or a trailing comma
        // makes the whole request "not_found".
        if (prefix.empty() || path.compare(0, prefix.size(), prefix) != 0) continue;
        matched = true;
        const auto local = m_local.find(path);
        // A file is missing if it is not recorded or is recorded with another hash, as after a
        // configuration update.
        if (local == m_local.end() || local->second.hash != e.hash) out->push_back({e.hash, path, e.size});
      }
      if (!matched) return false;
    }
    return true;
  }

  // Judges by the recorded manifest and does not look at the disk; Scan brings the two into line.
  // Two missing files of 100 and 50 bytes give "not_ready" with size 150 and count 2.
  std::string Check(const char* prefixes) {
    std::vector<Pending> missing;
    if (!Missing(prefixes, &missing)) return Answer("not_found");
    if (missing.empty()) return Answer("ready");
    int64_t size = 0;
    for (const Pending& p : missing) size += p.size;
    return Answer("not_ready", size, int64_t(missing.size()));
  }

  std::string Download(const char* prefixes) {
    // Tests running threads rather than m_busy: after a cancel or an error, workers may still be
    // finishing a file, and a new download has to wait until they have left.
    if (m_active > 0) return Answer("busy");
    // Threads that have finished still need joining, since assigning to a joinable std::thread
    // ends the program. It also has to come before g_SlotsLock is taken below, because JoinWorkers
    // takes that lock.
    JoinWorkers();
    // Cleared only after the join, so no worker of the previous download can see the cancel flag
    // go back to false and carry on.
    m_cancel = false;
    m_error = false;
    m_busy = true;
    std::vector<Pending> missing;
    if (!Missing(prefixes, &missing)) {
      m_busy = false;
      return Answer("not_found");
    }
    if (missing.empty()) {
      m_busy = false;
      return Answer("ready");
    }
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_filesTotal = int64_t(missing.size());
      m_bytesTotal = 0;
      for (const Pending& p : missing) m_bytesTotal += p.size;
      m_filesDone = m_bytesDone = m_bytesAtSave = 0;
      // The queue and totals are complete before the first thread starts, since a worker that
      // finds the queue empty simply exits.
      m_pending = std::move(missing);
    }
    const int64_t size = m_bytesTotal, count = m_filesTotal;
    std::lock_guard<std::mutex> hold(g_SlotsLock);
    for (std::thread& slot : g_Slots) {
      // Counted before the thread exists, so the count cannot read zero while a worker is
      // starting. All eight slots start even for three files; the spare workers find nothing
      // queued and return.
      ++m_active;
      slot = std::thread([this] {
        Work();
        --m_active;
      });
    }
    return Answer("start", size, count);
  }

  // Does nothing when no worker runs, and does not wait. The "cancel" event comes later, from the
  // worker that reaches CancelStep first.
  void Cancel() {
    // The workers stop after their current file.
    if (m_active > 0) m_cancel = true;
  }

  // Lists the direct children of a folder as the configuration names them, whether downloaded or
  // not. For "img" with img/a.png, img/b/c.png and img/b/d.png, the names are "a.png" and "b".
  std::string FindStart(const char* folderText) {
    if (!m_initialized) return std::string();
    std::string folder = Replace(folderText ? folderText : "", '\\', '/');
    // Folder and paths both get a leading "./", so an empty folder becomes "./" and lists the top
    // level.
    if (folder.compare(0, 2, "./") != 0) folder = "./" + folder;
    m_listing.clear();
    for (const auto& [path, e] : m_config) {
      std::string p = "./" + path;
      if (p.compare(0, folder.size(), folder) != 0) continue;
      p.erase(p.find(folder), folder.size());
      if (!p.empty() && p[0] == '/') p.erase(0, 1);
      const size_t slash = p.find('/');
      // Cutting at the first slash turns a deeper path into the name of its subfolder, which the
      // loop below then keeps only once.
      if (slash != std::string::npos) p.resize(slash);
      bool known = false;
      for (const std::string& n : m_listing) known |= n == p;
      if (!known) m_listing.push_back(p);
    }
    m_position = 0;
    return FindNext();
  }
  // Hands out the listing made by the last FindStart, one name per call; an empty string marks the
  // end.
  std::string FindNext() { return m_position < int64_t(m_listing.size()) ? m_listing[size_t(m_position++)] : std::string(); }

  std::string ConfigId() const { return m_configId; }
  // Takes the lock because workers change m_localId in Record, whereas ConfigId reads a value set
  // only by Init.
  std::string LocalId() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_localId;
  }
  int64_t ActiveWorkers() const { return m_active; }

 private:
  // Never call this with m_lock held: workers need that lock to finish, so the join would wait
  // forever.
  void JoinWorkers() {
    std::lock_guard<std::mutex> hold(g_SlotsLock);
    for (std::thread& slot : g_Slots)
      if (slot.joinable()) slot.join();
  }

  // A worker leaves in one of three ways: silently when the queue is empty, through ErrorStep when
  // a file fails on all servers, or through CancelStep when told to stop.
  void Work() {
    Studio_Log(kTag, "START DL WORKER TASK");
    while (!m_cancel && !g_StopWorkers) {
      Pending next;
      {
        // Covers only taking an entry, so the workers fetch in parallel. Entries come off the
        // back, so the last one listed is fetched first.
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_pending.empty()) {
          Studio_Log(kTag, "FINISH DL WORKER TASK");
          return;
        }
        next = std::move(m_pending.back());
        m_pending.pop_back();
      }
      if (!Fetch(next)) {
        // A fetch that fails after a cancel was requested counts as part of the cancel, not as an
        // error.
        if (!m_cancel) {
          // ErrorStep must run before m_cancel is set: the other workers then reach CancelStep
          // with m_error already true and do not report a cancel as well.
          ErrorStep();
          m_cancel = true;
          return;
        }
        break;
      }
      // A file that completes after the cancel is on disk but not recorded; Scan would pick it up.
      if (m_cancel) break;
      Record(next);
    }
    // Also reached after the last file was recorded; m_busy is false by then, so no event is sent.
    CancelStep();
  }

  // Every server in turn until one delivers bytes with the right hash. The bytes reach the
  // stored path only once verified, through a temporary file of this fetch's own: a failed
  // fetch never leaves unverified bytes, nor destroys a good older copy, where the game reads.
  bool Fetch(const Pending& p) {
    const std::string target = m_documents + "/" + p.name;
    for (const std::string& server : m_servers) {
      // The content is addressed by hash, not by name, so files with equal bytes share one URL.
      const std::string url = "https://" + server + "/" + m_project + "/content/" + p.hash;
      std::string body;
      if (!Studio_Fetch(url, kFetchTimeout, &body) || body.empty()) continue;
      if (Studio_Sha256Hex(body) != p.hash) continue;
      // A failed write is treated like a bad download, and the next server is tried.
      if (Studio_WriteFileAtomic(target, body)) return true;
    }
    Studio_Log(kTag, "Fail to download: %s", p.name.c_str());
    return false;
  }

  void Record(const Pending& p) {
    // Held through the events as well, so the progress figures are posted in rising order even
    // with several workers.
    std::lock_guard<std::mutex> hold(m_lock);
    m_bytesDone += p.size;
    ++m_filesDone;
    Studio_PostEvent({{"id", 0, "remote_assets"},
                      {"status", 0, "download"},
                      {"name", 0, p.name.c_str()},
                      {"downloaded_size", double(m_bytesDone), nullptr},
                      {"total_size", double(m_bytesTotal), nullptr},
                      {"downloaded", double(m_filesDone), nullptr},
                      {"total", double(m_filesTotal), nullptr}});
    m_local[p.name] = FileEntry{p.hash, p.size};
    m_localId = m_configId;
    const bool last = m_filesDone == m_filesTotal;
    // Saves in steps to avoid a rewrite per file. With files of 200000 bytes, the first (200000)
    // writes nothing, the second (400000) does, and the third (200000 since that save) does not
    // unless it is the last. The last file always forces a write.
    if (m_bytesDone - m_bytesAtSave > kManifestEvery || last) {
      m_bytesAtSave = m_bytesDone;
      WriteManifest();
      ++m_manifestWrites;
    }
    if (last) {
      // Marks the download as over, which keeps CancelStep quiet in workers that leave afterwards.
      m_busy = false;
      Studio_PostEvent({{"id", 0, "remote_assets"}, {"status", 0, "complete"}});
    }
  }

  void ErrorStep() {
    std::lock_guard<std::mutex> hold(m_lock);
    // Several workers can fail at nearly the same time. The flag is tested and set under the lock,
    // so one "error" event is sent per download.
    if (m_error) return;
    m_busy = false;
    Studio_Log(kTag, "DOWNLOAD ERROR!!!");
    m_error = true;
    Studio_PostEvent({{"id", 0, "remote_assets"}, {"status", 0, "error"}});
  }

  void CancelStep() {
    std::lock_guard<std::mutex> hold(m_lock);
    // Silent after an error, after completion, or when another worker has already reported the
    // cancel, since each of these clears m_busy. A cancelled download so ends with a single event.
    if (m_error || !m_busy) return;
    Studio_Log(kTag, "Download cancel.");
    m_busy = false;
    Studio_PostEvent({{"id", 0, "remote_assets"}, {"status", 0, "cancel"}});
  }

 public:
  int m_manifestWrites = 0;  // for tests, under m_lock

 private:
  std::map<std::string, FileEntry> m_config, m_local;
  std::string m_configId, m_project, m_localId, m_documents;
  std::vector<std::string> m_servers, m_listing;
  int64_t m_position = 0;
  bool m_initialized = false;
  // Read by the main thread while workers run: atomics, so the flags are race-free.
  std::atomic<bool> m_busy{false}, m_cancel{false}, m_error{false};
  std::atomic<int> m_active{0};
  std::mutex m_lock;  // the pending list, counters, manifest and the three steps
  std::vector<Pending> m_pending;
  // m_bytesAtSave is the value of m_bytesDone at the last manifest write; the difference decides
  // when to write again.
  int64_t m_filesTotal = 0, m_filesDone = 0, m_bytesTotal = 0, m_bytesDone = 0, m_bytesAtSave = 0;
};

// Unchecked cast, valid because the factory registered below creates RemoteAssets objects.
RemoteAssets* Self(PlatformObject* o) { return static_cast<RemoteAssets*>(o); }
void Text(PlatformInvocation& inv, std::string text) {
  inv.answer.isNil = false;
  inv.answer.object = std::move(text);
}

}  // namespace

// Here "*" arguments arrive as C text in the text field, and "@" answers go out through Text.
// Creating an object already reads the configuration and manifest, as the constructor calls Init.
void Studio_RegisterRemoteAssets() {
  PlatformClass* c = PlatformRuntime_RegisterClass("kv_rmc", nullptr, []() -> PlatformObject* { return new RemoteAssets; });
  PlatformClass_AddMethod(c, "remote_assets_set_servers:", "v", {"*"},
                          [](PlatformObject* o, PlatformInvocation& inv) { Self(o)->SetServers(inv.args[0].text); });
  PlatformClass_AddMethod(c, "remote_assets_config_id", "@", {},
                          [](PlatformObject* o, PlatformInvocation& inv) { Text(inv, Self(o)->ConfigId()); });
  PlatformClass_AddMethod(c, "remote_assets_local_config_id", "@", {},
                          [](PlatformObject* o, PlatformInvocation& inv) { Text(inv, Self(o)->LocalId()); });
  PlatformClass_AddMethod(c, "remote_assets_scan", "v", {}, [](PlatformObject* o, PlatformInvocation&) { Self(o)->Scan(); });
  PlatformClass_AddMethod(c, "remote_assets_check:", "@", {"*"},
                          [](PlatformObject* o, PlatformInvocation& inv) { Text(inv, Self(o)->Check(inv.args[0].text)); });
  PlatformClass_AddMethod(c, "remote_assets_download:", "@", {"*"},
                          [](PlatformObject* o, PlatformInvocation& inv) { Text(inv, Self(o)->Download(inv.args[0].text)); });
  PlatformClass_AddMethod(c, "remote_assets_cancel", "v", {}, [](PlatformObject* o, PlatformInvocation&) { Self(o)->Cancel(); });
  PlatformClass_AddMethod(c, "remote_assets_find_start:", "@", {"*"},
                          [](PlatformObject* o, PlatformInvocation& inv) { Text(inv, Self(o)->FindStart(inv.args[0].text)); });
  PlatformClass_AddMethod(c, "remote_assets_find_next", "@", {},
                          [](PlatformObject* o, PlatformInvocation& inv) { Text(inv, Self(o)->FindNext()); });
  PlatformClass_AddMethod(c, "_active_workers", "q", {},
                          [](PlatformObject* o, PlatformInvocation& inv) { inv.answer.i = Self(o)->ActiveWorkers(); });
}

// Stops without waiting: the flag makes workers leave after their current file, and detaching lets
// them finish alone. Detached slots are no longer joinable, so later joins skip them and
// destroying the array at exit does not end the program with std::terminate.
void RemoteAssets_StopWorkers() {
  g_StopWorkers = true;
  std::lock_guard<std::mutex> hold(g_SlotsLock);
  for (std::thread& slot : g_Slots)
    if (slot.joinable()) slot.detach();
}
