// Backgrounds: image assets that double as tilesets. A background names a texture-page entry of
// the data file (or, for one made at run time, an image of its own) and, from tileset format 2
// on, the layout of its tiles: where each tile sits, how many animation frames each tile has and
// which tile each frame shows. Tilemaps draw and collide through this table; it lives from the
// data file's load to the end of the run.
#pragma once
#include <cstdint>
#include <vector>

class CBitmap32;
struct TexturePageEntry;

class CBackground {
 public:
  CBackground() = default;
  CBackground(const CBackground&) = delete;
  CBackground& operator=(const CBackground&) = delete;

  // Fills the background from its BGND record (`record` points at it inside the file, whose
  // bounds the loader has already checked).
  void LoadFromChunk(const uint8_t* record, const uint8_t* file);
  int32_t GetWidth() const { return m_Width; }
  int32_t GetHeight() const { return m_Height; }
  // The texture-page entry as an address when there is one, else the own texture id (-1: none).
  int64_t GetTexture() const;
  // Draws a part of the image (angle in degrees) through the entry, or the own texture.
  void DrawPart(float left, float top, float width, float height, float x, float y, float xScale, float yScale,
                float angle, const uint32_t colours[4], float alpha);
  void CreateTexture();
  void MakeTexturePageEntry();
  void FreeTexture();
  // Destroys the background and everything it owns.
  static void Delete(CBackground* background);

  // The animated tile of tile index `tile` at `frame`: entry frame + tile x frames of the tile
  // table; 0 (empty) for anything outside the table, which also covers tilesets without one.
  // A frame count of -1 counts as one frame.
  uint32_t AnimatedTile(uint32_t tile, int32_t frame) const;
  int32_t FramesPerTile() const { return m_FrameCount < 1 ? 1 : m_FrameCount; }

  int32_t m_Width = 0, m_Height = 0;
  bool m_Transparent = false, m_Smooth = false, m_Preload = false;
  int32_t m_Texture = -1;
  CBitmap32* m_pBitmap = nullptr;
  TexturePageEntry* m_pTPE = nullptr;
  bool m_TPEBuilt = false;
  int32_t m_TileWidth = 0, m_TileHeight = 0;
  int32_t m_TileHSep = 0, m_TileVSep = 0;
  int32_t m_TileBorderX = 0, m_TileBorderY = 0;
  int32_t m_TileColumns = 0;
  int32_t m_FrameCount = 0;
  int32_t m_TileCount = 0;
  int32_t m_TilesetSprite = -1;
  int64_t m_FrameLength = 0;  // microseconds
  const uint32_t* m_pTileIds = nullptr;  // into the file (unaligned reads), tile count x frame count

 private:
  void Reset();
};

// The BGND chunk: checks every offset and count against the file first; false (after a load
// error) when one does not fit, leaving the table empty.
bool Background_Load(const uint8_t* payload, uint32_t length, const uint8_t* file, uint64_t fileSize);
bool Background_Exists(int32_t index);
CBackground* Background_Get(int32_t index);
const char* Background_GetName(int32_t index);  // "<undefined>" for a missing one
int32_t Background_Find(const char* name);      // -1 when none
int32_t Background_Count();
void Background_GetIds(std::vector<int32_t>& out);
void Background_InitTextures();
bool Background_Delete(int32_t index);
void Background_ResetTable();
void Background_FreeAll();
