// Particle types and what a particle draws at random when it is born.
#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/text/Colour.h"
#include "foundation/text/Random.h"
#include "foundation/values/RealToInt.h"
#include "particles/Particle.h"

const char* const g_ParticleShapeNames[kParticleShapeCount] = {
    "pt_shape_pixel",  "pt_shape_disk",  "pt_shape_square", "pt_shape_line",      "pt_shape_star",
    "pt_shape_circle", "pt_shape_ring",  "pt_shape_sphere", "pt_shape_flare",     "pt_shape_spark",
    "pt_shape_explosion", "pt_shape_cloud", "pt_shape_smoke", "pt_shape_snow"};

namespace {

std::vector<CParticleType*> g_Types;

void SetDefaults(CParticleType* t, bool keepBlendAndHigherColours) {
  // Read before the assignment below wipes the record. A cleared type keeps its blend flag and
  // colour entries 3 to 5; a new one starts with them at zero.
  const bool additive = t->additive;
  const int32_t c3 = t->colour[3], c4 = t->colour[4], c5 = t->colour[5];
  *t = CParticleType{};
  t->sprite = -1;
  t->animate = true;
  t->sizeMinX = t->sizeMaxX = t->sizeMinY = t->sizeMaxY = 1;
  t->xscale = t->yscale = 1;
  t->lifeMin = t->lifeMax = 100;
  t->gravDir = 270;
  t->colour[0] = t->colour[1] = t->colour[2] = 0xFFFFFF;
  t->alpha1 = t->alpha2 = t->alpha3 = 1;
  if (keepBlendAndHigherColours) {
    t->additive = additive;
    t->colour[3] = c3;
    t->colour[4] = c4;
    t->colour[5] = c5;
  }
}

// min + r (max - min) in double when the range is open, else min without a draw.
float RangeDraw(float min, float max) {
  // Min 2, max 6 and a draw of 0.25 give 3. A reversed range also gives min: 5 to 3 gives 5.
  if (double(max) - double(min) > 0) return float(double(min) + Random_Real(1.0) * (double(max) - double(min)));
  return min;
}

}  // namespace

CParticleType* ParticleType_Get(int32_t index) {
  return index >= 0 && size_t(index) < g_Types.size() ? g_Types[size_t(index)] : nullptr;
}
bool ParticleType_Exists(int32_t index) { return ParticleType_Get(index) != nullptr; }
int32_t ParticleType_Count() { return int32_t(g_Types.size()); }
// Points into the vector, so it goes stale as soon as a creation makes the vector grow or the
// types are freed.
void* const* ParticleType_Slots() { return reinterpret_cast<void* const*>(g_Types.data()); }

int32_t ParticleType_Create() {
  auto* t = new CParticleType{};
  SetDefaults(t, false);
  for (size_t i = 0; i < g_Types.size(); ++i)
    if (!g_Types[i]) {
      g_Types[i] = t;
      return int32_t(i);
    }
  g_Types.push_back(t);
  return int32_t(g_Types.size() - 1);
}

void ParticleType_Clear(int32_t index) {
  if (CParticleType* t = ParticleType_Get(index)) SetDefaults(t, true);
}

// The slot is left null and particles of the type keep its index. They go on ageing but stop
// moving and being drawn, until a new type takes the slot and with it those particles.
void ParticleType_Destroy(int32_t index) {
  CParticleType* t = ParticleType_Get(index);
  if (!t) return;
  delete t;
  g_Types[size_t(index)] = nullptr;
}

void ParticleType_FreeAll() {
  for (CParticleType* t : g_Types) delete t;
  g_Types.clear();
  g_Types.shrink_to_fit();
}

int32_t ParticleType_GetStats(int32_t* highest, int32_t* size) {
  int32_t live = 0, last = -1;
  for (size_t i = 0; i < g_Types.size(); ++i)
    if (g_Types[i]) {
      ++live;
      last = int32_t(i);
    }
  if (highest) *highest = last;
  if (size) *size = int32_t(g_Types.size());
  return live;
}

