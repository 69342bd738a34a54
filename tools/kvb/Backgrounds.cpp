/*
 * Writes the background count, a table of offsets and then the records, each aligned to 4 bytes.
 * The table is reserved first and patched as each record is placed. References to texture pages
 * are left to a deferred callback, which looks up the entry's position and throws when the index
 * is out of range.
 */
#include "kvb/Backgrounds.h"

#include "kvb/ChunkWriter.h"
#include "kvb/InstrText.h"
#include "kvb/GameBuilder.h"

namespace kvb {

void WriteBackgrounds(const GameBuilder& b, Out& out) {
  out.U32(static_cast<uint32_t>(b.backgrounds.size()));
  std::vector<size_t> slots;
  for (size_t i = 0; i < b.backgrounds.size(); ++i) slots.push_back(out.Reserve32());
  for (size_t i = 0; i < b.backgrounds.size(); ++i) {
    if (!b.backgrounds[i]) continue;
    const BackgroundRecord& r = *b.backgrounds[i];
    out.Align4();
    out.Patch32(slots[i], out.Pos());
    out.Text(r.name);
    out.U32(r.transparent);
    out.U32(r.smooth);
    out.U32(r.preload);
    if (r.texturePage < 0) {
      out.U32(0);
    } else {
      const size_t at = out.Reserve32();
      const int32_t page = r.texturePage;
      // The slot and page are captured by value, since the loop's locals may be gone when the
      // callback runs.
      out.Later([at, page](Out& o) {
        if (size_t(page) >= o.texturePagePos.size()) throw Error("BGND: a background names a missing TPAG entry");
        o.Patch32(at, o.texturePagePos[size_t(page)]);
      });
    }
    out.I32(r.format);
    if (r.format < 2) continue;
    for (int32_t v : {r.tileWidth, r.tileHeight, r.tileHSep, r.tileVSep, r.borderX, r.borderY, r.columns, r.frameCount,
                      r.tileCount, r.tilesetSprite})
      out.I32(v);
    out.U64(static_cast<uint64_t>(r.frameLength));
    for (uint32_t id : r.tileIds) out.U32(id);
  }
}

}  // namespace kvb
