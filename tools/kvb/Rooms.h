// ROOM records for the builder: the room record (record versions 1 to 4; the physics words from
// header version 6), its views, its 48-byte placed-instance records, its creation order and its
// layer list (layer records with their effect properties and type data), with an empty sequence
// list. Also where the header keeps the room order, by header version.
#pragma once
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace kvb {

class GameBuilder;
class Out;

struct RoomView {
  bool visible = false;
  int32_t x = 0, y = 0, width = 640, height = 480;
  int32_t portX = 0, portY = 0, portWidth = 640, portHeight = 480;
  int32_t borderX = 32, borderY = 32, speedX = -1, speedY = -1;
  int32_t follow = -1;
};

struct RoomInstance {
  int32_t x = 0, y = 0;
  int32_t object = 0;
  int32_t id = 0;
  int creationCode = -1;   // CODE entry, -1: none
  float xScale = 1, yScale = 1, imageSpeed = 1;
  int32_t imageIndex = 0;
  uint32_t colour = 0xFFFFFFFF;
  float angle = 0;
  int preCreateCode = -1;  // CODE entry, -1: none
};

// Layer types of a layer record.
enum RoomLayerType : int32_t {
  kLayerBackground = 1,
  kLayerInstances = 2,
  kLayerAssets = 3,
  kLayerTilemap = 4,
  kLayerEffect = 6,
};

struct RoomLayerProperty {
  int32_t type = 0;  // 0 number, 1 colour ("#AABBGGRR"), 2 string
  std::string name;
  std::optional<std::string> value;  // nullopt: offset 0
};

struct RoomLayerBackground {
  bool visible = true, foreground = false;
  int32_t sprite = -1;
  bool htiled = false, vtiled = false, stretch = false;
  uint32_t colour = 0xFFFFFFFF;  // alpha in the top byte
  float imageIndex = 0, imageSpeed = 1;
  int32_t speedType = 0;
};

struct RoomLayerTile {  // 48 bytes
  int32_t x = 0, y = 0, sprite = -1;
  int32_t left = 0, top = 0, width = 0, height = 0;
  int32_t depth = 0, id = 0;
  float xScale = 1, yScale = 1;
  uint32_t colour = 0xFFFFFFFF;
};

struct RoomLayerSprite {  // 44 bytes
  std::string name;
  int32_t sprite = -1, x = 0, y = 0;
  float xScale = 1, yScale = 1;
  uint32_t colour = 0xFFFFFFFF;
  float imageSpeed = 1;
  int32_t speedType = 0;
  float imageIndex = 0, angle = 0;
};

struct RoomLayerSequence {  // 44 bytes
  std::string name;
  int32_t sequence = -1, x = 0, y = 0;
  float xScale = 1, yScale = 1;
  uint32_t colour = 0xFFFFFFFF;
  float speed = 1;
  int32_t speedType = 0;
  float headPosition = 0, angle = 0;
};

struct RoomLayerParticle {  // 36 bytes
  std::string name;
  int32_t system = -1, asset = -1, x = 0, y = 0;
  float xScale = 1, yScale = 1;
  uint32_t colour = 0xFFFFFFFF;
  float angle = 0;
};

struct RoomLayerText {  // 80 bytes
  std::string name;
  int32_t x = 0, y = 0, font = -1;
  float xScale = 1, yScale = 1, angle = 0;
  uint32_t colour = 0xFFFFFFFF;
  float xOrigin = 0, yOrigin = 0;
  std::string text;
  int32_t alignment = 0;
  float charSpacing = 0, lineSpacing = 0, paragraphSpacing = 0, frameWidth = -1, frameHeight = -1;
  bool wrap = false;
  int32_t wrapMode = 0, origin = 0;
};

struct RoomLayer {
  std::string name{};
  int32_t id = 0;
  int32_t type = kLayerInstances;  // any other number writes a record with no type data
  int32_t depth = 0;
  float x = 0, y = 0, hspeed = 0, vspeed = 0;
  bool visible = true, effectEnabled = true;
  std::string effectType{};  // empty: none
  std::vector<RoomLayerProperty> properties{};
  RoomLayerBackground background{};          // type 1
  std::vector<int32_t> instances{};          // type 2: placed instance ids
  std::vector<RoomLayerTile> tiles{};        // type 3: the five asset lists
  std::vector<RoomLayerSprite> sprites{};
  std::vector<RoomLayerSequence> sequences{};
  std::vector<RoomLayerParticle> particles{};
  std::vector<RoomLayerText> texts{};
  int32_t tileset = -1, cellsWide = 0, cellsHigh = 0;  // type 4: header
  std::vector<uint8_t> cellStream{};                  // type 4: written as given
  bool missing = false;  // the list holds offset 0 in this record's place
};

struct RoomRecord {
  std::string name, caption;
  int32_t width = 640, height = 480, speed = 30;
  bool persistent = false;
  int creationCode = -1;   // CODE entry, -1: none
  uint32_t flags = 0;      // bit 0 views on, bit 1 clear per view, bit 2 do not clear the display
  int32_t version = 4;     // record version (flags word >> 16)
  std::vector<RoomView> views;
  std::vector<RoomInstance> instances;
  // Written from version 4; nullopt: the instances' ids in record order.
  std::optional<std::vector<int32_t>> creationOrder;
  bool physics = false;
  float gravityX = 0, gravityY = 10, pixelsPerMetre = 0.1f;
  // Entries of the old background and tile lists (a current runner refuses non-empty ones).
  uint32_t backgrounds = 0, tiles = 0;
  // Written from version 2.
  std::vector<RoomLayer> layers;
};

// A tilemap's cells (row by row) as the compressed cell runs of a tilemap layer: a control byte
// 0x80 + n - 1 and one word repeat that word n times (n up to 128), a control byte n below 0x80
// and n words copy them.
std::vector<uint8_t> EncodeTileRuns(std::span<const uint32_t> cells);

// The offset of the room order's count in a header of that version.
uint32_t HeaderRoomOrderOffset(uint8_t version);

// Empty slots (nullopt) are written as offset 0.
void WriteRooms(const GameBuilder& b, Out& out);

}  // namespace kvb