// Expects a parameter named index and a function returning void, and declares t; it has to be a
// statement of its own at the top of the body.
#define KV_TYPE_OR_RETURN             \
  CParticleType* t = ParticleType_Get(index); \
  if (!t) return

// Drawing prefers a sprite that exists, so the sprite is dropped for the shape to show.
void ParticleType_Shape(int32_t index, int32_t shape) {
  KV_TYPE_OR_RETURN;
  t->shape = shape;
  t->sprite = -1;
}
// The shape stays set: drawing falls back on it when the sprite does not exist.
void ParticleType_Sprite(int32_t index, int32_t sprite, bool animate, bool stretch, bool random) {
  KV_TYPE_OR_RETURN;
  t->sprite = sprite;
  t->animate = animate;
  t->stretch = stretch;
  t->random = random;
}
void ParticleType_Subimage(int32_t index, int32_t frame) {
  KV_TYPE_OR_RETURN;
  t->subimage = frame;
}
// Min and max are read at birth, while incr and wiggle are read from the type as particles live,
// so changing those reaches living particles too. Speed, direction and orientation work the same
// way.
void ParticleType_SizeX(int32_t index, float min, float max, float incr, float wiggle) {
  KV_TYPE_OR_RETURN;
  t->sizeMinX = min;
  t->sizeMaxX = max;
  t->sizeIncrX = incr;
  t->sizeWiggleX = wiggle;
}
void ParticleType_SizeY(int32_t index, float min, float max, float incr, float wiggle) {
  KV_TYPE_OR_RETURN;
  t->sizeMinY = min;
  t->sizeMaxY = max;
  t->sizeIncrY = incr;
  t->sizeWiggleY = wiggle;
}
void ParticleType_Size(int32_t index, float min, float max, float incr, float wiggle) {
  ParticleType_SizeX(index, min, max, incr, wiggle);
  ParticleType_SizeY(index, min, max, incr, wiggle);
}
void ParticleType_Scale(int32_t index, float xscale, float yscale) {
  KV_TYPE_OR_RETURN;
  t->xscale = xscale;
  t->yscale = yscale;
}
void ParticleType_Life(int32_t index, int32_t min, int32_t max) {
  KV_TYPE_OR_RETURN;
  t->lifeMin = min;
  t->lifeMax = max;
}
// A negative number is a chance: -4 spawns one particle in about a quarter of the steps. Naming
// the particle's own type as the step type raises an error once a spawn is due.
void ParticleType_Step(int32_t index, int32_t number, int32_t type) {
  KV_TYPE_OR_RETURN;
  t->stepNumber = number;
  t->stepType = type;
}
// Unlike the step type, this may be the dying particle's own type.
void ParticleType_Death(int32_t index, int32_t number, int32_t type) {
  KV_TYPE_OR_RETURN;
  t->deathNumber = number;
  t->deathType = type;
}
void ParticleType_Speed(int32_t index, float min, float max, float incr, float wiggle) {
  KV_TYPE_OR_RETURN;
  t->speedMin = min;
  t->speedMax = max;
  t->speedIncr = incr;
  t->speedWiggle = wiggle;
}
// Degrees, with 0 to the right and 90 up.
void ParticleType_Direction(int32_t index, float min, float max, float incr, float wiggle) {
  KV_TYPE_OR_RETURN;
  t->dirMin = min;
  t->dirMax = max;
  t->dirIncr = incr;
  t->dirWiggle = wiggle;
}
// With relative set, the drawing code adds the direction of motion to the angle.
void ParticleType_Orientation(int32_t index, float min, float max, float incr, float wiggle, bool relative) {
  KV_TYPE_OR_RETURN;
  t->angMin = min;
  t->angMax = max;
  t->angIncr = incr;
  t->angWiggle = wiggle;
  t->angRelative = relative;
}
void ParticleType_Gravity(int32_t index, float amount, float direction) {
  KV_TYPE_OR_RETURN;
  t->gravAmount = amount;
  t->gravDir = direction;
}
// colourMode says how the six colour entries are read: 0 to 2 use one, two or three colours over
// the life, 3 to 5 pick a random colour at birth. Particles copy mode and entries when born, so
// living ones keep their old colours.
void ParticleType_Colour1(int32_t index, int32_t colour) {
  KV_TYPE_OR_RETURN;
  t->colourMode = 0;
  t->colour[0] = colour;
}
void ParticleType_Colour2(int32_t index, int32_t colour1, int32_t colour2) {
  KV_TYPE_OR_RETURN;
  t->colourMode = 1;
  t->colour[0] = colour1;
  t->colour[1] = colour2;
}
void ParticleType_Colour3(int32_t index, int32_t colour1, int32_t colour2, int32_t colour3) {
  KV_TYPE_OR_RETURN;
  t->colourMode = 2;
  t->colour[0] = colour1;
  t->colour[1] = colour2;
  t->colour[2] = colour3;
}
void ParticleType_ColourRGB(int32_t index, int32_t rmin, int32_t rmax, int32_t gmin, int32_t gmax, int32_t bmin,
                            int32_t bmax) {
  KV_TYPE_OR_RETURN;
  t->colourMode = 3;
  const int32_t c[6] = {rmin, rmax, gmin, gmax, bmin, bmax};
  for (int k = 0; k < 6; ++k) t->colour[k] = c[k];
}
void ParticleType_ColourHSV(int32_t index, int32_t hmin, int32_t hmax, int32_t smin, int32_t smax, int32_t vmin,
                            int32_t vmax) {
  KV_TYPE_OR_RETURN;
  t->colourMode = 4;
  const int32_t c[6] = {hmin, hmax, smin, smax, vmin, vmax};
  for (int k = 0; k < 6; ++k) t->colour[k] = c[k];
}
void ParticleType_ColourMix(int32_t index, int32_t colour1, int32_t colour2) {
  KV_TYPE_OR_RETURN;
  t->colourMode = 5;
  t->colour[0] = colour1;
  t->colour[1] = colour2;
}
void ParticleType_Alpha1(int32_t index, float alpha) {
  KV_TYPE_OR_RETURN;
  t->alpha1 = t->alpha2 = t->alpha3 = alpha;
}
void ParticleType_Alpha2(int32_t index, float alpha1, float alpha3) {
  KV_TYPE_OR_RETURN;
  t->alpha1 = alpha1;
  // The midpoint makes both halves of the fade equally steep: 1 and 0.2 give 0.6.
  t->alpha2 = (alpha1 + alpha3) * 0.5f;
  t->alpha3 = alpha3;
}
void ParticleType_Alpha3(int32_t index, float alpha1, float alpha2, float alpha3) {
  KV_TYPE_OR_RETURN;
  t->alpha1 = alpha1;
  t->alpha2 = alpha2;
  t->alpha3 = alpha3;
}
void ParticleType_Blend(int32_t index, bool additive) {
  KV_TYPE_OR_RETURN;
  t->additive = additive;
}
#undef KV_TYPE_OR_RETURN

