// Builds a game data file ("FORM" container) in memory: header, options, strings, code with
// its variable and function reference chains, scripts and global scripts.
//
//   kvb::GameBuilder b;
//   b.header.displayName = "Test";
//   int main = b.AddScriptSource("main", "push.i 5\nret.i");
//   std::vector<uint8_t> file = b.Build();
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kvb/Assembler.h"
#include "kvb/Bytecode.h"
#include "kvb/InstrText.h"
#include "kvb/Shaders.h"
#include "kvb/Textures.h"
#include "kvb/Backgrounds.h"
#include "kvb/Objects.h"
#include "kvb/Particles.h"
#include "kvb/Sequences.h"
#include "kvb/Paths.h"
#include "kvb/Sounds.h"
#include "kvb/Tags.h"
#include "kvb/Effects.h"
#include "kvb/Extensions.h"
#include "kvb/Rooms.h"
#include "kvb/Sprites.h"
#include "kvb/Fonts.h"
#include "kvb/Timelines.h"
#include "kvb/UILayers.h"

namespace kvb {

// The header chunk. Empty strings are written as offset 0 (none).
struct Header {
  std::string tag = "GEN8";
  uint8_t debugDisabled = 1;  // 0 builds for debugging: the game waits for a debugger
  uint8_t version = 17;               // bytecode format: 14 and below use the older layouts
  std::string configName;
  uint32_t lastInstanceId = 100000;
  uint32_t secondIdCounter = 0;
  uint32_t gameId = 0;
  std::string projectName;
  uint32_t windowWidth = 640;
  uint32_t windowHeight = 480;
  uint32_t flags = 0;
  uint64_t buildTime = 0;
  std::string displayName;
  uint64_t word104 = 0;               // version >= 11, kept by the runner
  uint64_t optionMask = 0;            // version >= 12
  uint32_t word120 = 0;               // version >= 13, kept by the runner
  uint32_t debuggerPort = 0;          // version >= 14
  std::vector<uint32_t> roomOrder;
  std::array<uint64_t, 5> identity{};  // version >= 14
  float fps = 60.0f;                   // version >= 14
};

// The OPTN chunk (current format: negative marker, version 2).
struct Options {
  int32_t marker = -1;
  uint32_t version = 2;
  uint64_t flags = 0;
  uint32_t windowColour = 0;
  std::vector<std::pair<std::string, std::string>> constants;  // name, value
};

// The LANG chunk.
struct Languages {
  struct Language {
    std::string first, second;
    std::vector<std::string> texts;   // one per key
  };
  uint32_t word0 = 0;
  std::vector<std::string> keys;
  std::vector<Language> languages;
};

// A TXTR record. `data` is embedded in the file; an external image has none (data offset 0).
struct Texture {
  uint32_t flags = 0;   // bit 0: may be scaled down
  uint32_t scale = 0;   // scale / mip word
  uint32_t width = 0, height = 0;
  uint32_t group = 0;
  std::vector<uint8_t> data;
};

// A TPAG entry (eleven 16-bit fields); `texture` names a TXTR record.
struct TexturePage {
  uint16_t x = 0, y = 0, width = 0, height = 0, xOffset = 0, yOffset = 0;
  uint16_t cropWidth = 0, cropHeight = 0, fullWidth = 0, fullHeight = 0;
  uint16_t texture = 0;
};

// The debug-information file written beside the data file: each code's assembly text is its
// source text, with a line table mapping every instruction to the start of its line.
struct DebugInfo {
  std::vector<std::string> instanceNames;  // INST
};

// "options.ini": sections of keys, in the order they were first set.
struct IniText {
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
  };
  std::vector<Section> sections;
  void Set(const std::string& section, const std::string& key, const std::string& value);
  std::string Text() const;
  bool Empty() const { return sections.empty(); }
};

// Overrides of the VARI header words (defaults: counted from the entries and the code).
struct VariCounts {
  std::optional<uint32_t> globals, instances, maxLocals;
};

struct CodeBlock {
  AssembledCode code;
  std::vector<int> variables;   // VARI entry of each code.variables reference
  std::vector<int> functions;   // FUNC entry of each code.functions reference
};

