/*
 * Gathers code, variables, functions, scripts and strings in memory and lays them out as one FORM
 * file of tagged, sized chunks. Out is the byte buffer: chunk writers append to it, reserve words
 * for offsets not yet known, and queue fixes that fill them in at the end. AddCode assembles
 * source and ties its references to the builder's tables by index. Build runs BuildPass twice,
 * first to collect strings and then to produce the bytes, and leaves the positions in layout_.
 * WriteFile and WriteBundle put the result on disk, and Disassemble turns a stored block back into
 * text.
 */
#include "kvb/GameBuilder.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "kvb/ChunkWriter.h"
#include "kvb/Disassembler.h"

namespace kvb {

// ---- Out -------------------------------------------------------------------------------------

uint32_t Out::Pos() const {
  // Offsets in the file are 32-bit, so a larger position has to fail here and not wrap round.
  if (bytes_.size() > UINT32_MAX) throw Error("data file larger than 4 GiB");
  return static_cast<uint32_t>(bytes_.size());
}

// The wider writers all come down to this one, low byte first, so the output is little-endian on
// any host: 0x1234 is stored as 34 12.
void Out::U16(uint16_t v) {
  U8(static_cast<uint8_t>(v));
  U8(static_cast<uint8_t>(v >> 8));
}

void Out::U32(uint32_t v) {
  U16(static_cast<uint16_t>(v));
  U16(static_cast<uint16_t>(v >> 16));
}

void Out::U64(uint64_t v) {
  U32(static_cast<uint32_t>(v));
  U32(static_cast<uint32_t>(v >> 32));
}

void Out::F32(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  U32(bits);
}

void Out::Tag(std::string_view tag) {
  if (tag.size() != 4) throw Error("chunk tag '" + std::string(tag) + "' is not 4 characters");
  for (char c : tag) U8(static_cast<uint8_t>(c));
}

// Returns the index to hand to Patch32 later. A slot that is never patched stays 0, which the
// tables use for "no offset".
size_t Out::Reserve32() {
  size_t at = bytes_.size();
  U32(0);
  return at;
}

// Overwrites four bytes that already exist; at() throws if the slot reaches past the end of the
// buffer.
void Out::Patch32(size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes_.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Out::Read32(size_t at) const {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes_.at(at + i)) << (8 * i);
  return v;
}

void Out::Text(std::string_view text) {
  if (text.empty()) {
    U32(0);
    return;
  }
  uint32_t index = builder_.AddString(text);
  size_t at = Reserve32();
  // String positions are known only once the string chunk is written, which may be after this
  // text, so the fix looks them up at the end. It keeps its own copy of the text for the error
  // message, as the view may be gone by then.
  Later([at, index, t = std::string(text)](Out& out) {
    if (index >= out.stringPos.size())
      throw Error("string \"" + t + "\" is referenced but no STRG chunk is written");
    out.Patch32(at, out.stringPos[index]);
  });
}

void Out::RunLater() {
  // Fixes run in the order they were queued. They should only patch: the list is being walked
  // while they run and is cleared afterwards.
  for (auto& fix : later_) fix(*this);
  later_.clear();
}

// ---- GameBuilder -----------------------------------------------------------------------------

const ChunkPlace* Layout::Find(std::string_view tag) const {
  // The returned pointer points into chunks, so it must not be kept across another build, which
  // resets the layout.
  for (const ChunkPlace& c : chunks)
    if (c.tag == tag) return &c;
  return nullptr;
}

uint32_t GameBuilder::AddString(std::string_view text) {
  // Equal strings share one index, so adding a known string changes nothing; the second build pass
  // depends on this.
  if (auto found = FindString(text)) return *found;
  if (text.find('\0') != std::string_view::npos) throw Error("strings cannot hold a NUL byte");
  uint32_t index = static_cast<uint32_t>(strings_.size());
  strings_.emplace_back(text);
  stringIndex_.emplace(strings_.back(), index);
  return index;
}

std::optional<uint32_t> GameBuilder::FindString(std::string_view text) const {
  auto it = stringIndex_.find(std::string(text));
  if (it == stringIndex_.end()) return std::nullopt;
  return it->second;
}

int GameBuilder::AddCode(std::string name, std::string_view assembly, CodeInfo info,
                         std::string_view where, int firstLine) {
  CodeBlock block;
  block.code = Assemble(
      assembly, [this](std::string_view s) { return AddString(s); }, where.empty() ? name : where,
      firstLine, info);
  // The resolved indices are stored in the same order as the assembler's references, and
  // BlockSymbols relies on that pairing. The lookup goes by name alone; the reference's instance
  // type matters only when the variable is new.
  for (const AsmRef& ref : block.code.variables) {
    int v = FindVariable(ref.name);
    block.variables.push_back(v >= 0 ? v : AddVariable(ref.name, ref.instanceType));
  }
  for (const AsmRef& ref : block.code.functions) {
    int f = FindFunction(ref.name);
    block.functions.push_back(f >= 0 ? f : AddFunction(ref.name));
  }
  int blockIndex = static_cast<int>(blocks_.size());
  int index = static_cast<int>(codes_.size());
  codes_.push_back({std::move(name), blockIndex, 0, block.code.info});
  // Children share the parent's block and differ only in their start, kept in bytes: a child at
  // word 5 starts at 20. They directly follow the parent entry, whose index is the one returned.
  for (const AsmChild& child : block.code.children)
    codes_.push_back({child.name, blockIndex, child.word * 4, child.info});
  blocks_.push_back(std::move(block));
  return index;
}

int GameBuilder::FindCode(std::string_view name) const {
  for (size_t i = 0; i < codes_.size(); ++i)
    if (codes_[i].name == name) return static_cast<int>(i);
  return -1;
}

int GameBuilder::AddVariable(std::string name, int32_t instanceType, std::optional<int32_t> id) {
  if (!id) {
    // Without a given id, a built-in variable gets the built-in scope value, and any other gets
    // the number of earlier variables with its instance type, so the fourth of one type gets 3.
    // The count must be taken before the new entry is added.
    id = instanceType == scope::kBuiltin
             ? scope::kBuiltin
             : static_cast<int32_t>(std::count_if(variables_.begin(), variables_.end(),
                                                  [&](const Variable& v) { return v.instanceType == instanceType; }));
  }
  int index = static_cast<int>(variables_.size());
  // The name is indexed before it is moved into the table on the next line.
  variableIndex_.emplace(name, index);
  variables_.push_back({std::move(name), instanceType, *id});
  return index;
}

int GameBuilder::FindVariable(std::string_view name) const {
  auto it = variableIndex_.find(std::string(name));
  return it == variableIndex_.end() ? -1 : it->second;
}

int GameBuilder::AddFunction(std::string name) {
  int index = static_cast<int>(functions_.size());
  functionIndex_.emplace(name, index);
  functions_.push_back(std::move(name));
  return index;
}

int GameBuilder::FindFunction(std::string_view name) const {
  auto it = functionIndex_.find(std::string(name));
  return it == functionIndex_.end() ? -1 : it->second;
}

int GameBuilder::AddScript(std::string name, int code) {
  if (code < 0 || code >= static_cast<int>(codes_.size()))
    throw Error("script '" + name + "': no code entry " + std::to_string(code));
  scripts_.push_back({std::move(name), false, code, {}});
  return static_cast<int>(scripts_.size()) - 1;
}

int GameBuilder::AddScriptSource(std::string name, std::string_view assembly, CodeInfo info) {
  // The code entry carries a prefixed name, while the script itself keeps the plain one; FindCode
  // therefore needs the prefix.
  int code = AddCode("kvl_Script_" + name, assembly, info);
  return AddScript(std::move(name), code);
}

int GameBuilder::AddEmptyScript() {
  scripts_.push_back({{}, true, -1, {}});
  return static_cast<int>(scripts_.size()) - 1;
}

int GameBuilder::AddTextScript(std::string name, std::string text) {
  // A text script has no code entry, shown by -1, and carries its source text instead.
  scripts_.push_back({std::move(name), false, -1, std::move(text)});
  return static_cast<int>(scripts_.size()) - 1;
}

void GameBuilder::AddGlobalScript(int code) {
  if (code < 0 || code >= static_cast<int>(codes_.size()))
    throw Error("global script: no code entry " + std::to_string(code));
  // What is stored is the index of a code entry, not of a script.
  globals_.push_back(static_cast<uint32_t>(code));
}

void GameBuilder::AddGameEndScript(int code) {
  if (code < 0 || code >= static_cast<int>(codes_.size()))
    throw Error("game-end script: no code entry " + std::to_string(code));
  gameEnd_.push_back(static_cast<uint32_t>(code));
}

void GameBuilder::SetRawChunk(std::string tag, std::vector<uint8_t> payload) {
  // Setting a tag again replaces its payload but keeps its place among the raw chunks.
  for (auto& [t, bytes] : rawChunks_) {
    if (t == tag) {
      bytes = std::move(payload);
      return;
    }
  }
  rawChunks_.emplace_back(std::move(tag), std::move(payload));
}

void GameBuilder::SetChunkOrder(std::vector<std::string> tags) { order_ = std::move(tags); }

std::vector<std::string> GameBuilder::ChunkOrder() const {
  // An explicit order is used as it stands: present() is not asked, and a raw chunk whose tag is
  // left out is not written.
  if (order_) return *order_;
  std::vector<std::string> tags;
  for (const ChunkWriter& w : StandardChunkWriters())
    if (w.present(*this)) tags.emplace_back(w.tag);
  // Raw chunks that replace a standard one are already listed at its usual place; only the others
  // go at the end.
  for (const auto& [tag, bytes] : rawChunks_)
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  return tags;
}

void GameBuilder::BuildPass(Out& out) {
  out.Tag("FORM");
  size_t formSize = out.Reserve32();
  // Each pass starts a fresh layout, so the positions left behind are those of the second pass.
  layout_ = {};
  for (const std::string& tag : ChunkOrder()) {
    auto raw = std::find_if(rawChunks_.begin(), rawChunks_.end(), [&](auto& c) { return c.first == tag; });
    // A raw payload wins over the standard writer for the same tag and is written as given, with
    // no padding added.
    if (raw != rawChunks_.end()) {
      out.Tag(tag);
      if (raw->second.size() > UINT32_MAX) throw Error("chunk " + tag + " too large");
      out.U32(static_cast<uint32_t>(raw->second.size()));
      layout_.chunks.push_back({tag, out.Pos(), static_cast<uint32_t>(raw->second.size())});
      out.Bytes(raw->second);
      continue;
    }
    auto writers = StandardChunkWriters();
    auto w = std::find_if(writers.begin(), writers.end(), [&](const ChunkWriter& c) { return tag == c.tag; });
    if (w == writers.end()) throw Error("no writer and no raw payload for chunk " + tag);
    // The header chunk may be written under another tag, but the layout below still records it as
    // GEN8, so Find works with the usual name.
    out.Tag(tag == "GEN8" ? header.tag : tag);
    size_t length = out.Reserve32();
    uint32_t start = out.Pos();
    w->write(*this, out);
    out.Align4();
    // The length counts from after the length word and includes the alignment padding.
    out.Patch32(length, out.Pos() - start);
    layout_.chunks.push_back({tag, start, out.Pos() - start});
  }
  // The size leaves out the FORM tag and the size word itself: a single chunk with 12 payload
  // bytes makes a 28-byte file and a size of 20.
  out.Patch32(formSize, out.Pos() - 8);
}

std::vector<uint8_t> GameBuilder::Build() {
  {
    Out scratch(*this);  // a first pass interns every string that the chunks name
    // The queued fixes of this pass are never run; only the strings it adds to the builder are
    // kept.
    BuildPass(scratch);
  }
  size_t stringCount = strings_.size();
  Out out(*this);
  BuildPass(out);
  out.RunLater();
  // Any string added during the second pass or by a fix could be absent from the string chunk
  // already written, so the build stops.
  if (strings_.size() != stringCount) throw Error("strings changed between the two passes");
  layout_.strings = out.stringPos;
  layout_.codeEntries = out.codeEntryPos;
  // Adds each entry's byte start to its block's file position. The loop ends at the first entry
  // whose block has no position, so nothing is listed when no code was written.
  for (size_t i = 0; i < codes_.size() && codes_[i].block < static_cast<int>(out.blockPos.size()); ++i)
    layout_.codeWords.push_back(out.blockPos[codes_[i].block] + codes_[i].start);
  return std::move(out.bytes());
}

namespace {

void WriteBytes(const std::string& path, const void* bytes, size_t size) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  // A failed open or write leaves the stream in a failed state, so this one check covers them as
  // well as the flush.
  if (!file.flush()) throw Error("cannot write " + path);
}

}  // namespace

