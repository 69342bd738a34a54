/*
 * Fills two tables from the loaded data file, emitter templates and the assets that list them by
 * index, and makes live systems or single bursts from an asset. A table position is the identity
 * of a record, so empty and deleted entries stay as null and later ones do not shift. Each loader
 * first drops what its table held, then appends one row per file entry. Creating a system copies
 * template settings into new emitters, while a burst passes them straight to the emit routine.
 * Lookups answer null for a bad or empty index, and callers skip on that.
 */
#include "particles/Particle_Assets.h"

#include <cstring>
#include <strings.h>

#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/values/RealToInt.h"
#include "instance/RecordReader.h"
#include "particles/Particle.h"

namespace {

// Both tables own the records they point to. Erasing an element would break the indices stored in
// ParticleSystemAsset::emitters, ownedTemplates and index, so entries are set to null instead.
std::vector<CParticleEmitter*> g_Templates;
std::vector<ParticleSystemAsset*> g_Assets;

// Bytes in the fixed part of an entry: the last emitter field starts at 232 and takes 4. An
// asset's 24 bytes are followed directly by its list of emitter indices.
constexpr uint32_t kEmitterEntrySize = 236;
constexpr uint32_t kAssetEntrySize = 24;

// Copies with the terminator into memory that KV_FREE can release. Null stays null, which marks an
// unnamed record.
char* CopyText(const char* text) {
  if (!text) return nullptr;
  const size_t n = strlen(text) + 1;
  auto* copy = static_cast<char*>(KV_ALLOC_NOCLEAR(n));
  memcpy(copy, text, n);
  return copy;
}

// Returns false in every case, so a loader can report and leave in one statement.
bool LoadFail(const char* chunk, const char* what, uint32_t index) {
  WAD_LoadError("Error on load\n%s %s (entry %u) runs past the file\n", chunk, what, index);
  return false;
}

// The frame both chunks share: an unread word, a count, then count entry offsets.
bool ReadFrame(const RecordReader& r, const uint8_t* payload, uint32_t length, const char* chunk, uint32_t* count,
               uint64_t* table) {
  // Must come first: length - 8 below is unsigned and would wrap for a shorter payload.
  if (length < 8) return LoadFail(chunk, "count", 0);
  const int32_t n = r.I32(r.OffsetOf(payload) + 4);
  // A 20-byte payload leaves 12 bytes after the two words, room for 3 offsets; a count of 4 needs
  // 16 and fails. The sign is tested before the cast, and the product is 64-bit so that a large
  // count cannot wrap.
  if (n < 0 || uint64_t(n) * 4 > length - 8) return LoadFail(chunk, "entry table", 0);
  *count = uint32_t(n);
  *table = r.OffsetOf(payload) + 8;
  return true;
}

// Turns one entry into a new particle type and a template that refers to it through streamType.
// Bounds and name are checked before either is created, so a failing entry leaves nothing behind.
bool LoadEmitter(const RecordReader& r, uint64_t at, uint32_t index) {
  if (!r.Fits(at, kEmitterEntrySize)) return LoadFail("PSEM", "entry", index);
  const char* name = nullptr;
  // A zero offset means the entry has no name and is accepted; an offset that yields no text fails
  // the load.
  if (const uint32_t nameAt = r.U32(at)) {
    name = r.Text(nameAt);
    if (!name) return LoadFail("PSEM", "name", index);
  }
  const int32_t type = ParticleType_Create();
  CParticleType* t = ParticleType_Get(type);
  auto f = [&](uint32_t off) { return r.F32(at + off); };
  auto i = [&](uint32_t off) { return r.I32(at + off); };
  t->sprite = i(72);
  t->shape = i(76);
  t->subimage = Real_ToInt32(f(80));
  t->animate = i(84) != 0;
  t->stretch = i(88) != 0;
  t->random = i(92) != 0;
  t->colourMode = 2;
  for (int k = 0; k < 3; ++k) t->colour[k] = i(96 + 4 * k);
  t->colour[3] = t->colour[4] = t->colour[5] = 0;
  // The top byte of each colour word doubles as the alpha for that stage, scaled to 0..1:
  // 0x80FFFFFF gives 128 / 255, about 0.5. The read is unsigned so that the shift brings in zeros.
  t->alpha1 = float(r.U32(at + 96) >> 24) / 255.0f;
  t->alpha2 = float(r.U32(at + 100) >> 24) / 255.0f;
  t->alpha3 = float(r.U32(at + 104) >> 24) / 255.0f;
  t->additive = i(108) != 0;
  t->lifeMin = Real_ToInt32(f(112));
  t->lifeMax = Real_ToInt32(f(116));
  t->xscale = f(120);
  t->yscale = f(124);
  t->sizeMinX = f(128);
  t->sizeMaxX = f(132);
  t->sizeMinY = f(136);
  t->sizeMaxY = f(140);
  t->sizeIncrX = f(144);
  t->sizeIncrY = f(148);
  t->sizeWiggleX = f(152);
  t->sizeWiggleY = f(156);
  t->speedMin = f(160);
  t->speedMax = f(164);
  t->speedIncr = f(168);
  t->speedWiggle = f(172);
  t->gravAmount = f(176);
  t->gravDir = f(180);
  t->dirMin = f(184);
  t->dirMax = f(188);
  t->dirIncr = f(192);
  t->dirWiggle = f(196);
  t->angMin = f(200);
  t->angMax = f(204);
  t->angIncr = f(208);
  t->angWiggle = f(212);
  t->angRelative = i(216) != 0;
  t->deathType = i(220);
  t->deathNumber = i(224);
  t->stepType = i(228);
  t->stepNumber = i(232);

  auto* e = new CParticleEmitter{};
  e->name = CopyText(name);
  e->enabled = i(4) != 0;
  e->mode = i(8);
  e->number = f(12);
  e->relative = i(16) != 0;
  e->delayMin = f(20);
  e->delayMax = f(24);
  e->delayUnit = i(28);
  e->intervalMin = f(32);
  e->intervalMax = f(36);
  e->intervalUnit = i(40);
  e->distribution = i(44);
  e->shape = i(48);
  // The file holds the centre and size of the region, the emitter its edges: x = 10 with w = 4
  // becomes 8 to 12.
  const float x = f(52), y = f(56), w = f(60), h = f(64);
  e->xmin = x - w * 0.5f;
  e->xmax = x + w * 0.5f;
  e->ymin = y - h * 0.5f;
  e->ymax = y + h * 0.5f;
  e->streamType = type;
  g_Templates.push_back(e);
  return true;
}

// ParticleSystemAsset_New puts its record into the table at once, so every check on the entry has
// to pass before it is called.
bool LoadAsset(const RecordReader& r, uint64_t at, uint32_t index) {
  if (!r.Fits(at, kAssetEntrySize)) return LoadFail("PSYS", "entry", index);
  const char* name = nullptr;
  if (const uint32_t nameAt = r.U32(at)) {
    name = r.Text(nameAt);
    if (!name) return LoadFail("PSYS", "name", index);
  }
  const int32_t m = r.I32(at + 20);
  if (m < 0 || !r.Fits(at + kAssetEntrySize, uint64_t(m) * 4)) return LoadFail("PSYS", "emitter list", index);
  ParticleSystemAsset* a = ParticleSystemAsset_New();
  a->name = CopyText(name);
  a->xorigin = r.I32(at + 4);
  a->yorigin = r.I32(at + 8);
  a->drawOrder = r.I32(at + 12);
  a->globalSpace = r.I32(at + 16) != 0;
  a->emitters.resize(size_t(m));
  // Indices are stored as read. The functions that use them go through ParticleEmitterTemplate_Get
  // and skip those that give null.
  for (int32_t k = 0; k < m; ++k) a->emitters[size_t(k)] = r.I32(at + kAssetEntrySize + 4 * uint64_t(k));
  return true;
}

// Releases the name and the record. The particle type behind streamType is a separate object and
// stays.
void FreeTemplateRecord(CParticleEmitter* e) {
  if (!e) return;
  KV_FREE(e->name);
  delete e;
}

}  // namespace

