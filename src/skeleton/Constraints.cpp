// The skeleton's update order and its three constraints: IK (one bone aimed at the target, or a
// parent and child bent to reach it), transform (the bones' transforms mixed toward the
// target's) and path (the bones placed along a path attachment's curves).
#include <algorithm>
#include <cmath>

#include "skeleton/Skeleton.h"

namespace skel {

namespace {
constexpr float kPi = 3.14159265358979323846f;
constexpr float kDegRad = kPi / 180.0f;

float Det(const Bone& b) { return b.a * b.d - b.b * b.c; }

// Turns the bone's world axes by r radians.
void TurnWorld(Bone& b, float r) {
  const float cs = std::cos(r), sn = std::sin(r);
  const float a = b.a, c = b.c, bb = b.b, d = b.d;
  b.a = cs * a - sn * c;
  b.c = sn * a + cs * c;
  b.b = cs * bb - sn * d;
  b.d = sn * bb + cs * d;
}

void Valid(Bone& b) {
  if (!b.appliedValid) b.UpdateAppliedTransform();
}
}  // namespace

// ---- Update order ----
void Skeleton::AddStep(UpdateStep::Kind kind, void* what) {
  if (updateCache.size() < kMaxUpdateCache)
    updateCache.push_back({kind, what});
  else
    updateCacheTooLong = true;
}

void Skeleton::SortBone(Bone* bone) {
  if (!bone || bone->sorted || !bone->active) return;
  // The unsorted ancestors first, the top one first (a loop: chains may be long).
  std::vector<Bone*>& chain = m_SortScratch;
  chain.clear();
  for (Bone* b = bone; b && !b->sorted; b = b->parent) chain.push_back(b);
  for (size_t i = chain.size(); i-- > 0;) {
    chain[i]->sorted = true;
    AddStep(UpdateStep::BoneStep, chain[i]);
  }
}

// The children of a bone a constraint moved must be updated again after it: they lose their
// mark, all the way down, except the bones the constraint poses itself.
void Skeleton::ResetChildren(const Bone& bone) {
  std::vector<Bone*>& pending = m_SortScratch;
  pending.assign(bone.children.begin(), bone.children.end());
  while (!pending.empty()) {
    if (++m_CacheWork > 8 * kMaxUpdateCache) {
      updateCacheTooLong = true;
      return;
    }
    Bone* child = pending.back();
    pending.pop_back();
    if (!child->constrainedNow) child->sorted = false;
    pending.insert(pending.end(), child->children.begin(), child->children.end());
  }
}

void Skeleton::UpdateCache() {
  updateCache.clear();
  updateCacheTooLong = false;
  m_CacheWork = 0;
  for (auto& b : bones) {  // parents come first
    b->sorted = false;
    b->active = (!b->data.skinRequired || (skin && skin->HasBone(&b->data))) && (!b->parent || b->parent->active);
  }
  auto required = [&](const ConstraintData& d) { return !d.skinRequired || (skin && skin->HasConstraint(&d)); };
  auto bonesActive = [](const std::vector<Bone*>& list) {
    for (const Bone* b : list)
      if (!b->active) return false;
    return true;
  };
  struct Entry {
    int32_t order;
    UpdateStep::Kind kind;
    size_t index;
  };
  std::vector<Entry> order;
  for (size_t i = 0; i < ikConstraints.size(); ++i) {
    IkConstraint& c = *ikConstraints[i];
    c.active = required(c.data) && c.target->active && bonesActive(c.bones);
    if (c.active) order.push_back({c.data.order, UpdateStep::IkStep, i});
  }
  for (size_t i = 0; i < transformConstraints.size(); ++i) {
    TransformConstraint& c = *transformConstraints[i];
    c.active = required(c.data) && c.target->active && bonesActive(c.bones);
    if (c.active) order.push_back({c.data.order, UpdateStep::TransformStep, i});
  }
  for (size_t i = 0; i < pathConstraints.size(); ++i) {
    PathConstraint& c = *pathConstraints[i];
    c.active = required(c.data) && c.target->bone.active && bonesActive(c.bones);
    if (c.active) order.push_back({c.data.order, UpdateStep::PathStep, i});
  }
  // Equal orders keep the kinds' order (IK, transform, path), then the file's.
  std::stable_sort(order.begin(), order.end(), [](const Entry& x, const Entry& y) { return x.order < y.order; });

  for (const Entry& e : order) {
    if (updateCacheTooLong) break;
    const std::vector<Bone*>* constrained = nullptr;
    void* what = nullptr;
    switch (e.kind) {
      case UpdateStep::IkStep: {
        IkConstraint& c = *ikConstraints[e.index];
        SortBone(c.target);
        constrained = &c.bones;
        what = &c;
        break;
      }
      case UpdateStep::TransformStep: {
        TransformConstraint& c = *transformConstraints[e.index];
        SortBone(c.target);
        constrained = &c.bones;
        what = &c;
        break;
      }
      default: {
        PathConstraint& c = *pathConstraints[e.index];
        // The path is read in world space: its slot's bone and every bone a path attachment of
        // that slot is weighted to come first.
        const int32_t slotIndex = c.target->data.index;
        SortBone(&c.target->bone);
        auto sortWeights = [&](const Attachment* a) {
          if (!a || a->type != AttachmentType::Path) return;
          const auto& path = static_cast<const PathAttachment&>(*a);
          for (size_t i = 0; i < path.bones.size();) {
            const int32_t n = path.bones[i++];
            for (int32_t k = 0; k < n && i < path.bones.size(); ++k) SortBone(bones[size_t(path.bones[i++])].get());
          }
        };
        for (const Skin* s : {static_cast<const Skin*>(skin), static_cast<const Skin*>(data.defaultSkin)}) {
          if (!s) continue;
          const auto& entries = s->Entries();
          for (auto it = entries.lower_bound({slotIndex, std::string()}); it != entries.end() && it->first.first == slotIndex;
               ++it)
            sortWeights(it->second);
        }
        sortWeights(c.target->attachment);
        constrained = &c.bones;
        what = &c;
        break;
      }
    }
    for (Bone* b : *constrained) SortBone(b);
    AddStep(e.kind, what);
    for (Bone* b : *constrained) b->constrainedNow = true;
    for (Bone* b : *constrained) ResetChildren(*b);
    for (Bone* b : *constrained) b->constrainedNow = false;
  }
  for (auto& b : bones) SortBone(b.get());
}

// ---- IK ----
IkConstraint::IkConstraint(const IkConstraintData& d, Skeleton& skeleton)
    : data(d), target(skeleton.bones[size_t(d.target->index)].get()) {
  for (const BoneData* b : d.bones) bones.push_back(skeleton.bones[size_t(b->index)].get());
  SetToSetupPose();
}

void IkConstraint::SetToSetupPose() {
  bendDirection = data.bendDirection;
  compress = data.compress;
  stretch = data.stretch;
  mix = data.mix;
  softness = data.softness;
}

namespace {
void AimOne(Bone& bone, float tx, float ty, bool compress, bool stretch, bool uniform, float mix) {
  Valid(bone);
  const float rotation = bone.arotation + std::remainder(bone.AimRotation(tx, ty) - bone.arotation, 360.0f) * mix;
  float sx = bone.ascaleX, sy = bone.ascaleY;
  if ((compress || stretch) && bone.data.length > 0) {
    // The bone's reach at its new turn against the target's distance: the scale makes up the
    // difference (only shortening for compress, only lengthening for stretch).
    bone.UpdateWorldTransformWith(bone.ax, bone.ay, rotation, sx, sy, bone.ashearX, bone.ashearY);
    const float reach = bone.data.length * std::hypot(bone.a, bone.c);
    const float distance = std::hypot(tx - bone.worldX, ty - bone.worldY);
    if (reach > 0.0001f && ((compress && distance < reach) || (stretch && distance > reach))) {
      const float s = (distance / reach - 1) * mix + 1;
      sx *= s;
      if (uniform) sy *= s;
    }
  }
  bone.UpdateWorldTransformWith(bone.ax, bone.ay, rotation, sx, sy, bone.ashearX, bone.ashearY);
}
}  // namespace

void IkConstraint::Update() {
  if (mix == 0) return;
  float tx = target->worldX, ty = target->worldY;
  if (bones.size() == 1) {
    AimOne(*bones[0], tx, ty, compress, stretch, data.uniform, mix);
    return;
  }
  Bone& parent = *bones[0];
  Bone& child = *bones[1];
  Valid(parent);
  Valid(child);
  const float parentRotation = parent.arotation, childRotation = child.arotation;
  float psx = parent.ascaleX, psy = parent.ascaleY;
  // The child under the parent as it stands (a constraint before may have moved the parent).
  child.UpdateWorldTransformWith(child.ax, child.ay, child.arotation, child.ascaleX, child.ascaleY, child.ashearX,
                                 child.ashearY);
  const float ox = parent.worldX, oy = parent.worldY;
  auto lengths = [&](float& l1, float& l2) {
    l1 = std::hypot(child.worldX - ox, child.worldY - oy);
    l2 = child.data.length * std::hypot(child.a, child.c);
  };
  float l1, l2;
  lengths(l1, l2);
  float dx = tx - ox, dy = ty - oy, distance = std::hypot(dx, dy);
  const float reach = l1 + l2;
  if (stretch && distance > reach && reach > 0.0001f) {
    // Out of reach: the parent lengthens so the straightened chain gets there.
    const float s = (distance / reach - 1) * mix + 1;
    psx *= s;
    if (data.uniform) psy *= s;
    parent.UpdateWorldTransformWith(parent.ax, parent.ay, parentRotation, psx, psy, parent.ashearX, parent.ashearY);
    child.UpdateWorldTransformWith(child.ax, child.ay, childRotation, child.ascaleX, child.ascaleY, child.ashearX,
                                   child.ashearY);
    lengths(l1, l2);
  } else if (softness > 0 && distance > 0.0001f) {
    // Soft reach: within 2 x softness of straightening, the chain's end comes short of the target
    // (by softness at most), easing into the straight chain instead of snapping into it.
    const float soft = softness * std::fabs(parent.skeleton.scaleX);
    const float over = distance - (reach - soft);
    if (soft > 0 && over > 0) {
      const float eased = over < 2 * soft ? reach - soft + over - over * over / (4 * soft) : reach;
      tx = ox + dx * eased / distance;
      ty = oy + dy * eased / distance;
      dx = tx - ox, dy = ty - oy, distance = eased;
    }
  }
  float rotation = parentRotation;
  if (distance > 0.0001f && l1 > 0.0001f) {
    // The angle at the parent's origin between the target and the child's origin (law of
    // cosines), on the side that gives the child a turn of the bend's sign.
    const float cosA = std::clamp((l1 * l1 + distance * distance - l2 * l2) / (2 * l1 * distance), -1.0f, 1.0f);
    const float bend = float(bendDirection) * (Det(parent) < 0 ? -1.0f : 1.0f);
    const float toChild = std::atan2(dy, dx) - bend * std::acos(cosA);
    // The parent's x axis sits off the line to the child by the child's offset angle.
    const float offset = std::atan2(child.worldY - oy, child.worldX - ox) - std::atan2(parent.c, parent.a);
    const float axis = toChild - offset;
    rotation = parent.AimRotation(ox + std::cos(axis), oy + std::sin(axis));
  }
  // The full solution, then each turn mixed from where it was.
  parent.UpdateWorldTransformWith(parent.ax, parent.ay, rotation, psx, psy, parent.ashearX, parent.ashearY);
  child.UpdateWorldTransformWith(child.ax, child.ay, childRotation, child.ascaleX, child.ascaleY, child.ashearX,
                                 child.ashearY);
  float childAim = child.AimRotation(tx, ty);
  if (mix < 1) {
    rotation = parentRotation + std::remainder(rotation - parentRotation, 360.0f) * mix;
    parent.UpdateWorldTransformWith(parent.ax, parent.ay, rotation, psx, psy, parent.ashearX, parent.ashearY);
  }
  childAim = childRotation + std::remainder(childAim - childRotation, 360.0f) * mix;
  child.UpdateWorldTransformWith(child.ax, child.ay, childAim, child.ascaleX, child.ascaleY, child.ashearX,
                                 child.ashearY);
}

// ---- Transform ----
TransformConstraint::TransformConstraint(const TransformConstraintData& d, Skeleton& skeleton)
    : data(d), target(skeleton.bones[size_t(d.target->index)].get()) {
  for (const BoneData* b : d.bones) bones.push_back(skeleton.bones[size_t(b->index)].get());
  SetToSetupPose();
}

void TransformConstraint::SetToSetupPose() {
  rotateMix = data.rotateMix;
  translateMix = data.translateMix;
  scaleMix = data.scaleMix;
  shearMix = data.shearMix;
}

void TransformConstraint::Update() {
  if (rotateMix == 0 && translateMix == 0 && scaleMix == 0 && shearMix == 0) return;
  const TransformConstraintData& o = data;
  Bone& t = *target;
  if (o.local) {
    // Local values: the bones' applied values move toward (or, relative, by) the target's.
    Valid(t);
    for (Bone* bp : bones) {
      Bone& b = *bp;
      Valid(b);
      float rotation = b.arotation, x = b.ax, y = b.ay, sx = b.ascaleX, sy = b.ascaleY, shy = b.ashearY;
      if (o.relative) {
        rotation += (t.arotation + o.offsetRotation) * rotateMix;
        x += (t.ax + o.offsetX) * translateMix;
        y += (t.ay + o.offsetY) * translateMix;
        sx *= (t.ascaleX - 1 + o.offsetScaleX) * scaleMix + 1;
        sy *= (t.ascaleY - 1 + o.offsetScaleY) * scaleMix + 1;
        shy += (t.ashearY + o.offsetShearY) * shearMix;
      } else {
        rotation += std::remainder(t.arotation + o.offsetRotation - rotation, 360.0f) * rotateMix;
        x += (t.ax + o.offsetX - x) * translateMix;
        y += (t.ay + o.offsetY - y) * translateMix;
        sx += (t.ascaleX + o.offsetScaleX - sx) * scaleMix;
        sy += (t.ascaleY + o.offsetScaleY - sy) * scaleMix;
        shy += std::remainder(t.ashearY + o.offsetShearY - shy, 360.0f) * shearMix;
      }
      b.UpdateWorldTransformWith(x, y, rotation, sx, sy, b.ashearX, shy);
    }
    return;
  }
  // World values. Offsets are turns in the target's frame: mirrored with it.
  const float reflect = Det(t) < 0 ? -1.0f : 1.0f;
  const float offsetRotation = o.offsetRotation * kDegRad * reflect, offsetShear = o.offsetShearY * kDegRad * reflect;
  const float targetAngle = std::atan2(t.c, t.a);
  const float targetScaleX = std::hypot(t.a, t.c), targetScaleY = std::hypot(t.b, t.d);
  // The angle from the target's x axis to its y axis, less the right angle of no shear.
  const float targetShear = std::remainder(std::atan2(t.d, t.b) - targetAngle - reflect * kPi / 2, 2 * kPi);
  float px, py;
  t.LocalToWorld(o.offsetX, o.offsetY, px, py);
  for (Bone* bp : bones) {
    Bone& b = *bp;
    if (rotateMix != 0) {
      const float r = o.relative ? targetAngle + offsetRotation
                                 : std::remainder(targetAngle + offsetRotation - std::atan2(b.c, b.a), 2 * kPi);
      TurnWorld(b, r * rotateMix);
    }
    if (translateMix != 0) {
      if (o.relative) {
        b.worldX += px * translateMix;
        b.worldY += py * translateMix;
      } else {
        b.worldX += (px - b.worldX) * translateMix;
        b.worldY += (py - b.worldY) * translateMix;
      }
    }
    if (scaleMix != 0) {
      const float sx = std::hypot(b.a, b.c), sy = std::hypot(b.b, b.d);
      float kx, ky;
      if (o.relative) {
        kx = (targetScaleX - 1 + o.offsetScaleX) * scaleMix + 1;
        ky = (targetScaleY - 1 + o.offsetScaleY) * scaleMix + 1;
      } else {
        kx = sx > 0.00001f ? (sx + (targetScaleX - sx + o.offsetScaleX) * scaleMix) / sx : 1;
        ky = sy > 0.00001f ? (sy + (targetScaleY - sy + o.offsetScaleY) * scaleMix) / sy : 1;
      }
      b.a *= kx, b.c *= kx;
      b.b *= ky, b.d *= ky;
    }
    if (shearMix != 0) {
      const float angleX = std::atan2(b.c, b.a), angleY = std::atan2(b.d, b.b);
      const float boneReflect = Det(b) < 0 ? -1.0f : 1.0f;
      float r;
      if (o.relative) {
        r = angleY + (targetShear + offsetShear) * shearMix;
      } else {
        const float shear = std::remainder(angleY - angleX - boneReflect * kPi / 2, 2 * kPi);
        r = angleY + std::remainder(targetShear + offsetShear - shear, 2 * kPi) * shearMix;
      }
      const float s = std::hypot(b.b, b.d);
      b.b = std::cos(r) * s;
      b.d = std::sin(r) * s;
    }
    b.appliedValid = false;
  }
}

// ---- Path ----
PathConstraint::PathConstraint(const PathConstraintData& d, Skeleton& skeleton)
    : data(d), target(skeleton.slots[size_t(d.target->index)].get()) {
  for (const BoneData* b : d.bones) bones.push_back(skeleton.bones[size_t(b->index)].get());
  SetToSetupPose();
}

void PathConstraint::SetToSetupPose() {
  position = data.position;
  spacing = data.spacing;
  rotateMix = data.rotateMix;
  translateMix = data.translateMix;
}

namespace {
constexpr int kSegments = 16;  // straight pieces per curve when measuring arc length

struct Curve {
  float x0, y0, x1, y1, x2, y2, x3, y3;
  void At(float t, float& x, float& y) const {
    const float u = 1 - t, a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
    x = a * x0 + b * x1 + c * x2 + d * x3;
    y = a * y0 + b * y1 + c * y2 + d * y3;
  }
  // The direction of travel at t (the derivative, or the chord where it vanishes).
  float Angle(float t) const {
    const float u = 1 - t;
    float dx = 3 * (u * u * (x1 - x0) + 2 * u * t * (x2 - x1) + t * t * (x3 - x2));
    float dy = 3 * (u * u * (y1 - y0) + 2 * u * t * (y2 - y1) + t * t * (y3 - y2));
    if (dx == 0 && dy == 0) {
      dx = t < 0.5f ? x2 - x0 : x3 - x1;
      dy = t < 0.5f ? y2 - y0 : y3 - y1;
      if (dx == 0 && dy == 0) dx = x3 - x0, dy = y3 - y0;
    }
    return std::atan2(dy, dx);
  }
};
}  // namespace

void PathConstraint::Update() {
  const Attachment* attachment = target->attachment;
  if (!attachment || attachment->type != AttachmentType::Path || bones.empty()) return;
  if (rotateMix == 0 && translateMix == 0) return;
  const auto& path = static_cast<const PathAttachment&>(*attachment);
  const int32_t anchors = path.worldVerticesLength / 6;
  const int32_t curves = path.closed ? anchors : anchors - 1;
  if (curves < 1) return;
  m_World.resize(size_t(path.worldVerticesLength));
  path.ComputeWorldVertices(*target, m_World.data());
  const int32_t ring = anchors * 3;  // the closing curve ends on the first anchor
  auto curveAt = [&](int32_t i) {
    float p[8];
    for (int k = 0; k < 4; ++k) {
      const int32_t v = (i * 3 + 1 + k) % ring;
      p[k * 2] = m_World[size_t(v) * 2];
      p[k * 2 + 1] = m_World[size_t(v) * 2 + 1];
    }
    return Curve{p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]};
  };

