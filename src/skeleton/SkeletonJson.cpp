// The kit's JSON skeleton (format 3.8): "skeleton", "bones", "slots", the constraints "ik",
// "transform" and "path", "skins" (an array of {name, bones, ik, transform, path, attachments}),
// "events" and "animations". Every reference by name or index is checked:
// a bad one fails the whole read with a text naming it.
#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "skeleton/Skeleton.h"
#include "skeleton/Timelines.h"

namespace skel {

namespace {

// Carries the text of a read failure from wherever it is found up to ReadSkeletonData. Fail is
// what throws it, the unwinding frees whatever the Reader had built so far, and ReadSkeletonData
// turns it into the stored error, a report and a null result. Parsing code therefore never passes
// error codes back.
struct ReadError {
  std::string text;
};

// Being noreturn matters to the callers: parsers that end in Fail need no return value after it,
// and locals such as the hex digit in ParseColor or a timeline's mode may stay unset on the
// failing branch.
[[noreturn]] void Fail(const std::string& text) { throw ReadError{text}; }

// Yields a borrowed pointer, so nothing here is ever released one by one. json-c hands out a JSON
// null as a null pointer, so a key set to null looks the same as an absent key and takes the
// caller's fallback. The same goes for a value that is not an object: all its keys seem absent.
json_object* Get(json_object* o, const char* key) {
  json_object* v = nullptr;
  if (o && json_object_is_type(o, json_type_object) && json_object_object_get_ex(o, key, &v)) return v;
  return nullptr;
}

// Checks the type first because json_object_get_double would also convert strings and booleans,
// and "12" in quotes should fail here instead of passing as a number. An absent key gives the
// fallback untouched, before any scaling the caller does.
float Float(json_object* o, const char* key, float fallback) {
  json_object* v = Get(o, key);
  if (!v) return fallback;
  if (!json_object_is_type(v, json_type_double) && !json_object_is_type(v, json_type_int))
    Fail(std::string("\"") + key + "\" is not a number");
  const double d = json_object_get_double(v);
  // json-c's parser accepts NaN and Infinity as numbers, so they have to be stopped here before
  // they spread through every transform computed from them.
  if (!std::isfinite(d)) Fail(std::string("\"") + key + "\" is not finite");
  return float(d);
}

int32_t Int(json_object* o, const char* key, int32_t fallback) {
  json_object* v = Get(o, key);
  if (!v) return fallback;
  if (!json_object_is_type(v, json_type_int) && !json_object_is_type(v, json_type_double))
    Fail(std::string("\"") + key + "\" is not a number");
  const double d = json_object_get_double(v);
  // The range is tested on the double, because casting a value that int32_t cannot hold is
  // undefined. The test is written as a negated "inside", so a NaN, which fails both comparisons,
  // is refused as well.
  if (!(d >= -2147483648.0 && d <= 2147483647.0)) Fail(std::string("\"") + key + "\" is out of range");
  return int32_t(d);
}

// Only an absent or null value takes the fallback; an empty string that is present is returned as
// it is. The length is passed along with the pointer, so a text with a zero character inside is
// not cut short.
std::string String(json_object* o, const char* key, const std::string& fallback) {
  json_object* v = Get(o, key);
  if (!v || json_object_is_type(v, json_type_null)) return fallback;
  if (!json_object_is_type(v, json_type_string)) Fail(std::string("\"") + key + "\" is not a string");
  return std::string(json_object_get_string(v), size_t(json_object_get_string_len(v)));
}

// Strict on purpose of type: 0, 1 and "true" all fail, only the JSON literals pass.
bool Bool(json_object* o, const char* key, bool fallback) {
  json_object* v = Get(o, key);
  if (!v) return fallback;
  if (!json_object_is_type(v, json_type_boolean)) Fail(std::string("\"") + key + "\" is not true or false");
  return json_object_get_boolean(v) != 0;
}

// Null and non-arrays count as empty, which lets the loops below run over an absent list without a
// check of their own. Where a wrong type must be an error, the caller goes through Array or tests
// the type first.
size_t Length(json_object* a) { return a && json_object_is_type(a, json_type_array) ? json_object_array_length(a) : 0; }

// The element is borrowed from the array. A null element comes back as a null pointer, which Get
// and json_object_is_type both accept.
json_object* At(json_object* a, size_t i) { return json_object_array_get_idx(a, i); }

// json-c's object walk needs an object: anything else fails the read.
json_object* Object(json_object* o, const char* what) {
  if (!o || !json_object_is_type(o, json_type_object)) Fail(std::string(what) + " is not an object");
  return o;
}

// Absent gives null, a present value of another type fails the read. Callers pass the result
// straight to Length, which takes null as zero elements.
json_object* Array(json_object* o, const char* key) {
  json_object* v = Get(o, key);
  if (v && !json_object_is_type(v, json_type_array)) Fail(std::string("\"") + key + "\" is not an array");
  return v;
}

// The texts of an array of names.
std::vector<std::string> Names(json_object* o, const char* key) {
  std::vector<std::string> out;
  json_object* a = Array(o, key);
  for (size_t i = 0; i < Length(a); ++i) {
    json_object* e = At(a, i);
    if (!json_object_is_type(e, json_type_string)) Fail(std::string("\"") + key + "\" holds a value that is not a name");
    out.emplace_back(json_object_get_string(e), size_t(json_object_get_string_len(e)));
  }
  return out;
}

// Every element is multiplied by the scale, so callers pass 1 when the array mixes positions with
// other values or holds none at all. An absent key gives an empty vector.
std::vector<float> Floats(json_object* o, const char* key, float scale) {
  std::vector<float> out;
  json_object* a = Array(o, key);
  const size_t n = Length(a);
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    json_object* e = At(a, i);
    if (!json_object_is_type(e, json_type_double) && !json_object_is_type(e, json_type_int))
      Fail(std::string("\"") + key + "\" holds a value that is not a number");
    const double d = json_object_get_double(e);
    if (!std::isfinite(d)) Fail(std::string("\"") + key + "\" holds a value that is not finite");
    out.push_back(float(d) * scale);
  }
  return out;
}

// "rrggbbaa" (or "rrggbb" for dark colours).
Color ParseColor(const std::string& hex, bool hasAlpha) {
  const size_t need = hasAlpha ? 8 : 6;
  if (hex.size() != need) Fail("colour \"" + hex + "\" has the wrong length");
  // Alpha starts at 1 and is only overwritten by a fourth pair of digits, so a six-digit colour
  // comes out opaque.
  float c[4] = {1, 1, 1, 1};
  for (size_t i = 0; i < need / 2; ++i) {
    int value = 0;
    for (size_t k = 0; k < 2; ++k) {
      const char ch = hex[i * 2 + k];
      int d;
      if (ch >= '0' && ch <= '9') d = ch - '0';
      else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
      else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
      else Fail("colour \"" + hex + "\" is not hexadecimal");
      // Two digits build one channel from 0 to 255: "8f" gives 8, then 8 * 16 + 15 = 143, and 143
      // / 255 is about 0.56.
      value = value * 16 + d;
    }
    c[i] = value / 255.0f;
  }
  return {c[0], c[1], c[2], c[3]};
}

TransformMode ParseTransform(const std::string& s) {
  if (s == "normal") return TransformMode::Normal;
  if (s == "onlyTranslation") return TransformMode::OnlyTranslation;
  if (s == "noRotationOrReflection") return TransformMode::NoRotationOrReflection;
  if (s == "noScale") return TransformMode::NoScale;
  if (s == "noScaleOrReflection") return TransformMode::NoScaleOrReflection;
  Fail("unknown transform mode \"" + s + "\"");
}

BlendMode ParseBlend(const std::string& s) {
  if (s == "normal") return BlendMode::Normal;
  if (s == "additive") return BlendMode::Additive;
  if (s == "multiply") return BlendMode::Multiply;
  if (s == "screen") return BlendMode::Screen;
  Fail("unknown blend mode \"" + s + "\"");
}

// Vertices of a vertex attachment: `count` vertices, weighted when the array is longer than
// 2 x count.
void ReadVertices(json_object* map, VertexAttachment& a, int32_t count, size_t boneCount, float scale) {
  // Read unscaled, because a weighted array mixes bone counts, bone indices and weights with the
  // positions, and only the positions may be scaled.
  std::vector<float> raw = Floats(map, "vertices", 1);
  a.worldVerticesLength = count * 2;
  // The size alone tells the two layouts apart. A weighted vertex takes at least 5 floats (count,
  // bone, x, y, weight), so for 4 vertices 8 floats must be unweighted while weighted data needs
  // 20 or more. With a count of 0, only an empty or absent array passes.
  if (raw.size() == size_t(count) * 2) {
    for (float& f : raw) f *= scale;
    a.vertices = std::move(raw);
    return;
  }
  size_t i = 0;
  for (int32_t v = 0; v < count; ++v) {
    if (i >= raw.size()) Fail("weighted vertices end early in \"" + a.name + "\"");
    const float bc = raw[i++];
    // Checked as a float before the cast, and capped by the skeleton's bone count so a broken
    // value cannot drive the loop below.
    if (!(bc >= 1 && bc <= float(boneCount))) Fail("bad bone count in the vertices of \"" + a.name + "\"");
    a.bones.push_back(int32_t(bc));
    for (int32_t k = 0; k < int32_t(bc); ++k) {
      // Each influence takes four floats, so all four must be present before any of them is read.
      if (i + 4 > raw.size()) Fail("weighted vertices end early in \"" + a.name + "\"");
      const float bone = raw[i];
      // A bone index must be a whole number inside the bone list; it is stored as a plain index
      // and the list's size is already final, since bones are read before skins.
      if (!(bone >= 0 && bone < float(boneCount)) || bone != std::floor(bone))
        Fail("bad bone index in the vertices of \"" + a.name + "\"");
      a.bones.push_back(int32_t(bone));
      // Counts and indices go to `bones`, x, y and weight to `vertices`. For example 2, 0, 10, 5,
      // 0.75, 3, -4, 5, 0.25 at scale 1 adds 2, 0, 3 to the one and 10, 5, 0.75, -4, 5, 0.25 to
      // the other, for which DeformLength gives 6 / 3 * 2 = 4.
      a.vertices.push_back(raw[i + 1] * scale);
      a.vertices.push_back(raw[i + 2] * scale);
      a.vertices.push_back(raw[i + 3]);
      i += 4;
    }
  }
  // Floats left over mean that the stated vertex count and the data disagree, which would
  // otherwise silently drop part of the shape.
  if (i != raw.size()) Fail("weighted vertices of \"" + a.name + "\" do not match its vertex count");
}

// The curve of a key: "stepped", a number c1 with "c2".."c4" beside it, or an array of four.
void ReadCurve(json_object* key, CurveTimeline& t, size_t frame) {
  // Without a "curve" the frame keeps what its timeline already has. Callers set the frame's time
  // and values first and then call this with the same index.
  json_object* c = Get(key, "curve");
  if (!c) return;
  if (json_object_is_type(c, json_type_string)) {
    if (strcmp(json_object_get_string(c), "stepped") == 0) t.SetStepped(frame);
    return;
  }
  float cx1, cy1, cx2, cy2;
  if (json_object_is_type(c, json_type_array)) {
    std::vector<float> v = Floats(key, "curve", 1);
    if (v.size() != 4) Fail("a curve needs four values");
    cx1 = v[0], cy1 = v[1], cx2 = v[2], cy2 = v[3];
  } else {
    // In this form "curve" itself holds the first value. The defaults 0, 0, 1, 1 put the control
    // points on the ends of the diagonal, which is a straight line, so a file need only write the
    // values that differ.
    cx1 = Float(key, "curve", 0);
    cy1 = Float(key, "c2", 0);
    cx2 = Float(key, "c3", 1);
    cy2 = Float(key, "c4", 1);
  }
  t.SetBezier(frame, cx1, cy1, cx2, cy2);
}

// Builds one SkeletonData from a parsed document. Each Read... method appends to the data under
// construction and looks up names in the parts read before it, so a Reader holds state for a
// single read and is thrown away after it.
class Reader {
 public:
  Reader(Atlas* atlas, float scale) : m_Atlas(atlas), m_Scale(scale) {}

