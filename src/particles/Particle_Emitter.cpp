// Emitters: the slots of a system, their settings, and the one routine that puts particles into a
// region (its chance and fraction rules, region shapes and distributions).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/text/Random.h"
#include "foundation/values/RealToInt.h"
#include "particles/Particle.h"

// Gets +1 from ParticleEmitter_Create and -1 from ParticleEmitter_Destroy, so an emitter pending
// removal is no longer counted.
void ParticleEmitter_CountChange(int32_t delta);  // Particle_System.cpp

namespace {

// Resets settings only. The name, the particle list and the in-use and pending flags are
// untouched, so clearing an emitter keeps its particles.
void SetDefaults(CParticleEmitter* e) {
  e->enabled = true;
  e->mode = -1;
  e->number = 0;
  e->relative = false;
  e->delayMin = e->delayMax = e->delay = 0;
  e->delayUnit = 1;
  e->intervalMin = e->intervalMax = e->interval = 0;
  e->intervalUnit = 1;
  e->xmin = e->xmax = e->ymin = e->ymax = 0;
  e->distribution = 0;
  e->shape = 0;
  e->streamType = 0;
}

// Gives the raw slot, in use or not, and possibly null. The system is written to out even when the
// index is bad, so a caller can tell which of the two is missing.
CParticleEmitter* Slot(int32_t system, int32_t index, CParticleSystem** out = nullptr) {
  CParticleSystem* s = ParticleSystem_Get(system);
  if (out) *out = s;
  if (!s || index < 0 || index >= s->emitterCount) return nullptr;
  return s->emitters[index];
}

// The normalised coordinate a gaussian draw gives: t in -3 .. 3 by rejection.
float GaussianT() {
  // Draws evenly from -3 .. 3 and keeps t with probability exp(-t * t / 2): near 0 almost every
  // time, at 2 about 14 in 100. The number of random draws per call therefore varies.
  float t;
  for (;;) {
    t = float((Random_Real(1.0) - 0.5) * 6.0);
    const float p = std::exp(-0.5f * t * t);
    const float q = float(Random_Real(1.0));
    if (q < p) return t;
  }
}

}  // namespace

// Leaves the capacity strictly above need, with 100 entries on top: need 50 gives 150, and need
// 150 then grows it to 250. Returns nothing, so callers compare the capacity afterwards to notice
// a refusal.
void ParticleEmitter_Reserve(CParticleEmitter* e, int64_t need) {
  if (int64_t(e->capacity) > need) return;
  // Sized in 64 bits: a count the int32 particle count cannot hold ends in the memory manager's
  // report (which stops the run) rather than in a wrapped size that corrupts the heap.
  const int64_t entries = std::min<int64_t>(need, INT64_MAX / 16) + 100;
  // The cap on entries keeps this product in range: about 2^59 pointers of 8 bytes are 2^62 bytes.
  const uint64_t bytes = uint64_t(entries) * sizeof(CParticle*);
  if (entries > INT32_MAX) {
    Foundation_RaiseError("Memory allocation failed: Attempting to allocate %llu bytes\n",
                          static_cast<unsigned long long>(bytes));
    return;
  }
  // Added entries have to be null: ParticleEmitter_NextRecord allocates on null and
  // ParticleEmitter_Free deletes every entry up to the capacity.
  auto* grown = static_cast<CParticle**>(KV_REALLOC(e->particles, size_t(bytes)));
  if (!grown) return;
  e->particles = grown;
  e->capacity = int32_t(std::min<int64_t>(entries, INT32_MAX));
}

// Hands out the record at count without advancing it; the caller raises count once the particle is
// to stay. Needs capacity above count. A record left from an earlier particle is reused with its
// old contents, so it must be initialised.
CParticle* ParticleEmitter_NextRecord(CParticleEmitter* e) {
  CParticle*& record = e->particles[e->count];
  if (!record) record = new CParticle{};
  return record;
}

// Also null for an emitter pending removal, since ParticleEmitter_Destroy clears inUse.
CParticleEmitter* ParticleEmitter_Get(int32_t system, int32_t index) {
  CParticleEmitter* e = Slot(system, index);
  return e && e->inUse ? e : nullptr;
}

