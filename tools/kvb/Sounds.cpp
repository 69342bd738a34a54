/*
 * Writes sound records, audio groups and their data images. Each table is a count and one offset
 * word per slot, filled in once the position of its record is known, so empty slots keep their
 * index. The chunk writers append to the shared Out, while AudioGroupFile builds a whole file in
 * its own byte vector with Put32 and Set32.
 */
#include "kvb/Sounds.h"

#include <cctype>
#include <cstring>

#include "kvb/ChunkWriter.h"
#include "kvb/GameBuilder.h"

namespace kvb {

namespace {

// Low byte first on any host: 0x01020304 is stored as 04 03 02 01.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
void Set32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

}  // namespace

void WriteSounds(const GameBuilder& b, Out& out) {
  out.U32(static_cast<uint32_t>(b.sounds.size()));
  std::vector<size_t> slots;
  for (size_t i = 0; i < b.sounds.size(); ++i) slots.push_back(out.Reserve32());
  for (size_t i = 0; i < b.sounds.size(); ++i) {
    if (!b.sounds[i]) continue;
    const SoundRecord& s = *b.sounds[i];
    out.Patch32(slots[i], out.Pos());
    out.Text(s.name);
    out.U32(s.kind);
    out.U32(0);
    out.Text(s.fileName);
    out.U32(0);
    out.F32(s.volume);
    out.F32(1.0f);
    out.I32(s.groupId);
    out.I32(s.indexInGroup);
    out.F32(s.duration);
  }
}

void WriteAudioGroups(const GameBuilder& b, Out& out) {
  out.U32(static_cast<uint32_t>(b.audioGroups.size()));
  std::vector<size_t> slots;
  for (size_t i = 0; i < b.audioGroups.size(); ++i) slots.push_back(out.Reserve32());
  for (size_t i = 0; i < b.audioGroups.size(); ++i) {
    if (!b.audioGroups[i]) continue;
    out.Patch32(slots[i], out.Pos());
    out.Text(b.audioGroups[i]->name);
    out.Text(b.audioGroups[i]->fileName);
  }
}

void WriteAudioData(const GameBuilder& b, Out& out) {
  static const AudioGroupRecord kNone;
  // With no group 0 the empty record stands in, so the chunk still gets a count of 0.
  const AudioGroupRecord& g = !b.audioGroups.empty() && b.audioGroups[0] ? *b.audioGroups[0] : kNone;
  out.U32(static_cast<uint32_t>(g.images.size()));
  std::vector<size_t> slots;
  for (size_t i = 0; i < g.images.size(); ++i) slots.push_back(out.Reserve32());
  for (size_t i = 0; i < g.images.size(); ++i) {
    if (!g.images[i]) continue;
    out.Align4();
    out.Patch32(slots[i], out.Pos());
    out.U32(static_cast<uint32_t>(g.images[i]->size()));
    out.Bytes(*g.images[i]);
  }
  out.Align4();
}

std::vector<uint8_t> AudioGroupFile(const AudioGroupRecord& group) {
  std::vector<uint8_t> f;
  f.insert(f.end(), {'F', 'O', 'R', 'M'});
  Put32(f, 0);
  f.insert(f.end(), {'A', 'U', 'D', 'O'});
  Put32(f, 0);
  Put32(f, static_cast<uint32_t>(group.images.size()));
  const size_t table = f.size();
  for (size_t i = 0; i < group.images.size(); ++i) Put32(f, 0);
  for (size_t i = 0; i < group.images.size(); ++i) {
    if (!group.images[i]) continue;
    while (f.size() % 4) f.push_back(0);
    // Offsets count from the start of the file. With two images the table fills bytes 20 to 27 and
    // the first image starts at 28; if it has 5 bytes it ends at 37, and padding moves the second
    // to 40.
    Set32(f, table + 4 * i, static_cast<uint32_t>(f.size()));
    Put32(f, static_cast<uint32_t>(group.images[i]->size()));
    f.insert(f.end(), group.images[i]->begin(), group.images[i]->end());
  }
  // Each size leaves out its own tag and size word and all before them, hence 8 and 16. Both wait
  // until the last image is in.
  Set32(f, 4, static_cast<uint32_t>(f.size() - 8));
  Set32(f, 12, static_cast<uint32_t>(f.size() - 16));
  return f;
}

std::string BundleFileName(const std::string& name) {
  std::string mapped = name;
  // The cast matters: tolower is undefined for negative char values. "My Song.OGG" becomes
  // "my_song.ogg".
  for (char& c : mapped) c = c == ' ' ? '_' : char(std::tolower(static_cast<unsigned char>(c)));
  return mapped;
}

}  // namespace kvb