void GameBuilder::WriteFile(const std::string& path) {
  std::vector<uint8_t> bytes = Build();
  WriteBytes(path, bytes.data(), bytes.size());
}

void GameBuilder::WriteBundle(const std::string& folder) {
  const std::filesystem::path games = std::filesystem::path(folder) / "games";
  std::error_code ec;
  std::filesystem::create_directories(games, ec);
  if (ec) throw Error("cannot make " + games.string());
  // The game file comes first, so layout_ already describes it when the debug file is built.
  WriteFile((games / "game.ios").string());
  if (debugInfo) {
    std::vector<uint8_t> debug = BuildDebugFile();
    WriteBytes((games / "game.qzdebug").string(), debug.data(), debug.size());
  }
  if (!optionsIni.Empty()) {
    std::string text = optionsIni.Text();
    WriteBytes((games / "options.ini").string(), text.data(), text.size());
  }
  // These are written after the files above, so an entry with the same name replaces that file.
  for (const auto& [name, bytes] : bundleFiles) WriteBytes((games / name).string(), bytes.data(), bytes.size());
  WriteAudioGroupFiles(games.string());
}

void GameBuilder::WriteAudioGroupFiles(const std::string& folder) const {
  // Group 0 is skipped and gets no file of its own here.
  for (size_t g = 1; g < audioGroups.size(); ++g) {
    if (!audioGroups[g] || audioGroups[g]->fileName.empty()) continue;
    const std::vector<uint8_t> file = AudioGroupFile(*audioGroups[g]);
    WriteBytes((std::filesystem::path(folder) / BundleFileName(audioGroups[g]->fileName)).string(), file.data(),
               file.size());
  }
}

