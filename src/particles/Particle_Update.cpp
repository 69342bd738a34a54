// One step of the particle systems (ageing with spawning, motion, looks, streams and delays) and
// their drawing as sprites, embedded shape images or built-in shape quads.
#include <cmath>
#include <cstring>

#include "assets/SkeletonSprite.h"
#include "assets/Sprite.h"
#include "foundation/system/GameSpeed.h"
#include "foundation/text/Colour.h"
#include "foundation/text/Random.h"
#include "foundation/values/RealToInt.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/Matrices.h"
#include "graphics/RenderState.h"
#include "graphics/TextureLookup.h"
#include "particles/Particle.h"
#include "room/Layer.h"
#include "room/Room.h"
#include "room/Room_Layers.h"
#include "runner/Services.h"
#include "skeleton/Skeleton.h"
#include "vm/VM_Error.h"
#include "vm/Variable_Services.h"

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kDegToRad = 0.017453292f;
constexpr int32_t kUpdateAllMarker = 11;

// -1 marks a texture not made yet, which Particle_InitShapes looks for.
int32_t g_ShapeTextures[kParticleShapeCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
const EmbeddedImage* g_ShapeImages[kParticleShapeCount] = {};

// n new particles of the type at (x, y) in the emitter's list.
void Spawn(CParticleSystem* system, CParticleEmitter* e, int32_t type, int32_t n, float x, float y) {
  if (!ParticleType_Exists(type)) return;
  ParticleEmitter_Reserve(e, int64_t(e->count) + n);
  // Capacity has to stay strictly above the new count; if the reserve did not give that, the whole
  // batch is dropped, not part of it.
  if (int64_t(e->capacity) <= int64_t(e->count) + n) return;
  for (int32_t k = 0; k < n; ++k) {
    Particle_Init(system, type, ParticleEmitter_NextRecord(e), x, y);
    ++e->count;
  }
}

// A spawn number: negative numbers are a one-in-k chance of one particle.
int32_t SpawnCount(int32_t n) {
  if (n >= 0) return n;
  // For -3, k is 3 and the scaled draw lies between 0 and 3, so it truncates to 0 about one time
  // in three.
  const double k = -double(n);
  return int32_t(Random_Real(1.0) * k) == 0 ? 1 : 0;
}

void AgeOne(CParticleSystem* system, CParticleEmitter* e, int32_t i, bool spawns) {
  CParticle* p = e->particles[i];
  ++p->age;
  const CParticleType* t = ParticleType_Get(p->type);
  // At life 40 the particle dies on its 40th step. The record stays in the list until
  // ParticleEmitter_AgeParticles closes the gaps, and a death spawn appears at the place of death.
  if (p->age >= p->life) {
    p->alive = false;
    if (t && spawns) {
      const int32_t n = SpawnCount(t->deathNumber);
      if (n > 0) Spawn(system, e, t->deathType, n, p->x, p->y);
    }
  }
  if (!p->alive || !t || !spawns || t->stepNumber == 0) return;
  const int32_t n = SpawnCount(t->stepNumber);
  if (n <= 0) return;
  if (t->stepType == p->type) return RaiseError("Error: a particle cannot spawn another of the same type");
  Spawn(system, e, t->stepType, n, p->x, p->y);
}

// The triangle wave of the wiggles: -1 .. 1 over `period` steps.
inline float Wave(int32_t phaseSum, int32_t period, float quarter) {
  // With period 24 and quarter 6, sum 0 gives -1, 6 gives 0, 12 gives 1 and 18 gives 0 again. The
  // period has to be four quarters for the wave to close.
  float w = float(phaseSum % period) / quarter;
  if (w > 2) w = 4 - w;
  return w - 1;
}

// Turns and scales around the point x + xorigin, y + yorigin: the first matrix moves that point to
// zero and the position is added back at the end. The element, when there is one, adds its own
// angle, scale and offset.
void BuildMatrix(CParticleSystem* s) {
  const CLayerParticleElement* el = nullptr;
  if (Run_Room && s->elementId != -1) {
    CLayerElementBase* e = CLayerManager::GetElementFromID(Run_Room, s->elementId);
    if (e && (e->m_Kind & 0xFFFF) == eLayerElementType_ParticleSystem) el = static_cast<CLayerParticleElement*>(e);
  }
  Matrix t, sc, r, tmp;
  Matrix_Identity(&t);
  t.m[12] = -s->x - s->xorigin;
  t.m[13] = -s->y - s->yorigin;
  Matrix_Identity(&r);
  const float angle = (el ? el->m_Angle + s->angle : s->angle) * kDegToRad;
  const float c = std::cos(angle), sn = std::sin(angle);
  // With y pointing down, these signs turn counter-clockwise for a positive angle, the same sense
  // as particle directions.
  r.m[0] = c;
  r.m[1] = -sn;
  r.m[4] = sn;
  r.m[5] = c;
  if (el) {
    Matrix_Identity(&sc);
    sc.m[0] = el->m_XScale;
    sc.m[5] = el->m_YScale;
    Matrix_MultiplyFast(&tmp, &t, &sc);
    Matrix_MultiplyFast(&s->matrix, &tmp, &r);
    s->matrix.m[12] += s->x + el->m_X;
    s->matrix.m[13] += s->y + el->m_Y;
  } else {
    Matrix_MultiplyFast(&s->matrix, &t, &r);
    s->matrix.m[12] += s->x;
    s->matrix.m[13] += s->y;
  }
}

// Unit 1 counts steps. Other units count time: a frameTime of 16667 takes off about 0.0167.
float StepOf(int32_t unit) {
  return unit == 1 ? 1.0f : float(double(g_RunGlobals.frameTime) * 0.000001);
}

}  // namespace