struct CodeEntry {
  std::string name;
  int block = 0;
  uint32_t start = 0;   // byte offset into the block's words
  CodeInfo info;
};

struct Variable {
  std::string name;
  int32_t instanceType = scope::kSelf;
  int32_t id = 0;
};

struct Script {
  std::string name;
  bool empty = false;
  int code = -1;            // CODE entry index
  std::string text;         // written instead of a code index when `code` is -1
  bool constructor = false; // the code runs as a constructor (`new`)
};

struct ChunkPlace {
  std::string tag;
  uint32_t payload = 0;     // file offset of the payload
  uint32_t length = 0;
};

// Where things landed in the last built file.
struct Layout {
  std::vector<ChunkPlace> chunks;
  std::vector<uint32_t> codeEntries;    // file offset of each CODE entry
  std::vector<uint32_t> codeWords;      // file offset of each entry's words (start included)
  std::vector<uint32_t> strings;        // file offset of each string's text
  const ChunkPlace* Find(std::string_view tag) const;
};

class Out;

class GameBuilder {
 public:
  Header header;
  std::optional<Options> options;
  std::optional<Languages> languages;
  VariCounts variCounts;
  std::vector<Texture> textures;            // TXTR
  std::vector<TexturePage> texturePages;    // TPAG
  std::vector<std::string> features;        // FEAT
  std::vector<SpriteRecord> sprites;        // SPRT (kvb/Sprites.h)
  std::vector<ShaderRecord> shaders;        // SHDR (kvb/Shaders.h)
  std::vector<FontRecord> fonts;            // FONT (kvb/Fonts.h)
  std::vector<TextureGroupRecord> textureGroups;    // TGIN (kvb/Textures.h)
  std::vector<EmbeddedImageRecord> embeddedImages;  // EMBI (kvb/Textures.h)
  std::vector<std::optional<ObjectRecord>> objects;  // OBJT (kvb/Objects.h); nullopt: empty slot
  std::vector<std::optional<RoomRecord>> rooms;      // ROOM (kvb/Rooms.h); nullopt: empty slot
  std::vector<std::optional<BackgroundRecord>> backgrounds;  // BGND (kvb/Backgrounds.h); nullopt: empty slot
  std::vector<std::optional<PathRecord>> paths;      // PATH (kvb/Paths.h); nullopt: empty slot
  std::vector<std::optional<TimelineRecord>> timelines;  // TMLN (kvb/Timelines.h); nullopt: empty slot
  std::vector<std::optional<UILayerRecord>> uiLayers;  // UILR (kvb/UILayers.h); nullopt: empty slot
  std::optional<TagsRecord> tags;           // TAGS (kvb/Tags.h)
  std::optional<EffectsRecord> effects;     // FEDS (kvb/Effects.h)
  std::optional<ExtensionsRecord> extensions;  // EXTN (kvb/Extensions.h)
  std::vector<std::optional<ParticleEmitterRecord>> particleEmitters;  // PSEM (kvb/Particles.h); nullopt: empty slot
  std::vector<std::optional<ParticleSystemRecord>> particleSystems;    // PSYS (kvb/Particles.h); nullopt: empty slot
  std::vector<std::optional<SequenceRecord>> sequences;  // SEQN (kvb/Sequences.h); nullopt: empty slot
  std::vector<std::optional<CurveRecord>> curves;        // ACRV (kvb/Sequences.h); nullopt: empty slot
  // Audio (kvb/Sounds.h): SOND slots (nullopt: empty slot); AGRP slots, whose group 0 images go
  // to AUDO and every other group's images to its group file, written by WriteBundle.
  std::vector<std::optional<SoundRecord>> sounds;
  std::vector<std::optional<AudioGroupRecord>> audioGroups;
  // Files written beside game.ios by WriteBundle (name, bytes): images a game adds at run time.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> bundleFiles;
  std::optional<DebugInfo> debugInfo;       // written as the .qzdebug file
  IniText optionsIni;                       // written as options.ini

