// The particle engine: particle types (recipes), particle systems (what a layer draws and the frame
// updates), their emitters (which own the particles they made) and the particles themselves.
// Types live in one engine-wide table named by index; systems in a table named by id (engine ids
// below 0x800000 in a direct array, ids from room data in a sorted array). Main thread only.
#pragma once
#include <cstdint>

#include "foundation/math/Matrix.h"

class CLayerParticleElement;
class CRoom;

// ---- Types ----

constexpr int32_t kParticleShapeCount = 14;
extern const char* const g_ParticleShapeNames[kParticleShapeCount];  // "pt_shape_pixel" .. "pt_shape_snow"

struct CParticleType {
  int32_t sprite;
  int32_t subimage;
  bool animate, stretch, random;
  int32_t shape;
  float sizeMinX, sizeMaxX, sizeMinY, sizeMaxY;
  float sizeIncrX, sizeIncrY;
  float sizeWiggleX, sizeWiggleY;
  float xscale, yscale;
  int32_t lifeMin, lifeMax;
  int32_t deathType, deathNumber;
  int32_t stepType, stepNumber;
  float speedMin, speedMax, speedIncr, speedWiggle;
  float dirMin, dirMax, dirIncr, dirWiggle;
  float gravAmount, gravDir;
  float angMin, angMax, angIncr, angWiggle;
  bool angRelative;
  int32_t colourMode;
  int32_t colour[6];
  float alpha1, alpha2, alpha3;
  bool additive;
};

struct CParticle {
  bool alive;
  int32_t type;
  int32_t age;
  int32_t life;
  float x, y;
  float xprevious, yprevious;
  float speed;
  float direction;
  float angle;
  int32_t colourMode;
  int32_t colourParams[6];
  int32_t colour;
  float alpha;
  float xsize, ysize;
  int32_t startFrame;
  float frame;
  int32_t phase;
};

int32_t ParticleType_Create();
void ParticleType_Clear(int32_t index);
void ParticleType_Destroy(int32_t index);
bool ParticleType_Exists(int32_t index);
int32_t ParticleType_Count();
// The live type of an index, or null.
CParticleType* ParticleType_Get(int32_t index);
// The slot array (for the readers' bounded checks); ParticleType_Count entries.
void* const* ParticleType_Slots();
void ParticleType_Shape(int32_t index, int32_t shape);
void ParticleType_Sprite(int32_t index, int32_t sprite, bool animate, bool stretch, bool random);
void ParticleType_Subimage(int32_t index, int32_t frame);
void ParticleType_Size(int32_t index, float min, float max, float incr, float wiggle);
void ParticleType_SizeX(int32_t index, float min, float max, float incr, float wiggle);
void ParticleType_SizeY(int32_t index, float min, float max, float incr, float wiggle);
void ParticleType_Scale(int32_t index, float xscale, float yscale);
void ParticleType_Life(int32_t index, int32_t min, int32_t max);
void ParticleType_Step(int32_t index, int32_t number, int32_t type);
void ParticleType_Death(int32_t index, int32_t number, int32_t type);
void ParticleType_Speed(int32_t index, float min, float max, float incr, float wiggle);
void ParticleType_Direction(int32_t index, float min, float max, float incr, float wiggle);
void ParticleType_Orientation(int32_t index, float min, float max, float incr, float wiggle, bool relative);
void ParticleType_Gravity(int32_t index, float amount, float direction);
void ParticleType_Colour1(int32_t index, int32_t colour);
void ParticleType_Colour2(int32_t index, int32_t colour1, int32_t colour2);
void ParticleType_Colour3(int32_t index, int32_t colour1, int32_t colour2, int32_t colour3);
void ParticleType_ColourRGB(int32_t index, int32_t rmin, int32_t rmax, int32_t gmin, int32_t gmax, int32_t bmin,
                            int32_t bmax);
void ParticleType_ColourHSV(int32_t index, int32_t hmin, int32_t hmax, int32_t smin, int32_t smax, int32_t vmin,
                            int32_t vmax);
