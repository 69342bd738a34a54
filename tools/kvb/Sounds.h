// SOND, AGRP and AUDO for the builder, and the audio group files written beside game.ios.
// A sound's data image is a WAV image or Ogg Vorbis data; it is stored as its byte count followed
// by the bytes, in the AUDO chunk for group 0 and in the group's own file for every other group.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvb {

class GameBuilder;
class Out;

struct SoundRecord {
  std::string name;
  uint32_t kind = 0;       // 100: streamed from its own file (fileName)
  std::string fileName;    // of a streamed sound
  float volume = 1.0f;
  int32_t groupId = 0;
  int32_t indexInGroup = 0;
  float duration = 0.0f;
};

struct AudioGroupRecord {
  std::string name;
  std::string fileName;  // the group file's name in the bundle (none for group 0)
  // The data images by index within the group (nullopt: no data, written as offset 0).
  std::vector<std::optional<std::vector<uint8_t>>> images;
};

// Empty slots (nullopt) are written as offset 0.
void WriteSounds(const GameBuilder& b, Out& out);
void WriteAudioGroups(const GameBuilder& b, Out& out);
// Group 0's images.
void WriteAudioData(const GameBuilder& b, Out& out);
// The file of a group other than 0: "FORM", size, "AUDO", chunk size, count, offsets, images.
std::vector<uint8_t> AudioGroupFile(const AudioGroupRecord& group);
// The name the runner looks a bundle file up by: lower case, an underscore for each space.
std::string BundleFileName(const std::string& name);

}  // namespace kvb