  SkeletonData* Read(json_object* root) {
    if (!json_object_is_type(root, json_type_object)) Fail("the skeleton is not a JSON object");
    auto data = std::make_unique<SkeletonData>();
    // A borrowed view for the other methods; the local unique_ptr stays the owner, so a Fail at
    // any depth frees the half-built data.
    m_Data = data.get();
    if (json_object* s = Get(root, "skeleton")) {
      data->version = String(s, "spine", "");
      data->x = Float(s, "x", 0);
      data->y = Float(s, "y", 0);
      data->width = Float(s, "width", 0);
      data->height = Float(s, "height", 0);
    }
    // The order of these calls follows the references: slots and constraints name bones, path
    // constraints name slots, skins name slots, bones and constraints, and animations name all of
    // these and events. A section moved ahead of one it refers to would fail with "not found".
    // CheckWork needs the finished constraints and skins, so it comes last.
    ReadBones(Array(root, "bones"));
    ReadSlots(Array(root, "slots"));
    ReadIk(Array(root, "ik"));
    ReadTransform(Array(root, "transform"));
    ReadPath(Array(root, "path"));
    ReadSkins(Get(root, "skins"));
    ReadEvents(Get(root, "events"));
    ReadAnimations(Get(root, "animations"));
    CheckWork();
    // Ownership passes to the caller of ReadSkeletonData here, once nothing can fail any more.
    return data.release();
  }

