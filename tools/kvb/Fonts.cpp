// FONT: a count, one offset per slot (0 for an empty slot), then each record followed by its
// glyphs (18 bytes and the kerning pairs each).
#include "kvb/Fonts.h"

#include "kvb/ChunkWriter.h"
#include "kvb/GameBuilder.h"

namespace kvb {

namespace {

// Writes the fixed words, then the glyph offset table, then the glyphs. The caller patches the
// font's own offset just before this call, so nothing may be written ahead of the name.
void WriteRecord(const FontRecord& f, bool modern, Out& out) {
  out.Text(f.name);
  out.Text(f.faceName);
  // The older layout stores a whole number, so 12.7 is cut to 12.
  if (modern) out.F32(f.size);
  else out.I32(int32_t(f.size));
  out.I32(f.bold);
  out.I32(f.italic);
  out.U32(f.rangeWord);
  out.I32(f.last);
  if (f.page < 0) {
    out.U32(0);
  } else {
    const size_t at = out.Reserve32();
    const int32_t page = f.page;
    // The TPAG positions may not be known yet, so the offset is filled in from RunLater, after all
    // chunks are written. Page 3 needs at least four recorded positions, otherwise the build fails
    // there.
    out.Later([at, page](Out& o) {
      if (size_t(page) >= o.texturePagePos.size()) throw Error("FONT: a font names a missing TPAG entry");
      o.Patch32(at, o.texturePagePos[size_t(page)]);
    });
  }
  out.F32(f.xscale);
  out.F32(f.yscale);
  if (modern) {
    out.I32(f.ascenderOffset);
    out.I32(f.ascender);
    out.I32(f.sdfSpread);
    out.I32(f.lineHeight);
  }
  // The override changes only this word; the offset table below still has one entry per glyph
  // record.
  out.I32(f.glyphCountWord >= 0 ? f.glyphCountWord : int32_t(f.glyphs.size()));
  std::vector<size_t> slots;
  for (const FontGlyphRecord& g : f.glyphs) {
    if (g.null) {
      out.U32(0);
      // The placeholder keeps slots and glyphs at the same index; the loop below skips null
      // glyphs, so it is never patched.
      slots.push_back(0);
    } else {
      slots.push_back(out.Reserve32());
    }
  }
  for (size_t i = 0; i < f.glyphs.size(); ++i) {
    const FontGlyphRecord& g = f.glyphs[i];
    if (g.null) continue;
    out.Patch32(slots[i], out.Pos());
    out.U16(g.ch);
    // The cast keeps the bit pattern of negative values, so -1 is written as 0xFFFF. With the
    // character and the pair count this makes 18 bytes, and each kerning pair adds 4.
    for (int16_t v : {g.x, g.y, g.w, g.h, g.shift, g.offset, g.yoffset}) out.U16(uint16_t(v));
    out.U16(uint16_t(g.pairCountWord >= 0 ? g.pairCountWord : int32_t(g.kerning.size())));
    for (const auto& [c, amount] : g.kerning) {
      out.U16(uint16_t(c));
      out.U16(uint16_t(amount));
    }
  }
}

// The body is placed after the declaration of d, the sampled alpha, and can use it directly. The
// uniforms text goes before main, so it must hold complete declarations.
ShaderRecord SdfShader(const char* name, const char* uniforms, const char* body) {
  ShaderRecord r;
  r.name = name;
  r.vertex =
      "attribute vec4 in_Position;\n"
      "attribute vec4 in_Colour;\n"
      "attribute vec2 in_TextureCoord;\n"
      "uniform mat4 kv_Matrices[5];\n"
      "varying vec4 v_colour;\n"
      "varying vec2 v_uv;\n"
      "void main() { gl_Position = kv_Matrices[4] * in_Position; v_colour = in_Colour; v_uv = in_TextureCoord; }\n";
  r.fragment = std::string("precision mediump float;\n"
                           "uniform sampler2D kv_BaseTexture;\n"
                           "varying vec4 v_colour;\n"
                           "varying vec2 v_uv;\n") +
               uniforms + "void main() { float d = texture2D(kv_BaseTexture, v_uv).a; " + body + " }\n";
  r.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
  return r;
}

}  // namespace

void WriteFonts(const GameBuilder& b, Out& out) {
  const bool modern = b.header.version > 16;
  out.U32(uint32_t(b.fonts.size()));
  std::vector<size_t> slots;
  for (size_t i = 0; i < b.fonts.size(); ++i) slots.push_back(out.Reserve32());
  for (size_t i = 0; i < b.fonts.size(); ++i) {
    // The slot keeps the zero that Reserve32 wrote, which marks the empty font.
    if (b.fonts[i].empty) continue;
    // Glyphs are packed without padding and can end off a 4-byte boundary (one glyph without pairs
    // is 18 bytes), so each record is aligned before its position is taken.
    out.Align4();
    out.Patch32(slots[i], out.Pos());
    WriteRecord(b.fonts[i], modern, out);
  }
}

// The terms multiplied by 0.0 mention uniforms that the drawing does not otherwise use, without
// changing the result. In the effect shader, distances from the outline threshold up to the core
// threshold take the outline colour, and only while the outline is switched on.
std::vector<ShaderRecord> SdfShaders() {
  return {SdfShader("__qz_sdf_shader", "uniform vec2 kv_SDF_Dist_UV;\n",
                    "gl_FragColor = vec4(v_colour.rgb, v_colour.a * step(0.5, d) + 0.0 * kv_SDF_Dist_UV.x);"),
          SdfShader("__qz_sdf_effect_shader",
                    "uniform vec2 kv_SDF_Dist_UV;\nuniform float kv_SDF_DrawGlow;\nuniform vec2 kv_SDF_Glow_MinMax;\n"
                    "uniform vec4 kv_SDF_Glow_Col;\nuniform float kv_SDF_DrawOutline;\n"
                    "uniform float kv_SDF_Outline_Thresh;\nuniform vec4 kv_SDF_Outline_Col;\n"
                    "uniform float kv_SDF_Core_Thresh;\nuniform vec4 kv_SDF_Core_Col;\n",
                    "vec4 c = kv_SDF_Core_Col * step(kv_SDF_Core_Thresh, d);"
                    " if (kv_SDF_DrawOutline > 0.5 && d >= kv_SDF_Outline_Thresh && d < kv_SDF_Core_Thresh)"
                    " c = kv_SDF_Outline_Col;"
                    " gl_FragColor = vec4(c.rgb * v_colour.rgb, c.a * v_colour.a"
                    " + 0.0 * (kv_SDF_Dist_UV.x + kv_SDF_DrawGlow + kv_SDF_Glow_MinMax.x + kv_SDF_Glow_Col.a));"),
          SdfShader("__qz_sdf_blur_shader", "uniform vec2 kv_SDF_Blur_MinMax;\nuniform vec4 kv_SDF_Blur_Col;\n",
                    "gl_FragColor = vec4(kv_SDF_Blur_Col.rgb,"
                    " kv_SDF_Blur_Col.a * smoothstep(kv_SDF_Blur_MinMax.x, kv_SDF_Blur_MinMax.y, d));")};
}

}  // namespace kvb
