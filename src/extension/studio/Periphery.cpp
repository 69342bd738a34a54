// The shared helpers of the studio's periphery classes and the synchronous fetch hook.
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "extension/studio/StudioHost.h"
#include "extension/studio/StudioPeriphery.h"
#include "extension/studio/UserDefaults.h"
#include "foundation/system/SafePath.h"
#include "io/LoadSave.h"
#include "runner/HostState.h"

namespace {

// Atomic because it can be replaced while another thread, such as the offer wall's queue, is
// fetching.
std::atomic<StudioFetchHook> g_Fetch{nullptr};

// Gives a folder path without trailing slashes, so callers can append "/name": "/data/cache//"
// becomes "/data/cache", and a lone "/" is kept. A null or empty path falls back to a folder in
// the temp directory.
std::string Folder(const char* path, const char* fallbackName) {
  std::string folder = path && *path ? path : "";
  if (folder.empty()) {
    const char* temp = Platform_GetTempDirectory();
    folder = std::string(temp && *temp ? temp : "/tmp/") + fallbackName;
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::error_code error;
  // With the error_code form a failure does not throw. The path is returned either way, and the
  // caller notices when it opens a file there.
  std::filesystem::create_directories(folder, error);
  return folder;
}

// Guards g_ServiceHandler.
std::mutex g_ServiceLock;
GameServiceHandler g_ServiceHandler;

}  // namespace

void StudioFetch_Install(StudioFetchHook hook) { g_Fetch = hook; }

// An installed hook replaces the host's fetch entirely, and only the hook receives the timeout.
// The body is cleared first, so no old content remains after a failure. With neither a hook nor a
// host fetch the answer is false.
bool Studio_Fetch(const std::string& url, double timeoutSeconds, std::string* body) {
  body->clear();
  if (StudioFetchHook hook = g_Fetch.load()) return hook(url.c_str(), timeoutSeconds, body);
  const auto& fetch = StudioHost_Answers().fetch;
  return fetch && fetch(url, body);
}

std::string Studio_CachesFolder() { return Folder(Platform_GetCacheDirectory(), "Caches"); }
std::string Studio_DocumentsFolder() { return Folder(Platform_GetSaveDirectory(), "Documents"); }

// Writes a temporary file beside the target and renames it over the target, so a reader sees the
// old content or the whole new one. On failure the target keeps what it had.
bool Studio_WriteFileAtomic(const std::string& path, const std::string& bytes) {
  static std::atomic<uint64_t> s_serial{0};
  std::error_code error;
  const std::filesystem::path target(path);
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), error);
  // A name of its own for every writer: two threads may write the same path at once.
  const std::string temp = path + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(++s_serial);
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Closing flushes the buffer. Only after that does the stream state show a late write error
    // such as a full disk.
    out.close();
    if (!out) {
      std::filesystem::remove(temp, error);
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::filesystem::remove(temp, error);
    return false;
  }
  return true;
}

// When the file cannot be opened, *bytes keeps its old value.
bool Studio_ReadFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  // An empty file puts the text stream into a failed state, which is not tested, so the result is
  // still true with empty bytes.
  text << in.rdbuf();
  *bytes = text.str();
  return true;
}

std::string Studio_Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  // High half first: the byte 0xA7 gives "a7". The 32 bytes of the digest make 64 characters.
  for (unsigned int i = 0; i < length; ++i) hex += kHex[digest[i] >> 4], hex += kHex[digest[i] & 15];
  return hex;
}

// True means the path must be refused. An empty path is refused too, as is one starting with
// either kind of slash.
bool Studio_PathEscapes(const std::string& relative) {
  return relative.empty() || relative[0] == '/' || relative[0] == '\\' || Path_ClimbsOut(relative.c_str());
}

// The fallback stands in only for a missing setting. One that is set but empty is returned empty.
std::string Studio_Setting(const char* key, const char* fallback) {
  const std::optional<std::string> value = Platform_GetConfigValue(key);
  return value ? *value : fallback;
}

// Splits at commas, trims spaces and drops empty entries: "a, b,,c" gives a, b and c.
std::vector<std::string> Studio_SettingList(const char* key) {
  std::vector<std::string> list;
  const std::string text = Studio_Setting(key);
  size_t start = 0;
  while (start <= text.size()) {
    size_t at = text.find(',', start);
    if (at == std::string::npos) at = text.size();
    std::string entry = text.substr(start, at - start);
    while (!entry.empty() && entry.front() == ' ') entry.erase(0, 1);
    while (!entry.empty() && entry.back() == ' ') entry.pop_back();
    if (!entry.empty()) list.push_back(entry);
    // At the last entry at is the text's size, so start passes it and the loop ends.
    start = at + 1;
  }
  return list;
}

// Reads the setting as "name=value" pairs and returns the value of the first match. The split is
// at the first '=', so "a=x=1" gives "x=1" for "a". A value cannot hold a comma, since the list is
// split there first.
std::optional<std::string> Studio_TableLookup(const char* key, const std::string& entry) {
  for (const std::string& pair : Studio_SettingList(key)) {
    const size_t eq = pair.find('=');
    if (eq != std::string::npos && pair.compare(0, eq, entry) == 0 && eq == entry.size()) return pair.substr(eq + 1);
  }
  return std::nullopt;
}

bool Studio_IsStudioApp(const std::string& bundle) {
  const std::optional<std::vector<std::string>> apps = UserDefaults::Standard().GetStringArray("delegate_bundles");
  // Without a stored list no bundle counts as a studio app.
  if (!apps) return false;
  for (const std::string& app : *apps)
    if (app == bundle) return true;
  return false;
}

// ---- Game service stand-in ----

GameServiceState& GameService_State() {
  static GameServiceState state;
  return state;
}

// The new handler is told the present state at once. The lock is released before that, since
// GameService_Changed takes the same non-recursive mutex.
void GameService_SetHandler(GameServiceHandler handler) {
  {
    std::lock_guard<std::mutex> hold(g_ServiceLock);
    g_ServiceHandler = handler;
  }
  GameService_Changed();
}

void GameService_Changed() {
  GameServiceHandler handler;
  {
    std::lock_guard<std::mutex> hold(g_ServiceLock);
    // Copied so that the call happens outside the lock. A handler that sets another handler would
    // otherwise deadlock.
    handler = g_ServiceHandler;
  }
  if (!handler) return;
  const GameServiceState& s = GameService_State();
  // First argument: a sign-in form is on offer. The error is passed only when the player is not
  // signed in and there is no form either; in the other cases it is empty.
  handler(!s.authenticated && s.offersForm, s.authenticated || s.offersForm ? std::string() : s.error);
}

// Drops the handler and puts the state back to its defaults without notifying anyone.
void GameService_Reset() {
  std::lock_guard<std::mutex> hold(g_ServiceLock);
  g_ServiceHandler = nullptr;
  GameService_State() = GameServiceState();
}
