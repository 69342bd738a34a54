#include "assets/SkeletonSprite.h"

namespace {
char g_SkeletonErrorText[kSkeletonErrorTextSize] = "";
}

char* Skeleton_LastErrorText() { return g_SkeletonErrorText; }

bool CSkeletonSprite::LoadEmbeddedSinglePage(const char*, const char*, int32_t, int32_t, const int32_t[3]) {
  return false;
}

bool CSkeletonSprite::LoadEmbedded(const char*, const char*, int32_t, int32_t, int32_t, CSprite*) { return false; }
