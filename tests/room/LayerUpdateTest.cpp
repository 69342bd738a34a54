// The per-frame layer update: one-step wrapping of background and sprite image indices, speeds
// per game frame and per second (and what a speed of 0 frames a second leaves alone), tilemap
// frames from the tileset's frame time, scrolling, and the elements after a deactivated instance.
#include <vector>

#include "RoomWorld.h"
#include "kvb/Sprites.h"
#include "room/Layer.h"
#include "room/LayerUpdate.h"
#include "room/Room_Layers.h"

namespace {

// Runs Layers_Update on a room and a layer put together by hand, and checks how far image indices,
// tile frames and layer positions move for a given game speed. The elements are mostly local
// variables of the tests, linked to the layer by Hold or by the engine's own link function, so
// nothing may follow those links once a test has returned. SetUp loads a game with one four-frame
// sprite and one object, and TearDown empties the layer and unhooks it from the room before the
// base class cleans up.
class LayerUpdate : public RoomWorld {
 protected:
  static constexpr int32_t kFourFrames = 0;

  void SetUp() override {
    RoomWorld::SetUp();
    kvb::GameBuilder b;
    kvb::SpriteRecord s;
    s.name = "spr_four";
    // Four page entries make four frames, so the indices below wrap at 4; no picture is needed, as
    // nothing is drawn.
    s.pages = {-1, -1, -1, -1};
    b.sprites.push_back(s);
    b.objects.push_back(Object("obj"));
    ASSERT_TRUE(Load(b));
    m_Room.m_pLayerFirst = m_Room.m_pLayerLast = &m_Layer;
  }
  void TearDown() override {
    // The elements were locals of the test body and are gone by now, so the list is dropped
    // without being walked.
    m_Layer.m_Elements = {};
    m_Room.m_pLayerFirst = m_Room.m_pLayerLast = nullptr;
    RoomWorld::TearDown();
  }
  // Replaces the layer's whole list with the given elements in order. The vector must not be
  // empty, since front() and back() are used, and the elements should be fresh, because the last
  // one's m_pNext is not reset.
  void Hold(std::vector<CLayerElementBase*> elements) {
    CLayerElementBase* previous = nullptr;
    for (CLayerElementBase* e : elements) {
      e->m_pPrev = previous;
      if (previous) previous->m_pNext = e;
      previous = e;
    }
    m_Layer.m_Elements.first = elements.front();
    m_Layer.m_Elements.last = elements.back();
    m_Layer.m_Elements.count = int32_t(elements.size());
    // The links are set by hand here, so the layer's count of animated elements has to be worked
    // out by hand too.
    m_Layer.m_Elements.animated = 0;
    for (CLayerElementBase* e : elements) m_Layer.m_Elements.animated += LayerElement_IsAnimated(e->m_Kind);
  }

