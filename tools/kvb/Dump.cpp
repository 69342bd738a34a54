/*
 * Prints a readable account of a chunked binary file, including a damaged one. The container is
 * first cut into chunks, then a scan collects what several dumps share in one Context: the format
 * version, the string offsets, and the names found by walking the reference chains. After that
 * each non-empty chunk goes to the dump function chosen by its tag, or to a raw hex line. The scan
 * must come before the dumps, since the code listing takes its names from those maps. Counts that
 * exceed the bytes present are cut or end the record, with a note in the output.
 */
#include "kvb/Dump.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "kvb/Bytecode.h"
#include "kvb/Disassembler.h"
#include "kvb/InstrText.h"
#include "kvb/Objects.h"
#include "kvb/Rooms.h"
#include "kvb/Shaders.h"
#include "kvb/Sprites.h"

namespace kvb {

namespace {

std::string Fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats in two passes: the first vsnprintf has no buffer and just returns the length, the second
// writes into a string of that size. A pass uses up its argument list, so the first one works on a
// copy. With size + 1 the terminating zero lands on the string's own terminator. A format error
// gives an empty string.
std::string Fmt(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, args);
  va_end(args);
  return s;
}

// Bounds-checked little-endian reads over the whole file.
class View {
 public:
  explicit View(std::span<const uint8_t> d) : d_(d) {}
  uint64_t size() const { return d_.size(); }
  // Compares n with the room left after off, as the sum off + n could wrap round and pass. For 10
  // bytes, Has(8, 4) tests 4 <= 2 and fails; Has(10, 0) holds, so an empty range at the end counts
  // as inside.
  bool Has(uint64_t off, uint64_t n) const { return off <= d_.size() && n <= d_.size() - off; }
  std::optional<uint64_t> Read(uint64_t off, int bytes) const {
    if (!Has(off, static_cast<uint64_t>(bytes))) return std::nullopt;
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(d_[off + i]) << (8 * i);
    return v;
  }
  std::optional<uint32_t> U32(uint64_t off) const {
    auto v = Read(off, 4);
    return v ? std::optional<uint32_t>(static_cast<uint32_t>(*v)) : std::nullopt;
  }
  // NUL-terminated text at off; nullopt when off is outside the file or the text never ends.
  std::optional<std::string_view> CStr(uint64_t off) const {
    if (off >= d_.size()) return std::nullopt;
    const void* end = std::memchr(d_.data() + off, 0, d_.size() - off);
    if (!end) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(d_.data() + off),
                            static_cast<const uint8_t*>(end) - (d_.data() + off));
  }
  const uint8_t* data() const { return d_.data(); }

 private:
  std::span<const uint8_t> d_;
};

// One chunk as found by the container walk. An empty tag stands for trailing bytes too few for a
// header, and avail is then their number. Dumps must bound their reads by avail, since length is
// the file's claim and can be larger.
struct Chunk {
  std::string tag;        // printable form
  uint64_t at = 0;        // chunk header
  uint64_t payload = 0;
  uint32_t length = 0;    // as declared
  uint64_t avail = 0;     // bytes of the payload inside the file
};

// One VARI or FUNC entry and what walking its reference chain found.
struct ChainEntry {
  std::string name;
  int32_t instanceType = 0, id = 0;
  uint32_t count = 0, first = 0;
  std::string problem;
};

// State shared by the dumps. ReadChunks fills chunks, Prescan fills the rest, and the dump
// functions see it as const. varAt and funcAt are keyed by byte offset in the file, so a code word
// finds its name without knowing its chain.
struct Context {
  explicit Context(std::span<const uint8_t> bytes) : file(bytes) {}
  View file;
  std::vector<Chunk> chunks;
  int version = -1;                        // -1: no header chunk
  bool hasCode = false;
  std::vector<uint32_t> strings;           // STRG offsets
  std::map<uint64_t, std::string> varAt;   // operand word offset -> variable name
  std::map<uint64_t, std::string> funcAt;  // operand word offset -> function name
  std::vector<ChainEntry> variables, functions;
  std::string variHeader;
  uint64_t chainBudget = 0;                // chain steps left; a sound file has fewer than its words

  // Versions up to 14 use the older layouts of variables, functions and code. Without a usable
  // header chunk the version stays -1 and the newer layout is assumed.
  bool NewLayout() const { return version < 0 || version > 14; }
};

constexpr size_t kTextCap = 120;

// The low byte of raw is the first character in the file. Bytes outside 0x20 to 0x7E become an
// escape, so the result has at least four characters and cannot be mistaken for the empty tag that
// marks trailing bytes.
std::string TagText(uint32_t raw) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    unsigned char c = static_cast<unsigned char>(raw >> (8 * i));
    s += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : Fmt("\\x%02X", c);
  }
  return s;
}

// Offsets count from the start of the file, and 0 means no string. For a text over the cap the
// dots stand outside the quotes, which tells it from a text that ends in dots.
std::string TextAt(const Context& ctx, uint32_t off) {
  if (off == 0) return "(none)";
  auto text = ctx.file.CStr(off);
  if (!text) return Fmt("(bad string offset 0x%X)", off);
  if (text->size() > kTextCap) return Quote(text->substr(0, kTextCap)) + "...";
  return Quote(*text);
}

// Gives the raw name for the symbol maps, without the quoting of TextAt. An unusable offset still
// yields a name: 0 gives ?0, and an unterminated text at 0x1F0 gives ?1F0.
std::string NameAt(const Context& ctx, uint32_t off) {
  auto text = ctx.file.CStr(off);
  return off && text ? std::string(*text) : Fmt("?%X", off);
}

// Entries that fit: the declared count, limited to what the bytes can hold.
uint64_t Fitting(uint64_t declared, uint64_t avail, uint64_t headerBytes, uint64_t entryBytes,
                 std::ostream& out, const char* indent = "  ") {
  // The returned count covers entries wholly inside the chunk, so callers may dereference their
  // reads unchecked. With avail 22, a 4-byte header and 4-byte entries, room is 18 / 4 = 4, and a
  // declared 10 becomes 4. entryBytes must not be 0.
  uint64_t room = avail > headerBytes ? (avail - headerBytes) / entryBytes : 0;
  if (declared > room) {
    out << indent << Fmt("(count %llu, but only %llu fit in the chunk)\n",
                         static_cast<unsigned long long>(declared), static_cast<unsigned long long>(room));
    return room;
  }
  return declared;
}

