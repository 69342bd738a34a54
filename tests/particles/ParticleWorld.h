// A loaded game for the particle engine: the particle and layer built-ins installed, the particle
// tables empty and the random sequence seeded, with helpers that call built-ins and read results.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "foundation/text/Random.h"
#include "particles/Function_Particle.h"
#include "particles/Particle.h"
#include "particles/Particle_Assets.h"
#include "particles/Particle_Effects.h"
#include "room/LayerHolder.h"
#include "room/RoomWorld.h"
#include "support/BuiltinCall.h"

class ParticleWorld : public RoomWorld {
 protected:
  void SetUp() override {
    RoomWorld::SetUp();
    CLayerManager::ResetForTests();
    ResetParticles();
    Function_Layers_Install();
    Function_Particle_Install();
    Random_Seed(7);
  }
  void TearDown() override {
    for (RValue& v : m_Keep) RValue_SetUndefined(&v);
    m_Keep.clear();
    ResetParticles();
    RoomWorld::TearDown();
  }
  static void ResetParticles() {
    Particle_FreeAll();
    ParticleAssets_FreeAll();
    g_EffectSystemBelow = g_EffectSystemAbove = -1;
  }

  // The game loaded with an empty room current (no layers).
  void LoadBlank(kvb::GameBuilder b = {}) {
    ASSERT_TRUE(Load(b));
    CLayerManager::InitPools();
  }
  // The game loaded and its first room entered as a run enters it.
  void Enter(kvb::GameBuilder& b) {
    if (b.header.roomOrder.empty())
      for (uint32_t i = 0; i < b.rooms.size(); ++i) b.header.roomOrder.push_back(i);
    ASSERT_TRUE(Load(b, false));
    CLayerManager::InitPools();
    ASSERT_TRUE(Run_InitGame(false));
  }
  static kvb::RoomLayer Layer(const std::string& name, int32_t id, int32_t depth) {
    kvb::RoomLayer l;
    l.name = name;
    l.id = id;
    l.depth = depth;
    return l;
  }

  RValue Call(const char* name, std::vector<RValue> args = {}) {
    RValue r;
    CallBuiltin(name, args, r);
    for (RValue& a : args) RValue_SetUndefined(&a);
    m_Keep.push_back(r);
    return r;
  }
  // A numeric result, or the index of a reference.
  double Num(const char* name, std::vector<RValue> args = {}) {
    const RValue r = Call(name, std::move(args));
    return RValue_Kind(&r) == VALUE_REF ? double(int32_t(r.v64)) : r.val;
  }
  static RValue N(double v) { return {{.val = v}, 0, VALUE_REAL}; }
  static RValue R(uint32_t type, int32_t index) { return {{.v64 = MakeReferenceHandle(type, index)}, 0, VALUE_REF}; }
  static RValue S(const char* text) {
    RValue v{{.v64 = 0}, 0, VALUE_UNDEFINED};
    RValue_SetString(&v, text);
    return v;
  }
  static RValue U() { return {{.v64 = 0}, 0, VALUE_UNDEFINED}; }

  // The particles of a system's emitter.
  static std::vector<CParticle> Particles(int32_t system, int32_t emitter = 0) {
    std::vector<CParticle> out;
    CParticleSystem* s = ParticleSystem_Get(system);
    if (!s || emitter >= s->emitterCount) return out;
    for (int32_t i = 0; i < s->emitters[emitter]->count; ++i) out.push_back(*s->emitters[emitter]->particles[i]);
    return out;
  }

  std::vector<RValue> m_Keep;
};
