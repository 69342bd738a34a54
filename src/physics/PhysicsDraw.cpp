// Debug drawing of the world and of one body, and the particles drawn with a sprite.
#include <algorithm>
#include <cmath>

#include "assets/Sprite.h"
#include "graphics/Batch.h"
#include "graphics/Draw.h"
#include "graphics/Primitive.h"
#include "graphics/TextureLookup.h"
#include "physics/Physics.h"
#include "physics/PhysicsDraw.h"
#include "physics/PhysicsInternal.h"
#include "physics/PhysicsParticles.h"

namespace {

// Draws physics state along three separate paths. The whole world goes through DebugDraw, whose
// callbacks Box2D calls according to the flags CPhysicsWorld::DrawDebug sets, with the joint pass
// here slotted between two walks. One body is outlined by CPhysicsObject::DrawDebug, straight from
// its fixtures and joints in the current draw colour. Physics_DrawParticles bypasses both and
// writes sprite quads into the vertex batch. All three start from Box2D coordinates, which are
// divided by the world's scale, or multiplied by its inverse for one body, just before drawing.
uint32_t Colour(const b2Color& c) { return Physics_DebugColour(c); }

// Captures the draw colour when built and puts it back when the scope ends, so early returns such
// as the one in DrawSolidPolygon restore it too.
struct SaveColour {
  uint32_t saved = GR_GetDrawColour();
  ~SaveColour() { GR_SetDrawColour(saved); }
};

class DebugDraw : public b2Draw {
 public:
  explicit DebugDraw(CPhysicsWorld* world) : m_pWorld(world) {}
  // Read from the world on each callback, so a changed scale takes effect at once. At a scale of
  // 0.1 a vertex at 3.2 is drawn at 32.
  float S() const { return m_pWorld->m_Scale; }

  void DrawPolygon(const b2Vec2* v, int32 n, const b2Color& colour) override {
    SaveColour keep;
    GR_SetDrawColour(Colour(colour));
    const float s = S();
    for (int32 i = 0; i < n; ++i) {
      // The modulo closes the outline: with n = 4 the last edge runs from vertex 3 to vertex 0.
      const b2Vec2 a = v[i], b = v[(i + 1) % n];
      GR_Draw_Line(a.x / s, a.y / s, b.x / s, b.y / s);
    }
  }
  void DrawSolidPolygon(const b2Vec2* v, int32 n, const b2Color& colour) override {
    SaveColour keep;
    GR_SetDrawColour(Colour(colour));
    const float s = S();
    if (n <= 2) return;
    // A fan around vertex 0, which covers the shape because Box2D polygons are convex: five
    // vertices give (0,1,2), (0,2,3) and (0,3,4).
    for (int32 i = 1; i + 1 < n; ++i)
      GR_Draw_Triangle(false, v[0].x / s, v[0].y / s, v[i].x / s, v[i].y / s, v[i + 1].x / s, v[i + 1].y / s);
  }
  void DrawCircle(const b2Vec2& c, float r, const b2Color& colour) override {
    SaveColour keep;
    GR_SetDrawColour(Colour(colour));
    const float s = S();
    // The ellipse is given by its bounding box: centre x 5 and radius 2 at scale 0.1 span 30 to
    // 70.
    GR_Draw_Ellipse(true, (c.x - r) / s, (c.y - r) / s, (c.x + r) / s, (c.y + r) / s);
  }
  // The axis argument is ignored, so the filled disc does not show how the body is turned.
  void DrawSolidCircle(const b2Vec2& c, float r, const b2Vec2&, const b2Color& colour) override {
    SaveColour keep;
    GR_SetDrawColour(Colour(colour));
    const float s = S();
    GR_Draw_Ellipse(false, (c.x - r) / s, (c.y - r) / s, (c.x + r) / s, (c.y + r) / s);
  }
  void DrawSegment(const b2Vec2& a, const b2Vec2& b, const b2Color& colour) override {
    SaveColour keep;
    GR_SetDrawColour(Colour(colour));
    const float s = S();
    GR_Draw_Line(a.x / s, a.y / s, b.x / s, b.y / s);
  }
  void DrawTransform(const b2Transform& xf) override {
    SaveColour keep;
    const float s = S();
    // The axes are 0.4 long in Box2D units, so their drawn length follows the scale: 4 at a scale
    // of 0.1.
    const b2Vec2 p = xf.p, x = p + 0.4f * xf.q.GetXAxis(), y = p + 0.4f * xf.q.GetYAxis();
    GR_SetDrawColour(255);
    GR_Draw_Line(p.x / s, p.y / s, x.x / s, x.y / s);
    GR_SetDrawColour(0xFF0000);
    GR_Draw_Line(p.x / s, p.y / s, y.x / s, y.y / s);
  }
  // Box2D 2.4 asks for points where the library before it had no such call: nothing is drawn.
  void DrawPoint(const b2Vec2&, float, const b2Color&) override {}

