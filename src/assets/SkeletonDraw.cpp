// Writing posed skeletons into the vertex batch: slot by slot, with clipping, blend modes,
// premultiplied pages and the tint-black uniform; and the collision bounds as lines.
#include <cmath>
#include <cstring>

#include "assets/SkeletonSprite.h"
#include "assets/Sprite.h"
#include "foundation/system/GameSpeed.h"
#include "graphics/Batch.h"
#include "graphics/RenderState.h"
#include "graphics/Shader.h"
#include "graphics/TextureLookup.h"
#include "instance/Instance.h"

// Every public draw call first settles which skeleton instance to use: the live one of an
// instance, a temporary one or a copy. It picks animation and skin where asked, poses the
// skeleton, and hands it to DrawSkeleton or its bounds to DrawBounds. DrawSkeleton does no posing
// itself, so the world transforms must be up to date before it runs. Scratch vertices, the last
// shader and the last tint sent live in file-level variables that outlast a call, so draws must
// not overlap on several threads. The two blend switches below decide whether slots may change the
// blend factors.
bool g_SkeletonBlendModes = false;
// Consulted only while g_SkeletonBlendModes is off. It lets premultiplied pages swap the blend
// factors, provided the caller has the 5/6 pair set.
bool g_SkeletonBlendOverride = true;
// Replaceable lookup from texture index to GPU texture. When it is null, no slot gets a texture
// and so no triangles are written.
GPUTexture* (*g_SkeletonTextureForIndex)(int32_t texture) = GR_Texture_GetGPUTexture;

// The draw colour record; its first word is the current colour (0xAABBGGRR).
struct DrawColour;
extern DrawColour g_DrawColour;

namespace {
uint32_t CurrentDrawColour() { return *reinterpret_cast<const uint32_t*>(&g_DrawColour); }

// Render states of the blend factors: source and destination, for colour and for alpha.
constexpr int kSrcBlend = 6, kDestBlend = 7, kSrcBlendAlpha = 34, kDestBlendAlpha = 35;

const Shader* g_LastShader = nullptr;
// Needed because a null shader is a legitimate current shader: the flag tells "not looked up yet"
// apart from "looked up with no shader set".
bool g_SeenShader = false;
int32_t g_TintBlackUniform = -1;
// The values last sent to the uniform. They persist between DrawSkeleton calls, so a run of
// skeletons with equal tint sends them once.
float g_LastTintBlack[4] = {0, 0, 0, 0};

// The scratch vertices: grows to the next power of two and never shrinks.
std::vector<float> g_Scratch;
// The pointer is good only until the next call, which hands out the same memory and may move it
// when growing. Sizes start at 64 floats: a request for 8 gives 64, one for 100 gives 128.
float* Scratch(size_t floats) {
  if (g_Scratch.size() < floats) {
    size_t n = 64;
    while (n < floats) n <<= 1;
    g_Scratch.resize(n);
  }
  return g_Scratch.data();
}

void SetBlend(int32_t src, int32_t dest) {
  g_RenderStateManager.SetRenderState(kSrcBlend, src);
  g_RenderStateManager.SetRenderState(kDestBlend, dest);
  g_RenderStateManager.SetRenderState(kSrcBlendAlpha, src);
  g_RenderStateManager.SetRenderState(kDestBlendAlpha, dest);
}

// Channels are truncated, not rounded: 0.5 gives 127 (0x7F) and 1.0 gives 255. The mask keeps the
// low byte without clamping, so callers should stay within 0 to 1. Red lands in the lowest byte,
// matching the 0xAABBGGRR layout.
uint32_t ColourWord(float r, float g, float b, float a) {
  auto byte = [](float v) { return uint32_t(int32_t(v * 255)) & 0xFF; };
  return byte(a) << 24 | byte(b) << 16 | byte(g) << 8 | byte(r);
}

void Line(float x1, float y1, float x2, float y2) {
  auto* v = static_cast<VertexPosColour*>(GR_Batch_AllocVerts(PR_LINELIST, nullptr, sizeof(VertexPosColour), 2));
  // When the batch has no room to give, the line is silently left out.
  if (!v) return;
  const uint32_t c = CurrentDrawColour();
  v[0] = {x1, y1, g_DrawDepth, c};
  v[1] = {x2, y2, g_DrawDepth, c};
}
}  // namespace