// ---- Birth ----

void Particle_ComputeColour(CParticle* p) {
  const int32_t* c = p->colourParams;
  // Age 0 takes the birth branch below, where random colours are drawn. Later calls, one a step
  // from ParticleEmitter_UpdateLooks, blend by age or leave the drawn colour alone.
  if (p->age >= 1 && p->life > 0) {
    switch (p->colourMode) {
      case 0: p->colour = c[0]; break;
      case 1: {
        const float t = std::min(1.0f, float(p->age) / float(p->life));
        p->colour = int32_t(Colour_Merge(uint32_t(c[0]), uint32_t(c[1]), t));
        break;
      }
      case 2: {
        // t runs from 0 to 2 over the life, with the middle colour at 1. With life 40, age 10
        // gives 0.5, halfway from the first to the second; age 30 gives 1.5, halfway from the
        // second to the third.
        const float t = std::min(2.0f, 2.0f * float(p->age) / float(p->life));
        p->colour = t < 1 ? int32_t(Colour_Merge(uint32_t(c[0]), uint32_t(c[1]), t))
                          : int32_t(Colour_Merge(uint32_t(c[1]), uint32_t(c[2]), t - 1));
        break;
      }
      default: break;  // the random colours chosen at birth stay
    }
    return;
  }
  switch (p->colourMode) {
    case 3: {
      const int32_t r = Real_ToInt32(RangeDraw(float(c[0]), float(c[1])));
      const int32_t g = Real_ToInt32(RangeDraw(float(c[2]), float(c[3])));
      const int32_t b = Real_ToInt32(RangeDraw(float(c[4]), float(c[5])));
      // Red is the low byte. Masking wraps a value outside 0 to 255: 300 becomes 44, where the HSV
      // case below clamps it to 255.
      p->colour = (r & 0xFF) + (g & 0xFF) * 256 + (b & 0xFF) * 65536;
      break;
    }
    case 4: {
      auto channel = [](float v) { return float(std::clamp(Real_ToInt32(v), 0, 255)); };
      const float h = channel(RangeDraw(float(c[0]), float(c[1])));
      const float s = channel(RangeDraw(float(c[2]), float(c[3])));
      const float v = channel(RangeDraw(float(c[4]), float(c[5])));
      p->colour = int32_t(Colour_FromHSV(h, s, v));
      break;
    }
    case 5: p->colour = int32_t(Colour_Merge(uint32_t(c[0]), uint32_t(c[1]), float(Random_Real(1.0)))); break;
    default: p->colour = c[0]; break;
  }
}

