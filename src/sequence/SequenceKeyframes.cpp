#include "sequence/SequenceKeyframes.h"

#include <algorithm>

#include "foundation/memory/MemoryManager.h"
#include "foundation/values/RValue.h"

SequenceMessageEventKeyframeData::~SequenceMessageEventKeyframeData() {
  for (char* text : m_Messages) KV_FREE(text);
}

void SequenceMessageEventKeyframeData::Add(const char* text) { m_Messages.push_back(String_Duplicate(text ? text : "")); }

SequenceChannelMap::~SequenceChannelMap() {
  for (auto& [channel, data] : m_Entries) delete data;
}

void SequenceChannelMap::Insert(int32_t channel, SequenceKeyframeData* data) {
  for (auto& [c, d] : m_Entries)
    if (c == channel) {
      if (d != data) delete d;
      d = data;
      return;
    }
  m_Entries.emplace_back(channel, data);
}

SequenceKeyframeData* SequenceChannelMap::Find(int32_t channel) const {
  for (const auto& [c, d] : m_Entries)
    if (c == channel) return d;
  return nullptr;
}

SequenceKeyframeStore::~SequenceKeyframeStore() {
  for (SequenceKeyframe* k : m_Keyframes) delete k;
}

bool SequenceKeyframeStore::AddKeyframe(bool stretch, SequenceChannelMap* channels, float key, float length) {
  for (const SequenceKeyframe* k : m_Keyframes)
    if (k->key == key) {
      delete channels;
      return false;
    }
  auto at = std::upper_bound(m_Keyframes.begin(), m_Keyframes.end(), key,
                             [](float k, const SequenceKeyframe* frame) { return k < frame->key; });
  auto* frame = new SequenceKeyframe(channels ? channels : new SequenceChannelMap());
  frame->key = key;
  frame->length = length;
  frame->stretch = stretch;
  m_Keyframes.insert(at, frame);
  return true;
}