 private:
  // Borrowed from the creator and not freed here, so the world has to outlive the drawer.
  CPhysicsWorld* m_pWorld;
};

// The joints, as the library before Box2D 2.4 drew them: a rope is left out.
void DrawJoints(CPhysicsWorld* world, b2Draw* draw) {
  // Physics_DebugColour turns this into the bytes 128, 204 and 204.
  const b2Color c(0.5f, 0.8f, 0.8f);
  for (b2Joint* j = world->m_pWorld->GetJointList(); j; j = j->GetNext()) {
    // Box2D's joint type cannot single out a rope, which shares e_distanceJoint with the plain
    // distance joint, so the record's kind decides. A joint without a record is still drawn.
    const CPhysicsJoint* r = CPhysicsJoint::FindByJoint(j);
    if (r && r->m_Kind == JOINT_ROPE) continue;
    const b2Vec2 x1 = j->GetBodyA()->GetPosition(), x2 = j->GetBodyB()->GetPosition();
    const b2Vec2 p1 = j->GetAnchorA(), p2 = j->GetAnchorB();
    switch (j->GetType()) {
      case e_distanceJoint:
        draw->DrawSegment(p1, p2, c);
        break;
      case e_pulleyJoint: {
        auto* pulley = static_cast<b2PulleyJoint*>(j);
        // Three segments trace the pulley: each body's anchor up to its ground anchor, then across
        // between the two ground anchors.
        const b2Vec2 s1 = pulley->GetGroundAnchorA(), s2 = pulley->GetGroundAnchorB();
        draw->DrawSegment(s1, p1, c);
        draw->DrawSegment(s2, p2, c);
        draw->DrawSegment(s1, s2, c);
        break;
      }
      default:
        // The path runs from body A's origin through both anchors to body B's origin. Where the
        // anchors coincide, as on a revolute joint, the middle segment shrinks to a point.
        draw->DrawSegment(x1, p1, c);
        draw->DrawSegment(p1, p2, c);
        draw->DrawSegment(x2, p2, c);
        break;
    }
  }
}

}  // namespace

// Box2D's colours are 0..1; the renderer's bytes wrap at 256 (1.0 gives 0, 0.9 gives 230).
uint32_t Physics_DebugColour(const b2Color& c) {
  return ColourFromRGB(int32_t(c.r * 256) & 0xFF, int32_t(c.g * 256) & 0xFF, int32_t(c.b * 256) & 0xFF);
}

std::vector<int32_t> Physics_ParticleChunks(int32_t vertices) {
  std::vector<int32_t> chunks;
  // Rounded down to whole quads of 6 vertices so that no particle is split between chunks: a batch
  // of 1000 gives 996. The batch must hold at least 6 for the loop below to advance.
  const int32_t most = (GR_Batch_MaxVertices() / 6) * 6;
  // With 996 as the limit, 2400 vertices become 996, 996 and 408. A count of zero or less gives an
  // empty list.
  for (int32_t left = vertices; left > 0; left -= std::min(left, most)) chunks.push_back(std::min(left, most));
  return chunks;
}