void Particle_Init(CParticleSystem* system, int32_t type, CParticle* p, float x, float y) {
  const CParticleType* t = ParticleType_Get(type);
  if (!t) return;
  p->alive = true;
  p->type = type;
  p->x = p->xprevious = x;
  p->y = p->yprevious = y;
  p->speed = RangeDraw(t->speedMin, t->speedMax);
  p->direction = RangeDraw(t->dirMin, t->dirMax);
  p->angle = RangeDraw(t->angMin, t->angMax);
  p->life = Real_ToInt32(RangeDraw(float(t->lifeMin), float(t->lifeMax)));
  // Age, mode and colour entries must be set before Particle_ComputeColour, which reads them; age
  // 0 makes it draw the random colours.
  p->age = 0;
  p->colourMode = t->colourMode;
  for (int k = 0; k < 6; ++k) p->colourParams[k] = t->colour[k];
  Particle_ComputeColour(p);
  p->alpha = t->alpha1;
  // One draw serves both axes, so the proportions hold: with 1 to 3 on both, 0.5 gives 2 by 2.
  const float r = float(Random_Real(1.0));
  p->xsize = t->sizeMinX + r * (t->sizeMaxX - t->sizeMinX);
  p->ysize = t->sizeMinY + r * (t->sizeMaxY - t->sizeMinY);
  p->startFrame = t->random ? int32_t(Random_IntMod(10000)) : t->subimage;
  p->frame = float(p->startFrame);
  // In global space the particles are not turned by the system's matrix when drawn, so its
  // rotation goes into the direction here. For a matrix turned 30 degrees, m[4] is 0.5 and m[0]
  // about 0.866, which adds 30.
  if (system && system->globalSpace)
    p->direction += float(std::atan2(system->matrix.m[4], system->matrix.m[0]) * 57.2957763671875);
  // Shifts the wiggle waves, so particles born together do not swing in step.
  p->phase = int32_t(Random_IntMod(100000));
}
