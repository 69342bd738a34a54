// Sequence and curve assets for the builder: SEQN (sequences with message keyframes, track trees,
// event functions and moments) and ACRV (named animation curves). Curves embedded in SEQN (owned
// by tracks, or held by real, colour and audio-effect keyframes) have the ACRV layout without the
// name. Empty slots (nullopt) are written as offset 0. Every keyframe list starts at the next
// multiple of 4 from the start of the file.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvb {

class GameBuilder;
class Out;

struct CurvePointRecord {
  float posx = 0, value = 0;
  float inX = 0, inY = 0, outX = 0, outY = 0;  // Bezier handles, as offsets from the point
};

struct CurveChannelRecord {
  std::string name{};
  int32_t type = 0;  // 0 linear, 1 Catmull-Rom, 2 Bezier
  int32_t iterations = 16;
  std::vector<CurvePointRecord> points{};
  std::optional<int32_t> pointCount{};  // written in place of points.size() when set (bad-input tests)
};

// A curve: the ACRV record (with a name) or the embedded form (no name).
struct CurveRecord {
  std::string name{};
  uint32_t unread = 0;
  std::vector<CurveChannelRecord> channels{};
  std::optional<int32_t> channelCount{};  // written in place of channels.size() when set
};

// One channel record of a keyframe. Which fields are written depends on the list's kind:
// graphic, instance, particle, sequence and sprite-frames lists write `index`; audio `sound`,
// `emitter`, `playbackMode`; real and audio-effect `value`, colour `colour`, then `curveEmbedded`,
// `curveIndex` and, when curveEmbedded is non-zero, `curve`; bool `boolWord`; string `text`;
// text `text`, `wrap`, `alignment`, `fontIndex`, `wrapMode`, `origin`; message events the count
// and `messages`; moments `momentCount` and, when it is 1 or more, `function`.
struct KeyframeChannelRecord {
  int32_t channel = 0;
  int32_t index = -1;
  int32_t sound = -1, emitter = -1, playbackMode = 0;
  float value = 0;
  uint32_t colour = 0xFFFFFFFFu;
  int32_t curveEmbedded = 0, curveIndex = -1;
  std::optional<CurveRecord> curve{};
  uint32_t boolWord = 0;
  std::string text{};
  int32_t wrap = 0, alignment = 0, fontIndex = -1, wrapMode = 0, origin = 0;
  std::vector<std::string> messages{};  // an empty text is a 0 reference
  int32_t momentCount = 1;
  std::string function{};
};

struct KeyframeRecord {
  float frame = 0, length = 1;
  uint32_t stretch = 0, disabled = 0;
  std::vector<KeyframeChannelRecord> channels{};
  std::optional<int32_t> channelCount{};  // written in place of channels.size() when set
};

// A track's owned resource: its model name, and the curve that follows a "KVAnimCurve".
struct TrackResourceRecord {
  std::string model{};
  std::optional<CurveRecord> curve{};
};

struct TrackRecord {
  // The full model name: two characters the runner does not compare, then the kind, e.g.
  // "KVGroupTrack". `Model` adds a prefix.
  std::string model{};
  std::string name{};
  int32_t subType = 0, traits = 0;
  uint32_t applyOnce = 0;
  std::vector<std::pair<int32_t, int32_t>> flags{};  // {kind, linked id}: the id is written for kind 0 only
  std::vector<TrackResourceRecord> resources{};
  std::vector<TrackRecord> tracks{};
  int32_t interpolation = 0;  // real, colour and audio-effect lists
  std::vector<KeyframeRecord> keyframes{};
  std::optional<int32_t> keyframeCount{};  // written in place of keyframes.size() when set
};
std::string Model(const std::string& kind);  // "KV" + kind

struct SequenceRecord {
  std::string name{};
  int32_t loopMode = 0;
  float speed = 30.0f;
  int32_t speedType = 0;
  float length = 60.0f;
  int32_t xorigin = 0, yorigin = 0;
  float volume = 1.0f;
  float width = 0, height = 0;  // the record's words at 32 and 36
  std::vector<KeyframeRecord> messages{};
  std::vector<TrackRecord> tracks{};
  std::vector<std::pair<int32_t, std::string>> events{};  // {event kind, function name}
  std::vector<KeyframeRecord> moments{};
  std::optional<int32_t> trackCount{};  // written in place of tracks.size() when set
};

// A sequence record at the current position (used by sprites for their own sequence too).
void WriteSequenceRecord(const SequenceRecord& s, Out& out);
void WriteSequences(const GameBuilder& b, Out& out);
void WriteCurves(const GameBuilder& b, Out& out);

}  // namespace kvb
