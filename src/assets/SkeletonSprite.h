// A skeleton sprite's shared skeleton data and atlas. The skeleton runtime is not built yet, so
// no skeleton loads: every one is invalid and the sprite keeps its type with no usable skeleton.
#pragma once
#include <cstdint>

class CSprite;

class CSkeletonSprite {
 public:
  // Versions 0 and 1: one texture page described by three words (unused, width, height).
  bool LoadEmbeddedSinglePage(const char* json, const char* atlas, int32_t jsonLength, int32_t atlasLength,
                              const int32_t pageWords[3]);
  // Versions 2 and 3: `pageCount` pages whose texture-page entries are the sprite's `tpes`.
  bool LoadEmbedded(const char* json, const char* atlas, int32_t jsonLength, int32_t atlasLength, int32_t pageCount,
                    CSprite* sprite);
  bool IsValid() const { return false; }
};

// The last error text of the skeleton glue; the loaders write into it.
char* Skeleton_LastErrorText();
constexpr int32_t kSkeletonErrorTextSize = 1024;