void ParticleEmitter_Free(CParticleEmitter* e) {
  if (!e) return;
  // Runs to the capacity rather than the count, because spare records past the live ones are owned
  // as well.
  for (int32_t k = 0; k < e->capacity; ++k) delete e->particles[k];
  KV_FREE(e->particles);
  KV_FREE(e->name);
  delete e;
}

// Reuses the first slot that is neither in use nor pending removal, else adds one at the end.
// Returns -1 without a system.
int32_t ParticleEmitter_Create(int32_t system) {
  CParticleSystem* s = ParticleSystem_Get(system);
  if (!s) return -1;
  int32_t index = 0;
  while (index < s->emitterCount && s->emitters[index] &&
         (s->emitters[index]->inUse || s->emitters[index]->pendingRemoval))
    ++index;
  if (index == s->emitterCount) {
    // The pointer array may move here, so s->emitters must be read again after a create. The
    // emitters themselves are separate allocations and stay where they are.
    s->emitters = static_cast<CParticleEmitter**>(
        KV_REALLOC(s->emitters, sizeof(CParticleEmitter*) * size_t(s->emitterCount + 1)));
    s->emitters[s->emitterCount++] = nullptr;
  }
  if (!s->emitters[index]) s->emitters[index] = new CParticleEmitter{};
  CParticleEmitter* e = s->emitters[index];
  e->inUse = true;
  SetDefaults(e);
  ParticleEmitter_CountChange(1);
  return index;
}

void ParticleEmitter_Clear(int32_t system, int32_t index) {
  if (CParticleEmitter* e = ParticleEmitter_Get(system, index)) SetDefaults(e);
}

void ParticleEmitter_InitTemplate(CParticleEmitter* e) { SetDefaults(e); }

// Frees the name but keeps the slot and its particles; the pending flag stops
// ParticleEmitter_Create from reusing it.
void ParticleEmitter_Destroy(int32_t system, int32_t index) {
  CParticleEmitter* e = ParticleEmitter_Get(system, index);
  if (!e) return;
  KV_FREE(e->name);
  // ParticleEmitter_Free releases the name again later, so it must not keep the old pointer.
  e->name = nullptr;
  e->inUse = false;
  e->pendingRemoval = true;
  ParticleEmitter_CountChange(-1);
}

void ParticleEmitter_DestroyAll(int32_t system) {
  CParticleSystem* s = ParticleSystem_Get(system);
  if (!s) return;
  for (int32_t i = s->emitterCount - 1; i >= 0; --i) ParticleEmitter_Destroy(system, i);
}

bool ParticleEmitter_Exists(int32_t system, int32_t index) { return ParticleEmitter_Get(system, index) != nullptr; }

void ParticleEmitter_Enable(int32_t system, int32_t index, bool enabled) {
  if (CParticleEmitter* e = ParticleEmitter_Get(system, index)) e->enabled = enabled;
}
void ParticleEmitter_Relative(int32_t system, int32_t index, bool relative) {
  if (CParticleEmitter* e = ParticleEmitter_Get(system, index)) e->relative = relative;
}
void ParticleEmitter_Region(int32_t system, int32_t index, int32_t shape, int32_t distribution, float xmin, float xmax,
                            float ymin, float ymax) {
  CParticleEmitter* e = ParticleEmitter_Get(system, index);
  if (!e) return;
  e->shape = shape;
  e->distribution = distribution;
  e->xmin = xmin;
  e->xmax = xmax;
  e->ymin = ymin;
  e->ymax = ymax;
}

// Goes through Slot, so unlike the setters above it also accepts a slot that is not in use, and it
// reports a missing system or emitter.
void ParticleEmitter_Stream(int32_t system, int32_t index, int32_t type, float number) {
  CParticleSystem* s = nullptr;
  CParticleEmitter* e = Slot(system, index, &s);
  if (!s) return g_pConsole->Output("part_emitter_stream :: particle system does not exist!\n");
  if (index < 0 || index >= s->emitterCount || !e)
    return g_pConsole->Output("part_emitter_stream :: specified emitter does not exist\n");
  e->streamType = type;
  e->number = number;
}