 private:
  Atlas* m_Atlas;
  float m_Scale;
  SkeletonData* m_Data = nullptr;

  void ReadBones(json_object* bones) {
    for (size_t i = 0; i < Length(bones); ++i) {
      json_object* b = At(bones, i);
      auto bone = std::make_unique<BoneData>();
      // The index is the bone's position in the data's list; weighted vertices and bone timelines
      // refer to bones by this number.
      bone->index = int32_t(i);
      bone->name = String(b, "name", "");
      if (bone->name.empty()) Fail("a bone has no name");
      const std::string parent = String(b, "parent", "");
      if (!parent.empty()) {
        // Only bones already read can be found, so a parent must stand before its children in the
        // file. This also rules out cycles and a bone that is its own parent, and the list can be
        // walked front to back with parents first.
        bone->parent = m_Data->FindBone(parent);
        if (!bone->parent) Fail("parent bone not found: " + parent);
      }
      // Lengths and positions take the reader's scale; angles, scale factors and shears are
      // independent of size and stay as written.
      bone->length = Float(b, "length", 0) * m_Scale;
      bone->x = Float(b, "x", 0) * m_Scale;
      bone->y = Float(b, "y", 0) * m_Scale;
      bone->rotation = Float(b, "rotation", 0);
      bone->scaleX = Float(b, "scaleX", 1);
      bone->scaleY = Float(b, "scaleY", 1);
      bone->shearX = Float(b, "shearX", 0);
      bone->shearY = Float(b, "shearY", 0);
      bone->transformMode = ParseTransform(String(b, "transform", "normal"));
      bone->skinRequired = Bool(b, "skin", false);
      m_Data->bones.push_back(std::move(bone));
    }
  }

  // The fields every constraint has: name, order, skin and its bones.
  void ReadConstraint(json_object* c, ConstraintData& d, const char* what) {
    Object(c, what);
    d.name = String(c, "name", "");
    if (d.name.empty()) Fail(std::string(what) + " has no name");
    d.order = Int(c, "order", 0);
    d.skinRequired = Bool(c, "skin", false);
    // The bones keep the order of the file, which matters to an IK pair, where the parent has to
    // come first. An absent list gives no bones, which ReadIk refuses and the other two kinds
    // accept.
    for (const std::string& name : Names(c, "bones")) {
      BoneData* bone = m_Data->FindBone(name);
      if (!bone) Fail(std::string(what) + " bone not found: " + name);
      d.bones.push_back(bone);
    }
  }

  // Bones without a name are refused in ReadBones, so a constraint that leaves out its target
  // looks up "" and fails here too.
  BoneData* TargetBone(json_object* c, const char* what) {
    const std::string name = String(c, "target", "");
    BoneData* bone = m_Data->FindBone(name);
    if (!bone) Fail(std::string(what) + " target bone not found: " + name);
    return bone;
  }

  void ReadIk(json_object* list) {
    for (size_t i = 0; i < Length(list); ++i) {
      json_object* c = At(list, i);
      auto d = std::make_unique<IkConstraintData>();
      ReadConstraint(c, *d, "IK constraint");
      if (d->bones.empty() || d->bones.size() > 2) Fail("IK constraint \"" + d->name + "\" needs one or two bones");
      // The two-bone form needs a direct parent and child, in that order; a grandchild or a
      // swapped pair is turned away here, so the constraint can rely on the chain.
      if (d->bones.size() == 2 && d->bones[1]->parent != d->bones[0])
        Fail("IK constraint \"" + d->name + "\": its second bone is not a child of its first");
      d->target = TargetBone(c, "IK constraint");
      d->mix = Float(c, "mix", 1);
      // Softness is a distance, so it scales with the skeleton, unlike the mix. The key frames of
      // an IK timeline scale it in the same way.
      d->softness = Float(c, "softness", 0) * m_Scale;
      d->bendDirection = Bool(c, "bendPositive", true) ? 1 : -1;
      d->compress = Bool(c, "compress", false);
      d->stretch = Bool(c, "stretch", false);
      d->uniform = Bool(c, "uniform", false);
      m_Data->ikConstraints.push_back(std::move(d));
    }
  }

  void ReadTransform(json_object* list) {
    for (size_t i = 0; i < Length(list); ++i) {
      json_object* c = At(list, i);
      auto d = std::make_unique<TransformConstraintData>();
      ReadConstraint(c, *d, "transform constraint");
      d->target = TargetBone(c, "transform constraint");
      d->local = Bool(c, "local", false);
      d->relative = Bool(c, "relative", false);
      // These are amounts added to the target's transform, so all of them default to 0, the scale
      // offsets included. Only x and y are distances and take the scale.
      d->offsetRotation = Float(c, "rotation", 0);
      d->offsetX = Float(c, "x", 0) * m_Scale;
      d->offsetY = Float(c, "y", 0) * m_Scale;
      d->offsetScaleX = Float(c, "scaleX", 0);
      d->offsetScaleY = Float(c, "scaleY", 0);
      d->offsetShearY = Float(c, "shearY", 0);
      d->rotateMix = Float(c, "rotateMix", 1);
      d->translateMix = Float(c, "translateMix", 1);
      d->scaleMix = Float(c, "scaleMix", 1);
      d->shearMix = Float(c, "shearMix", 1);
      m_Data->transformConstraints.push_back(std::move(d));
    }
  }

  void ReadPath(json_object* list) {
    for (size_t i = 0; i < Length(list); ++i) {
      json_object* c = At(list, i);
      auto d = std::make_unique<PathConstraintData>();
      ReadConstraint(c, *d, "path constraint");
      const std::string slot = String(c, "target", "");
      // The target is a slot and not a bone, because the path to follow is whatever path
      // attachment the slot shows at the time.
      d->target = m_Data->FindSlot(slot);
      if (!d->target) Fail("path constraint target slot not found: " + slot);
      const std::string position = String(c, "positionMode", "percent");
      if (position == "percent") d->positionMode = PositionMode::Percent;
      else if (position == "fixed") d->positionMode = PositionMode::Fixed;
      else Fail("unknown position mode \"" + position + "\"");
      const std::string spacing = String(c, "spacingMode", "length");
      if (spacing == "length") d->spacingMode = SpacingMode::Length;
      else if (spacing == "fixed") d->spacingMode = SpacingMode::Fixed;
      else if (spacing == "percent") d->spacingMode = SpacingMode::Percent;
      else Fail("unknown spacing mode \"" + spacing + "\"");
      const std::string rotate = String(c, "rotateMode", "tangent");
      if (rotate == "tangent") d->rotateMode = RotateMode::Tangent;
      else if (rotate == "chain") d->rotateMode = RotateMode::Chain;
      else if (rotate == "chainScale") d->rotateMode = RotateMode::ChainScale;
      else Fail("unknown rotate mode \"" + rotate + "\"");
      d->offsetRotation = Float(c, "rotation", 0);
      // The modes have to be parsed before this line, since they decide whether the value is
      // scaled. With a scale of 0.5, a fixed position of 50 becomes 25, while a percent position
      // of 0.5 stays 0.5.
      d->position = Float(c, "position", 0) * PositionScale(*d);
      d->spacing = Float(c, "spacing", 0) * SpacingScale(*d);
      d->rotateMix = Float(c, "rotateMix", 1);
      d->translateMix = Float(c, "translateMix", 1);
      m_Data->pathConstraints.push_back(std::move(d));
    }
  }

