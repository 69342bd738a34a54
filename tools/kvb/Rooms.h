// ROOM records for the builder: the room record (record versions 1 to 4; the physics words from
// header version 6), its views, its 48-byte placed-instance records and its creation order, with
// empty layer and sequence lists. Also where the header keeps the room order, by header version.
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
};

// The offset of the room order's count in a header of that version.
uint32_t HeaderRoomOrderOffset(uint8_t version);

// Empty slots (nullopt) are written as offset 0.
void WriteRooms(const GameBuilder& b, Out& out);

}  // namespace kvb
