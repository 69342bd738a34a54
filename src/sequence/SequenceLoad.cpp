// Reading the sequence chunk: the sequence table, each sequence with its message keyframes,
// track tree, event functions and moments. Records are read in place from the loaded data file;
// every offset, count and string reference is checked against the file, and a bad record
// refuses the file with the reason.
#include <cstring>

#include "foundation/memory/MemoryManager.h"
#include "runner/Runner_Form.h"
#include "sequence/AnimCurve.h"
#include "sequence/Sequence.h"
#include "sequence/SequenceKeyframes.h"
#include "sequence/SequenceManager.h"
#include "sequence/SequenceReader.h"
#include "sequence/SequenceTrack.h"
#include "vm/Code_Function.h"

namespace {

constexpr uint32_t kKeyframeHeaderSize = 20;
constexpr uint32_t kTrackHeaderSize = 32;
constexpr uint32_t kChannelRecordMin = 8;

struct KeyframeHeader {
  float frame, length;
  bool stretch, disabled;
  int32_t channels;
};

KeyframeHeader ReadKeyframeHeader(SequenceReader& r) {
  KeyframeHeader h;
  h.frame = r.F32();
  h.length = r.F32();
  h.stretch = r.U32() != 0;
  h.disabled = r.U32() != 0;
  h.channels = r.Count(kChannelRecordMin, "a keyframe's channel count is negative or runs past the file");
  return h;
}

// A message or moment key just below the end (by less than 0.0002 of a frame, in float32) is the
// end: the editor stores a keyframe at the last frame a hair short of it.
float SnapToLength(float frame, float length) {
  const float below = length - 0.0002f;
  return frame < length && frame > below ? length : frame;
}

// One channel record of a track's keyframe list into a new payload; null on a bad record.
SequenceKeyframeData* ReadChannel(SequenceReader& r, int32_t type, int32_t* channel) {
  *channel = r.I32();
  SequenceKeyframeData* data = SequenceKeyframeData::Create(type);
  data->channel = *channel;
  switch (type) {
    case SEQ_PAYLOAD_GRAPHIC: static_cast<SequenceGraphicKeyframeData*>(data)->spriteIndex = r.I32(); break;
    case SEQ_PAYLOAD_INSTANCE: static_cast<SequenceInstanceKeyframeData*>(data)->objectIndex = r.I32(); break;
    case SEQ_PAYLOAD_PARTICLE: static_cast<SequenceParticleKeyframeData*>(data)->particleSystemIndex = r.I32(); break;
    case SEQ_PAYLOAD_SEQUENCE: static_cast<SequenceSequenceKeyframeData*>(data)->sequence = r.I32(); break;
    case SEQ_PAYLOAD_SPRITE_FRAMES: static_cast<SequenceSpriteFramesKeyframeData*>(data)->imageIndex = r.I32(); break;
    case SEQ_PAYLOAD_AUDIO: {
      auto* a = static_cast<SequenceAudioKeyframeData*>(data);
      a->soundIndex = r.I32();
      a->emitterIndex = r.I32();
      a->playbackMode = r.I32();
      break;
    }
    case SEQ_PAYLOAD_BOOL: static_cast<SequenceBoolKeyframeData*>(data)->value = (r.U32() & 0xFF) != 0; break;
    case SEQ_PAYLOAD_STRING: static_cast<SequenceStringKeyframeData*>(data)->value = Sequence_CopyText(r.Text()); break;
    case SEQ_PAYLOAD_TEXT: {
      auto* t = static_cast<SequenceTextKeyframeData*>(data);
      t->text = Sequence_CopyText(r.Text());
      t->wrap = r.I32() == 1;
      t->alignment = r.I32();
      t->fontIndex = r.I32();
      t->wrapMode = r.I32();
      t->origin = r.I32();
      break;
    }
    case SEQ_PAYLOAD_REAL:
    case SEQ_PAYLOAD_AUDIO_EFFECT:
    case SEQ_PAYLOAD_COLOUR: {
      auto* c = static_cast<SequenceCurveKeyframeData*>(data);
      if (type == SEQ_PAYLOAD_COLOUR)
        static_cast<SequenceColourKeyframeData*>(data)->colour = r.U32();
      else
        static_cast<SequenceRealKeyframeData*>(data)->value = r.F32();
      c->curveEmbedded = r.I32();
      c->curveIndex = r.I32();
      if (r.Ok() && c->curveEmbedded != 0) {
        c->embeddedCurve = AnimationCurve::Load(r, false);
        if (c->embeddedCurve) GC_WriteBarrier(c, c->embeddedCurve);
      }
      break;
    }
    default: break;
  }
  if (r.Ok()) return data;
  Sequence_DropOwned(data);
  return nullptr;
}

// A new channel map, its payloads read by `read`; null (everything dropped) on a bad record.
template <class Read>
SequenceChannelMap* ReadChannels(SequenceReader& r, int32_t count, Read read) {
  auto* map = new SequenceChannelMap();
  for (int32_t c = 0; c < count; ++c) {
    int32_t channel = -1;
    SequenceKeyframeData* data = read(&channel);
    if (!data) {
      map->DropPayloads();
      delete map;
      return nullptr;
    }
    map->Insert(channel, data);
  }
  return map;
}

bool LoadTrackKeyframes(SequenceTrack* track, SequenceReader& r) {
  r.Align4();
  // Real, colour and audio-effect lists lead with the track's own interpolation word.
  if (track->type == eSTT_Real || track->type == eSTT_Colour || track->type == eSTT_AudioEffect)
    static_cast<SequenceCurveTrack*>(track)->interpolation = r.I32();
  // Keyframes go to the store at the end of the link chain. A link not resolved yet (its target
  // comes later in the file), or one ending at a track that keeps other payloads or none, leaves
  // them in the track's own store, so that a store never holds payloads of another kind.
  SequenceKeyframeStore* store = track->GetKeyframeStore();
  if (!store || store->payloadType != track->type) store = track->OwnKeyframeStore();
  const int32_t count = r.Count(kKeyframeHeaderSize, "a keyframe count is negative or runs past the file");
  for (int32_t k = 0; k < count && r.Ok(); ++k) {
    const KeyframeHeader h = ReadKeyframeHeader(r);
    if (!r.Ok()) break;
    SequenceChannelMap* map =
        ReadChannels(r, h.channels, [&](int32_t* channel) { return ReadChannel(r, track->type, channel); });
    if (!map) break;
    // The payloads are looked at before the store may refuse (and free) the map.
    std::vector<AnimationCurve*> curves;
    if (track->type == eSTT_Real)
      map->ForEach([&](int32_t, SequenceKeyframeData* d) {
        if (AnimationCurve* c = static_cast<SequenceCurveKeyframeData*>(d)->AssetCurve()) curves.push_back(c);
      });
    if (store->AddKeyframe(h.stretch, h.disabled, map, h.frame, h.length))
      for (AnimationCurve* c : curves) GC_WriteBarrier(store, c);
  }
  return r.Ok();
}

SequenceTrack* LoadTrack(SequenceReader& r);

bool LoadTrackBody(SequenceTrack* track, SequenceReader& r) {
  track->name = Sequence_CopyText(r.Text());
  track->subType = r.I32();
  track->traits = r.I32();
  track->applyOnce = r.U32() != 0;
  const int32_t flags = r.Count(4, "a track's flag count is negative or runs past the file");
  const int32_t resources = r.Count(4, "a track's resource count is negative or runs past the file");
  const int32_t subTracks = r.Count(kTrackHeaderSize, "a track's sub-track count is negative or runs past the file");
  for (int32_t i = 0; i < flags && r.Ok(); ++i) {
    const int32_t kind = r.I32();
    if (!r.Ok()) break;
    if (kind == eSTF_Link) {
      const int32_t id = r.I32();
      if (r.Ok()) track->SetFlag(new SequenceTrackLink(id));
    } else if (kind == eSTF_Invisible || kind == eSTF_Disabled) {
      track->SetFlag(new SequenceTrackFlag(kind));
    }
  }
  for (int32_t i = 0; i < resources && r.Ok(); ++i) {
    const char* model = r.Text();
    if (!r.Ok() || !model || strcmp(model, "KVAnimCurve") != 0) continue;
    AnimationCurve* curve = AnimationCurve::Load(r, true);
    if (curve) track->AddOwnedCurve(curve);
  }
  for (int32_t i = 0; i < subTracks && r.Ok(); ++i) {
    SequenceTrack* child = LoadTrack(r);
    if (child) track->AddSubTrack(child);
  }
  if (r.Ok() && SequenceTrack_HasKeyframes(track->type)) LoadTrackKeyframes(track, r);
  return r.Ok();
}

// One track record and everything under it; null (with the reader's error set) on a bad record.
SequenceTrack* LoadTrack(SequenceReader& r) {
  if (!r.Has(kTrackHeaderSize)) return r.Fail("a track record runs past the end of the file"), nullptr;
  if (r.depth >= SequenceReader::kMaxTrackDepth) return r.Fail("sub-tracks nest too deeply"), nullptr;
  // Without its kind the rest of the record cannot be read, so the whole file is refused.
  const int32_t type = SequenceTrack_TypeFromModelName(r.Text());
  if (!r.Ok()) return nullptr;
  if (type < 0) return r.Fail("a track's model name names no track kind"), nullptr;
  SequenceTrack* track = SequenceTrack::Create(type);
  ++r.depth;
  const bool ok = LoadTrackBody(track, r);
  --r.depth;
  if (ok) return track;
  Sequence_DropOwned(track);
  return nullptr;
}

// Message or moment keyframes into their store.
template <class ReadChannel>
bool LoadSequenceKeyframes(SequenceReader& r, int32_t count, float length, SequenceKeyframeStore* store,
                           ReadChannel read) {
  for (int32_t k = 0; k < count && r.Ok(); ++k) {
    const KeyframeHeader h = ReadKeyframeHeader(r);
    if (!r.Ok()) break;
    SequenceChannelMap* map = ReadChannels(r, h.channels, read);
    if (!map) break;
    store->AddKeyframe(h.stretch, h.disabled, map, SnapToLength(h.frame, length), 0.0f);
  }
  return r.Ok();
}

}  // namespace

