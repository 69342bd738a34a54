// What tests and the host see of kv_iron_source objects beyond the game's calls.
#pragma once
#include <optional>

class PlatformObject;

// The banner's centre in points, as its last placement set it (none without a placement).
struct BannerCentre {
  double x = 0, y = 0;
};
std::optional<BannerCentre> IronSource_BannerCentre(PlatformObject* ironSource);
bool IronSource_Initialized(PlatformObject* ironSource);
