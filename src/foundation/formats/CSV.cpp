/*
 * Turns comma-separated text into a grid of strings in two passes over the file buffer. The first
 * pass only counts rows, which sizes the row table and the grid; the second records row starts and
 * cuts the text in place. Each row is then decoded into a work buffer and stored cell by cell. The
 * row pointers point into the file buffer, so it must outlive the filling.
 */
#include "foundation/formats/CSV.h"

#include <cstring>

#include "foundation/ds/DsGrid.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/system/LoadSaveHooks.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/RValue.h"

namespace {

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// One walk over the text by the quoting rules: the rows found (at most `limit`), their starts
// recorded and their line breaks zeroed when `rows` is given.
int64_t ScanRows(char* text, int64_t length, char** rows, int64_t limit) {
  int64_t count = 0;
  int64_t i = 0;
  while (count < limit) {
    // Takes a run of breaks together: in a, CR, LF, CR, LF, b the second row starts at index 5 and
    // the count is 2.
    while (i < length && IsLineBreak(text[i])) {
      if (rows) text[i] = '\0';
      ++i;
    }
    if (i >= length) break;
    if (rows) rows[count] = text + i;
    ++count;
    // Quoting starts afresh with each row; a quote that is never closed makes the row run to the
    // end of the text.
    bool quoted = false;
    for (; i < length; ++i) {
      const char c = text[i];
      if (c == '"') {
        if (quoted && i + 1 < length && text[i + 1] == '"') ++i;
        else quoted = !quoted;
      } else if (!quoted && IsLineBreak(c)) {
        break;
      }
    }
  }
  // A row that ends the walk early still has its line break cut off.
  if (rows && i < length && IsLineBreak(text[i])) text[i] = '\0';
  return count;
}

// Applies the same quoting rules as SplitFields without decoding, so a,"b,c",d counts as 3 and an
// empty row as 1.
int32_t CountFields(const char* row) {
  int32_t fields = 1;
  bool quoted = false;
  for (const char* p = row; *p; ++p) {
    if (*p == '"') {
      if (quoted && p[1] == '"') ++p;
      else quoted = !quoted;
    } else if (*p == ',' && !quoted) {
      ++fields;
    }
  }
  return fields;
}

// Decodes one row into `work` (at least as long as the row plus one) as zero-terminated fields,
// quotes applied; hands each field to `store` with its column.
template <class Store>
void SplitFields(const char* row, char* work, Store store) {
  int32_t column = 0;
  char* field = work;
  char* out = work;
  bool quoted = false;
  for (const char* p = row;; ++p) {
    const char c = *p;
    if (c == '"') {
      // Inside quotes a pair yields one quote character and both are consumed, so "a""b" decodes
      // to a"b. Each input character writes at most one output character, which bounds the work
      // buffer.
      if (quoted && p[1] == '"') *out++ = *++p;
      else quoted = !quoted;
    } else if ((c == ',' && !quoted) || c == '\0') {
      *out++ = '\0';
      store(column++, field);
      if (c == '\0') return;
      field = out;
    } else {
      *out++ = c;
    }
  }
}

uint8_t* ReadCsvFile(const char* name, int64_t* length) {
  if (LoadSaveHook::SaveFileExists(name)) return LoadSaveHook::ReadSaveFile(name, length);
  return LoadSaveHook::ReadBundleFile(name, length);
}

}  // namespace

char** CSV_SplitRows(char* text, int32_t rowCount, int64_t length) {
  if (!text || length <= 0 || rowCount < 1) return nullptr;
  auto** rows = static_cast<char**>(KV_ALLOC(sizeof(char*) * size_t(rowCount)));
  if (rows) ScanRows(text, length, rows, rowCount);
  return rows;
}

bool CSV_FillGrid(char** rows, int32_t rowCount, int32_t gridIndex) {
  DsGrid* grid = g_DsGrids.Get(gridIndex);
  if (!grid) return false;
  size_t workSize = 0;
  char* work = nullptr;
  for (int32_t y = 0; y < rowCount && y < grid->m_Height; ++y) {
    if (!rows[y]) continue;
    const size_t need = strlen(rows[y]) + 1;
    if (need > workSize) {
      KV_FREE(work);
      // Doubling the need lets somewhat longer rows reuse the buffer: a row of 10 characters needs
      // 11 bytes and gets 22.
      workSize = need * 2;
      work = static_cast<char*>(KV_ALLOC_NOCLEAR(workSize));
      if (!work) return false;
    }
    SplitFields(rows[y], work, [grid, y](int32_t x, const char* field) {
      // A row with fewer fields than the grid is wide leaves its remaining cells as they were.
      if (x >= grid->m_Width) return;
      RValue value{};
      String_New(&value, field);
      grid->SetCell(x, y, &value);
      RValue_Free(&value);
    });
  }
  KV_FREE(work);
  return true;
}

int32_t CSV_Load(const char* name) {
  int64_t length = 0;
  uint8_t* file = ReadCsvFile(name, &length);
  if (!file) return -1;
  char* text = reinterpret_cast<char*>(file);
  if (length >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
    text += 3;
    length -= 3;
  }
  // Passing null for the rows leaves the text unchanged, and the limit keeps the count within 32
  // bits for the casts below.
  const int64_t rowCount = ScanRows(text, length, nullptr, INT32_MAX);
  char** rows = CSV_SplitRows(text, int32_t(rowCount), length);
  if (!rows) {
    KV_FREE(file);
    return -1;
  }
  // The first row alone fixes the width, even when later rows have more fields.
  auto* grid = new DsGrid(CountFields(rows[0]), int32_t(rowCount));
  const int32_t index = g_DsGrids.Add(grid);
  if (index < 0) delete grid;
  const bool filled = index >= 0 && CSV_FillGrid(rows, int32_t(rowCount), index);
  KV_FREE(rows);
  KV_FREE(file);
  if (filled) return index;
  // The slot is emptied along with deleting the grid, so that the index does not go on naming
  // freed memory.
  if (index >= 0) {
    delete grid;
    g_DsGrids.Empty(index);
  }
  return -1;
}
