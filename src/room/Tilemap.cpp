/*
 * Manages the cell array of a tilemap element, which starts as a run-length stream inside the
 * loaded file or as plain words on the heap. Tilemap_DecodeCells swaps the stream for a decoded
 * heap array, and Tilemap_ResizeCells calls it first. Whether m_pTiles points into the file tells
 * the two states apart and decides whether the array may be freed.
 */
#include "room/Tilemap.h"

#include <algorithm>
#include <cstring>

#include "foundation/system/DebugConsole.h"
#include "foundation/memory/MemoryManager.h"
#include "room/Layer.h"
#include "room/LayerPools.h"
#include "runner/Runner_Form.h"

uint32_t Tilemap_Mask(const CLayerTilemapElement* t) { return g_TileMask & t->m_TilemapMask; }

bool Tilemap_CellsCompressed(const CLayerTilemapElement* t) {
  return t->m_pTiles && Wad_ContainsPointer(t->m_pTiles);
}

// A control byte below 0x80 is followed by that many separate words; otherwise one word follows,
// repeated (low 7 bits) + 1 times. For count 5, the bytes 02 A B 82 C give A B C C C. Words past
// count are tallied but not stored, and cells the stream does not reach stay zero.
int64_t Tilemap_DecodeStream(uint32_t* cells, int64_t count, const uint8_t* p, const uint8_t* end) {
  if (count > 0) memset(cells, 0, size_t(count) * sizeof(uint32_t));
  int64_t covered = 0, left = count;
  auto word = [&](const uint8_t* at) {
    uint32_t v;
    memcpy(&v, at, 4);
    return v;
  };
  while (left > 0 && p < end) {
    const uint8_t c = *p++;
    if (c < 0x80) {
      for (int32_t k = 0; k < c; ++k) {
        if (end - p < 4) {
          // Moving p to the end stops the outer loop too, so a cut-off word ends the decoding.
          p = end;
          break;
        }
        if (covered < count) cells[covered] = word(p);
        p += 4;
        ++covered, --left;
      }
    } else {
      if (end - p < 4) break;
      const uint32_t v = word(p);
      p += 4;
      const int64_t n = int64_t(c & 0x7F) + 1;
      for (int64_t k = 0; k < n && covered + k < count; ++k) cells[covered + k] = v;
      covered += n, left -= n;
    }
  }
  if (covered != count)
    g_pConsole->Output("size mismatch got %d expected %d - sz=%d\n", int32_t(covered), int32_t(count), int32_t(left));
  return covered;
}

void Tilemap_DecodeCells(CLayerTilemapElement* t) {
  if (!Tilemap_CellsCompressed(t)) return;
  const uint8_t* stream = reinterpret_cast<const uint8_t*>(t->m_pTiles);
  const int64_t count = int64_t(std::max(t->m_Width, 0)) * std::max(t->m_Height, 0);
  uint32_t* cells = Tilemap_NewCells(t->m_Width, t->m_Height);
  // A refused size leaves the element with null cells, not with the stream.
  t->m_pTiles = cells;
  if (cells) Tilemap_DecodeStream(cells, count, stream, g_pGameFileEnd);
}

uint32_t* Tilemap_NewCells(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return nullptr;
  const int64_t count = int64_t(width) * height;
  if (count > TILEMAP_MAX_CELLS) return nullptr;
  auto* cells = static_cast<uint32_t*>(KV_ALLOC(size_t(count) * sizeof(uint32_t)));
  memset(cells, 0, size_t(count) * sizeof(uint32_t));
  return cells;
}

void Tilemap_ResizeCells(CLayerTilemapElement* t, int32_t value, bool width) {
  // Cells still in the file are decoded first: the copy below reads words, not runs.
  Tilemap_DecodeCells(t);
  if (value == (width ? t->m_Width : t->m_Height)) return;
  const int32_t newW = width ? std::max(value, 1) : std::max(t->m_Width, 1);
  const int32_t newH = width ? std::max(t->m_Height, 1) : std::max(value, 1);
  uint32_t* cells = Tilemap_NewCells(newW, newH);
  if (!cells) return;  // larger than any script map may be: nothing changes
  if (t->m_pTiles) {
    const int32_t rows = std::min(newH, t->m_Height), cols = std::min(newW, t->m_Width);
    // Rows are copied one by one because the row stride changes: going from width 4 to 6, row 1
    // moves from index 4 to index 6, and its two new cells stay zero.
    for (int32_t r = 0; r < rows; ++r)
      if (cols > 0)
        memcpy(cells + int64_t(r) * newW, t->m_pTiles + int64_t(r) * t->m_Width, size_t(cols) * sizeof(uint32_t));
    if (!Wad_ContainsPointer(t->m_pTiles)) KV_FREE(t->m_pTiles);
  }
  t->m_pTiles = cells;
  t->m_Width = newW;
  t->m_Height = newH;
}
