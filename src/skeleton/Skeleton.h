// The skeletal-animation kit: a small runtime for the kit's text atlases and JSON skeletons
// (format version 3.8, see tools/README.md). It knows nothing of the engine; the engine binds
// atlas pages to textures through the page callbacks and draws posed skeletons itself.
//
// Ownership: an Atlas owns its pages and regions; SkeletonData owns its bones, slots,
// constraints, skins, events, animations and every attachment the JSON declared; a Skeleton owns
// its bones, slots and constraints and borrows everything else from its data. Skins hold attachments by pointer: a skin made by
// addition borrows the attachments of the skins it was made from.
//
// Coordinates: y grows upward in the kit's files; with y-down on (SetYDown), world transforms
// flip y so that poses come out in screen space.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace skel {

// ---- Errors and the y axis ----
void SetYDown(bool on);
bool IsYDown();
// Every reader failure counts once and keeps its text (the loaders report the last).
int32_t ErrorCount();
const char* LastError();
void ResetErrors();
void ReportError(const std::string& text);

// ---- Atlas ----
struct Atlas;
struct AtlasPage {
  Atlas* atlas = nullptr;
  std::string name;
  int32_t width = 0, height = 0;
  bool premultiplied = false;
  void* rendererObject = nullptr;  // set by the create callback
};

struct AtlasRegion {
  std::string name;
  AtlasPage* page = nullptr;
  int32_t x = 0, y = 0;                        // position on the page
  int32_t width = 0, height = 0;               // packed size (unrotated)
  int32_t originalWidth = 0, originalHeight = 0;
  float offsetX = 0, offsetY = 0;              // whitespace stripped left and below
  int32_t rotate = 0;                          // degrees: 0 or 90
  int32_t index = -1;
  float u = 0, v = 0, u2 = 0, v2 = 0;
};

// Called for every page while an atlas is made (with the page's image path: folder + name) and
// while it is disposed. The engine installs them once.
struct AtlasCallbacks {
  void (*createPage)(AtlasPage* page, const char* path) = nullptr;
  void (*disposePage)(AtlasPage* page) = nullptr;
};
extern AtlasCallbacks g_AtlasCallbacks;

struct Atlas {
  std::vector<std::unique_ptr<AtlasPage>> pages;
  std::vector<std::unique_ptr<AtlasRegion>> regions;
  void* rendererObject = nullptr;
  ~Atlas();
  AtlasRegion* FindRegion(const std::string& name) const;
  // Null (with an error counted) when the text is not an atlas.
  static Atlas* Create(const char* text, size_t length, const char* folder, void* rendererObject);
};

// ---- Attachments ----
enum class AttachmentType { Region, BoundingBox, Mesh, LinkedMesh, Path, Point, Clipping };
enum class BlendMode { Normal = 0, Additive = 1, Multiply = 2, Screen = 3 };
enum class TransformMode { Normal, OnlyTranslation, NoRotationOrReflection, NoScale, NoScaleOrReflection };

struct Color {
  float r = 1, g = 1, b = 1, a = 1;
};

class Bone;
class Slot;
class Skeleton;

struct Attachment {
  AttachmentType type;
  std::string name;
  explicit Attachment(AttachmentType t, std::string n) : type(t), name(std::move(n)) {}
  virtual ~Attachment() = default;
};

struct RegionAttachment : Attachment {
  std::string path;
  float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, width = 0, height = 0;
  Color color;
  AtlasRegion* region = nullptr;
  float offset[8] = {};  // BL, UL, UR, BR corners in bone space
  float uvs[8] = {};
  explicit RegionAttachment(std::string n) : Attachment(AttachmentType::Region, std::move(n)) {}
  // Takes the region's texture coordinates and recomputes the corner offsets.
  void SetRegion(AtlasRegion* r);
  void UpdateOffset();
  // 4 (x, y) corners in world space, `stride` floats apart.
  void ComputeWorldVertices(const Bone& bone, float* out, int stride = 2) const;
};