  // Lengths scale with the skeleton; fractions of the path do not.
  float PositionScale(const PathConstraintData& d) const { return d.positionMode == PositionMode::Fixed ? m_Scale : 1; }
  // Of the three spacing modes only Percent is a fraction; both Length and Fixed hold distances
  // and scale.
  float SpacingScale(const PathConstraintData& d) const {
    return d.spacingMode == SpacingMode::Percent ? 1 : m_Scale;
  }

  // What a file can make every pose do is bounded: the update order (worked out with every bone
  // and constraint active, as a skin listing them all has it) and the path vertices the path
  // constraints follow.
  void CheckWork() {
    // A throwaway skin on the stack that lists every bone and constraint, so none is left inactive
    // for lack of a skin. The probe skeleton only borrows it and ends in the inner block, before
    // the skin does.
    Skin all("");
    for (const auto& b : m_Data->bones) all.bones.push_back(b.get());
    for (const auto& c : m_Data->ikConstraints) all.constraints.push_back(c.get());
    for (const auto& c : m_Data->transformConstraints) all.constraints.push_back(c.get());
    for (const auto& c : m_Data->pathConstraints) all.constraints.push_back(c.get());
    {
      Skeleton probe(*m_Data);
      // Setting the skin makes the update order again with everything active, and that is what
      // fills in updateCacheTooLong.
      probe.SetSkin(&all);
      if (probe.updateCacheTooLong) Fail("the skeleton's constraints make its update order too long");
    }
    size_t pathVertices = 0;
    for (const auto& c : m_Data->pathConstraints) {
      // A slot shows one attachment at a time, so a constraint is charged for the largest path any
      // skin puts in its target slot. Constraints that share a slot each pay: two of them on a
      // slot with paths of 30 and 90 vertices add up to 180.
      size_t most = 0;
      for (const auto& skin : m_Data->skins)
        for (const auto& [key, a] : skin->Entries())
          if (key.first == c->target->index && a->type == AttachmentType::Path)
            most = std::max(most, size_t(static_cast<const PathAttachment*>(a)->worldVerticesLength / 2));
      pathVertices += most;
    }
    if (pathVertices > kMaxPathVertices) Fail("the skeleton's path constraints follow too many path vertices");
  }
  // The limit is on the sum over all path constraints, and a total of exactly this many still
  // passes.
  static constexpr size_t kMaxPathVertices = 65536;

  void ReadSlots(json_object* slots) {
    for (size_t i = 0; i < Length(slots); ++i) {
      json_object* s = At(slots, i);
      auto slot = std::make_unique<SlotData>();
      // The position in the list is also the slot's identity elsewhere: skin entries, slot
      // timelines, clipping ends and draw orders all store this number.
      slot->index = int32_t(i);
      slot->name = String(s, "name", "");
      if (slot->name.empty()) Fail("a slot has no name");
      const std::string bone = String(s, "bone", "");
      slot->boneData = m_Data->FindBone(bone);
      if (!slot->boneData) Fail("slot bone not found: " + bone);
      const std::string color = String(s, "color", "");
      // Without a colour the slot keeps the default opaque white of Color.
      if (!color.empty()) slot->color = ParseColor(color, true);
      const std::string dark = String(s, "dark", "");
      if (!dark.empty()) {
        slot->hasDark = true;
        slot->darkColor = ParseColor(dark, false);
        slot->darkColor.a = 1;
      }
      // Kept as a name and not checked, since the skins that could hold it are read later and
      // which attachment it means depends on the skin being shown.
      slot->attachmentName = String(s, "attachment", "");
      slot->blendMode = ParseBlend(String(s, "blend", "normal"));
      m_Data->slots.push_back(std::move(slot));
    }
  }

  void ReadSkins(json_object* skins) {
    if (!skins) return;
    if (!json_object_is_type(skins, json_type_array)) Fail("\"skins\" is not an array");
    for (size_t i = 0; i < Length(skins); ++i) {
      json_object* s = At(skins, i);
      auto skin = std::make_unique<Skin>(String(s, "name", ""));
      if (skin->Name().empty()) Fail("a skin has no name");
      if (json_object* slots = Get(s, "attachments")) {
        json_object_object_foreach(Object(slots, "skin attachments"), slotName, attachments) {
          const int32_t slotIndex = m_Data->FindSlotIndex(slotName);
          if (slotIndex < 0) Fail(std::string("skin slot not found: ") + slotName);
          json_object_object_foreach(Object(attachments, "slot attachments"), key, map) {
            // The skin files the attachment under the JSON key, which is the name lookups use. The
            // attachment's own name can differ, when the entry has a "name".
            Attachment* a = ReadAttachment(map, key, slotIndex);
            if (a) skin->SetAttachment(slotIndex, key, a);
          }
        }
      }
      // The skin-required bones and constraints the skin has.
      for (const std::string& name : Names(s, "bones")) {
        const BoneData* b = m_Data->FindBone(name);
        if (!b) Fail("skin bone not found: " + name);
        // Keeps the list free of repeats when a file names a bone twice, as the field promises.
        if (!skin->HasBone(b)) skin->bones.push_back(b);
      }
      // Shared by the three constraint kinds. The finders return different pointer types, so each
      // lambda passed in states ConstraintData* as its return type to bring them to the common
      // base.
      auto constraints = [&](const char* key, auto find) {
        for (const std::string& name : Names(s, key)) {
          const ConstraintData* c = find(name);
          if (!c) Fail(std::string("skin ") + key + " constraint not found: " + name);
          if (!skin->HasConstraint(c)) skin->constraints.push_back(c);
        }
      };
      constraints("ik", [&](const std::string& n) -> const ConstraintData* { return m_Data->FindIkConstraint(n); });
      constraints("transform",
                  [&](const std::string& n) -> const ConstraintData* { return m_Data->FindTransformConstraint(n); });
      constraints("path", [&](const std::string& n) -> const ConstraintData* { return m_Data->FindPathConstraint(n); });
      // Taken before the move below; moving the unique_ptr leaves the Skin where it is, so the
      // pointer stays valid.
      if (skin->Name() == "default") m_Data->defaultSkin = skin.get();
      m_Data->skins.push_back(std::move(skin));
    }
  }

