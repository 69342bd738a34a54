/*
 * Reads the language chunk into g_Languages in two steps: the counts and offsets are checked
 * against the chunk and the file, then the pointer arrays are filled. The arrays are owned here,
 * but the texts stay in the data file, so the table must not be used after that file is freed.
 */
#include "runner/Language_Manager.h"

#include "foundation/memory/MemoryManager.h"
#include "runner/Runner_Form.h"

LanguageTable g_Languages;

namespace {

const char* TextAt(const uint8_t* p) {
  const uint32_t offset = WAD_ReadU32(p);
  return offset ? reinterpret_cast<const char*>(g_pGameFile + offset) : nullptr;
}

// Every offset of the chunk from byte 12 on names a text inside the file.
bool OffsetsInFile(const uint8_t* p, uint64_t end) {
  // Offset 0 passes this test and later becomes a null text.
  for (uint64_t at = 12; at < end; at += 4)
    if (WAD_ReadU32(p + at) >= g_GameFileSize) return false;
  return true;
}

}  // namespace

void Language_Free() {
  for (int32_t i = 0; i < g_Languages.languageCount; ++i) KV_FREE(g_Languages.languages[i].texts);
  KV_FREE(g_Languages.languages);
  KV_FREE(g_Languages.keys);
  g_Languages = LanguageTable{};
}

bool LANG_Load(const uint8_t* p, uint32_t length) {
  // A reload drops the old table first, so a failed load leaves an empty table, not the previous
  // one.
  Language_Free();
  if (length < 12) {
    WAD_LoadError("Error on load\nLANG chunk too short\n");
    return false;
  }
  const int32_t languages = int32_t(WAD_ReadU32(p + 4)), keys = int32_t(WAD_ReadU32(p + 8));
  // A chunk without languages or keys is valid and leaves the table empty. A count of 2^31 or more
  // turns negative in the cast and ends here as well.
  if (languages < 1 || keys < 1) {
    g_Languages.current = -1;
    return true;
  }
  // Three keys and two languages need 12 + 12 + (8 + 12) * 2 = 64 bytes.
  const uint64_t end = 12 + 4 * uint64_t(keys) + (8 + 4 * uint64_t(keys)) * uint64_t(languages);
  // The length test must come first, since OffsetsInFile reads the chunk up to `end`.
  if (end > length || !OffsetsInFile(p, end)) {
    WAD_LoadError("Error on load\nLANG table runs past the chunk or the file\n");
    return false;
  }
  LanguageTable& t = g_Languages;
  t.keys = static_cast<const char**>(KV_ALLOC(size_t(keys) * sizeof(char*)));
  t.languages = static_cast<LanguageRecord*>(KV_ALLOC(size_t(languages) * sizeof(LanguageRecord)));
  if (!t.keys || !t.languages) {
    Language_Free();
    return false;
  }
  t.keyCount = keys;
  for (int32_t k = 0; k < keys; ++k) t.keys[k] = TextAt(p + 12 + 4 * k);
  const uint8_t* record = p + 12 + 4 * uint64_t(keys);
  for (int32_t l = 0; l < languages; ++l, record += 8 + 4 * uint64_t(keys)) {
    LanguageRecord& r = t.languages[l];
    r.first = TextAt(record);
    r.second = TextAt(record + 4);
    r.texts = static_cast<const char**>(KV_ALLOC(size_t(keys) * sizeof(char*)));
    if (!r.texts) break;
    // Counted only once its text array exists, so Language_Free never frees an unset pointer.
    t.languageCount = l + 1;
    for (int32_t k = 0; k < keys; ++k) r.texts[k] = TextAt(record + 8 + 4 * k);
  }
  t.current = 0;
  return true;
}
