// PATH records for the builder: name, kind (1 smooth, anything else straight), closed flag,
// precision as stored, and the control points {x, y, speed}.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kvb {

class GameBuilder;
class Out;

struct PathPointRecord {
  float x = 0, y = 0;
  float speed = 100;
};

struct PathRecord {
  std::string name;
  int32_t kind = 0;
  int32_t closed = 0;
  int32_t precision = 4;
  std::vector<PathPointRecord> points;
};

// Empty slots (nullopt) are written as offset 0.
void WritePaths(const GameBuilder& b, Out& out);

}  // namespace kvb