// Replaces the whole template table. On failure the entries before the bad one remain loaded.
bool PSEM_Load(const uint8_t* payload, uint32_t length) {
  for (CParticleEmitter* e : g_Templates) FreeTemplateRecord(e);
  g_Templates.clear();
  const RecordReader r;
  uint32_t count = 0;
  uint64_t table = 0;
  if (!ReadFrame(r, payload, length, "PSEM", &count, &table)) return false;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t at = r.U32(table + 4 * uint64_t(k));
    // An empty entry still takes a row: offsets A, 0, B must put B at index 2, where the asset
    // lists expect it.
    if (at == 0) {
      g_Templates.push_back(nullptr);
      continue;
    }
    if (!LoadEmitter(r, at, k)) return false;
  }
  return true;
}

bool PSYS_Load(const uint8_t* payload, uint32_t length) {
  for (ParticleSystemAsset* a : g_Assets) {
    if (!a) continue;
    KV_FREE(a->name);
    delete a;
  }
  g_Assets.clear();
  const RecordReader r;
  uint32_t count = 0;
  uint64_t table = 0;
  if (!ReadFrame(r, payload, length, "PSYS", &count, &table)) return false;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t at = r.U32(table + 4 * uint64_t(k));
    if (at == 0) {
      ParticleSystemAsset_AddEmpty();
      continue;
    }
    if (!LoadAsset(r, at, k)) return false;
  }
  return true;
}

