// The PSEM and PSYS chunks read from builder-made files: every field to its place, the empty
// entries that keep later indices aligned, systems made from assets, and files whose counts,
// offsets or names point outside the file.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <tuple>

#include "ParticleWorld.h"
#include "foundation/memory/MemoryManager.h"
#include "assets/AssetLookup.h"
#include "builtins/Function_Math.h"
#include "kvb/ChunkWriter.h"

namespace {

// Fixture for games whose particle emitters and systems are described by builder records. The
// tests load them and compare the resulting templates, types and assets with the records.
class ParticleChunks : public ParticleWorld {
 protected:
  // An emitter whose every field holds its own value.
  static kvb::ParticleEmitterRecord Distinct() {
    // Neighbouring numbers differ wherever possible, so that two fields read in the wrong order
    // show up as a mismatch.
    kvb::ParticleEmitterRecord e;
    e.name = "spray";
    e.enabled = 1;
    e.mode = 1;
    e.number = 7.5f;
    e.relative = 1;
    e.delayMin = 1.25f, e.delayMax = 2.5f, e.delayUnit = 0;
    e.intervalMin = 3.25f, e.intervalMax = 4.5f, e.intervalUnit = 0;
    e.distribution = 2, e.shape = 3;
    // The record stores a centre and a size, while the template stores edges: 100 ± 20 gives x
    // from 80 to 120, and 50 ± 10 gives y from 40 to 60.
    e.centreX = 100, e.centreY = 50, e.width = 40, e.height = 20;
    // A pattern this striking would stand out in a neighbouring field if the reader slipped by one
    // word.
    e.unread = 0xDEADBEEF;
    // The frame has a fraction on purpose: it ends up as subimage 2. The life values below are cut
    // the same way, 29.9 to 29 and 60.2 to 60.
    e.sprite = 3, e.particleShape = 9, e.frame = 2.9f;
    e.animate = 0, e.stretch = 1, e.random = 1;
    // The top byte is the alpha and the low 24 bits the colour. The three alphas are 0xFF, 0x80
    // and 0x00, which become 1, 128 / 255 (about 0.502) and 0.
    e.startColour = 0xFF0000FF, e.midColour = 0x800000FF, e.endColour = 0x000000FF;
    e.additive = 1;
    e.lifeMin = 29.9f, e.lifeMax = 60.2f;
    e.xscale = 1.5f, e.yscale = 2.5f;
    e.sizeMinX = 11, e.sizeMaxX = 12, e.sizeMinY = 13, e.sizeMaxY = 14, e.sizeIncrX = 15, e.sizeIncrY = 16;
    e.sizeWiggleX = 17, e.sizeWiggleY = 18;
    e.speedMin = 21, e.speedMax = 22, e.speedIncr = 23, e.speedWiggle = 24;
    e.gravAmount = 25, e.gravDir = 26;
    e.dirMin = 31, e.dirMax = 32, e.dirIncr = 33, e.dirWiggle = 34;
    e.angMin = 41, e.angMax = 42, e.angIncr = 43, e.angWiggle = 44;
    e.angRelative = 1;
    e.deathType = 5, e.deathNumber = 6, e.stepType = 7, e.stepNumber = -8;
    return e;
  }
};

TEST_F(ParticleChunks, EveryEmitterFieldReachesItsTemplateOrType) {
  kvb::GameBuilder b;
  b.particleEmitters = {Distinct()};
  LoadBlank(b);
  // One record yields two objects: a template with the emission settings and a type with the look
  // of the particles. The template's streamType links them.
  const CParticleEmitter* e = ParticleEmitterTemplate_Get(0);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->name, "spray");
  EXPECT_TRUE(e->enabled);
  EXPECT_EQ(e->mode, 1);
  EXPECT_EQ(e->number, 7.5f);
  EXPECT_TRUE(e->relative);
  // These values are exact in binary, so floats from the file can be compared for equality with
  // doubles.
  EXPECT_EQ(std::make_tuple(e->delayMin, e->delayMax, e->delayUnit), std::make_tuple(1.25, 2.5, 0));
  EXPECT_EQ(std::make_tuple(e->intervalMin, e->intervalMax, e->intervalUnit), std::make_tuple(3.25, 4.5, 0));
  EXPECT_EQ(std::make_pair(e->distribution, e->shape), std::make_pair(2, 3));
  EXPECT_EQ(std::make_tuple(e->xmin, e->xmax, e->ymin, e->ymax), std::make_tuple(80.0f, 120.0f, 40.0f, 60.0f));
  EXPECT_EQ(e->streamType, 0);
  // A template is only a pattern: it is not in use and has no delay running, although the record
  // sets delay bounds.
  EXPECT_FALSE(e->inUse);
  EXPECT_EQ(e->delay, 0);
  const CParticleType* t = ParticleType_Get(0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::make_tuple(t->sprite, t->shape, t->subimage), std::make_tuple(3, 9, 2));
  EXPECT_EQ(std::make_tuple(t->animate, t->stretch, t->random), std::make_tuple(false, true, true));
  EXPECT_EQ(t->colourMode, 2);
  EXPECT_EQ(uint32_t(t->colour[0]), 0xFF0000FFu) << "all 32 bits kept";
  EXPECT_EQ(t->colour[0] & 0xFFFFFF, 0x0000FF);
  // The record has three colours, so the fourth entry stays 0.
  EXPECT_EQ(t->colour[3], 0);
  EXPECT_FLOAT_EQ(t->alpha1, 1);
  EXPECT_NEAR(t->alpha2, 0.502f, 0.001f);
  EXPECT_FLOAT_EQ(t->alpha3, 0);
  EXPECT_TRUE(t->additive);
  EXPECT_EQ(std::make_pair(t->lifeMin, t->lifeMax), std::make_pair(29, 60));
  // The two arrays run in the same order, type member against record value, and any change to one
  // needs the same change in the other.
  const float floats[] = {t->xscale,     t->yscale,      t->sizeMinX,    t->sizeMaxX,   t->sizeMinY, t->sizeMaxY,
                          t->sizeIncrX,  t->sizeIncrY,   t->sizeWiggleX, t->sizeWiggleY, t->speedMin, t->speedMax,
                          t->speedIncr,  t->speedWiggle, t->gravAmount,  t->gravDir,     t->dirMin,   t->dirMax,
                          t->dirIncr,    t->dirWiggle,   t->angMin,      t->angMax,      t->angIncr,  t->angWiggle};
  const float expected[] = {1.5f, 2.5f, 11, 12, 13, 14, 15, 16, 17, 18, 21, 22,
                            23,   24,   25, 26, 31, 32, 33, 34, 41, 42, 43, 44};
  EXPECT_EQ(std::vector<float>(floats, floats + 24), std::vector<float>(expected, expected + 24));
  EXPECT_TRUE(t->angRelative);
  EXPECT_EQ(std::make_tuple(t->deathType, t->deathNumber, t->stepType, t->stepNumber), std::make_tuple(5, 6, 7, -8));
}

