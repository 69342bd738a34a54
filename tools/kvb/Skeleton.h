// The builder's side of skeleton sprites: its own writer of the kit's two texts (a JSON skeleton
// of format 3.8 and a text atlas) and the scrambling the data file stores them with.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kvb {

// The scrambling of the texts in SPRT records: stored = plain + k, then k = k + k * k (mod 256),
// from the same seed byte as the runner's reader.
constexpr uint8_t kSkeletonSeed = 0x5B;
std::string ScrambleSkeletonText(const std::string& plain);

struct KitRegion {
  std::string name;
  int32_t x = 0, y = 0, width = 16, height = 16;
  bool rotate = false;
};

struct KitPage {
  std::string name;  // the image file
  int32_t width = 64, height = 64;
  bool premultiplied = false;
  std::vector<KitRegion> regions{};
};

// A text atlas of the pages.
std::string WriteKitAtlas(const std::vector<KitPage>& pages);

struct KitBone {
  std::string name, parent{};
  float length = 0, x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1;
  bool skin = false;  // only skins that list it have the bone
};

struct KitSlot {
  std::string name, bone, attachment{};
  std::string color = "ffffffff";
  std::string blend = "normal";
};

// One attachment of a skin: a region (size and offset), a point (offset and rotation), or a
// bounding box, clipping polygon or path (vertices in bone space; a path's come in threes per
// anchor: handle before, anchor, handle after).
struct KitAttachment {
  std::string slot, name;
  std::string type = "region";  // "region", "boundingbox", "clipping", "path" or "point"
  float x = 0, y = 0, rotation = 0, width = 16, height = 16;
  std::vector<float> vertices{};
  std::string end{};  // clipping: the last slot clipped
  bool closed = false, constantSpeed = true;  // path
  std::vector<float> lengths{};               // path: its length at the end of each curve
};

struct KitSkin {
  std::string name = "default";
  std::vector<KitAttachment> attachments{};
  // The skin-required bones and constraints the skin has.
  std::vector<std::string> bones{}, ik{}, transform{}, path{};
};

// Constraints, applied in `order` among them all.
struct KitIk {
  std::string name;
  int32_t order = 0;
  std::vector<std::string> bones{};  // one, or a parent and its child
  std::string target{};
  float mix = 1, softness = 0;
  bool bendPositive = true, compress = false, stretch = false, uniform = false, skin = false;
};

struct KitTransform {
  std::string name;
  int32_t order = 0;
  std::vector<std::string> bones{};
  std::string target{};
  float rotation = 0, x = 0, y = 0, scaleX = 0, scaleY = 0, shearY = 0;  // offsets
  float rotateMix = 1, translateMix = 1, scaleMix = 1, shearMix = 1;
  bool local = false, relative = false, skin = false;
};

struct KitPath {
  std::string name;
  int32_t order = 0;
  std::vector<std::string> bones{};
  std::string target{};  // the slot showing the path
  std::string positionMode = "percent", spacingMode = "length", rotateMode = "tangent";
  float rotation = 0, position = 0, spacing = 0, rotateMix = 1, translateMix = 1;
  bool skin = false;
};

struct KitEvent {
  std::string name;
  int32_t intValue = 0;
  float floatValue = 0;
  std::string stringValue{};
};

struct KitKey {
  float time = 0;
  float value = 0, value2 = 0;
};

struct KitEventKey {
  float time = 0;
  std::string name;
  bool ownString = false;
  std::string stringValue{};
};

struct KitBoneTimeline {
  std::string bone;
  std::string kind = "rotate";  // "rotate" (value), "translate" / "scale" (value, value2)
  std::vector<KitKey> keys{};
};

struct KitConstraintKey {
  float time = 0;
  std::vector<float> values{};  // in the order the timeline's kind names them
  bool bendPositive = true;     // IK keys
};

// Keys of one constraint: "ik" (mix, softness), "transform" (rotateMix, translateMix, scaleMix,
// shearMix), or for a path constraint "position" (position), "spacing" (spacing) or "mix"
// (rotateMix, translateMix).
struct KitConstraintTimeline {
  std::string constraint;
  std::string kind = "ik";
  std::vector<KitConstraintKey> keys{};
};

struct KitAnimation {
  std::string name;
  std::vector<KitBoneTimeline> bones{};
  std::vector<KitEventKey> events{};
  std::vector<KitConstraintTimeline> constraints{};
};

struct KitSkeleton {
  std::vector<KitBone> bones{};
  std::vector<KitSlot> slots{};
  std::vector<KitIk> ik{};
  std::vector<KitTransform> transform{};
  std::vector<KitPath> path{};
  std::vector<KitSkin> skins{};
  std::vector<KitEvent> events{};
  std::vector<KitAnimation> animations{};
};

// The JSON text of the skeleton.
std::string WriteKitJson(const KitSkeleton& skeleton);

// A file a game reads from its bundle or save area: the name inside the folder, the bytes.
struct BundleFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The runner's raw page image: "RAW ", int32 width, int32 height, a word not used, then the
// RGBA pixels (rows top first).
std::vector<uint8_t> EncodeRawImage(const uint8_t* rgba, int32_t width, int32_t height);

// The files of a skeleton that sprite_add and sprite_add_ext load: "<name>.json",
// "<name>.atlas" and, for each page, its image file filled with `pageColour` (0xAABBGGRR) in the
// raw form (or the bytes given in `pageImages`, by page).
std::vector<BundleFile> SkeletonBundle(const std::string& name, const KitSkeleton& skeleton,
                                       const std::vector<KitPage>& pages, uint32_t pageColour,
                                       const std::vector<std::vector<uint8_t>>& pageImages = {});

// Writes the files into the folder (a path ending in a separator, or ""), making the folders on
// the way; false when one could not be written.
bool WriteBundleFiles(const std::string& folder, const std::vector<BundleFile>& files);

}  // namespace kvb