// Opacity comes from the alpha parameter alone; the top byte of colour is not read. Slots are
// walked in drawOrder, so later ones land over earlier ones.
void CSkeletonSprite::DrawSkeleton(skel::Skeleton& skeleton, uint32_t colour, float x, float y, float alpha,
                                   float angle) {
  skel::SetYDown(true);
  // 1. Blend state kept for restoring.
  int32_t saved[4];
  bool kept = false;
  const int states[4] = {kSrcBlend, kDestBlend, kSrcBlendAlpha, kDestBlendAlpha};
  for (int i = 0; i < 4; ++i) saved[i] = g_RenderStateManager.GetRenderState(states[i]);
  // With the override, factors are touched only if the caller's state is exactly 5/6 for both
  // colour and alpha. Any other blend set by the caller stays in force for the whole skeleton, and
  // kept stays false.
  if (g_SkeletonBlendModes)
    kept = true;
  else if (g_SkeletonBlendOverride)
    kept = saved[0] == 5 && saved[1] == 6 && saved[2] == 5 && saved[3] == 6;
  // 2. The tint-black uniform of the current shader.
  const Shader* shader = Shader_Current();
  bool shaderChanged = false;
  if (!g_SeenShader || shader != g_LastShader) {
    g_SeenShader = true;
    g_LastShader = shader;
    // The index belongs to one shader, so it is looked up again when the shader changes. -1 means
    // there is nothing to send, and step f is skipped.
    g_TintBlackUniform = shader ? Shader_GetUniformIndex(shader, "kv_SpineTintBlackColour") : -1;
    shaderChanged = true;
  }
  // 3. Colour and rotation.
  const float dr = (colour & 0xFF) / 255.0f, dg = ((colour >> 8) & 0xFF) / 255.0f, db = ((colour >> 16) & 0xFF) / 255.0f;
  // The sign is flipped because y points down. With angle 90, c is 0 and s is -1, so the point (1,
  // 0) goes to (0, -1), which is up on screen: positive angles turn counter-clockwise.
  const float rad = -angle * float(M_PI) / 180.0f;
  const float c = std::cos(rad), s = std::sin(rad);
  bool premultipliedMode = false;
  static const float kQuadUVsDummy[8] = {};
  static const uint16_t kQuadTriangles[6] = {0, 1, 2, 2, 3, 0};
  for (skel::Slot* slot : skeleton.drawOrder) {
    // A slot whose bone the skin lacks shows nothing.
    skel::Attachment* a = slot->bone.active ? slot->attachment : nullptr;
    if (!a) {
      // Hidden slots are reported to the clipper too, since a running clip may be due to end at
      // this very slot.
      if (m_pClipper) m_pClipper->ClipEnd(*slot);
      continue;
    }
    // b. Attachment colour and page.
    skel::Color ac;
    bool pagePremultiplied = false;
    const skel::AtlasPage* page = nullptr;
    if (a->type == skel::AttachmentType::Region) {
      auto* r = static_cast<skel::RegionAttachment*>(a);
      ac = r->color;
      page = r->region ? r->region->page : nullptr;
    } else if (a->type == skel::AttachmentType::Mesh) {
      auto* m = static_cast<skel::MeshAttachment*>(a);
      ac = m->color;
      page = m->region ? m->region->page : nullptr;
    }
    // Attachments other than regions and meshes have no page here and count as not premultiplied.
    if (page) pagePremultiplied = page->premultiplied;
    // c. Vertex colour.
    float R = dr * ac.r * skeleton.color.r * slot->color.r;
    float G = dg * ac.g * skeleton.color.g * slot->color.g;
    float B = db * ac.b * skeleton.color.b * slot->color.b;
    const float A = ac.a * skeleton.color.a * slot->color.a * alpha;
    if (g_SkeletonBlendModes) {
      // d. The slot's blend mode picks the factors.
      int32_t src = 5, dest = 6;
      // Premultiplied pages use source factor 2 in place of 5 for Normal and Additive, because
      // their colours already contain alpha. Multiply and Screen use the same factors for both
      // kinds of page.
      switch (slot->data.blendMode) {
        case skel::BlendMode::Normal: src = pagePremultiplied ? 2 : 5, dest = 6; break;
        case skel::BlendMode::Additive: src = pagePremultiplied ? 2 : 5, dest = 2; break;
        case skel::BlendMode::Multiply: src = 9, dest = 6; break;
        case skel::BlendMode::Screen: src = 2, dest = 4; break;
      }
      SetBlend(src, dest);
    } else if (kept && g_SkeletonBlendOverride) {
      // e. Premultiplied pages switch the factors while they draw.
      if (pagePremultiplied != premultipliedMode) {
        // Starting from false matches the 5/6 state checked above, so a skeleton without
        // premultiplied pages never touches the factors. Switching only on a difference avoids
        // setting them again for each slot.
        premultipliedMode = pagePremultiplied;
        if (premultipliedMode)
          SetBlend(2, 6);
        else
          SetBlend(5, 6);
      }
      // The vertex colour must be faded like the texels, as source factor 2 no longer applies
      // alpha: R 0.8 with A 0.5 becomes 0.4.
      if (pagePremultiplied) R *= A, G *= A, B *= A;
    }
    // f. Tint black: sent only when it changes, since sending costs a batch flush.
    if (g_TintBlackUniform != -1) {
      // Slots without a dark colour send zeros, so the dark tint of an earlier slot does not carry
      // over. The fourth value is the alpha of the whole draw, not of the slot.
      const float v[4] = {slot->hasDark ? slot->darkColor.r * dr : 0, slot->hasDark ? slot->darkColor.g * dg : 0,
                          slot->hasDark ? slot->darkColor.b * db : 0, alpha};
      // A changed shader forces a send even when the values equal the cached ones, since the cache
      // describes what the earlier shader received.
      if (shaderChanged || memcmp(v, g_LastTintBlack, sizeof v) != 0) {
        // The flush must come before the uniform is set; otherwise vertices already waiting in the
        // batch would be drawn with the new tint.
        GR_Batch_Flush();
        const double d[4] = {v[0], v[1], v[2], v[3]};
        Shader_SetUniformF(g_TintBlackUniform, 4, d);
        memcpy(g_LastTintBlack, v, sizeof v);
        shaderChanged = false;
      }
    }
    // g. Clipping attachments start clipping.
    if (a->type == skel::AttachmentType::Clipping) {
      // Created on first need and kept in the sprite for later draws, so skeletons without
      // clipping attachments never allocate one.
      if (!m_pClipper) m_pClipper = new skel::SkeletonClipping;
      m_pClipper->ClipStart(*slot, *static_cast<skel::ClippingAttachment*>(a));
      // A clipping attachment has no geometry. Leaving here also skips the ClipEnd call below for
      // the slot that has just started the clip.
      continue;
    }
    // h. Geometry.
    const float* vertices = nullptr;
    // A placeholder until a region or mesh supplies its own. Other attachment types leave vertices
    // null, draw nothing, and still reach ClipEnd at the bottom of the loop.
    const float* uvs = kQuadUVsDummy;
    const uint16_t* triangles = nullptr;
    size_t indexCount = 0;
    if (a->type == skel::AttachmentType::Region) {
      auto* r = static_cast<skel::RegionAttachment*>(a);
      float* v = Scratch(8);
      r->ComputeWorldVertices(slot->bone, v);
      // Four corners as x, y pairs fill the 8 floats; the two triangles share the diagonal from
      // corner 0 to corner 2.
      vertices = v, uvs = r->uvs, triangles = kQuadTriangles, indexCount = 6;
    } else if (a->type == skel::AttachmentType::Mesh) {
      auto* m = static_cast<skel::MeshAttachment*>(a);
      float* v = Scratch(size_t(m->worldVerticesLength));
      m->ComputeWorldVertices(*slot, v);
      vertices = v, uvs = m->uvs.data(), triangles = m->triangles.data(), indexCount = m->triangles.size();
    }
    const int32_t textureIndex = SkeletonPage_Texture(page);
    GPUTexture* texture =
        textureIndex >= 0 && g_SkeletonTextureForIndex ? g_SkeletonTextureForIndex(textureIndex) : nullptr;
    // i. Clipping.
    if (vertices && m_pClipper && m_pClipper->IsClipping()) {
      // The clipper's own arrays replace the inputs from here on. If the clip removes everything,
      // the index count becomes 0 and step j is skipped.
      m_pClipper->ClipTriangles(vertices, triangles, indexCount, uvs);
      vertices = m_pClipper->clippedVertices.data();
      uvs = m_pClipper->clippedUVs.data();
      triangles = m_pClipper->clippedTriangles.data();
      indexCount = m_pClipper->clippedTriangles.size();
    }
    // j. Vertices.
    if (vertices && indexCount > 0 && texture) {
      // The batch takes a plain triangle list, so each index becomes a full vertex: a quad with 4
      // corners writes 6.
      auto* out = static_cast<VertexPosColourUV*>(
          GR_Batch_AllocVerts(PR_TRIANGLELIST, texture, sizeof(VertexPosColourUV), int32_t(indexCount)));
      if (out) {
        const uint32_t word = ColourWord(R, G, B, A);
        for (size_t i = 0; i < indexCount; ++i) {
          const uint16_t k = triangles[i];
          const float vx = vertices[k * 2], vy = vertices[k * 2 + 1];
          // Rotation happens about the skeleton's origin first and the draw position is added
          // afterwards, so x and y are not rotated.
          out[i] = {c * vx - s * vy + x, s * vx + c * vy + y, g_DrawDepth, word, uvs[k * 2], uvs[k * 2 + 1]};
        }
      }
    }
    // k.
    if (m_pClipper) m_pClipper->ClipEnd(*slot);
  }
  // Closes a clip whose end slot was never reached, so that it cannot cut the next skeleton drawn
  // with this clipper.
  if (m_pClipper) m_pClipper->ClipEnd();
  // In override mode, restoring is needed only if the last page handled was premultiplied;
  // otherwise the factors are already back at 5/6, the saved values.
  if (kept && (g_SkeletonBlendModes || (premultipliedMode && g_SkeletonBlendOverride)))
    for (int i = 0; i < 4; ++i) g_RenderStateManager.SetRenderState(states[i], saved[i]);
}