void ParticleType_ColourMix(int32_t index, int32_t colour1, int32_t colour2);
void ParticleType_Alpha1(int32_t index, float alpha);
void ParticleType_Alpha2(int32_t index, float alpha1, float alpha3);
void ParticleType_Alpha3(int32_t index, float alpha1, float alpha2, float alpha3);
void ParticleType_Blend(int32_t index, bool additive);
// Live types; *highest = last live slot (-1 when none), *size = slot count.
int32_t ParticleType_GetStats(int32_t* highest, int32_t* size);
// Frees every type and empties the table.
void ParticleType_FreeAll();

struct CParticleSystem;
// Fills a particle at its birth (nothing for a type that does not exist).
void Particle_Init(CParticleSystem* system, int32_t type, CParticle* particle, float x, float y);
void Particle_ComputeColour(CParticle* particle);

// ---- Emitters ----

struct CParticleEmitter {
  int32_t capacity;
  CParticle** particles;
  int32_t count;
  bool inUse;
  bool pendingRemoval;
  char* name;
  bool enabled;
  int32_t mode;  // -1 none, 0 stream, 1 burst
  float number;
  bool relative;
  double delayMin, delayMax, delay;
  int32_t delayUnit;  // 1 frames, else seconds
  double intervalMin, intervalMax, interval;
  int32_t intervalUnit;
  float xmin, xmax, ymin, ymax;
  int32_t distribution;  // 0 linear, 1 gaussian, 2 inverse gaussian
  int32_t shape;         // 0 rectangle, 1 ellipse, 2 diamond, 3 line
  int32_t streamType;
};

// ---- Systems ----

struct CParticleSystem {
  int32_t id;
  int32_t assetIndex;
  CParticleEmitter** emitters;
  int32_t emitterCount;
  bool oldToNew;
  float depth;
  float xorigin, yorigin;
  float x, y;
  bool automaticUpdate;
  bool automaticDraw;
  int32_t colour;
  float alpha;
  float angle;
  bool globalSpace;
  Matrix matrix;
  int32_t elementId;
  bool destroyAtRoomEnd;
};

constexpr int32_t kParticleSortedIdBase = 0x800000;

CParticleSystem* ParticleSystem_Get(int32_t id);
bool ParticleSystem_Exists(int32_t id);
int32_t ParticleSystem_Create(int32_t layerId, bool persistent, int32_t requestedId);
int32_t ParticleSystem_CreateWithElement(int32_t layerId, bool persistent, CLayerParticleElement* element,
                                         int32_t requestedId);
void ParticleSystem_Clear(int32_t id, bool rehome);
void ParticleSystem_Destroy(int32_t id);
void ParticleSystem_ClearParticles(int32_t id);
void ParticleSystem_DestroyEmitters(int32_t id);
int32_t ParticleSystem_ParticleCount(int32_t id);
int32_t ParticleSystem_GetLayer(int32_t id);
void ParticleSystem_SetLayer(int32_t id, int32_t layerId);
void ParticleSystem_Depth(int32_t id, float depth);
void ParticleSystem_ApplyDepth(int32_t id);
void ParticleSystem_Position(int32_t id, float x, float y);
void ParticleSystem_Angle(int32_t id, float angle);
void ParticleSystem_Colour(int32_t id, int32_t colour, float alpha);
void ParticleSystem_DrawOrder(int32_t id, bool oldToNew);
void ParticleSystem_GlobalSpace(int32_t id, bool on);
void ParticleSystem_AutomaticUpdate(int32_t id, bool on);
void ParticleSystem_AutomaticDraw(int32_t id, bool on);
void ParticleSystem_SetMatrix(int32_t id, const float m[16]);
void ParticleSystem_RoomEnd();
void ParticleSystem_RoomStart();
void Particle_FreeAll();
void Particle_Shutdown();
int32_t ParticleSystem_GetStats(int32_t* highest, int32_t* size);
int32_t ParticleSystem_SlotCount();
// The system at a table position (0 .. SlotCount - 1), or null.
CParticleSystem* ParticleSystem_AtPosition(int32_t position);
// Emitters in use across every system.
int32_t ParticleEmitter_Count();
// The sorted part's capacity (the table grows and shrinks it).
int32_t ParticleSystem_SortedCapacity();