// Vertices in bone space (unweighted: x, y per vertex) or weighted (per vertex: bone count,
// then bone index, x, y, weight per bone).
struct VertexAttachment : Attachment {
  std::vector<int32_t> bones;  // empty when unweighted
  std::vector<float> vertices;
  int32_t worldVerticesLength = 0;  // 2 x vertex count
  using Attachment::Attachment;
  // The length of a slot's deform for this attachment: its vertex floats when unweighted, an
  // x, y pair per (vertex, bone) when weighted.
  size_t DeformLength() const { return bones.empty() ? vertices.size() : vertices.size() / 3 * 2; }
  // World positions of the vertices as the slot's bones (and the slot's deform, when it is this
  // attachment's) place them.
  void ComputeWorldVertices(const Slot& slot, float* out, int stride = 2) const;
};

struct MeshAttachment : VertexAttachment {
  std::string path;
  std::vector<float> regionUVs, uvs;
  std::vector<uint16_t> triangles;
  int32_t hullLength = 0;
  float width = 0, height = 0;
  Color color;
  AtlasRegion* region = nullptr;
  explicit MeshAttachment(std::string n) : VertexAttachment(AttachmentType::Mesh, std::move(n)) {}
  void SetRegion(AtlasRegion* r);
};

struct BoundingBoxAttachment : VertexAttachment {
  explicit BoundingBoxAttachment(std::string n) : VertexAttachment(AttachmentType::BoundingBox, std::move(n)) {}
};

struct ClippingAttachment : VertexAttachment {
  int32_t endSlot = -1;
  explicit ClippingAttachment(std::string n) : VertexAttachment(AttachmentType::Clipping, std::move(n)) {}
};

// A path of cubic Bezier curves for path constraints (never drawn). Its vertices come in threes
// per anchor: the handle before it, the anchor, the handle after it. An open path runs from the
// first anchor to the last; a closed one goes on from the last back to the first.
struct PathAttachment : VertexAttachment {
  bool closed = false;
  bool constantSpeed = true;  // bones spread by arc length; else by `lengths`, curve by curve
  std::vector<float> lengths;  // the path's length at the end of each curve
  explicit PathAttachment(std::string n) : VertexAttachment(AttachmentType::Path, std::move(n)) {}
};

// A point and a direction in bone space (never drawn).
struct PointAttachment : Attachment {
  float x = 0, y = 0, rotation = 0;
  explicit PointAttachment(std::string n) : Attachment(AttachmentType::Point, std::move(n)) {}
  void ComputeWorldPosition(const Bone& bone, float& worldX, float& worldY) const;
  // The world angle in degrees of the point's direction.
  float ComputeWorldRotation(const Bone& bone) const;
};

// ---- Skeleton data ----
struct BoneData {
  int32_t index = 0;
  std::string name;
  BoneData* parent = nullptr;
  float length = 0, x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
  TransformMode transformMode = TransformMode::Normal;
  bool skinRequired = false;  // only skins that list the bone have it
};

struct SlotData {
  int32_t index = 0;
  std::string name;
  BoneData* boneData = nullptr;
  Color color;
  bool hasDark = false;
  Color darkColor{0, 0, 0, 0};
  std::string attachmentName;  // setup attachment, "" for none
  BlendMode blendMode = BlendMode::Normal;
};

// ---- Constraints (data) ----
// A constraint acts on its bones each time world transforms are updated, in the order of
// `order` among all constraints (see Skeleton::UpdateCache).
enum class ConstraintKind : uint8_t { Ik, Transform, Path };

struct ConstraintData {
  ConstraintKind kind;
  std::string name;
  int32_t order = 0;
  bool skinRequired = false;  // only skins that list the constraint have it
  std::vector<BoneData*> bones;
  explicit ConstraintData(ConstraintKind k) : kind(k) {}
};

// Turns one bone, or a parent and its child, so the chain's end reaches the target bone.
struct IkConstraintData : ConstraintData {
  BoneData* target = nullptr;
  int32_t bendDirection = 1;  // the child's turn relative to its parent: +1 positive, -1 negative
  bool compress = false, stretch = false, uniform = false;
  float mix = 1, softness = 0;
  IkConstraintData() : ConstraintData(ConstraintKind::Ik) {}
};