  // Cumulative lengths: measured piece by piece at constant speed, else the file's per curve.
  float pathLength;
  if (path.constantSpeed) {
    m_Lengths.resize(size_t(curves) * kSegments);
    float total = 0;
    for (int32_t i = 0; i < curves; ++i) {
      const Curve cv = curveAt(i);
      float lx = cv.x0, ly = cv.y0;
      for (int k = 1; k <= kSegments; ++k) {
        float x, y;
        cv.At(float(k) / kSegments, x, y);
        total += std::hypot(x - lx, y - ly);
        lx = x, ly = y;
        m_Lengths[size_t(i) * kSegments + size_t(k - 1)] = total;
      }
    }
    pathLength = total;
  } else {
    if (path.lengths.size() < size_t(curves)) return;
    m_Lengths.assign(path.lengths.begin(), path.lengths.begin() + curves);
    pathLength = m_Lengths.back();
  }
  if (!(pathLength > 0.0001f)) return;

  // The bones' distances along the path: the first at the position, each next one a space on.
  const bool tangents = data.rotateMode == RotateMode::Tangent;
  const size_t boneCount = bones.size(), count = tangents ? boneCount : boneCount + 1;
  m_Spaces.resize(count);
  float at = data.positionMode == PositionMode::Percent ? position * pathLength : position;
  for (size_t i = 0; i < count; ++i) {
    m_Spaces[i] = at;
    if (i >= boneCount) break;
    const Bone& b = *bones[i];
    switch (data.spacingMode) {
      case SpacingMode::Length:
        at += b.data.length < 0.00001f ? 0 : (b.data.length + spacing) * std::hypot(b.a, b.c);
        break;
      case SpacingMode::Fixed: at += spacing; break;
      case SpacingMode::Percent: at += spacing * pathLength; break;
    }
  }

