// An ini text held as named sections of named keys with text values. Names and values are byte
// strings compared byte for byte; sections and keys remember the order in which they first
// appeared, and the text written back follows that order.
#pragma once
#include <cstdint>
#include <string_view>
#include <unordered_map>

struct IniKey {
  char* name;
  char* value;  // never null: an empty text at least
  int32_t id;
};

struct IniSection {
  char* name;
  int32_t nextKeyId;
  int32_t id;
  std::unordered_map<std::string_view, IniKey*> keys;  // views into the keys' own names
};

class IniFile {
 public:
  // Reads the file (from the save area when it has one of that name, else from the bundle)
  // and parses it. With readNow the read happens here, from the bundle when fromBundle is set.
  IniFile(const char* fileName, bool readNow, bool fromBundle);
  IniFile();  // empty; filled by SetText
  ~IniFile();  // writes nothing: call WriteToString first to keep changes
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  int SetText(const char* text);
  int Parse();

  IniSection* FindSection(const char* section) const;
  IniKey* GetKey(const char* section, const char* key) const;
  int32_t ReadInt(const char* section, const char* key, int32_t defaultValue) const;

  int WriteKey(const char* section, const char* key, const char* value);
  int DeleteKey(const char* section, const char* key);
  int DeleteSection(const char* section);

  int64_t GetTextSize() const;
  // The whole text, NUL-terminated, owned by the caller (MemoryManager::Free). When anything
  // changed it is also written to the object's file; a failed write keeps the object modified
  // so that the next call tries again.
  char* WriteToString();

  bool IsModified() const { return m_modified; }
  const char* GetFileName() const { return m_fileName; }

 private:
  IniSection* ParseSection();
  IniKey* ParseKey();
  void Skip();
  bool ReadFile(bool fromBundle);
  void AddParsedKey(IniSection* section, IniKey* key);
  IniSection* NewSection(const char* name, size_t length);

  char* m_fileName = nullptr;
  int64_t m_textLength = 0;
  int64_t m_position = 0;
  uint8_t* m_text = nullptr;
  int32_t m_lineFeeds = 0;
  bool m_modified = false;
  int32_t m_nextSectionId = 0;
  std::unordered_map<std::string_view, IniSection*> m_sections;  // views into the sections' names
};
