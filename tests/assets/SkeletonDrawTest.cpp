// Posed skeletons written into the vertex batch: two triangles per region, nothing for empty
// slots, positions around the draw point, colours, and premultiplied pages' blend switch.
#include <gtest/gtest.h>

#include "SkeletonFixture.h"
#include "graphics/Batch.h"
#include "graphics/RenderState.h"

namespace {

GPUTexture* FakeTexture(int32_t) { return reinterpret_cast<GPUTexture*>(uintptr_t(0x1000)); }

class SkeletonDrawTest : public SkeletonSpriteTest {
 protected:
  void SetUp() override {
    SkeletonSpriteTest::SetUp();
    m_Saved = g_SkeletonTextureForIndex;
    g_SkeletonTextureForIndex = FakeTexture;
    GR_Batch_Reset();
  }
  void TearDown() override {
    GR_Batch_Reset();
    g_SkeletonTextureForIndex = m_Saved;
    SkeletonSpriteTest::TearDown();
  }
  const VertexPosColourUV* Vertices() const { return reinterpret_cast<const VertexPosColourUV*>(g_Batch.memory); }
  GPUTexture* (*m_Saved)(int32_t) = nullptr;
};

TEST_F(SkeletonDrawTest, RegionsWriteTwoTrianglesEach) {
  CSprite* s = LoadSkeleton();
  ASSERT_TRUE(s && s->skeleton->IsValid());
  CSkeletonInstance si(s->skeleton);
  si.m_pSkeleton->FindSlot("front")->attachment = nullptr;  // an empty slot draws nothing
  s->skeleton->DrawSkeleton(*si.m_pSkeleton, 0x0000FF, 100, 50, 0.5f, 0);
  ASSERT_EQ(g_Batch.count, 6);
  EXPECT_EQ(g_Batch.kind, PR_TRIANGLELIST);
  // The back region: 40 x 40 around the root, y flipped for the screen; corners 0, 1, 2, 2, 3, 0.
  EXPECT_FLOAT_EQ(Vertices()[0].x, 80);
  EXPECT_FLOAT_EQ(Vertices()[0].y, 70);
  EXPECT_FLOAT_EQ(Vertices()[2].x, 120);
  EXPECT_FLOAT_EQ(Vertices()[2].y, 30);
  EXPECT_FLOAT_EQ(Vertices()[3].x, Vertices()[2].x);
  EXPECT_FLOAT_EQ(Vertices()[5].x, Vertices()[0].x);
  EXPECT_EQ(Vertices()[0].colour, 0x7F0000FFu);  // red only, half alpha
}

TEST_F(SkeletonDrawTest, PremultipliedPagesSwitchTheBlendAndRestoreIt) {
  CSprite* s = LoadSkeleton();
  ASSERT_TRUE(s && s->skeleton->IsValid());
  s->skeleton->m_pAtlas->pages[0]->premultiplied = true;
  CSkeletonInstance si(s->skeleton);
  for (int st : {6, 34}) g_RenderStateManager.SetRenderState(st, 5);
  for (int st : {7, 35}) g_RenderStateManager.SetRenderState(st, 6);
  s->skeleton->DrawSkeleton(*si.m_pSkeleton, 0xFFFFFF, 0, 0, 0.5f, 0);
  // The blend change sends what was batched; the last region's 6 vertices remain.
  ASSERT_EQ(g_Batch.count, 6);
  // Premultiplied: RGB times the alpha.
  EXPECT_EQ(Vertices()[0].colour, 0x7F7F7F7Fu);
  EXPECT_EQ(g_RenderStateManager.GetRenderState(6), 5);  // restored after the last slot
  EXPECT_EQ(g_RenderStateManager.GetRenderState(7), 6);
}

}  // namespace
