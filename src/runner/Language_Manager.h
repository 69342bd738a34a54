// The language chunk (LANG): a table of keys and, per language, two names and one text per key,
// all pointing into the data file. Nothing else in the engine reads it yet.
#pragma once
#include <cstdint>

struct LanguageRecord {
  const char* first;
  const char* second;
  const char** texts;  // one per key
};

struct LanguageTable {
  int32_t keyCount = 0;
  int32_t languageCount = 0;
  const char** keys = nullptr;
  LanguageRecord* languages = nullptr;
  int32_t current = -1;
};
extern LanguageTable g_Languages;

// False (with a load error) when the table leaves its chunk or the file.
bool LANG_Load(const uint8_t* payload, uint32_t length);
void Language_Free();