// ---- the reference chains --------------------------------------------------------------------

int64_t SignExtend(uint32_t v, int bits) {
  // Moves the field's sign bit up to bit 31, then shifts back arithmetically, which drops the
  // upper bits and copies the sign. With bits 28, 0xA0000010 becomes 0x00000100 and then 16, while
  // 0x0FFFFFF0 becomes 0xFFFFFF00 and then -16.
  return static_cast<int64_t>(static_cast<int32_t>(v << (32 - bits)) >> (32 - bits));
}

// Follows one chain: `position` is the first operand word; `step` gives the next position.
template <typename Step>
void WalkChain(Context& ctx, ChainEntry& e, uint64_t position, std::map<uint64_t, std::string>& at, Step step) {
  // Each operand word holds the distance in bytes to the next reference, so a chain is a linked
  // list laid through the code: from 0x100, a step of 0x20 leads to 0x120. Names already collected
  // stay in the map when a later link turns out bad.
  for (uint32_t k = 0; k < e.count; ++k) {
    // The chains share this budget. Without it, a step of 0 with a huge count would keep one entry
    // running for billions of rounds.
    if (ctx.chainBudget == 0) {
      e.problem = "chain walk stopped: more references than the file has words";
      return;
    }
    --ctx.chainBudget;
    auto w = ctx.file.U32(position);
    if (!w) {
      e.problem = Fmt("reference %u lies outside the file (0x%llX)", k, static_cast<unsigned long long>(position));
      return;
    }
    // emplace keeps the first name if two chains reach the same word.
    at.emplace(position, e.name);
    int64_t next = static_cast<int64_t>(position) + step(*w);
    if (next < 0) {
      e.problem = Fmt("reference %u points before the file start", k + 1);
      return;
    }
    position = static_cast<uint64_t>(next);
  }
}

void ReadVariables(Context& ctx, const Chunk& c) {
  const View& f = ctx.file;
  if (c.avail <= 31) {
    ctx.variHeader = "31 bytes or fewer: the runner ignores the chunk";
    return;
  }
  uint64_t pos = c.payload, end = c.payload + c.avail;
  if (ctx.NewLayout()) {
    ctx.variHeader = Fmt("globals %u, instance variables %u, maximum locals %u", *f.U32(pos),
                         *f.U32(pos + 4), *f.U32(pos + 8));
    // The list stops at the first zero name offset, so zero padding is not taken for variables.
    // The length test stands first because it guards the read after it.
    for (pos += 12; pos + 20 <= end && *f.U32(pos) != 0; pos += 20) {
      ChainEntry e{NameAt(ctx, *f.U32(pos)), static_cast<int32_t>(*f.U32(pos + 4)),
                   static_cast<int32_t>(*f.U32(pos + 8)), *f.U32(pos + 12), *f.U32(pos + 16), {}};
      // first is the offset of the instruction word and the reference sits in the word after it,
      // hence + 4. Only the low 28 bits hold the distance; the older layout below uses 29.
      WalkChain(ctx, e, uint64_t{e.first} + 4, ctx.varAt, [](uint32_t w) { return SignExtend(w, 28); });
      ctx.variables.push_back(std::move(e));
    }
    return;
  }
  for (; pos + 12 <= end; pos += 12) {
    ChainEntry e{NameAt(ctx, *f.U32(pos)), 0, 0, *f.U32(pos + 4), *f.U32(pos + 8), {}};
    WalkChain(ctx, e, uint64_t{e.first} + 4, ctx.varAt, [](uint32_t w) { return SignExtend(w, 29); });
    ctx.variables.push_back(std::move(e));
  }
}

void ReadFunctions(Context& ctx, const Chunk& c) {
  const View& f = ctx.file;
  uint64_t pos = c.payload, end = c.payload + c.avail;
  // The older layout has no count, so the largest value leaves the chunk's end as the limit.
  uint64_t count = UINT64_MAX;
  if (ctx.NewLayout()) {
    if (c.avail < 4) return;
    count = *f.U32(pos);
    pos += 4;
  }
  for (; count > 0 && pos + 12 <= end; pos += 12, --count) {
    ChainEntry e{NameAt(ctx, *f.U32(pos)), 0, 0, *f.U32(pos + 4), *f.U32(pos + 8), {}};
    // In the newer layout first already points to the operand word; in the older one it points to
    // the instruction before it.
    uint64_t operand = uint64_t{e.first} + (ctx.NewLayout() ? 0 : 4);
    WalkChain(ctx, e, operand, ctx.funcAt, [](uint32_t w) { return static_cast<int64_t>(static_cast<int32_t>(w)); });
    ctx.functions.push_back(std::move(e));
  }
}

// Reads what the other chunks' dumps need: version, strings, chains.
void Prescan(Context& ctx) {
  ctx.chainBudget = ctx.file.size() / 4 + 16;
  for (const Chunk& c : ctx.chunks) {
    // The first header with two bytes or more sets the version; later ones do not change it.
    if ((c.tag == "GEN8" || c.tag == "GEN7" || c.tag == "GENL") && ctx.version < 0 && c.avail >= 2)
      ctx.version = ctx.file.data()[c.payload + 1];
    if (c.tag == "CODE" && c.length > 0) ctx.hasCode = true;
    if (c.tag == "STRG" && c.avail >= 4) {
      uint64_t n = std::min<uint64_t>(*ctx.file.U32(c.payload), (c.avail - 4) / 4);
      for (uint64_t i = 0; i < n; ++i) ctx.strings.push_back(*ctx.file.U32(c.payload + 4 + 4 * i));
    }
  }
  // A second pass, because both readers choose their layout by version and the header chunk may
  // come after them in the file.
  for (const Chunk& c : ctx.chunks) {
    if (c.tag == "VARI") ReadVariables(ctx, c);
    if (c.tag == "FUNC") ReadFunctions(ctx, c);
  }
}

