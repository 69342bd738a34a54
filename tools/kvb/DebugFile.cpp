// The debug-information file: a "FORM" container with
//   DBGI  u32 n, n u32 record numbers (by code index), u32 m, m u32 record offsets (0 = none);
//         each record is {u32 count, count words}: pairs {byte offset of an instruction in its
//         code block, character position of its line in the code's source text}
//   INST  u32 count, count u32 offsets of instance names
//   SCPT  u32 count, count u32 offsets of source texts (by code index, 0 = none)
// Offsets count from the start of this file; texts end with a NUL.

#include "kvb/GameBuilder.h"

namespace kvb {

namespace {

class Bytes {
 public:
  size_t Pos() const { return b_.size(); }
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  size_t Reserve() {
    U32(0);
    return b_.size() - 4;
  }
  void Patch(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void Text(const std::string& t) {
    b_.insert(b_.end(), t.begin(), t.end());
    b_.push_back(0);
  }
  void Align4() { b_.resize((b_.size() + 3) / 4 * 4, 0); }
  void Tag(const char* t) { b_.insert(b_.end(), t, t + 4); }
  uint32_t Offset() const {
    if (b_.size() > UINT32_MAX) throw Error("debug file larger than 4 GiB");
    return static_cast<uint32_t>(b_.size());
  }
  std::vector<uint8_t>& bytes() { return b_; }

 private:
  std::vector<uint8_t> b_;
};

// Writes one chunk: `body` fills the payload; the length is patched afterwards.
template <class Body>
void Chunk(Bytes& out, const char* tag, Body body) {
  out.Tag(tag);
  size_t length = out.Reserve();
  size_t start = out.Pos();
  body();
  out.Align4();
  out.Patch(length, static_cast<uint32_t>(out.Pos() - start));
}

// Characters (UTF-8 sequences) in the first `bytes` bytes of the text.
uint32_t CharacterPosition(const std::string& text, uint32_t bytes) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < bytes && i < text.size(); ++i)
    if ((static_cast<uint8_t>(text[i]) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

std::vector<uint8_t> GameBuilder::BuildDebugFile() const {
  const DebugInfo info = debugInfo.value_or(DebugInfo{});
  Bytes out;
  out.Tag("FORM");
  size_t formSize = out.Reserve();

  Chunk(out, "DBGI", [&] {
    out.U32(static_cast<uint32_t>(codes_.size()));
    for (const CodeEntry& e : codes_) out.U32(static_cast<uint32_t>(e.block));
    out.U32(static_cast<uint32_t>(blocks_.size()));
    std::vector<size_t> slots;
    for (size_t k = 0; k < blocks_.size(); ++k) slots.push_back(out.Reserve());
    for (size_t k = 0; k < blocks_.size(); ++k) {
      const AssembledCode& code = blocks_[k].code;
      out.Patch(slots[k], out.Offset());
      out.U32(static_cast<uint32_t>(2 * code.spans.size()));
      for (const AsmSpan& span : code.spans) {
        out.U32(span.word * 4);
        out.U32(CharacterPosition(code.source, span.textPos));
      }
    }
  });
  Chunk(out, "INST", [&] {
    out.U32(static_cast<uint32_t>(info.instanceNames.size()));
    std::vector<size_t> slots;
    for (size_t i = 0; i < info.instanceNames.size(); ++i) slots.push_back(out.Reserve());
    for (size_t i = 0; i < info.instanceNames.size(); ++i) {
      out.Patch(slots[i], out.Offset());
      out.Text(info.instanceNames[i]);
    }
  });
  Chunk(out, "SCPT", [&] {
    out.U32(static_cast<uint32_t>(codes_.size()));
    std::vector<size_t> slots;
    for (size_t i = 0; i < codes_.size(); ++i) slots.push_back(out.Reserve());
    for (size_t i = 0; i < codes_.size(); ++i) {
      out.Patch(slots[i], out.Offset());
      out.Text(blocks_[codes_[i].block].code.source);
    }
  });
  out.Patch(formSize, out.Offset() - 8);
  return std::move(out.bytes());
}

}  // namespace kvb
