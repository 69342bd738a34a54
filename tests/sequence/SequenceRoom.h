// The room most sequence games play in: the game's only room, first in the room order, with one
// assets layer (id 7) that holds one sequence element.
#pragma once

#include <string>

#include "kvb/GameBuilder.h"
#include "kvb/Rooms.h"

inline kvb::RoomRecord& StartSequenceRoom(kvb::GameBuilder& b, const std::string& room, const std::string& layer,
                                          const kvb::RoomLayerSequence& element) {
  kvb::RoomLayer assets;
  assets.name = layer;
  assets.id = 7;
  assets.type = kvb::kLayerAssets;
  assets.sequences = {element};
  kvb::RoomRecord r;
  r.name = room;
  r.layers = {assets};
  b.rooms = {r};
  b.header.roomOrder = {0};
  return *b.rooms.front();
}
