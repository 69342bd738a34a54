// A sprite's nine-slice settings: four borders cut each frame into a 3 x 3 grid whose edges and
// centre stretch (mode 0), repeat (1), mirror (2), repeat once then blank (3) or hide (4).
// So far the record's fields; the script-visible struct and its drawing come later.
#pragma once
#include <cstdint>

class NineSlice {
 public:
  enum Area { kLeft, kTop, kRight, kBottom, kCentre };
  enum Mode { kStretch, kRepeat, kMirror, kBlankRepeat, kHide };
  // The 40-byte record: int32 left, top, right, bottom, enabled, then five tile modes.
  static constexpr uint32_t kRecordSize = 40;

  virtual ~NineSlice() = default;

  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool enabled = false;
  int32_t tilemode[5] = {};
  bool changed = true;
};

NineSlice* NineSlice_Create();
