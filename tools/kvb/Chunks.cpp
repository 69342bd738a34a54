// The chunk writers: GEN8, OPTN, LANG, FEAT, SPRT (kvb/Sprites.cpp), PATH (kvb/Paths.cpp), SOND, AGRP and AUDO (kvb/Sounds.cpp), TMLN (kvb/Timelines.cpp), OBJT (kvb/Objects.cpp), TAGS (kvb/Tags.cpp), FEDS (kvb/Effects.cpp), EXTN (kvb/Extensions.cpp), PSEM and PSYS (kvb/Particles.cpp), SEQN and ACRV (kvb/Sequences.cpp), UILR (kvb/UILayers.cpp), ROOM (kvb/Rooms.cpp), SCPT, GLOB, KVEN, TPAG, CODE, VARI, FUNC, TXTR, STRG.
#include <algorithm>

#include "kvb/ChunkWriter.h"
#include "kvb/GameBuilder.h"
#include "kvb/Backgrounds.h"
#include "kvb/Objects.h"
#include "kvb/Particles.h"
#include "kvb/Paths.h"
#include "kvb/Tags.h"
#include "kvb/Effects.h"
#include "kvb/Extensions.h"
#include "kvb/Rooms.h"
#include "kvb/Sprites.h"
#include "kvb/Fonts.h"
#include "kvb/Timelines.h"
#include "kvb/UILayers.h"

