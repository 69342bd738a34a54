// Collision masks and bounding boxes on in-memory bitmaps.
#include <gtest/gtest.h>

#include <cmath>

#include "SpriteFixture.h"
#include "assets/NineSlice.h"
#include "graphics/SurfaceReadback.h"
#include "runner/Option_Main.h"
#include "support/LogCapture.h"
#include "support/TextureDouble.h"

namespace {

// Writes the edges directly, without SetManualBBox, so masks that already exist keep the layout of
// the old box. Edges are inclusive: 0 to 9 is ten columns.
void SetBox(CSprite& s, float l, float t, float r, float b) {
  s.bbox_left = l, s.bbox_top = t, s.bbox_right = r, s.bbox_bottom = b;
}

// The set pixels of a mask over the sprite's box as rows of '#' and '.'.
std::vector<std::string> Picture(const CSprite& s, const uint8_t* mask) {
  // Decodes the layout independently of MaskHit: rows start on a byte and the highest bit is the
  // leftmost column. Column 9 is byte 1, bit 0x40. The column loop ends at the box width, so
  // padding bits are not shown.
  std::vector<std::string> rows;
  for (uint32_t r = 0; r < s.MaskRows(); ++r) {
    std::string row;
    for (uint32_t c = 0; c < uint32_t(s.bbox_right - s.bbox_left + 1); ++c)
      row += mask[r * s.MaskStride() + (c >> 3)] & (0x80 >> (c & 7)) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

TEST(SpriteMaskLayout, StrideAndBitPositionFollowTheBox) {
  CSprite s;
  SetBox(s, 0, 0, 9, 0);
  EXPECT_EQ(s.MaskStride(), 2u);
  uint8_t mask[2] = {0, 0x40};  // column 9: bit 6 of the second byte
  EXPECT_TRUE(s.MaskHit(mask, false, 9, 0, 1, 1));
  EXPECT_FALSE(s.MaskHit(mask, false, 8, 0, 1, 1));
  SetBox(s, 3.5f, 0, 12, 0);  // W = trunc(9.5) = 9
  EXPECT_EQ(s.MaskStride(), 2u);
  // Sixteen columns fill two bytes exactly, so the rounding up must not add a third.
  SetBox(s, 0, 0, 15, 3);
  EXPECT_EQ(s.MaskStride(), 2u);
  EXPECT_EQ(s.MaskRows(), 4u);
  SetBox(s, 5, 5, 2, 2);  // no extent: no bytes
  EXPECT_EQ(s.MaskStride(), 0u);
  EXPECT_EQ(s.MaskRows(), 0u);
}

TEST(SpriteMaskLayout, FramesWrapOntoTheirMasks) {
  CSprite s;
  GiveFrames(s, {{"#."}, {".#"}, {"##"}, {".."}});
  s.RebuildPreciseMasks();  // box 0..0: make one for the whole frame first
  // Masks are laid out on the box they were made for, so after the box grows to two columns they
  // have to be rebuilt before a lookup means anything.
  SetBox(s, 0, 0, 1, 0);
  s.RebuildPreciseMasks();
  ASSERT_EQ(s.mask_count, 4);
  // With four masks, frame 5 wraps to 1 and frame -1 to 3. A plain remainder would give -1 for the
  // latter and index before the array.
  EXPECT_EQ(s.GetMaskForFrame(5), s.masks[1].bits);
  EXPECT_EQ(s.GetMaskForFrame(-1), s.masks[3].bits);
  s.separate_masks = false;
  EXPECT_EQ(s.GetMaskForFrame(3), s.masks[0].bits);
  // The generated masks go first, so that the lookups below are answered from the stored ones.
  s.FreeMasks();
  const uint8_t stored[4] = {0x80, 0x40, 0xC0, 0x00};
  s.file_masks = stored;
  s.file_mask_count = 4;
  EXPECT_EQ(s.GetMaskForFrame(2), stored);
  s.separate_masks = true;
  // The box is two columns by one row, so a mask is one byte. Frame -2 wraps to 2 and lands two
  // bytes in.
  EXPECT_EQ(s.GetMaskForFrame(-2), stored + 2);
  // The bytes belong to a local array that is destroyed before the sprite, so the pointer is
  // dropped while it is still valid.
  s.file_masks = nullptr;
}

TEST(SpriteMaskGeneration, PreciseMasksCompareAlphaWithTheTolerance) {
  struct Case {
    uint32_t alpha, threshold;
    bool set;
  };
  // The comparison is strict: alpha has to exceed the tolerance, so 128 against 128 stays clear
  // and 129 is set. Both values are passed in the top byte of a 32-bit colour.
  for (const Case& c : {Case{1, 0, true}, Case{0, 0, false}, Case{255, 254, true}, Case{254, 254, false},
                        Case{128, 128, false}, Case{129, 128, true}}) {
    CSprite s;
    GiveFrames(s, {{"."}});
    s.bitmaps[0]->Pixels()[0] = c.alpha << 24;
    s.CreateCollisionMasks(true, BBOX_FULL_IMAGE, {}, MASK_PRECISE, c.threshold << 24);
    ASSERT_EQ(s.mask_count, 1);
    EXPECT_EQ(s.masks[0].bits[0] != 0, c.set) << c.alpha << " against " << c.threshold;
  }
}

TEST(SpriteMaskGeneration, EllipseAndDiamondFillTheirBox) {
  CSprite one;
  GiveFrames(one, {{"."}});
  // A box of one pixel gives the ellipse no extent from centre to edge, a case where a division by
  // the radius would go wrong. The pixel must still be set.
  one.CreateCollisionMasks(true, BBOX_MANUAL, {0, 0, 0, 0}, MASK_ELLIPSE, 0);
  EXPECT_EQ(Picture(one, one.masks[0].bits), (std::vector<std::string>{"#"}));
  CSprite three;
  GiveFrames(three, {{"...", "...", "..."}});
  three.CreateCollisionMasks(true, BBOX_MANUAL, {0, 0, 2, 2}, MASK_DIAMOND, 0);
  EXPECT_EQ(Picture(three, three.masks[0].bits), (std::vector<std::string>{".#.", "###", ".#."}));
  CSprite other;
  GiveFrames(other, {{"##", "##"}});
  // An unknown kind still allocates masks of the right size; their bits are simply all zero, which
  // differs from the rectangular kind that has no masks at all.
  other.CreateCollisionMasks(true, BBOX_FULL_IMAGE, {}, 7, 0);  // unknown kinds stay clear
  EXPECT_EQ(Picture(other, other.masks[0].bits), (std::vector<std::string>{"..", ".."}));
}

TEST(SpriteMaskGeneration, RectangularKindSetsTheBoxAndMakesNoMasks) {
  CSprite s;
  GiveFrames(s, {{"....", ".#..", "...."}});
  // The box covers the whole 4 x 3 frame and not just the one set pixel, and inclusive edges make
  // that 3 and 2.
  s.CreateCollisionMasks(true, BBOX_FULL_IMAGE, {}, MASK_RECTANGLE, 0);
  EXPECT_EQ(s.masks, nullptr);
  EXPECT_EQ(s.bbox_right, 3.0f);
  EXPECT_EQ(s.bbox_bottom, 2.0f);
  EXPECT_EQ(s.bbox_mode, BBOX_FULL_IMAGE);
}

TEST(SpriteMaskGeneration, ManualBoxesAreLimitedToTheFrameExceptForShapes) {
  std::vector<std::string> frame(32, std::string(32, '#'));
  CSprite s;
  GiveFrames(s, {frame});
  // A precise mask reads frame pixels, so the box is cut to the 32 x 32 frame: -5 becomes 0, and
  // 100 and 40 become 31. Shapes are computed from the box alone and keep it as given.
  s.CreateCollisionMasks(true, BBOX_MANUAL, {-5, 2, 100, 40}, MASK_PRECISE, 0);
  EXPECT_EQ(s.bbox_left, 0.0f);
  EXPECT_EQ(s.bbox_top, 2.0f);
  EXPECT_EQ(s.bbox_right, 31.0f);
  EXPECT_EQ(s.bbox_bottom, 31.0f);
  s.CreateCollisionMasks(true, BBOX_MANUAL, {-5, 2, 100, 40}, MASK_ELLIPSE, 0);
  EXPECT_EQ(s.bbox_left, -5.0f);
  EXPECT_EQ(s.bbox_right, 100.0f);
  EXPECT_EQ(s.bbox_bottom, 40.0f);
  // The uncut box is 106 columns by 39 rows, so 14 bytes a row and 546 in total. The allocation
  // has to follow the box and not the frame.
  EXPECT_EQ(uint32_t(s.masks[0].size), s.MaskStride() * s.MaskRows());
}

TEST(SpriteMaskGeneration, AutomaticBoxFollowsThePixelsAndCropsOwnPageEntries) {
  CSprite clear;
  GiveFrames(clear, {{"...", "..."}});
  // With no visible pixel there are no extremes to take, so the box must fall back to zeros rather
  // than keep the start values of a search.
  clear.CreateCollisionMasks(true, BBOX_AUTOMATIC, {}, MASK_PRECISE, 0);
  EXPECT_EQ(clear.bbox_left + clear.bbox_top + clear.bbox_right + clear.bbox_bottom, 0.0f);

  CSprite s;
  GiveFrames(s, {{".....", ".3...", "...#.", "....."}});  // alpha 84 at (1, 1), 255 at (3, 2)
  // The crop checked below works on page entries the sprite owns, so they have to exist before the
  // masks are made.
  s.CreateTPEs();
  // The tolerance of 128 drops the pixel with alpha 84 from the box, which leaves the single pixel
  // at (3, 2). The crop does not use the tolerance and still spans both pixels, 3 x 2 from (1, 1).
  s.CreateCollisionMasks(true, BBOX_AUTOMATIC, {}, MASK_PRECISE, 128u << 24);
  EXPECT_EQ(s.bbox_left, 3.0f);
  EXPECT_EQ(s.bbox_top, 2.0f);
  EXPECT_EQ(s.bbox_right, 3.0f);
  EXPECT_EQ(s.bbox_bottom, 2.0f);
  // The page entry is cropped to every pixel that is not fully transparent: its source rectangle
  // on the page is the crop itself, so the frame draws one to one, and a second crop lands where
  // the first did.
  const TexturePageEntry& e = *s.tpes[0];
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(e.xoffset, 1);
    EXPECT_EQ(e.yoffset, 1);
    EXPECT_EQ(e.cropWidth, 3);
    EXPECT_EQ(e.cropHeight, 2);
    EXPECT_EQ(e.width, 3);
    EXPECT_EQ(e.height, 2);
    EXPECT_EQ(e.x, 1);
    EXPECT_EQ(e.y, 1);
    // Repeats the whole call on the entry that is already cropped. Offsets that were added to the
    // old ones instead of being computed afresh would differ in the second pass.
    s.CreateCollisionMasks(true, BBOX_AUTOMATIC, {}, MASK_PRECISE, 128u << 24);
  }
}

TEST(SpriteMaskGeneration, OtherModesKeepTheBoxAndVectorSpritesChangeNothing) {
  CSprite s;
  GiveFrames(s, {{"####", "####"}});
  SetBox(s, 1, 0, 2, 1);
  // Mode 5 is stored but has no rule for a box, so the rectangle passed here is ignored and the
  // masks are made for the two columns set before.
  s.CreateCollisionMasks(true, 5, {0, 0, 3, 1}, MASK_PRECISE, 0);
  EXPECT_EQ(s.bbox_mode, 5);
  EXPECT_EQ(s.bbox_left, 1.0f);
  EXPECT_EQ(s.bbox_right, 2.0f);
  ASSERT_NE(s.masks, nullptr);
  EXPECT_EQ(Picture(s, s.masks[0].bits), (std::vector<std::string>{"##", "##"}));
  CSprite vector;
  GiveFrames(vector, {{"#"}});
  // The type is changed after the frame was given, so a missing bitmap cannot be the reason why
  // nothing happens. Even the mode has to stay as it was.
  vector.type = SPRITE_SWF;
  vector.CreateCollisionMasks(true, BBOX_FULL_IMAGE, {}, MASK_PRECISE, 0);
  EXPECT_EQ(vector.masks, nullptr);
  EXPECT_EQ(vector.bbox_mode, BBOX_AUTOMATIC);
  vector.type = SPRITE_BITMAP;
}

TEST(SpriteMaskGeneration, ShapesOnBoxesFarOutsideTheFrameStayInsideTheirMask) {
  CSprite s;
  GiveFrames(s, {{"##", "##"}});
  // The left edge is negative and fractional and the top lies far below the frame. The width is
  // 9.25 + 3.5 + 1, cut to 13 columns, and there are 5 rows, so 10 bytes. Bits must be addressed
  // relative to the box, not to the frame.
  s.CreateCollisionMasks(true, BBOX_MANUAL, {-3.5f, 1e6f, 9.25f, 1e6f + 4}, MASK_ELLIPSE, 0);
  ASSERT_NE(s.masks, nullptr);
  EXPECT_EQ(uint32_t(s.masks[0].size), s.MaskStride() * s.MaskRows());
  EXPECT_TRUE(s.MaskHit(s.masks[0].bits, false, 3, 1e6f + 2, 1, 1));
  // Precise masks read frame pixels only where they exist.
  s.CreateCollisionMasks(true, BBOX_MANUAL, {-3.5f, -2, 9.25f, 5}, MASK_ELLIPSE, 0);
  // Mode 5 keeps the box from the call before, so the precise kind now meets a box that reaches
  // outside the 2 x 2 frame on every side.
  s.CreateCollisionMasks(true, 5, {}, MASK_PRECISE, 0);
  // Bit (column 3, row 2) reads pixel -3 + 2 * (-2 + 2) + 3 = 0; (8, 7) would be pixel 15, past the frame.
  EXPECT_TRUE(s.MaskHit(s.masks[0].bits, false, 0, 0, 1, 1));
  EXPECT_FALSE(s.MaskHit(s.masks[0].bits, false, 5, 5, 1, 1));
}

TEST(SpriteMaskGeneration, SharedMasksUniteEachFrameWithTheFirst) {
  CSprite s;
  GiveFrames(s, {{"##..", "##.."}, {"..##", "..##"}});
  // With separate masks off, every frame's mask is joined with that of frame 0. The frames fill
  // opposite halves, so the second mask becomes full while the first keeps its own pixels.
  s.CreateCollisionMasks(false, BBOX_FULL_IMAGE, {}, MASK_PRECISE, 0);
  ASSERT_EQ(s.mask_count, 2);
  EXPECT_EQ(Picture(s, s.masks[0].bits), (std::vector<std::string>{"##..", "##.."}));
  EXPECT_EQ(Picture(s, s.masks[1].bits), (std::vector<std::string>{"####", "####"}));
}

TEST(SpriteMaskGeneration, DataFileSpritesKeepTheirBoxAndGetNoMasks) {
  CSprite s;
  GiveFrames(s, {{"##", "##"}});
  TexturePageEntry entry{};
  TexturePageEntry* list[1] = {&entry};
  s.tpes = list;  // entries of the data file: not the sprite's own
  SetBox(s, 0, 0, 0, 0);
  // The frame has a bitmap, so masks could be made; the page entries that are not the sprite's own
  // are what must stop it, box included.
  s.CreateCollisionMasks(true, BBOX_FULL_IMAGE, {}, MASK_PRECISE, 0);
  EXPECT_EQ(s.masks, nullptr);
  EXPECT_EQ(s.bbox_right, 0.0f);
  s.RebuildPreciseMasks();
  EXPECT_EQ(s.masks, nullptr);
  // The list is a local that is destroyed before the sprite, so the sprite must let go of it
  // first.
  s.tpes = nullptr;
}

TEST(SpriteMaskGeneration, PreciseMasksAreRebuiltOnlyForTransparentRunTimeBitmapSprites) {
  struct Case {
    const char* what;
    void (*change)(CSprite&);
    bool masks;
  };
  // The first case meets every condition and the others break one each, so a missing mask points
  // to a single condition.
  const Case cases[] = {
      {"all conditions hold", [](CSprite&) {}, true},
      {"rectangle collisions", [](CSprite& s) { s.collision_kind = COLLISION_RECTANGLE; }, false},
      {"not transparent", [](CSprite& s) { s.transparent = false; }, false},
      {"vector sprite", [](CSprite& s) { s.type = SPRITE_SVG; }, false},
  };
  for (const Case& c : cases) {
    CSprite s;
    GiveFrames(s, {{"#.", ".#"}});
    // The box is set by hand because the rebuild uses the current box and does not compute one.
    SetBox(s, 0, 0, 1, 1);
    c.change(s);
    s.RebuildPreciseMasks();
    EXPECT_EQ(s.masks != nullptr, c.masks) << c.what;
    if (c.masks) {
      EXPECT_EQ(Picture(s, s.masks[0].bits), (std::vector<std::string>{"#.", ".#"})) << c.what;
    }
    // Undoes the vector case before the sprite is destroyed, since the frames it holds are
    // bitmaps.
    s.type = SPRITE_BITMAP;
  }
}

TEST(SpriteBoundingBox, ModesDecideTheBox) {
  CSprite s;
  // The set pixels are (2, 1) in the first frame and (4, 2) in the second. The automatic box has
  // to span both frames, which gives 2, 1, 4, 2.
  GiveFrames(s, {{"......", "..#...", "......"}, {"......", "......", "....#."}});
  s.UpdateBoundingBox();
  EXPECT_EQ(s.bbox_left, 2.0f);
  EXPECT_EQ(s.bbox_top, 1.0f);
  EXPECT_EQ(s.bbox_right, 4.0f);
  EXPECT_EQ(s.bbox_bottom, 2.0f);
  s.SetBBoxMode(BBOX_FULL_IMAGE);
  EXPECT_EQ(s.bbox_left, 0.0f);
  EXPECT_EQ(s.bbox_right, 5.0f);
  EXPECT_EQ(s.bbox_bottom, 2.0f);
  // Mode 3 and the current mode change nothing.
  SetBox(s, 1, 1, 1, 1);
  s.SetBBoxMode(3);
  // The box was changed by hand to 1, 1, 1, 1. If setting the mode it already has recomputed the
  // box, the right edge would be 5 again.
  s.SetBBoxMode(BBOX_FULL_IMAGE);
  EXPECT_EQ(s.bbox_right, 1.0f);
  EXPECT_EQ(s.bbox_mode, BBOX_FULL_IMAGE);
  s.SetBBoxMode(BBOX_MANUAL);
  s.SetManualBBox({0, 0, 3, 1});
  EXPECT_EQ(s.bbox_right, 3.0f);
  s.UpdateBoundingBox();  // manual boxes are never recomputed
  EXPECT_EQ(s.bbox_right, 3.0f);
  // Without frames the box is empty.
  CSprite none;
  none.bbox_mode = BBOX_FULL_IMAGE;
  none.UpdateBoundingBox();
  EXPECT_EQ(none.bbox_right, 0.0f);
}

TEST(SpriteBoundingBox, CullRadiusFollowsTheOrigin) {
  CSprite s;
  // The fields are written directly, which does not touch the radius, so UpdateCullRadius has to
  // be called after each change.
  s.width = s.height = 10;
  s.UpdateCullRadius();
  EXPECT_EQ(s.cull_radius, 15);
  s.xoffset = s.yoffset = 5;
  s.UpdateCullRadius();
  EXPECT_EQ(s.cull_radius, 8);
}

TEST(SpriteBoundingBox, ABoxChangeNeverLeavesMasksLaidOutOnTheOldBox) {
  // Generated masks made for a 1 x 1 box, then the box grows to the whole 64 x 64 frame.
  std::vector<std::string> frame(64, std::string(64, '#'));
  CSprite s;
  GiveFrames(s, {frame});
  s.bbox_mode = BBOX_MANUAL;
  s.SetManualBBox({0, 0, 0, 0});
  s.CreateCollisionMasks(true, BBOX_MANUAL, {0, 0, 0, 0}, MASK_PRECISE, 0);
  ASSERT_EQ(s.masks[0].size, 1);
  // The new box needs 8 bytes a row for 64 rows, 512 in all, against the single byte made before.
  // Keeping the old mask would put the lookup of (63, 63) at byte 511 of a one-byte block.
  s.SetBBoxMode(BBOX_FULL_IMAGE);
  ASSERT_NE(s.masks, nullptr);
  EXPECT_EQ(uint32_t(s.masks[0].size), s.MaskStride() * s.MaskRows());
  EXPECT_TRUE(s.MaskHit(s.GetMaskForFrame(0), false, 63, 63, 1, 1));

  // Stored masks are laid out on the record's box: after a change the box alone decides.
  CSprite stored;
  stored.width = stored.height = 64;
  stored.num_subimages = 1;
  const uint8_t one = 0x80;
  // One byte is enough for the record's own box but not for the 64 x 64 box computed below, so the
  // lookup must return null instead of this pointer.
  stored.file_masks = &one;
  stored.file_mask_count = 1;
  stored.transparent = false;
  stored.bbox_mode = BBOX_AUTOMATIC;
  stored.UpdateBoundingBox();
  EXPECT_EQ(stored.GetMaskForFrame(0), nullptr);
  EXPECT_EQ(stored.bbox_right, 63.0f);
}

TEST(SpriteBoundingBox, ScaledBoxesMirrorAboutTheOrigin) {
  CSprite s;
  s.width = s.height = 16;
  s.xoffset = s.yoffset = 8;
  SetBox(s, 0, 0, 15, 15);
  struct Case {
    float xs, ys;
    bool compat;
    SpriteBox box;
  };
  // The right edge counts the whole last pixel: (15 + 1 - 8) * 2 = 16. Compatibility mode takes
  // one off after scaling, giving 15. A negative scale swaps the edges, and they must come back in
  // order.
  for (const Case& c : {Case{2, 1, false, {-16, -8, 16, 8}}, Case{2, 1, true, {-16, -8, 15, 7}},
                        Case{-2, 1, false, {-16, -8, 16, 8}}, Case{1, -0.5f, false, {-8, -4, 8, 4}}}) {
    g_Options.collisionCompatibility = c.compat;
    const SpriteBox b = s.GetScaledBBox(c.xs, c.ys);
    EXPECT_EQ(b.left, c.box.left);
    EXPECT_EQ(b.top, c.box.top);
    EXPECT_EQ(b.right, c.box.right);
    EXPECT_EQ(b.bottom, c.box.bottom);
  }
  // The options are global, so the flag is cleared before the checks below and for tests that run
  // later.
  g_Options.collisionCompatibility = false;
  // An off-centre box mirrors to the other side of the origin.
  SetBox(s, 10, 0, 15, 15);
  // The left edge gives (10 - 8) * -1 = -2 and the right one (16 - 8) * -1 = -8, and the two then
  // change places.
  const SpriteBox m = s.GetScaledBBox(-1, 1);
  EXPECT_EQ(m.left, -8.0f);
  EXPECT_EQ(m.right, -2.0f);
}

TEST(SpriteBoundingBox, NineSliceBoxesMapThroughTheBorders) {
  CSprite s;
  s.width = 100;
  s.height = 20;
  SetBox(s, 0, 0, 99, 19);
  // Allocated here but not deleted by the test: the sprite is expected to own it once SetNineSlice
  // has it.
  auto* n = new NineSlice;
  n->left = n->right = 10;
  n->enabled = true;
  s.SetNineSlice(n);
  // At 0.1 the drawn frame is 10 wide: the right edge maps to 20 and is limited to 10.
  SpriteBox b = s.GetScaledBBox(0.1f, 1);
  EXPECT_FLOAT_EQ(b.right, 10.0f);
  EXPECT_FLOAT_EQ(b.left, 0.0f);
  // At 3 the borders keep their size and the centre stretches: 300 wide.
  b = s.GetScaledBBox(3, 1);
  EXPECT_FLOAT_EQ(b.right, 300.0f);
  SetBox(s, 50, 0, 59, 19);  // a box in the centre maps proportionally
  b = s.GetScaledBBox(3, 1);
  // The centre is 80 wide and stretches to 300 - 20 = 280. The box starts 40 into it, so 10 + 140
  // = 150, and ends 50 into it, so 10 + 175 = 185.
  EXPECT_FLOAT_EQ(b.left, 10 + 280.0f * 40 / 80);
  EXPECT_FLOAT_EQ(b.right, 10 + 280.0f * 50 / 80);
}

TEST(SpriteMaskRunLength, RunsFillRowsAcrossTheirPadding) {
  CSprite s;
  SetBox(s, 0, 0, 9, 1);  // 10 pixels wide: 16 bits a row
  const uint8_t frame0[] = {0x85, 0x00, 0x88};  // 6 set, 1 clear, 9 set (into the padding)
  const uint8_t* data[] = {frame0};
  const int32_t lengths[] = {int32_t(sizeof frame0)};
  s.LoadRLEMasks(data, lengths, 1);
  ASSERT_EQ(s.mask_count, 1);
  // The highest bit of a run byte is the value and the low seven bits are the length minus one. 6
  // + 1 + 9 bits make 16, one padded row: 11111101 and 11111111. The second row gets no run and
  // stays clear.
  EXPECT_EQ(s.masks[0].bits[0], 0xFD);
  EXPECT_EQ(s.masks[0].bits[1], 0xFF);
  EXPECT_EQ(s.masks[0].bits[2], 0x00);
  // A stream that ends early is read no further; the rest stays clear.
  const uint8_t shortStream[] = {0x83, 0xFF};
  // The length covers just the first byte, four set bits or 0xF0. The 0xFF after it would be 128
  // more set bits and shows at once if the length is ignored.
  const int32_t shortLength[] = {1};
  const uint8_t* shortData[] = {shortStream};
  s.LoadRLEMasks(shortData, shortLength, 1);
  EXPECT_EQ(s.masks[0].bits[0], 0xF0);
  EXPECT_EQ(s.masks[0].bits[1], 0x00);
  EXPECT_EQ(s.masks[0].bits[2], 0x00);
  EXPECT_EQ(s.masks[0].bits[3], 0x00);
  // Only precise sprites keep run-length masks.
  s.collision_kind = COLLISION_RECTANGLE;
  // Loading for a rectangular sprite must also release the masks from the call before, not merely
  // skip the new ones.
  s.LoadRLEMasks(data, lengths, 1);
  EXPECT_EQ(s.masks, nullptr);
}

TEST(SpriteWrapFloat, WrapsIntoTheRange) {
  // The range includes 0 but not its end, so 4 becomes 0, and -9 needs three steps of 4 to reach
  // 3. A range of zero or less cannot be wrapped into, so the value comes back unchanged.
  EXPECT_EQ(WrapFloat(-1, 4), 3);
  EXPECT_EQ(WrapFloat(4, 4), 0);
  EXPECT_EQ(WrapFloat(5, 0), 5);
  EXPECT_EQ(WrapFloat(2.5f, 4), 2.5f);
  EXPECT_EQ(WrapFloat(-9, 4), 3);
  EXPECT_EQ(WrapFloat(9, -2), 9);
}

// ---- Frames read back from texture pages ----

class SpriteReadBackTest : public testing::Test {
 protected:
  // A sprite whose one frame lies on texture `page` at (x, y) with the entry's sizes.
  void Frame(int32_t texture, TexturePageEntry entry) {
    // The sprite keeps pointers, so the entry is copied into a member that lives as long as the
    // sprite instead of pointing at the parameter.
    m_Entry = entry;
    m_Entry.texture = int16_t(texture);
    m_List[0] = &m_Entry;
    m_Sprite.tpes = m_List;
    m_Sprite.num_subimages = 1;
  }
  // The list is an array inside the fixture, so the sprite drops it before its destructor runs.
  void TearDown() override { m_Sprite.tpes = nullptr; }

  // Declared before the sprite and therefore destroyed after it.
  TextureDouble m_Textures;
  CSprite m_Sprite;
  TexturePageEntry m_Entry{};
  TexturePageEntry* m_List[1] = {};
};

TEST_F(SpriteReadBackTest, FramesComeBackAtTheirOriginalSize) {
  // A 4 x 4 page whose 2 x 2 block at (1, 1) is a frame cropped out of a 4 x 3 original at (2, 1).
  std::vector<uint32_t> px(16, 0);
  // Row times 4 plus column: 5 and 6 are the block's upper row, 9 and 10 its lower one. The four
  // values differ, so a swapped row or column is noticed.
  px[5] = kOpaque | 1, px[6] = kOpaque | 2, px[9] = kOpaque | 3, px[10] = kOpaque | 4;
  Frame(m_Textures.Add(4, 4, px), {.x = 1, .y = 1, .width = 2, .height = 2, .xoffset = 2, .yoffset = 1,
                                   .cropWidth = 2, .cropHeight = 2, .original_width = 4, .original_height = 3});
  CBitmap32* b = GenerateBitmapDataForFrame(&m_Sprite, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetWidth(), 4);
  EXPECT_EQ(b->GetHeight(), 3);
  // The block's corner moves from (1, 1) on the page to its offset (2, 1) in the original. Pixels
  // outside the crop have no source and stay 0.
  EXPECT_EQ(b->Pixels()[1 * 4 + 2], kOpaque | 1);
  EXPECT_EQ(b->Pixels()[2 * 4 + 3], kOpaque | 4);
  EXPECT_EQ(b->Pixels()[0], 0u);
  delete b;
  // Unlike mask lookups, frame numbers are not wrapped here: 1 and -1 lie outside the single frame
  // and give null.
  EXPECT_EQ(GenerateBitmapDataForFrame(&m_Sprite, 1), nullptr);
  EXPECT_EQ(GenerateBitmapDataForFrame(&m_Sprite, -1), nullptr);
}

TEST_F(SpriteReadBackTest, PagesStoredAtHalfSizeAreScaledUp) {
  std::vector<uint32_t> px = {kOpaque | 1, kOpaque | 2, kOpaque | 3, kOpaque | 4};
  // The entry is 2 wide on the page but stands for a crop of 4, and that difference is what calls
  // for scaling up.
  Frame(m_Textures.Add(2, 2, px), {.width = 2, .height = 2, .cropWidth = 4, .cropHeight = 4,
                                   .original_width = 4, .original_height = 4});
  CBitmap32* b = GenerateBitmapDataForFrame(&m_Sprite, 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetWidth(), 8);  // max(crop width, 2 x original width)
  // Nearest source pixels, stepping half a source pixel per destination pixel.
  EXPECT_EQ(b->Pixels()[0], kOpaque | 1);
  EXPECT_EQ(b->Pixels()[1], kOpaque | 1);
  // Destination column 2 times one half is source column 1, the second value. By the same step (3,
  // 3) reads source (1, 1), the fourth.
  EXPECT_EQ(b->Pixels()[2], kOpaque | 2);
  EXPECT_EQ(b->Pixels()[3 * 8 + 3], kOpaque | 4);
  delete b;
}

TEST_F(SpriteReadBackTest, PagesThatCannotBeReadGiveNoBitmap) {
  const int32_t texture = m_Textures.Add(2, 2, {});
  Frame(texture, {.width = 2, .height = 2, .cropWidth = 2, .cropHeight = 2});
  m_Textures.textures[size_t(texture)].page.fallback = true;
  EXPECT_EQ(GenerateBitmapDataForFrame(&m_Sprite, 0), nullptr);
  // Cleared again, so that the missing GPU texture alone is responsible for the next null.
  m_Textures.textures[size_t(texture)].page.fallback = false;
  m_Textures.textures[size_t(texture)].page.hasGPUTexture = false;
  EXPECT_EQ(GenerateBitmapDataForFrame(&m_Sprite, 0), nullptr);
  m_List[0] = nullptr;
  EXPECT_EQ(GenerateBitmapDataForFrame(&m_Sprite, 0), nullptr);
  // When no frame can be read the call reports failure and leaves the bitmap count at 0, not at
  // the number of frames.
  EXPECT_FALSE(m_Sprite.GenerateBitmaps());
  EXPECT_EQ(m_Sprite.bitmap_count, 0);
}

TEST_F(SpriteReadBackTest, OtherFormatsRaiseAnError) {
  Frame(m_Textures.Add(2, 2, {}, 9), {.width = 2, .height = 2, .cropWidth = 2, .cropHeight = 2});
  // Starts as a pointer that is not null, so the null checked below must come from the function
  // returning after it raised the error.
  CBitmap32* b = reinterpret_cast<CBitmap32*>(1);
  const std::string error = RuntimeErrorOf([&] { b = GenerateBitmapDataForFrame(&m_Sprite, 0); });
  EXPECT_EQ(b, nullptr);
  const std::string expected = std::string("GenerateBitmapDataForFrame() - can't use texture with format ") +
                               GR_Surface_FormatName(9) + ", must be " + GR_Surface_FormatName(6);
  EXPECT_NE(error.find(expected), std::string::npos) << error;
}

}  // namespace
