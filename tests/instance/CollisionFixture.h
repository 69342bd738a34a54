// A loaded game with an empty room for the collision tests: sprites made in the sprite table
// (box-only, turned-rectangle and per-pixel masks drawn from text rows), instances with a box
// set by hand, and the compatibility switch put back after every test.
#pragma once
#include <string>
#include <vector>

#include "InstanceFixture.h"
#include "assets/Sprite.h"
#include "instance/Collision.h"
#include "runner/Option_Main.h"

class CollisionWorld : public InstanceWorld {
 protected:
  void TearDown() override {
    g_Options.collisionCompatibility = false;
    Collision_ResetTrees();
    Sprite_FreeAll();
    InstanceWorld::TearDown();
  }

  // A w x h sprite whose box covers it, origin at its top left.
  static int32_t BoxSprite(int32_t w, int32_t h, int32_t kind = COLLISION_RECTANGLE, int32_t frames = 1) {
    const int32_t s = Sprite_New("spr_box");
    CSprite* sprite = Sprite_Get(s);
    sprite->width = w, sprite->height = h;
    sprite->bbox_left = sprite->bbox_top = 0;
    sprite->bbox_right = float(w - 1), sprite->bbox_bottom = float(h - 1);
    sprite->num_subimages = frames;
    sprite->collision_kind = kind;
    return s;
  }
  // A per-pixel sprite: '#' is solid. One mask per row set.
  static int32_t MaskSprite(const std::vector<std::string>& rows) {
    const int32_t w = int32_t(rows[0].size()), h = int32_t(rows.size());
    const int32_t s = BoxSprite(w, h, COLLISION_PRECISE);
    CSprite* sprite = Sprite_Get(s);
    const uint32_t stride = sprite->MaskStride();
    auto* bits = static_cast<uint8_t*>(KV_ALLOC(stride * uint32_t(h)));
    memset(bits, 0, stride * uint32_t(h));
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (rows[size_t(y)][size_t(x)] == '#') bits[uint32_t(y) * stride + uint32_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
    sprite->masks = static_cast<SpriteMask*>(KV_ALLOC(sizeof(SpriteMask)));
    sprite->masks[0] = {int32_t(stride * uint32_t(h)), bits};
    sprite->mask_count = 1;
    sprite->masks_owned = true;
    return s;
  }
  // An instance of `object` at (x, y) showing the sprite, its box computed.
  static CInstance* At(int32_t object, int32_t sprite, float x, float y) {
    CInstance* i = Create(object, x, y);
    i->SetSpriteIndex(sprite);
    i->ComputeBoundingBox(true);
    return i;
  }
  // Gives the instance exactly this box (up to date).
  static void SetBox(CInstance* i, float left, float top, float right, float bottom) {
    i->m_BBoxLeft = left, i->m_BBoxTop = top, i->m_BBoxRight = right, i->m_BBoxBottom = bottom;
    i->m_InstanceFlags &= ~uint32_t(IFLAG_BBOX_DIRTY);
  }
};
