/*
 * Turns ini text into sections and keys held in memory, answers lookups and edits on them, and
 * writes them back as text. Parse makes one pass over m_text: Skip, ParseSection and ParseKey
 * share m_position and m_lineFeeds, and each goes on where the one before it stopped. The text is
 * released after the pass, so lookups and edits work on the maps alone. Those maps are keyed by
 * views into names the records own, so a record has to leave its map before its name is freed,
 * unless the map itself is about to go.
 */
#include "foundation/formats/IniFile.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/system/DebugConsole.h"
#include "foundation/system/LoadSaveHooks.h"
#include "foundation/memory/MemoryManager.h"

namespace {

// Takes a length because names and values are cut from the middle of m_text, where no terminator
// follows them.
char* CopyText(const void* bytes, size_t length) {
  auto* text = static_cast<char*>(KV_ALLOC_NOCLEAR(length + 1));
  memcpy(text, bytes, length);
  text[length] = '\0';
  return text;
}

// A null text becomes an allocated empty one, so a key written with a null value still has a text
// that strlen and strtoll can read.
char* CopyText(const char* text) { return text ? CopyText(text, strlen(text)) : CopyText("", 0); }

void FreeKey(IniKey* key) {
  KV_FREE(key->name);
  KV_FREE(key->value);
  delete key;
}

void FreeSection(IniSection* section) {
  for (auto& entry : section->keys) FreeKey(entry.second);
  KV_FREE(section->name);
  delete section;
}

bool IsBlank(uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsLineEnd(uint8_t c) { return c == '\n' || c == '\r'; }
bool IsNameTail(uint8_t c) { return IsBlank(c) || c == '#' || c == ';'; }

// The records of a map in the order of their ids, which is the order they first appeared in.
template <typename Record>
std::vector<Record*> InIdOrder(const std::unordered_map<std::string_view, Record*>& map) {
  std::vector<Record*> records;
  records.reserve(map.size());
  for (auto& entry : map) records.push_back(entry.second);
  std::sort(records.begin(), records.end(), [](Record* a, Record* b) { return a->id < b->id; });
  return records;
}

char* Append(char* out, const char* text) {
  const size_t length = strlen(text);
  memcpy(out, text, length);
  return out + length;
}

}  // namespace

IniFile::IniFile() = default;

IniFile::IniFile(const char* fileName, bool readNow, bool fromBundle) {
  if (fileName) m_fileName = CopyText(fileName);
  if (readNow && m_fileName) ReadFile(fromBundle || !LoadSaveHook::SaveFileExists(m_fileName));
  // Parse reads the file itself when there is still no text. That covers readNow being off and a
  // first read that failed: the save file is then taken if it exists, else the bundle.
  Parse();
}

IniFile::~IniFile() {
  KV_FREE(m_fileName);
  KV_FREE(m_text);
  for (auto& entry : m_sections) FreeSection(entry.second);
}

bool IniFile::ReadFile(bool fromBundle) {
  int64_t length = 0;
  // Overwrites m_text without freeing it, so it may be called only while m_text is null.
  m_text = fromBundle ? LoadSaveHook::ReadBundleFile(m_fileName, &length)
                      : LoadSaveHook::ReadSaveFile(m_fileName, &length);
  m_textLength = m_text ? length : 0;
  return m_text != nullptr;
}

int IniFile::SetText(const char* text) {
  KV_FREE(m_text);
  if (!text) text = "";
  m_textLength = static_cast<int64_t>(strlen(text));
  m_text = reinterpret_cast<uint8_t*>(CopyText(text, m_textLength));
  return Parse();
}

// Returns 0 only when there is no text and none can be read; a text without sections still gives
// 1. Sections already held are not cleared, so a second SetText adds sections with new names and
// drops those whose names are taken.
int IniFile::Parse() {
  if (!m_text && !(m_fileName && ReadFile(!LoadSaveHook::SaveFileExists(m_fileName)))) return 0;
  m_position = 0;
  m_lineFeeds = 0;
  if (m_textLength > 2 && m_text[0] == 0xEF && m_text[1] == 0xBB && m_text[2] == 0xBF) m_position = 3;

  // A repeated header starts a section that is parsed like any other and then dropped, with
  // its keys; the first section of that name stays as it was.
  IniSection* current = nullptr;
  bool kept = false;
  auto enter = [&](IniSection* section) {
    // A dropped section lives until the next one is entered, because its keys need a section to go
    // to while they are parsed.
    if (current && !kept) FreeSection(current);
    section->id = m_nextSectionId++;
    current = section;
    kept = m_sections.emplace(section->name, section).second;
  };
  // Looks for the first '[' wherever it stands, so anything before the first header is passed over
  // and current is set before a key is read.
  if (IniSection* first = ParseSection()) enter(first);
  while (m_position < m_textLength) {
    // A null key means a header is next, the text is used up or a key was dropped. After "a=\n[b]"
    // the dropped key leaves m_position on the '[', so the header is read in the same pass.
    if (IniKey* key = ParseKey()) {
      AddParsedKey(current, key);
    } else if (m_position < m_textLength && m_text[m_position] == '[') {
      if (IniSection* section = ParseSection()) enter(section);
    }
  }
  if (current && !kept) FreeSection(current);

  KV_FREE(m_text);
  m_text = nullptr;
  m_textLength = 0;
  return 1;
}

// The first value of a repeated key wins; the repeat still uses up an id.
void IniFile::AddParsedKey(IniSection* section, IniKey* key) {
  if (!section) return FreeKey(key);
  key->id = section->nextKeyId++;
  if (!section->keys.emplace(key->name, key).second) FreeKey(key);
}

// Moves to the next byte that is neither blank nor comment, or to the end. A comment adds one to
// m_lineFeeds even when the text ends with it; ParseKey compares the count to see whether a value
// is on the key's line.
void IniFile::Skip() {
  while (m_position < m_textLength) {
    const uint8_t c = m_text[m_position];
    if (c == '#' || c == ';') {
      // A comment runs to the line end; "\r\n" is one line end.
      ++m_position;
      while (m_position < m_textLength && !IsLineEnd(m_text[m_position])) ++m_position;
      if (m_position < m_textLength) {
        const bool pair = m_text[m_position] == '\r' && m_position + 1 < m_textLength &&
                          m_text[m_position + 1] == '\n';
        m_position += pair ? 2 : 1;
      }
      ++m_lineFeeds;
    } else if (IsBlank(c)) {
      // Counting '\n' alone makes "\r\n" one line end and not two.
      m_lineFeeds += c == '\n';
      ++m_position;
    } else {
      return;
    }
  }
}

IniSection* IniFile::NewSection(const char* name, size_t length) {
  auto* section = new IniSection;
  section->name = CopyText(name, length);
  section->nextKeyId = 0;
  section->id = 0;
  return section;
}

IniSection* IniFile::ParseSection() {
  Skip();
  const uint8_t* end = m_text + m_textLength;
  // The name is every byte between the brackets, spaces included. Without a closing bracket the
  // rest of the text is given up, which also ends the loop in Parse.
  auto* open = static_cast<const uint8_t*>(memchr(m_text + m_position, '[', end - (m_text + m_position)));
  auto* close = open ? static_cast<const uint8_t*>(memchr(open + 1, ']', end - (open + 1))) : nullptr;
  if (!close) {
    m_position = m_textLength;
    return nullptr;
  }
  m_position = close + 1 - m_text;
  return NewSection(reinterpret_cast<const char*>(open + 1), close - (open + 1));
}

IniKey* IniFile::ParseKey() {
  Skip();
  if (m_position >= m_textLength || m_text[m_position] == '[') return nullptr;

  // The name runs to the next '=', across line ends if need be.
  const int64_t nameStart = m_position;
  auto* equals = static_cast<const uint8_t*>(memchr(m_text + nameStart, '=', m_textLength - nameStart));
  if (!equals) {
    m_position = m_textLength;
    return nullptr;
  }
  // Blanks and comment signs before the '=' are trimmed: "speed ;=3" gives the name "speed".
  int64_t nameEnd = equals - m_text;
  while (nameEnd > nameStart && IsNameTail(m_text[nameEnd - 1])) --nameEnd;

  // A value that would start on a later line leaves the key without one: the line is dropped.
  m_position = equals + 1 - m_text;
  // An unchanged count also covers text that ends right after the '=', which gives an empty value.
  // "a=;note" is dropped like "a=\n", as Skip counts the comment as a line.
  const int32_t lineFeeds = m_lineFeeds;
  Skip();
  if (m_lineFeeds != lineFeeds) return nullptr;

  int64_t valueStart = m_position, valueEnd = m_position;
  const uint8_t first = m_position < m_textLength ? m_text[m_position] : 0;
  // Quotes keep what a plain value would lose: x=' a;b ' has the value " a;b " with both spaces
  // and the ';'.
  if (first == '"' || first == '\'') {
    // Quoted: up to the same quote or the line end, no escapes; the rest of the line is passed.
    valueStart = valueEnd = m_position + 1;
    while (valueEnd < m_textLength && m_text[valueEnd] != first && !IsLineEnd(m_text[valueEnd])) ++valueEnd;
    m_position = valueEnd;
    if (valueEnd < m_textLength && m_text[valueEnd] == first) {
      while (m_position < m_textLength && !IsLineEnd(m_text[m_position])) ++m_position;
    }
  } else {
    // Plain: up to a comment or the line end, less trailing spaces and tabs.
    while (valueEnd < m_textLength && !IsLineEnd(m_text[valueEnd]) && m_text[valueEnd] != '#' &&
           m_text[valueEnd] != ';')
      ++valueEnd;
    // Stops on the comment sign and not past it, so the next Skip takes the comment: "x = 5 ;
    // fast" gives "5".
    m_position = valueEnd;
    while (valueEnd > valueStart && (m_text[valueEnd - 1] == ' ' || m_text[valueEnd - 1] == '\t')) --valueEnd;
  }

  auto* key = new IniKey;
  key->name = CopyText(m_text + nameStart, nameEnd - nameStart);
  key->value = CopyText(m_text + valueStart, valueEnd - valueStart);
  key->id = 0;
  return key;
}

IniSection* IniFile::FindSection(const char* section) const {
  if (!section) return nullptr;
  auto it = m_sections.find(section);
  return it == m_sections.end() ? nullptr : it->second;
}

IniKey* IniFile::GetKey(const char* section, const char* key) const {
  IniSection* s = FindSection(section);
  if (!s || !key) return nullptr;
  auto it = s->keys.find(key);
  return it == s->keys.end() ? nullptr : it->second;
}

int32_t IniFile::ReadInt(const char* section, const char* key, int32_t defaultValue) const {
  const IniKey* k = GetKey(section, key);
  if (!k) return defaultValue;
  // defaultValue is for a missing key only: text that is no number reads as 0. "12px" gives 12,
  // and "3000000000" is clamped to 2147483647.
  const long long value = strtoll(k->value, nullptr, 10);
  return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

int IniFile::WriteKey(const char* section, const char* key, const char* value) {
  // Set before the command is looked at, so a flush reaches the file write in WriteToString even
  // when no key was changed.
  m_modified = true;
  if (section && strcmp(section, "SYSTEM_COMMAND") == 0) {
    if (key && value && strcmp(key, "INI_FILE_FLUSH") == 0 && strcmp(value, "NOW") == 0)
      KV_FREE(WriteToString());
    return 1;
  }
  if (!section || !key) return 0;

  IniKey* k = GetKey(section, key);
  if (!k) {
    IniSection* s = FindSection(section);
    if (!s) {
      s = NewSection(section, strlen(section));
      s->id = m_nextSectionId++;
      // The view has to be of the section's own copy of the name, since the caller's text may not
      // outlive the call.
      m_sections.emplace(s->name, s);
    }
    k = new IniKey;
    k->name = CopyText(key);
    k->value = nullptr;
    k->id = s->nextKeyId++;
    s->keys.emplace(k->name, k);
  }
  KV_FREE(k->value);
  k->value = CopyText(value);
  return 1;
}

int IniFile::DeleteKey(const char* section, const char* key) {
  IniSection* s = FindSection(section);
  IniKey* k = GetKey(section, key);
  if (!k) return 0;
  // The erase comes first because it still reads the name that FreeKey releases.
  s->keys.erase(k->name);
  FreeKey(k);
  m_modified = true;
  return 1;
}

int IniFile::DeleteSection(const char* section) {
  IniSection* s = FindSection(section);
  if (!s) return 0;
  m_sections.erase(s->name);
  FreeSection(s);
  m_modified = true;
  return 1;
}

// Counts exactly what WriteToString emits, without the terminator: 4 bytes around a section name,
// 5 around a key and its value. Section "a" with b set to 1 gives 5 + 7 = 12. Change both methods
// together, or the buffer no longer fits.
int64_t IniFile::GetTextSize() const {
  int64_t size = 0;
  for (auto& [name, section] : m_sections) {
    size += static_cast<int64_t>(name.size()) + 4;
    for (auto& [keyName, key] : section->keys)
      size += static_cast<int64_t>(keyName.size()) + static_cast<int64_t>(strlen(key->value)) + 5;
  }
  return size;
}

char* IniFile::WriteToString() {
  const int64_t size = GetTextSize();
  auto* text = static_cast<char*>(KV_ALLOC_NOCLEAR(static_cast<size_t>(size) + 1));
  char* out = text;
  for (IniSection* section : InIdOrder(m_sections)) {
    *out++ = '[';
    out = Append(out, section->name);
    out = Append(out, "]\r\n");
    for (IniKey* key : InIdOrder(section->keys)) {
      out = Append(out, key->name);
      // The quotes let '#', ';' and blanks at either end of the value survive the next parse.
      out = Append(out, "=\"");
      out = Append(out, key->value);
      out = Append(out, "\"\r\n");
    }
  }
  *out = '\0';

  if (m_modified) {
    // Text objects have nowhere to write. A failed write leaves the object modified, so the
    // next flush or close tries again instead of dropping the changes.
    if (!m_fileName || LoadSaveHook::WriteFile(m_fileName, text, size))
      m_modified = false;
    else
      g_pConsole->Output("Unable to write ini file %s\n", m_fileName);
  }
  return text;
}