// Only the offset is added here, unlike in DrawSkeleton, which also rotates. Any rotation must
// already be in the bounds.
void CSkeletonSprite::DrawBounds(const skel::SkeletonBounds& b, float x, float y) {
  Line(b.minX + x, b.minY + y, b.minX + x, b.maxY + y);
  Line(b.minX + x, b.maxY + y, b.maxX + x, b.maxY + y);
  Line(b.maxX + x, b.maxY + y, b.maxX + x, b.minY + y);
  Line(b.maxX + x, b.minY + y, b.minX + x, b.minY + y);
  for (const skel::BoundsPolygon& p : b.polygons) {
    const size_t n = p.vertices.size() / 2;
    for (size_t i = 0; i < n; ++i) {
      // The wrap closes the polygon: with 3 points, point 2 joins point 0. An empty polygon never
      // enters the loop, so the remainder by zero cannot occur.
      const size_t j = (i + 1) % n;
      Line(p.vertices[i * 2] + x, p.vertices[i * 2 + 1] + y, p.vertices[j * 2] + x, p.vertices[j * 2 + 1] + y);
    }
  }
}

void CSkeletonSprite::DrawForInstance(uint32_t colour, CSprite* sprite, float frame, float x, float y, float xscale,
                                      float yscale, float angle, float alpha) {
  skel::SetYDown(true);
  CInstance* instance = g_pSkeletonCurrentInstance;
  CSkeletonInstance* si = instance ? Skeleton_GetInstanceSkeleton(instance) : nullptr;
  // The live skeleton is used only if it was built from the same data as this sprite. Otherwise
  // the call falls through to Draw with no instance, which poses a temporary one.
  if (si && si->m_pData == m_pData) {
    si->Update(instance, sprite, frame, xscale, yscale, angle);
    // Update can lead to si being dropped, so this test reads only the instance's pointer and does
    // not touch si.
    if (instance->m_pSkeletonAnimation != si) return;  // its events dropped it
    DrawSkeleton(*si->m_pSkeleton, colour, x, y, alpha, angle);
    if (si->m_DrawCollision) DrawBounds(*si->m_pCollisionBounds, x, y);
    return;
  }
  Draw(nullptr, nullptr, colour, nullptr, sprite, frame, x, y, xscale, yscale, angle, alpha);
}