// ---- Update ----

void ParticleEmitter_AgeParticles(CParticleSystem* system, CParticleEmitter* e) {
  // Particles spawned by the ones alive at the start are aged in this pass too; what those spawn
  // in turn waits for the next step, so a chain of spawns grows one generation a step instead of
  // running away within one.
  const int32_t born = e->count;
  for (int32_t i = 0; i < born; ++i) AgeOne(system, e, i, true);
  const int32_t children = e->count;
  // With 10 particles that spawn 4, this pass covers indices 10 to 13; what those spawn lands from
  // 14 on and keeps age 0.
  for (int32_t i = born; i < children; ++i) AgeOne(system, e, i, true);
  int32_t live = 0;
  for (int32_t i = 0; i < e->count; ++i) {
    if (!e->particles[i]->alive) continue;
    // Copies the contents and not the pointer, so each slot keeps its own record and none is lost
    // or freed twice. The order from old to new survives, which ParticleSystem_Draw relies on.
    if (live != i) *e->particles[live] = *e->particles[i];
    ++live;
  }
  e->count = live;
}

namespace {

// Particles of one emitter mostly share a type: look it up only when it changes.
struct TypeCache {
  int32_t index = -1;
  // A bare pointer, so types must not be destroyed while a pass is using the cache.
  const CParticleType* type = nullptr;
  const CParticleType* Of(int32_t i) {
    if (i != index) {
      index = i;
      type = ParticleType_Get(i);
    }
    return type;
  }
};

}  // namespace

void ParticleEmitter_MoveParticles(CParticleSystem*, CParticleEmitter* e) {
  TypeCache types;
  for (int32_t i = 0; i < e->count; ++i) {
    CParticle* p = e->particles[i];
    const CParticleType* t = types.Of(p->type);
    if (!t) continue;
    p->xprevious = p->x;
    p->yprevious = p->y;
    p->speed += t->speedIncr;
    if (p->speed < 0) p->speed = 0;
    p->direction += t->dirIncr;
    p->angle += t->angIncr;
    if (t->gravAmount != 0) {
      const float g = t->gravAmount;
      const float d = p->direction * kPi / 180, gd = t->gravDir * kPi / 180;
      // Adds motion and gravity as vectors, with y down. Speed 3 at direction 0 and gravity 4 at
      // 270 give vx 3 and vy 4, so speed 5 and direction 360 - 53.13 = 306.87.
      const float vx = p->speed * std::cos(d) + g * std::cos(gd);
      const float vy = -g * std::sin(gd) - p->speed * std::sin(d);
      if (vx != 0) {
        const float a = std::atan2(vy, vx) * 180 / kPi;
        p->direction = a > 0 ? 360 - a : -a;
      } else {
        p->direction = vy > 0 ? 270 : 90;
      }
      p->direction -= 360 * std::floor(p->direction / 360);
      p->speed = std::sqrt(vx * vx + vy * vy);
    }
    // The wiggles bend this step alone: stored speed and direction stay as they were, so the swing
    // does not add up. The different factors on phase keep a particle's direction and speed from
    // swinging together.
    const float w1 = Wave(p->age + 3 * p->phase, 24, 6), w2 = Wave(p->age + 4 * p->phase, 20, 5);
    const float d = (p->direction + w1 * t->dirWiggle) * kPi / 180;
    const float s = p->speed + w2 * t->speedWiggle;
    p->x = p->xprevious + s * std::cos(d);
    p->y = p->yprevious - s * std::sin(d);
  }
}