// ---- chunk dumps -----------------------------------------------------------------------------

using ChunkDump = void (*)(const Context&, const Chunk&, std::ostream&);

struct Field {
  const char* name;
  uint32_t offset;
  char kind;  // 'b' byte, 'u' u32, 'x' hex u32, 'q' hex u64, 's' string
  int minVersion;
};

constexpr Field kHeaderFields[] = {
    {"debugging disabled", 0, 'b', 0}, {"format version", 1, 'b', 0},
    {"configuration name", 8, 's', 0}, {"last instance id", 12, 'u', 0},
    {"second id counter", 16, 'u', 0}, {"game id", 20, 'u', 0},
    {"project name", 40, 's', 0}, {"window width", 60, 'u', 8},
    {"window height", 64, 'u', 8}, {"flags", 68, 'x', 0},
    {"build time", 92, 'q', 0}, {"display name", 100, 's', 10},
    {"word 104", 104, 'q', 11}, {"option mask", 112, 'q', 12},
    {"word 120", 120, 'x', 13}, {"debugger port", 124, 'u', 14},
};

void DumpHeader(const Context& ctx, const Chunk& c, std::ostream& out) {
  const View& f = ctx.file;
  // Taken from this chunk and not from the Context, so a second header chunk is shown by its own
  // version.
  int version = c.avail >= 2 ? f.data()[c.payload + 1] : 0;
  const uint32_t orderAt = HeaderRoomOrderOffset(static_cast<uint8_t>(version));
  for (const Field& field : kHeaderFields) {
    // The fixed fields end where the room order begins, so a field at or past orderAt is left out,
    // as its bytes would belong to something else. Offsets 0 and 1 are exempt.
    if (version < field.minVersion || (field.offset >= orderAt && field.offset > 1)) continue;
    int width = field.kind == 'b' ? 1 : field.kind == 'q' ? 8 : 4;
    std::string value = "(missing)";
    if (field.offset + width <= c.avail) {
      uint64_t v = *f.Read(c.payload + field.offset, width);
      switch (field.kind) {
        case 'b': case 'u': value = std::to_string(v); break;
        case 'x': value = Fmt("0x%08llX", static_cast<unsigned long long>(v)); break;
        case 'q': value = Fmt("0x%016llX", static_cast<unsigned long long>(v)); break;
        default: value = TextAt(ctx, static_cast<uint32_t>(v));
      }
    }
    out << "  " << field.name << ": " << value << "\n";
  }
  if (c.avail < orderAt + 4) {
    out << "  room order: (missing)\n";
    return;
  }
  uint64_t rooms = Fitting(*f.U32(c.payload + orderAt), c.avail, orderAt + 4, 4, out);
  out << "  room order (" << rooms << "):";
  for (uint64_t i = 0; i < rooms; ++i) out << " " << *f.U32(c.payload + orderAt + 4 + 4 * i);
  out << "\n";
  if (version < 14) return;
  uint64_t after = orderAt + 4 + 4 * rooms;
  // Five 8-byte words and a 4-byte float make up the 44 bytes. They come right after the room
  // numbers, so their place depends on the room count.
  if (after + 44 > c.avail) {
    out << "  identity words and game speed: (missing)\n";
    return;
  }
  out << "  identity words:";
  for (int i = 0; i < 5; ++i) out << Fmt(" 0x%016llX", static_cast<unsigned long long>(*f.Read(c.payload + after + 8 * i, 8)));
  uint32_t bits = *f.U32(c.payload + after + 40);
  float fps;
  std::memcpy(&fps, &bits, 4);
  out << "\n  frames per second: " << Fmt("%g", static_cast<double>(fps)) << "\n";
}

void DumpStrings(const Context& ctx, const Chunk& c, std::ostream& out) {
  if (c.avail < 4) {
    out << "  (too short for a count)\n";
    return;
  }
  uint32_t declared = *ctx.file.U32(c.payload);
  out << "  count " << declared << "\n";
  // Called just for its note; the scan has already limited the strings listed below.
  Fitting(declared, c.avail, 4, 4, out);
  for (size_t i = 0; i < ctx.strings.size(); ++i)
    out << Fmt("  [%zu] 0x%08X ", i, ctx.strings[i]) << TextAt(ctx, ctx.strings[i]) << "\n";
}

void DumpOptions(const Context& ctx, const Chunk& c, std::ostream& out) {
  const View& f = ctx.file;
  if (c.avail < 4) {
    out << "  (too short)\n";
    return;
  }
  int32_t marker = static_cast<int32_t>(*f.U32(c.payload));
  out << "  format marker " << marker << "\n";
  if (marker >= 0) {
    out << "  older format: the runner reads nothing more\n";
    return;
  }
  if (c.avail < 64) {
    out << "  (too short for the option record: " << c.avail << " bytes)\n";
    return;
  }
  uint64_t flags = *f.Read(c.payload + 8, 8);
  out << "  version " << *f.U32(c.payload + 4) << "\n";
  out << Fmt("  option flags 0x%016llX (bits", static_cast<unsigned long long>(flags));
  // The shift binds tighter than &, so this tests one bit at a time: flags 0x5 lists 0 and 2.
  for (int bit = 0; bit < 64; ++bit)
    if (flags >> bit & 1) out << " " << bit;
  out << ")\n" << Fmt("  window colour 0x%06X\n", *f.U32(c.payload + 20));
  uint64_t n = Fitting(*f.U32(c.payload + 60), c.avail, 64, 8, out);
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t at = c.payload + 64 + 8 * i;
    out << "  constant " << TextAt(ctx, *f.U32(at)) << " = " << TextAt(ctx, *f.U32(at + 4)) << "\n";
  }
}

