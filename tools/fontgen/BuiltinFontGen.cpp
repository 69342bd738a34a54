// Makes the built-in font's page at build time: the 96 characters 32..127 of a monospaced face
// rendered at 11 points (96 dpi) into a grid of cells, written out as a C++ source file holding
// the page's coverage bytes and the glyph descriptions.
//
//   kv_fontgen DejaVuSansMono.ttf BuiltinFontData.cpp
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <vector>

// Renders each character with FreeType straight into one coverage page, then prints the page and
// its glyph table as source text defining Font_BuiltinRecord. Cell sizes come from the face's own
// metrics, so the grid is fixed before the first glyph is drawn. The exit status is 2 for a wrong
// argument count and 1 when the font or the output cannot be opened.
int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s FONT.ttf OUT.cpp\n", argv[0]);
    return 2;
  }
  FT_Library library;
  FT_Face face;
  // The chain stops at the first nonzero FreeType error, so no call uses a library or face that
  // failed to open. The size is in 1/64 point.
  if (FT_Init_FreeType(&library) || FT_New_Face(library, argv[1], 0, &face) ||
      FT_Set_Char_Size(face, 0, 11 * 64, 96, 96)) {
    fprintf(stderr, "kv_fontgen: cannot open %s\n", argv[1]);
    return 1;
  }
  // Metrics are in 1/64 pixel; adding 63 rounds up, so 640 gives 10 and 641 gives 11.
  const int ascender = int((face->size->metrics.ascender + 63) >> 6);
  const int lineHeight = int((face->size->metrics.height + 63) >> 6);
  const int advance = int((face->size->metrics.max_advance + 63) >> 6);
  constexpr int kColumns = 16, kRows = 6, kFirst = 32, kCount = 96;
  // The extra pixel leaves an empty column and row between neighbouring cells.
  const int cellW = advance + 1, cellH = lineHeight + 1;
  // Both sides grow to a power of two: cells 10 wide need 160 pixels and get 256.
  int width = 1, height = 1;
  while (width < kColumns * cellW) width *= 2;
  while (height < kRows * cellH) height *= 2;
  std::vector<unsigned char> page(size_t(width) * size_t(height), 0);
  struct Glyph {
    int ch, x, y, w, h, shift;
  };
  std::vector<Glyph> glyphs;
  for (int i = 0; i < kCount; ++i) {
    const int ch = kFirst + i;
    const int cx = (i % kColumns) * cellW, cy = (i / kColumns) * cellH;
    int shift = advance;
    // Zero means success. A character that fails to load keeps a blank cell and the face's maximum
    // advance.
    if (!FT_Load_Char(face, FT_ULong(ch), FT_LOAD_RENDER)) {
      const FT_GlyphSlot g = face->glyph;
      shift = int((g->advance.x + 63) >> 6);
      for (unsigned r = 0; r < g->bitmap.rows; ++r)
        for (unsigned c = 0; c < g->bitmap.width; ++c) {
          // The baseline lies ascender rows below the cell's top: with ascender 14 and bitmap_top
          // 11, drawing starts at row 3.
          const int x = cx + g->bitmap_left + int(c), y = cy + ascender - g->bitmap_top + int(r);
          // Clipping to the cell also keeps the write inside the page.
          if (x < cx || y < cy || x >= cx + advance || y >= cy + lineHeight) continue;
          page[size_t(y) * size_t(width) + size_t(x)] = g->bitmap.buffer[r * unsigned(g->bitmap.pitch) + c];
        }
    }
    // The space draws nothing: no rectangle.
    glyphs.push_back({ch, cx, cy, ch == 32 ? 0 : advance, ch == 32 ? 0 : lineHeight, shift});
  }
  FILE* out = fopen(argv[2], "w");
  if (!out) return 1;
  fprintf(out, "// Made at build time by kv_fontgen from %s.\n#include \"assets/Font.h\"\n\nnamespace {\n\n", argv[1]);
  fprintf(out, "const unsigned char kCoverage[%zu] = {", page.size());
  for (size_t i = 0; i < page.size(); ++i) fprintf(out, "%s%u,", i % 32 ? "" : "\n", page[i]);
  fprintf(out, "\n};\n\nconst CFont::BuiltinRecord::Glyph kGlyphs[%d] = {\n", kCount);
  for (const Glyph& g : glyphs) fprintf(out, "    {%d, %d, %d, %d, %d, %d, 0},\n", g.ch, g.x, g.y, g.w, g.h, g.shift);
  fprintf(out, "};\n\n}  // namespace\n\n");
  fprintf(out,
          "const CFont::BuiltinRecord& Font_BuiltinRecord() {\n"
          "  static const CFont::BuiltinRecord record{\"builtin\", \"Roboto Mono\", 11, 1, 0, 0x03010020u, 127,\n"
          "                                           1.0f, 1.0f, %d, kGlyphs, %d, %d, kCoverage};\n"
          "  return record;\n}\n",
          kCount, width, height);
  fclose(out);
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return 0;
}
