/*
 * Builds ready-made effects from a fixed set of particle types that are shared by all calls.
 * Effects_Create makes sure the systems and types exist, folds the size to 0..2, works out the
 * rate factor g and hands over to one builder per family of kinds. A builder rewrites the settings
 * of its type on each call and then emits, so a change in game speed shows in the next effect.
 * Per-step amounts are multiplied by g and lives divided by it, which keeps distances and final
 * sizes about the same at any rate.
 */
#include "particles/Particle_Effects.h"

#include <cmath>

#include "foundation/system/GameSpeed.h"
#include "foundation/text/Random.h"
#include "foundation/values/RealToInt.h"
#include "particles/Particle.h"
#include "room/Room.h"
#include "vm/Variable_Services.h"

int32_t g_EffectSystemBelow = -1;
int32_t g_EffectSystemAbove = -1;

namespace {

// Has to stay above 32, the highest slot TypeOf hands out (kind 11).
constexpr int32_t kEffectTypeCount = 35;
// The handles in g_Types mean something only while this is set.
bool g_TypesMade = false;
int32_t g_Types[kEffectTypeCount];

// Type slots: kind 0 two per size, kinds 3, 10 and 11 one for all sizes, the others one per size.
int32_t TypeOf(int32_t kind, int32_t size, int32_t second = 0) {
  // First slot of each kind: kind 5 at size 2 is 16 + 2 = 18, and kind 0 at size 1 with second = 1
  // is slot 3. Sizes outside 0..2 would run into the next kind's slots.
  static constexpr int32_t kFirst[12] = {0, 6, 9, 12, 13, 16, 19, 22, 25, 28, 31, 32};
  if (kind == 0) return g_Types[size * 2 + second];
  if (kind == 3 || kind == 10 || kind == 11) return g_Types[kFirst[kind]];
  return g_Types[kFirst[kind] + size];
}

// Lives are tuned for 30 steps a second: divided by g, to the nearest step (halves to even).
int32_t Life(float steps, float g) { return Real_ToInt32(std::nearbyint(steps / g)); }

void Emit(int32_t system, float x, float y, int32_t type, int32_t colour, int32_t count) {
  ParticleSystem_CreateParticlesColour(system, x, y, type, colour, count);
}

// Anything other than 0 and 2 counts as medium.
template <class T>
T Pick(int32_t size, T small, T medium, T large) {
  return size == 0 ? small : size == 2 ? large : medium;
}

// Twenty coloured particles fly outwards around one still, growing puff of colour 0. The puff
// lives as long as the longest-lived of the twenty.
void Explosion(int32_t sys, int32_t sz, float x, float y, int32_t colour, float g) {
  const int32_t a = TypeOf(0, sz, 0), b = TypeOf(0, sz, 1);
  const float size = Pick(sz, 0.1f, 0.3f, 0.4f);
  ParticleType_Shape(a, 10);
  ParticleType_Size(a, size, size, Pick(sz, 0.05f, 0.1f, 0.2f) * g, 0);
  ParticleType_Orientation(a, 0, 360, 0, 0, false);
  ParticleType_Direction(a, 0, 360, 0, 0);
  const float speed = Pick(sz, 2.0f, 4.0f, 7.0f) * g;
  // The slowdown is small enough that particles keep moving outwards: at medium and g = 1, speed 4
  // loses 0.18 over at most 17 steps and ends near 0.9.
  ParticleType_Speed(a, speed, speed, Pick(sz, -0.1f, -0.18f, -0.2f) * g, 0);
  ParticleType_Alpha2(a, 0.6f, 0);
  const int32_t lifeMax = Life(Pick(sz, 15.0f, 17.0f, 20.0f), g);
  ParticleType_Life(a, Life(Pick(sz, 10.0f, 12.0f, 15.0f), g), lifeMax);
  ParticleType_Shape(b, 10);
  ParticleType_Size(b, size, size, Pick(sz, 0.1f, 0.2f, 0.4f) * g, 0);
  ParticleType_Orientation(b, 0, 360, 0, 0, false);
  ParticleType_Alpha2(b, 0.8f, 0);
  ParticleType_Life(b, lifeMax, lifeMax);
  Emit(sys, x, y, a, colour, 20);
  Emit(sys, x, y, b, 0, 1);
}

// Starts at size 0 and grows while fading out. A large kind 1 ring gains 0.4 over up to 20 steps,
// about 8; at g = 0.5 it gains 0.2 over 40 steps and reaches the same size.
void Ring(int32_t sys, int32_t kind, int32_t sz, float x, float y, int32_t colour, float g) {
  const int32_t t = TypeOf(kind, sz);
  ParticleType_Shape(t, 6);
  ParticleType_Alpha2(t, 1, 0);
  const float incr = kind == 1 ? Pick(sz, 0.15f, 0.25f, 0.4f) : Pick(sz, 0.2f, 0.35f, 0.6f);
  ParticleType_Size(t, 0, 0, incr * g, 0);
  // Flattens kind 2 to half height. Kind 1 has types of its own, so the scale does not carry over.
  if (kind == 2) ParticleType_Scale(t, 1, 0.5f);
  ParticleType_Life(t, Life(Pick(sz, 10.0f, 13.0f, 18.0f), g), Life(Pick(sz, 12.0f, 15.0f, 20.0f), g));
  Emit(sys, x, y, t, colour, 1);
}

// The three sizes share one type, so each size-dependent setting must be written again on every
// call.
void Firework(int32_t sys, int32_t sz, float x, float y, int32_t colour, float g) {
  const int32_t t = TypeOf(3, sz);
  ParticleType_Shape(t, 8);
  ParticleType_Size(t, 0.1f, 0.2f, 0, 0);
  ParticleType_Speed(t, 0.5f * g, Pick(sz, 3.0f, 6.0f, 8.0f) * g, 0, 0);
  ParticleType_Direction(t, 0, 360, 0, 0);
  ParticleType_Alpha2(t, 1, 0.4f);
  ParticleType_Life(t, Life(Pick(sz, 15.0f, 20.0f, 30.0f), g), Life(Pick(sz, 25.0f, 30.0f, 40.0f), g));
  ParticleType_Gravity(t, Pick(sz, 0.1f, 0.15f, 0.17f) * g, 270);
  Emit(sys, x, y, t, colour, Pick(sz, 75, 150, 250));
}

// Scatters single puffs around the point; kind 4 stays in place and kind 5 drifts upwards.
void Smoke(int32_t sys, int32_t kind, int32_t sz, float x, float y, int32_t colour, float g) {
  const int32_t t = TypeOf(kind, sz);
  ParticleType_Shape(t, 10);
  ParticleType_Size(t, Pick(sz, 0.2f, 0.4f, 0.4f), Pick(sz, 0.4f, 0.7f, 1.0f), -0.01f * g, 0);
  ParticleType_Alpha2(t, 0.4f, 0);
  const int32_t life = Life(Pick(sz, 25.0f, 30.0f, 50.0f), g);
  ParticleType_Life(t, life, life);
  if (kind == 5) {
    ParticleType_Speed(t, Pick(sz, 3.0f, 5.0f, 6.0f) * g, Pick(sz, 4.0f, 6.0f, 7.0f) * g, 0, 0);
    ParticleType_Direction(t, 90, 90, 0, 0);
  }
  const int32_t r = Pick(sz, 5, 15, 30), count = Pick(sz, 6, 11, 16);
  for (int32_t k = 0; k < count; ++k) {
    // Offsets run from -r to r - 1 in a square: medium has r = 15, so -15 to 14.
    const float px = x - float(r) + float(Random_IntMod(2 * r));
    const float py = y - float(r) + float(Random_IntMod(2 * r));
    Emit(sys, px, py, t, colour, 1);
  }
}

void Star(int32_t sys, int32_t kind, int32_t sz, float x, float y, int32_t colour, float g) {
  const int32_t t = TypeOf(kind, sz);
  ParticleType_Shape(t, kind == 6 ? 4 : kind == 7 ? 9 : 8);
  // Shrinking matches the life below, so a particle vanishes by size rather than popping out:
  // medium 0.75 - 0.03 * 25 = 0 and large 1.2 - 0.04 * 30 = 0.
  const float incr = Pick(sz, -0.02f, -0.03f, -0.04f) * g;
  if (kind == 6)
    ParticleType_Size(t, Pick(sz, 0.4f, 0.75f, 1.2f), Pick(sz, 0.3f, 0.75f, 1.2f), incr, 0);
  else
    ParticleType_Size(t, Pick(sz, 0.4f, 0.75f, 1.2f), Pick(sz, 0.4f, 0.75f, 1.2f), incr, 0);
  ParticleType_Orientation(t, 0, 360, 0, 0, false);
  const int32_t life = Life(Pick(sz, 20.0f, 25.0f, 30.0f), g);
  ParticleType_Life(t, life, life);
  Emit(sys, x, y, t, colour, 1);
}

void Cloud(int32_t sys, int32_t sz, float x, float y, int32_t colour, float g) {
  const int32_t t = TypeOf(9, sz);
  ParticleType_Shape(t, 10);
  const float size = Pick(sz, 2.0f, 4.0f, 8.0f);
  ParticleType_Size(t, size, size, 0, 0);
  ParticleType_Scale(t, 1, 0.5f);
  // Fades in to 0.3 by mid-life and out again, so a cloud neither appears nor ends abruptly.
  ParticleType_Alpha3(t, 0, 0.3f, 0);
  const int32_t life = Life(100, g);
  ParticleType_Life(t, life, life);
  Emit(sys, x, y, t, colour, 1);
}

// Takes no position: particles start above the top edge, spread over the room's width, and each
// call adds just a few. Without a room there is nothing to spread over.
void Weather(int32_t sys, int32_t kind, int32_t sz, int32_t colour, float g) {
  if (!Run_Room) return;
  const float width = float(Run_Room->width), height = float(Run_Room->height);
  const int32_t t = TypeOf(kind, sz);
  int32_t count;
  float dx;
  if (kind == 10) {
    ParticleType_Shape(t, 3);
    ParticleType_Size(t, 0.2f, 0.3f, 0, 0);
    ParticleType_Orientation(t, 0, 0, 0, 0, true);
    ParticleType_Speed(t, 7 * g, 7 * g, 0, 0);
    ParticleType_Direction(t, 260, 260, 0, 0);
    ParticleType_Alpha1(t, 0.4f);
    // Long enough to cross the room: a height of 1000 gives 200 steps at speed 7, a path of 1400.
    // Snow below gets 500 steps at 2.5 to 3.
    const int32_t life = Life(height * 0.2f, g);
    ParticleType_Life(t, life, life);
    count = Pick(sz, 2, 5, 9);
    dx = 0;
  } else {
    ParticleType_Shape(t, 13);
    ParticleType_Size(t, 0.1f, 0.25f, 0, 0);
    ParticleType_Alpha1(t, 0.6f);
    ParticleType_Orientation(t, 0, 360, 0, 0, false);
    ParticleType_Speed(t, 2.5f * g, 3 * g, 0, 0);
    ParticleType_Direction(t, 240, 300, 0, 20);
    const int32_t life = Life(height * 0.5f, g);
    ParticleType_Life(t, life, life);
    count = Pick(sz, 1, 3, 7);
    dx = -60;
  }
  for (int32_t k = 0; k < count; ++k) {
    // Covers 1.2 room widths, shifted 60 left for snow: a width of 1000 gives about -60 to 1140.
    // The long literal is the float 1.2 widened to double; plain 1.2 would differ in the last
    // bits.
    const float px = float(Random_Real(1.0) * 1.2000000476837158 * double(width)) + dx;
    const float py = float(Random_Real(20)) - 30;
    Emit(sys, px, py, t, colour, 1);
  }
}

}  // namespace

