// Timelines, animations, the mix table and the animation state.
#include <algorithm>
#include <cmath>

#include "skeleton/Skeleton.h"
#include "skeleton/Timelines.h"

namespace skel {

namespace {
// Index of the last key at or before time (-1 when before the first).
int32_t KeyAt(const std::vector<float>& times, float time) {
  // The times must ascend. Of keys sharing a time the last one wins: for times 0, 1, 1, 2 and time
  // 1, upper_bound lands on index 3 and the result is 2.
  auto it = std::upper_bound(times.begin(), times.end(), time);
  return int32_t(it - times.begin()) - 1;
}

// At full alpha the target is returned as it is, so no rounding from the current value creeps in.
float Blend(float current, float target, float alpha) { return alpha >= 1 ? target : current + (target - current) * alpha; }

// Turns the short way round: from 350 to 10 the difference of -340 becomes 20, so half alpha gives
// 360. The result is not wrapped back into one turn.
float BlendAngle(float current, float target, float alpha) {
  if (alpha >= 1) return target;
  const float r = std::remainder(target - current, 360.0f);
  return current + r * alpha;
}

Animation* MakeEmpty() {
  auto* a = new Animation;
  a->name = "<empty>";
  return a;
}
}  // namespace

// ---- Curves ----
CurveTimeline::CurveTimeline(size_t frames, int32_t count)
    : valueCount(count), times(frames), values(frames * size_t(count)), curves(frames, Linear), bezier(frames * 4) {}

// The list may hold at most valueCount values; a longer one would run into the next frame's
// values. Frame 2 of a two-value timeline fills indices 4 and 5.
void CurveTimeline::SetFrame(size_t frame, float time, std::initializer_list<float> v) {
  times[frame] = time;
  size_t i = 0;
  for (float f : v) values[frame * size_t(valueCount) + i++] = f;
}

void CurveTimeline::SetFrame(size_t frame, float time, const float* v) {
  times[frame] = time;
  std::copy(v, v + valueCount, &values[frame * size_t(valueCount)]);
}

// Clamping the x handles to 0..1 keeps x rising with the parameter, which the search in
// CurvePercent needs. The y handles stay free, so a curve may overshoot its keys.
void CurveTimeline::SetBezier(size_t frame, float cx1, float cy1, float cx2, float cy2) {
  curves[frame] = Bezier;
  float* b = &bezier[frame * 4];
  b[0] = std::clamp(cx1, 0.0f, 1.0f), b[1] = cy1, b[2] = std::clamp(cx2, 0.0f, 1.0f), b[3] = cy2;
}

// The bezier from (0, 0) to (1, 1): find the parameter whose x is `percent` and give its y.
float CurveTimeline::CurvePercent(size_t frame, float percent) const {
  const float* b = &bezier[frame * 4];
  // One coordinate of the cubic: the start point is 0, so its term drops out, and the end point is
  // 1, which leaves the bare t cubed.
  auto at = [](float p1, float p2, float t) {
    const float u = 1 - t;
    return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
  };
  float lo = 0, hi = 1, t = percent;
  // Bisection: 24 halvings narrow the parameter to about 0.00000006, near the limit of a float.
  for (int i = 0; i < 24; ++i) {
    t = (lo + hi) * 0.5f;
    if (at(b[0], b[2], t) < percent) lo = t;
    else hi = t;
  }
  return at(b[1], b[3], t);
}

// Needs at least one key, and room in out for valueCount floats. Times before the first key give
// that key's values and times after the last key hold the last ones. With linear keys of 10 at
// time 1 and 20 at time 3, time 1.5 gives p = 0.25 and the value 12.5.
void CurveTimeline::ValuesAt(float time, float* out) const {
  const int32_t n = valueCount;
  int32_t k = KeyAt(times, time);
  if (k < 0) k = 0;
  const float* a = &values[size_t(k) * size_t(n)];
  // The test for a last key comes first, because the code below reads the key after k.
  if (size_t(k) + 1 >= times.size() || curves[size_t(k)] == Stepped || time <= times[size_t(k)]) {
    std::copy(a, a + n, out);
    return;
  }
  const float* b = a + n;
  const float span = times[size_t(k) + 1] - times[size_t(k)];
  float p = span > 0 ? (time - times[size_t(k)]) / span : 1.0f;
  if (curves[size_t(k)] == Bezier) p = CurvePercent(size_t(k), p);
  for (int32_t i = 0; i < n; ++i) out[i] = a[i] + (b[i] - a[i]) * p;
}

// ---- Timelines ----
void BoneTimeline::Apply(Skeleton& skeleton, float, float time, std::vector<const Event*>*, float alpha) const {
  if (time < times[0]) return;  // before the first key the bone keeps its pose
  Bone& b = *skeleton.bones[size_t(bone)];
  const BoneData& s = b.data;
  float v[2];
  ValuesAt(time, v);
  // Keys are relative to the setup pose: a setup rotation of 30 with a key of 15 aims at 45, while
  // scale multiplies, so 2 with a key of 1.5 aims at 3. Alpha then blends from the bone's present
  // pose, not from the setup pose, which lets tracks layer.
  switch (mode) {
    case Rotate: b.rotation = BlendAngle(b.rotation, s.rotation + v[0], alpha); break;
    case Translate:
      b.x = Blend(b.x, s.x + v[0], alpha);
      b.y = Blend(b.y, s.y + v[1], alpha);
      break;
    case Scale:
      b.scaleX = Blend(b.scaleX, s.scaleX * v[0], alpha);
      b.scaleY = Blend(b.scaleY, s.scaleY * v[1], alpha);
      break;
    default:
      b.shearX = Blend(b.shearX, s.shearX + v[0], alpha);
      b.shearY = Blend(b.shearY, s.shearY + v[1], alpha);
      break;
  }
}

void ColorTimeline::Apply(Skeleton& skeleton, float, float time, std::vector<const Event*>*, float alpha) const {
  if (time < times[0]) return;
  Slot& s = *skeleton.slots[size_t(slot)];
  // Room for a light colour of four values and a dark one of three; ValuesAt writes valueCount
  // floats here, so that must not exceed 7.
  float v[7];
  ValuesAt(time, v);
  // Colour keys are absolute and replace the slot's colour instead of offsetting the setup one.
  s.color = {Blend(s.color.r, v[0], alpha), Blend(s.color.g, v[1], alpha), Blend(s.color.b, v[2], alpha),
             Blend(s.color.a, v[3], alpha)};
  // Dark keys are dropped on a slot without a dark colour. They carry no alpha, so the slot's own
  // is kept.
  if (two && s.hasDark)
    s.darkColor = {Blend(s.darkColor.r, v[4], alpha), Blend(s.darkColor.g, v[5], alpha),
                   Blend(s.darkColor.b, v[6], alpha), s.darkColor.a};
}

void DeformTimeline::Apply(Skeleton& skeleton, float, float time, std::vector<const Event*>*, float alpha) const {
  Slot& s = *skeleton.slots[size_t(slot)];
  // The keys shape their own attachment only; another one shown on the slot keeps its vertices.
  if (s.attachment != attachment) return;
  const size_t n = size_t(valueCount);
  if (time < times[0]) {
    // Before the first key the attachment has its setup shape.
    if (alpha >= 1) {
      // Done at full strength only; a partial blend leaves the shape shown so far.
      s.deform.clear();
      s.deformAttachment = nullptr;
    }
    return;
  }
  // Full strength needs nothing of the old shape, so the keys are written straight into the slot.
  // deformAttachment records whose vertices the offsets or positions belong to.
  if (alpha >= 1) {
    s.deform.resize(n);
    s.deformAttachment = attachment;
    ValuesAt(time, s.deform.data());
    return;
  }
  // Blended over the shape the slot shows now: the setup vertices (or no offsets, weighted) when
  // it has no deform of this attachment yet.
  if (s.deformAttachment != attachment || s.deform.size() != n) {
    // Without bones the deform holds whole vertex positions, so their number must equal valueCount
    // for the loop below; with bones it holds offsets, which start at zero.
    if (attachment->bones.empty())
      s.deform.assign(attachment->vertices.begin(), attachment->vertices.end());
    else
      s.deform.assign(n, 0.0f);
    s.deformAttachment = attachment;
  }
  // Scratch space kept between calls, so memory is allocated only when a larger shape comes along.
  thread_local std::vector<float> target;
  target.resize(n);
  ValuesAt(time, target.data());
  for (size_t i = 0; i < n; ++i) s.deform[i] += (target[i] - s.deform[i]) * alpha;
}

void IkConstraintTimeline::Apply(Skeleton& skeleton, float, float time, std::vector<const Event*>*,
                                 float alpha) const {
  if (time < times[0]) return;  // before the first key the constraint keeps its values
  IkConstraint& c = *skeleton.ikConstraints[size_t(constraint)];
  float v[5];
  ValuesAt(time, v);
  c.mix = Blend(c.mix, v[0], alpha);
  c.softness = Blend(c.softness, v[1], alpha);
  // Bend, compress and stretch cannot be mixed, so they switch over at half alpha and are read
  // from the raw key. Between bend keys of -1 and 1 interpolation would pass through 0, while the
  // raw key stays -1 until the next one.
  if (alpha >= 0.5f) {
    // The switches hold from their key to the next.
    const float* key = &values[size_t(KeyAt(times, time)) * 5];
    c.bendDirection = key[2] < 0 ? -1 : 1;
    c.compress = key[3] != 0;
    c.stretch = key[4] != 0;
  }
}

void TransformConstraintTimeline::Apply(Skeleton& skeleton, float, float time, std::vector<const Event*>*,
                                        float alpha) const {
  if (time < times[0]) return;
  TransformConstraint& c = *skeleton.transformConstraints[size_t(constraint)];
  float v[4];
  ValuesAt(time, v);
  // Mix keys are absolute values: no setup value is added, as it is for bones.
  c.rotateMix = Blend(c.rotateMix, v[0], alpha);
  c.translateMix = Blend(c.translateMix, v[1], alpha);
  c.scaleMix = Blend(c.scaleMix, v[2], alpha);
  c.shearMix = Blend(c.shearMix, v[3], alpha);
}

void PathConstraintTimeline::Apply(Skeleton& skeleton, float, float time, std::vector<const Event*>*,
                                   float alpha) const {
  if (time < times[0]) return;
  PathConstraint& c = *skeleton.pathConstraints[size_t(constraint)];
  float v[2];
  ValuesAt(time, v);
  // Position and spacing use one value per key; the remaining mode uses two, the most that v can
  // hold.
  switch (mode) {
    case Position: c.position = Blend(c.position, v[0], alpha); break;
    case Spacing: c.spacing = Blend(c.spacing, v[0], alpha); break;
    default:
      c.rotateMix = Blend(c.rotateMix, v[0], alpha);
      c.translateMix = Blend(c.translateMix, v[1], alpha);
      break;
  }
}

void AttachmentTimeline::Apply(Skeleton& skeleton, float, float time, std::vector<const Event*>*, float alpha) const {
  // An attachment cannot be half shown, so the change takes effect from half alpha on.
  if (alpha < 0.5f) return;
  const int32_t k = KeyAt(times, time);
  if (k < 0) return;
  Slot& s = *skeleton.slots[size_t(slot)];
  const std::string& name = names[size_t(k)];
  // An empty name hides the slot. DeformTimeline compares its attachment with this pointer, so a
  // deform later in the timeline list already sees the new attachment, and an earlier one still
  // sees the old.
  s.attachment = name.empty() ? nullptr : skeleton.GetAttachment(slot, name);
}

void DrawOrderTimeline::Apply(Skeleton& skeleton, float, float time, std::vector<const Event*>*, float alpha) const {
  if (alpha < 0.5f) return;
  const int32_t k = KeyAt(times, time);
  if (k < 0) return;
  // An empty order stands for the order of the slots themselves; any other must have an index for
  // every slot.
  const std::vector<int32_t>& order = orders[size_t(k)];
  for (size_t i = 0; i < skeleton.slots.size(); ++i)
    skeleton.drawOrder[i] = skeleton.slots[order.empty() ? i : size_t(order[i])].get();
}

void EventTimeline::Apply(Skeleton&, float last, float time, std::vector<const Event*>* out, float) const {
  // The window leaves out last and includes time, so consecutive applies fire a key once: an event
  // at 0.5 fires in the step from 0.4 to 0.5 and not in the next. An event at time 0 needs a last
  // below 0.
  if (!out) return;
  for (const auto& e : events)
    if (e->time > last && e->time <= time) out->push_back(e.get());
}

// ---- Animations ----
Animation::Animation() = default;
Animation::~Animation() = default;

void Animation::Apply(Skeleton& skeleton, float lastTime, float time, bool loop, std::vector<const Event*>* events,
                      float alpha) const {
  // Events go first because they need the unwrapped times. Standing still or running backwards
  // fires none.
  if (events && time > lastTime) {
    // Events of every key passed since the last apply, looping through the whole cycles between.
    if (loop && duration > 0) {
      // A negative last time starts at cycle 0, so that events at time 0 are still caught.
      const float first = lastTime < 0 ? 0.0f : std::floor(lastTime / duration);
      const float lastCycle = std::floor(time / duration);
      int guard = 0;
      // Each cycle shifts the window back by its start. With duration 2 and a step from 1.5 to
      // 4.5, cycles 0 to 2 see windows ending at 4.5, 2.5 and 0.5, so an event at 0.25 fires
      // twice, in cycles 1 and 2. The guard stops after 64 cycles, and events beyond them are
      // dropped.
      for (float c = first; c <= lastCycle && guard < 64; c += 1, ++guard) {
        const float base = c * duration;
        for (const auto& t : timelines)
          if (t->isEvent) t->Apply(skeleton, lastTime - base, time - base, events, 1);
      }
    } else {
      for (const auto& t : timelines)
        if (t->isEvent) t->Apply(skeleton, lastTime, time, events, 1);
    }
  }
  if (loop && duration > 0) {
    // With duration 2, time 4.5 becomes 0.5, and -0.5 becomes 1.5 through the correction below.
    time = std::fmod(time, duration);
    if (time < 0) time += duration;
  }
  for (const auto& t : timelines)
    if (!t->isEvent) t->Apply(skeleton, lastTime, time, nullptr, alpha);
}

// Gives the keys of the first event timeline, or null without one. The list stays owned by the
// animation.
const std::vector<std::unique_ptr<Event>>* Animation::EventKeys() const {
  for (const auto& t : timelines)
    if (t->isEvent) return &static_cast<const EventTimeline*>(t.get())->events;
  return nullptr;
}

// ---- Mix table ----
void AnimationStateData::SetMix(const Animation* from, const Animation* to, float duration) {
  // The pair is ordered, so a mix from one animation to another says nothing of the way back.
  // Setting a pair again overwrites it.
  m_Mixes[{from, to}] = duration;
}

// When either name is unknown the table stays unchanged.
bool AnimationStateData::SetMix(const std::string& from, const std::string& to, float duration) {
  const Animation* a = skeletonData.FindAnimation(from);
  const Animation* b = skeletonData.FindAnimation(to);
  if (!a || !b) return false;
  SetMix(a, b, duration);
  return true;
}

float AnimationStateData::GetMix(const Animation* from, const Animation* to) const {
  auto it = m_Mixes.find({from, to});
  return it == m_Mixes.end() ? defaultMix : it->second;
}

// ---- Animation state ----
const Animation* AnimationState::EmptyAnimation() {
  // Made once and kept for the whole run, so Apply can recognise a fade-out by comparing pointers.
  static const Animation* empty = MakeEmpty();
  return empty;
}

AnimationState::AnimationState(AnimationStateData& d) : data(d) {}

AnimationState::~AnimationState() { ClearTracks(); }

TrackEntry* AnimationState::GetCurrent(int32_t track) const {
  return track >= 0 && size_t(track) < tracks.size() ? tracks[size_t(track)] : nullptr;
}

// An unknown name leaves the track as it was.
TrackEntry* AnimationState::SetAnimation(int32_t track, const std::string& name, bool loop) {
  const Animation* a = data.skeletonData.FindAnimation(name);
  return a ? SetAnimation(track, a, loop) : nullptr;
}

TrackEntry* AnimationState::SetAnimation(int32_t track, const Animation* animation, bool loop) {
  if (track < 0 || !animation) return nullptr;
  // Lower tracks not used yet become null entries, which Update and Apply skip.
  if (size_t(track) >= tracks.size()) tracks.resize(size_t(track) + 1, nullptr);
  auto* entry = new TrackEntry;
  entry->animation = animation;
  entry->loop = loop;
  entry->trackIndex = track;
  TrackEntry* current = tracks[size_t(track)];
  if (current) {
    // The table decides the fade. A mix of 0 or less cuts over at once and deletes the old entry,
    // so pointers to it held elsewhere end here.
    entry->mixDuration = data.GetMix(current->animation, animation);
    if (entry->mixDuration > 0) {
      // The new entry fades in over the old one; the old one's own fade is dropped.
      delete current->mixingFrom;
      current->mixingFrom = nullptr;
      entry->mixingFrom = current;
    } else {
      delete current;
    }
  }
  tracks[size_t(track)] = entry;
  return entry;
}

TrackEntry* AnimationState::SetEmptyAnimation(int32_t track, float mixDuration) {
  if (track < 0) return nullptr;
  if (size_t(track) >= tracks.size()) tracks.resize(size_t(track) + 1, nullptr);
  auto* entry = new TrackEntry;
  entry->animation = EmptyAnimation();
  entry->trackIndex = track;
  TrackEntry* current = tracks[size_t(track)];
  // The fade length comes from the caller, not from the mix table. Without a running entry or a
  // positive length there is nothing to fade, and the empty animation takes the track at once.
  if (current && mixDuration > 0) {
    delete current->mixingFrom;
    current->mixingFrom = nullptr;
    entry->mixingFrom = current;
    entry->mixDuration = mixDuration;
  } else {
    delete current;
  }
  tracks[size_t(track)] = entry;
  return entry;
}

void AnimationState::ClearTrack(int32_t track) {
  if (track < 0 || size_t(track) >= tracks.size()) return;
  delete tracks[size_t(track)];
  // The slot stays in the list as null, so the other tracks keep their indices.
  tracks[size_t(track)] = nullptr;
}

void AnimationState::ClearTracks() {
  for (TrackEntry*& t : tracks) {
    delete t;
    t = nullptr;
  }
  tracks.clear();
}

// Moves the clocks only; the skeleton changes in Apply.
void AnimationState::Update(float delta) {
  for (TrackEntry* e : tracks) {
    if (!e) continue;
    e->trackTime += delta * e->timeScale;
    if (e->mixingFrom) {
      // The outgoing entry keeps playing at its own speed while it fades.
      e->mixingFrom->trackTime += delta * e->mixingFrom->timeScale;
      // Fade time ignores timeScale, so slowing an animation does not lengthen its fade.
      e->mixTime += delta;
      if (e->mixTime >= e->mixDuration) {
        delete e->mixingFrom;
        e->mixingFrom = nullptr;
      }
    }
  }
}

void AnimationState::ApplyEntry(Skeleton& skeleton, TrackEntry* e, float alpha, bool fireEvents) {
  m_Events.clear();  // reused: no allocation per apply
  e->animation->Apply(skeleton, e->lastTime, e->trackTime, e->loop, fireEvents ? &m_Events : nullptr, alpha);
  // Set before the listener runs: a nested Apply would otherwise collect the same events again,
  // and the listener may delete the entry.
  e->lastTime = e->trackTime;
  if (!listener) return;
  // The listener may run script code that changes this state: fire from a copy.
  const std::vector<const Event*> fired = m_Events;
  // Read before the first call, because the entry may be gone afterwards; the check in the loop
  // then compares the pointer without reading through it.
  const int32_t track = e->trackIndex;
  for (const Event* ev : fired) {
    if (GetCurrent(track) != e) break;  // the listener replaced the entry: its events end here
    listener(this, EVENT_EVENT, e, ev);
  }
}

bool AnimationState::Apply(Skeleton& skeleton) {
  bool applied = false;
  // Tracks go in ascending order, so higher ones blend over lower ones. The loop uses an index and
  // reads the size anew because a listener may resize the list.
  for (size_t i = 0; i < tracks.size(); ++i) {
    TrackEntry* e = tracks[i];
    if (!e) continue;
    if (e->mixingFrom) {
      // A fade 0.1 into a length of 0.4 gives 0.25.
      const float mix = e->mixDuration > 0 ? std::min(1.0f, e->mixTime / e->mixDuration) : 1.0f;
      TrackEntry* from = e->mixingFrom;
      if (e->animation == EmptyAnimation()) {
        // Fading out: the old pose eases back to the setup pose (and the setup shapes).
        skeleton.SetBonesToSetupPose();
        for (auto& slot : skeleton.slots) {
          slot->deform.clear();
          slot->deformAttachment = nullptr;
        }
        // At a mix of 0.25 the old animation still weighs 0.75 over the setup pose. Passing no
        // event list keeps an outgoing entry from firing events.
        from->animation->Apply(skeleton, from->lastTime, from->trackTime, from->loop, nullptr, 1 - mix);
      } else {
        // The old pose goes on in full and the new one is blended over it: rotations of 10 and 50
        // at a mix of 0.25 give 20. What the new animation does not key stays as the old one set
        // it.
        from->animation->Apply(skeleton, from->lastTime, from->trackTime, from->loop, nullptr, 1);
      }
      // Must come before ApplyEntry, whose listener may replace the track and delete the outgoing
      // entry.
      from->lastTime = from->trackTime;
      ApplyEntry(skeleton, e, mix, true);
    } else {
      ApplyEntry(skeleton, e, 1, true);
    }
    // True for any occupied track, even one with the empty animation. The entry is not read here,
    // since the listener may have deleted it.
    applied = true;
  }
  return applied;
}

}  // namespace skel