  // Without an atlas every region or mesh attachment fails the read, while boxes, clips, paths and
  // points load, because they never come here.
  AtlasRegion* FindRegion(const std::string& path) {
    AtlasRegion* region = m_Atlas ? m_Atlas->FindRegion(path) : nullptr;
    if (!region) Fail("Region not found: " + path);
    return region;
  }

  // The name falls back to the key and the path to the name, so an entry "head" with the name
  // "head-a" and no path looks for the region "head-a". The data becomes the owner of what is
  // made; the returned pointer is for the skin to borrow.
  Attachment* ReadAttachment(json_object* map, const std::string& key, int32_t slotIndex) {
    if (!json_object_is_type(map, json_type_object)) Fail("attachment \"" + key + "\" is not an object");
    const std::string name = String(map, "name", key);
    const std::string type = String(map, "type", "region");
    std::unique_ptr<Attachment> made;
    if (type == "region") {
      auto r = std::make_unique<RegionAttachment>(name);
      r->path = String(map, "path", name);
      r->x = Float(map, "x", 0) * m_Scale;
      r->y = Float(map, "y", 0) * m_Scale;
      r->rotation = Float(map, "rotation", 0);
      r->scaleX = Float(map, "scaleX", 1);
      r->scaleY = Float(map, "scaleY", 1);
      r->width = Float(map, "width", 32) * m_Scale;
      r->height = Float(map, "height", 32) * m_Scale;
      const std::string color = String(map, "color", "");
      if (!color.empty()) r->color = ParseColor(color, true);
      // Must follow the fields above: SetRegion recomputes the corner offsets, which depend on the
      // position, rotation, scale and size just read.
      r->SetRegion(FindRegion(r->path));
      made = std::move(r);
    } else if (type == "mesh" || type == "linkedmesh") {
      // Fails the whole read instead of skipping the attachment, so a skeleton never loads with a
      // mesh quietly gone.
      if (type == "linkedmesh") Fail("linked meshes are not read: \"" + name + "\"");
      auto m = std::make_unique<MeshAttachment>(name);
      m->path = String(map, "path", name);
      const std::string color = String(map, "color", "");
      if (!color.empty()) m->color = ParseColor(color, true);
      m->width = Float(map, "width", 32) * m_Scale;
      m->height = Float(map, "height", 32) * m_Scale;
      m->regionUVs = Floats(map, "uvs", 1);
      if (m->regionUVs.size() % 2) Fail("mesh \"" + name + "\" has an odd uv count");
      // A mesh has no vertex count of its own in the file: it follows from the uv pairs, so the
      // uvs have to be read before the vertices. 8 uv floats make 4 vertices.
      const int32_t count = int32_t(m->regionUVs.size() / 2);
      // Triangles store their indices as uint16_t, so the count must stay within what those can
      // address.
      if (count > 65535) Fail("mesh \"" + name + "\" has too many vertices");
      ReadVertices(map, *m, count, m_Data->bones.size(), m_Scale);
      for (float t : Floats(map, "triangles", 1)) {
        // The indices arrive as floats, which hold whole numbers of this size exactly. The range
        // is checked before the cast, so no index can point past the mesh's vertices.
        if (!(t >= 0 && t < float(count))) Fail("mesh \"" + name + "\" has a triangle index past its vertices");
        m->triangles.push_back(uint16_t(t));
      }
      if (m->triangles.size() % 3) Fail("mesh \"" + name + "\" has a partial triangle");
      // The file counts hull vertices, the field counts their floats: a hull of 4 is stored as 8.
      m->hullLength = Int(map, "hull", 0) * 2;
      m->SetRegion(FindRegion(m->path));
      made = std::move(m);
    } else if (type == "boundingbox") {
      auto b = std::make_unique<BoundingBoxAttachment>(name);
      // Without a "vertexCount" the count is 0, and ReadVertices then fails if the entry has
      // vertices after all. Clips and paths follow the same rule.
      const int32_t count = Int(map, "vertexCount", 0);
      if (count < 0 || count > 65535) Fail("bad vertex count in \"" + name + "\"");
      ReadVertices(map, *b, count, m_Data->bones.size(), m_Scale);
      made = std::move(b);
    } else if (type == "clipping") {
      auto c = std::make_unique<ClippingAttachment>(name);
      const int32_t count = Int(map, "vertexCount", 0);
      if (count < 0 || count > 65535) Fail("bad vertex count in \"" + name + "\"");
      ReadVertices(map, *c, count, m_Data->bones.size(), m_Scale);
      const std::string end = String(map, "end", "");
      if (!end.empty()) {
        // Left at -1 when the clip names no end slot; a name that is given has to exist.
        c->endSlot = m_Data->FindSlotIndex(end);
        if (c->endSlot < 0) Fail("clipping end slot not found: " + end);
      }
      made = std::move(c);
    } else if (type == "path") {
      auto p = std::make_unique<PathAttachment>(name);
      p->closed = Bool(map, "closed", false);
      p->constantSpeed = Bool(map, "constantSpeed", true);
      const int32_t count = Int(map, "vertexCount", 0);
      if (count < 0 || count > 65535) Fail("bad vertex count in \"" + name + "\"");
      ReadVertices(map, *p, count, m_Data->bones.size(), m_Scale);
      // One length per anchor: the path's length at the end of each curve, never going back.
      p->lengths = Floats(map, "lengths", m_Scale);
      // Forces one entry per group of three vertices, whatever the file holds: extra lengths are
      // dropped and missing ones start at 0, to be raised by the loop below.
      p->lengths.resize(size_t(count / 3), 0.0f);
      float longest = 0;
      // Each length becomes the largest seen so far. With 12 vertices there are 4 entries, and 10,
      // 25, 20 from the file turn into 10, 25, 25, 25.
      for (float& l : p->lengths) l = longest = std::max(longest, l);
      made = std::move(p);
    } else if (type == "point") {
      auto p = std::make_unique<PointAttachment>(name);
      p->x = Float(map, "x", 0) * m_Scale;
      p->y = Float(map, "y", 0) * m_Scale;
      p->rotation = Float(map, "rotation", 0);
      made = std::move(p);
    } else {
      Fail("unknown attachment type \"" + type + "\"");
    }
    (void)slotIndex;
    // Taken before the move empties `made`. The object itself stays put when the list of owners
    // grows, so skins and timelines can keep this pointer.
    Attachment* a = made.get();
    m_Data->attachments.push_back(std::move(made));
    return a;
  }