// The frame loop's pending depth list: ids whose element moves at the next flush.
void ParticleSystem_QueueDepth(int32_t id);
void ParticleSystem_FlushDepths();
int32_t ParticleSystem_PendingDepthCount();

// ---- Emitter operations ----

int32_t ParticleEmitter_Create(int32_t system);
CParticleEmitter* ParticleEmitter_Get(int32_t system, int32_t index);  // an emitter in use, or null
void ParticleEmitter_Clear(int32_t system, int32_t index);
void ParticleEmitter_InitTemplate(CParticleEmitter* emitter);
void ParticleEmitter_Destroy(int32_t system, int32_t index);
void ParticleEmitter_DestroyAll(int32_t system);
bool ParticleEmitter_Exists(int32_t system, int32_t index);
void ParticleEmitter_Enable(int32_t system, int32_t index, bool enabled);
void ParticleEmitter_Relative(int32_t system, int32_t index, bool relative);
void ParticleEmitter_Region(int32_t system, int32_t index, int32_t shape, int32_t distribution, float xmin, float xmax,
                            float ymin, float ymax);
void ParticleEmitter_Stream(int32_t system, int32_t index, int32_t type, float number);
void ParticleEmitter_Delay(int32_t system, int32_t index, float min, float max, int32_t unit);
void ParticleEmitter_Interval(int32_t system, int32_t index, float min, float max, int32_t unit);
void ParticleEmitter_RestartDelay(CParticleEmitter* emitter);
void ParticleEmitter_Burst(int32_t system, int32_t index, int32_t type, float number);
void ParticleEmitter_Emit(CParticleSystem* system, CParticleEmitter* emitter, int32_t shape, int32_t distribution,
                          int32_t type, float x0, float y0, float width, float height, float number);
void ParticleSystem_CreateParticles(int32_t system, float x, float y, int32_t type, int32_t number);
void ParticleSystem_CreateParticlesColour(int32_t system, float x, float y, int32_t type, int32_t colour,
                                          int32_t number);
// A delay or interval drawn from a range (frames: whole numbers, else seconds).
double ParticleEmitter_DrawRange(double a, double b, int32_t unit);
// Frees an emitter record with its particles and name.
void ParticleEmitter_Free(CParticleEmitter* emitter);

// ---- Update and drawing ----

void ParticleSystem_UpdateAll();
void ParticleSystem_Update(int32_t id);
void ParticleEmitter_AgeParticles(CParticleSystem* system, CParticleEmitter* emitter);
void ParticleEmitter_MoveParticles(CParticleSystem* system, CParticleEmitter* emitter);
void ParticleEmitter_UpdateLooks(CParticleSystem* system, CParticleEmitter* emitter);
void ParticleSystem_Draw(int32_t id, uint32_t colour, float alpha);
void ParticleEmitter_DrawParticles(CParticleSystem* system, CParticleEmitter* emitter, int32_t first, int32_t end,
                                   int32_t step, uint32_t colour, float alpha);
// What the layer walk does for a particle-system element.
void ParticleSystem_DrawElement(CLayerParticleElement* element);
void Particle_InitShapes();
void Particle_FindShapeImages();
void Particle_FreeShapes();
// The built-in texture of a shape (-1 before Particle_InitShapes).
int32_t Particle_ShapeTexture(int32_t shape);

// Grows a particle array so that at least `need` records fit: to need + 100 entries, sized in 64
// bits (an impossible size ends in the memory manager's fatal report, never a wrapped one).
void ParticleEmitter_Reserve(CParticleEmitter* emitter, int64_t need);
// The record at position count, allocated when empty.
CParticle* ParticleEmitter_NextRecord(CParticleEmitter* emitter);
