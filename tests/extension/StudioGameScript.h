// What the studio end-to-end games share: a package naming one studio class, and the Social
// event's line of the keys its map holds.
#pragma once
#include <string>
#include <vector>

#include "support/ExtensionChunk.h"

namespace studio_game {

// A package whose one file and class are the studio class, with its functions.
inline kvb::ExtensionPackageRecord Package(const char* className, std::vector<kvb::ExtensionFunctionRecord> functions) {
  return ExtPackage(className, {ExtFile((std::string(className) + ".ext").c_str(), std::move(functions))}, className);
}

// Shows "social" followed by key=value for each key of the event's map.
inline std::string ShowSocialMap(const std::vector<const char*>& keys) {
  std::string code = "push.s \"social\"\nconv.s.v\n";
  for (const char* key : keys) {
    code += std::string("push.s \" ") + key + "=\"\nconv.s.v\nadd.v.v\n";
    code += std::string("push.s \"") + key +
            "\"\nconv.s.v\npush.v builtin.async_load\ncall.i ds_map_find_value 2\ncall.i string 1\nadd.v.v\n";
  }
  return code + "call.i show_debug_message 1\npopz.v\nexit\n";
}

}  // namespace studio_game