TEST_F(ParticleChunks, EmptyEntriesKeepTheirPlaceAndTakeNoType) {
  kvb::GameBuilder b;
  kvb::ParticleEmitterRecord a, c;
  // The life values 11 and 33 serve as labels that tell which record a type came from.
  a.lifeMin = a.lifeMax = 11;
  c.lifeMin = c.lifeMax = 33;
  // The empty entry in the middle uses up a template index but no type, so the two numberings
  // drift apart: template 2 gets type 1.
  b.particleEmitters = {a, std::nullopt, c};
  kvb::ParticleSystemRecord named, unnamed;
  named.name = "psFire";
  named.emitters = {2, 0};
  b.particleSystems = {std::nullopt, named, unnamed};
  LoadBlank(b);
  EXPECT_EQ(ParticleEmitterTemplate_Count(), 3);
  EXPECT_EQ(ParticleEmitterTemplate_Get(1), nullptr);
  EXPECT_EQ(ParticleEmitterTemplate_Get(2)->streamType, 1) << "the second type belongs to template 2";
  EXPECT_EQ(ParticleType_Get(1)->lifeMin, 33);
  EXPECT_EQ(ParticleType_Count(), 2);
  EXPECT_EQ(ParticleSystemAsset_Count(), 3);
  EXPECT_FALSE(ParticleSystem_AssetExists(0));
  EXPECT_EQ(ParticleSystemAsset_Find("psFire"), 1);
  EXPECT_EQ(ParticleSystemAsset_GetName(2), nullptr) << "offset 0: no name";
  // The index list leaves out the empty entry 0 but keeps asset 2, which exists without a name.
  EXPECT_EQ(ParticleSystem_ListIndices(), std::vector<int32_t>({1, 2}));
  // The asset keeps its emitter list in file order; reversal happens only when a system is made
  // from it.
  EXPECT_EQ(ParticleSystemAsset_Get(1)->emitters, std::vector<int32_t>({2, 0}));
  // The asset lookups and the reference check see the assets by name and index.
  AssetLookup_Install();
  int32_t kind = -1;
  EXPECT_EQ(Asset_FindByName("psFire", &kind), 1);
  EXPECT_EQ(kind, 11);
  EXPECT_STREQ(Asset_GetName(1, 11), "psFire");
  EXPECT_EQ(Asset_GetName(2, 11), nullptr);
  // A reference is valid only if its entry is filled, so index 0 fails although it is within the
  // count.
  EXPECT_TRUE(Ref_IsValid(REFID_PARTICLE_SYSTEM_RESOURCE, 1));
  EXPECT_FALSE(Ref_IsValid(REFID_PARTICLE_SYSTEM_RESOURCE, 0));
}

