// The high-score table: the ten best scores with their players' names, kept in the save area as
// "hiscore.dat" ("HISC", the file size, then per entry a name length, the name padded with 0xF0
// bytes to a multiple of 4, and the score; all little-endian).
#pragma once
#include <cstdint>
#include <vector>

struct RefString;

constexpr int kHighScoreCount = 10;

struct HighScoreEntry {
  char* name;  // owned, or null for none
  int32_t score;
};
extern HighScoreEntry g_HighScores[kHighScoreCount];
extern bool g_HighScoreDirty;  // changed since the last load or save

// "<nobody>", made once.
RefString* HighScore_DefaultName();

// Every entry becomes the default name with score 0; the dirty flag is left alone.
void HighScore_Clear();
// Inserts before the first entry with a strictly lower score; nothing when there is none.
void HighScore_Add(const char* name, int32_t score);
// Place 1..10; 0 and null outside the table.
int32_t HighScore_GetValue(int32_t place);
const char* HighScore_GetName(int32_t place);
// Writes "hiscore.dat" when dirty; clears the dirty flag.
void HighScore_Save();
// The table in the file's form.
std::vector<uint8_t> HighScore_ToBytes();
// Reads the table from the bytes of a high-score file when they are one (magic, size field
// within the length); never reads past the size field's end. The dirty flag is left alone.
void HighScore_Read(const uint8_t* file, int64_t length);
// Reads "hiscore.dat" when it is one (magic, size field within the bytes read); never reads past
// its end. Clears the dirty flag.
void HighScore_Load();
