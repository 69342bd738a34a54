// Room drawing without a screen: the order of the draw events through the layers, the passes a
// room with views but no visible view still runs, the fast path that must not skip live
// instances behind one waiting for removal, the port size and the GUI transform.
#include <string>
#include <vector>

#include "LayerWorld.h"
#include "assets/NineSlice.h"
#include "assets/Sprite.h"
#include "kvb/Sprites.h"
#include "foundation/system/Support.h"
#include "graphics/Batch.h"
#include "graphics/GuiState.h"
#include "graphics/Surface.h"
#include "room/Camera.h"
#include "room/LayerBuiltins.h"
#include "room/Room_Draw.h"

namespace {

// Fixture for driving the room drawing functions directly and reading back, through Shown(), which
// events ran and in what order. Each test calls LoadDrawer first, then places instances with At,
// whose first argument is the layer depth.
class RoomDraw : public LayerWorld {
 protected:
  // Object A shows each draw event it runs; object B shows its Draw event.
  void LoadDrawer() {
    kvb::GameBuilder b;
    kvb::ObjectRecord a = Object("A"), other = Object("B");
    const std::pair<int32_t, const char*> events[] = {
        {76, "Pre-Draw"}, {72, "Draw Begin"}, {0, "Draw"}, {73, "Draw End"}, {77, "Post-Draw"},
        {74, "Draw GUI Begin"}, {64, "Draw GUI"}, {75, "Draw GUI End"}};
    // All eight are events of type 8 and only the number tells them apart. Each run adds one line
    // of object and event name, such as "A Draw Begin", so the expected lists below are exact
    // transcripts.
    for (const auto& [number, name] : events) AddShowEvent(b, a, 8, number, name);
    // B has the Draw event alone, enough to tell its layer's turn from A's.
    AddShowEvent(b, other, 8, 0, "Draw");
    b.objects = {a, other};
    // Sprite 0, which the nine-slice test at the end fetches and alters.
    kvb::SpriteRecord sprite;
    sprite.name = "spr_panel";
    sprite.pages = {-1};
    b.sprites = {sprite};
    b.header.lastInstanceId = 100000;
    ASSERT_TRUE(Load(b));
    g_LastInstanceId = 100000;
    CLayerManager::InitPools();
    RegisterFunctions_Camera();
    CCameraManager::Reset();
    // A small default window; the tests that check GUI scaling set their own size after
    // LoadDrawer.
    g_Window.width = 64, g_Window.height = 48;
  }
  void TearDown() override {
    // The GUI size is a global that several tests overwrite, so it goes back to its defaults here,
    // or the next test would inherit their scale and offsets.
    g_GuiSize = GuiSizeState{};
    LayerWorld::TearDown();
  }
};

TEST_F(RoomDraw, EventsRunInTheirFixedOrderEachFrame) {
  LoadDrawer();
  At(0);
  // The second pass shows that a frame leaves nothing behind that changes the order of the next
  // one.
  for (int frame = 0; frame < 2; ++frame) {
    Shown().clear();
    Room_Draw();
    EXPECT_EQ(Shown(), (std::vector<std::string>{"A Pre-Draw", "A Draw Begin", "A Draw", "A Draw End", "A Post-Draw",
                                                 "A Draw GUI Begin", "A Draw GUI", "A Draw GUI End"}))
        << "frame " << frame;
  }
}

// A larger depth lies further back, so B at 50 is drawn before A at -10 although A was placed
// first.
TEST_F(RoomDraw, LayersDrawDeepestFirst) {
  LoadDrawer();
  At(-10, kA);
  At(50, kB);
  Shown().clear();
  Room_DrawLayers(g_ViewBounds, DRAW_MASK_VIEWS);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"B Draw", "A Draw"}));
  // The GUI pass takes no room layer.
  Shown().clear();
  Room_DrawLayers(g_ViewBounds, DRAW_MASK_GUI);
  EXPECT_TRUE(Shown().empty());
}

