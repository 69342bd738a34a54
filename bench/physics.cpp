// Physics against Box2D alone in the same run: one frame of a world of 500 boxes stacked on static
// ground, every box touching its neighbours (CPhysicsWorld::Update: the step, the copy back to
// the instances, the contact stack and its dispatch) against b2World::Step over the same scene;
// and one step of 10,000 liquid particles against a Box2D step of 10,000 circle bodies in the
// same heap. The contacts touching in each scene are reported beside its time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "foundation/memory/MemoryManager.h"
#include "foundation/threads/MainThread.h"
#include "instance/Instance.h"
#include "physics/Physics.h"
#include "physics/PhysicsParticles.h"
#include "vm/VMBreakpoint.h"
#include "vm/Variable_BuiltIn.h"

namespace {

constexpr int kBodies = 500;
constexpr int kParticles = 10'000;
constexpr float kScale = 0.1f;

void Init() {
  static bool done = [] {
    MemoryManager::Init();
    MarkMainThread();
    VM_Init();
    Variable_Init();
    return true;
  }();
  (void)done;
}

// 500 boxes of 1 metre in a 25 by 20 grid above a static floor, settled for a second, so the
// measured frames hold resting stacks and their contacts. Instances without an object get no
// collision category, so every fixture is given the one of a game whose objects all collide.
struct Scene {
  explicit Scene(bool wrapped) {
    Init();
    world = new CPhysicsWorld(60, kScale);
    CPhysicsFixture* floor = CPhysicsFixture::Create();
    floor->SetBoxShape(200 * kScale, 10 * kScale);
    CPhysicsFixture* box = CPhysicsFixture::Create();
    box->SetBoxShape(5 * kScale, 5 * kScale);
    box->SetDensity(1);
    ground = new CInstance(100000, -1, false, 125, 420);
    world->BindFixture(floor, ground, false, 0, 0);
    for (int k = 0; k < kBodies; ++k) {
      auto* i = new CInstance(100001 + k, -1, false, float(5 + (k % 25) * 10), float(10 + (k / 25) * 20));
      world->BindFixture(box, i, false, 0, 0);
      instances.push_back(i);
    }
    for (b2Body* b = world->m_pWorld->GetBodyList(); b; b = b->GetNext())
      for (b2Fixture* f = b->GetFixtureList(); f; f = f->GetNext())
        if (PhysicsFixtureData* d = FixtureData(f)) {
          d->categoryBits = 1, d->maskBits = 0xFFFFFFFF;
          f->Refilter();
        }
    for (int k = 0; k < 60; ++k) Frame(wrapped);
    if (Touching() < kBodies) {
      std::fprintf(stderr, "bench_physics: the settled scene has only %d touching contacts\n", Touching());
      std::abort();
    }
  }
  int Touching() const {
    int n = 0;
    for (b2Contact* c = world->m_pWorld->GetContactList(); c; c = c->GetNext()) n += c->IsTouching() ? 1 : 0;
    return n;
  }
  void Frame(bool wrapped) {
    if (wrapped) world->Update(60, false);
    else world->m_pWorld->Step(1.0f / 60, 10, 10);
  }
  CPhysicsWorld* world;
  CInstance* ground;
  std::vector<CInstance*> instances;
};

void BM_WorldUpdate500Bodies(benchmark::State& state) {
  static Scene scene(true);
  for (auto _ : state) {
    for (CInstance* i : scene.instances)
      if (auto* o = static_cast<CPhysicsObject*>(i->m_pPhysicsObject)) o->m_pBody->SetAwake(true);
    scene.Frame(true);
  }
  state.SetItemsProcessed(state.iterations() * kBodies);
  state.counters["contacts"] = scene.Touching();
}
BENCHMARK(BM_WorldUpdate500Bodies)->Unit(benchmark::kMicrosecond);

void BM_Box2DStep500Bodies_Baseline(benchmark::State& state) {
  static Scene scene(false);
  for (auto _ : state) {
    for (b2Body* b = scene.world->m_pWorld->GetBodyList(); b; b = b->GetNext()) b->SetAwake(true);
    scene.Frame(false);
  }
  state.SetItemsProcessed(state.iterations() * kBodies);
  state.counters["contacts"] = scene.Touching();
}
BENCHMARK(BM_Box2DStep500Bodies_Baseline)->Unit(benchmark::kMicrosecond);

// A heap of particles (or circles of the same diameter) on a floor, at the lattice spacing.
void BM_Particles10000(benchmark::State& state) {
  Init();
  static CPhysicsWorld* world = [] {
    auto* w = new CPhysicsWorld(60, kScale);
    b2BodyDef def;
    b2Body* floor = w->m_pWorld->CreateBody(&def);
    b2PolygonShape shape;
    shape.SetAsBox(100, 1, b2Vec2(0, 80), 0);
    floor->CreateFixture(&shape, 0);
    for (int k = 0; k < kParticles; ++k)
      w->m_pParticles->CreateParticle(0, b2Vec2(float(k % 100) * 0.75f - 37, 70 - float(k / 100) * 0.75f),
                                      b2Vec2(0, 0), {}, 0);
    for (int k = 0; k < 30; ++k) w->m_pParticles->Step(1.0f / 60);
    return w;
  }();
  for (auto _ : state) world->m_pParticles->Step(1.0f / 60);
  state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(BM_Particles10000)->Unit(benchmark::kMillisecond);

void BM_Box2DCircles10000_Baseline(benchmark::State& state) {
  static b2World* world = [] {
    auto* w = new b2World(b2Vec2(0, 10));
    b2BodyDef def;
    b2Body* floor = w->CreateBody(&def);
    b2PolygonShape shape;
    shape.SetAsBox(100, 1, b2Vec2(0, 80), 0);
    floor->CreateFixture(&shape, 0);
    b2CircleShape circle;
    circle.m_radius = 0.5f;
    def.type = b2_dynamicBody;
    for (int k = 0; k < kParticles; ++k) {
      def.position.Set(float(k % 100) * 0.75f - 37, 70 - float(k / 100) * 0.75f);
      w->CreateBody(&def)->CreateFixture(&circle, 1);
    }
    for (int k = 0; k < 30; ++k) w->Step(1.0f / 60, 10, 10);
    return w;
  }();
  for (auto _ : state) world->Step(1.0f / 60, 10, 10);
  state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(BM_Box2DCircles10000_Baseline)->Unit(benchmark::kMillisecond);

}  // namespace