void ParticleEmitter_UpdateLooks(CParticleSystem*, CParticleEmitter* e) {
  TypeCache types;
  for (int32_t i = 0; i < e->count; ++i) {
    CParticle* p = e->particles[i];
    const CParticleType* t = types.Of(p->type);
    if (!t) continue;
    p->xsize += t->sizeIncrX;
    if (p->xsize < 0) p->xsize = 0;
    p->ysize += t->sizeIncrY;
    if (p->ysize < 0) p->ysize = 0;
    Particle_ComputeColour(p);
    if (p->life >= 1) {
      // f runs from 0 to 2 with the middle alpha at 1. At life 40, age 10 gives 0.5, the mean of
      // alpha1 and alpha2; age 30 gives 1.5, the mean of alpha2 and alpha3.
      const float f = 2.0f * float(p->age) / float(p->life);
      p->alpha = f < 1 ? t->alpha1 * (1 - f) + t->alpha2 * f : t->alpha2 * (2 - f) + t->alpha3 * (f - 1);
    } else {
      p->alpha = t->alpha2;
    }
    if (t->sprite < 0) continue;
    const CSprite* sprite = Sprite_Exists(t->sprite) ? Sprite_Get(t->sprite) : nullptr;
    if (!sprite || sprite->num_subimages < 1) continue;
    const bool skeleton = sprite->skeleton != nullptr;
    if (!t->animate) {
      p->frame = float(p->startFrame);
    } else if (t->stretch) {
      float n = float(sprite->num_subimages);
      if (skeleton) {
        const skel::SkeletonData* data = sprite->skeleton->m_pData;
        // For a skeleton the frame is a time, so stretching spans the length of its first
        // animation.
        n = data && !data->animations.empty() ? data->animations[0]->duration : 0;
      }
      // With 8 frames and life 40, age 10 is 2 frames past the start.
      p->frame = float(p->startFrame) + n * float(p->age) / float(p->life);
    } else if (skeleton) {
      const double fps = g_GameSpeed.GetFPS();
      if (fps > 0) p->frame += float(1.0 / fps);
    } else {
      p->frame += 1;
    }
  }
}

void ParticleSystem_Update(int32_t id) {
  CParticleSystem* s = ParticleSystem_Get(id);
  if (!s) return;
  // Built before ageing, because particles born in this step read the matrix when the system is in
  // global space.
  BuildMatrix(s);
  for (int32_t i = 0; i < s->emitterCount; ++i) {
    CParticleEmitter* e = s->emitters[i];
    // An emitter with pendingRemoval set is still stepped, so its last particles can live out; the
    // flag goes once it is empty.
    if (!e || !e->enabled || !(e->inUse || e->pendingRemoval)) continue;
    ParticleEmitter_AgeParticles(s, e);
    ParticleEmitter_MoveParticles(s, e);
    ParticleEmitter_UpdateLooks(s, e);
    // A delay holds back the stream: the step that ends it makes one burst, and the interval
    // starts counting on the next step.
    if (e->delay > 0) {
      e->delay -= StepOf(e->delayUnit);
      if (e->delay <= 0) ParticleEmitter_Burst(id, i, e->streamType, e->number);
    } else if (e->mode != 1) {
      e->interval -= StepOf(e->intervalUnit);
      if (e->interval <= 0) {
        ParticleEmitter_Burst(id, i, e->streamType, e->number);
        // A new interval is drawn from scratch and the overshoot is dropped, so the stream makes
        // one burst a step at most.
        e->interval = ParticleEmitter_DrawRange(e->intervalMin, e->intervalMax, e->intervalUnit);
      }
    }
    // Bursting may have grown the system's emitter array or destroyed it.
    s = ParticleSystem_Get(id);
    if (!s) return;
    e = s->emitters[i];
    if (e->pendingRemoval && e->count == 0) e->pendingRemoval = false;
  }
}