TEST_F(RoomDraw, AForcedDrawDepthReplacesEveryLayersDepth) {
  LoadDrawer();
  At(-10, kA);
  At(50, kB);
  // g_DrawDepth keeps the depth of the layer drawn last, so reading it after the pass is enough to
  // tell which value the layers used.
  Room_DrawLayers(g_ViewBounds, DRAW_MASK_VIEWS);
  EXPECT_EQ(g_DrawDepth, GR_ClampDepth(-10)) << "the front layer is drawn last";
  g_ForceDrawDepth = true;
  // 7 is neither layer's depth, so finding it afterwards can only come from the forced value.
  g_ForcedDrawDepth = GR_ClampDepth(7);
  Room_DrawLayers(g_ViewBounds, DRAW_MASK_VIEWS);
  // Switched off again before the check, because the flag is global and would otherwise reach
  // later tests.
  g_ForceDrawDepth = false;
  EXPECT_EQ(g_DrawDepth, GR_ClampDepth(7));
}

TEST_F(RoomDraw, AFirstInstanceWaitingForRemovalDoesNotHideItsLiveSiblings) {
  LoadDrawer();
  CInstance* doomed = At(0);
  At(0);
  // The mark is set by hand, so the instance stays in its layer ahead of the live one. A check
  // that looked only at the first instance would take the layer as having nothing to run.
  doomed->m_InstanceFlags |= IFLAG_MARKED;
  Shown().clear();
  Room_PerformLayerEvent(g_ViewBounds, 8, DRAW_EVENT_BEGIN, DRAW_MASK_VIEWS);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"A Draw Begin"}));
  // The mark is taken back so that teardown meets an ordinary instance.
  doomed->m_InstanceFlags &= ~uint32_t(IFLAG_MARKED);
}

TEST_F(RoomDraw, ViewsOnWithNoneVisibleStillRunPreDrawPostDrawAndTheGUIPasses) {
  LoadDrawer();
  At(0);
  Run_Room->viewsEnabled = 1;
  // Draw Begin, Draw and Draw End belong to a view's pass, so they drop out when no view is
  // visible; the other five events run once per frame regardless.
  for (CView* v : Run_Room->views) v->visible = 0;
  Shown().clear();
  Room_Draw();
  EXPECT_EQ(Shown(), (std::vector<std::string>{"A Pre-Draw", "A Post-Draw", "A Draw GUI Begin", "A Draw GUI",
                                               "A Draw GUI End"}));
}

// The size reaches to the furthest right and bottom edges of the visible ports, not to the largest
// width and height. Ports at x 0 and 40 with widths 50 and 30 end at 50 and 70, giving 70;
// vertically 30 and 20 + 30 give 50.
TEST_F(RoomDraw, ThePortSizeIsTheLargestVisiblePortAndNeverBelowEightByEight) {
  LoadDrawer();
  struct Case {
    const char* what;
    bool views;
    int32_t ports[2][4];
    bool visible[2];
    int32_t w, h;
  };
  Run_Room->width = 60, Run_Room->height = 40;  // within any display
  const Case cases[] = {
      {"views off: the room", false, {}, {false, false}, 60, 40},
      {"two ports: the far edges", true, {{0, 0, 50, 30}, {40, 20, 30, 30}}, {true, true}, 70, 50},
      {"tiny ports: 8 x 8", true, {{0, 0, 2, 3}, {0, 0, 1, 1}}, {true, true}, 8, 8},
      {"invisible ports do not count", true, {{0, 0, 50, 30}, {500, 500, 10, 10}}, {true, false}, 50, 30},
  };
  for (const Case& k : cases) {
    Run_Room->viewsEnabled = k.views;
    for (int v = 0; v < 2; ++v) {
      CView* view = Run_Room->views[v];
      view->xport = k.ports[v][0], view->yport = k.ports[v][1], view->wport = k.ports[v][2], view->hport = k.ports[v][3];
      view->visible = k.visible[v];
    }
    int32_t w = 0, h = 0;
    Room_ComputePortSize(&w, &h);
    EXPECT_EQ(w, k.w) << k.what;
    EXPECT_EQ(h, k.h) << k.what;
  }
}