// Moves the bones' transforms toward the target bone's, plus offsets.
struct TransformConstraintData : ConstraintData {
  BoneData* target = nullptr;
  float rotateMix = 1, translateMix = 1, scaleMix = 1, shearMix = 1;
  float offsetRotation = 0, offsetX = 0, offsetY = 0, offsetScaleX = 0, offsetScaleY = 0, offsetShearY = 0;
  bool relative = false, local = false;
  TransformConstraintData() : ConstraintData(ConstraintKind::Transform) {}
};

enum class PositionMode : uint8_t { Fixed, Percent };
enum class SpacingMode : uint8_t { Length, Fixed, Percent };
enum class RotateMode : uint8_t { Tangent, Chain, ChainScale };

// Places the bones one after another along the path attachment its target slot shows.
struct PathConstraintData : ConstraintData {
  SlotData* target = nullptr;
  PositionMode positionMode = PositionMode::Percent;
  SpacingMode spacingMode = SpacingMode::Length;
  RotateMode rotateMode = RotateMode::Tangent;
  float offsetRotation = 0, position = 0, spacing = 0, rotateMix = 1, translateMix = 1;
  PathConstraintData() : ConstraintData(ConstraintKind::Path) {}
};

class Skin {
 public:
  explicit Skin(std::string name) : m_Name(std::move(name)) {}
  const std::string& Name() const { return m_Name; }
  void SetAttachment(int32_t slotIndex, const std::string& name, Attachment* attachment);
  Attachment* GetAttachment(int32_t slotIndex, const std::string& name) const;
  // Adds every attachment of `other` (same slot and name replace) and its bones and constraints.
  void AddSkin(const Skin& other);
  const std::map<std::pair<int32_t, std::string>, Attachment*>& Entries() const { return m_Entries; }
  // The skin-required bones and constraints the skin has (each once).
  std::vector<const BoneData*> bones;
  std::vector<const ConstraintData*> constraints;
  bool HasBone(const BoneData* bone) const;
  bool HasConstraint(const ConstraintData* constraint) const;

 private:
  std::string m_Name;
  std::map<std::pair<int32_t, std::string>, Attachment*> m_Entries;
};

struct EventData {
  std::string name;
  int32_t intValue = 0;
  float floatValue = 0;
  std::string stringValue;
};

struct Event {
  const EventData* data = nullptr;
  float time = 0;
  int32_t intValue = 0;
  float floatValue = 0;
  std::string stringValue;
  bool hasString = false;  // the key set its own string
};

struct Timeline;
struct Animation {
  std::string name;
  float duration = 0;
  std::vector<std::unique_ptr<Timeline>> timelines;
  Animation();
  ~Animation();
  // Poses the skeleton at `time` blended by alpha over the current pose; events whose key lies in
  // (lastTime, time] are appended to `events` when given.
  void Apply(Skeleton& skeleton, float lastTime, float time, bool loop, std::vector<const Event*>* events,
             float alpha) const;
  // The keys of the event timeline in key order; null when the animation has none.
  const std::vector<std::unique_ptr<Event>>* EventKeys() const;
};

class SkeletonData {
 public:
  std::vector<std::unique_ptr<BoneData>> bones;
  std::vector<std::unique_ptr<SlotData>> slots;
  std::vector<std::unique_ptr<Skin>> skins;
  Skin* defaultSkin = nullptr;
  std::vector<std::unique_ptr<EventData>> events;
  std::vector<std::unique_ptr<Animation>> animations;
  std::vector<std::unique_ptr<Attachment>> attachments;  // every attachment the skins hold
  std::vector<std::unique_ptr<IkConstraintData>> ikConstraints;
  std::vector<std::unique_ptr<TransformConstraintData>> transformConstraints;
  std::vector<std::unique_ptr<PathConstraintData>> pathConstraints;
  float x = 0, y = 0, width = 0, height = 0;
  std::string version;

