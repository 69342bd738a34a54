/*
 * Holds the table of backgrounds read from the BGND chunk and answers look-ups by index or name.
 * Loading checks all records against the file before it builds a single background; the
 * backgrounds then point straight into the file for their texture-page entry and tile table, so
 * the file's memory has to outlive them. Images made at run time take another path: CreateTexture
 * uploads the bitmap, and MakeTexturePageEntry then builds an entry around that texture. Two
 * vectors of equal length hold backgrounds and names, with null in both for an empty index.
 */
#include "room/Background.h"

#include <cmath>
#include <cstring>

#include "foundation/memory/MemoryManager.h"
#include "foundation/values/RValue.h"
#include "graphics/Bitmap32.h"
#include "graphics/TextureLookup.h"
#include "runner/Runner_Form.h"

namespace {

// Record layout: name, three flags, entry offset and the tileset format (24 bytes); from format
// 2 on ten tileset words, the frame length (64 bits) and the tile table.
constexpr uint64_t kRecordHead = 24;
// 24 + 10 x 4 + 8 = 72, which is also the offset of the tile table within the record.
constexpr uint64_t kTilesetRecord = 72;

// Copies the bytes because a record may start at an unaligned offset.
int32_t I32(const uint8_t* p, uint32_t at) {
  int32_t v;
  memcpy(&v, p + at, 4);
  return v;
}

// Owns the backgrounds. Both vectors are sized together by Background_Load and indexed alike.
std::vector<CBackground*> g_Backgrounds;
std::vector<char*> g_BackgroundNames;

// Entries of the tile table a record declares: tile count x frames, where -1 frames counts as
// one; -1 for counts no table can have.
int64_t TableEntries(int32_t tileCount, int32_t frameCount) {
  if (tileCount < 0 || frameCount < -1) return -1;
  // Both factors are below 2^31, so the 64-bit product cannot overflow, and neither can the byte
  // count that RecordFits derives from it.
  return int64_t(tileCount) * (frameCount == -1 ? 1 : frameCount);
}

// The terminator must lie inside the file as well, since the name is later read as a C string.
// Testing the offset first keeps size - at from wrapping.
bool TextFits(const uint8_t* file, uint64_t size, uint32_t at) {
  return at < size && memchr(file + at, 0, size - at) != nullptr;
}

bool RecordFits(const uint8_t* file, uint64_t size, uint32_t at) {
  // Each size test comes before the first read it covers: the head here, the tileset words further
  // down. Offsets are widened to 64 bits so that the sums cannot wrap.
  if (uint64_t(at) + kRecordHead > size) return false;
  const uint8_t* r = file + at;
  if (I32(r, 0) != 0 && !TextFits(file, size, uint32_t(I32(r, 0)))) return false;
  const uint32_t entry = uint32_t(I32(r, 16));
  if (entry != 0 && uint64_t(entry) + sizeof(TexturePageEntry) > size) return false;
  // Older formats have no tileset part, so nothing beyond the head is checked or read.
  if (I32(r, 20) < 2) return true;
  if (uint64_t(at) + kTilesetRecord > size) return false;
  // For 10 tiles of 4 frames the table has 40 entries or 160 bytes, so the record needs 72 + 160 =
  // 232 bytes from its start.
  const int64_t entries = TableEntries(I32(r, 56), I32(r, 52));
  return entries >= 0 && uint64_t(at) + kTilesetRecord + uint64_t(entries) * 4 <= size;
}

}  // namespace

// ---- CBackground ----

void CBackground::Reset() {
  delete m_pBitmap;
  m_pBitmap = nullptr;
  // An entry from the data file is part of that file and must not be freed; m_TPEBuilt marks the
  // ones allocated by MakeTexturePageEntry.
  if (m_TPEBuilt) KV_FREE(m_pTPE);
  m_pTPE = nullptr;
  m_TPEBuilt = false;
  FreeTexture();
  m_TileWidth = m_TileHeight = m_TileHSep = m_TileVSep = m_TileBorderX = m_TileBorderY = 0;
  m_TileColumns = m_FrameCount = m_TileCount = 0;
  m_TilesetSprite = -1;
  m_FrameLength = 0;
  m_pTileIds = nullptr;
}

