/*
 * Calls the studio's nine register functions once per process: the calls sit in the initializer of
 * a function-local static, which C++ runs a single time even if several threads arrive together.
 */
#include "extension/studio/StudioCore.h"

void Studio_RegisterAnalytics();
void Studio_RegisterAds();
void Studio_RegisterDevice();
void Studio_RegisterRemoteAssets();
void Studio_RegisterPromotion();
void Studio_RegisterOfferWall();
void Studio_RegisterPlayAds();
void Studio_RegisterSignIn();
void Studio_RegisterTextRender();

void Studio_RegisterClasses() {
  static const bool registered = [] {
    Studio_RegisterAnalytics();
    Studio_RegisterAds();
    Studio_RegisterDevice();
    Studio_RegisterRemoteAssets();
    Studio_RegisterPromotion();
    Studio_RegisterOfferWall();
    Studio_RegisterPlayAds();
    Studio_RegisterSignIn();
    Studio_RegisterTextRender();
    return true;
  }();
  (void)registered;
}