bool Sequence::Load(SequenceReader& r) {
  if (!r.Has(kHeaderSize)) return r.Fail("a sequence record runs past the end of the file");
  KV_FREE(name);
  name = Sequence_CopyText(r.Text());
  loopmode = r.I32();
  playbackSpeed = r.F32();
  playbackSpeedType = r.I32();
  length = r.F32();
  xorigin = float(r.I32());
  yorigin = float(r.I32());
  volume = r.F32();
  width = r.F32();
  height = r.F32();

  const int32_t messages = r.Count(kKeyframeHeaderSize, "a message keyframe count is negative or runs past the file");
  LoadSequenceKeyframes(r, messages, length, messageEventKeyframes, [&](int32_t* channel) -> SequenceKeyframeData* {
    *channel = r.I32();
    const int32_t n = r.Count(4, "a message count is negative or runs past the file");
    if (!r.Ok()) return nullptr;
    auto* data = new SequenceMessageEventKeyframeData();
    data->channel = *channel;
    for (int32_t i = 0; i < n && r.Ok(); ++i) data->Add(r.Text());
    if (r.Ok()) return data;
    Sequence_DropOwned(data);
    return nullptr;
  });

  const int32_t tracks = r.Count(kTrackHeaderSize, "a track count is negative or runs past the file");
  for (int32_t i = 0; i < tracks && r.Ok(); ++i)
    if (SequenceTrack* t = LoadTrack(r)) AddTrack(t);

  const int32_t events = r.Count(8, "an event function count is negative or runs past the file");
  eventCount = 0;
  for (int32_t i = 0; i < events && r.Ok(); ++i) {
    const int32_t kind = r.I32();
    const char* function = r.Text();
    if (!r.Ok() || !function || !*function) continue;
    ++eventCount;
    // Only the seven event kinds have a member to fill; other kinds are counted and dropped.
    int32_t index = -1;
    if (Sequence_EventMemberName(kind) && Function_Find(function, &index)) eventFunctions.Insert(kind, index);
  }

  const int32_t moments = r.Count(kKeyframeHeaderSize, "a moment keyframe count is negative or runs past the file");
  LoadSequenceKeyframes(r, moments, length, momentKeyframes, [&](int32_t* channel) -> SequenceKeyframeData* {
    *channel = r.I32();
    const int32_t n = r.I32();
    const char* function = n >= 1 ? r.Text() : nullptr;
    if (!r.Ok()) return nullptr;
    auto* data = new SequenceMomentKeyframeData();
    data->channel = *channel;
    data->eventName = Sequence_CopyText(function);
    return data;
  });
  return r.Ok();
}