// The order of a and b does not matter, and equal bounds take no random draw. With unit 1 the
// result steps in whole numbers and stays below the upper bound: 2 and 5 give 2, 3 or 4. Other
// units give any value in the range.
double ParticleEmitter_DrawRange(double a, double b, int32_t unit) {
  const double low = std::min(a, b);
  if (a == b) return low;
  const double range = std::fabs(a - b);
  if (unit == 1) {
    // A range below one frame still takes its draw, so a seeded game sees the same sequence; the
    // raw number that draw gives is no delay, so the value stays at the minimum.
    const int32_t whole = Real_ToInt32(range);
    const uint32_t r = Random_IntMod(whole);
    return whole >= 1 ? low + double(r) : low;
  }
  return low + Random_Real(range);
}

// Draws a new delay at once, replacing one that is still running down.
void ParticleEmitter_Delay(int32_t system, int32_t index, float min, float max, int32_t unit) {
  CParticleEmitter* e = ParticleEmitter_Get(system, index);
  if (!e) return;
  e->delayMin = min;
  e->delayMax = max;
  e->delayUnit = unit;
  e->delay = ParticleEmitter_DrawRange(min, max, unit);
}

void ParticleEmitter_Interval(int32_t system, int32_t index, float min, float max, int32_t unit) {
  CParticleEmitter* e = ParticleEmitter_Get(system, index);
  if (!e) return;
  e->intervalMin = min;
  e->intervalMax = max;
  e->intervalUnit = unit;
  e->interval = ParticleEmitter_DrawRange(min, max, unit);
}

void ParticleEmitter_RestartDelay(CParticleEmitter* e) {
  if (e) e->delay = ParticleEmitter_DrawRange(e->delayMin, e->delayMax, e->delayUnit);
}

// Takes type and number from the caller and the region from the emitter; stream settings are not
// read. Disabled emitters emit nothing.
void ParticleEmitter_Burst(int32_t system, int32_t index, int32_t type, float number) {
  CParticleSystem* s = nullptr;
  CParticleEmitter* e = Slot(system, index, &s);
  if (!e || !e->inUse || !e->enabled) return;
  ParticleEmitter_Emit(s, e, e->shape, e->distribution, type, e->xmin, e->ymin, e->xmax - e->xmin, e->ymax - e->ymin,
                       number);
}

