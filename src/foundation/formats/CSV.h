// Comma-separated text files read into a ds grid of strings: one grid row per line, one column
// per field of the first line. Double quotes open and close quoted sections (two in a row inside
// one stand for a quote character); inside them commas and line breaks are ordinary text. Line
// breaks (CR, LF, CRLF) end rows and empty lines make none; a leading UTF-8 byte-order mark is
// skipped.
#pragma once
#include <cstdint>

// Reads the file from the save area, else the bundle, into a new grid; its index, or -1 when the
// file is missing or holds no row (no grid is made then).
int32_t CSV_Load(const char* name);

// The start of every row (rowCount entries, from the memory manager, freed by the caller); every
// line break outside quoted sections becomes a zero byte, so each row is a zero-terminated text.
// Null when the text is empty or rowCount is below 1.
char** CSV_SplitRows(char* text, int32_t rowCount, int64_t length);

// Fills the grid with the fields of each row (fields beyond its width are dropped); false when
// gridIndex names no live grid.
bool CSV_FillGrid(char** rows, int32_t rowCount, int32_t gridIndex);