// The caller owns the result and hands it back to Physics_DeleteDebugDraw, which deletes it
// through b2Draw's virtual destructor.
b2Draw* Physics_NewDebugDraw(CPhysicsWorld* world) { return new DebugDraw(world); }
void Physics_DeleteDebugDraw(b2Draw* draw) { delete draw; }

uint32_t Physics_DebugFlags(uint32_t script) {
  // The script's bits differ from Box2D's, so they are mapped one by one and unmapped bits are
  // dropped: 65 gives shapes and pairs, while 16 gives 0 and DrawDebug returns at once.
  uint32_t f = 0;
  if (script & 1) f |= b2Draw::e_shapeBit;
  if (script & 2) f |= b2Draw::e_jointBit;
  if (script & 4) f |= b2Draw::e_centerOfMassBit;
  if (script & 8) f |= b2Draw::e_aabbBit;
  if (script & 64) f |= b2Draw::e_pairBit;
  return f;
}

void CPhysicsWorld::DrawDebug(uint32_t scriptFlags) {
  const uint32_t flags = Physics_DebugFlags(scriptFlags);
  if (!flags) return;
  // The library's order: shapes, joints, then pairs, boxes and centres of mass; the joints are
  // ours (Box2D 2.4 draws them its own way).
  m_pDebugDraw->SetFlags(flags & b2Draw::e_shapeBit);
  if (flags & b2Draw::e_shapeBit) m_pWorld->DebugDraw();
  // DrawJoints calls the drawer's segment method directly, so the joint bit is never passed to
  // SetFlags and Box2D does not draw the joints a second time.
  if (flags & b2Draw::e_jointBit) DrawJoints(this, m_pDebugDraw);
  const uint32_t rest = flags & (b2Draw::e_pairBit | b2Draw::e_aabbBit | b2Draw::e_centerOfMassBit);
  m_pDebugDraw->SetFlags(rest);
  if (rest) m_pWorld->DebugDraw();
  // Leaves the drawer with nothing enabled between calls.
  m_pDebugDraw->SetFlags(0);
}

