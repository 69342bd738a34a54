#include "io/LoadSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/system/DebugConsole.h"
#include "foundation/system/Directory.h"
#include "foundation/system/LoadSaveHooks.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/SafePath.h"
#include "foundation/values/RValue.h"

namespace {

constexpr size_t kPathMax = 2048;

char g_BundlePath[kPathMax];
char g_SaveDirectory[kPathMax];
char g_CacheDirectory[kPathMax];
char g_TempDirectory[kPathMax];
char g_WorkingDirectory[kPathMax];
char g_DataFolder[kPathMax];
char g_BundleIdentifier[kPathMax];

// One allow-list entry; lists only ever grow at the head, so readers on loader threads walk
// them without a lock while the main thread adds.
struct FileAccessEntry {
  FileAccessEntry* next;
  char* path;  // standardized, without a trailing "/" (except the root itself)
  bool isDirectory;
};
std::atomic<FileAccessEntry*> g_FileAccessLists[2];

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool StartsWith(const char* s, const char* prefix) {
  return prefix[0] && strncmp(s, prefix, strlen(prefix)) == 0;
}

// Stores a folder with a trailing "/"; null or empty clears it. A path that does not fit is
// refused (and clears the location) rather than cut, since a cut path names another folder.
void SetFolder(char* slot, const char* path, bool addSlash) {
  slot[0] = '\0';
  if (!path || !path[0]) return;
  size_t len = strlen(path);
  const bool slash = addSlash && !IsSeparator(path[len - 1]);
  if (len + slash >= kPathMax) {
    g_pConsole->Output("Folder path too long: %s\n", path);
    return;
  }
  memcpy(slot, path, len);
  if (slash) slot[len++] = '/';
  slot[len] = '\0';
}

// dest = head + tail, with the tail lower-cased and spaces made "_" when mapped (bundle files
// are stored under such names), and every "\" turned into "/".
int Compose(char* dest, size_t size, const char* head, const char* tail, bool mapTail) {
  const size_t headLen = strlen(head), tailLen = strlen(tail);
  if (size == 0 || headLen + tailLen >= size) {
    if (size) dest[0] = '\0';
    return -1;
  }
  memcpy(dest, head, headLen);
  for (size_t i = 0; i < tailLen; ++i) {
    char c = tail[i];
    if (mapTail) c = c == ' ' ? '_' : static_cast<char>(tolower(static_cast<unsigned char>(c)));
    dest[headLen + i] = c;
  }
  dest[headLen + tailLen] = '\0';
  for (char* p = dest; *p; ++p)
    if (*p == '\\') *p = '/';
  return 0;
}

// Resolves ".", ".." and repeated "/" of an absolute path; false when the result does not fit.
bool StandardizePath(const char* path, char* out, size_t size) {
  size_t n = 0;
  for (const char* p = path; *p;) {
    while (*p == '/') ++p;
    const char* part = p;
    while (*p && *p != '/') ++p;
    const size_t len = p - part;
    if (len == 0 || (len == 1 && part[0] == '.')) continue;
    if (len == 2 && part[0] == '.' && part[1] == '.') {
      while (n > 0 && out[n - 1] != '/') --n;
      if (n > 0) --n;
      continue;
    }
    if (n + 1 + len >= size) return false;
    out[n++] = '/';
    memcpy(out + n, part, len);
    n += len;
  }
  if (n == 0) out[n++] = '/';
  out[n] = '\0';
  return true;
}

// True when the standardized path is the folder (kept with its trailing "/") or lies inside it.
bool InFolder(const char* path, const char* folder) {
  const size_t len = strlen(folder);
  if (len == 0) return false;
  if (strncmp(path, folder, len) == 0) return true;
  return strlen(path) + 1 == len && strncmp(path, folder, len - 1) == 0;
}

bool EntryAdmits(const FileAccessEntry* e, const char* path) {
  const size_t len = strlen(e->path);
  if (strncmp(path, e->path, len) != 0) return false;
  if (path[len] == '\0') return true;
  return e->isDirectory && (path[len] == '/' || e->path[len - 1] == '/');
}

// ---- Links ----
// The text tests above stop ".." and absolute names, but a symbolic link inside the save area
// (or the bundle) leads wherever it points, and the system follows it when it opens the path. So
// every path made for a script's name is followed link by link before it is used, and kept only
// when what it really names still lies in a folder the name may reach.

constexpr int kMaxLinks = 40;  // the system's own limit (ELOOP)

// Follows every symbolic link on the way to an absolute path, as the system does when it opens
// it: out names the same file with no link left in it, except the last component when keepLast
// is set (removing or renaming acts on a link itself, not on what it points to). Components that
// do not exist yet are kept as written. False for a loop of links or a result that does not fit.
bool ResolveLinks(const char* path, char* out, size_t size, bool keepLast) {
  std::string done;  // resolved so far, without a trailing "/" ("" is the root)
  std::string rest = path;
  size_t at = 0;
  int links = 0;
  for (;;) {
    while (at < rest.size() && rest[at] == '/') ++at;
    if (at >= rest.size()) break;
    const size_t start = at;
    while (at < rest.size() && rest[at] != '/') ++at;
    const std::string_view part(rest.data() + start, at - start);
    if (part == ".") continue;
    if (part == "..") {
      done.resize(done.rfind('/') == std::string::npos ? 0 : done.rfind('/'));
      continue;
    }
    const bool last = rest.find_first_not_of('/', at) == std::string::npos;
    std::string candidate = done;
    candidate += '/';
    candidate += part;
    struct stat st;
    if (!(keepLast && last) && lstat(candidate.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      char target[kPathMax];
      const ssize_t n = ++links > kMaxLinks ? -1 : readlink(candidate.c_str(), target, sizeof target);
      if (n <= 0 || size_t(n) >= sizeof target) return false;
      // The link's text takes its place; a relative one starts from the folder holding the link.
      rest = std::string(target, size_t(n)) + "/" + rest.substr(at);
      at = 0;
      if (target[0] == '/') done.clear();
      continue;
    }
    done = std::move(candidate);
  }
  if (done.empty()) done = "/";
  if (done.size() >= size) return false;
  memcpy(out, done.c_str(), done.size() + 1);
  return true;
}

// When the resolved path lies in the folder (a single file for a file entry) once the folder's
// own links are followed too: out = the folder as named, followed by the rest of the path. The
// caller's view of its places stays as it set them, while no link under the folder is left to
// follow.
bool Rebase(const char* resolved, const char* folder, bool isDirectory, char* out, size_t size) {
  if (!folder || folder[0] != '/') return false;
  char real[kPathMax];
  if (!ResolveLinks(folder, real, sizeof real, false)) return false;
  const size_t len = strcmp(real, "/") == 0 ? 0 : strlen(real);
  if (strncmp(resolved, real, len) != 0) return false;
  const char* rest = resolved + len;
  if (rest[0] != '\0' && (!isDirectory || rest[0] != '/')) return false;
  size_t named = strlen(folder);
  while (named > 0 && folder[named - 1] == '/') --named;
  const size_t restLen = strlen(rest);
  if (named + restLen >= size) return false;
  memcpy(out, folder, named);
  memcpy(out + named, rest, restLen + 1);
  if (out[0] == '\0') strcpy(out, "/");
  return true;
}

// The path (absolute, standardized) with its links followed, under the first folder that admits
// it: the save area; for reading also the bundle and the working directory; then the entries of
// the list. -1 with an empty dest (and a console line) when none does.
int AdmitResolved(char* dest, size_t size, const char* path, FileAccessList list, bool keepLast, const char* name) {
  char resolved[kPathMax];
  if (ResolveLinks(path, resolved, sizeof resolved, keepLast)) {
    const size_t len = strlen(path);
    const bool slash = len > 1 && path[len - 1] == '/';  // a folder named with its "/" keeps it
    auto admit = [&](const char* folder, bool isDirectory) {
      if (!Rebase(resolved, folder, isDirectory, dest, size - (slash ? 1 : 0))) return false;
      if (slash && strcmp(dest, "/") != 0) strcat(dest, "/");
      return true;
    };
    if (admit(g_SaveDirectory, true)) return 0;
    if (list == kFileAccessRead && (admit(g_BundlePath, true) || admit(g_WorkingDirectory, true))) return 0;
    for (const FileAccessEntry* e = g_FileAccessLists[list].load(std::memory_order_acquire); e; e = e->next)
      if (admit(e->path, e->isDirectory)) return 0;
  }
  g_pConsole->Output("File name outside the save area refused: %s\n", name);
  if (size) dest[0] = '\0';
  return -1;
}

// An absolute name outside the working directory keeps its place only inside the save area,
// (for reading) the bundle, or an allow-list entry; "\" separates as "/" does, and ".." is
// resolved before the test so that it cannot climb out of an admitted folder.
int AbsoluteSavePath(char* dest, size_t size, const char* name, FileAccessList list, bool keepLast) {
  char plain[kPathMax], path[kPathMax];
  if (Compose(plain, sizeof plain, "", name, false) != 0 || !StandardizePath(plain, path, sizeof path)) return -1;
  const bool admitted = InFolder(path, g_SaveDirectory) ||
                        (list == kFileAccessRead && InFolder(path, g_BundlePath)) ||
                        FileAccess_IsAllowed(list, path);
  if (!admitted) {
    g_pConsole->Output("File name outside the save area refused: %s\n", name);
    return -1;
  }
  return AdmitResolved(dest, size, path, list, keepLast, name);
}

int SavePath(char* dest, size_t size, const char* name, FileAccessList list, bool keepLast = false) {
  if (size) dest[0] = '\0';
  if (!name) return -1;
  const char* rest = name;
  if (IsSeparator(name[0])) {
    if (!StartsWith(name, g_WorkingDirectory)) return AbsoluteSavePath(dest, size, name, list, keepLast);
    rest = name + strlen(g_WorkingDirectory);
  }
  if (!g_SaveDirectory[0]) return -1;
  if (Path_ClimbsOut(rest)) {
    g_pConsole->Output("File name leaves the save area: %s\n", name);
    return -1;
  }
  char path[kPathMax];
  if (Compose(path, sizeof path, g_SaveDirectory, rest, false) != 0) return -1;
  return AdmitResolved(dest, size, path, list, keepLast, name);
}

void UpdateCacheDirectory() {
  g_CacheDirectory[0] = '\0';
  if (!g_DataFolder[0] || !g_BundleIdentifier[0]) return;
  char path[kPathMax];
  const int n = snprintf(path, sizeof path, "%sCaches/%s/com.torvikworks.runner/", g_DataFolder, g_BundleIdentifier);
  if (n > 0 && size_t(n) < sizeof path) SetFolder(g_CacheDirectory, path, true);
}

// Opens a regular file for reading and gives its size; errno tells why when it cannot.
FILE* OpenRegularFile(const char* path, int64_t* size) {
  FILE* f = fopen(path, "rb");
  if (!f) return nullptr;
  struct stat st;
  const bool known = fstat(fileno(f), &st) == 0;
  if (known && S_ISREG(st.st_mode)) {
    if (size) *size = st.st_size;
    return f;
  }
  const int err = !known ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  fclose(f);
  errno = err;
  return nullptr;
}

// The folder's entry of a rename reaches the disk only when the folder itself is synced.
void SyncFolder(const char* path, size_t length) {
  std::string folder(path, length);
  const int fd = open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Writes every byte to the open file; false (errno set) when one does not arrive.
bool WriteAll(int fd, const void* data, int64_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (int64_t done = 0; done < length;) {
    const ssize_t w = write(fd, bytes + done, size_t(std::min<int64_t>(length - done, int64_t(1) << 30)));
    if (w > 0) done += w;
    else if (w == 0) return errno = ENOSPC, false;
    else if (errno != EINTR) return false;
  }
  return true;
}

// Writes the whole file under a temporary name beside the target, syncs it and only then renames
// it over the target. A write that fails halfway (a full disk, a quota, a size limit) therefore
// leaves the previous file whole, where writing in place would have left it cut short; and no
// reader ever sees a half-written file. errno tells why on failure.
bool WriteReplacing(const char* path, const void* data, int64_t length) {
  struct Whole {
    const void* data;
    int64_t length;
  } whole{data, length};
  return LoadSave_WriteReplacingWith(
      path, [](int fd, void* user) { return WriteAll(fd, static_cast<Whole*>(user)->data, static_cast<Whole*>(user)->length); },
      &whole);
}

}  // namespace

bool LoadSave_WriteAll(int fd, const void* data, int64_t length) { return WriteAll(fd, data, length); }

bool LoadSave_WriteReplacingWith(const char* path, bool (*fill)(int fd, void* user), void* user) {
  static std::atomic<uint32_t> s_Serial{0};
  const char* slash = strrchr(path, '/');
  if (!slash || !slash[1]) {
    errno = EISDIR;
    return false;
  }
  struct stat st;
  const bool exists = stat(path, &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    // Not a file to replace (a device such as /dev/full, a pipe, a folder): written in place,
    // or refused by the system, as an ordinary open would be.
    const int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fill(fd, user);
    const int error = errno;
    close(fd);
    errno = error;
    return ok;
  }
  // A dot name (file_find_first's patterns do not match it), unique in the process and across
  // processes (one left by a run that died is stepped over); the target's name is cut so that
  // the whole stays within a name's 255 bytes.
  char temp[kPathMax];
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
    const int n = snprintf(temp, sizeof temp, "%.*s.%.64s.%d.%u.kvtmp", int(slash + 1 - path), path, slash + 1,
                           int(getpid()), s_Serial.fetch_add(1, std::memory_order_relaxed));
    if (n < 0 || size_t(n) >= sizeof temp) {
      errno = ENAMETOOLONG;
      return false;
    }
    fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  // A file written again keeps its permissions, as writing it in place would.
  if (exists) fchmod(fd, st.st_mode & 07777);
  bool ok = fill(fd, user) && fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && ok) ok = false, error = errno;
  if (ok && rename(temp, path) != 0) ok = false, error = errno;
  if (!ok) {
    unlink(temp);
    errno = error;
    return false;
  }
  SyncFolder(path, size_t(slash - path));
  return true;
}

void LoadSave_SetBundlePath(const char* path) { SetFolder(g_BundlePath, path, true); }
void LoadSave_SetSaveDirectory(const char* path) { SetFolder(g_SaveDirectory, path, true); }
void LoadSave_SetCacheDirectory(const char* path) { SetFolder(g_CacheDirectory, path, true); }
void LoadSave_SetTempDirectory(const char* path) { SetFolder(g_TempDirectory, path, false); }
void LoadSave_SetWorkingDirectory(const char* path) { SetFolder(g_WorkingDirectory, path, true); }

const char* GetBundlePath() { return g_BundlePath; }
const char* Platform_GetSaveDirectory() { return g_SaveDirectory; }
const char* Platform_GetCacheDirectory() { return g_CacheDirectory[0] ? g_CacheDirectory : nullptr; }
const char* LoadSave_GetWorkingDirectory() { return g_WorkingDirectory; }

void LoadSave_SetDataFolder(const char* path) {
  SetFolder(g_DataFolder, path, true);
  char documents[kPathMax];
  const int n = snprintf(documents, sizeof documents, "%sDocuments/", g_DataFolder);
  LoadSave_SetSaveDirectory(g_DataFolder[0] && n > 0 && size_t(n) < sizeof documents ? documents : nullptr);
  UpdateCacheDirectory();
}

void LoadSave_SetBundleIdentifier(const char* identifier) {
  snprintf(g_BundleIdentifier, sizeof g_BundleIdentifier, "%s", identifier ? identifier : "");
  for (char* p = g_BundleIdentifier; *p; ++p)
    if (IsSeparator(*p)) *p = '_';
  if (!strcmp(g_BundleIdentifier, ".") || !strcmp(g_BundleIdentifier, "..")) g_BundleIdentifier[0] = '\0';
  UpdateCacheDirectory();
}

const char* Platform_GetExecutablePath() {
  static const char* const s_path = [] {
    static char path[kPathMax];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    return path;
  }();
  return s_path;
}

void LoadSave_ApplyOptions(IniFile*) {}

void FileAccess_AllowPath(FileAccessList list, const char* path, bool isDirectory) {
  if (!path || path[0] != '/' || (list != kFileAccessRead && list != kFileAccessWrite)) return;
  char clean[kPathMax];
  if (!StandardizePath(path, clean, sizeof clean)) return;
  auto* entry = new FileAccessEntry{nullptr, String_Duplicate(clean), isDirectory};
  std::atomic<FileAccessEntry*>& head = g_FileAccessLists[list];
  entry->next = head.load(std::memory_order_relaxed);
  while (!head.compare_exchange_weak(entry->next, entry, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

bool FileAccess_IsAllowed(FileAccessList list, const char* path) {
  if (!path || path[0] != '/' || (list != kFileAccessRead && list != kFileAccessWrite)) return false;
  char clean[kPathMax];
  if (!StandardizePath(path, clean, sizeof clean)) return false;
  for (const FileAccessEntry* e = g_FileAccessLists[list].load(std::memory_order_acquire); e; e = e->next)
    if (EntryAdmits(e, clean)) return true;
  return false;
}

const char* Platform_GetTempDirectory() {
  if (!g_TempDirectory[0]) {
    const char* tmp = getenv("TMPDIR");
    SetFolder(g_TempDirectory, tmp && tmp[0] ? tmp : "/tmp", false);
  }
  return g_TempDirectory;
}

int LoadSave_MakeSavePath(char* dest, size_t size, const char* name) {
  return SavePath(dest, size, name, kFileAccessWrite);
}

int LoadSave_MakeSaveReadPath(char* dest, size_t size, const char* name) {
  return SavePath(dest, size, name, kFileAccessRead);
}

int LoadSave_MakeSaveNamePath(char* dest, size_t size, const char* name) {
  return SavePath(dest, size, name, kFileAccessWrite, true);
}

int LoadSave_MakeBundlePath(char* dest, size_t size, const char* name) {
  if (size) dest[0] = '\0';
  if (!name || !g_BundlePath[0]) return -1;
  const char* base = g_WorkingDirectory[0] ? g_WorkingDirectory : g_BundlePath;
  char joined[2 * kPathMax];
  if (Compose(joined, sizeof joined, IsSeparator(name[0]) ? "" : base, name, false) != 0) return -1;
  char path[kPathMax];
  if (!StandardizePath(joined, path, sizeof path)) return -1;

  const size_t workLen = strlen(g_WorkingDirectory);
  char mapped[kPathMax];
  if (StartsWith(path, g_WorkingDirectory)) {
    char head[kPathMax];
    memcpy(head, path, workLen);
    head[workLen] = '\0';
    if (Compose(mapped, sizeof mapped, head, path + workLen, true) != 0) return -1;
  } else if (StartsWith(path, g_BundlePath)) {
    // Names under the bundle root are looked up inside the working directory.
    if (Compose(mapped, sizeof mapped, base, path + strlen(g_BundlePath), true) != 0) return -1;
  } else {
    return -1;
  }
  return AdmitResolved(dest, size, mapped, kFileAccessRead, false, name);
}

uint8_t* ReadWholeFile(const char* path, int64_t* length) {
  int64_t size = 0;
  FILE* f = OpenRegularFile(path, &size);
  if (!f) {
    g_pConsole->Output("Unable to open file %s (%s)\n", path, strerror(errno));
    return nullptr;
  }
  static_assert(sizeof(size_t) >= sizeof(int64_t), "file sizes are counted in 64 bits");
  auto* block = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(static_cast<size_t>(size) + 1));
  if (!block) {
    fclose(f);
    return nullptr;
  }
  setvbuf(f, nullptr, _IOFBF, 32 * 1024);
  int64_t got = 0;
  while (got < size) {
    const size_t want = static_cast<size_t>(size - got);
    const size_t n = fread(block + got, 1, want, f);
    if (n < want) g_pConsole->Output("read underflow detected\n");
    if (n == 0) break;
    got += n;
  }
  fclose(f);
  block[got] = 0;  // a file that shrank while read gives what was read, never stale bytes
  if (length) *length = got;
  return block;
}

uint8_t* LoadSave_ReadSaveFile(const char* name, int64_t* length) {
  char path[kPathMax];
  LoadSave_MakeSaveReadPath(path, sizeof path, name);
  return ReadWholeFile(path, length);
}

uint8_t* LoadSave_ReadBundleFile(const char* name, int64_t* length) {
  char path[kPathMax];
  LoadSave_MakeBundlePath(path, sizeof path, name);
  return ReadWholeFile(path, length);
}

bool LoadSave_WriteFile(const char* name, const void* data, int64_t length) {
  if (length < 0 || (length > 0 && !data)) return false;
  char path[kPathMax];
  if (LoadSave_MakeSavePath(path, sizeof path, name) != 0) return false;
  File_EnsureDirectory(path);
  if (WriteReplacing(path, data, length)) return true;
  g_pConsole->Output("Unable to write file %s (%s)\n", path, strerror(errno));
  return false;
}

int LoadSave_OpenError(const char* path) {
  FILE* f = OpenRegularFile(path, nullptr);
  if (!f) return errno ? errno : EINVAL;
  fclose(f);
  return 0;
}

static bool FileOpens(const char* path) { return LoadSave_OpenError(path) == 0; }

bool LoadSave_SaveFileExists(const char* name) {
  char path[kPathMax];
  return LoadSave_MakeSaveReadPath(path, sizeof path, name) == 0 && FileOpens(path);
}

bool LoadSave_BundleFileExists(const char* name) {
  char path[kPathMax];
  return LoadSave_MakeBundlePath(path, sizeof path, name) == 0 && FileOpens(path);
}

bool LoadSave_DeleteSaveFile(const char* name) {
  char path[kPathMax];
  return LoadSave_MakeSaveNamePath(path, sizeof path, name) == 0 && remove(path) == 0;
}

bool LoadSave_ReadFileWithCallback(const char* name, LoadSaveFileCallback callback, void* user) {
  if (!name || !callback) return false;
  int64_t size = 0;
  uint8_t* block = LoadSave_ReadBundleFile(name, &size);
  callback(block, block ? size : 0, user);
  return true;
}

bool File_EnsureDirectory(const char* path) {
  char dir[kPathMax] = {};
  snprintf(dir, sizeof dir, "%s", path);
  char* cut = nullptr;
  for (char* p = dir; *p; ++p)
    if (IsSeparator(*p)) cut = p;
  if (!cut) return false;
  *cut = '\0';
  return CreateDirectoryRecursive(dir);
}

void LoadSave_InstallHooks() {
  g_LoadSaveHooks.SaveFileExists = LoadSave_SaveFileExists;
  g_LoadSaveHooks.ReadSaveFile = LoadSave_ReadSaveFile;
  g_LoadSaveHooks.ReadBundleFile = LoadSave_ReadBundleFile;
  g_LoadSaveHooks.WriteFile = LoadSave_WriteFile;
  g_DirectoryHooks.getTempPath = Platform_GetTempDirectory;
  g_DirectoryHooks.getCachePath = Platform_GetCacheDirectory;
  g_DirectoryHooks.allowPath = FileAccess_AllowPath;
}