void IniText::Set(const std::string& section, const std::string& key, const std::string& value) {
  auto s = std::find_if(sections.begin(), sections.end(), [&](const Section& x) { return x.name == section; });
  // Inserting can move the sections, so s is taken again from the result. New sections and keys go
  // at the end, which keeps the order in which they were first set.
  if (s == sections.end()) s = sections.insert(sections.end(), Section{section, {}});
  auto k = std::find_if(s->keys.begin(), s->keys.end(), [&](const auto& x) { return x.first == key; });
  if (k == s->keys.end()) s->keys.emplace_back(key, value);
  else k->second = value;
}

std::string IniText::Text() const {
  std::string text;
  for (const Section& s : sections) {
    text += "[" + s.name + "]\n";
    for (const auto& [key, value] : s.keys) text += key + "=" + value + "\n";
    text += "\n";
  }
  return text;
}

namespace {

// Answers the disassembler's name lookups for one block, by word position for variables, functions
// and labels and by index for strings. A null result means that no name is known. It keeps
// references, so the builder and the block must outlive it.
class BlockSymbols : public Symbols {
 public:
  BlockSymbols(const GameBuilder& b, const CodeBlock& block) : builder_(b), block_(block) {
    for (size_t i = 0; i < block.code.variables.size(); ++i)
      variables_[block.code.variables[i].word] = block.variables[i];
    for (size_t i = 0; i < block.code.functions.size(); ++i)
      functions_[block.code.functions[i].word] = block.functions[i];
  }
  const std::string* Variable(size_t word) const override {
    auto it = variables_.find(word);
    return it == variables_.end() ? nullptr : &builder_.Variables()[it->second].name;
  }
  const std::string* Function(size_t word) const override {
    auto it = functions_.find(word);
    return it == functions_.end() ? nullptr : &builder_.Functions()[it->second];
  }
  const std::string* String(uint32_t index) const override {
    return index < builder_.Strings().size() ? &builder_.Strings()[index] : nullptr;
  }
  const std::string* Label(size_t word) const override {
    auto it = block_.code.labels.find(static_cast<uint32_t>(word));
    return it == block_.code.labels.end() ? nullptr : &it->second;
  }

 private:
  const GameBuilder& builder_;
  const CodeBlock& block_;
  std::map<size_t, int> variables_, functions_;
};

}  // namespace

std::string GameBuilder::Disassemble(int code) const {
  // The whole block is disassembled, so the index of a child entry gives the same text as its
  // parent. A bad index throws from at().
  const CodeBlock& block = blocks_.at(codes_.at(code).block);
  return SourceText(kvb::Disassemble(block.code.words, BlockSymbols(*this, block)));
}

}  // namespace kvb