TEST_F(ParticleChunks, ASystemFromAnAssetWalksItsTemplatesBackwardsAndTakesItsSettings) {
  kvb::GameBuilder b;
  kvb::ParticleEmitterRecord stream, burst, off;
  stream.name = "stream";
  stream.number = 2;
  burst.name = "burst";
  burst.mode = 1;
  burst.number = 4;
  off.enabled = 0;
  off.mode = 1;
  // The template indices are 0 for stream, 1 for burst, 2 for the empty entry and 3 for off.
  b.particleEmitters = {stream, burst, std::nullopt, off};
  kvb::ParticleSystemRecord asset;
  asset.name = "ps";
  asset.xorigin = 5;
  asset.yorigin = -6;
  asset.drawOrder = 1;
  asset.globalSpace = 1;
  // Read from the end, 9 is past the last template, 0 is stream, 2 is empty, 1 is burst and 3 is
  // off. That leaves stream, burst and off as emitters 0, 1 and 2.
  asset.emitters = {3, 1, 2, 0, 9};
  b.particleSystems = {asset};
  LoadBlank(b);
  const int32_t id = ParticleSystem_CreateFromAsset(0, -1, 1, nullptr, -1);
  const CParticleSystem* s = ParticleSystem_Get(id);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->assetIndex, 0);
  EXPECT_EQ(std::make_pair(s->xorigin, s->yorigin), std::make_pair(5.0f, -6.0f));
  EXPECT_FALSE(s->oldToNew) << "draw order 1: newest first";
  EXPECT_TRUE(s->globalSpace);
  ASSERT_EQ(s->emitterCount, 3) << "templates 9 (none) and 2 (empty) are skipped";
  EXPECT_STREQ(s->emitters[0]->name, "stream") << "the last listed template is emitter 0";
  EXPECT_STREQ(s->emitters[1]->name, "burst");
  // This emitter has burst mode too, but being disabled it emits nothing, so its count stays 0
  // below.
  EXPECT_FALSE(s->emitters[2]->enabled);
  EXPECT_EQ(s->emitters[0]->count, 0) << "a stream waits for the update";
  EXPECT_EQ(s->emitters[1]->count, 4) << "a burst without delay bursts at once";
  EXPECT_EQ(s->emitters[2]->count, 0);
  // Three emitters exist in total, so the four template entries are not part of this count.
  EXPECT_EQ(ParticleEmitter_Count(), 3);
}

TEST_F(ParticleChunks, BurstingAnAssetPairsItsLastTemplateWithTheFirstEnabledEmitter) {
  kvb::GameBuilder b;
  kvb::ParticleEmitterRecord one, two, three;
  for (auto* e : {&one, &two, &three}) e->mode = 1;
  // Each template bursts a different number, so an emitter's count tells which template it
  // received.
  one.number = 1, two.number = 2, three.number = 3;
  b.particleEmitters = {one, two, three};
  kvb::ParticleSystemRecord asset;
  asset.emitters = {0, 1, 2};
  b.particleSystems = {asset};
  LoadBlank(b);
  const int32_t s = ParticleSystem_Create(-1, true, -1);
  const int32_t free = ParticleEmitter_Create(s);
  const int32_t existing = ParticleEmitter_Create(s);
  // Destroying only marks the emitter; the update that follows is what empties slot 0, so the two
  // calls must come in this order.
  ParticleEmitter_Destroy(s, free);  // pending, no particles: freed by the next update
  ParticleSystem_Update(s);
  // Going backwards, template three goes to the living emitter in slot 1. No other emitter is
  // left, so two gets a new one, which lands in the freed slot 0, and one gets another in slot 2.
  ParticleSystem_BurstAsset(s, 10, 20, 0);
  const CParticleSystem* sys = ParticleSystem_Get(s);
  ASSERT_EQ(sys->emitterCount, 3);
  EXPECT_EQ(sys->emitters[existing]->count, 3) << "the asset's last template";
  EXPECT_EQ(sys->emitters[free]->count, 2) << "a free slot is not a receiver; the next created one is";
  EXPECT_EQ(sys->emitters[2]->count, 1);
}