  // Each distance as a point and a direction of travel. An open path goes on straight past its
  // ends; a closed one comes round again.
  const Curve first = curveAt(0), last = curveAt(curves - 1);
  m_Places.resize(count * 3);
  for (size_t i = 0; i < count; ++i) {
    float s = m_Spaces[i], x, y, angle;
    if (path.closed) {
      s = std::fmod(s, pathLength);
      if (s < 0) s += pathLength;
    }
    if (s < 0) {
      angle = first.Angle(0);
      x = first.x0 + std::cos(angle) * s;
      y = first.y0 + std::sin(angle) * s;
    } else if (s > pathLength) {
      angle = last.Angle(1);
      x = last.x3 + std::cos(angle) * (s - pathLength);
      y = last.y3 + std::sin(angle) * (s - pathLength);
    } else {
      const size_t j = size_t(std::lower_bound(m_Lengths.begin(), m_Lengths.end(), s) - m_Lengths.begin());
      const size_t piece = std::min(j, m_Lengths.size() - 1);
      const float start = piece ? m_Lengths[piece - 1] : 0, span = m_Lengths[piece] - start;
      const float fraction = span > 0 ? std::clamp((s - start) / span, 0.0f, 1.0f) : 0;
      int32_t curve;
      float t;
      if (path.constantSpeed) {
        curve = int32_t(piece / kSegments);
        t = (float(piece % kSegments) + fraction) / kSegments;
      } else {
        curve = int32_t(piece);
        t = fraction;
      }
      const Curve cv = curveAt(curve);
      cv.At(t, x, y);
      angle = cv.Angle(t);
    }
    m_Places[i * 3] = x, m_Places[i * 3 + 1] = y, m_Places[i * 3 + 2] = angle;
  }