void CSkeletonSprite::Draw(const char* animation, const char* skin, uint32_t colour, CInstance* instance,
                           CSprite* sprite, float frame, float x, float y, float xscale, float yscale, float angle,
                           float alpha) {
  skel::SetYDown(true);
  if (!IsValid()) return;
  CSkeletonInstance* si = instance ? Skeleton_GetInstanceSkeleton(instance) : nullptr;
  CSkeletonInstance* temporary = nullptr;
  // The temporary belongs to this call and must be deleted on each way out from here. For a live
  // skeleton the pointer stays null and the delete does nothing.
  if (!si) si = temporary = new CSkeletonInstance(this);
  if (!si->m_pSkeleton) {
    delete temporary;
    return;
  }
  const skel::TrackEntry* before = si->m_pState->GetCurrent(0);
  // The animation is remembered rather than the track entry, because the SetAnimation calls below
  // may put a different entry on track 0.
  const skel::Animation* was = before ? before->animation : nullptr;
  if (!animation) {
    // The first animation, set only when another one shows (setting it again would restart it).
    if (!m_pData->animations.empty() && si->GetTrackAnimationName(0) != m_pData->animations[0]->name)
      si->SetAnimation(m_pData->animations[0]->name.c_str(), true, instance);
  } else if (si->GetTrackAnimationName(0) != animation) {
    // On a live skeleton this is a lasting change: the animation and skin chosen for the draw
    // remain on the instance afterwards.
    si->SetAnimation(animation, true, instance);
  }
  if (!skin)
    si->SetSkin(nullptr);
  else if (si->GetSkinName() != skin)
    si->SetSkin(skin);
  const skel::TrackEntry* after = si->m_pState->GetCurrent(0);
  // A switch of animation demands a fresh apply, so that the pose drawn is not the one left by the
  // previous animation.
  if ((after ? after->animation : nullptr) != was) si->m_NeedsApply = true;
  si->Update(instance, sprite, frame, xscale, yscale, angle);
  // The order of the test matters: a temporary may come with a null instance, which must not be
  // dereferenced. Without a temporary, si came from the instance, so the instance is not null.
  if (temporary || instance->m_pSkeletonAnimation == si) DrawSkeleton(*si->m_pSkeleton, colour, x, y, alpha, angle);
  delete temporary;
}