// Adds a way to damage a built image at chosen offsets and to see the result of the chunk loader
// itself, without the rest of the game being loaded.
class BrokenParticleChunks : public ParticleChunks {
 protected:
  // The built file with a patch applied, read by the chunk's loader directly.
  bool LoadPatched(kvb::GameBuilder& b, const char* tag, const std::function<void(uint8_t*, uint32_t payload)>& patch) {
    // The image is built first because LastLayout describes the latest build. The tag must name a
    // chunk of that build, since its place is used right away.
    std::vector<uint8_t> image = b.Build();
    const kvb::ChunkPlace* c = b.LastLayout().Find(tag);
    EXPECT_NE(c, nullptr);
    patch(image.data(), c->payload);
    // The patched bytes move into a block from the memory manager, which WAD_SetFile makes the
    // current game file. It stays in place after the return, and the caller ends each case with
    // WAD_Free.
    auto* block = static_cast<uint8_t*>(KV_ALLOC(image.size() + 1));
    memcpy(block, image.data(), image.size());
    WAD_SetFile(block, image.size());
    const uint8_t* p = g_pGameFile + c->payload;
    // The loaders are given the payload's address inside the installed file and its length, and
    // their result is passed on: false means the chunk was refused.
    return std::string(tag) == "PSEM" ? PSEM_Load(p, c->length) : PSYS_Load(p, c->length);
  }
  // Copying with memcpy allows any offset, since a word in the file need not be aligned for a
  // direct access.
  static void Put(uint8_t* at, uint32_t v) { memcpy(at, &v, 4); }
  static uint32_t Get(const uint8_t* at) {
    uint32_t v;
    memcpy(&v, at, 4);
    return v;
  }
};

TEST_F(BrokenParticleChunks, CountsOffsetsAndNamesOutsideTheFileAreRefused) {
  struct Case {
    const char* what;
    const char* tag;
    // A patch receives the image and the payload's offset. The count is at payload + 4 and the
    // first entry's file offset at payload + 8. Following that offset leads to the record, with
    // the name's offset first and, for an asset, the emitter count at + 20.
    std::function<void(uint8_t*, uint32_t)> patch;
  } cases[] = {
      {"a count past the chunk", "PSEM", [](uint8_t* f, uint32_t p) { Put(f + p + 4, 1000000); }},
      {"a negative count", "PSEM", [](uint8_t* f, uint32_t p) { Put(f + p + 4, 0x80000000u); }},
      {"an entry past the file", "PSEM", [](uint8_t* f, uint32_t p) { Put(f + p + 8, 0xFFFFFF00u); }},
      {"a name past the file", "PSEM", [](uint8_t* f, uint32_t p) { Put(f + Get(f + p + 8), 0xFFFFFF00u); }},
      {"an asset past the file", "PSYS", [](uint8_t* f, uint32_t p) { Put(f + p + 8, 0xFFFFFFF0u); }},
      {"an emitter list past the file", "PSYS", [](uint8_t* f, uint32_t p) { Put(f + Get(f + p + 8) + 20, 0x10000000u); }},
      {"a negative emitter count", "PSYS", [](uint8_t* f, uint32_t p) { Put(f + Get(f + p + 8) + 20, 0xFFFFFFFFu); }},
  };
  for (const Case& c : cases) {
    // The game is built afresh for each case, so one patch never carries over into the next, and
    // each refusal is due to a single damaged word.
    kvb::GameBuilder b;
    kvb::ParticleEmitterRecord e;
    e.name = "e";
    b.particleEmitters = {e};
    kvb::ParticleSystemRecord s;
    s.name = "s";
    s.emitters = {0};
    b.particleSystems = {s};
    EXPECT_FALSE(LoadPatched(b, c.tag, c.patch)) << c.what;
    WAD_Free();
  }
}

TEST_F(BrokenParticleChunks, TemplateIndicesAreTakenAsTheyAreAndCheckedWhereUsed) {
  kvb::GameBuilder b;
  kvb::ParticleSystemRecord s;
  // No templates are defined here, so all three indices miss: one is negative, one is past the end
  // and one is the largest 32-bit value.
  s.emitters = {-5, 7, 0x7FFFFFFF};
  b.particleSystems = {s};
  // Loading goes through the normal path and accepts the list, because the indices are not looked
  // at until a system is made.
  LoadBlank(b);
  const int32_t id = ParticleSystem_CreateFromAsset(0, -1, 1, nullptr, -1);
  EXPECT_EQ(ParticleSystem_Get(id)->emitterCount, 0);
  // Bursting walks the same list on its own, so it needs the same check; no emitter is added and
  // no particle appears.
  ParticleSystem_BurstAsset(id, 0, 0, 0);
  EXPECT_EQ(ParticleSystem_ParticleCount(id), 0);
}

}  // namespace
