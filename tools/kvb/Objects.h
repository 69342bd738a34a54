// OBJT records for the builder, in the three layouts the header version selects: below 6 no
// physics block, 6 to 8 the block without friction, awake and kinematic, 9 and up the whole block.
#pragma once
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kvb {

class GameBuilder;
class Out;

// One event entry: its type list and number, and the CODE entry its first action runs (-1: an
// action without code; `actions` 0 writes no action at all).
struct ObjectEvent {
  int32_t type = 0;
  int32_t number = 0;
  int code = -1;
  uint32_t actions = 1;
};

struct ObjectRecord {
  std::string name{};
  int32_t sprite = -1;
  bool visible = true, managed = false, solid = false, persistent = false;
  int32_t depth = 0;
  int32_t parent = -1;
  int32_t mask = -1;
  bool physics = false, sensor = false;
  int32_t shape = 0, group = 0;
  float density = 0.5f, restitution = 0.1f, linearDamping = 0.1f, angularDamping = 0.1f;
  float friction = 0.2f;                        // version 9 and later
  bool awake = true, kinematic = false;         // version 9 and later
  std::vector<std::pair<float, float>> vertices{};
  std::vector<ObjectEvent> events{};
  uint32_t eventTypes = 15;                     // lists written, one per type 0 .. eventTypes - 1
};

// Empty slots (nullopt) are written as offset 0.
void WriteObjects(const GameBuilder& b, Out& out);
// The OBJT chunk in the dump's words; `version` is the header's (the record layout).
void DumpObjects(std::span<const uint8_t> file, uint64_t payload, uint64_t length, int version, std::ostream& out);

}  // namespace kvb