TEST_F(RoomDraw, TheGUITransformScalesTheGUISizeOntoTheApplicationSurfacesRectangle) {
  LoadDrawer();
  g_Window.width = 640, g_Window.height = 360;
  g_GuiSize.width = 1280, g_GuiSize.height = 720;
  float sx, sy, ox, oy;
  Matrix view, inverse;
  GUI_ComputeTransform(&view, &inverse, &sx, &sy, &ox, &oy);
  // The scale is window over GUI size, 640 / 1280 and 360 / 720. The offsets are minus half the
  // window, -320 and -180, as the transform's origin is the centre.
  EXPECT_FLOAT_EQ(sx, 0.5f);
  EXPECT_FLOAT_EQ(sy, 0.5f);
  EXPECT_FLOAT_EQ(ox, -320.0f);
  EXPECT_FLOAT_EQ(oy, -180.0f);
  // The inverse takes a GUI point through the view and back.
  const float gx = 1000, gy = 600;
  // Only the scale terms (0 and 5) and the translation terms (12 and 13) are needed, since the
  // transform neither rotates nor skews.
  const float wx = gx * view.m[0] + view.m[12], wy = gy * view.m[5] + view.m[13];
  EXPECT_FLOAT_EQ(wx * inverse.m[0] + inverse.m[12], gx);
  EXPECT_FLOAT_EQ(wy * inverse.m[5] + inverse.m[13], gy);
  // The bounds are in GUI units, so they span 1280 x 720 and not the 640 x 360 window.
  const ViewBounds b = GUI_GetVisibleBounds(nullptr, nullptr);
  EXPECT_FLOAT_EQ(b.left, 0.0f);
  EXPECT_FLOAT_EQ(b.right, 1280.0f);
  EXPECT_FLOAT_EQ(b.bottom, 720.0f);
}

// With a set GUI size a position scales by GUI over window: 320 * 1280 / 640 = 640. When
// maximised, the offset is subtracted and the rest divided by the scale: (110 - 10) / 2 = 50 and
// (220 - 20) / 2 = 100.
TEST_F(RoomDraw, WindowPositionsReachTheGUIThroughTheGUITransform) {
  LoadDrawer();
  g_Window.width = 640, g_Window.height = 360;
  const struct {
    const char* what;
    int32_t guiWidth, guiHeight;
    bool maximise;
    float scale, offsetX, offsetY;
    float x, y, guiX, guiY;
  } cases[] = {
      {"a GUI the window's size", 640, 360, false, 1, kGuiOffsetUnset, kGuiOffsetUnset, 100, 50, 100, 50},
      {"a GUI twice the window", 1280, 720, false, 1, kGuiOffsetUnset, kGuiOffsetUnset, 320, 180, 640, 360},
      {"the window's far corner", 1280, 720, false, 1, kGuiOffsetUnset, kGuiOffsetUnset, 640, 360, 1280, 720},
      {"maximised at scale 2", -1, -1, true, 2, kGuiOffsetUnset, kGuiOffsetUnset, 100, 50, 50, 25},
      {"maximised at scale 2 moved by (10, 20)", -1, -1, true, 2, 10, 20, 110, 220, 50, 100},
  };
  for (const auto& c : cases) {
    // Starts each case from the defaults, so no field carries over from the one before.
    g_GuiSize = GuiSizeState{};
    g_GuiSize.width = c.guiWidth, g_GuiSize.height = c.guiHeight;
    g_GuiSize.maximise = c.maximise;
    g_GuiSize.scaleX = g_GuiSize.scaleY = c.scale;
    g_GuiSize.offsetX = c.offsetX, g_GuiSize.offsetY = c.offsetY;
    float gx = 0, gy = 0;
    WindowToGUI(c.x, c.y, &gx, &gy);
    EXPECT_FLOAT_EQ(gx, c.guiX) << c.what;
    EXPECT_FLOAT_EQ(gy, c.guiY) << c.what;
  }
}

