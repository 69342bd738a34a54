/*
 * Keeps the high-score table in one global array and converts it to and from its file form. Adding
 * a score relies on the entries being in descending order, shifts the lower ones down and marks
 * the table dirty. Saving does nothing unless that mark is set, and loading hands the file's bytes
 * to the same parser that callers can use directly. Each entry owns its name, so replacing one
 * frees the old text.
 */
#include "runner/Run_Score.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/system/DebugConsole.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/RefString.h"
#include "io/LoadSave.h"

HighScoreEntry g_HighScores[kHighScoreCount];
bool g_HighScoreDirty = false;

namespace {

constexpr char kFileName[] = "hiscore.dat";
constexpr uint32_t kMagic = 0x43534948;  // "HISC"
constexpr uint32_t kLongestName = 256;

char* CopyText(const char* text, size_t n) {
  char* copy = static_cast<char*>(KV_ALLOC_NOCLEAR(n + 1));
  if (!copy) return nullptr;
  memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

void SetName(HighScoreEntry& e, char* name) {
  KV_FREE(e.name);
  e.name = name;
}

uint32_t Read32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
  out.insert(out.end(), b, b + 4);
}

}  // namespace

RefString* HighScore_DefaultName() {
  static RefString* name = RefString::NewCopy("<nobody>");
  return name;
}

void HighScore_Clear() {
  const RefString* def = HighScore_DefaultName();
  for (HighScoreEntry& e : g_HighScores) {
    SetName(e, CopyText(def->m_Text, size_t(def->m_Length)));
    e.score = 0;
  }
}

void HighScore_Add(const char* name, int32_t score) {
  // Equal scores are passed over: with 50, 40, 40, 10, a new 40 gets index 3, below the earlier
  // ones.
  int place = 0;
  while (place < kHighScoreCount && g_HighScores[place].score >= score) ++place;
  if (place == kHighScoreCount) return;
  // The shift overwrites the last entry, so its name is freed first.
  KV_FREE(g_HighScores[kHighScoreCount - 1].name);
  memmove(&g_HighScores[place + 1], &g_HighScores[place], sizeof(HighScoreEntry) * (kHighScoreCount - 1 - place));
  // Assigned without SetName: the old pointer here now belongs to the entry below, or was just
  // freed when place is 9.
  g_HighScores[place] = {name ? CopyText(name, strlen(name)) : nullptr, score};
  g_HighScoreDirty = true;
}

int32_t HighScore_GetValue(int32_t place) {
  return place >= 1 && place <= kHighScoreCount ? g_HighScores[place - 1].score : 0;
}

const char* HighScore_GetName(int32_t place) {
  return place >= 1 && place <= kHighScoreCount ? g_HighScores[place - 1].name : nullptr;
}

std::vector<uint8_t> HighScore_ToBytes() {
  std::vector<uint8_t> out;
  Put32(out, kMagic);
  // Placeholder for the total size, patched in once the length is known.
  Put32(out, 0);
  for (const HighScoreEntry& e : g_HighScores) {
    const uint32_t n = e.name ? uint32_t(strlen(e.name)) : 0;
    Put32(out, n);
    out.insert(out.end(), e.name, e.name + n);
    // A 5-byte name gets 3 bytes of padding, an 8-byte one none.
    out.insert(out.end(), (4 - n % 4) % 4, 0xF0);
    Put32(out, uint32_t(e.score));
  }
  const uint32_t size = uint32_t(out.size());
  memcpy(&out[4], &size, 4);
  return out;
}

void HighScore_Save() {
  if (!g_HighScoreDirty) return;
  g_HighScoreDirty = false;
  const std::vector<uint8_t> out = HighScore_ToBytes();
  char path[2048];
  if (LoadSave_MakeSavePath(path, sizeof path, kFileName) != 0) return;
  File_EnsureDirectory(path);
  FILE* f = fopen(path, "wb");
  if (!f) {
    g_pConsole->Output("High scores could not be written to %s\n", path);
    return;
  }
  const bool written = fwrite(out.data(), 1, out.size(), f) == out.size();
  // Closing flushes buffered data, so its failure counts as a failed write too.
  if (fclose(f) != 0 || !written) g_pConsole->Output("High scores could not be written to %s\n", path);
}

void HighScore_Read(const uint8_t* file, int64_t length) {
  // The length test comes first, so both header reads stay inside the bytes.
  if (length < 8 || Read32(file) != kMagic || Read32(file + 4) > uint64_t(length)) return;
  const uint64_t end = Read32(file + 4);
  uint64_t at = 8;
  for (HighScoreEntry& e : g_HighScores) {
    if (at + 4 > end) break;
    const uint32_t n = Read32(file + at);
    at += 4;
    SetName(e, nullptr);
    // Stopping here leaves this name null and the later entries unchanged.
    if (n > kLongestName || at + n > end) break;
    if (n) e.name = CopyText(reinterpret_cast<const char*>(file + at), n);
    // Skips the padding as well: n = 5 advances 8.
    at += (uint64_t(n) + 3) / 4 * 4;
    if (at + 4 > end) break;
    e.score = int32_t(Read32(file + at));
    at += 4;
  }
}

void HighScore_Load() {
  g_HighScoreDirty = false;
  int64_t length = 0;
  uint8_t* file = LoadSave_SaveFileExists(kFileName) ? LoadSave_ReadSaveFile(kFileName, &length) : nullptr;
  if (!file) return;
  HighScore_Read(file, length);
  KV_FREE(file);
}