  BoneData* FindBone(const std::string& name) const;
  int32_t FindBoneIndex(const std::string& name) const;
  SlotData* FindSlot(const std::string& name) const;
  int32_t FindSlotIndex(const std::string& name) const;
  Skin* FindSkin(const std::string& name) const;
  EventData* FindEvent(const std::string& name) const;
  Animation* FindAnimation(const std::string& name) const;
  IkConstraintData* FindIkConstraint(const std::string& name) const;
  TransformConstraintData* FindTransformConstraint(const std::string& name) const;
  PathConstraintData* FindPathConstraint(const std::string& name) const;
};

// Reads skeleton data from JSON text. The reader keeps the text of its last error.
class SkeletonJson {
 public:
  explicit SkeletonJson(Atlas* atlas) : m_Atlas(atlas) {}
  float scale = 1;
  // Null on failure (see Error()).
  SkeletonData* ReadSkeletonData(const char* text, size_t length);
  SkeletonData* ReadSkeletonData(const char* text);
  const std::string& Error() const { return m_Error; }

 private:
  Atlas* m_Atlas;
  std::string m_Error;
};

// ---- Skeletons ----
class Bone {
 public:
  Bone(const BoneData& data, Skeleton& skeleton, Bone* parent);
  const BoneData& data;
  Skeleton& skeleton;
  Bone* parent;
  std::vector<Bone*> children;
  // Local values.
  float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
  // Values of the last world transform.
  float ax = 0, ay = 0, arotation = 0, ascaleX = 1, ascaleY = 1, ashearX = 0, ashearY = 0;
  // World transform: [a b; c d] and the origin.
  float a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0;
  // False while the skin lacks this skin-required bone (or its parent is not active): it is not
  // updated and its slots show nothing.
  bool active = true;
  bool sorted = false;          // Skeleton::UpdateCache's marks
  bool constrainedNow = false;
  // False after a constraint changed the world transform directly, until the applied values are
  // worked out again from it (UpdateAppliedTransform).
  bool appliedValid = true;

  void SetToSetupPose();
  // The world transform from the local values.
  void UpdateWorldTransform();
  // The world transform from the given values, which become the applied values.
  void UpdateWorldTransformWith(float x, float y, float rotation, float scaleX, float scaleY, float shearX,
                                float shearY);
  // The applied values that would give the current world transform under the parent.
  void UpdateAppliedTransform();
  // The local rotation that turns the bone's x axis toward a world point, the other applied
  // values kept.
  float AimRotation(float targetX, float targetY) const;
  void WorldToLocal(float worldX, float worldY, float& localX, float& localY) const;
  void LocalToWorld(float localX, float localY, float& worldX, float& worldY) const;
  float WorldRotationX() const;
  float WorldRotationY() const;
  float WorldScaleX() const;
  float WorldScaleY() const;
};

class Slot {
 public:
  Slot(const SlotData& data, Bone& bone);
  const SlotData& data;
  Bone& bone;
  Color color;
  bool hasDark = false;
  Color darkColor{0, 0, 0, 0};
  Attachment* attachment = nullptr;
  // A deform timeline's vertices for `deformAttachment` (unweighted: positions in bone space;
  // weighted: offsets, one x, y pair per bone a vertex follows). They shape that attachment only
  // while it is the one shown; empty: the setup vertices.
  std::vector<float> deform;
  const Attachment* deformAttachment = nullptr;
  void SetToSetupPose();
};

// ---- Constraints ----
class IkConstraint {
 public:
  IkConstraint(const IkConstraintData& data, Skeleton& skeleton);
  const IkConstraintData& data;
  std::vector<Bone*> bones;  // one, or a parent and its child
  Bone* target;
  int32_t bendDirection;
  bool compress, stretch;
  float mix, softness;
  bool active = true;
  void SetToSetupPose();
  void Update();
};

class TransformConstraint {
 public:
  TransformConstraint(const TransformConstraintData& data, Skeleton& skeleton);
  const TransformConstraintData& data;
  std::vector<Bone*> bones;
  Bone* target;
  float rotateMix, translateMix, scaleMix, shearMix;
  bool active = true;
  void SetToSetupPose();
  void Update();
};