void DumpLanguages(const Context& ctx, const Chunk& c, std::ostream& out) {
  const View& f = ctx.file;
  if (c.avail < 12) {
    out << "  (too short)\n";
    return;
  }
  uint64_t languages = *f.U32(c.payload + 4), keys = *f.U32(c.payload + 8);
  out << "  languages " << languages << ", keys " << keys << "\n";
  keys = Fitting(keys, c.avail, 12, 4, out);
  for (uint64_t k = 0; k < keys; ++k) out << "  key " << k << ": " << TextAt(ctx, *f.U32(c.payload + 12 + 4 * k)) << "\n";
  uint64_t base = 12 + 4 * keys;
  // A language record holds two strings and one text per key, so with three keys it takes 8 + 4 *
  // 3 = 20 bytes. If keys was cut above, fewer than 4 bytes are left and no language fits, so a
  // record size based on a cut count is not used.
  languages = Fitting(languages, c.avail, base, 8 + 4 * keys, out);
  for (uint64_t l = 0; l < languages; ++l) {
    uint64_t at = c.payload + base + (8 + 4 * keys) * l;
    out << "  language " << l << ": " << TextAt(ctx, *f.U32(at)) << " " << TextAt(ctx, *f.U32(at + 4)) << "\n";
    for (uint64_t k = 0; k < keys; ++k) out << "    " << TextAt(ctx, *f.U32(at + 8 + 4 * k)) << "\n";
  }
}

void DumpScripts(const Context& ctx, const Chunk& c, std::ostream& out) {
  const View& f = ctx.file;
  if (c.avail < 4) {
    out << "  (too short for a count)\n";
    return;
  }
  uint64_t n = Fitting(*f.U32(c.payload), c.avail, 4, 4, out);
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t off = *f.U32(c.payload + 4 + 4 * i);
    out << "  [" << i << "] ";
    if (off == 0) {
      out << "(empty slot)\n";
      continue;
    }
    auto name = f.U32(off), second = f.U32(uint64_t{off} + 4);
    if (!name || !second) {
      out << Fmt("record offset 0x%X outside the file\n", off);
      continue;
    }
    out << TextAt(ctx, *name);
    // The second word is a code entry number when the file has a non-empty CODE chunk, and a text
    // offset otherwise.
    if (ctx.hasCode) out << " code " << *second << "\n";
    else out << " text " << TextAt(ctx, *second) << "\n";
  }
}

void DumpIndexList(const Context& ctx, const Chunk& c, std::ostream& out) {
  if (c.avail < 4) {
    out << "  (too short for a count)\n";
    return;
  }
  uint64_t n = Fitting(*ctx.file.U32(c.payload), c.avail, 4, 4, out);
  out << "  code entries (" << n << "):";
  for (uint64_t i = 0; i < n; ++i) out << " " << *ctx.file.U32(c.payload + 4 + 4 * i);
  out << "\n";
}

void DumpFeatures(const Context& ctx, const Chunk& c, std::ostream& out) {
  if (c.avail < 4) {
    out << "  (too short for a count)\n";
    return;
  }
  uint64_t n = Fitting(*ctx.file.U32(c.payload), c.avail, 4, 4, out);
  for (uint64_t i = 0; i < n; ++i) out << "  feature " << i << ": " << TextAt(ctx, *ctx.file.U32(c.payload + 4 + 4 * i)) << "\n";
}

// A count, then that many offsets of fixed-size records: each record's fields through `fields`.
void DumpRecords(const Context& ctx, const Chunk& c, std::ostream& out, const char* what, uint64_t size,
                 void (*fields)(const View&, uint64_t at, std::ostream&)) {
  // fields runs only after the whole record of size bytes is known to lie in the file, so it may
  // dereference reads within size; what it reaches through an offset in the record needs its own
  // test. As a plain function pointer it accepts only lambdas without captures. The newline is
  // added here, so fields should not print one.
  const View& f = ctx.file;
  if (c.avail < 4) {
    out << "  (too short for a count)\n";
    return;
  }
  uint64_t n = Fitting(*f.U32(c.payload), c.avail, 4, 4, out);
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t at = *f.U32(c.payload + 4 + 4 * i);
    out << "  " << what << " " << i << Fmt(" at 0x%08X", at);
    if (at == 0) out << " (none)";
    else if (!f.Has(at, size)) out << " -- outside the file";
    else fields(f, at, out);
    out << "\n";
  }
}

void DumpTexturePages(const Context& ctx, const Chunk& c, std::ostream& out) {
  DumpRecords(ctx, c, out, "page", 22, [](const View& f, uint64_t at, std::ostream& o) {
    auto u16 = [&](int k) { return *f.Read(at + 2 * k, 2); };
    o << Fmt(": source %llu,%llu %llux%llu offset %llu,%llu crop %llux%llu full %llux%llu texture %llu",
             (unsigned long long)u16(0), (unsigned long long)u16(1), (unsigned long long)u16(2),
             (unsigned long long)u16(3), (unsigned long long)u16(4), (unsigned long long)u16(5),
             (unsigned long long)u16(6), (unsigned long long)u16(7), (unsigned long long)u16(8),
             (unsigned long long)u16(9), (unsigned long long)u16(10));
  });
}

void DumpTextures(const Context& ctx, const Chunk& c, std::ostream& out) {
  DumpRecords(ctx, c, out, "texture", 28, [](const View& f, uint64_t at, std::ostream& o) {
    uint32_t length = *f.U32(at + 8), data = *f.U32(at + 24);
    o << Fmt(": flags 0x%X scale %u %ux%u group %u data %u bytes at 0x%08X", *f.U32(at), *f.U32(at + 4),
             *f.U32(at + 12), *f.U32(at + 16), *f.U32(at + 20), length, data);
    // The record's own bounds were tested by DumpRecords, but the data lies elsewhere and needs
    // this second test.
    if (data && !f.Has(data, length)) o << " -- data outside the file";
  });
}

void DumpSpriteChunk(const Context& ctx, const Chunk& c, std::ostream& out) {
  DumpSprites({ctx.file.data(), ctx.file.size()}, c.payload, c.avail, out);
}