// Settles how many particles to make, reserves room for them, then draws each as a point (u, v) in
// the unit square and maps it onto the region.
void ParticleEmitter_Emit(CParticleSystem* system, CParticleEmitter* e, int32_t shape, int32_t distribution,
                          int32_t type, float x0, float y0, float width, float height, float number) {
  float n = number;
  // A relative number is a density: 5 on a region of 100 by 100 gives 10000 * 5 * 0.00003 = 1.5
  // particles.
  if (e->relative) n = width * height * number * 3.0e-5f;
  if (!std::isfinite(n)) return;  // nothing sensible to emit
  // A negative number is a chance: -4 emits one particle in one call out of four on average.
  if (n < 0) {
    const int32_t k = Real_ToInt32(-n);
    if (Random_IntMod(k) != 0) return;
    n = 1;
  }
  int64_t whole = std::min(Real_ToInt64(n), INT64_MAX / 16);  // more than any memory: see Reserve
  // The fraction becomes the chance of one more: 2.3 gives 2 particles, and a third in about 3
  // calls of 10. A whole number takes no draw.
  const float frac = n - float(whole);
  if (frac > 0 && Random_Real(1.0) <= double(frac)) ++whole;
  if (whole == 0) return;
  ParticleEmitter_Reserve(e, int64_t(e->count) + whole);
  if (int64_t(e->capacity) <= int64_t(e->count) + whole) return;  // the allocation was refused

  // The region as a corner o and two edge vectors a and b, so a point is o + u * a + v * b.
  float ox = x0, oy = y0, ax = width, ay = 0, bx = 0, by = height;
  if (system && system->globalSpace) {
    const float* m = system->matrix.m;
    // In global space the corner goes through the full matrix, while the edges take no
    // translation. A rotated system thus turns the region with it.
    const float X = x0 + system->x, Y = y0 + system->y;
    ox = m[12] + m[0] * X + m[4] * Y;
    oy = m[13] + m[1] * X + m[5] * Y;
    ax = m[0] * width;
    ay = m[1] * width;
    bx = m[4] * height;
    by = m[5] * height;
  }
  for (int64_t i = 0; i < whole; ++i) {
    float u, v;
    for (;;) {
      if (distribution == 1) {
        // Maps -3 .. 3 to 0 .. 1 with the peak at 0.5, so particles gather in the middle.
        u = (GaussianT() + 3) * 0.16666667f;
        v = (GaussianT() + 3) * 0.16666667f;
      } else if (distribution == 2) {
        const float tu = GaussianT();
        // Wraps the halves round so that the peak falls on the borders: t = 0.6 gives 0.1 and t =
        // -0.6 gives 0.9.
        u = tu >= 0 ? tu * 0.16666667f : (tu + 6) * 0.16666667f;
        const float tv = GaussianT();
        v = tv >= 0 ? tv * 0.16666667f : (tv + 6) * 0.16666667f;
        // With both coordinates near a border, points would crowd into the corners; making one of
        // them uniform spreads them along the edges. The line shape uses u alone and needs its
        // ends kept.
        if (shape != 3) {
          const double a = Random_Real(1.0);
          const float b = float(Random_Real(1.0));
          if (a < 0.5)
            u = b;
          else
            v = b;
        }
      } else {
        u = float(Random_Real(1.0));
        v = float(Random_Real(1.0));
      }
      // Points outside the ellipse, or the diamond below, are drawn again with both coordinates
      // fresh. The line shape puts v = u, the diagonal from the first corner to the opposite one.
      if (shape == 1 && (u - 0.5f) * (u - 0.5f) + (v - 0.5f) * (v - 0.5f) > 0.25f) continue;
      if (shape == 2 && std::fabs(u - 0.5f) + std::fabs(v - 0.5f) > 0.5f) continue;
      if (shape == 3) v = u;
      break;
    }
    ParticleEmitter_Reserve(e, int64_t(e->count) + 1);
    CParticle* p = ParticleEmitter_NextRecord(e);
    Particle_Init(system, type, p, ox + u * ax + v * bx, oy + u * ay + v * by);
    // With a missing type the count stays put, so every round refills the same record and no
    // particle is added.
    if (ParticleType_Exists(type)) ++e->count;
  }
}

namespace {

// Adds particles at one point through the first enabled emitter in use, or a new one if there is
// none. A null colour keeps what the type gives.
void CreateParticles(int32_t system, float x, float y, int32_t type, int32_t number, const int32_t* colour) {
  CParticleSystem* s = ParticleSystem_Get(system);
  if (!s) return g_pConsole->Output("part_particles_create :: particle system does not exist!\n");
  if (!ParticleType_Exists(type)) return g_pConsole->Output("part_particles_create :: particle type does not exist!\n");
  int32_t index = 0;
  while (index < s->emitterCount && !(s->emitters[index] && s->emitters[index]->enabled && s->emitters[index]->inUse))
    ++index;
  if (index == s->emitterCount) index = ParticleEmitter_Create(system);
  CParticleEmitter* e = s->emitters[index];
  ParticleEmitter_Reserve(e, int64_t(e->count) + number);
  // Also catches a refused allocation, as Reserve otherwise leaves the capacity above this sum.
  if (number < 1 || int64_t(e->capacity) <= int64_t(e->count) + number) return;
  for (int32_t i = 0; i < number; ++i) {
    CParticle* p = ParticleEmitter_NextRecord(e);
    Particle_Init(s, type, p, x, y);
    // Has to follow Particle_Init, which sets the record up from its type.
    if (colour) {
      p->colourMode = 0;
      p->colourParams[0] = *colour;
      p->colour = *colour;
    }
    ++e->count;
  }
}

}  // namespace

void ParticleSystem_CreateParticles(int32_t system, float x, float y, int32_t type, int32_t number) {
  CreateParticles(system, x, y, type, number, nullptr);
}
// The colour goes by address so that null can mean none given; 0 is a valid colour, and the
// explosion effect uses it.
void ParticleSystem_CreateParticlesColour(int32_t system, float x, float y, int32_t type, int32_t colour,
                                          int32_t number) {
  CreateParticles(system, x, y, type, number, &colour);
}
