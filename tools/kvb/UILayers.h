// UILR records for the builder: UI layers, each a tree of flex nodes whose leaves hold elements
// (instances, sequences, sprites, texts). Every offset in the chunk counts from the start of the
// file; names and texts go to the string table.
#pragma once
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvb {

class GameBuilder;
class Out;

struct UILength {
  float value = 0;
  uint32_t unit = 0;  // 0 undefined, 1 point, 2 percent, 3 auto
};

// The 64-byte container style block (Yoga's enumeration values).
struct UIContainerStyle {
  uint32_t alignItems = 4, flexDirection = 0, flexWrap = 0, alignContent = 1;
  float rowGap = NAN, columnGap = NAN;
  UILength padding[4];  // left, right, top, bottom
  uint32_t justifyContent = 0, direction = 0;
};

struct UIFlexFlags {
  bool visible = true;
  int32_t anchor = 0;
  bool stretchWidth = false, stretchHeight = false, tileHorizontal = false, tileVertical = false, keepAspect = false;
};

struct UIInstanceElementRecord {
  int32_t x = 0, y = 0, objectIndex = 0, instanceId = -1;
  int32_t createCode = -1;  // CODE entry, -1 none
  float scaleX = 1, scaleY = 1, imageSpeed = 1;
  int32_t imageIndex = 0;
  uint32_t colour = 0xFFFFFFFF;
  float angle = 0;
  int32_t preCreateCode = -1;
  UIFlexFlags flex;
};

// Sequence (type 4) and sprite (type 5) elements share the layout.
struct UISpriteElementRecord {
  std::string name;
  int32_t index = 0;  // sequence or sprite
  int32_t x = 0, y = 0;
  float scaleX = 1, scaleY = 1;
  uint32_t colour = 0xFFFFFFFF;
  float imageSpeed = 1;
  uint32_t speedType = 0;
  float headOrImage = 0;
  float angle = 0;
  UIFlexFlags flex;
};

struct UITextElementRecord {
  std::string name;
  int32_t x = 0, y = 0, font = 0;
  float scaleX = 1, scaleY = 1, angle = 0;
  uint32_t colour = 0xFFFFFFFF;
  float originX = 0, originY = 0;
  std::string text;  // empty: offset 0
  int32_t alignment = 0;
  float charSpacing = 0, lineSpacing = 0, paragraphSpacing = 0, frameWidth = 0, frameHeight = 0;
  bool wrap = false, wrapMode = false;
  int32_t origin = 0;
  UIFlexFlags flex;
};

struct UIFlexNodeProps {
  std::string name;
  UILength width, height, minWidth, minHeight, maxWidth, maxHeight, left, right, top, bottom;
  bool clip = false;
  uint32_t positionType = 1, alignSelf = 0;
  UILength margin[4];  // left, right, top, bottom
  float grow = 0, shrink = 0;
  UIContainerStyle style;
};

// A node record: type 1 a flex node with children; 3 to 6 an element; any other type is written
// with the flex layout (a damaged record for the loader to refuse).
struct UINodeRecord {
  uint32_t type = 1;
  UIFlexNodeProps flex;
  UIInstanceElementRecord instance;
  UISpriteElementRecord sprite;  // types 4 and 5
  UITextElementRecord text;
  std::vector<UINodeRecord> children;
};

struct UILayerRecord {
  uint32_t recordType = 0;  // the node type word; anything but 0 is skipped by the loader
  std::string name;
  uint32_t layerType = 1;  // 1 GUI, 2 views
  bool visible = true;
  UIContainerStyle style;
  std::vector<UINodeRecord> children;
};

// Empty slots (nullopt) are written as offset 0.
void WriteUILayers(const GameBuilder& b, Out& out);

}  // namespace kvb