void DumpShaderChunk(const Context& ctx, const Chunk& c, std::ostream& out) {
  DumpShaders({ctx.file.data(), ctx.file.size()}, c.payload, c.avail, out);
}

void DumpObjectChunk(const Context& ctx, const Chunk& c, std::ostream& out) {
  DumpObjects({ctx.file.data(), ctx.file.size()}, c.payload, c.avail, ctx.version, out);
}

void DumpChains(const std::vector<ChainEntry>& entries, bool typed, std::ostream& out) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const ChainEntry& e = entries[i];
    out << "  [" << i << "] " << NameText(e.name);
    if (typed) out << " type " << e.instanceType << " id " << e.id;
    out << Fmt(" references %u first 0x%08X", e.count, e.first);
    if (!e.problem.empty()) out << " -- " << e.problem;
    out << "\n";
  }
}

void DumpVariables(const Context& ctx, const Chunk&, std::ostream& out) {
  if (!ctx.variHeader.empty()) out << "  " << ctx.variHeader << "\n";
  DumpChains(ctx.variables, ctx.NewLayout(), out);
}

void DumpFunctions(const Context& ctx, const Chunk&, std::ostream& out) {
  DumpChains(ctx.functions, false, out);
}

// Answers the disassembler's name lookups for one code entry; base is the file offset of its first
// word. For base 0x100 and an instruction at word 2, the operand is word 3, so the key is 0x10C,
// the same that a variable chain with first 0x108 stores. The Context must outlive the object.
class FileSymbols : public Symbols {
 public:
  FileSymbols(const Context& ctx, uint64_t base) : ctx_(ctx), base_(base) {}
  const std::string* Variable(size_t word) const override { return Find(ctx_.varAt, word); }
  const std::string* Function(size_t word) const override { return Find(ctx_.funcAt, word); }
  const std::string* String(uint32_t index) const override {
    if (index >= ctx_.strings.size()) return nullptr;
    auto text = ctx_.file.CStr(ctx_.strings[index]);
    // A text over the cap is refused, not cut, as a shortened string in the listing would pass for
    // the real one.
    if (!text || text->size() > kTextCap) return nullptr;
    // The next call overwrites this copy, so the returned pointer holds only until then;
    // Disassemble copies the name at once.
    scratch_ = std::string(*text);
    return &scratch_;
  }

 private:
  const std::string* Find(const std::map<uint64_t, std::string>& map, size_t word) const {
    auto it = map.find(base_ + 4 * word);
    return it == map.end() ? nullptr : &it->second;
  }
  const Context& ctx_;
  uint64_t base_;
  mutable std::string scratch_;
};

// `budget`: words still to list; entries of a damaged file may all overlap the whole file.
void DumpCodeEntry(const Context& ctx, uint64_t i, uint32_t off, uint64_t& budget, std::ostream& out) {
  const View& f = ctx.file;
  bool current = ctx.NewLayout();
  if (!f.Has(off, current ? 20 : 8)) {
    out << Fmt("  entry %llu: offset 0x%X outside the file\n", static_cast<unsigned long long>(i), off);
    return;
  }
  uint32_t length = *f.U32(uint64_t{off} + 4);
  int64_t words = static_cast<int64_t>(off) + 8;
  out << Fmt("  entry %llu at 0x%08X: ", static_cast<unsigned long long>(i), off) << TextAt(ctx, *f.U32(off))
      << ", " << length << " bytes";
  if (current) {
    uint16_t locals = static_cast<uint16_t>(*f.Read(uint64_t{off} + 8, 2));
    uint16_t argField = static_cast<uint16_t>(*f.Read(uint64_t{off} + 10, 2));
    int32_t rel = static_cast<int32_t>(*f.U32(uint64_t{off} + 12));
    uint32_t start = *f.U32(uint64_t{off} + 16);
    // rel counts from its own field at off + 12: for off 0x200 and rel 0x20 the code is at 0x22C.
    // It is signed, so the code may lie before the entry, and the 64-bit sum lets a negative
    // result be caught below.
    words = static_cast<int64_t>(off) + 12 + rel;
    // The low 13 bits are the argument count and the top 3 the flags, so 0x2003 reads as 3
    // arguments with flags 1.
    out << Fmt(", locals %u, arguments %u, flags %u, words at 0x%llX, start %u\n", locals, argField & 0x1FFF,
               argField >> 13, static_cast<unsigned long long>(words), start);
    // Returning here keeps the shared words from being listed, and charged to the budget, a second
    // time.
    if (start > 0) {
      out << "    (shares the words listed with the entry that owns them)\n";
      return;
    }
  } else {
    out << "\n";
  }
  if (words < 0 || !f.Has(static_cast<uint64_t>(words), 0)) {
    out << "    (words outside the file)\n";
    return;
  }
  // words is at most the file size here, so the subtraction cannot wrap.
  uint64_t have = std::min<uint64_t>(length, f.size() - static_cast<uint64_t>(words));
  if (have < length) out << "    (code runs past the end of the file: " << have << " bytes present)\n";
  if (length % 4) out << "    (length is not a multiple of 4)\n";
  // An entry too big for the rest of the budget is left out whole, but smaller ones after it can
  // still be listed.
  if (have / 4 > budget) {
    out << "    (not listed: the entries hold more code than the file has words)\n";
    return;
  }
  budget -= have / 4;
  std::vector<uint32_t> code(have / 4);
  for (size_t k = 0; k < code.size(); ++k) code[k] = *f.U32(static_cast<uint64_t>(words) + 4 * k);
  // Disassembly works on the translated copy while code keeps the file's words. Putting those back
  // into the lines by position needs the translation to leave the number and places of the words
  // unchanged.
  std::vector<uint32_t> translated = code;
  if (!current) TranslateOldCode(translated);
  std::vector<Line> lines = Disassemble(translated, FileSymbols(ctx, static_cast<uint64_t>(words)));
  for (Line& line : lines)  // the hex column shows the file's own words
    std::copy(code.begin() + static_cast<ptrdiff_t>(line.word),
              code.begin() + static_cast<ptrdiff_t>(line.word + line.words.size()), line.words.begin());
  out << ListingText(lines, static_cast<uint64_t>(words), "    ");
}

