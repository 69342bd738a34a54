// Skeleton data look-ups, skins, attachments, bones, slots and skeletons.
#include <cmath>

#include "skeleton/Skeleton.h"

namespace skel {

namespace {
// Multiplying by this turns degrees into radians; dividing by it turns the results of atan2 back
// into degrees, the unit that rotations and shears are held in.
constexpr float kDegRad = 3.14159265358979323846f / 180.0f;
}

// ---- Skeleton data ----
BoneData* SkeletonData::FindBone(const std::string& name) const {
  // A linear scan, as in the other look-ups by name: the first match wins when names repeat, and
  // the pointer returned still belongs to the list.
  for (const auto& b : bones)
    if (b->name == name) return b.get();
  return nullptr;
}

int32_t SkeletonData::FindBoneIndex(const std::string& name) const {
  // The result is the index stored in the bone data, not the place where the scan found it. The
  // Skeleton constructor subscripts its bones with that index, so the two must agree.
  const BoneData* b = FindBone(name);
  return b ? b->index : -1;
}

SlotData* SkeletonData::FindSlot(const std::string& name) const {
  for (const auto& s : slots)
    if (s->name == name) return s.get();
  return nullptr;
}

int32_t SkeletonData::FindSlotIndex(const std::string& name) const {
  const SlotData* s = FindSlot(name);
  return s ? s->index : -1;
}

Skin* SkeletonData::FindSkin(const std::string& name) const {
  for (const auto& s : skins)
    if (s->Name() == name) return s.get();
  return nullptr;
}

EventData* SkeletonData::FindEvent(const std::string& name) const {
  for (const auto& e : events)
    if (e->name == name) return e.get();
  return nullptr;
}

Animation* SkeletonData::FindAnimation(const std::string& name) const {
  for (const auto& a : animations)
    if (a->name == name) return a.get();
  return nullptr;
}

IkConstraintData* SkeletonData::FindIkConstraint(const std::string& name) const {
  for (const auto& c : ikConstraints)
    if (c->name == name) return c.get();
  return nullptr;
}

TransformConstraintData* SkeletonData::FindTransformConstraint(const std::string& name) const {
  for (const auto& c : transformConstraints)
    if (c->name == name) return c.get();
  return nullptr;
}

PathConstraintData* SkeletonData::FindPathConstraint(const std::string& name) const {
  for (const auto& c : pathConstraints)
    if (c->name == name) return c.get();
  return nullptr;
}

// ---- Skins ----
void Skin::SetAttachment(int32_t slotIndex, const std::string& name, Attachment* attachment) {
  // An entry already stored under the same slot and name is replaced. A null attachment can be
  // stored too, and GetAttachment then answers as if there were no entry.
  m_Entries[{slotIndex, name}] = attachment;
}

Attachment* Skin::GetAttachment(int32_t slotIndex, const std::string& name) const {
  auto it = m_Entries.find({slotIndex, name});
  return it == m_Entries.end() ? nullptr : it->second;
}

void Skin::AddSkin(const Skin& other) {
  // Where both skins have an entry for the same slot and name, the one from `other` wins. The
  // pointers are copied, so both skins share the attachments themselves.
  for (const auto& [key, attachment] : other.m_Entries) m_Entries[key] = attachment;
  for (const BoneData* b : other.bones)
    if (!HasBone(b)) bones.push_back(b);
  for (const ConstraintData* c : other.constraints)
    if (!HasConstraint(c)) constraints.push_back(c);
}

bool Skin::HasBone(const BoneData* bone) const {
  for (const BoneData* b : bones)
    if (b == bone) return true;
  return false;
}

bool Skin::HasConstraint(const ConstraintData* constraint) const {
  for (const ConstraintData* c : constraints)
    if (c == constraint) return true;
  return false;
}

// ---- Attachments ----
void RegionAttachment::SetRegion(AtlasRegion* r) {
  region = r;
  // With no region the texture coordinates and corner offsets keep their previous values.
  if (!r) return;
  // Corners run bottom left, upper left, upper right, bottom right, the same order that
  // UpdateOffset uses for `offset`. A region packed at 90 degrees shifts which atlas corner each
  // one reads.
  if (r->rotate == 90) {
    uvs[0] = r->u2, uvs[1] = r->v2;  // BL
    uvs[2] = r->u, uvs[3] = r->v2;   // UL
    uvs[4] = r->u, uvs[5] = r->v;    // UR
    uvs[6] = r->u2, uvs[7] = r->v;   // BR
  } else {
    uvs[0] = r->u, uvs[1] = r->v2;
    uvs[2] = r->u, uvs[3] = r->v;
    uvs[4] = r->u2, uvs[5] = r->v;
    uvs[6] = r->u2, uvs[7] = r->v2;
  }
  UpdateOffset();
}

// Places the four corners in the bone's space. The region may be trimmed, so it fills part of the
// original image. With width 100, original width 50, region width 40, offsetX 5 and scaleX 1, sx
// is 2, lx is -50 + 10 = -40 and lx2 is -40 + 80 = 40: the quad spans -40 to 40 within -50 to 50.
// Call it again after changing size, scale, rotation or position, since ComputeWorldVertices reads
// the stored offsets.
void RegionAttachment::UpdateOffset() {
  float rw = width, rh = height, ow = width, oh = height, ox = 0, oy = 0;
  if (region) {
    rw = float(region->width), rh = float(region->height);
    ow = float(region->originalWidth), oh = float(region->originalHeight);
    ox = region->offsetX, oy = region->offsetY;
  }
  // An original size of zero would divide by zero, so the plain scale is used instead.
  const float sx = ow > 0 ? width / ow * scaleX : scaleX;
  const float sy = oh > 0 ? height / oh * scaleY : scaleY;
  const float lx = -width / 2 * scaleX + ox * sx;
  const float ly = -height / 2 * scaleY + oy * sy;
  const float lx2 = lx + rw * sx;
  const float ly2 = ly + rh * sy;
  const float c = std::cos(rotation * kDegRad), s = std::sin(rotation * kDegRad);
  // Each product is shared by two corners. A corner (lx, ly) ends at (lx * c - ly * s + x, lx * s
  // + ly * c + y), which the sums below put together.
  const float xc = lx * c + x, xs = lx * s, yc = ly * c + y, ys = ly * s;
  const float x2c = lx2 * c + x, x2s = lx2 * s, y2c = ly2 * c + y, y2s = ly2 * s;
  offset[0] = xc - ys, offset[1] = yc + xs;     // BL
  offset[2] = xc - y2s, offset[3] = y2c + xs;   // UL
  offset[4] = x2c - y2s, offset[5] = y2c + x2s; // UR
  offset[6] = x2c - ys, offset[7] = yc + x2s;   // BR
}

void RegionAttachment::ComputeWorldVertices(const Bone& bone, float* out, int stride) const {
  // `stride` counts floats from one vertex to the next and must be at least 2. The floats between
  // the pairs are left alone, so a caller can keep colours or texture coordinates there.
  for (int i = 0; i < 4; ++i) {
    const float ox = offset[i * 2], oy = offset[i * 2 + 1];
    out[i * stride] = ox * bone.a + oy * bone.b + bone.worldX;
    out[i * stride + 1] = ox * bone.c + oy * bone.d + bone.worldY;
  }
}

void VertexAttachment::ComputeWorldVertices(const Slot& slot, float* out, int stride) const {
  // worldVerticesLength counts floats, two to a vertex.
  const int32_t count = worldVerticesLength / 2;
  // A deform made for another attachment, or of the wrong length, is ignored, so a slot that has
  // just changed attachment falls back to the undeformed vertices.
  const float* deform = slot.deformAttachment == this && slot.deform.size() == DeformLength() ? slot.deform.data()
                                                                                              : nullptr;
  if (bones.empty()) {
    const Bone& b = slot.bone;
    // Without weights the deform holds complete positions that replace the vertices. In the
    // weighted branch below it holds differences that are added to them.
    const float* v = deform ? deform : vertices.data();
    for (int32_t i = 0; i < count; ++i) {
      const float vx = v[i * 2], vy = v[i * 2 + 1];
      out[i * stride] = vx * b.a + vy * b.b + b.worldX;
      out[i * stride + 1] = vx * b.c + vy * b.d + b.worldY;
    }
    return;
  }
  const auto& skeletonBones = slot.bone.skeleton.bones;
  // Three cursors walk three streams in step. `bones` holds a count followed by that many bone
  // indexes for each vertex, `vertices` holds x, y and weight per influence, and `deform` holds x
  // and y per influence. With bones {2, 0, 3, 1, 3} the first vertex blends bones 0 and 3 and the
  // second follows bone 3; that takes 9 floats in `vertices` and 6 in `deform`.
  size_t bi = 0, vi = 0, di = 0;
  for (int32_t i = 0; i < count; ++i) {
    float wx = 0, wy = 0;
    const int32_t n = bones[bi++];
    for (int32_t k = 0; k < n; ++k, ++bi, vi += 3, di += 2) {
      const Bone& b = *skeletonBones[size_t(bones[bi])];
      float vx = vertices[vi], vy = vertices[vi + 1];
      if (deform) vx += deform[di], vy += deform[di + 1];
      const float w = vertices[vi + 2];
      // The weights are used as given, so they must add up to 1 for a vertex or it is pulled
      // towards or away from the world origin.
      wx += (vx * b.a + vy * b.b + b.worldX) * w;
      wy += (vx * b.c + vy * b.d + b.worldY) * w;
    }
    out[i * stride] = wx;
    out[i * stride + 1] = wy;
  }
}

void MeshAttachment::SetRegion(AtlasRegion* r) {
  region = r;
  // Resized before the null check, so `uvs` matches regionUVs in length even without a region.
  uvs.resize(regionUVs.size());
  if (!r) return;
  const float w = r->u2 - r->u, h = r->v2 - r->v;
  for (size_t i = 0; i + 1 < regionUVs.size(); i += 2) {
    if (r->rotate == 90) {
      // The axes swap and one is reversed for a region packed at 90 degrees. With u from 0.2 to
      // 0.6 and v from 0.1 to 0.5, the point (0.25, 0.5) becomes u = 0.2 + 0.5 * 0.4 = 0.4 and v =
      // 0.1 + 0.75 * 0.4 = 0.4.
      uvs[i] = r->u + regionUVs[i + 1] * w;
      uvs[i + 1] = r->v + (1 - regionUVs[i]) * h;
    } else {
      uvs[i] = r->u + regionUVs[i] * w;
      uvs[i + 1] = r->v + regionUVs[i + 1] * h;
    }
  }
}

// ---- Bones ----
Bone::Bone(const BoneData& d, Skeleton& s, Bone* p) : data(d), skeleton(s), parent(p) { SetToSetupPose(); }

// Resets the local pose alone. The world matrix and the applied values stay as they were until the
// next world transform update.
void Bone::SetToSetupPose() {
  x = data.x, y = data.y, rotation = data.rotation, scaleX = data.scaleX, scaleY = data.scaleY;
  shearX = data.shearX, shearY = data.shearY;
}

// The local pose is passed as arguments so that UpdateWorldTransformWith can also pose the bone
// with other values without overwriting x, y, rotation and the rest.
void Bone::UpdateWorldTransform() { UpdateWorldTransformWith(x, y, rotation, scaleX, scaleY, shearX, shearY); }

namespace {
// The bone's local matrix: its x axis turned by rotation + shearX, its y axis by
// rotation + 90 + shearY, each scaled.
void LocalMatrix(float rot, float shx, float shy, float scx, float scy, float m[4]) {
  const float rx = (rot + shx) * kDegRad;
  const float cx = std::cos(rx), sx = std::sin(rx);
  float cy = -sx, sy = cx;  // unsheared: the y axis is the x axis turned a right angle
  // Equal shears turn both axes by the same amount and leave them at a right angle, so the second
  // sine and cosine are needed only when the shears differ.
  if (shy != shx) {
    const float ry = (rot + 90 + shy) * kDegRad;
    cy = std::cos(ry), sy = std::sin(ry);
  }
  // The matrix is stored by rows, so the x axis is (m[0], m[2]) and the y axis (m[1], m[3]).
  // Rotation 90 with scales 2 and 3 gives {0, -3, 2, 0}.
  m[0] = cx * scx, m[1] = cy * scy;
  m[2] = sx * scx, m[3] = sy * scy;
}

// What a noRotationOrReflection bone keeps of its parent's matrix: the x axis keeps its length,
// the y axis becomes the x axis turned a right angle, scaled so the area (the determinant's size)
// is kept, all before the skeleton's scale. `turn` is the parent's turn in degrees, which the
// bone's own rotation is measured against. The bone's matrix is then (q0 -q1; q2 q3) x local.
void UnturnedParent(const Bone& p, float ssx, float ssy, float q[4], float& turn) {
  float pa = p.a, pb = p.b, pc = p.c, pd = p.d;
  const float length2 = pa * pa + pc * pc;
  if (length2 > 0.0001f) {
    // k is the y axis length that keeps the area, divided by the x axis length. A parent with x
    // axis (0, 2) and y axis (-3, 0) has area 6 and k = 6 / 4 = 1.5, so at skeleton scale 1 the
    // new y axis is again 3 long and the turn is 90. The area's absolute value drops any
    // reflection.
    const float k = std::fabs(pa * pd - pb * pc) / length2;
    pa /= ssx;
    pc /= ssy;
    pb = pc * k;
    pd = pa * k;
    turn = std::atan2(pc, pa) / kDegRad;
  } else {
    // A parent squashed to nothing along x: only its y axis says where it points.
    pa = 0, pc = 0;
    turn = 90 - std::atan2(pd, pb) / kDegRad;
  }
  q[0] = pa, q[1] = pb, q[2] = pc, q[3] = pd;
}

// A noScale bone whose parents reflect while the bone keeps reflections turns its y axis the
// other way.
bool NoScaleFlips(const Bone& bone, float ssx, float ssy) {
  // The bone must have a parent. The parent's determinant includes the skeleton's own mirroring,
  // so it is compared with the sign of that scale: with y flipped by the skeleton, an ordinary
  // parent has a negative determinant and this still returns false.
  const Bone& p = *bone.parent;
  return bone.data.transformMode == TransformMode::NoScale && (p.a * p.d - p.b * p.c < 0) != ((ssx < 0) != (ssy < 0));
}
}  // namespace

void Bone::UpdateWorldTransformWith(float lx, float ly, float lrotation, float lscaleX, float lscaleY, float lshearX,
                                    float lshearY) {
  // The values used are kept as the applied pose. They match the matrix about to be built, so they
  // count as valid without being worked back from it.
  ax = lx, ay = ly, arotation = lrotation, ascaleX = lscaleX, ascaleY = lscaleY, ashearX = lshearX, ashearY = lshearY;
  appliedValid = true;
  // The skeleton's own scale, with y flipped when poses come out in screen space.
  const float ssx = skeleton.scaleX, ssy = skeleton.scaleY * (IsYDown() ? -1.0f : 1.0f);
  float l[4];
  // The skeleton's position enters here, at the root; other bones receive it through their
  // parent's world position.
  if (!parent) {
    LocalMatrix(lrotation, lshearX, lshearY, lscaleX, lscaleY, l);
    a = l[0] * ssx, b = l[1] * ssx, c = l[2] * ssy, d = l[3] * ssy;
    worldX = lx * ssx + skeleton.x;
    worldY = ly * ssy + skeleton.y;
    return;
  }
  // The parent's world values must already be up to date, so parents have to be updated before
  // their children.
  const Bone& p = *parent;
  // The position goes through the parent's full matrix in every mode. The transform mode affects
  // only a, b, c and d.
  worldX = p.a * lx + p.b * ly + p.worldX;
  worldY = p.c * lx + p.d * ly + p.worldY;
  const float pa = p.a, pb = p.b, pc = p.c, pd = p.d;
  switch (data.transformMode) {
    case TransformMode::Normal:
      LocalMatrix(lrotation, lshearX, lshearY, lscaleX, lscaleY, l);
      a = pa * l[0] + pb * l[2];
      b = pa * l[1] + pb * l[3];
      c = pc * l[0] + pd * l[2];
      d = pc * l[1] + pd * l[3];
      // Returns instead of breaking because the parent's matrix already carries the skeleton's
      // scale, which the lines after the switch would apply a second time.
      return;
    case TransformMode::OnlyTranslation:
      // Rotation and scale of the parents are not inherited; the skeleton's scale (and flip) is,
      // below.
      LocalMatrix(lrotation, lshearX, lshearY, lscaleX, lscaleY, l);
      a = l[0], b = l[1], c = l[2], d = l[3];
      break;
    case TransformMode::NoRotationOrReflection: {
      float q[4], turn;
      UnturnedParent(p, ssx, ssy, q, turn);
      // Taking the parent's turn off cancels the turn still present in q. Under an unscaled parent
      // turned by 30, a bone with rotation 0 gets a local turn of -30 and ends at 0 in the world.
      LocalMatrix(lrotation - turn, lshearX, lshearY, lscaleX, lscaleY, l);
      a = q[0] * l[0] - q[1] * l[2];
      b = q[0] * l[1] - q[1] * l[3];
      c = q[2] * l[0] + q[3] * l[2];
      d = q[2] * l[1] + q[3] * l[3];
      break;
    }
    case TransformMode::NoScale:
    case TransformMode::NoScaleOrReflection: {
      // The parent's direction at the bone's rotation, made unit length: the bone turns with its
      // parents but keeps none of their scale. Its y axis is that direction turned a right angle
      // (the other way when NoScaleFlips).
      const float cr = std::cos(lrotation * kDegRad), sr = std::sin(lrotation * kDegRad);
      // The skeleton's scale is divided out before the length is measured, so normalising removes
      // the parents' scale alone; the end of the function puts the skeleton's scale back.
      float za = (pa * cr + pb * sr) / ssx;
      float zc = (pc * cr + pd * sr) / ssy;
      float len = std::sqrt(za * za + zc * zc);
      // A direction this short is not inverted, which would blow up rounding noise; multiplying by
      // its own tiny length shrinks it to practically nothing.
      if (len > 0.00001f) len = 1 / len;
      za *= len;
      zc *= len;
      // Measured again because `len` held the inverse. It is now about 1, or about 0 for a
      // collapsed direction, and gives the y axis its length and sign.
      len = std::sqrt(za * za + zc * zc);
      if (NoScaleFlips(*this, ssx, ssy)) len = -len;
      const float r = 3.14159265358979323846f / 2 + std::atan2(zc, za);
      const float zb = std::cos(r) * len, zd = std::sin(r) * len;
      // The rotation is 0 here because za and zc already include it.
      LocalMatrix(0, lshearX, lshearY, lscaleX, lscaleY, l);
      a = za * l[0] + zb * l[2];
      b = za * l[1] + zb * l[3];
      c = zc * l[0] + zd * l[2];
      d = zc * l[1] + zd * l[3];
      break;
    }
  }
  a *= ssx, b *= ssx;
  c *= ssy, d *= ssy;
}

void Bone::UpdateAppliedTransform() {
  // Set before the early exit below, so a bone under a flat parent is not tried again until
  // something clears the flag.
  appliedValid = true;
  const float ssx = skeleton.scaleX, ssy = skeleton.scaleY * (IsYDown() ? -1.0f : 1.0f);
  // The frame the local values are measured in: the parent's matrix, or only the skeleton's
  // scale for the root and for bones that inherit no turn or scale. (The other modes are taken
  // as if they inherited everything: close enough for the values a constraint left.)
  float pa = ssx, pb = 0, pc = 0, pd = ssy, px = skeleton.x, py = skeleton.y;
  if (parent) {
    px = parent->worldX, py = parent->worldY;
    if (data.transformMode != TransformMode::OnlyTranslation)
      pa = parent->a, pb = parent->b, pc = parent->c, pd = parent->d;
  }
  const float det = pa * pd - pb * pc;
  if (det == 0) return;  // a parent squashed flat: the old values stand
  const float inv = 1 / det;
  const float dx = worldX - px, dy = worldY - py;
  // Multiplies by the inverse of the frame's matrix, (pd -pb; -pc pa) / det, to turn the world
  // offset into a local position. The matrix below gets the same treatment.
  ax = (dx * pd - dy * pb) * inv;
  ay = (dy * pa - dx * pc) * inv;
  // The local matrix, split into rotation, scales and a y shear (no x shear).
  const float la = (pd * a - pb * c) * inv, lb = (pd * b - pb * d) * inv;
  const float lc = (pa * c - pc * a) * inv, ld = (pa * d - pc * b) * inv;
  ashearX = 0;
  ascaleX = std::sqrt(la * la + lc * lc);
  if (ascaleX > 0.0001f) {
    arotation = std::atan2(lc, la) / kDegRad;
    // A reflection is put into the y scale, since ascaleX is a length and cannot be negative. An x
    // axis (2, 0) with a y axis (0, -3) gives scales 2 and -3, rotation 0 and shear 0.
    const float flip = la * ld - lb * lc < 0 ? -1.0f : 1.0f;
    ascaleY = flip * std::sqrt(lb * lb + ld * ld);
    // The remainder brings the shear within -180 to 180. A y axis at -170 with a rotation of 100
    // gives -360, which becomes 0.
    ashearY = std::remainder(std::atan2(flip * ld, flip * lb) / kDegRad - arotation - 90, 360.0f);
  } else {
    ascaleX = 0;
    ascaleY = std::sqrt(lb * lb + ld * ld);
    arotation = 90 - std::atan2(ld, lb) / kDegRad;
    ashearY = 0;
  }
}

// Returns the local rotation in degrees that points the bone's x axis at a world position, and
// changes nothing. It undoes UpdateWorldTransformWith mode by mode, so the two must be kept in
// step. It reads the world position and the applied shear and scale, which must be current.
float Bone::AimRotation(float tx, float ty) const {
  const float ssx = skeleton.scaleX, ssy = skeleton.scaleY * (IsYDown() ? -1.0f : 1.0f);
  float dx = tx - worldX, dy = ty - worldY;
  // Solve frame x v = (dx, dy) for the direction v the local x axis (before shear) must take.
  auto solve = [](float m0, float m1, float m2, float m3, float& x, float& y) {
    const float det = m0 * m3 - m1 * m2;
    // A flat frame cannot be inverted, so the direction is left in world terms.
    if (det == 0) return;
    const float vx = (x * m3 - y * m1) / det, vy = (y * m0 - x * m2) / det;
    x = vx, y = vy;
  };
  float r;
  // A root has just the skeleton's scale above it, the same frame as a bone that inherits only
  // translation.
  const TransformMode mode = parent ? data.transformMode : TransformMode::OnlyTranslation;
  switch (mode) {
    case TransformMode::Normal:
      solve(parent->a, parent->b, parent->c, parent->d, dx, dy);
      // LocalMatrix turns the x axis by rotation plus shearX, so the shear is taken off the angle
      // found.
      r = std::atan2(dy, dx) / kDegRad - ashearX;
      break;
    case TransformMode::OnlyTranslation:
      r = std::atan2(dy / ssy, dx / ssx) / kDegRad - ashearX;
      break;
    case TransformMode::NoRotationOrReflection: {
      float q[4], turn;
      UnturnedParent(*parent, ssx, ssy, q, turn);
      // The same matrix the bone's axes are built with in this mode, with the skeleton's scale
      // applied to its rows. Adding `turn` afterwards reverses the subtraction made there.
      solve(q[0] * ssx, -q[1] * ssx, q[2] * ssy, q[3] * ssy, dx, dy);
      r = std::atan2(dy, dx) / kDegRad + turn - ashearX;
      break;
    }
    default: {
      // The x axis lies along the parent's direction at the rotation, turned by the shear within
      // an unscaled frame: undo the skeleton's scale, the shear turn, then go back through the
      // parent.
      float ux = dx / ssx, uy = dy / ssy;
      // When the y axis is flipped, a shear turns the x axis the opposite way in the world, so
      // undoing it needs the opposite sign: for a shear of 20, turn by 20 instead of -20.
      const float sh = (NoScaleFlips(*this, ssx, ssy) ? ashearX : -ashearX) * kDegRad;
      const float cs = std::cos(sh), sn = std::sin(sh);
      float nx = (ux * cs - uy * sn) * ssx, ny = (ux * sn + uy * cs) * ssy;
      solve(parent->a, parent->b, parent->c, parent->d, nx, ny);
      r = std::atan2(ny, nx) / kDegRad;
      break;
    }
  }
  // A negative x scale makes the axis point backwards, so the bone is turned half round. The
  // result is not wrapped and can go beyond 180.
  if (ascaleX < 0) r += 180;
  return r;
}

void PointAttachment::ComputeWorldPosition(const Bone& bone, float& wx, float& wy) const {
  bone.LocalToWorld(x, y, wx, wy);
}

float PointAttachment::ComputeWorldRotation(const Bone& bone) const {
  // The point's direction is sent through the bone's matrix and its angle measured there, so scale
  // and reflection count too: rotation 30 on a bone that mirrors y gives -30.
  const float cs = std::cos(rotation * kDegRad), sn = std::sin(rotation * kDegRad);
  return std::atan2(cs * bone.c + sn * bone.d, cs * bone.a + sn * bone.b) / kDegRad;
}

void Bone::WorldToLocal(float wx, float wy, float& lx, float& ly) const {
  const float det = a * d - b * c;
  // A flat bone has no inverse; the zero makes the result (0, 0) instead of infinities.
  const float inv = det != 0 ? 1 / det : 0;
  const float dx = wx - worldX, dy = wy - worldY;
  lx = (dx * d - dy * b) * inv;
  ly = (dy * a - dx * c) * inv;
}

void Bone::LocalToWorld(float lx, float ly, float& wx, float& wy) const {
  wx = lx * a + ly * b + worldX;
  wy = lx * c + ly * d + worldY;
}

// Angles come out between -180 and 180. The two scales below are lengths and so not negative,
// which means a reflection shows in the angle between the axes and not in the scales.
float Bone::WorldRotationX() const { return std::atan2(c, a) / kDegRad; }
float Bone::WorldRotationY() const { return std::atan2(d, b) / kDegRad; }
float Bone::WorldScaleX() const { return std::sqrt(a * a + c * c); }
float Bone::WorldScaleY() const { return std::sqrt(b * b + d * d); }

// ---- Slots ----
Slot::Slot(const SlotData& d, Bone& b) : data(d), bone(b) {
  // The attachment is not looked up here; the Skeleton constructor does that through
  // SetSlotsToSetupPose once the slots are built.
  color = d.color;
  hasDark = d.hasDark;
  darkColor = d.darkColor;
}

void Slot::SetToSetupPose() {
  color = data.color;
  if (hasDark) darkColor = data.darkColor;
  deform.clear();
  deformAttachment = nullptr;
  // The look-up goes through the skeleton, so the skin in use decides which attachment the name
  // stands for. A name found in neither that skin nor the default one leaves the slot empty.
  attachment = data.attachmentName.empty() ? nullptr : bone.skeleton.GetAttachment(data.index, data.attachmentName);
}

// ---- Skeletons ----
Skeleton::Skeleton(const SkeletonData& d) : data(d) {
  bones.reserve(d.bones.size());
  for (const auto& bd : d.bones) {
    // Reads a bone made earlier in this loop, so the data must list parents before children, with
    // each parent's index equal to its position.
    Bone* parent = bd->parent ? bones[size_t(bd->parent->index)].get() : nullptr;
    bones.push_back(std::make_unique<Bone>(*bd, *this, parent));
    if (parent) parent->children.push_back(bones.back().get());
  }
  slots.reserve(d.slots.size());
  for (const auto& sd : d.slots) {
    // The slot refers to a Bone allocated on its own, so its address does not depend on the
    // vector's storage.
    slots.push_back(std::make_unique<Slot>(*sd, *bones[size_t(sd->boneData->index)]));
    drawOrder.push_back(slots.back().get());
  }
  // Constraints receive the skeleton after its bones and slots exist.
  for (const auto& c : d.ikConstraints) ikConstraints.push_back(std::make_unique<IkConstraint>(*c, *this));
  for (const auto& c : d.transformConstraints)
    transformConstraints.push_back(std::make_unique<TransformConstraint>(*c, *this));
  for (const auto& c : d.pathConstraints) pathConstraints.push_back(std::make_unique<PathConstraint>(*c, *this));
  SetSlotsToSetupPose();
  UpdateCache();
}

void Skeleton::UpdateWorldTransform() {
  // The order of the cached steps matters: a step reads the world values that earlier ones left.
  // `kind` must match the real type behind `what`, because the casts are unchecked.
  for (const UpdateStep& step : updateCache) {
    switch (step.kind) {
      case UpdateStep::BoneStep: static_cast<Bone*>(step.what)->UpdateWorldTransform(); break;
      case UpdateStep::IkStep: static_cast<IkConstraint*>(step.what)->Update(); break;
      case UpdateStep::TransformStep: static_cast<TransformConstraint*>(step.what)->Update(); break;
      case UpdateStep::PathStep: static_cast<PathConstraint*>(step.what)->Update(); break;
    }
  }
  // Bones a transform or path constraint moved report the local values of where they ended.
  if (!transformConstraints.empty() || !pathConstraints.empty())
    for (auto& b : bones)
      if (!b->appliedValid) b->UpdateAppliedTransform();
}

void Skeleton::SetToSetupPose() {
  // Neither half recomputes world transforms; UpdateWorldTransform has to run before the new pose
  // shows.
  SetBonesToSetupPose();
  SetSlotsToSetupPose();
}

void Skeleton::SetBonesToSetupPose() {
  for (auto& b : bones) b->SetToSetupPose();
  for (auto& c : ikConstraints) c->SetToSetupPose();
  for (auto& c : transformConstraints) c->SetToSetupPose();
  for (auto& c : pathConstraints) c->SetToSetupPose();
}

void Skeleton::SetSlotsToSetupPose() {
  // Puts back the data's slot order. drawOrder must still have one element per slot, since it is
  // written by index and not resized.
  for (size_t i = 0; i < slots.size(); ++i) drawOrder[i] = slots[i].get();
  for (auto& s : slots) s->SetToSetupPose();
}

void Skeleton::SetSkin(Skin* newSkin) {
  if (newSkin == skin) return;
  // Passing null drops the skin but leaves the slots showing what they had.
  if (newSkin) {
    if (skin) {
      for (auto& s : slots) {
        if (!s->attachment) continue;
        // Only attachments of the old skin follow the switch.
        const Attachment* shown = skin->GetAttachment(s->data.index, s->attachment->name);
        if (shown != s->attachment) continue;
        // A slot keeps its old attachment when the new skin has none under that name.
        if (Attachment* a = newSkin->GetAttachment(s->data.index, s->attachment->name)) s->attachment = a;
      }
    } else {
      // With no skin before, there is nothing to follow, so slots take the new skin's version of
      // their setup attachment, even if they were showing something else or nothing.
      for (auto& s : slots) {
        if (s->data.attachmentName.empty()) continue;
        if (Attachment* a = newSkin->GetAttachment(s->data.index, s->data.attachmentName)) s->attachment = a;
      }
    }
  }
  skin = newSkin;
  UpdateCache();
}

bool Skeleton::SetSkin(const std::string& name) {
  Skin* s = data.FindSkin(name);
  if (!s) return false;
  SetSkin(s);
  return true;
}

Attachment* Skeleton::GetAttachment(int32_t slotIndex, const std::string& name) const {
  // The current skin takes precedence and the default skin fills the gaps, so a skin needs to hold
  // just the attachments that differ.
  if (skin)
    if (Attachment* a = skin->GetAttachment(slotIndex, name)) return a;
  return data.defaultSkin ? data.defaultSkin->GetAttachment(slotIndex, name) : nullptr;
}

bool Skeleton::SetAttachment(const std::string& slotName, const std::string& attachmentName) {
  Slot* s = FindSlot(slotName);
  if (!s) return false;
  // An empty name clears the slot and counts as success. An unknown slot or attachment returns
  // false and leaves what is shown unchanged.
  if (attachmentName.empty()) {
    s->attachment = nullptr;
    return true;
  }
  Attachment* a = GetAttachment(s->data.index, attachmentName);
  if (!a) return false;
  s->attachment = a;
  return true;
}

Bone* Skeleton::FindBone(const std::string& name) const {
  for (const auto& b : bones)
    if (b->data.name == name) return b.get();
  return nullptr;
}

Slot* Skeleton::FindSlot(const std::string& name) const {
  for (const auto& s : slots)
    if (s->data.name == name) return s.get();
  return nullptr;
}

int32_t Skeleton::FindSlotIndex(const std::string& name) const { return data.FindSlotIndex(name); }

// Constraints, like bones and slots, take their names from their data. The instance returned
// belongs to this skeleton, unlike the shared setup data that the SkeletonData look-ups return.
IkConstraint* Skeleton::FindIkConstraint(const std::string& name) const {
  for (const auto& c : ikConstraints)
    if (c->data.name == name) return c.get();
  return nullptr;
}

TransformConstraint* Skeleton::FindTransformConstraint(const std::string& name) const {
  for (const auto& c : transformConstraints)
    if (c->data.name == name) return c.get();
  return nullptr;
}

PathConstraint* Skeleton::FindPathConstraint(const std::string& name) const {
  for (const auto& c : pathConstraints)
    if (c->data.name == name) return c.get();
  return nullptr;
}

}  // namespace skel