// Appends, and takes the size before the push as the index, so index equals position. Unlike
// ParticleEmitterTemplate_Add it does not fill emptied entries.
ParticleSystemAsset* ParticleSystemAsset_New() {
  auto* a = new ParticleSystemAsset();
  a->index = int32_t(g_Assets.size());
  g_Assets.push_back(a);
  return a;
}
void ParticleSystemAsset_AddEmpty() { g_Assets.push_back(nullptr); }

ParticleSystemAsset* ParticleSystemAsset_Get(int32_t index) {
  return index >= 0 && size_t(index) < g_Assets.size() ? g_Assets[size_t(index)] : nullptr;
}
// Counts emptied entries too, so it is the upper bound for indices rather than the number of live
// assets.
int32_t ParticleSystemAsset_Count() { return int32_t(g_Assets.size()); }
bool ParticleSystem_AssetExists(int32_t index) { return ParticleSystemAsset_Get(index) != nullptr; }

// Case-sensitive; empty entries and unnamed assets are passed over.
int32_t ParticleSystemAsset_Find(const char* name) {
  if (!name) return -1;
  for (ParticleSystemAsset* a : g_Assets)
    if (a && a->name && strcmp(a->name, name) == 0) return a->index;
  return -1;
}
// Null for a missing asset as well as for an unnamed one. The text belongs to the asset.
const char* ParticleSystemAsset_GetName(int32_t index) {
  const ParticleSystemAsset* a = ParticleSystemAsset_Get(index);
  return a ? a->name : nullptr;
}
std::vector<int32_t> ParticleSystem_ListIndices() {
  std::vector<int32_t> out;
  for (ParticleSystemAsset* a : g_Assets)
    if (a) out.push_back(a->index);
  return out;
}

void ParticleSystemAsset_Delete(ParticleSystemAsset* a) {
  if (!a) return;
  KV_FREE(a->name);
  a->name = nullptr;
  // Empties the entry only if it still holds this very asset, so a stale index cannot knock out
  // another one.
  if (a->index >= 0 && size_t(a->index) < g_Assets.size() && g_Assets[size_t(a->index)] == a)
    g_Assets[size_t(a->index)] = nullptr;
  for (int32_t t : a->ownedTemplates) ParticleEmitterTemplate_Free(t);
  for (int32_t t : a->ownedTypes) ParticleType_Destroy(t);
  a->ownedTemplates.clear();
  a->ownedTypes.clear();
  a->emitters.clear();
}

CParticleEmitter* ParticleEmitterTemplate_Get(int32_t index) {
  return index >= 0 && size_t(index) < g_Templates.size() ? g_Templates[size_t(index)] : nullptr;
}
int32_t ParticleEmitterTemplate_Count() { return int32_t(g_Templates.size()); }
// The table takes ownership of the template. An index freed earlier can be handed out again for a
// different one.
int32_t ParticleEmitterTemplate_Add(CParticleEmitter* e) {
  for (size_t k = 0; k < g_Templates.size(); ++k)
    if (!g_Templates[k]) {
      g_Templates[k] = e;
      return int32_t(k);
    }
  g_Templates.push_back(e);
  return int32_t(g_Templates.size() - 1);
}
// Freeing an index twice does nothing the second time, because the entry is null by then.
void ParticleEmitterTemplate_Free(int32_t index) {
  if (CParticleEmitter* e = ParticleEmitterTemplate_Get(index)) {
    FreeTemplateRecord(e);
    g_Templates[size_t(index)] = nullptr;
  }
}

void ParticleAssets_FreeAll() {
  for (CParticleEmitter* e : g_Templates) FreeTemplateRecord(e);
  g_Templates.clear();
  for (ParticleSystemAsset* a : g_Assets) {
    if (!a) continue;
    KV_FREE(a->name);
    delete a;
  }
  g_Assets.clear();
}