void DumpCode(const Context& ctx, const Chunk& c, std::ostream& out) {
  if (c.avail < 4) {
    out << "  (too short for a count)\n";
    return;
  }
  if (!ctx.NewLayout()) out << "  (format " << ctx.version << ": shown in the current opcode numbering)\n";
  uint64_t n = Fitting(*ctx.file.U32(c.payload), c.avail, 4, 4, out);
  // Shared by the entries, so however many point at the same bytes, the words listed in total do
  // not exceed those in the file.
  uint64_t budget = ctx.file.size() / 4;
  for (uint64_t i = 0; i < n; ++i) DumpCodeEntry(ctx, i, *ctx.file.U32(c.payload + 4 + 4 * i), budget, out);
}

// ---- sequences and curves (SEQN, ACRV) -------------------------------------------------------

// A reading position that stops at the first word past the file; everything after reads 0.
struct SeqCursor {
  const Context& ctx;
  uint64_t pos;
  bool ok = true;
  uint32_t U32() {
    auto v = ctx.file.U32(pos);
    if (!v) ok = false;
    pos += 4;
    return v.value_or(0);
  }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  float F32() {
    uint32_t bits = U32();
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  // A count that fits what is left of the file at `each` bytes an entry.
  bool Count(int32_t n, uint64_t each) {
    // each is the least size of an entry, so this bounds the loop, not the exact length. With 100
    // bytes left and each 24, 4 entries pass, while 5 need 120 and fail. min keeps the subtraction
    // from wrapping once pos is past the end.
    if (n < 0 || static_cast<uint64_t>(n) * each > ctx.file.size() - std::min(pos, ctx.file.size())) ok = false;
    return ok;
  }
};

std::string SeqText(SeqCursor& c) { return TextAt(c.ctx, c.U32()); }

void DumpCurveBody(SeqCursor& c, const std::string& in, std::ostream& out) {
  // Passes over one word; without this the channel count would be read from the wrong place.
  c.U32();
  const int32_t channels = c.I32();
  out << in << "channels " << channels << "\n";
  if (!c.Count(channels, 16)) return;
  for (int32_t i = 0; i < channels && c.ok; ++i) {
    const std::string name = SeqText(c);
    // Values go into locals first because declarators run left to right, whereas the evaluation
    // order of function arguments is unspecified, and reads inside one Fmt call could be swapped.
    const int32_t type = c.I32(), iterations = c.I32(), points = c.I32();
    out << in << "  channel " << name << Fmt(" type %d iterations %d points %d\n", type, iterations, points);
    if (!c.Count(points, 24)) return;
    for (int32_t k = 0; k < points && c.ok; ++k) {
      float v[6];
      for (float& x : v) x = c.F32();
      out << in << Fmt("    (%g, %g) in (%g, %g) out (%g, %g)\n", v[0], v[1], v[2], v[3], v[4], v[5]);
    }
  }
}

// Matches the model name without its first two characters, whatever they are, so KVTextTrack gives
// TextTrack and a name outside the list gives null. The result points to a string literal and
// stays valid after model is gone.
const char* SeqListOf(std::string_view model) {
  if (model.size() < 2) return nullptr;
  model.remove_prefix(2);
  for (const char* k : {"RealTrack", "GraphicTrack", "InstanceTrack", "ParticleTrack", "ColourTrack", "SpriteFramesTrack",
                        "SequenceTrack", "AudioTrack", "TextTrack", "StringTrack", "BoolTrack", "AudioEffectTrack"})
    if (model == k) return k;
  return nullptr;
}

// Prints a keyframe list whose value layout depends on list: message, moment or a name from
// SeqListOf. A keyframe has five words and then its channels, each a number and a value of one or
// more words, so 20 and 8 bytes are the minimum sizes given to Count. A wrong list would leave the
// cursor inside a value and spoil what is read after it.
void DumpSeqKeyframes(SeqCursor& c, const std::string& in, const char* list, std::ostream& out) {
  const std::string_view kind = list;
  const int32_t n = c.I32();
  out << in << "keyframes " << n << "\n";
  if (!c.Count(n, 20)) return;
  for (int32_t k = 0; k < n && c.ok; ++k) {
    const float frame = c.F32(), length = c.F32();
    const uint32_t stretch = c.U32(), disabled = c.U32();
    const int32_t channels = c.I32();
    out << in << Fmt("  at %g length %g stretch %u disabled %u channels %d\n", frame, length, stretch, disabled, channels);
    if (!c.Count(channels, 8)) return;
    for (int32_t i = 0; i < channels && c.ok; ++i) {
      out << in << "    channel " << c.I32() << ":";
      if (kind == "message") {
        const int32_t m = c.I32();
        if (!c.Count(m, 4)) break;
        for (int32_t j = 0; j < m && c.ok; ++j) out << " " << SeqText(c);
      } else if (kind == "moment") {
        const int32_t m = c.I32();
        out << " count " << m;
        // One text is read for any count of 1 or more, and none otherwise.
        if (m >= 1) out << " " << SeqText(c);
      } else if (kind == "AudioTrack") {
        const int32_t sound = c.I32(), emitter = c.I32(), mode = c.I32();
        out << Fmt(" sound %d emitter %d mode %d", sound, emitter, mode);
      } else if (kind == "RealTrack" || kind == "AudioEffectTrack" || kind == "ColourTrack") {
        if (kind == "ColourTrack")
          out << Fmt(" colour 0x%08X", c.U32());
        else
          out << Fmt(" value %g", c.F32());
        const int32_t embedded = c.I32(), index = c.I32();
        out << Fmt(" embedded %d curve %d\n", embedded, index);
        if (embedded != 0) DumpCurveBody(c, in + "      ", out);
        // The row was already ended before the curve body, so the common newline at the bottom is
        // skipped.
        continue;
      } else if (kind == "BoolTrack") {
        // Just the low byte is shown, but the cursor moves by the whole word.
        out << " value " << (c.U32() & 0xFF);
      } else if (kind == "StringTrack") {
        out << " " << SeqText(c);
      } else if (kind == "TextTrack") {
        const std::string text = SeqText(c);
        const int32_t wrap = c.I32(), align = c.I32(), font = c.I32(), wrapMode = c.I32(), origin = c.I32();
        out << " " << text << Fmt(" wrap %d alignment 0x%X font %d wrap mode %d origin %d", wrap, align, font, wrapMode, origin);
      } else {
        out << " index " << c.I32();
      }
      out << "\n";
    }
  }
}

// Prints one track and, by recursion, the tracks inside it. The parts come in a fixed order: eight
// header words, flags, resources, sub-tracks, then keyframes if the model is a known one. The 32
// bytes given to Count for sub-tracks are those eight words.
void DumpSeqTrack(SeqCursor& c, const std::string& in, int depth, std::ostream& out) {
  // Bounds the stack use on deeply nested input; failing the cursor makes the callers' loops stop
  // as well.
  if (depth > 64) {
    c.ok = false;
    return;
  }
  const uint32_t modelAt = c.U32();
  const std::string model = TextAt(c.ctx, modelAt);
  const std::string name = SeqText(c);
  const int32_t subType = c.I32(), traits = c.I32();
  const uint32_t applyOnce = c.U32();
  const int32_t flags = c.I32(), resources = c.I32(), subTracks = c.I32();
  out << in << "track " << model << " " << name
      << Fmt(" subType %d traits %d applyOnce %u flags %d resources %d tracks %d\n", subType, traits, applyOnce, flags,
             resources, subTracks);
  if (!c.Count(flags, 4) || !c.Count(resources, 4) || !c.Count(subTracks, 32)) return;
  for (int32_t i = 0; i < flags && c.ok; ++i) {
    // Kind 0 carries a second word, so a flag takes 4 or 8 bytes.
    const int32_t kind = c.I32();
    if (kind == 0)
      out << in << "  link to track " << c.I32() << "\n";
    else
      out << in << "  flag " << kind << "\n";
  }
  for (int32_t i = 0; i < resources && c.ok; ++i) {
    const uint32_t at = c.U32();
    const auto text = c.ctx.file.CStr(at);
    out << in << "  resource " << TextAt(c.ctx, at) << "\n";
    // The curve is stored inline after its resource name, so it must be read here to bring the
    // cursor to the next resource.
    if (at != 0 && text && *text == "KVAnimCurve") DumpCurveBody(c, in + "    ", out);
  }
  for (int32_t i = 0; i < subTracks && c.ok; ++i) DumpSeqTrack(c, in + "  ", depth + 1, out);
  // Read again from the file, since model holds the quoted and possibly shortened form, which
  // would not match.
  const auto modelText = c.ctx.file.CStr(modelAt);
  const char* list = modelAt && modelText ? SeqListOf(*modelText) : nullptr;
  if (!list || !c.ok) return;
  // Rounds up to a multiple of 4, so 0x101 becomes 0x104 and 0x104 stays. Reads move by 4, so this
  // matters only when the record began at an unaligned offset.
  c.pos = (c.pos + 3) & ~uint64_t(3);
  const std::string_view kind = list;
  if (kind == "RealTrack" || kind == "ColourTrack" || kind == "AudioEffectTrack")
    out << in << "  interpolation " << c.I32() << "\n";
  DumpSeqKeyframes(c, in + "  ", list, out);
}

template <class Entry>
void DumpSeqTable(const Context& ctx, const Chunk& c, const char* what, std::ostream& out, Entry entry) {
  if (c.avail < 8) {
    out << "  (too short for a count)\n";
    return;
  }
  const uint64_t n = Fitting(*ctx.file.U32(c.payload + 4), c.avail, 8, 4, out);
  for (uint64_t i = 0; i < n; ++i) {
    const uint32_t at = *ctx.file.U32(c.payload + 8 + 4 * i);
    out << "  " << what << " " << i << Fmt(" at 0x%08X", at);
    if (at == 0) {
      out << " (none)\n";
      continue;
    }
    out << "\n";
    // Each record gets a fresh cursor, so a damaged one does not affect those after it.
    SeqCursor cur{ctx, at};
    entry(cur);
    if (!cur.ok) out << "    -- the record runs past the file or holds a bad count\n";
  }
}

void DumpSequenceChunk(const Context& ctx, const Chunk& c, std::ostream& out) {
  // The reads must keep this order, as nothing in the record marks where a part begins. If the
  // messages fail, one more word is still read and printed as the track count; then Count sees
  // that ok is false and the record ends, with the remark printed by DumpSeqTable.
  DumpSeqTable(ctx, c, "sequence", out, [&](SeqCursor& s) {
    const std::string name = SeqText(s);
    const int32_t loop = s.I32();
    const float speed = s.F32();
    const int32_t speedType = s.I32();
    const float length = s.F32();
    const int32_t x = s.I32(), y = s.I32();
    const float volume = s.F32(), width = s.F32(), height = s.F32();
    out << "    " << name
        << Fmt(" loop %d speed %g type %d length %g origin %d,%d volume %g size %gx%g\n", loop, speed, speedType, length,
               x, y, volume, width, height);
    out << "    messages:\n";
    DumpSeqKeyframes(s, "      ", "message", out);
    const int32_t tracks = s.I32();
    out << "    tracks " << tracks << "\n";
    if (!s.Count(tracks, 32)) return;
    for (int32_t i = 0; i < tracks && s.ok; ++i) DumpSeqTrack(s, "      ", 0, out);
    const int32_t events = s.I32();
    out << "    event functions " << events << "\n";
    if (!s.Count(events, 8)) return;
    for (int32_t i = 0; i < events && s.ok; ++i) {
      const int32_t kind = s.I32();
      out << "      kind " << kind << ": " << SeqText(s) << "\n";
    }
    out << "    moments:\n";
    DumpSeqKeyframes(s, "      ", "moment", out);
  });
}

void DumpCurveChunk(const Context& ctx, const Chunk& c, std::ostream& out) {
  // A curve in this chunk has a name before its body, while one embedded in a keyframe does not,
  // so the name is read here and not in DumpCurveBody.
  DumpSeqTable(ctx, c, "curve", out, [&](SeqCursor& s) {
    out << "    " << SeqText(s) << "\n";
    DumpCurveBody(s, "    ", out);
  });
}

// Pairs a tag with its dump function. A tag without a row falls back to DumpRaw, so a new dump
// needs a row here to be called.
struct ChunkDumper {
  const char* tag;
  ChunkDump dump;
};

constexpr ChunkDumper kDumpers[] = {
    {"GEN8", DumpHeader}, {"GEN7", DumpHeader}, {"GENL", DumpHeader},
    {"OPTN", DumpOptions}, {"LANG", DumpLanguages}, {"SCPT", DumpScripts},
    {"GLOB", DumpIndexList}, {"KVEN", DumpIndexList}, {"CODE", DumpCode},
    {"VARI", DumpVariables}, {"FUNC", DumpFunctions}, {"STRG", DumpStrings},
    {"FEAT", DumpFeatures}, {"TPAG", DumpTexturePages}, {"TXTR", DumpTextures},
    {"SPRT", DumpSpriteChunk}, {"OBJT", DumpObjectChunk}, {"SHDR", DumpShaderChunk},
    {"SEQN", DumpSequenceChunk}, {"ACRV", DumpCurveChunk},
};

// The tags the runner's main pass loads or skips; any other tag makes the load fail.
constexpr std::string_view kRunnerTags[] = {
    "GEN8", "GLOB", "KVEN", "FUNC", "CODE", "VARI", "STRG", "EXTN", "DAFL", "HELP", "RASP",
    "PSPS", "STAT", "NINE", "TPAG", "TXTR", "LANG", "OPTN", "SOND", "AGRP", "AUDO", "BGND",
    "PATH", "SCPT", "SHDR", "FONT", "SPRT", "TMLN", "OBJT", "ROOM", "SEQN", "ACRV", "TAGS",
    "EMBI", "TGIN", "PSEM", "PSYS", "FEDS", "FEAT", "UILR",
};
// These tags are also in the list above, so DumpFile tests this list first.
constexpr std::string_view kSkippedTags[] = {"DAFL", "HELP", "RASP", "PSPS", "STAT"};

template <size_t N>
bool Listed(const std::string_view (&tags)[N], std::string_view tag) {
  return std::find(std::begin(tags), std::end(tags), tag) != std::end(tags);
}

void DumpRaw(const Context& ctx, const Chunk& c, std::ostream& out) {
  out << "  (not decoded)";
  for (uint64_t i = 0; i < std::min<uint64_t>(c.avail, 32); ++i) out << Fmt(" %02X", ctx.file.data()[c.payload + i]);
  out << (c.avail > 32 ? " ...\n" : "\n");
}

// Cuts the container into chunks by following the declared lengths. The file must have at least 8
// bytes, which DumpFile has checked, as the first two words are read unchecked. A wrong container
// size is only reported: for 108 bytes it should be 100, and the walk goes by the real size either
// way.
void ReadChunks(Context& ctx, std::ostream& out) {
  const View& f = ctx.file;
  uint32_t formSize = *f.U32(4);
  out << "container " << TagText(*f.U32(0)) << Fmt(", size %u, file %llu bytes", formSize,
                                                     static_cast<unsigned long long>(f.size()));
  if (uint64_t{formSize} != f.size() - 8)
    out << Fmt(" -- size should be %llu: the runner rejects the file", static_cast<unsigned long long>(f.size() - 8));
  out << "\n";
  for (uint64_t pos = 8; pos < f.size();) {
    if (f.size() - pos < 8) {
      ctx.chunks.push_back({});  // marks trailing bytes
      ctx.chunks.back().at = pos;
      ctx.chunks.back().avail = f.size() - pos;
      return;
    }
    Chunk c;
    c.tag = TagText(*f.U32(pos));
    c.at = pos;
    c.length = *f.U32(pos + 4);
    c.payload = pos + 8;
    c.avail = std::min<uint64_t>(c.length, f.size() - c.payload);
    ctx.chunks.push_back(c);
    // Advances by the declared length, not by avail; a chunk that is too long moves pos past the
    // end and stops the loop. The sum is 64-bit and cannot wrap.
    pos = c.payload + c.length;
  }
}

}  // namespace