void CBackground::LoadFromChunk(const uint8_t* r, const uint8_t* file) {
  Reset();
  const uint32_t entry = uint32_t(I32(r, 16));
  // An offset of 0 means no entry. Otherwise this is the address inside the file, not a copy.
  m_pTPE = entry ? reinterpret_cast<TexturePageEntry*>(const_cast<uint8_t*>(file + entry)) : nullptr;
  m_Width = m_pTPE ? int16_t(m_pTPE->original_width) : 0;
  m_Height = m_pTPE ? int16_t(m_pTPE->original_height) : 0;
  m_Transparent = I32(r, 4) != 0;
  m_Smooth = I32(r, 8) != 0;
  m_Preload = I32(r, 12) != 0;
  // Reset has left the tile fields at zero and m_pTileIds null, so AnimatedTile gives 0 for these
  // formats.
  if (I32(r, 20) < 2) return;
  m_TileWidth = I32(r, 24);
  m_TileHeight = I32(r, 28);
  m_TileHSep = I32(r, 32);
  m_TileVSep = I32(r, 36);
  m_TileBorderX = I32(r, 40);
  m_TileBorderY = I32(r, 44);
  m_TileColumns = I32(r, 48);
  m_FrameCount = I32(r, 52);
  m_TileCount = I32(r, 56);
  m_TilesetSprite = I32(r, 60);
  memcpy(&m_FrameLength, r + 64, 8);
  m_pTileIds = reinterpret_cast<const uint32_t*>(r + kTilesetRecord);
}

int64_t CBackground::GetTexture() const {
  return m_pTPE ? int64_t(reinterpret_cast<intptr_t>(m_pTPE)) : int64_t(m_Texture);
}

void CBackground::DrawPart(float left, float top, float width, float height, float x, float y, float xScale,
                           float yScale, float angle, const uint32_t colours[4], float alpha) {
  const float radians = angle * 3.1415927f / 180.0f;
  if (m_pTPE)
    GR_TPE_DrawPart(m_pTPE, colours, left, top, width, height, x, y, xScale, yScale, radians, alpha);
  else
    GR_Texture_DrawPart(m_Texture, colours, left, top, width, height, x, y, xScale, yScale, radians, alpha);
}

void CBackground::CreateTexture() {
  // Dropping the old texture first lets this be called again after the bitmap changes. A
  // background without a bitmap, such as one just loaded from the file, ends up with -1.
  FreeTexture();
  m_Texture = m_pBitmap ? GR_Texture_CreateFromBitmap(m_pBitmap) : -1;
  if (m_Preload && m_Texture >= 0) GR_Texture_Preload(m_Texture);
}

void CBackground::MakeTexturePageEntry() {
  // An entry from the file stays in place, while one built earlier is replaced. Call this after
  // CreateTexture, because the entry stores the texture id of that moment.
  if ((m_pTPE && !m_TPEBuilt) || !m_pBitmap) return;
  if (m_TPEBuilt) KV_FREE(m_pTPE);
  auto* e = static_cast<TexturePageEntry*>(KV_ALLOC(sizeof(TexturePageEntry)));
  *e = TexturePageEntry{};
  const uint16_t w = uint16_t(m_pBitmap->GetWidth()), h = uint16_t(m_pBitmap->GetHeight());
  e->width = e->cropWidth = e->original_width = w;
  e->height = e->cropHeight = e->original_height = h;
  e->texture = int16_t(m_Texture);
  m_pTPE = e;
  m_TPEBuilt = true;
}

void CBackground::FreeTexture() {
  if (m_Texture >= 0) GR_Texture_Free(m_Texture);
  // The -1 makes a second call do nothing, which Background_FreeAll depends on when Reset comes
  // through here again.
  m_Texture = -1;
}

void CBackground::Delete(CBackground* b) {
  if (!b) return;
  // The class declares no destructor, so a plain delete would leave the bitmap, the built entry
  // and the texture behind.
  b->Reset();
  delete b;
}

uint32_t CBackground::AnimatedTile(uint32_t tile, int32_t frame) const {
  if (!m_pTileIds) return 0;
  const int32_t frames = m_FrameCount == -1 ? 1 : m_FrameCount;
  if (frames <= 0) return 0;  // a table of no entries
  // The remainder of a negative frame is negative in C++, so it is shifted up: with 4 frames,
  // frame -1 becomes 3. For tile 3 that gives entry 3 + 3 x 4 = 15.
  frame %= frames;
  if (frame < 0) frame += frames;
  const uint64_t entry = uint64_t(frame) + uint64_t(tile) * uint64_t(frames);
  // 64-bit arithmetic keeps a huge tile index from wrapping back into the table.
  if (entry >= uint64_t(m_TileCount) * uint64_t(frames)) return 0;
  uint32_t v;
  memcpy(&v, m_pTileIds + entry, 4);
  return v;
}