void CSkeletonSprite::DrawTime(const char* animation, const char* skin, uint32_t colour, float time, float x, float y,
                               float xscale, float yscale, float angle, float alpha) {
  skel::SetYDown(true);
  if (!IsValid()) return;
  CSkeletonInstance si(this);
  if (!si.m_pSkeleton) return;
  if (animation) si.SetAnimation(animation, true, nullptr);
  if (skin) si.SetSkin(skin);
  const skel::TrackEntry* e = si.m_pState->GetCurrent(0);
  const skel::Animation* a = e ? e->animation : nullptr;
  // This also keeps a zero duration away from the division below.
  if (!a || a->duration <= 0) {
    // No animation (or one without length): the setup pose.
    si.m_pSkeleton->SetToSetupPose();
    si.m_pSkeleton->scaleX = xscale, si.m_pSkeleton->scaleY = yscale;
    // This path bypasses Update, so scale and world transforms have to be set by hand before
    // drawing.
    si.m_pSkeleton->UpdateWorldTransform();
    DrawSkeleton(*si.m_pSkeleton, colour, x, y, alpha, angle);
    return;
  }
  const float F = a->duration * float(g_GameSpeed.GetFPS());
  // Converts seconds to the nearest whole frame. With duration 2, 60 frames per second and time
  // 0.51, F is 120, the quotient is 30.6 and the result is 31. The duration cancels out, and times
  // past the end are not wrapped here.
  const float frame = std::floor(F * time / a->duration + 0.5f);
  si.m_NeedsApply = true;
  si.Update(nullptr, nullptr, frame, xscale, yscale, angle);
  DrawSkeleton(*si.m_pSkeleton, colour, x, y, alpha, angle);
}

void CSkeletonSprite::DrawInstanceCopy(CSkeletonInstance* source, const char* animation, const char* skin,
                                       uint32_t colour, float frame, float x, float y, float xscale, float yscale,
                                       float angle, float alpha) {
  skel::SetYDown(true);
  if (!source || !source->m_pSkeleton) return;
  // Working on a copy leaves the source's animation, skin and pose as they were.
  CSkeletonInstance copy;
  copy.CopyFrom(source);
  if (animation) copy.SetAnimation(animation, true, nullptr);
  if (skin) copy.SetSkin(skin);
  copy.Update(nullptr, nullptr, frame, xscale, yscale, angle);
  // Carries over what the source shows at present, pairing slots by index. It runs after Update so
  // that the source's choice is the last one before drawing. Slots empty in the source are
  // emptied, and custom attachments are found by name among the copy's own; other slots keep what
  // the copy's pose gave them.
  for (size_t i = 0; i < source->m_pSkeleton->slots.size() && i < copy.m_pSkeleton->slots.size(); ++i) {
    const skel::Attachment* shown = source->m_pSkeleton->slots[i]->attachment;
    skel::Slot& target = *copy.m_pSkeleton->slots[i];
    if (!shown)
      target.attachment = nullptr;
    else if (skel::RegionAttachment* custom = copy.FindCustomAttachment(shown->name.c_str()))
      target.attachment = custom;
  }
  DrawSkeleton(*copy.m_pSkeleton, colour, x, y, alpha, angle);
}

void CSkeletonSprite::DrawCollision(const char* animation, CSprite* sprite, float frame, float x, float y,
                                    float xscale, float yscale, float angle) {
  skel::SetYDown(true);
  if (!IsValid()) return;
  CSkeletonInstance si(this);
  if (!si.m_pSkeleton) return;
  if (animation) si.SetAnimation(animation, true, nullptr);
  // Update has to run before the bounds are read, so that they follow the requested frame, scale
  // and angle.
  si.Update(nullptr, sprite, frame, xscale, yscale, angle);
  DrawBounds(*si.m_pCollisionBounds, x, y);
}