  // Strings: interned, index = position in STRG.
  uint32_t AddString(std::string_view text);
  std::optional<uint32_t> FindString(std::string_view text) const;
  const std::vector<std::string>& Strings() const { return strings_; }

  // Code: assembles `assembly` into one CODE entry (plus one entry per `.child`, right after it,
  // sharing its words). Returns the entry index. Throws Error("where:line: ...") on bad text;
  // `where` defaults to the name.
  int AddCode(std::string name, std::string_view assembly, CodeInfo info = {},
              std::string_view where = {}, int firstLine = 1);
  int FindCode(std::string_view name) const;
  const std::vector<CodeEntry>& Codes() const { return codes_; }
  const std::vector<CodeBlock>& Blocks() const { return blocks_; }

  // VARI entries: references resolve by name to the first entry; one is added on first use.
  int AddVariable(std::string name, int32_t instanceType = scope::kSelf, std::optional<int32_t> id = {});
  int FindVariable(std::string_view name) const;
  const std::vector<Variable>& Variables() const { return variables_; }

  // FUNC entries: references resolve by name; one is added on first use.
  int AddFunction(std::string name);
  int FindFunction(std::string_view name) const;
  const std::vector<std::string>& Functions() const { return functions_; }

  // SCPT slots; the result is the script index (function index - 100000).
  int AddScript(std::string name, int code);
  // Adds code "kvl_Script_<name>" and a script named `name` running it.
  int AddScriptSource(std::string name, std::string_view assembly, CodeInfo info = {});
  int AddEmptyScript();
  int AddTextScript(std::string name, std::string text);
  const std::vector<Script>& Scripts() const { return scripts_; }
  // Marks the script's code as a constructor, as the compiler marks a constructor function.
  void SetConstructor(int script, bool on = true) { scripts_.at(static_cast<size_t>(script)).constructor = on; }

  // GLOB: code entries run once when the game starts.
  void AddGlobalScript(int code);
  const std::vector<uint32_t>& GlobalScripts() const { return globals_; }

  // KVEN: code entries run when the game ends.
  void AddGameEndScript(int code);
  const std::vector<uint32_t>& GameEndScripts() const { return gameEnd_; }

  // Chunks: `SetRawChunk` writes exactly these payload bytes under the tag (replacing the
  // builder's own writer for it); `SetChunkOrder` lists the tags to write, in file order
  // ("GEN8" stands for the header chunk whatever `header.tag` says).
  void SetRawChunk(std::string tag, std::vector<uint8_t> payload);
  void SetChunkOrder(std::vector<std::string> tags);
  std::vector<std::string> ChunkOrder() const;

  std::vector<uint8_t> Build();
  void WriteFile(const std::string& path);
  // The debug-information file (DBGI, INST, SCPT): one line-table record per code block, the
  // instance names, and each code's source text.
  std::vector<uint8_t> BuildDebugFile() const;
  // A bundle: DIR/games/game.ios, plus game.qzdebug and options.ini beside it when there are any.
  void WriteBundle(const std::string& folder);
  // The file of every audio group but 0 that names one, into folder (WriteBundle's games/).
  void WriteAudioGroupFiles(const std::string& folder) const;
  const Layout& LastLayout() const { return layout_; }

  // The code of an entry's block as assembly text (labels as written, names resolved).
  std::string Disassemble(int code) const;

  bool NewLayout() const { return header.version > 14; }

 private:
  void BuildPass(Out& out);

  std::vector<std::string> strings_;
  std::unordered_map<std::string, uint32_t> stringIndex_;
  std::unordered_map<std::string, int> variableIndex_;
  std::unordered_map<std::string, int> functionIndex_;
  std::vector<CodeBlock> blocks_;
  std::vector<CodeEntry> codes_;
  std::vector<Variable> variables_;
  std::vector<std::string> functions_;
  std::vector<Script> scripts_;
  std::vector<uint32_t> globals_;
  std::vector<uint32_t> gameEnd_;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> rawChunks_;
  std::optional<std::vector<std::string>> order_;
  Layout layout_;
};

}  // namespace kvb
