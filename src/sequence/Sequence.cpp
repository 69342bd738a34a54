#include "sequence/Sequence.h"

#include <cstring>

#include "sequence/SequenceKeyframes.h"

namespace {
template <class T>
T Read(const uint8_t* p) {
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}
}  // namespace

bool Sequence::Load(const uint8_t* record, const uint8_t* base, uint64_t fileSize) {
  if (record < base || uint64_t(record - base) + kHeaderSize > fileSize) return false;
  const uint32_t nameOffset = Read<uint32_t>(record);
  name = nameOffset != 0 && nameOffset < fileSize && memchr(base + nameOffset, 0, fileSize - nameOffset)
             ? reinterpret_cast<const char*>(base + nameOffset)
             : nullptr;
  loopmode = Read<int32_t>(record + 4);
  playbackSpeed = Read<float>(record + 8);
  playbackSpeedType = Read<int32_t>(record + 12);
  length = Read<float>(record + 16);
  xorigin = float(Read<int32_t>(record + 20));
  yorigin = float(Read<int32_t>(record + 24));
  volume = Read<float>(record + 28);
  return true;
}

Sequence::~Sequence() {
  delete messageEvents;
  for (SequenceTrack* t : tracks) delete t;
}