  void ReadEvents(json_object* events) {
    if (!events) return;
    if (!json_object_is_type(events, json_type_object)) Fail("\"events\" is not an object");
    json_object_object_foreach(events, name, map) {
      Object(map, "an event");
      auto e = std::make_unique<EventData>();
      e->name = name;
      // These values are the defaults for the event keys of animations, which is why events are
      // read before them.
      e->intValue = Int(map, "int", 0);
      e->floatValue = Float(map, "float", 0);
      e->stringValue = String(map, "string", "");
      m_Data->events.push_back(std::move(e));
    }
  }

  // Gives the position of the first entry of that name, or -1. Constraint timelines store this
  // index and not a pointer, so they can be applied to any skeleton made from the data.
  template <class T>
  static int32_t IndexOf(const std::vector<std::unique_ptr<T>>& list, const char* name) {
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i]->name == name) return int32_t(i);
    return -1;
  }

  // Makes a timeline with room for one frame per key and `values` floats in each, hands it to
  // `out` and returns a borrowed pointer to be filled in. An empty list adds nothing and returns
  // null, on which the callers go on to the next entry.
  template <class T>
  T* Keys(json_object* keys, int32_t values, std::vector<std::unique_ptr<Timeline>>& out) {
    const size_t n = Length(keys);
    if (n == 0) return nullptr;
    auto t = std::make_unique<T>(n, values);
    T* raw = t.get();
    out.push_back(std::move(t));
    return raw;
  }

  // "deform": skin name -> slot name -> attachment name -> keys. A key's "vertices" start at
  // "offset" into the attachment's deform; the rest stay 0. Unweighted keys are offsets from the
  // setup vertices (stored as positions), weighted ones offsets per bone; a key without
  // "vertices" is the setup shape.
  template <class KeyTime>
  void ReadDeform(json_object* deform, Animation& anim, KeyTime& time) {
    json_object_object_foreach(deform, skinName, slots) {
      const Skin* skin = m_Data->FindSkin(skinName);
      if (!skin) Fail(std::string("deform skin not found: ") + skinName);
      json_object_object_foreach(Object(slots, "deform slots"), slotName, attachments) {
        const int32_t slot = m_Data->FindSlotIndex(slotName);
        if (slot < 0) Fail(std::string("deform slot not found: ") + slotName);
        json_object_object_foreach(Object(attachments, "deform attachments"), attachmentName, keys) {
          // Looks in the named skin alone, without falling back to the default skin, since the
          // file gives the deform under the skin that owns the attachment.
          Attachment* found = skin->GetAttachment(slot, attachmentName);
          if (!found) Fail(std::string("deform attachment not found: ") + attachmentName);
          if (!json_object_is_type(keys, json_type_array)) Fail("a timeline is not an array");
          // Guards the static_cast below: region and point attachments do not derive from
          // VertexAttachment.
          if (found->type != AttachmentType::Mesh && found->type != AttachmentType::BoundingBox &&
              found->type != AttachmentType::Clipping && found->type != AttachmentType::Path)
            Fail(std::string("deform attachment has no vertices: ") + attachmentName);
          const auto* attachment = static_cast<const VertexAttachment*>(found);
          const size_t length = attachment->DeformLength();
          if (length == 0) continue;
          const bool weighted = !attachment->bones.empty();
          DeformTimeline* t = Keys<DeformTimeline>(keys, int32_t(length), anim.timelines);
          if (!t) continue;
          t->slot = slot;
          t->attachment = attachment;
          std::vector<float> shape(length);
          for (size_t k = 0; k < Length(keys); ++k) {
            json_object* key = At(keys, k);
            // The buffer is shared by all keys of the timeline, so the values of the previous key
            // have to be wiped first.
            std::fill(shape.begin(), shape.end(), 0.0f);
            if (Get(key, "vertices")) {
              const std::vector<float> v = Floats(key, "vertices", m_Scale);
              const int32_t offset = Int(key, "offset", 0);
              // The offset is checked first so that the subtraction cannot wrap below zero. With a
              // length of 8 and an offset of 6 there is room for two values; a third fails the
              // read.
              if (offset < 0 || size_t(offset) > length || v.size() > length - size_t(offset))
                Fail(std::string("deform vertices run past attachment \"") + attachmentName + "\"");
              std::copy(v.begin(), v.end(), shape.begin() + offset);
            }
            // For unweighted attachments the length equals the vertex floats, and those are
            // already scaled like the offsets, so the sum is in one unit: a setup x of 10 with an
            // offset of 2 is stored as 12. Keys without vertices end up as the setup shape this
            // way.
            if (!weighted)
              for (size_t i = 0; i < length; ++i) shape[i] += attachment->vertices[i];
            t->SetFrame(k, time(key), shape.data());
            ReadCurve(key, *t, k);
          }
        }
      }
    }
  }

  void ReadAnimations(json_object* animations) {
    if (!animations) return;
    if (!json_object_is_type(animations, json_type_object)) Fail("\"animations\" is not an object");
    json_object_object_foreach(animations, name, map) {
      Object(map, "an animation");
      auto anim = std::make_unique<Animation>();
      anim->name = name;
      float duration = 0;
      // Every key time of the animation is read through this, deform keys included, so `duration`
      // ends as the latest key time. A key without a time is at 0.
      auto time = [&](json_object* key) {
        const float t = Float(key, "time", 0);
        if (t < 0) Fail(std::string("a negative key time in animation \"") + name + "\"");
        if (t > duration) duration = t;
        return t;
      };
      if (json_object* bones = Get(map, "bones")) {
        json_object_object_foreach(Object(bones, "animation bones"), boneName, timelines) {
          const int32_t bone = m_Data->FindBoneIndex(boneName);
          if (bone < 0) Fail(std::string("animation bone not found: ") + boneName);
          json_object_object_foreach(Object(timelines, "bone timelines"), kind, keys) {
            int mode;
            if (strcmp(kind, "rotate") == 0) mode = BoneTimeline::Rotate;
            else if (strcmp(kind, "translate") == 0) mode = BoneTimeline::Translate;
            else if (strcmp(kind, "scale") == 0) mode = BoneTimeline::Scale;
            else if (strcmp(kind, "shear") == 0) mode = BoneTimeline::Shear;
            else Fail(std::string("unknown bone timeline \"") + kind + "\"");
            if (!json_object_is_type(keys, json_type_array)) Fail("a timeline is not an array");
            // A rotation has one value per frame, the angle; the other three modes have x and y.
            BoneTimeline* t = Keys<BoneTimeline>(keys, mode == BoneTimeline::Rotate ? 1 : 2, anim->timelines);
            if (!t) continue;
            t->mode = mode;
            t->bone = bone;
            // A component left out must change nothing, which is 1 for a scale and 0 for a
            // translation or shear.
            const float fallback = mode == BoneTimeline::Scale ? 1.0f : 0.0f;
            const float scale = mode == BoneTimeline::Translate ? m_Scale : 1.0f;
            for (size_t k = 0; k < Length(keys); ++k) {
              json_object* key = At(keys, k);
              if (mode == BoneTimeline::Rotate)
                t->SetFrame(k, time(key), {Float(key, "angle", 0)});
              else
                t->SetFrame(k, time(key), {Float(key, "x", fallback) * scale, Float(key, "y", fallback) * scale});
              ReadCurve(key, *t, k);
            }
          }
        }
      }
      if (json_object* slots = Get(map, "slots")) {
        json_object_object_foreach(Object(slots, "animation slots"), slotName, timelines) {
          const int32_t slot = m_Data->FindSlotIndex(slotName);
          if (slot < 0) Fail(std::string("animation slot not found: ") + slotName);
          json_object_object_foreach(Object(timelines, "slot timelines"), kind, keys) {
            if (!json_object_is_type(keys, json_type_array)) Fail("a timeline is not an array");
            // Does not go through Keys because its frames hold names instead of floats and have no
            // curve. A missing or null name is stored as "", the mark for no attachment that
            // SlotData uses too.
            if (strcmp(kind, "attachment") == 0) {
              const size_t n = Length(keys);
              if (!n) continue;
              auto t = std::make_unique<AttachmentTimeline>();
              t->slot = slot;
              for (size_t k = 0; k < n; ++k) {
                json_object* key = At(keys, k);
                t->times.push_back(time(key));
                t->names.push_back(String(key, "name", ""));
              }
              anim->timelines.push_back(std::move(t));
            } else if (strcmp(kind, "color") == 0 || strcmp(kind, "twoColor") == 0) {
              const bool two = kind[0] == 't';
              // Two-colour frames hold the light colour's four channels and then the dark one's
              // three; the dark alpha is not animated. SetFrame below has to list them in this
              // order and number.
              ColorTimeline* t = Keys<ColorTimeline>(keys, two ? 7 : 4, anim->timelines);
              if (!t) continue;
              t->slot = slot;
              t->two = two;
              for (size_t k = 0; k < Length(keys); ++k) {
                json_object* key = At(keys, k);
                const Color c = ParseColor(String(key, two ? "light" : "color", "ffffffff"), true);
                if (two) {
                  const Color d = ParseColor(String(key, "dark", "000000"), false);
                  t->SetFrame(k, time(key), {c.r, c.g, c.b, c.a, d.r, d.g, d.b});
                } else {
                  t->SetFrame(k, time(key), {c.r, c.g, c.b, c.a});
                }
                ReadCurve(key, *t, k);
              }
            } else {
              Fail(std::string("unknown slot timeline \"") + kind + "\"");
            }
          }
        }
      }
      // Both spellings of the key are accepted, and "drawOrder" wins when a file has both.
      if (json_object* order = Array(map, "drawOrder") ? Array(map, "drawOrder") : Array(map, "draworder")) {
        auto t = std::make_unique<DrawOrderTimeline>();
        const size_t slotCount = m_Data->slots.size();
        for (size_t k = 0; k < Length(order); ++k) {
          json_object* key = At(order, k);
          t->times.push_back(time(key));
          // Stays empty for a key without "offsets", whereas a key that has them yields a full
          // list with every slot in it exactly once.
          std::vector<int32_t> drawOrder;
          if (json_object* offsets = Array(key, "offsets")) {
            // Slots named with an offset move; the others keep their order around them.
            std::vector<int32_t> result(slotCount, -1), unchanged;
            // The next slot not yet dealt with. Slots passed over on the way to a named one go to
            // `unchanged`, so each slot lands in exactly one of the two groups.
            size_t original = 0;
            for (size_t o = 0; o < Length(offsets); ++o) {
              json_object* entry = At(offsets, o);
              const int32_t slot = m_Data->FindSlotIndex(String(entry, "slot", ""));
              if (slot < 0) Fail("draw order slot not found");
              // Also catches a slot named twice: after its first entry `original` is already one
              // past it.
              if (size_t(slot) < original) Fail("draw order offsets are not in slot order");
              while (original != size_t(slot)) unchanged.push_back(int32_t(original++));
              // Worked out in 64 bits, since the file's offset may be any int32_t and the sum
              // could overflow before the range check.
              const int64_t to = int64_t(original) + Int(entry, "offset", 0);
              if (to < 0 || to >= int64_t(slotCount) || result[size_t(to)] != -1) Fail("bad draw order offset");
              result[size_t(to)] = int32_t(original++);
            }
            while (original < slotCount) unchanged.push_back(int32_t(original++));
            size_t u = unchanged.size();
            // Fills the gaps from the back with the unmoved slots, keeping their order. With 4
            // slots and slot 0 moved by 2, result[2] is 0 and `unchanged` is 1, 2, 3; the gaps at
            // 3, 1 and 0 take 3, 2 and 1, for a final order of 1, 2, 0, 3.
            for (size_t i = slotCount; i-- > 0;)
              if (result[i] == -1) {
                if (u == 0) Fail("bad draw order offsets");
                result[i] = unchanged[--u];
              }
            drawOrder = std::move(result);
          }
          t->orders.push_back(std::move(drawOrder));
        }
        if (!t->times.empty()) anim->timelines.push_back(std::move(t));
      }
      if (json_object* events = Array(map, "events")) {
        auto t = std::make_unique<EventTimeline>();
        for (size_t k = 0; k < Length(events); ++k) {
          json_object* key = At(events, k);
          const std::string eventName = String(key, "name", "");
          const EventData* data = m_Data->FindEvent(eventName);
          if (!data) Fail("event not found: " + eventName);
          auto e = std::make_unique<Event>();
          // Borrowed from the skeleton data, which owns both the event and the animation.
          e->data = data;
          e->time = time(key);
          // A key overrides the event's values one by one; whatever it leaves out comes from the
          // EventData.
          e->intValue = Int(key, "int", data->intValue);
          e->floatValue = Float(key, "float", data->floatValue);
          // Agrees with String on null: a "string" set to null counts as not set, and the event's
          // own text is used.
          e->hasString = Get(key, "string") != nullptr;
          e->stringValue = String(key, "string", data->stringValue);
          t->events.push_back(std::move(e));
        }
        if (!t->events.empty()) anim->timelines.push_back(std::move(t));
      }
      if (json_object* deform = Get(map, "deform")) ReadDeform(Object(deform, "animation deform"), *anim, time);
      if (json_object* ik = Get(map, "ik")) {
        json_object_object_foreach(Object(ik, "animation IK constraints"), constraintName, keys) {
          const int32_t index = IndexOf(m_Data->ikConstraints, constraintName);
          if (index < 0) Fail(std::string("animation IK constraint not found: ") + constraintName);
          if (!json_object_is_type(keys, json_type_array)) Fail("a timeline is not an array");
          IkConstraintTimeline* t = Keys<IkConstraintTimeline>(keys, 5, anim->timelines);
          if (!t) continue;
          t->constraint = index;
          for (size_t k = 0; k < Length(keys); ++k) {
            json_object* key = At(keys, k);
            // The order of the five values is fixed by the timeline: mix, softness, bend,
            // compress, stretch. The flags are kept as floats beside the numbers, with the bend as
            // 1 or -1 like the constraint's bendDirection.
            t->SetFrame(k, time(key),
                        {Float(key, "mix", 1), Float(key, "softness", 0) * m_Scale,
                         Bool(key, "bendPositive", true) ? 1.0f : -1.0f, Bool(key, "compress", false) ? 1.0f : 0.0f,
                         Bool(key, "stretch", false) ? 1.0f : 0.0f});
            ReadCurve(key, *t, k);
          }
        }
      }
      if (json_object* transform = Get(map, "transform")) {
        json_object_object_foreach(Object(transform, "animation transform constraints"), constraintName, keys) {
          const int32_t index = IndexOf(m_Data->transformConstraints, constraintName);
          if (index < 0) Fail(std::string("animation transform constraint not found: ") + constraintName);
          if (!json_object_is_type(keys, json_type_array)) Fail("a timeline is not an array");
          TransformConstraintTimeline* t = Keys<TransformConstraintTimeline>(keys, 4, anim->timelines);
          if (!t) continue;
          t->constraint = index;
          for (size_t k = 0; k < Length(keys); ++k) {
            json_object* key = At(keys, k);
            t->SetFrame(k, time(key),
                        {Float(key, "rotateMix", 1), Float(key, "translateMix", 1), Float(key, "scaleMix", 1),
                         Float(key, "shearMix", 1)});
            ReadCurve(key, *t, k);
          }
        }
      }
      // Path constraint timelines: "paths" (and "path"), constraint name -> position, spacing
      // and mix keys.
      for (const char* group : {"paths", "path"}) {
        // The two groups are not alternatives: when a file has both, the timelines of each are
        // added, "paths" first.
        json_object* paths = Get(map, group);
        if (!paths) continue;
        json_object_object_foreach(Object(paths, "animation path constraints"), constraintName, timelines) {
          const int32_t index = IndexOf(m_Data->pathConstraints, constraintName);
          if (index < 0) Fail(std::string("animation path constraint not found: ") + constraintName);
          // The constraint's own modes decide the scaling of the keys, through the same helpers as
          // in ReadPath, so animated and setup values share one unit.
          const PathConstraintData& d = *m_Data->pathConstraints[size_t(index)];
          json_object_object_foreach(Object(timelines, "path timelines"), kind, keys) {
            if (!json_object_is_type(keys, json_type_array)) Fail("a timeline is not an array");
            int mode;
            if (strcmp(kind, "position") == 0) mode = PathConstraintTimeline::Position;
            else if (strcmp(kind, "spacing") == 0) mode = PathConstraintTimeline::Spacing;
            else if (strcmp(kind, "mix") == 0) mode = PathConstraintTimeline::Mix;
            else Fail(std::string("unknown path constraint timeline \"") + kind + "\"");
            PathConstraintTimeline* t =
                Keys<PathConstraintTimeline>(keys, mode == PathConstraintTimeline::Mix ? 2 : 1, anim->timelines);
            if (!t) continue;
            t->mode = mode;
            t->constraint = index;
            for (size_t k = 0; k < Length(keys); ++k) {
              json_object* key = At(keys, k);
              if (mode == PathConstraintTimeline::Position)
                t->SetFrame(k, time(key), {Float(key, "position", 0) * PositionScale(d)});
              else if (mode == PathConstraintTimeline::Spacing)
                t->SetFrame(k, time(key), {Float(key, "spacing", 0) * SpacingScale(d)});
              else
                t->SetFrame(k, time(key), {Float(key, "rotateMix", 1), Float(key, "translateMix", 1)});
              ReadCurve(key, *t, k);
            }
          }
        }
      }
      // Set only after every section has run, since each of them may still push the latest key
      // time further.
      anim->duration = duration;
      m_Data->animations.push_back(std::move(anim));
    }
  }
};

}  // namespace