  // Offsets are turns in the path's frame: mirrored with its bone.
  const float offset = data.offsetRotation * kDegRad * (Det(target->bone) < 0 ? -1.0f : 1.0f);
  for (size_t i = 0; i < boneCount; ++i) {
    Bone& b = *bones[i];
    const float* place = &m_Places[i * 3];
    b.worldX += (place[0] - b.worldX) * translateMix;
    b.worldY += (place[1] - b.worldY) * translateMix;
    if (rotateMix != 0) {
      float angle = place[2];
      if (!tangents) {
        // Chains point each bone at the next one's place (the last at where its tip belongs).
        const float dx = place[3] - b.worldX, dy = place[4] - b.worldY;
        if (dx != 0 || dy != 0) angle = std::atan2(dy, dx);
        if (data.rotateMode == RotateMode::ChainScale) {
          const float length = b.data.length * std::hypot(b.a, b.c);
          if (length > 0.0001f) {
            const float s = (std::hypot(dx, dy) / length - 1) * rotateMix + 1;
            b.a *= s, b.c *= s;
          }
        }
      }
      TurnWorld(b, std::remainder(angle + offset - std::atan2(b.c, b.a), 2 * kPi) * rotateMix);
    }
    b.appliedValid = false;
  }
}

}  // namespace skel