class PathConstraint {
 public:
  PathConstraint(const PathConstraintData& data, Skeleton& skeleton);
  const PathConstraintData& data;
  std::vector<Bone*> bones;
  Slot* target;
  float position, spacing, rotateMix, translateMix;
  bool active = true;
  void SetToSetupPose();
  void Update();

 private:
  // Scratch kept between updates: the path's world vertices, the arc lengths and the bones'
  // places (x, y, tangent angle).
  std::vector<float> m_World, m_Lengths, m_Places, m_Spaces;
};

// The longest update order a skeleton may have: a file whose constraints would make the
// skeleton update more bones and constraints than this fails to read.
constexpr size_t kMaxUpdateCache = 1u << 17;

class Skeleton {
 public:
  explicit Skeleton(const SkeletonData& data);
  const SkeletonData& data;
  std::vector<std::unique_ptr<Bone>> bones;
  std::vector<std::unique_ptr<Slot>> slots;
  std::vector<Slot*> drawOrder;
  std::vector<std::unique_ptr<IkConstraint>> ikConstraints;
  std::vector<std::unique_ptr<TransformConstraint>> transformConstraints;
  std::vector<std::unique_ptr<PathConstraint>> pathConstraints;
  Skin* skin = nullptr;
  Color color;
  float x = 0, y = 0, scaleX = 1, scaleY = 1;

  // One step of the update order: a bone's world transform or a constraint.
  struct UpdateStep {
    enum Kind : uint8_t { BoneStep, IkStep, TransformStep, PathStep } kind;
    void* what;
  };
  // Bones and constraints in the order world transforms are made: constraints by `order`, each
  // after the bones it reads and moves, the children of the bones it moves after it. Made again
  // whenever the skin changes (it decides which bones and constraints are active).
  std::vector<UpdateStep> updateCache;
  // Set when the order grew past kMaxUpdateCache steps (or took as long to work out): it is cut
  // short there. The reader turns such files away.
  bool updateCacheTooLong = false;
  void UpdateCache();

  void UpdateWorldTransform();
  void SetToSetupPose();
  void SetBonesToSetupPose();
  void SetSlotsToSetupPose();
  // Shows the skin (null for none). From no skin, each slot takes its setup attachment from the
  // new skin; from another skin, slots that show an attachment of the old skin take the new
  // skin's attachment of that name.
  void SetSkin(Skin* newSkin);
  // False when the data has no skin of that name.
  bool SetSkin(const std::string& name);
  // The skin's attachment, else the default skin's; null when neither holds it.
  Attachment* GetAttachment(int32_t slotIndex, const std::string& name) const;
  // False when the slot or the attachment is not found.
  bool SetAttachment(const std::string& slotName, const std::string& attachmentName);
  Bone* FindBone(const std::string& name) const;
  Slot* FindSlot(const std::string& name) const;
  int32_t FindSlotIndex(const std::string& name) const;
  IkConstraint* FindIkConstraint(const std::string& name) const;
  TransformConstraint* FindTransformConstraint(const std::string& name) const;
  PathConstraint* FindPathConstraint(const std::string& name) const;

 private:
  void SortBone(Bone* bone);
  void ResetChildren(const Bone& bone);
  void AddStep(UpdateStep::Kind kind, void* what);
  size_t m_CacheWork = 0;
  std::vector<Bone*> m_SortScratch;
};

// ---- Animation state ----
struct TrackEntry;
class AnimationState;
enum EventType { EVENT_START = 0, EVENT_INTERRUPT = 1, EVENT_END = 2, EVENT_COMPLETE = 3, EVENT_DISPOSE = 4,
                 EVENT_EVENT = 5 };
using AnimationStateListener = void (*)(AnimationState* state, int type, TrackEntry* entry, const Event* event);

struct TrackEntry {
  const Animation* animation = nullptr;
  bool loop = false;
  int32_t trackIndex = 0;
  float trackTime = 0;
  float lastTime = -1;  // track time of the last apply (events after it fire)
  float timeScale = 1;
  float mixTime = 0, mixDuration = 0;
  TrackEntry* mixingFrom = nullptr;
  ~TrackEntry() { delete mixingFrom; }
};

