// A loaded game whose first room has a physics world (scale 0.1 metres per pixel, gravity (0, 10),
// 60 steps a second): object 0 "ball" and object 1 "ground" with collision events between them,
// object 2 "ghost" with none; the physics built-ins installed; helpers that call a built-in as
// an instance and step the world.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/Buffer.h"
#include "physics/Physics.h"
#include "physics/PhysicsParticles.h"
#include "room/RoomWorld.h"
#include "vm/VM_Args.h"

class PhysicsWorld : public RoomWorld {
 protected:
  void SetUp() override {
    RoomWorld::SetUp();
    Physics_Install();
    Function_Buffer_Install();
    PhysicsSetAssertHook(false);
  }
  void TearDown() override {
    for (RValue& v : m_Keep) RValue_SetUndefined(&v);
    m_Keep.clear();
    PhysicsSetAssertHook(false);
    g_VMErrorCapture = 0;
    RoomWorld::TearDown();
    CPhysicsFixture::DeleteAll();
  }

  // Builds and enters the game; `extra` may add objects, instances or code first.
  template <class Extra>
  void Enter(float scale, Extra extra) {
    kvb::GameBuilder b;
    b.header.debugDisabled = 1;
    kvb::ObjectRecord ball = Object("ball"), ground = Object("ground"), ghost = Object("ghost");
    AddEvent(b, ball, 4, 1, "hit ground");
    AddEvent(b, ground, 4, 0, "hit ball");
    ghost.physics = true;  // a game with physics objects keeps its collision pairs
    b.objects = {ball, ground, ghost};
    kvb::RoomRecord room = Room("physics", {Placed(0, 100001, 100, 100), Placed(1, 100002, 100, 200),
                                            Placed(2, 100003, 300, 100), Placed(0, 100004, 400, 100)});
    room.physics = true;
    room.pixelsPerMetre = scale;
    room.gravityY = 10;
    b.rooms = {room};
    b.header.roomOrder = {0};
    b.header.lastInstanceId = 100004;
    b.header.fps = 60;
    extra(b);
    ASSERT_TRUE(Load(b, false));
    ASSERT_TRUE(Run_InitGame(false));
    ASSERT_NE(World(), nullptr);
  }
  void Enter(float scale = 0.1f) {
    Enter(scale, [](kvb::GameBuilder&) {});
  }

  static CPhysicsWorld* World() { return Physics_CurrentWorld(); }
  static CInstance* Inst(int32_t id) { return Instance_Find(id); }
  static CPhysicsObject* Body(int32_t id) { return static_cast<CPhysicsObject*>(Inst(id)->m_pPhysicsObject); }

  // Calls a built-in with self (and other) the given instance; a raised error is kept in Raised().
  RValue Call(const char* name, std::vector<RValue> args = {}, CInstance* self = nullptr) {
    int32_t index = -1;
    RValue r{{.v64 = 0}, 0, VALUE_UNDEFINED};
    if (!Function_Find(name, &index) || index >= 100000) {
      ADD_FAILURE() << "no built-in " << name;
      return r;
    }
    BuiltinFunction* saved = g_pCurrentBuiltin;
    g_pCurrentBuiltin = &g_pBuiltinFunctions[index];
    m_Raised = RaisedBy([&] { g_pCurrentBuiltin->routine(r, self, self, int(args.size()), args.data()); });
    g_pCurrentBuiltin = saved;
    for (RValue& a : args) RValue_SetUndefined(&a);
    m_Keep.push_back(r);
    return r;
  }
  double Num(const char* name, std::vector<RValue> args = {}, CInstance* self = nullptr) {
    const RValue r = Call(name, std::move(args), self);
    const int32_t k = RValue_Kind(&r);
    return k == VALUE_REAL || k == VALUE_BOOL || k == VALUE_INT32 || k == VALUE_INT64 ? RValue_ToReal(&r) : NAN;
  }
  const std::string& Raised() const { return m_Raised; }
  static RValue N(double v) { return {{.val = v}, 0, VALUE_REAL}; }
  static RValue U() { return {{.v64 = 0}, 0, VALUE_UNDEFINED}; }

  // A box fixture definition of the given half extents (pixels) and density.
  int32_t BoxFixture(double hw, double hh, double density) {
    const double f = Num("physics_fixture_create");
    Call("physics_fixture_set_box_shape", {N(f), N(hw), N(hh)});
    Call("physics_fixture_set_density", {N(f), N(density)});
    return int32_t(f);
  }
  double Bind(int32_t fixture, int32_t target) { return Num("physics_fixture_bind", {N(fixture), N(target)}); }
  void Frame(int32_t fps = 60) { World()->Update(fps, false); }

 private:
  std::vector<RValue> m_Keep;
  std::string m_Raised;
};