namespace kvb {

namespace {

// Used for GEN8 and STRG, which are written by default even when the builder holds no other data.
bool Always(const GameBuilder&) { return true; }
// For a chunk kept in an optional, this test is also a precondition of its writer: WriteOptions
// and WriteLanguages dereference their optional without testing it again.
bool HasOptions(const GameBuilder& b) { return b.options.has_value(); }
bool HasParticleEmitters(const GameBuilder& b) { return !b.particleEmitters.empty(); }
bool HasSequences(const GameBuilder& b) { return !b.sequences.empty(); }
bool HasCurves(const GameBuilder& b) { return !b.curves.empty(); }
bool HasParticleSystems(const GameBuilder& b) { return !b.particleSystems.empty(); }
bool HasLanguages(const GameBuilder& b) { return b.languages.has_value(); }
bool HasScripts(const GameBuilder& b) { return !b.Scripts().empty(); }
bool HasGlobals(const GameBuilder& b) { return !b.GlobalScripts().empty(); }
bool HasGameEnd(const GameBuilder& b) { return !b.GameEndScripts().empty(); }
bool HasFeatures(const GameBuilder& b) { return !b.features.empty(); }
bool HasTexturePages(const GameBuilder& b) { return !b.texturePages.empty(); }
bool HasTextures(const GameBuilder& b) { return !b.textures.empty(); }
bool HasTextureGroups(const GameBuilder& b) { return !b.textureGroups.empty(); }
bool HasEmbeddedImages(const GameBuilder& b) { return !b.embeddedImages.empty(); }
bool HasSprites(const GameBuilder& b) { return !b.sprites.empty(); }
bool HasShaders(const GameBuilder& b) { return !b.shaders.empty(); }
bool HasFonts(const GameBuilder& b) { return !b.fonts.empty(); }
bool HasObjects(const GameBuilder& b) { return !b.objects.empty(); }
bool HasBackgrounds(const GameBuilder& b) { return !b.backgrounds.empty(); }
bool HasPaths(const GameBuilder& b) { return !b.paths.empty(); }
bool HasSounds(const GameBuilder& b) { return !b.sounds.empty(); }
// AGRP and AUDO share this test, so by default the audio data chunk follows the groups and not the
// sounds. A builder with sounds but no groups gets SOND alone.
bool HasAudioGroups(const GameBuilder& b) { return !b.audioGroups.empty(); }
bool HasTags(const GameBuilder& b) { return b.tags.has_value(); }
bool HasEffects(const GameBuilder& b) { return b.effects.has_value(); }
bool HasExtensions(const GameBuilder& b) { return b.extensions.has_value(); }
bool HasTimelines(const GameBuilder& b) { return !b.timelines.empty(); }
bool HasUILayers(const GameBuilder& b) { return !b.uiLayers.empty(); }
bool HasRooms(const GameBuilder& b) { return !b.rooms.empty(); }
bool HasCode(const GameBuilder& b) { return !b.Codes().empty(); }
// VARI and FUNC accompany CODE even when the code refers to no names; the chunk then has no
// entries.
bool HasVariables(const GameBuilder& b) { return HasCode(b) || !b.Variables().empty(); }
bool HasFunctions(const GameBuilder& b) { return HasCode(b) || !b.Functions().empty(); }

// The room order follows the last field the version has (HeaderRoomOrderOffset): the fields
// from that offset on are left out of older headers.
void WriteHeader(const GameBuilder& b, Out& out) {
  const Header& h = b.header;
  const uint32_t start = out.Pos();
  const uint32_t orderAt = HeaderRoomOrderOffset(h.version);
  // A field goes out when it lies before the room order and the output stands exactly at its
  // offset. With orderAt 104, the display name is written at 100, the test for 104 then fails, and
  // the room count lands at 104. The numbers must match the bytes written so far: a field added
  // above without renumbering would make the tests below it fail and drop their fields without an
  // error.
  const auto before = [&](uint32_t offset) { return offset < orderAt && out.Pos() - start == offset; };
  out.U8(h.debugDisabled);
  out.U8(h.version);
  out.U16(0);
  out.U32(0);
  out.Text(h.configName);        // 8
  out.U32(h.lastInstanceId);     // 12
  out.U32(h.secondIdCounter);    // 16
  out.U32(h.gameId);             // 20
  out.Zeros(16);                 // 24
  out.Text(h.projectName);       // 40
  // These fields go in as one block of 56 bytes (16 + 4 * 4 + 16 + 8), so a header has the whole
  // block or none of it. The block ends at 100, the offset the next test expects.
  if (before(44)) {
    out.Zeros(16);               // 44
    out.U32(h.windowWidth);      // 60
    out.U32(h.windowHeight);     // 64
    out.U32(h.flags);            // 68
    out.U32(0);                  // 72
    out.Zeros(16);               // 76
    out.U64(h.buildTime);        // 92
  }
  if (before(100)) out.Text(h.displayName);       // 100
  if (before(104)) out.U64(h.word104);            // 104
  if (before(112)) out.U64(h.optionMask);         // 112
  if (before(120)) out.U32(h.word120);            // 120
  if (before(124)) out.U32(h.debuggerPort);       // 124
  out.U32(static_cast<uint32_t>(h.roomOrder.size()));  // the room order's count
  for (uint32_t room : h.roomOrder) out.U32(room);
  // A header below version 14 ends with the room order; from 14 on the identity words and the fps
  // value follow it.
  if (h.version < 14) return;
  for (uint64_t word : h.identity) out.U64(word);
  out.F32(h.fps);
}

void WriteOptions(const GameBuilder& b, Out& out) {
  const Options& o = *b.options;
  out.I32(o.marker);
  out.U32(o.version);
  out.U64(o.flags);
  out.U32(0);                    // 16
  out.U32(o.windowColour);       // 20
  out.Zeros(36);                 // 24..59
  // The fixed part is 60 bytes (4 + 4 + 8 + 4 + 4 + 36), so this count sits at offset 60. Each
  // constant then adds two string offsets, 8 bytes.
  out.U32(static_cast<uint32_t>(o.constants.size()));
  for (const auto& [name, value] : o.constants) {
    out.Text(name);
    out.Text(value);
  }
}

void WriteLanguages(const GameBuilder& b, Out& out) {
  const Languages& l = *b.languages;
  out.U32(l.word0);
  out.U32(static_cast<uint32_t>(l.languages.size()));
  out.U32(static_cast<uint32_t>(l.keys.size()));
  for (const std::string& key : l.keys) out.Text(key);
  for (const Languages::Language& lang : l.languages) {
    // The loop over the keys below would silently leave out texts beyond the last key, so such a
    // language is refused.
    if (lang.texts.size() > l.keys.size()) throw Error("LANG: a language has more texts than keys");
    out.Text(lang.first);
    out.Text(lang.second);
    // Each language record has the same length, two offsets plus one per key. Missing texts at the
    // end are padded with empty ones, which Text writes as offset 0: with 3 keys and 2 texts, the
    // third slot is 0.
    for (size_t k = 0; k < l.keys.size(); ++k) out.Text(k < lang.texts.size() ? lang.texts[k] : "");
  }
}

// A count followed by one reserved offset per slot; the slots are patched as records are written.
std::vector<size_t> OffsetTable(Out& out, size_t count) {
  out.U32(static_cast<uint32_t>(count));
  // The slots are positions in the output rather than pointers, because the byte vector may move
  // as records are appended.
  std::vector<size_t> slots;
  for (size_t i = 0; i < count; ++i) slots.push_back(out.Reserve32());
  return slots;
}

// The table size is fixed on entry, so the texts of the other chunks must be interned before this
// runs; STRG is the last row of the table for that reason.
void WriteStrings(const GameBuilder& b, Out& out) {
  const auto& strings = b.Strings();
  std::vector<size_t> slots = OffsetTable(out, strings.size());
  out.stringPos.clear();
  for (size_t i = 0; i < strings.size(); ++i) {
    // The recorded position is that of the first character. No length precedes the text, and a NUL
    // ends it.
    out.stringPos.push_back(out.Pos());
    out.Patch32(slots[i], out.Pos());
    out.Bytes({reinterpret_cast<const uint8_t*>(strings[i].data()), strings[i].size()});
    out.U8(0);
  }
}

void WriteScripts(const GameBuilder& b, Out& out) {
  const auto& scripts = b.Scripts();
  auto order = b.ChunkOrder();
  // A script may hold its source text instead of a code index only when no CODE chunk is in the
  // file, so the chunk order decides whether such a script is accepted below.
  bool withCode = std::find(order.begin(), order.end(), "CODE") != order.end();
  std::vector<size_t> slots = OffsetTable(out, scripts.size());
  for (size_t i = 0; i < scripts.size(); ++i) {
    const Script& s = scripts[i];
    // An empty script keeps its place in the table, so the numbers of the scripts after it do not
    // shift. Its slot stays as Reserve32 left it and no record follows.
    if (s.empty) continue;
    out.Patch32(slots[i], out.Pos());
    out.Text(s.name);
    if (s.code >= 0) {
      // Bit 31 marks a constructor and the lower bits hold the code index: a constructor with code
      // 5 is written as 0x80000005.
      out.U32(static_cast<uint32_t>(s.code) | (s.constructor ? 0x80000000u : 0u));
    } else if (withCode) {
      throw Error("script '" + s.name + "' names a text, which only files without CODE hold");
    } else {
      out.Text(s.text);
    }
  }
}

// Shared by GLOB and KVEN: the indices follow the count directly, with no offset table.
void WriteCodeIndices(const std::vector<uint32_t>& codes, Out& out) {
  out.U32(static_cast<uint32_t>(codes.size()));
  for (uint32_t code : codes) out.U32(code);
}

void WriteGlobals(const GameBuilder& b, Out& out) { WriteCodeIndices(b.GlobalScripts(), out); }
void WriteGameEnd(const GameBuilder& b, Out& out) { WriteCodeIndices(b.GameEndScripts(), out); }

void WriteFeatures(const GameBuilder& b, Out& out) {
  out.U32(static_cast<uint32_t>(b.features.size()));
  for (const std::string& f : b.features) out.Text(f);
}

// TPAG: a count, the entries' offsets, then the 22-byte entries.
void WriteTexturePages(const GameBuilder& b, Out& out) {
  std::vector<size_t> slots = OffsetTable(out, b.texturePages.size());
  out.texturePagePos.clear();
  for (size_t i = 0; i < b.texturePages.size(); ++i) {
    const TexturePage& p = b.texturePages[i];
    // Kept for writers that need the file position of a page entry. The list is cleared first, so
    // index i always means page i.
    out.texturePagePos.push_back(out.Pos());
    out.Patch32(slots[i], out.Pos());
    // Eleven 16-bit values make up the 22 bytes. Their order is the file layout, and no padding
    // separates the entries.
    for (uint16_t v : {p.x, p.y, p.width, p.height, p.xOffset, p.yOffset, p.cropWidth, p.cropHeight, p.fullWidth,
                       p.fullHeight, p.texture})
      out.U16(v);
  }
}

// TXTR: a count, the records' offsets, the 28-byte records, then the embedded images.
void WriteTextures(const GameBuilder& b, Out& out) {
  std::vector<size_t> slots = OffsetTable(out, b.textures.size());
  // The records come before the image data, so each record reserves its data offset here and the
  // second loop fills it in.
  std::vector<size_t> dataSlots;
  for (size_t i = 0; i < b.textures.size(); ++i) {
    const Texture& t = b.textures[i];
    out.Patch32(slots[i], out.Pos());
    out.U32(t.flags);
    out.U32(t.scale);
    out.U32(static_cast<uint32_t>(t.data.size()));
    out.U32(t.width);
    out.U32(t.height);
    out.U32(t.group);
    dataSlots.push_back(out.Reserve32());
  }
  for (size_t i = 0; i < b.textures.size(); ++i) {
    // A texture without embedded data keeps its reserved offset unpatched and has length 0 in its
    // record.
    if (b.textures[i].data.empty()) continue;
    // Padding has to come before the position is taken, so that the patched offset points at the
    // image and not at the filler.
    out.Align4();
    out.Patch32(dataSlots[i], out.Pos());
    out.Bytes(b.textures[i].data);
  }
}

// ---- CODE ------------------------------------------------------------------------------------

uint16_t ArgumentField(const CodeEntry& e) {
  // Thirteen bits hold the argument count and the top three the flags; a larger value would spill
  // into the other field or be cut off. Two arguments with flags 1 give 0x2002.
  if (e.info.args > 0x1FFF || e.info.flags > 7)
    throw Error("code '" + e.name + "': argument count or flags out of range");
  return static_cast<uint16_t>(e.info.args | (e.info.flags << 13));
}

// This is the length of the whole block, so entries that share a block carry the same length and
// differ in their start.
uint32_t ByteLength(const CodeBlock& block) {
  return static_cast<uint32_t>(block.code.words.size() * 4);
}

// The block's words in the older numbering: every instruction translated, .word spans kept.
std::vector<uint32_t> OldFormWords(const CodeEntry& entry, const CodeBlock& block) {
  // Works on a copy, since the block itself stays in the current numbering.
  std::vector<uint32_t> words = block.code.words;
  for (const AsmSpan& span : block.code.spans) {
    if (span.raw) continue;
    uint32_t w = words[span.word];
    // Only the instruction word is translated; the operand words after it are left as they are.
    auto old = ToOldWord(w);
    std::string where = "code '" + entry.name + "' at byte " + std::to_string(span.word * 4) + ": ";
    if (!old) throw Error(where + "'" + Mnemonic(static_cast<uint8_t>(w >> 24)) + "' form has no older-format encoding");
    // The older loader takes type code 7 to have no operand (LoaderOperandSize), so it would read
    // the operand word as the next instruction. The test uses the word in the current numbering,
    // before it is replaced.
    if ((w & 0x40000000) && ((w >> 16) & 0xF) == kDebugString)
      throw Error(where + "a debugger-string operand cannot be stepped over in format 14");
    words[span.word] = *old;
  }
  return words;
}

void WriteCode(const GameBuilder& b, Out& out) {
  const auto& codes = b.Codes();
  const auto& blocks = b.Blocks();
  std::vector<size_t> slots = OffsetTable(out, codes.size());
  // Both lists are sized before anything is written, because they are filled by index. VARI and
  // FUNC later turn blockPos into the file offsets of references, and an empty blockPos tells them
  // that no CODE chunk was written.
  out.codeEntryPos.assign(codes.size(), 0);
  out.blockPos.assign(blocks.size(), 0);
  // In the older layout the words follow directly after each entry's name and length. There is no
  // field for a start or a distance to the code, so an entry must own its block and begin at its
  // first word.
  if (!b.NewLayout()) {
    std::vector<bool> written(blocks.size());
    for (size_t i = 0; i < codes.size(); ++i) {
      const CodeEntry& e = codes[i];
      if (e.start != 0 || written[e.block])
        throw Error("code '" + e.name + "': format 14 has no entries that share code");
      written[e.block] = true;
      out.codeEntryPos[i] = out.Pos();
      out.Patch32(slots[i], out.Pos());
      out.Text(e.name);
      out.U32(ByteLength(blocks[e.block]));
      out.blockPos[e.block] = out.Pos();
      for (uint32_t w : OldFormWords(e, blocks[e.block])) out.U32(w);
    }
    return;
  }
  // The current layout takes three passes: entries of 20 bytes, then each block once however many
  // entries share it, then the distances, which need the block positions.
  std::vector<size_t> relative(codes.size());
  for (size_t i = 0; i < codes.size(); ++i) {
    const CodeEntry& e = codes[i];
    out.codeEntryPos[i] = out.Pos();
    out.Patch32(slots[i], out.Pos());
    out.Text(e.name);
    out.U32(ByteLength(blocks[e.block]));
    out.U16(e.info.locals);
    out.U16(ArgumentField(e));
    relative[i] = out.Reserve32();
    out.U32(e.start);
  }
  for (size_t k = 0; k < blocks.size(); ++k) {
    out.blockPos[k] = out.Pos();
    for (uint32_t w : blocks[k].code.words) out.U32(w);
  }
  for (size_t i = 0; i < codes.size(); ++i) {
    // The distance counts from the field itself, not from the start of the entry or the file. With
    // a single entry only the 4-byte start separates the field's end from the code, so the value
    // is 8.
    int64_t rel = static_cast<int64_t>(out.blockPos[codes[i].block]) - static_cast<int64_t>(relative[i]);
    out.Patch32(relative[i], static_cast<uint32_t>(static_cast<int32_t>(rel)));
  }
}

// ---- VARI and FUNC: the occurrence chains ----------------------------------------------------

// For each VARI (or FUNC) entry, the file offsets of the instructions that reference it, in file order.
std::vector<std::vector<uint32_t>> Occurrences(const GameBuilder& b, const Out& out, bool functions,
                                               size_t entries) {
  std::vector<std::vector<uint32_t>> result(entries);
  const auto& blocks = b.Blocks();
  for (size_t k = 0; k < blocks.size(); ++k) {
    // The references and the entry indices are parallel lists: index[i] is the table entry that
    // refs[i] belongs to. A reference names its operand word, hence the 4 bytes taken off to reach
    // the instruction: word 3 of a block at 1000 gives 1008.
    const auto& refs = functions ? blocks[k].code.functions : blocks[k].code.variables;
    const auto& index = functions ? blocks[k].functions : blocks[k].variables;
    if (refs.empty()) continue;
    if (k >= out.blockPos.size()) throw Error("code references variables or functions but no CODE chunk is written");
    for (size_t i = 0; i < refs.size(); ++i)
      result[index[i]].push_back(out.blockPos[k] + 4 * refs[i].word - 4);
  }
  // Ascending order keeps each distance between neighbours positive, which the unsigned
  // subtraction in the chains relies on.
  for (auto& list : result) std::sort(list.begin(), list.end());
  return result;
}

// Counting needs no file positions, so the counts can go into the entries at once while the chains
// wait for Later.
std::vector<uint32_t> UseCounts(const GameBuilder& b, bool functions, size_t entries) {
  std::vector<uint32_t> counts(entries);
  for (const CodeBlock& block : b.Blocks())
    for (int i : functions ? block.functions : block.variables) ++counts[i];
  return counts;
}

void WriteVariables(const GameBuilder& b, Out& out) {
  const auto& vars = b.Variables();
  bool newLayout = b.NewLayout();
  if (newLayout) {
    auto count = [&](int32_t type) {
      return static_cast<uint32_t>(std::count_if(vars.begin(), vars.end(), [&](auto& v) { return v.instanceType == type; }));
    };
    uint16_t maxLocals = 0;
    for (const CodeEntry& e : b.Codes()) maxLocals = std::max(maxLocals, e.info.locals);
    // The three header counts are derived from the variables and code entries unless the builder
    // supplies a value for them.
    out.U32(b.variCounts.globals.value_or(count(scope::kGlobal)));
    out.U32(b.variCounts.instances.value_or(count(scope::kSelf)));
    out.U32(b.variCounts.maxLocals.value_or(maxLocals));
  }
  std::vector<uint32_t> counts = UseCounts(b, false, vars.size());
  std::vector<size_t> first;
  for (size_t i = 0; i < vars.size(); ++i) {
    out.Text(vars[i].name);
    if (newLayout) {
      out.I32(vars[i].instanceType);
      out.I32(vars[i].id);
    }
    out.U32(counts[i]);
    first.push_back(out.Reserve32());
  }
  // The callback runs once the chunks are written, so the builder is held by reference and must
  // still be alive then; the slot positions are copied because this function has returned.
  out.Later([&b, first, newLayout](Out& out) {
    auto occurrences = Occurrences(b, out, false, first.size());
    // The distance shares the operand with the access bits: low 28 bits in the current
    // format, low 29 in the older one; the loader keeps only the top 5 bits.
    uint32_t distanceMask = newLayout ? 0x0FFFFFFF : 0x1FFFFFFF;
    for (size_t v = 0; v < first.size(); ++v) {
      const auto& occ = occurrences[v];
      out.Patch32(first[v], occ.empty() ? 0 : occ[0]);
      for (size_t k = 0; k < occ.size(); ++k) {
        // The access kind in the top five bits survives and the rest becomes the distance to the
        // next reference. Plain references at 1000 and 1040 get the operands 0xA0000028 and
        // 0xA0000000.
        uint32_t operand = out.Read32(occ[k] + 4) & 0xF8000000;
        uint32_t distance = k + 1 < occ.size() ? occ[k + 1] - occ[k] : 0;
        // The last reference has distance 0 and skips this test, so its access bits may be of any
        // kind. For the others, bits 27 and up to the mask must be clear: bit 27 in the current
        // layout, bits 27 and 28 in the older one.
        if (distance && ((operand & distanceMask) || distance > distanceMask >> 1))
          throw Error("variable '" + b.Variables()[v].name +
                      "': its access bits or distance do not fit the reference chain");
        out.Patch32(occ[k] + 4, operand | distance);
      }
    }
  });
}

void WriteFunctions(const GameBuilder& b, Out& out) {
  const auto& funcs = b.Functions();
  bool newLayout = b.NewLayout();
  if (newLayout) out.U32(static_cast<uint32_t>(funcs.size()));
  std::vector<uint32_t> counts = UseCounts(b, true, funcs.size());
  std::vector<size_t> first;
  for (size_t i = 0; i < funcs.size(); ++i) {
    out.Text(funcs[i]);
    out.U32(counts[i]);
    first.push_back(out.Reserve32());
  }
  out.Later([&b, first, newLayout](Out& out) {
    auto occurrences = Occurrences(b, out, true, first.size());
    for (size_t f = 0; f < first.size(); ++f) {
      // A name without references gets 0 here.
      const auto& occ = occurrences[f];
      // The current format names the operand word, the older one the instruction word.
      out.Patch32(first[f], occ.empty() ? 0 : occ[0] + (newLayout ? 4 : 0));
      // Function operands carry no access bits, so the distance replaces the whole word. It is
      // measured between instructions in both layouts, and 0 ends the chain.
      for (size_t k = 0; k < occ.size(); ++k)
        out.Patch32(occ[k] + 4, k + 1 < occ.size() ? occ[k + 1] - occ[k] : 0);
    }
  });
}

// TPAG comes before TXTR: the texture loader renumbers the page entries it has already seen;
// TGIN too, whose page numbers the loader maps to texture slots once TXTR is read.
constexpr ChunkWriter kWriters[] = {
    {"GEN8", Always, WriteHeader},
    {"OPTN", HasOptions, WriteOptions},
    {"LANG", HasLanguages, WriteLanguages},
    {"EXTN", HasExtensions, WriteExtensions},
    {"FEAT", HasFeatures, WriteFeatures},
    {"SPRT", HasSprites, WriteSprites},
    {"BGND", HasBackgrounds, WriteBackgrounds},
    {"PATH", HasPaths, WritePaths},
    {"TMLN", HasTimelines, WriteTimelines},
    {"OBJT", HasObjects, WriteObjects},
    {"TAGS", HasTags, WriteTags},
    {"ROOM", HasRooms, WriteRooms},
    {"SCPT", HasScripts, WriteScripts},
    {"GLOB", HasGlobals, WriteGlobals},
    {"KVEN", HasGameEnd, WriteGameEnd},
    {"TPAG", HasTexturePages, WriteTexturePages},
    {"CODE", HasCode, WriteCode},
    {"VARI", HasVariables, WriteVariables},
    {"FUNC", HasFunctions, WriteFunctions},
    {"EMBI", HasEmbeddedImages, WriteEmbeddedImages},
    {"TGIN", HasTextureGroups, WriteTextureGroups},
    {"TXTR", HasTextures, WriteTextures},
    {"SHDR", HasShaders, WriteShaders},
    {"FONT", HasFonts, WriteFonts},
    {"SOND", HasSounds, WriteSounds},
    {"AGRP", HasAudioGroups, WriteAudioGroups},
    {"AUDO", HasAudioGroups, WriteAudioData},
    {"FEDS", HasEffects, WriteEffects},
    {"PSEM", HasParticleEmitters, WriteParticleEmitters},
    {"PSYS", HasParticleSystems, WriteParticleSystems},
    {"SEQN", HasSequences, WriteSequences},
    {"ACRV", HasCurves, WriteCurves},
    {"UILR", HasUILayers, WriteUILayers},
    {"STRG", Always, WriteStrings},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const ChunkWriter> StandardChunkWriters() { return kWriters; }

}  // namespace kvb