// ---- The table ----

bool Background_Load(const uint8_t* p, uint32_t length, const uint8_t* file, uint64_t fileSize) {
  // The old table goes first, so every failure below leaves an empty one.
  Background_ResetTable();
  if (length < 4) {
    WAD_LoadError("Error on load\nBGND chunk is too short\n");
    return false;
  }
  const uint32_t count = uint32_t(I32(p, 0));
  // A count of 2 needs 4 + 2 x 4 = 12 bytes of chunk. The 64-bit sum keeps a huge count from
  // wrapping past this test.
  if (uint64_t(count) * 4 + 4 > length) {
    WAD_LoadError("Error on load\nBGND table runs past its chunk\n");
    return false;
  }
  // A separate pass before anything is allocated, so a bad record at the end leaves no half-built
  // table to undo.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = uint32_t(I32(p, 4 + 4 * i));
    if (at != 0 && !RecordFits(file, fileSize, at)) {
      WAD_LoadError("Error on load\nBGND record %u runs past the file\n", i);
      return false;
    }
  }
  g_Backgrounds.assign(count, nullptr);
  g_BackgroundNames.assign(count, nullptr);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = uint32_t(I32(p, 4 + 4 * i));
    // A zero offset leaves a gap instead of closing it up, so later backgrounds keep their index.
    if (at == 0) continue;
    auto* b = new CBackground();
    b->LoadFromChunk(file + at, file);
    g_Backgrounds[i] = b;
    const uint32_t name = uint32_t(I32(file + at, 0));
    // The table owns this copy, and Background_Delete frees it with KV_FREE.
    g_BackgroundNames[i] = String_Duplicate(name ? reinterpret_cast<const char*>(file + name) : "");
  }
  return true;
}

bool Background_Exists(int32_t index) { return Background_Get(index) != nullptr; }

CBackground* Background_Get(int32_t index) {
  return index >= 0 && size_t(index) < g_Backgrounds.size() ? g_Backgrounds[size_t(index)] : nullptr;
}

const char* Background_GetName(int32_t index) {
  return Background_Exists(index) ? g_BackgroundNames[size_t(index)] : "<undefined>";
}

int32_t Background_Find(const char* name) {
  if (!name) return -1;
  // Linear and case-sensitive; of two equal names the lower index wins.
  for (size_t i = 0; i < g_Backgrounds.size(); ++i)
    if (g_Backgrounds[i] && g_BackgroundNames[i] && strcmp(g_BackgroundNames[i], name) == 0) return int32_t(i);
  return -1;
}

// Counts the gaps too, so it is the upper bound for an index rather than the number of backgrounds
// that exist.
int32_t Background_Count() { return int32_t(g_Backgrounds.size()); }

// Appends to what the caller already has in the vector.
void Background_GetIds(std::vector<int32_t>& out) {
  for (size_t i = 0; i < g_Backgrounds.size(); ++i)
    if (g_Backgrounds[i]) out.push_back(int32_t(i));
}

void Background_InitTextures() {
  for (CBackground* b : g_Backgrounds) {
    if (!b) continue;
    // The texture must exist first, as the entry copies its id.
    b->CreateTexture();
    b->MakeTexturePageEntry();
  }
}

bool Background_Delete(int32_t index) {
  CBackground* b = Background_Get(index);
  if (!b) return false;
  CBackground::Delete(b);
  // The slot is emptied rather than erased, which would shift the index of every later background.
  g_Backgrounds[size_t(index)] = nullptr;
  KV_FREE(g_BackgroundNames[size_t(index)]);
  g_BackgroundNames[size_t(index)] = nullptr;
  return true;
}

void Background_ResetTable() {
  for (size_t i = 0; i < g_Backgrounds.size(); ++i) Background_Delete(int32_t(i));
  for (char* name : g_BackgroundNames) KV_FREE(name);
  g_Backgrounds.clear();
  g_Backgrounds.shrink_to_fit();
  g_BackgroundNames.clear();
  g_BackgroundNames.shrink_to_fit();
}

void Background_FreeAll() {
  for (CBackground* b : g_Backgrounds)
    if (b) b->FreeTexture();
  Background_ResetTable();
}