  CRoom m_Room;
  CLayer m_Layer;
};

struct BackgroundCase {
  const char* what;
  float start, speed;
  // 1 means the speed is added at each update; 0 means it is per second and is divided by fps, so
  // 15 at 30 fps moves half a frame per update.
  int32_t speedType;
  double fps;
  int32_t frames;  // updates
  float expect;
};

TEST_F(LayerUpdate, BackgroundIndicesAdvanceAndWrapOneStepAtATime) {
  // The wrap adds or takes off the frame count once: 3.9 + 0.5 = 4.4 becomes 0.4, and 0 - 0.5
  // becomes 3.5. A start of 9 becomes 5, where a full modulo would give 1.
  const BackgroundCase cases[] = {
      {"half a frame per game frame", 0, 0.5f, 1, 60, 3, 1.5f},
      {"from 3.5 back to 0", 3.5f, 0.5f, 1, 60, 1, 0.0f},
      {"3.9 wraps to 0.4", 3.9f, 0.5f, 1, 60, 1, 0.4f},
      {"9 only drops to 5", 9, 0, 1, 60, 1, 5.0f},
      {"a negative speed wraps from 0 to n - 0.5", 0, -0.5f, 1, 60, 1, 3.5f},
      {"frames per second at 30 fps", 0, 15, 0, 30, 2, 1.0f},
      {"per-second speeds stand still at fps 0", 1, 15, 0, 0, 5, 1.0f},
      {"per-frame speeds still move at fps 0", 1, 1, 1, 0, 2, 3.0f},
  };
  for (const BackgroundCase& k : cases) {
    CBackgroundElement data;
    data.spriteIndex = kFourFrames;
    data.imageIndex = k.start;
    data.imageSpeed = k.speed;
    data.speedType = k.speedType;
    CLayerBackgroundElement element;
    element.m_pBackground = &data;
    // Hold replaces the list, so the element of the previous case, already out of scope, is no
    // longer linked.
    Hold({&element});
    for (int32_t n = 0; n < k.frames; ++n) Layers_Update(&m_Room, k.fps);
    EXPECT_NEAR(data.imageIndex, k.expect, 1e-5) << k.what;
  }
}

TEST_F(LayerUpdate, LayersScrollAndSpritesWithoutTheirSpriteKeepTheirIndex) {
  // The layer moves by its full speed in one update, 2 and -1, without being scaled by the 60 fps
  // passed in.
  m_Layer.m_HSpeed = 2, m_Layer.m_VSpeed = -1;
  CLayerSpriteElement gone;
  // The game has one sprite, so 99 names none. This element comes first in the list, which also
  // shows that the pass goes on to the next one.
  gone.m_SpriteIndex = 99;
  gone.m_ImageIndex = 2.5f;
  CLayerSpriteElement four;
  four.m_SpriteIndex = kFourFrames;
  four.m_ImageIndex = 3.5f;
  four.m_ImageSpeed = 1;
  Hold({&gone, &four});
  Layers_Update(&m_Room, 60);
  EXPECT_FLOAT_EQ(m_Layer.m_X, 2.0f);
  EXPECT_FLOAT_EQ(m_Layer.m_Y, -1.0f);
  EXPECT_FLOAT_EQ(gone.m_ImageIndex, 2.5f);
  // The sprite's own 30 frames a second at 60 game frames: half a frame, wrapped past 4.
  EXPECT_FLOAT_EQ(four.m_ImageIndex, 0.0f);
}

TEST_F(LayerUpdate, TilemapsAdvanceByTheTilesetsFrameTime) {
  struct Case {
    const char* what;
    // In microseconds per tile frame. At 60 fps a game frame lasts about 16,667 us, so 100,000
    // gives a step of 1/6; 3.9 + 0.16667 = 4.06667 then wraps to 0.06667.
    int64_t frameTime;
    int32_t frames;
    double fps;
    float start, expect;
  };
  const Case cases[] = {
      {"100,000 us at 60 fps: a sixth", 100'000, 4, 60, 0, 1.0f / 6},
      {"wraps by the frame count", 100'000, 4, 60, 3.9f, 0.0666667f},
      {"fps 0 stands still", 100'000, 4, 0, 1, 1},
      {"no frames stands still", 100'000, 0, 60, 1, 1},
  };
  for (const Case& k : cases) EXPECT_NEAR(Tilemap_AdvanceFrame(k.start, k.frames, k.frameTime, k.fps), k.expect, 1e-5) << k.what;
  // Through the layer pass, with the tileset table's answer.
  auto* const tilesets = g_pfnTilesetAnimation;
  // The lambda captures nothing, so it can be stored in a plain function pointer. It knows tileset
  // 7 alone; for 8 it returns false and that map's frame stays 0.
  g_pfnTilesetAnimation = [](int32_t tileset, int32_t* frames, int64_t* time) {
    if (tileset != 7) return false;
    *frames = 4, *time = 100'000;
    return true;
  };
  CLayerTilemapElement map, missing;
  map.m_BackgroundIndex = 7;
  missing.m_BackgroundIndex = 8;
  Hold({&map, &missing});
  Layers_Update(&m_Room, 60);
  // The pointer is global, so the real function goes back before the checks.
  g_pfnTilesetAnimation = tilesets;
  EXPECT_NEAR(map.m_Frame, 1.0f / 6, 1e-5);
  EXPECT_EQ(missing.m_Frame, 0.0f);
}

// A layer of instances alone has nothing to move on; a sprite that joins it is moved on there, and
// no longer on the layer it left.
TEST_F(LayerUpdate, ASpriteMovesOnWithTheLayerItIsOn) {
  CLayer actors;
  m_Layer.m_pNext = &actors, actors.m_pPrev = &m_Layer;
  m_Room.m_pLayerLast = &actors;
  CLayerInstanceElement held;
  held.m_pInstance = Create(0);
  // A null position links the element at the end of the list, so the sprite that joins this layer
  // later comes after the instance.
  Layer_LinkElementBefore(&actors, &held, nullptr);
  CLayerSpriteElement four;
  four.m_SpriteIndex = kFourFrames;
  four.m_ImageSpeed = 1;
  Layer_LinkElementBefore(&m_Layer, &four, nullptr);
  Layers_Update(&m_Room, 60);
  EXPECT_FLOAT_EQ(four.m_ImageIndex, 0.5f);
  Layer_UnlinkElement(&m_Layer, &four);
  Layer_LinkElementBefore(&actors, &four, nullptr);
  Layers_Update(&m_Room, 60);
  // From 0.5 to 1.0 is a single half step: had the old layer moved the sprite as well, the index
  // would be 1.5.
  EXPECT_FLOAT_EQ(four.m_ImageIndex, 1.0f) << "behind an instance";
  Layer_UnlinkElement(&actors, &four);
  Layers_Update(&m_Room, 60);
  EXPECT_FLOAT_EQ(four.m_ImageIndex, 1.0f) << "on no layer";
  // The second layer and its element are locals, so both are unhooked before they go out of scope.
  Layer_UnlinkElement(&actors, &held);
  m_Layer.m_pNext = nullptr;
}

TEST_F(LayerUpdate, ADeactivatedInstanceElementDoesNotStopTheElementsAfterIt) {
  CInstance* i = Create(0);
  i->m_InstanceFlags |= IFLAG_DEACTIVATED;
  CLayerInstanceElement held;
  held.m_pInstance = i;
  CBackgroundElement data;
  // With speed type 1 and speed 1, a single update must give exactly 1; the index would stay at 0
  // if the pass ended at the deactivated instance.
  data.spriteIndex = kFourFrames;
  data.imageSpeed = 1;
  data.speedType = 1;
  CLayerBackgroundElement after;
  after.m_pBackground = &data;
  Hold({&held, &after});
  Layers_Update(&m_Room, 60);
  EXPECT_FLOAT_EQ(data.imageIndex, 1.0f);
  // The flag is cleared again so that the instance reaches TearDown active, as it was before the
  // test set it.
  i->m_InstanceFlags &= ~uint32_t(IFLAG_DEACTIVATED);
}

}  // namespace