void CPhysicsObject::DrawDebug(float inverseScale) const {
  // The body pointer is null once CPhysicsWorld::DestroyBody has run.
  if (!m_pBody) return;
  const b2Transform& xf = m_pBody->GetTransform();
  const float k = inverseScale;
  for (const b2Fixture* f = m_pBody->GetFixtureList(); f; f = f->GetNext()) {
    const PhysicsFixtureData* d = FixtureData(f);
    if (d && d->lead && d->lead != f) continue;  // a fan draws its whole outline once
    // Only circles and polygons are drawn below; edge fixtures, including the pieces of a chain,
    // match neither branch.
    const b2Shape* shape = f->GetShape();
    if (shape->GetType() == b2Shape::e_circle) {
      auto* c = static_cast<const b2CircleShape*>(shape);
      const b2Vec2 p = b2Mul(xf, c->m_p);
      const float r = c->m_radius;
      GR_Draw_Ellipse(true, (p.x - r) * k, (p.y - r) * k, (p.x + r) * k, (p.y + r) * k);
    } else if (shape->GetType() == b2Shape::e_polygon) {
      auto* poly = static_cast<const b2PolygonShape*>(shape);
      // The outline is stored on the lead of a fan and is in body space like the shape's own
      // vertices, so the same transform serves both.
      std::vector<b2Vec2> v = d && !d->outline.empty()
                                  ? d->outline
                                  : std::vector<b2Vec2>(poly->m_vertices, poly->m_vertices + poly->m_count);
      for (size_t i = 0; i < v.size(); ++i) {
        const b2Vec2 a = b2Mul(xf, v[i]), b = b2Mul(xf, v[(i + 1) % v.size()]);
        GR_Draw_Line(a.x * k, a.y * k, b.x * k, b.y * k);
      }
    }
  }
  // The body's own joint list holds joints where it is either end, so a joint shared by two drawn
  // bodies is drawn for each of them.
  for (const b2JointEdge* e = m_pBody->GetJointList(); e; e = e->next) {
    b2Joint* j = e->joint;
    const b2Vec2 a = j->GetAnchorA(), b = j->GetAnchorB();
    switch (j->GetType()) {
      case e_revoluteJoint:
        // The 2 is added after scaling, so the cross keeps the same size at every world scale.
        GR_Draw_Line(a.x * k - 2, a.y * k - 2, a.x * k + 2, a.y * k + 2);
        GR_Draw_Line(a.x * k - 2, a.y * k + 2, a.x * k + 2, a.y * k - 2);
        break;
      case e_prismaticJoint: {
        const b2Vec2 p = m_pBody->GetPosition();
        GR_Draw_Line(a.x * k, a.y * k, p.x * k, p.y * k);
        break;
      }
      case e_distanceJoint: {
        const CPhysicsJoint* r = CPhysicsJoint::FindByJoint(j);
        if (r && r->m_Kind == JOINT_ROPE) break;
        GR_Draw_Line(a.x * k, a.y * k, b.x * k, b.y * k);
        break;
      }
      case e_pulleyJoint: {
        auto* p = static_cast<b2PulleyJoint*>(j);
        const b2Vec2 ga = p->GetGroundAnchorA(), gb = p->GetGroundAnchorB();
        // Each body draws the rope on its own side of the pulley; the line between the ground
        // anchors is drawn for both.
        if (j->GetBodyA() == m_pBody) GR_Draw_Line(a.x * k, a.y * k, ga.x * k, ga.y * k);
        else GR_Draw_Line(b.x * k, b.y * k, gb.x * k, gb.y * k);
        GR_Draw_Line(ga.x * k, ga.y * k, gb.x * k, gb.y * k);
        break;
      }
      default:
        break;
    }
  }
}

// ---- Particles with a sprite ----