void DumpFile(std::span<const uint8_t> file, std::ostream& out) {
  Context ctx(file);
  if (file.size() < 8) {
    out << "file of " << file.size() << " bytes: too short for a container header\n";
    return;
  }
  ReadChunks(ctx, out);
  Prescan(ctx);
  for (const Chunk& c : ctx.chunks) {
    if (c.tag.empty()) {
      out << Fmt("%llu trailing bytes at 0x%llX: too short for a chunk header\n",
                 static_cast<unsigned long long>(c.avail), static_cast<unsigned long long>(c.at));
      continue;
    }
    out << Fmt("chunk %s at 0x%08llX, %u bytes", c.tag.c_str(), static_cast<unsigned long long>(c.at), c.length);
    if (c.avail < c.length)
      out << Fmt(" -- runs past the end of the file (%llu bytes present)", static_cast<unsigned long long>(c.avail));
    out << "\n";
    // Tests length and not avail, so a chunk whose payload is wholly missing still reaches its
    // dump function, which has to cope with avail 0.
    if (c.length == 0) {
      out << "  (empty: skipped)\n";
      continue;
    }
    if (Listed(kSkippedTags, c.tag)) out << "  (skipped by the runner)\n";
    else if (!Listed(kRunnerTags, c.tag)) out << "  (unknown to the runner's main pass: the load fails)\n";
    ChunkDump dump = DumpRaw;
    for (const ChunkDumper& d : kDumpers)
      if (c.tag == d.tag) dump = d.dump;
    dump(ctx, c, out);
  }
}

std::string DumpText(std::span<const uint8_t> file) {
  std::ostringstream out;
  DumpFile(file, out);
  return out.str();
}

}  // namespace kvb
