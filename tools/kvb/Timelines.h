// TMLN records for the builder: a name and moments {time, event entry}. A moment's event entry
// has the layout of an object's event entry {i32 number, u32 action count, action offsets}, whose
// first action names the CODE entry it runs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kvb {

class GameBuilder;
class Out;

struct TimelineMoment {
  int32_t time = 0;
  int code = -1;          // CODE entry of the first action; -1: an action without code
  uint32_t actions = 1;   // 0 writes an entry without actions
  bool noEntry = false;   // writes event offset 0
};

struct TimelineRecord {
  std::string name;
  std::vector<TimelineMoment> moments;  // written in this order (the loader keeps it)
};

// Empty slots (nullopt) are written as offset 0.
void WriteTimelines(const GameBuilder& b, Out& out);

}  // namespace kvb