int32_t Physics_DrawParticles(CPhysicsWorld* world, uint32_t typemask, int32_t category, CSprite* sprite,
                              int32_t subimage, const PhysicsParticleLook* look) {
  if (!sprite || sprite->num_subimages <= 0 || !sprite->tpes) return 0;
  const int32_t count = sprite->num_subimages;
  // Wraps the frame number into range, with the correction needed because C++ keeps the sign of
  // the remainder: of 4 frames, 5 gives 1 and -1 gives 3.
  int32_t frame = subimage % count;
  if (frame < 0) frame += count;
  TexturePageEntry* e = sprite->tpes[frame];
  if (!e) return 0;
  TexturePage* page = GR_Texture_GetEntry(e->texture);
  if (!page || !page->texture) return 0;
  const CPhysicsParticleSystem* ps = world->m_pParticles;
  const int32_t n = ps->Count();
  if (n == 0) return 0;
  // Used by both the counting pass and the writing pass. They must agree, because the writing loop
  // has no bound on i and relies on the count to stop.
  auto selected = [&](int32_t i) {
    const uint32_t f = ps->m_Flags[i];
    return (f == 0 || (f & typemask) != 0) && (category == 0 || int32_t(uint32_t(ps->m_UserData[i])) == category);
  };
  int32_t chosen = 0;
  for (int32_t i = 0; i < n; ++i) chosen += selected(i);
  if (chosen == 0) return 0;
  // This writes to the shared page entry, so the minimum size of 1 remains for later draws of the
  // frame.
  if (e->cropWidth == 0) e->cropWidth = 1;
  if (e->cropHeight == 0) e->cropHeight = 1;
  // Texture coordinates use the size on the page while the quad uses the crop size, so a frame
  // stored smaller is stretched back.
  const float u0 = float(e->x) * page->texelWidth, u1 = float(e->x + e->width) * page->texelWidth;
  const float v0 = float(e->y) * page->texelHeight, v1 = float(e->y + e->height) * page->texelHeight;
  const float z = g_DrawDepth;
  const float s = world->m_Scale;
  // Corners are relative to the sprite's origin: frame offset 3, origin 16 and crop width 20 give
  // -13 to 7.
  float l = float(e->xoffset - sprite->xoffset), t = float(e->yoffset - sprite->yoffset);
  float r = l + float(e->cropWidth), b = t + float(e->cropHeight);
  float cx[4], cy[4];
  const uint32_t* extColours = nullptr;
  if (look) {
    // Scaling happens about the origin, so an xscale of 2 turns -13 to 7 into -26 to 14, and a
    // negative scale mirrors the quad.
    l = look->xscale * float(e->xoffset - sprite->xoffset);
    t = look->yscale * float(e->yoffset - sprite->yoffset);
    r = l + look->xscale * float(e->cropWidth);
    b = t + look->yscale * float(e->cropHeight);
    extColours = GR_GetQuadColours(look->colour, look->alpha);
  }
  const float qx[4] = {l, r, r, l}, qy[4] = {t, t, b, b};
  // Angles within 0.001 radians of zero skip the rotation. The corners are turned once here and
  // reused for each particle.
  const bool turn = look && !(std::fabs(look->angle) < 0.001f);
  const float c = turn ? std::cos(look->angle) : 1, sn = turn ? std::sin(look->angle) : 0;
  for (int k = 0; k < 4; ++k) {
    cx[k] = turn ? c * qx[k] + sn * qy[k] : qx[k];
    cy[k] = turn ? -sn * qx[k] + c * qy[k] : qy[k];
  }
  const float us[4] = {u0, u1, u1, u0}, vs[4] = {v0, v0, v1, v1};
  static constexpr int kCorner[6] = {0, 1, 2, 2, 3, 0};
  // The particle index carries on from chunk to chunk; resetting it would draw the first particles
  // again.
  int32_t chunks = 0, i = 0;
  for (const int32_t take : Physics_ParticleChunks(chosen * 6)) {
    auto* v = static_cast<VertexPosColourUV*>(GR_Batch_AllocVerts(PR_TRIANGLELIST, page->texture, 24, take));
    ++chunks;
    // The count already includes the chunk whose allocation failed.
    if (!v) return chunks;
    for (int32_t written = 0; written < take; ++i) {
      if (!selected(i)) continue;
      const float px = ps->m_Position[i].x / s, py = ps->m_Position[i].y / s;
      uint32_t q[4];
      if (extColours) {
        for (int k = 0; k < 4; ++k) q[k] = extColours[k];
      } else {
        const PhysicsParticleColour pc = ps->m_Colour[i];
        const uint32_t base = uint32_t(pc.r) | uint32_t(pc.g) << 8 | uint32_t(pc.b) << 16 | uint32_t(pc.a) << 24;
        for (int k = 0; k < 4; ++k) q[k] = base;
        if (g_ShaderCornerIds) {
          // The corner number rides in the low bits of red (bit 0) and blue (bit 16).
          q[0] = base & ~0x00010001u;
          // Corners 0 to 3 are encoded as 00, 01, 10 and 11, so red and blue each change by at
          // most one level.
          q[1] = (base & ~0x00010001u) | 0x1u;
          q[2] = (base & ~0x00010001u) | 0x10000u;
          q[3] = base | 0x00010001u;
        }
      }
      for (int k = 0; k < 6; ++k) {
        const int m = kCorner[k];
        v[written + k] = {px + cx[m], py + cy[m], z, q[m], us[m], vs[m]};
      }
      written += 6;
    }
  }
  return chunks;
}
