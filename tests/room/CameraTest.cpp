// Cameras on a loaded game: the matrices a camera builds, the y-flip for the window's back
// buffer, following a target, the table's slots and caches, the camera built-ins' results and
// error texts, the view built-ins, and the cache of view cameras room drawing keeps.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "RoomWorld.h"
#include "foundation/values/ArrayRef.h"
#include "graphics/RenderTarget.h"
#include "room/Camera.h"
#include "room/Room_Draw.h"
#include "support/BuiltinCall.h"

namespace {

// Builds a real-kind argument value, so a plain number can be passed to the built-ins.
RValue Num(double v) { return {{.val = v}, 0, VALUE_REAL}; }

// The fixture starts a real game with one 200x100 room and one enabled-by-record view of 80x60
// that follows object 0. Tests reach a camera in two ways: through CCameraManager for its state,
// and through Call for what the built-ins answer.
class Cameras : public RoomWorld {
 protected:
  // The order matters: the records have to be complete before Load, and Run_InitGame needs the
  // loaded game before it can make Run_Room, which the tests read directly.
  void SetUp() override {
    RoomWorld::SetUp();
    kvb::GameBuilder b;
    b.objects.push_back(Object("obj_player"));
    kvb::RoomRecord room = Room("arena");
    room.width = 200, room.height = 100;
    room.flags = 1;
    kvb::RoomView view;
    view.visible = true;
    view.width = 80, view.height = 60;
    view.portWidth = 320, view.portHeight = 240;
    view.follow = 0;
    room.views = {view};
    // The room is copied into the builder here, so its views and size must be set before this
    // line.
    b.rooms = {room};
    b.header.roomOrder = {0};
    ASSERT_TRUE(Load(b, false));
    RegisterFunctions_Camera();
    ASSERT_TRUE(Run_InitGame(false));
    ASSERT_NE(Run_Room, nullptr);
    // With -1 the projection getter hands back the matrix unflipped, as for a texture target. The
    // one test that needs the back buffer sets the sign to 1 itself.
    g_RenderTarget.ySign = -1;
  }
  void TearDown() override {
    // The render target is a global that outlives the fixture, so the sign goes back to 1 for
    // whatever test runs next.
    g_RenderTarget.ySign = 1;
    RoomWorld::TearDown();
  }
  // Runs a built-in by name and returns its result. A result that holds an array belongs to the
  // caller, who releases it with RValue_Free.
  static RValue Call(const char* name, std::vector<RValue> args) {
    RValue r;
    CallBuiltin(name, args, r);
    return r;
  }
  // Goes through the built-in rather than the manager, so the camera gets the matrices
  // camera_create_view builds. The real result is cut to an integer id.
  static int32_t NewView(float x, float y, float w, float h) {
    return int32_t(Call("camera_create_view", {Num(x), Num(y), Num(w), Num(h)}).val);
  }
};

TEST_F(Cameras, AnOrthographicCameraLooksFromSixteenThousandWithPlanesZeroAndThirtyTwoThousand) {
  CCamera* c = CCameraManager::GetCamera(NewView(10, 20, 100, 50));
  ASSERT_NE(c, nullptr);
  // The matrices keep their translation in entries 12 to 14. For a 100x50 view the scales in
  // entries 0 and 5 are 2/100 and 2/50, so the view's half width of 50 becomes 1 in clip space.
  const float* p = c->GetProjMat().m;
  EXPECT_FLOAT_EQ(p[0], 2.0f / 100);
  EXPECT_FLOAT_EQ(p[5], 2.0f / 50);
  EXPECT_FLOAT_EQ(p[10], 1.0f / 32000);
  EXPECT_FLOAT_EQ(p[14], 0.0f);  // near plane 0
  const float* v = c->GetViewMat().m;
  EXPECT_FLOAT_EQ(v[12], -60.0f);  // the centre (60, 45) moves to the origin
  EXPECT_FLOAT_EQ(v[13], -45.0f);
  // The eye stands at z = -16000, so a point at depth 0 lies 16000 in front of it, halfway between
  // the planes at 0 and 32000.
  EXPECT_FLOAT_EQ(v[14], 16000.0f);
  EXPECT_TRUE(c->Is2D());
  EXPECT_FALSE(c->IsViewDirty());
  // The inverse view-projection maps clip space back onto the rectangle.
  const float* inv = c->GetInvViewProjMat().m;
  // Multiplies out the clip point (-1, -1, 0): x is 60 - 50 = 10 and y is 45 - 25 = 20, the view's
  // top left corner. The tolerance is there because the inverse is computed in floats.
  EXPECT_NEAR(inv[12] + inv[0] * -1 + inv[4] * -1, 10.0f, 1e-3);
  EXPECT_NEAR(inv[13] + inv[1] * -1 + inv[5] * -1, 20.0f, 1e-3);
}

TEST_F(Cameras, APerspectiveCameraLooksFromTheViewWidthAndATiltedViewFailsThe2DTest) {
  CCamera* c = CCameraManager::GetCamera(NewView(0, 0, 100, 50));
  Matrix p;
  // The near rectangle is 1 wide and -0.5 high at distance 1, so entry 5 is 2 * 1 / -0.5 = -4. The
  // negative height flips y in the projection itself.
  Matrix_BuildPerspective(&p, 1, -0.5f, 1, 32000);
  c->SetProjMat(p);
  EXPECT_FALSE(c->Is2D());
  c->SetViewRect(0, 0, 100, 50, 0);
  // SetViewRect changes only what the view is built from, so the new eye distance needs this
  // rebuild. The projection set above must survive it, as the check of entry 5 shows.
  c->RebuildView();
  EXPECT_FLOAT_EQ(c->GetViewMat().m[14], 100.0f);  // eye at z = -width
  EXPECT_FLOAT_EQ(c->GetProjMat().m[5], -2.0f / 0.5f);
  Matrix tilted = c->GetViewMat();
  // Entry 2 feeds x into the view-space depth, so depth now changes across the view, which a flat
  // 2D view never has.
  tilted.m[2] = 0.25f;
  c->SetViewMat(tilted);
  EXPECT_FALSE(c->Is2D());
}

TEST_F(Cameras, TheWindowsBackBufferGetsTheProjectionFlippedInY) {
  const int32_t id = NewView(0, 0, 100, 50);
  // The flip is decided when the matrix is read, not when the camera is built: the same camera is
  // read twice with only the sign changed between the reads.
  g_RenderTarget.ySign = -1;  // a texture target
  RValue surface = Call("camera_get_proj_mat", {Num(id)});
  g_RenderTarget.ySign = 1;  // the back buffer
  RValue window = Call("camera_get_proj_mat", {Num(id)});
  ASSERT_EQ(RValue_Kind(&surface), uint32_t(VALUE_ARRAY));
  // The matrix comes back as a flat array of 16 reals in the same order as Matrix::m, so index 5
  // is the y scale and index 0 the x scale, which must not change.
  ASSERT_EQ(surface.pArray->m_Length, 16);
  EXPECT_FLOAT_EQ(float(surface.pArray->m_Items[5].val), 2.0f / 50);
  EXPECT_FLOAT_EQ(float(window.pArray->m_Items[5].val), -2.0f / 50);
  EXPECT_DOUBLE_EQ(window.pArray->m_Items[0].val, surface.pArray->m_Items[0].val);
  RValue_Free(&surface);
  RValue_Free(&window);
}

// One horizontal follow step: the camera's start, its limits and the view x expected after a
// single Update. A speed of -1 means no limit.
struct FollowCase {
  const char* what;
  float targetX, speed, border, viewX, viewWidth;
  float expectX;
};

TEST_F(Cameras, FollowingATargetMovesTheViewByBordersClampsToTheRoomAndLimitsSpeed) {
  // The view moves just far enough to put the target back on the border line. With the target at
  // 95 the right line is 0 + 80 - 10 = 70, so the view moves by 25; at 199 it would reach 129, but
  // the 200 wide room stops it at 120. For a view of 250 the right edge wins over the left one:
  // 200 - 250 = -50.
  const FollowCase cases[] = {
      {"inside the borders: no move", 50, -1, 10, 0, 80, 0},
      {"past the right border", 95, -1, 10, 0, 80, 25},
      {"past the left border", 30, -1, 10, 40, 80, 20},
      {"borders over half the view: centred", 100, -1, 50, 0, 80, 60},
      {"clamped at the room's right edge", 199, -1, 10, 0, 80, 120},
      {"speed 0 keeps the view still", 95, 0, 10, 0, 80, 0},
      {"speed 3 moves three", 95, 3, 10, 0, 80, 3},
      {"a view wider than the room ends negative", 10, -1, 10, 0, 250, -50},
  };
  CInstance* target = Create(0, 0, 10);
  for (const FollowCase& k : cases) {
    // Each case gets a new camera, so no position, speed or border carries over from the one
    // before. The target instance is shared and only moved.
    CCamera* c = CCameraManager::GetCamera(NewView(k.viewX, 0, k.viewWidth, 60));
    // Only x is under test: y has no speed limit and no border, and the target's y of 10 lies
    // inside the 60 high view, so the view has no reason to move vertically.
    c->SetSpeed(k.speed, -1);
    c->SetBorder(k.border, 0);
    c->SetTarget(target->m_ID);
    target->SetPosition(k.targetX, 10);
    c->Update();
    EXPECT_FLOAT_EQ(c->GetViewX(), k.expectX) << k.what;
  }
}

TEST_F(Cameras, ObjectTargetsFollowTheFirstUsableInstanceAndAnUpdateScriptStopsFollowing) {
  CInstance* first = Create(0, 150, 10);
  CInstance* second = Create(0, 190, 10);
  // Passing over the first instance must show in the result, so the two stand at different places:
  // following the one at 150 would give 150 - 40 = 110.
  first->m_InstanceFlags |= IFLAG_DEACTIVATED;
  CCamera* c = CCameraManager::CreateCamera();
  c->SetViewRect(0, 0, 40, 40, 0);
  // A small number is an object index here, not an instance id: 0 stands for the fixture's only
  // object, and the instance is looked up at each update.
  c->SetTarget(0);
  c->Update();
  EXPECT_FLOAT_EQ(c->GetViewX(), 0.0f) << "a new camera's speed 0 keeps it still";
  c->SetSpeed(-1, -1);
  c->Update();
  // The 150 comes from the second instance, not from the first one's x: 190 minus the view width
  // of 40, with the new camera's border of 0. It stays under the room limit of 200 - 40 = 160, so
  // the clamp doesn't hide it.
  EXPECT_FLOAT_EQ(c->GetViewX(), 150.0f) << "the deactivated first instance is passed over";
  (void)second;
  RValue script = Num(3);
  c->SetUpdateScript(&script);
  // Moves the view away from where following would put it. Without the script the next Update
  // would take it back to 150.
  c->SetViewX(0);
  c->Update();
  EXPECT_FLOAT_EQ(c->GetViewX(), 0.0f);
}

TEST_F(Cameras, TheTableHandsOutSlotsFromTheSearchStartAndKeepsViewSlots) {
  const int32_t roomCamera = Run_Room->views[0]->cameraId;
  ASSERT_GE(roomCamera, 0);
  // View slots are counted one above the view index, so view 0's camera is found in slot 1.
  EXPECT_EQ(CCameraManager::GetViewSlot(1), CCameraManager::GetCamera(roomCamera));
  const int32_t start = CCameraManager::GetSearchStart();
  EXPECT_GT(start, 0);
  const int32_t a = CCameraManager::CreateCamera()->GetId();
  // Searching for a free id begins at the search start, so an ordinary camera never takes a low id
  // kept for the views.
  EXPECT_GE(a, start);
  EXPECT_EQ(CCameraManager::GetLastFound(), a);
  // Destroying a view's camera empties its slot.
  CCameraManager::DestroyCamera(roomCamera);
  EXPECT_EQ(CCameraManager::GetViewSlot(1), nullptr);
  EXPECT_EQ(CCameraManager::GetCamera(roomCamera), nullptr);
  // Ids far outside the table find nothing and change nothing.
  EXPECT_EQ(CCameraManager::GetCamera(1 << 30), nullptr);
  EXPECT_EQ(CCameraManager::GetCamera(-5), nullptr);
  CCameraManager::DestroyCamera(1 << 30);
  // Read after the lookups and the destroy with an id of 1 << 30, so the growth measured below
  // comes from AddCameraWithId alone.
  const int32_t capacity = CCameraManager::GetCapacity();
  CCamera* far = new CCamera();
  // Adding past the end grows the table to the id plus 16 entries. If the capacity were 100, id
  // 400 would leave it at 416.
  CCameraManager::AddCameraWithId(far, capacity * 4);
  EXPECT_EQ(CCameraManager::GetCamera(capacity * 4), far);
  // Holds because the id is outside the old table; an id already inside it would need no growth.
  EXPECT_EQ(CCameraManager::GetCapacity(), capacity * 4 + 16);
}

TEST_F(Cameras, BuiltinsPresetMinusOneAndReportTheirErrors) {
  // One failing call and the text it must report. A null message marks a call that has to pass
  // without any report.
  struct ErrorCase {
    const char* name;
    std::vector<RValue> args;
    const char* message;
  };
  const int32_t id = NewView(0, 0, 10, 10);
  RValue shortArray{{.v64 = 0}, 0, VALUE_UNDEFINED};  // setting it undefined would free what the stack held
  RValue zero = Num(0);
  // Writing index 3 turns the undefined value into an array, one far too short for a 4x4 matrix.
  // That reaches the length check, while the plain number 4 in the case list stops at the earlier
  // array check.
  RValue_SetIndexed(&shortArray, &zero, nullptr, 3);
  // The cases copy the value, not the array behind it, so shortArray must stay alive until the
  // loop is done and is released once afterwards.
  const ErrorCase cases[] = {
      {"camera_destroy", {}, "camera_destroy() - wrong number of arguments"},
      {"camera_set_view_pos", {Num(id), Num(1)}, "camera_set_view_pos() - wrong number of arguments"},
      {"camera_create", {Num(1)}, "camera_create() - doesn't take any arguments"},
      {"camera_create_view", {Num(0), Num(0), Num(1)}, "camera_create_view() - must have at least 4 arguments"},
      {"camera_copy_transforms", {Num(999), Num(id)}, "camera_copy_transforms() - camera to copy to doesn't exist"},
      {"camera_copy_transforms", {Num(id), Num(999)}, "camera_copy_transforms() - camera to copy from doesn't exist"},
      {"camera_copy_transforms", {Num(id), Num(id)},
       "camera_copy_transforms() - source and destination cameras are the same"},
      {"camera_set_view_mat", {Num(id), Num(4)}, "camera_set_view_mat() - array invalid (has it been created properly?)"},
      {"camera_set_view_mat", {Num(id), shortArray}, "camera_set_view_mat() - must be 16 entries in array"},
      {"camera_set_proj_mat", {Num(id), shortArray}, "camera_set_proj_mat() - must be 16 entries in array"},
      {"camera_set_begin_script", {Num(id), Num(0)}, nullptr},
  };
  for (const ErrorCase& k : cases) {
    Errors().clear();
    std::vector<RValue> args = k.args;
    // Starts at 0 so that the -1 checked below must have been written by the built-in.
    RValue r = Num(0);
    std::string raised = RaisedBy([&] { CallBuiltin(k.name, args, r); });
    // An error can arrive in two ways: raised, which RaisedBy catches, or only recorded in
    // Errors(). Either one counts, with the raised text first.
    if (raised.empty() && !Errors().empty()) raised = Errors()[0];
    EXPECT_EQ(raised, k.message ? k.message : "") << k.name;
    if (k.message) {
      EXPECT_DOUBLE_EQ(r.val, -1.0) << k.name;
    }
  }
  RValue_Free(&shortArray);
  // A string is no script: refused with the setter's name, and nothing stored.
  Errors().clear();
  RValue text{{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue_SetString(&text, "scr");
  std::string raised = RaisedBy([&] { CCameraManager::GetCamera(id)->SetEndScript(&text); });
  RValue_Free(&text);
  if (raised.empty() && !Errors().empty()) raised = Errors()[0];
  EXPECT_EQ(raised, "camera_set_end_script :: invalid script reference");
  // The end script still reads -1, its value for no script, so the check of the argument comes
  // before the store.
  EXPECT_DOUBLE_EQ(CCameraManager::GetCamera(id)->GetEndScript().val, -1.0);
  // A camera that does not exist: -1 and nothing else.
  Errors().clear();
  EXPECT_DOUBLE_EQ(Call("camera_get_view_x", {Num(12345)}).val, -1.0);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(Cameras, BuiltinsSetAndReadTheCamera) {
  const int32_t id = NewView(0, 0, 100, 50);
  Call("camera_set_view_pos", {Num(id), Num(30), Num(40)});
  RValue view = Call("camera_get_view_mat", {Num(id)});
  // The centre is now x = 30 + 100 / 2 = 80. Setting the position through the built-in rebuilds
  // the matrix at once, unlike SetViewRect on the camera.
  EXPECT_DOUBLE_EQ(view.pArray->m_Items[12].val, -80.0) << "rebuilt for the new position";
  RValue_Free(&view);
  // Nine arguments set the x border and leave the y border 0.
  const int32_t nine = int32_t(
      Call("camera_create_view", {Num(0), Num(0), Num(10), Num(10), Num(0), Num(-1), Num(2), Num(3), Num(7)}).val);
  EXPECT_DOUBLE_EQ(Call("camera_get_view_border_x", {Num(nine)}).val, 7.0);
  EXPECT_DOUBLE_EQ(Call("camera_get_view_border_y", {Num(nine)}).val, 0.0);
  EXPECT_DOUBLE_EQ(Call("camera_get_view_speed_y", {Num(nine)}).val, 3.0);
  RValue target = Call("camera_get_view_target", {Num(nine)});
  EXPECT_EQ(RValue_Kind(&target), uint32_t(VALUE_REAL));
  // No target is the plain number -1, while an instance id comes back as a reference, so the kind
  // of the result tells the two apart.
  EXPECT_DOUBLE_EQ(target.val, -1.0);
  Call("camera_set_view_target", {Num(nine), Num(100005)});
  target = Call("camera_get_view_target", {Num(nine)});
  EXPECT_EQ(RValue_Kind(&target), uint32_t(VALUE_REF));
  // Applying makes a camera active; destroying it leaves none.
  Call("camera_apply", {Num(nine)});
  EXPECT_DOUBLE_EQ(Call("camera_get_active", {}).val, double(nine));
  Call("camera_destroy", {Num(nine)});
  EXPECT_DOUBLE_EQ(Call("camera_get_active", {}).val, -1.0);
  // view_* go through the view variables: index 9 reads view 0.
  EXPECT_DOUBLE_EQ(Call("view_get_wport", {Num(9)}).val, 320.0);
  Call("view_set_visible", {Num(0), Num(0.4)});
  // 0.4 is below the 0.5 at which a real counts as true, so the view is hidden.
  EXPECT_DOUBLE_EQ(Call("view_get_visible", {Num(0)}).val, 0.0);
}

TEST_F(Cameras, RotatedBoundsAreUnchangedAtZeroAndSwapAtNinetyDegrees) {
  float out[4];
  // The bounds come out as left, top, right, bottom. At angle 0 they are compared exactly, because
  // an unrotated rectangle must not pick up rounding errors.
  GetRotatedRectBounds(0, 0, 20, 10, 0, 0, 0, out);
  EXPECT_EQ(out[2], 20.0f);
  EXPECT_EQ(out[3], 10.0f);
  GetRotatedRectBounds(0, 0, 20, 10, 0, 0, 90, out);
  // About the pivot (0, 0) the corner (20, 0) goes to (0, 20) and (0, 10) goes to (-10, 0), so the
  // box spans -10 to 0 in x and 0 to 20 in y.
  EXPECT_NEAR(out[0], -10.0f, 1e-4);
  EXPECT_NEAR(out[1], 0.0f, 1e-4);
  EXPECT_NEAR(out[2], 0.0f, 1e-4);
  EXPECT_NEAR(out[3], 20.0f, 1e-4);
}

TEST_F(Cameras, ViewSetUpReusesCachedCamerasAndReplacesTheOldestAfterSixteen) {
  // The count of sixteen only works from an empty cache, so entries from earlier drawing must not
  // take up places.
  Room_ClearCameraCache();
  CCamera* c = CCameraManager::GetCamera(NewView(0, 0, 1, 1));
  // The frame number is the age of an entry. The first rectangle gets 1 and the later ones 2 to
  // 17, which makes it the single oldest when room runs out.
  g_CameraCacheFrame = 1;
  Room_SetCameraView(c, 5, 5, 50, 50, 0);
  const int32_t slot = Room_CachedCameraSlot(5, 5, 50, 50, 0);
  EXPECT_GE(slot, 0);
  Room_SetCameraView(c, 5, 5, 50, 50, 0);
  EXPECT_EQ(Room_CachedCameraSlot(5, 5, 50, 50, 0), slot) << "the same rectangle reuses its entry";
  // With the first rectangle already cached, the first fifteen rounds fill the cache and the
  // sixteenth, x = 115 at frame 17, has to replace an entry.
  for (int32_t k = 0; k < 16; ++k) {
    g_CameraCacheFrame = 2 + k;
    Room_SetCameraView(c, float(100 + k), 0, 50, 50, 0);
  }
  EXPECT_EQ(Room_CachedCameraSlot(5, 5, 50, 50, 0), -1) << "the oldest entry was replaced";
  EXPECT_EQ(Room_CachedCameraSlot(115, 0, 50, 50, 0), slot) << "by the seventeenth rectangle";
  // The camera itself carries the last rectangle asked for, whether its matrices came from the
  // cache or were built.
  EXPECT_FLOAT_EQ(c->GetViewX(), 115.0f);
}

// Each way a camera's matrices change leaves a set saved before it stale: saving into that set
// again copies the new matrices, and restoring a set saved before the change gives back all six.
TEST_F(Cameras, ASavedMatrixSetFollowsEveryWayItsCamerasMatricesChange) {
  CCamera* c = CCameraManager::GetCamera(NewView(10, 20, 100, 50));
  CCamera* other = CCameraManager::GetCamera(NewView(0, 0, 30, 40));
  ASSERT_NE(c, nullptr);
  ASSERT_NE(other, nullptr);
  const struct {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"view rebuilt", [&] { c->SetViewRect(1, 2, 60, 70, 15), c->RebuildView(); }},
      {"view matrix set", [&] { Matrix m = c->GetViewMat(); m.m[12] += 3; c->SetViewMat(m); }},
      {"projection set", [&] { Matrix m = c->GetProjMat(); m.m[0] *= 2; c->SetProjMat(m); }},
      {"copied from another camera", [&] { c->CopyViewState(other); }},
      {"another camera's set restored", [&] { CCamera::MatrixSet s{}; other->SaveMatrices(&s); c->RestoreMatrices(s); }},
      {"written by the game-state reader", [&] { c->m_View.m[13] += 7, c->m_InvViewProj.m[13] -= 7; c->MatricesWritten(); }},
  };
  // Compares all six matrices byte for byte, since saving and restoring are plain copies and have
  // to give back the exact bits.
  auto holds = [](const CCamera::MatrixSet& s, const CCamera* k) {
    const Matrix* mine[] = {&s.proj, &s.view, &s.viewProj, &s.invProj, &s.invView, &s.invViewProj};
    const Matrix* its[] = {&k->GetProjMat(), &k->GetViewMat(), &k->GetViewProjMat(), &k->GetInvProjMat(),
                           &k->GetInvViewMat(), &k->GetInvViewProjMat()};
    for (int i = 0; i < 6; ++i)
      if (memcmp(mine[i], its[i], sizeof(Matrix)) != 0) return false;
    return true;
  };
  for (const auto& k : cases) {
    CCamera::MatrixSet before{};
    c->SaveMatrices(&before);
    CCamera::MatrixSet set = before;
    // Saving twice with no change between leaves the set up to date with the camera. This is the
    // state in which a save could wrongly take the set as still current after a change.
    c->SaveMatrices(&set);
    ASSERT_TRUE(holds(set, c)) << k.name;
    k.change();
    // Guards the test itself: if the change left the matrices as they were, the checks after it
    // would pass without proving anything.
    ASSERT_FALSE(holds(before, c)) << k.name << ": the change changes the matrices";
    c->SaveMatrices(&set);
    EXPECT_TRUE(holds(set, c)) << k.name << ": saving again copies the new matrices";
    c->RestoreMatrices(before);
    EXPECT_TRUE(holds(before, c)) << k.name << ": the earlier set comes back whole";
    // Puts another camera's matrices in place first, so the second restore has real work to do. It
    // also leaves the camera with its starting matrices, so each case begins from the same ones.
    c->CopyViewState(other);
    c->RestoreMatrices(before);
    EXPECT_TRUE(holds(before, c)) << k.name << ": and again after a copy from another camera";
  }
}

}  // namespace