void ParticleSystem_UpdateAll() {
  const bool profiling = Profiler_IsProfiling();
  if (profiling) Profiler_Marker(6, kUpdateAllMarker);
  struct Close {
    bool on;
    ~Close() {
      if (on) Profiler_MarkerEnd();
    }
  } close{profiling};
  // The count is read anew on each round, since an update may add or remove systems.
  for (int32_t p = 0; p < ParticleSystem_SlotCount(); ++p) {
    CParticleSystem* s = ParticleSystem_AtPosition(p);
    if (s && s->automaticUpdate) ParticleSystem_Update(s->id);
  }
}

// ---- Drawing ----

void ParticleEmitter_DrawParticles(CParticleSystem* system, CParticleEmitter* e, int32_t first, int32_t end,
                                   int32_t step, uint32_t colour, float alpha) {
  // In global space the particles already hold room positions; otherwise they are relative to the
  // system.
  const float ox = system->globalSpace ? 0 : system->x, oy = system->globalSpace ? 0 : system->y;
  RenderStateManager& rs = g_RenderStateManager;
  // Saved so that leaving additive blending brings back the caller's states, not a default.
  const int32_t saved[4] = {rs.GetRenderState(6), rs.GetRenderState(7), rs.GetRenderState(34),
                            rs.GetRenderState(35)};
  auto restore = [&] {
    rs.SetRenderState(6, saved[0]);
    rs.SetRenderState(7, saved[1]);
    rs.SetRenderState(34, saved[2]);
    rs.SetRenderState(35, saved[3]);
  };
  bool additive = false;
  TypeCache types;
  // Works in both directions: 3 particles drawn new to old run 2, 1, 0 and stop at -1.
  for (int32_t i = first; i != end; i += step) {
    const CParticle* p = e->particles[i];
    const CParticleType* t = types.Of(p->type);
    if (p->life < 1 || !t) continue;
    CSprite* sprite = t->sprite >= 0 && Sprite_Exists(t->sprite) ? Sprite_Get(t->sprite) : nullptr;
    // A sprite without frames draws nothing, while one that does not exist falls through to the
    // shape.
    if (sprite && sprite->num_subimages < 1) continue;
    if (!sprite && (t->shape < 0 || t->shape >= kParticleShapeCount)) continue;
    float a = p->angle + (t->angRelative ? p->direction : 0);
    a += Wave(p->age + 2 * p->phase, 16, 4) * t->angWiggle;
    const float w4 = Wave(p->age + p->phase, 16, 4);
    const float sx = (p->xsize + w4 * t->sizeWiggleX) * t->xscale;
    const float sy = (p->ysize + w4 * t->sizeWiggleY) * t->yscale;
    if (t->additive && !additive) GR_SetBlendMode(1);
    if (!t->additive && additive) restore();
    additive = t->additive;
    const uint32_t c = Colour_Multiply(Colour_Multiply(uint32_t(p->colour), colour), uint32_t(system->colour));
    const float al = system->alpha * p->alpha * alpha;
    const float x = p->x + ox, y = p->y + oy;
    if (sprite) {
      sprite->Draw(c, p->frame, x, y, sx, sy, a, al);
      continue;
    }
    if (const EmbeddedImage* image = g_ShapeImages[t->shape]) {
      GR_TPE_Draw(const_cast<TexturePageEntry*>(image->entry), c, 32, 32, x, y, sx, sy, a * kDegToRad, al);
      continue;
    }
    TexturePage* page = GR_Texture_GetEntry(g_ShapeTextures[t->shape]);
    if (!page) continue;
    // Six vertices of 24 bytes: three floats for the place, a 32-bit colour and two floats for the
    // texture.
    auto* v = static_cast<VertexPosColourUV*>(GR_Batch_AllocVerts(PR_TRIANGLELIST, page->texture, 24, 6));
    if (!v) continue;
    const float cx = float(Real_ToInt32(x)), cy = float(Real_ToInt32(y));
    // Corners reach 32 out from the centre, so size 1 gives a 64 by 64 square.
    float dx[4] = {-32 * sx, 32 * sx, 32 * sx, -32 * sx}, dy[4] = {-32 * sy, -32 * sy, 32 * sy, 32 * sy};
    if (std::fabs(a) >= 0.0001f) {
      const float cs = std::cos(a * kDegToRad), sn = std::sin(a * kDegToRad);
      for (int k = 0; k < 4; ++k) {
        const float rx = cs * dx[k] + sn * dy[k], ry = -sn * dx[k] + cs * dy[k];
        dx[k] = rx;
        dy[k] = ry;
      }
    }
    const uint32_t* q = GR_GetQuadColours(c, al);
    const float z = g_DrawDepth;
    static constexpr int kCorner[6] = {0, 1, 2, 2, 3, 0};
    static constexpr float kU[4] = {0, 1, 1, 0}, kV[4] = {0, 0, 1, 1};
    for (int k = 0; k < 6; ++k) {
      const int n = kCorner[k];
      v[k] = {cx + dx[n], cy + dy[n], z, q[n], kU[n], kV[n]};
    }
  }
  if (additive) restore();
}

