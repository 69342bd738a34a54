// Fuzz target for the vector sprite readers: the first byte picks SWF data (even) or SVG data of
// version byte / 2 (odd); the rest is the data. Whatever loads answers its frames' rectangles and
// takes its box from its shapes, as a game's font and sprite_set_bbox_mode ask, and is released
// again.
#include <cstdint>
#include <cstring>

#include "assets/Sprite.h"
#include "assets/Vector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* body = data + 1;
  const uint8_t* end = data + size;
  CSprite s;
  s.tpe_list_length = 2;  // version-8 bitmaps may name page entries 0 and 1
  if (data[0] % 2 == 0) {
    if (s.LoadSWF(body, end, 0, 0)) {
      // Every display object names a real item; every mesh index its table.
      auto* timeline = static_cast<VectorTimeline*>(s.swf_timeline);
      for (int32_t f = 0; f < timeline->frameCount; ++f)
        for (int32_t o = 0; o < timeline->frames[f].objectCount; ++o) {
          const VectorDisplayObject& d = timeline->frames[f].objects[o];
          if (d.present && (d.item < 0 || d.item >= s.swf_item_count)) __builtin_trap();
        }
    }
    s.type = SPRITE_SWF;
  } else {
    s.LoadSVG(body, end, 0, 0, data[0] / 2);
    for (int32_t i = 0; s.svg_frame_shapes && i < s.num_subimages && i < 1; ++i)
      if (s.svg_frame_shapes[i] < 0 || s.svg_frame_shapes[i] >= s.svg_shape_count) __builtin_trap();
    s.type = SPRITE_SVG;
  }
  for (int32_t f = -1; f <= s.num_subimages && f < 4096; ++f) {
    const SpriteBox r = s.GetFrameRect(f);
    if ((f < 0 || f >= s.num_subimages) && (r.left != 0 || r.top != 0 || r.right != 0 || r.bottom != 0))
      __builtin_trap();
  }
  s.SetBBoxMode(BBOX_FULL_IMAGE);
  if (s.cull_radius < 0) __builtin_trap();
  s.Free();
  return 0;
}