// Uses the g_GameSpeed rate while it is less than 1.2 times g_RunGlobals.fps, else the latter: 60
// and 55 give 30 / 60 = 0.5, but 60 and 40 give 30 / 40 = 0.75. Both exceed 30 past the guard, so
// the result stays below 1 and no division is by zero.
float Effects_RateFactor() {
  const int32_t s = int32_t(g_GameSpeed.GetFPS());
  const int32_t f = g_RunGlobals.fps;
  if (!(s > 30 && f > 30)) return 1;
  return float(s) / float(f) < 1.2f ? 30.0f / float(s) : 30.0f / float(f);
}

// Overwrites all handles without destroying the types they named, so it belongs after
// Effects_ForgetTypes or on first use.
void Effects_CreateTypes() {
  for (int32_t& t : g_Types) t = ParticleType_Create();
  g_TypesMade = true;
}

void Effects_ForgetTypes() { g_TypesMade = false; }

// Tests the systems by handle instead of by a flag, so one that has been destroyed is made again
// under a new handle.
void Effects_Ensure() {
  if (!ParticleSystem_Exists(g_EffectSystemBelow)) {
    g_EffectSystemBelow = ParticleSystem_Create(-1, true, -1);
    ParticleSystem_Depth(g_EffectSystemBelow, 50.0f);
  }
  if (!ParticleSystem_Exists(g_EffectSystemAbove)) {
    g_EffectSystemAbove = ParticleSystem_Create(-1, true, -1);
    ParticleSystem_Depth(g_EffectSystemAbove, -15000.0f);
  }
  if (!g_TypesMade) Effects_CreateTypes();
}

