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
};

struct KitSlot {
  std::string name, bone, attachment{};
  std::string color = "ffffffff";
  std::string blend = "normal";
};

// One attachment of a skin: a region (size and offset) or a bounding box (vertices in bone space).
struct KitAttachment {
  std::string slot, name;
  std::string type = "region";  // "region", "boundingbox" or "clipping"
  float x = 0, y = 0, rotation = 0, width = 16, height = 16;
  std::vector<float> vertices{};
  std::string end{};  // clipping: the last slot clipped
};

struct KitSkin {
  std::string name = "default";
  std::vector<KitAttachment> attachments{};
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

struct KitAnimation {
  std::string name;
  std::vector<KitBoneTimeline> bones{};
  std::vector<KitEventKey> events{};
};

struct KitSkeleton {
  std::vector<KitBone> bones{};
  std::vector<KitSlot> slots{};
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