TEST_F(RoomDraw, AGUISizeSetWhileTheGUIDrawsTakesItsBoundsAtOnce) {
  LoadDrawer();
  g_Window.width = 640, g_Window.height = 360;
  g_GuiSize.width = 1280, g_GuiSize.height = 720;
  // One call has to refresh both the current view's bounds and g_ViewBounds, or drawing later in
  // the same GUI pass would be culled against the old size.
  GUI_UpdateVisibleBounds();
  EXPECT_FLOAT_EQ(g_CurrentViewBounds.left, 0.0f);
  EXPECT_FLOAT_EQ(g_CurrentViewBounds.top, 0.0f);
  EXPECT_FLOAT_EQ(g_CurrentViewBounds.right, 1280.0f);
  EXPECT_FLOAT_EQ(g_CurrentViewBounds.bottom, 720.0f);
  EXPECT_FLOAT_EQ(g_ViewBounds.right, 1280.0f) << "the bounds culling reads";
}

// The smaller of the two scales wins and fractions are dropped. For 1024 x 768 in 2048 x 1000 the
// height limits: 1000 / 768 * 1024 gives width 1333, and (2048 - 1333) / 2 = 357.5 becomes x 357.
TEST(RoomFitAspect, TheSourceIsCentredBetweenBarsInWholePixels) {
  const struct {
    float sw, sh, x, y, w, h;
    float ex, ey, ew, eh;
  } cases[] = {
      {1024, 768, 0, 0, 2048, 1000, 357, 0, 1333, 1000},   // bars left and right
      {1024, 768, 0, 0, 1000, 2048, 0, 649, 1000, 750},    // bars above and below
      {320, 240, 0, 0, 1024, 600, 112, 0, 800, 600},
      {320, 240, 10, 20, 1024, 600, 122, 20, 800, 600},    // inside a rectangle that is not at the origin
      {320, 240, 0, 0, 640, 480, 0, 0, 640, 480},          // the same shape: no bars
      {0, 240, 5, 5, 640, 480, 5, 5, 640, 480},            // no source: the rectangle as it is
  };
  for (const auto& c : cases) {
    // The rectangle is passed in and overwritten with the result, hence the copies of the constant
    // case.
    float x = c.x, y = c.y, w = c.w, h = c.h;
    Room_FitAspect(c.sw, c.sh, &x, &y, &w, &h);
    EXPECT_EQ(x, c.ex) << c.sw << "x" << c.sh << " in " << c.w << "x" << c.h;
    EXPECT_EQ(y, c.ey) << c.sw << "x" << c.sh << " in " << c.w << "x" << c.h;
    EXPECT_EQ(w, c.ew) << c.sw << "x" << c.sh << " in " << c.w << "x" << c.h;
    EXPECT_EQ(h, c.eh) << c.sw << "x" << c.sh << " in " << c.w << "x" << c.h;
  }
}

TEST_F(RoomDraw, ABackgroundOfANineSliceSpriteIsReportedAndKeepsTheSpritesOrigin) {
  LoadDrawer();
  CSprite* sprite = Sprite_Get(0);
  ASSERT_NE(sprite, nullptr);
  NineSlice* slices = NineSlice_Create();
  slices->enabled = true;
  sprite->nineslice = slices;
  CBackgroundElement data;
  data.visible = true;
  data.spriteIndex = 0;
  CLayerBackgroundElement element;
  element.m_pBackground = &data;
  CLayer layer;
  // A non-zero origin, so that a draw which changed it and did not put it back would show.
  sprite->xoffset = 3;
  Errors().clear();
  std::string raised = RaisedBy([&] { Room_DrawBackgroundElement(g_ViewBounds, &layer, &element); });
  // Detached before the checks, so the sprite is plain again whatever they find.
  sprite->nineslice = nullptr;
  // The message may arrive as a raised error or only in the error log; either one counts, and the
  // raised one is preferred.
  if (raised.empty() && !Errors().empty()) raised = Errors()[0];
  EXPECT_EQ(raised, "Background can't draw sprites that have nine-slice drawing enabled\n");
  EXPECT_EQ(sprite->xoffset, 3) << "the origin is given back";
  sprite->xoffset = 0;
}

}  // namespace