// Mix durations between animations (default mix 0).
class AnimationStateData {
 public:
  explicit AnimationStateData(const SkeletonData& data) : skeletonData(data) {}
  const SkeletonData& skeletonData;
  float defaultMix = 0;
  void SetMix(const Animation* from, const Animation* to, float duration);
  bool SetMix(const std::string& from, const std::string& to, float duration);
  float GetMix(const Animation* from, const Animation* to) const;
  const std::map<std::pair<const Animation*, const Animation*>, float>& Entries() const { return m_Mixes; }

 private:
  std::map<std::pair<const Animation*, const Animation*>, float> m_Mixes;
};

class AnimationState {
 public:
  explicit AnimationState(AnimationStateData& data);
  ~AnimationState();
  AnimationState(const AnimationState&) = delete;
  AnimationState& operator=(const AnimationState&) = delete;

  AnimationStateData& data;
  std::vector<TrackEntry*> tracks;  // null for an empty track
  AnimationStateListener listener = nullptr;
  void* rendererObject = nullptr;

  // The new entry mixes from the track's current one for the table's mix duration.
  TrackEntry* SetAnimation(int32_t track, const Animation* animation, bool loop);
  TrackEntry* SetAnimation(int32_t track, const std::string& name, bool loop);
  // The empty animation: the track fades out of its current pose over mixDuration.
  TrackEntry* SetEmptyAnimation(int32_t track, float mixDuration);
  TrackEntry* GetCurrent(int32_t track) const;
  void ClearTrack(int32_t track);
  void ClearTracks();
  void Update(float delta);
  // Poses the skeleton; true when any track applied. User events go to the listener (type 5).
  bool Apply(Skeleton& skeleton);
  static const Animation* EmptyAnimation();

 private:
  void ApplyEntry(Skeleton& skeleton, TrackEntry* entry, float alpha, bool fireEvents);
  std::vector<const Event*> m_Events;
};

// ---- Bounds ----
struct BoundsPolygon {
  std::vector<float> vertices;  // x, y pairs
  bool ContainsPoint(float x, float y) const;  // even-odd rule
  bool IntersectsSegment(float x1, float y1, float x2, float y2) const;
};

class SkeletonBounds {
 public:
  std::vector<BoundingBoxAttachment*> boundingBoxes;
  std::vector<BoundsPolygon> polygons;
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
  // The polygons of every bounding-box attachment the slots show, and their box.
  void Update(const Skeleton& skeleton, bool updateBox);
  bool BoxContainsPoint(float x, float y) const;
  bool BoxIntersectsSegment(float x1, float y1, float x2, float y2) const;
  // The first polygon's attachment that contains the point / crosses the segment, or null.
  BoundingBoxAttachment* ContainsPoint(float x, float y) const;
  BoundingBoxAttachment* IntersectsSegment(float x1, float y1, float x2, float y2) const;
  void ComputeBox();
};

// True when segment (x1, y1)-(x2, y2) crosses segment (x3, y3)-(x4, y4).
bool SegmentsCross(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4);

// ---- Clipping ----
// Clips triangles against the polygon of a clipping attachment (split into triangles, so concave
// outlines clip correctly) from its slot up to its end slot.
class SkeletonClipping {
 public:
  void ClipStart(const Slot& slot, const ClippingAttachment& clip);
  void ClipEnd(const Slot& slot);  // ends when the slot is the clip's end slot
  void ClipEnd();
  bool IsClipping() const { return m_Active; }
  // Clipped copies of (x, y) vertices, their uvs and triangles land in the outputs.
  void ClipTriangles(const float* vertices, const uint16_t* triangles, size_t triangleIndexCount, const float* uvs,
                     int stride = 2);
  std::vector<float> clippedVertices, clippedUVs;
  std::vector<uint16_t> clippedTriangles;

 private:
  bool m_Active = false;
  int32_t m_EndSlot = -1;
  std::vector<float> m_Pieces;  // convex clip triangles, 6 floats each, counter-clockwise
};

}  // namespace skel