bool Sequence::Load(const uint8_t* record, const uint8_t* base, uint64_t fileSize, const char** error) {
  if (!record || !base || record < base || uint64_t(record - base) > fileSize) {
    if (error) *error = "a sequence record runs past the end of the file";
    return false;
  }
  SequenceReader r(base, fileSize, uint64_t(record - base));
  if (Load(r)) return true;
  if (error) *error = r.Error();
  return false;
}

bool SEQN_Load(const uint8_t* payload, uint32_t length) {
  auto fail = [](const char* reason, int32_t entry) {
    WAD_LoadError("Error on load\nSEQN: %s (sequence %d)\n", reason, entry);
    return false;
  };
  if (length < 8 || !g_pGameFile) return fail("the chunk is too short", -1);
  SequenceReader r(g_pGameFile, g_GameFileSize, uint64_t(payload - g_pGameFile) + 4);
  const int32_t n = r.Count(4, "the sequence count is negative or runs past the chunk");
  if (!r.Ok() || uint64_t(n) * 4 > length - 8) return fail("the sequence count is negative or runs past the chunk", -1);
  const uint64_t table = r.Pos();

  SequenceManager::Clear();
  SequenceManager::s_Sequences.assign(size_t(n), nullptr);
  SequenceManager::s_SequenceCount = n;
  SequenceManager::s_LoadedCount = n;
  for (int32_t i = 0; i < n; ++i) {
    r.Seek(table + 4 * uint64_t(i));
    const uint32_t at = r.U32();
    if (at == 0) continue;
    auto* s = new Sequence();
    SequenceManager::s_Sequences[size_t(i)] = s;
    s->index = i;
    s->fromAsset = true;
    if (Sequence_CollectorOwnsObjects()) GC_AddRoot(s);
    r.Seek(at);
    if (!s->Load(r)) return fail(r.Error(), i);
  }
  return true;
}
