#include "extension/studio/StudioCore.h"

void Studio_RegisterAnalytics();
void Studio_RegisterAds();
void Studio_RegisterDevice();

void Studio_RegisterClasses() {
  static const bool registered = [] {
    Studio_RegisterAnalytics();
    Studio_RegisterAds();
    Studio_RegisterDevice();
    return true;
  }();
  (void)registered;
}