// For zero-terminated text. A null pointer is passed on with length 0 so that the other overload
// reports it.
SkeletonData* SkeletonJson::ReadSkeletonData(const char* text) {
  return ReadSkeletonData(text, text ? strlen(text) : 0);
}

SkeletonData* SkeletonJson::ReadSkeletonData(const char* text, size_t length) {
  m_Error.clear();
  // The parser takes the length as an int, so anything longer has to be refused before the cast
  // below.
  if (!text || length > 0x7fffffff) {
    m_Error = "Invalid skeleton JSON";
    ReportError(m_Error);
    return nullptr;
  }
  json_tokener* tok = json_tokener_new();
  json_object* root = json_tokener_parse_ex(tok, text, int(length));
  const json_tokener_error err = json_tokener_get_error(tok);
  // Has to be read before the tokener is freed. It is the number of characters the parser used,
  // from which the check for trailing text starts.
  const size_t used = tok->char_offset > 0 ? size_t(tok->char_offset) : 0;
  json_tokener_free(tok);
  // Covers broken text as well as text that stops in the middle of a value; the tokener then
  // reports that it wants more input, which is not success.
  if (!root || err != json_tokener_success) {
    if (root) json_object_put(root);
    m_Error = std::string("Invalid skeleton JSON: ") + json_tokener_error_desc(err);
    ReportError(m_Error);
    return nullptr;
  }
  // Only white space (or a terminating zero) may follow the document.
  for (size_t i = used; i < length; ++i)
    if (text[i] != ' ' && text[i] != '\n' && text[i] != '\r' && text[i] != '\t' && text[i] != 0) {
      // Each early return from here on has to release the document itself, since the common
      // release at the end is not reached.
      json_object_put(root);
      m_Error = "Invalid skeleton JSON: text after the document";
      ReportError(m_Error);
      return nullptr;
    }
  SkeletonData* data = nullptr;
  try {
    // When the read fails this assignment never happens, so `data` is still null at the return.
    data = Reader(m_Atlas, scale).Read(root);
  } catch (const ReadError& e) {
    m_Error = e.text;
    ReportError(m_Error);
  }
  // Reached after success and failure alike. One release frees the whole tree, because the Reader
  // only borrowed from it, and the skeleton data has its own copies of every name and number.
  json_object_put(root);
  return data;
}

}  // namespace skel