void ParticleSystem_Draw(int32_t id, uint32_t colour, float alpha) {
  CParticleSystem* s = ParticleSystem_Get(id);
  if (!s) return;
  float saved[16];
  // Replaces matrix 2, which ParticleSystem_DrawElement sets to the system's own, so that it does
  // not turn or shift particles already in room positions.
  if (s->globalSpace) {
    GR_D3D_GetMatrix(2, saved);
    Matrix identity;
    Matrix_Identity(&identity);
    GR_D3D_SetMatrix(2, &identity);
  }
  for (int32_t i = 0; i < s->emitterCount; ++i) {
    CParticleEmitter* e = s->emitters[i];
    if (!e || !e->enabled || e->count == 0) continue;
    if (s->oldToNew)
      ParticleEmitter_DrawParticles(s, e, 0, e->count, 1, colour, alpha);
    else
      ParticleEmitter_DrawParticles(s, e, e->count - 1, -1, -1, colour, alpha);
  }
  if (s->globalSpace) {
    Matrix m;
    memcpy(m.m, saved, sizeof m.m);
    GR_D3D_SetMatrix(2, &m);
  }
}

void ParticleSystem_DrawElement(CLayerParticleElement* element) {
  CParticleSystem* s = ParticleSystem_Get(element->m_SystemID);
  // Direct calls of ParticleSystem_Draw still work with automaticDraw off, as that function does
  // not look at it.
  if (!s || !s->automaticDraw) return;
  float saved[16];
  GR_D3D_GetMatrix(2, saved);
  GR_D3D_SetMatrix(2, &s->matrix);
  ParticleSystem_Draw(s->id, element->m_Blend, element->m_Alpha);
  Matrix m;
  memcpy(m.m, saved, sizeof m.m);
  GR_D3D_SetMatrix(2, &m);
}

// ---- Shapes ----

void Particle_InitShapes() {
  // Fills just the missing ones, so a second call makes no second texture.
  for (int32_t k = 0; k < kParticleShapeCount; ++k)
    if (g_ShapeTextures[k] < 0) g_ShapeTextures[k] = GR_Texture_CreateBuiltin(k + 1);
}

void Particle_FindShapeImages() {
  for (int32_t k = 0; k < kParticleShapeCount; ++k) g_ShapeImages[k] = EmbeddedImage_Find(g_ParticleShapeNames[k], true);
}

// Back at -1, the textures can be made again by Particle_InitShapes. The image pointers are
// dropped without freeing what they point to.
void Particle_FreeShapes() {
  for (int32_t k = 0; k < kParticleShapeCount; ++k) {
    if (g_ShapeTextures[k] >= 0) GR_Texture_Free(g_ShapeTextures[k]);
    g_ShapeTextures[k] = -1;
    g_ShapeImages[k] = nullptr;
  }
}

int32_t Particle_ShapeTexture(int32_t shape) {
  return shape >= 0 && shape < kParticleShapeCount ? g_ShapeTextures[shape] : -1;
}