// Emits each enabled template of the asset once, with its region moved by x and y. The receiving
// emitter supplies the particle list and its own relative flag; its other settings are left as
// they are.
void ParticleSystem_BurstAsset(int32_t system, float x, float y, int32_t asset) {
  CParticleSystem* s = ParticleSystem_Get(system);
  if (!s) return g_pConsole->Output("part_particles_burst :: particle system does not exist!\n");
  const ParticleSystemAsset* a = ParticleSystemAsset_Get(asset);
  if (!a) return g_pConsole->Output("part_particles_burst :: particle system asset does not exist!\n");
  const size_t n = a->emitters.size();
  // Receiving emitters: enabled slots that hold an emitter, in use or still pending removal; a
  // free slot is not one (its settings are left over from an emitter that is gone).
  std::vector<int32_t> receivers;
  for (int32_t i = 0; i < s->emitterCount && receivers.size() < n; ++i) {
    const CParticleEmitter* e = s->emitters[i];
    if (e && e->enabled && (e->inUse || e->pendingRemoval)) receivers.push_back(i);
  }
  while (receivers.size() < n) receivers.push_back(ParticleEmitter_Create(system));
  // Receivers go up while templates go down, matching the creation order in
  // ParticleSystem_CreateFromAsset: with three templates, the first receiver takes emitters[2] and
  // the last takes emitters[0]. A skipped template still uses up its receiver.
  for (size_t j = 0; j < n; ++j) {
    const CParticleEmitter* t = ParticleEmitterTemplate_Get(a->emitters[n - 1 - j]);
    if (!t || !t->enabled) continue;
    ParticleEmitter_Emit(s, s->emitters[receivers[j]], t->shape, t->distribution, t->streamType, t->xmin + x,
                         t->ymin + y, t->xmax - t->xmin, t->ymax - t->ymin, t->number);
  }
}

// Returns the new system's id, or -1 if the asset or the system is not there. With an element
// given, layerId is not used.
int32_t ParticleSystem_CreateFromAsset(int32_t asset, int32_t layerId, int32_t persistent,
                                       CLayerParticleElement* element, int32_t requestedId) {
  const ParticleSystemAsset* a = ParticleSystemAsset_Get(asset);
  if (!a) return -1;
  const int32_t id = element ? ParticleSystem_CreateWithElement(-1, persistent != 0, element, requestedId)
                             : ParticleSystem_Create(layerId, persistent != 0, requestedId);
  CParticleSystem* s = ParticleSystem_Get(id);
  if (!s) return -1;
  s->assetIndex = a->index;
  s->xorigin = float(a->xorigin);
  s->yorigin = float(a->yorigin);
  s->oldToNew = a->drawOrder == 0;
  s->globalSpace = a->globalSpace;
  // The test runs before the decrement, so the body sees size - 1 down to 0 and an empty list runs
  // no rounds, which an unsigned k >= 0 test could not do.
  for (size_t k = a->emitters.size(); k-- > 0;) {
    const CParticleEmitter* t = ParticleEmitterTemplate_Get(a->emitters[k]);
    if (!t) continue;
    const int32_t index = ParticleEmitter_Create(id);
    CParticleEmitter* e = s->emitters[index];
    // Needs its own copy, since destroying the emitter frees its name and the template still holds
    // the original.
    e->name = CopyText(t->name);
    e->enabled = t->enabled;
    e->mode = t->mode;
    e->number = t->number;
    e->relative = t->relative;
    e->distribution = t->distribution;
    e->shape = t->shape;
    e->xmin = t->xmin;
    e->xmax = t->xmax;
    e->ymin = t->ymin;
    e->ymax = t->ymax;
    e->streamType = t->streamType;
    // These two also draw the starting delay and interval, so they must run before the delay is
    // tested below. Disabled emitters take their draws too.
    ParticleEmitter_Delay(id, index, float(t->delayMin), float(t->delayMax), t->delayUnit);
    ParticleEmitter_Interval(id, index, float(t->intervalMin), float(t->intervalMax), t->intervalUnit);
    if (!e->enabled) continue;
    // A nonzero mode with no delay left bursts at once; mode 0 or a positive delay emits nothing
    // here.
    if (e->mode != 0 && e->delay <= 0) ParticleEmitter_Burst(id, index, e->streamType, e->number);
  }
  return id;
}
