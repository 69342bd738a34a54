/*
 * Writes the sequence and curve chunks through one shared table writer. A sequence nests its parts
 * inline, with counts ahead of messages, tracks, events and moments, so the order of the writes is
 * itself the format. WriteTrack calls itself for sub-tracks and picks the keyframe layout from the
 * track's model name. WriteCurveBody serves named curves as well as those embedded in tracks and
 * keyframes.
 */
#include "kvb/Sequences.h"

#include <cstring>
#include <string_view>

#include "kvb/ChunkWriter.h"
#include "kvb/GameBuilder.h"

namespace kvb {

namespace {

enum class List { None, Graphic, Audio, Real, Colour, Bool, String, Sequence, SpriteFrames, Instance, Text, Particle, AudioEffect };

// The keyframe list a model name carries (after its two-character prefix).
List ListOf(const std::string& model) {
  // The size test is needed because substr(2) throws on a shorter text. The two skipped characters
  // are not checked, so "KVRealTrack" and "XXRealTrack" both give Real.
  if (model.size() < 2) return List::None;
  const std::string_view kind = std::string_view(model).substr(2);
  struct Row {
    std::string_view name;
    List list;
  };
  static constexpr Row kRows[] = {
      {"RealTrack", List::Real},         {"GraphicTrack", List::Graphic},      {"InstanceTrack", List::Instance},
      {"ParticleTrack", List::Particle}, {"ColourTrack", List::Colour},        {"SpriteFramesTrack", List::SpriteFrames},
      {"SequenceTrack", List::Sequence}, {"AudioTrack", List::Audio},          {"TextTrack", List::Text},
      {"StringTrack", List::String},     {"BoolTrack", List::Bool},            {"AudioEffectTrack", List::AudioEffect},
  };
  for (const Row& r : kRows)
    if (r.name == kind) return r.list;
  // A model without a row, such as "KVGroupTrack", has no keyframe list, and WriteTrack stops
  // before writing one.
  return List::None;
}

// An override changes only the number written: with three channels and a given 5, the count says 5
// and three channels follow.
int32_t CountOr(std::optional<int32_t> given, size_t actual) { return given.value_or(static_cast<int32_t>(actual)); }

void WriteCurveBody(const CurveRecord& c, Out& out) {
  // One channel with two points takes 8 + 16 + 2 * 24 = 72 bytes.
  out.U32(c.unread);
  out.I32(CountOr(c.channelCount, c.channels.size()));
  for (const CurveChannelRecord& ch : c.channels) {
    out.Text(ch.name);
    out.I32(ch.type);
    out.I32(ch.iterations);
    out.I32(CountOr(ch.pointCount, ch.points.size()));
    for (const CurvePointRecord& p : ch.points)
      for (float v : {p.posx, p.value, p.inX, p.inY, p.outX, p.outY}) out.F32(v);
  }
}

void WriteChannel(List list, const KeyframeChannelRecord& c, Out& out) {
  out.I32(c.channel);
  switch (list) {
    case List::Graphic: case List::Instance: case List::Particle: case List::Sequence: case List::SpriteFrames:
      out.I32(c.index);
      break;
    case List::Audio:
      out.I32(c.sound);
      out.I32(c.emitter);
      out.I32(c.playbackMode);
      break;
    case List::Real: case List::AudioEffect: case List::Colour:
      // Colour and value are both one word, so the curve fields sit at the same place in all three
      // lists.
      if (list == List::Colour)
        out.U32(c.colour);
      else
        out.F32(c.value);
      out.I32(c.curveEmbedded);
      out.I32(c.curveIndex);
      // A non-zero flag has to be followed by a curve body, so an absent curve is written as a
      // default one: an unread word of 0 and a channel count of 0.
      if (c.curveEmbedded != 0) WriteCurveBody(c.curve.value_or(CurveRecord{}), out);
      break;
    case List::Bool: out.U32(c.boolWord); break;
    case List::String: out.Text(c.text); break;
    case List::Text:
      out.Text(c.text);
      for (int32_t v : {c.wrap, c.alignment, c.fontIndex, c.wrapMode, c.origin}) out.I32(v);
      break;
    case List::None: break;
  }
}

void WriteKeyframeHeader(const KeyframeRecord& k, Out& out) {
  out.F32(k.frame);
  out.F32(k.length);
  out.U32(k.stretch);
  out.U32(k.disabled);
  out.I32(CountOr(k.channelCount, k.channels.size()));
}

void WriteTrack(const TrackRecord& t, Out& out) {
  out.Text(t.model);
  out.Text(t.name);
  out.I32(t.subType);
  out.I32(t.traits);
  out.U32(t.applyOnce);
  // The three counts go out together, and their contents must follow in the same order.
  out.I32(static_cast<int32_t>(t.flags.size()));
  out.I32(static_cast<int32_t>(t.resources.size()));
  out.I32(static_cast<int32_t>(t.tracks.size()));
  for (const auto& [kind, id] : t.flags) {
    out.I32(kind);
    if (kind == 0) out.I32(id);
  }
  for (const TrackResourceRecord& r : t.resources) {
    out.Text(r.model);
    if (r.model == "KVAnimCurve") WriteCurveBody(r.curve.value_or(CurveRecord{}), out);
  }
  // Sub-tracks are written depth first and in full, so their keyframes come before this track's
  // own list.
  for (const TrackRecord& sub : t.tracks) WriteTrack(sub, out);
  const List list = ListOf(t.model);
  // Returning before Align4 means a track without a list adds neither padding nor a keyframe
  // count.
  if (list == List::None) return;
  out.Align4();
  if (list == List::Real || list == List::Colour || list == List::AudioEffect) out.I32(t.interpolation);
  out.I32(CountOr(t.keyframeCount, t.keyframes.size()));
  for (const KeyframeRecord& k : t.keyframes) {
    WriteKeyframeHeader(k, out);
    for (const KeyframeChannelRecord& c : k.channels) WriteChannel(list, c, out);
  }
}

// Both chunks: a word the loader skips, a count, the entry offsets.
template <class T, class Write>
void WriteTable(Out& out, const std::vector<std::optional<T>>& entries, Write write) {
  out.U32(1);
  out.U32(static_cast<uint32_t>(entries.size()));
  std::vector<size_t> slots;
  for (size_t i = 0; i < entries.size(); ++i) slots.push_back(out.Reserve32());
  for (size_t i = 0; i < entries.size(); ++i) {
    // An empty entry keeps its offset word, so the entries after it keep their index.
    if (!entries[i]) continue;
    out.Align4();
    out.Patch32(slots[i], out.Pos());
    write(*entries[i]);
  }
}

}  // namespace

std::string Model(const std::string& kind) { return "KV" + kind; }

void WriteSequenceRecord(const SequenceRecord& s, Out& out) {
  out.Text(s.name);
  out.I32(s.loopMode);
  out.F32(s.speed);
  out.I32(s.speedType);
  out.F32(s.length);
  out.I32(s.xorigin);
  out.I32(s.yorigin);
  out.F32(s.volume);
  out.F32(s.width);
  out.F32(s.height);
  out.I32(static_cast<int32_t>(s.messages.size()));
  // Messages share the keyframe header with tracks but have their own channel layout, so
  // WriteChannel is not used here or for the moments below.
  for (const KeyframeRecord& k : s.messages) {
    WriteKeyframeHeader(k, out);
    for (const KeyframeChannelRecord& c : k.channels) {
      out.I32(c.channel);
      out.I32(static_cast<int32_t>(c.messages.size()));
      for (const std::string& m : c.messages) out.Text(m);
    }
  }
  out.I32(CountOr(s.trackCount, s.tracks.size()));
  for (const TrackRecord& t : s.tracks) WriteTrack(t, out);
  out.I32(static_cast<int32_t>(s.events.size()));
  for (const auto& [kind, function] : s.events) {
    out.I32(kind);
    out.Text(function);
  }
  out.I32(static_cast<int32_t>(s.moments.size()));
  for (const KeyframeRecord& k : s.moments) {
    WriteKeyframeHeader(k, out);
    for (const KeyframeChannelRecord& c : k.channels) {
      out.I32(c.channel);
      out.I32(c.momentCount);
      // With a count of 0 the channel ends here, without a word for the name.
      if (c.momentCount >= 1) out.Text(c.function);
    }
  }
}

void WriteSequences(const GameBuilder& b, Out& out) {
  WriteTable(out, b.sequences, [&](const SequenceRecord& s) { WriteSequenceRecord(s, out); });
}

void WriteCurves(const GameBuilder& b, Out& out) {
  WriteTable(out, b.curves, [&](const CurveRecord& c) {
    // The name goes out here because WriteCurveBody leaves it out for the embedded form.
    out.Text(c.name);
    WriteCurveBody(c, out);
  });
}

}  // namespace kvb