// The system is taken by value before Effects_Ensure runs, so a caller passing g_EffectSystemBelow
// or g_EffectSystemAbove must have called Effects_Ensure itself. Even an unknown kind leaves the
// systems and types made.
void Effects_Create(int32_t system, int32_t kind, int32_t size, float x, float y, int32_t colour) {
  Effects_Ensure();
  if (kind < 0 || kind > 11) return;
  const int32_t sz = size == 0 ? 0 : size == 2 ? 2 : 1;
  const float g = Effects_RateFactor();
  switch (kind) {
    case 0: return Explosion(system, sz, x, y, colour, g);
    case 1:
    case 2: return Ring(system, kind, sz, x, y, colour, g);
    case 3: return Firework(system, sz, x, y, colour, g);
    case 4:
    case 5: return Smoke(system, kind, sz, x, y, colour, g);
    case 6:
    case 7:
    case 8: return Star(system, kind, sz, x, y, colour, g);
    case 9: return Cloud(system, sz, x, y, colour, g);
    // Just 10 and 11 get here, after the range check above.
    default: return Weather(system, kind, sz, colour, g);
  }
}

// Empties the two shared systems but keeps them; effects placed in a caller's own system stay.
void Effects_Clear() {
  ParticleSystem_ClearParticles(g_EffectSystemBelow);
  ParticleSystem_ClearParticles(g_EffectSystemAbove);
}
