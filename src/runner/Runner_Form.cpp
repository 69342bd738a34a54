#include "runner/Runner_Form.h"

#include "audio/Audio_Interface.h"


#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "assets/Sprite.h"
#include "extension/Extension_Main.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/ErrorHook.h"
#include "foundation/values/GC.h"
#include "foundation/system/GameSpeed.h"
#include "foundation/formats/IniFile.h"
#include "graphics/EffectsManager.h"
#include "graphics/GPUTexture.h"
#include "graphics/ImageCodecs.h"
#include "graphics/Shader.h"
#include "graphics/TextureGroups.h"
#include "graphics/TextureLookup.h"
#include "foundation/values/JSObject.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/system/Time.h"
#include "assets/Font.h"
#include "instance/AssetTags.h"
#include "instance/ObjectType.h"
#include "instance/Path.h"
#include "instance/TimeLine.h"
#include "io/LoadSave.h"
#include "particles/Particle.h"
#include "particles/Particle_Assets.h"
#include "room/Room.h"
#include "room/Room_Main.h"
#include "room/Background.h"
#include "runner/Language_Manager.h"
#include "runner/MessageBox.h"
#include "runner/Option_Main.h"
#include "runner/Run_Command.h"
#include "runner/Services.h"
#include "sequence/AnimCurve.h"
#include "sequence/Sequence.h"
#include "vm/Code_Function.h"
#include "vm/Code_Main.h"
#include "ui/UILayer_Find.h"
#include "vm/Code_Variable.h"
#include "vm/Script_Main.h"
#include "vm/Variable_Services.h"
#include "runner/Input_Dispatch.h"
#include "vm/VMPush.h"

GameHeader g_GameHeader;
uint8_t g_HeaderLoaded = 0;
bool g_NewBytecode = true;

uint8_t* g_pGameFile = nullptr;
uint64_t g_GameFileSize = 0;
const uint8_t* g_pGameFileEnd = nullptr;

ChunkTable g_StringTable;
ChunkTable g_GlobalScripts;
ChunkTable g_GameEndScripts;
const uint8_t* g_pVariChunk = nullptr;
uint32_t g_VariWords = 0;
const uint8_t* g_pTPAGChunk = nullptr;
uint32_t g_TPAGLength = 0;
std::vector<const char*> g_Features;
std::vector<int32_t> g_TextureIndices;

IniFile* g_pOptionsIni = nullptr;

namespace {

// The texts of the string table, for the interpreter's string pushes.
std::vector<const char*> g_StringPointers;

// Sizes of the records the loaders read through offsets.
constexpr uint64_t kHeaderTailSize = 44;     // identity words and frames per second (version >= 14)
constexpr uint64_t kTexturePageEntrySize = 22;
constexpr uint64_t kTextureRecordSize = 28;

std::string TagText(uint32_t tag) {
  char text[5];
  memcpy(text, &tag, 4);
  text[4] = '\0';
  return text;
}

// A text offset that is 0 (none) or inside the file. The block always has a NUL after the file's
// last byte, so every text inside the file ends before the block does.
bool TextOffsetOk(uint32_t offset) { return offset < g_GameFileSize; }
const char* TextAt(uint32_t offset) { return offset ? reinterpret_cast<const char*>(g_pGameFile + offset) : nullptr; }

// A table {u32 count, count u32 words} at the start of a payload; false when it leaves the chunk.
bool ReadTable(const uint8_t* payload, uint32_t length, ChunkTable* table) {
  if (length < 4 || 4 + 4 * uint64_t(WAD_ReadU32(payload)) > length) return false;
  table->count = WAD_ReadU32(payload);
  table->entries = reinterpret_cast<const uint32_t*>(payload + 4);
  return true;
}

bool TableTextsOk(const ChunkTable& t) {
  for (uint32_t i = 0; i < t.count; ++i)
    if (!TextOffsetOk(WAD_ReadU32(t.entries + i))) return false;
  return true;
}

// ---- Container ----

bool FormSizeOk(const uint8_t* form, uint64_t size) {
  const int64_t stored = size >= 8 ? int64_t(WAD_ReadU32(form + 4)) : -1;
  if (size >= 8 && uint64_t(stored) == size - 8) return true;
  WAD_LoadError("Error attempting to load wad file with unexpected size %d szFORM %d\n", int(size), int(stored));
  return false;
}

// Calls visit(tag, payload, length) for each chunk in file order; false (with a load error) when a
// chunk header or payload runs past the end of the file, or when visit stops the walk.
template <class Visit>
bool ForEachChunk(uint8_t* form, uint64_t size, Visit visit) {
  for (uint64_t at = 8; at < size;) {
    if (size - at < 8) {
      WAD_LoadError("Error on load\nChunk header at offset %llu runs past the end of the file\n", (unsigned long long)at);
      return false;
    }
    const uint32_t tag = WAD_ReadU32(form + at), length = WAD_ReadU32(form + at + 4);
    if (length > size - at - 8) {
      WAD_LoadError("Error on load\nChunk %s at offset %llu (length %u) runs past the end of the file\n",
                    TagText(tag).c_str(), (unsigned long long)at, length);
      return false;
    }
    if (!visit(tag, form + at + 8, length)) return false;
    at += 8 + uint64_t(length);
  }
  return true;
}

// ---- Header ----

bool ReadHeader(const uint8_t* p, uint32_t length) {
  if (length < 2) {
    WAD_LoadError("Error on load\nHeader chunk too short (%u bytes)\n", length);
    return false;
  }
  const uint8_t version = p[1];
  // The room order follows the last field the header's version has: its count lies at 44 up to
  // version 7 and moves on as later versions add fields, to 128 from version 14.
  const uint32_t orderAt = Room_OrderOffset(version);
  if (length < uint64_t(orderAt) + 4) {
    WAD_LoadError("Error on load\nHeader chunk too short (%u bytes)\n", length);
    return false;
  }
  const uint32_t rooms = WAD_ReadU32(p + orderAt);
  const uint64_t end = uint64_t(orderAt) + 4 + 4 * uint64_t(rooms) + (version >= 14 ? kHeaderTailSize : 0);
  if (end > length || !TextOffsetOk(WAD_ReadU32(p + 8)) || !TextOffsetOk(WAD_ReadU32(p + 40)) ||
      (version >= 10 && !TextOffsetOk(WAD_ReadU32(p + 100)))) {
    WAD_LoadError("Error on load\nHeader chunk runs past its chunk or the file\n");
    return false;
  }
  GameHeader& h = g_GameHeader;
  h.debugDisabled = p[0];
  h.version = version;
  h.configName = TextAt(WAD_ReadU32(p + 8));
  if (!h.configName) h.configName = "Default";
  h.lastInstanceId = WAD_ReadU32(p + 12);
  h.secondIdCounter = WAD_ReadU32(p + 16);
  h.gameId = WAD_ReadU32(p + 20);
  h.projectName = TextAt(WAD_ReadU32(p + 40));
  const uint32_t flags = WAD_ReadU32(p + 68);
  if (version >= kHeaderWindowSizeVersion) {
    // The window is drawn through textures of its size (the application surface): a size of 0
    // or past the device's largest texture keeps the default size, as the host's frame does for
    // the same header, not handed on for the driver to fail on (or to allocate for).
    const uint32_t width = WAD_ReadU32(p + kHeaderWindowSizeAt);
    const uint32_t height = WAD_ReadU32(p + kHeaderWindowSizeAt + 4);
    const uint32_t side = uint32_t(Image_LargestSide());
    if (width >= 1 && height >= 1 && width <= side && height <= side) {
      h.windowWidth = width, h.windowHeight = height;
    } else {
      const GameHeader defaults;
      h.windowWidth = defaults.windowWidth, h.windowHeight = defaults.windowHeight;
      g_pConsole->Output("Window size %u x %u is not drawable (largest texture %u x %u): %u x %u\n", width, height,
                         side, side, h.windowWidth, h.windowHeight);
    }
    h.flags = flags;
  }
  const bool b9 = flags & (1u << 9), b10 = flags & (1u << 10), b11 = flags & (1u << 11);
  h.mode = b9 && b10 ? 4 : b9 ? 1 : b10 ? 2 : b11 ? 3 : 0;
  h.steam = flags & (1u << 12);
  h.flag16 = flags & (1u << 16);
  h.flag17 = flags & (1u << 17);
  if (version >= 10 && (h.mode == 2 || h.mode == 3)) h.displayName = TextAt(WAD_ReadU32(p + 100));
  if (version >= 12) memcpy(&h.optionMask, p + 112, 8);
  if (version >= 14) h.debuggerPort = WAD_ReadU32(p + 124);
  h.roomCount = rooms;
  h.roomOrder = reinterpret_cast<const uint32_t*>(p + orderAt + 4);
  if (version >= 14) {
    float fps;
    memcpy(&fps, p + orderAt + 4 + 4 * uint64_t(rooms) + 40, 4);
    // A speed that is no number of frames (NaN, infinite, negative) keeps the default. A speed
    // is a frame time in whole microseconds and a whole number of frames to the run: one past
    // a frame a microsecond, or below one a million seconds, is held there.
    h.hasFps = std::isfinite(fps) && fps >= 0.0f;
    if (h.hasFps) h.fps = fps > 0.0f ? std::clamp(fps, 1e-6f, 1e6f) : 0.0f;
  }
  MessageCaption_Set(h.displayName);
  Run_SetHeaderGlobals();
  return true;
}

// ---- First-pass chunks ----

bool PrePassStrings(const uint8_t* p, uint32_t length) {
  g_NullConsole.Output("ID_STRG\n");
  if (!ReadTable(p, length, &g_StringTable) || !TableTextsOk(g_StringTable)) {
    g_StringTable = {};
    WAD_LoadError("Error on load\nSTRG table runs past its chunk or the file\n");
    return false;
  }
  g_StringPointers.resize(g_StringTable.count);
  for (uint32_t i = 0; i < g_StringTable.count; ++i) g_StringPointers[i] = TextAt(WAD_ReadU32(g_StringTable.entries + i));
  g_pStringTable = g_StringPointers.data();
  g_StringCount = int32_t(g_StringTable.count);
  return true;
}

bool PrePassVariables(const uint8_t* p, uint32_t length) {
  g_NullConsole.Output("VARI_Load()\n");
  g_pVariChunk = p;
  g_VariWords = length / 4;
  // A newer-layout chunk of 31 bytes or less holds no variables: the tables are left empty and
  // VARI_Load's false is no error.
  const bool empty = Code_IsNewFormat() && length <= 31;
  return VARI_Load(p, length, g_pGameFile, g_GameFileSize) || empty;
}

bool PrePassHeader(const uint8_t* p, uint32_t length, bool* registered) {
  g_NullConsole.Output("Get Header Information\n");
  if (!ReadHeader(p, length)) return false;
  g_BytecodeVersion = g_GameHeader.version;
  g_NewBytecode = g_GameHeader.version > 14;
  // The built-ins are registered once: a second header chunk would register every name again.
  if (*registered) return true;
  *registered = true;
  g_NullConsole.Output("InitKVLFunctions\n");
  InitKVLFunctions();
  return true;
}

// ---- Main-pass chunks ----

bool LoadHeader(const uint8_t* p, uint32_t length) {
  if (!ReadHeader(p, length)) return false;
  g_HeaderLoaded = 1;
  Room_SetOrder(p, length);
  g_LastInstanceId = int32_t(g_GameHeader.lastInstanceId);
  if (g_GameHeader.hasFps) g_GameSpeed.Reset(g_GameHeader.fps);
  return true;
}

bool LoadCodeTable(const uint8_t* p, uint32_t length, ChunkTable* table, const char* tag) {
  if (ReadTable(p, length, table)) return true;
  *table = {};
  WAD_LoadError("Error on load\n%s table runs past its chunk\n", tag);
  return false;
}

// The global scripts run when the game is prepared.
bool LoadGlobalScripts(const uint8_t* p, uint32_t length) {
  if (!LoadCodeTable(p, length, &g_GlobalScripts, "GLOB")) return false;
  std::vector<uint32_t> indices(g_GlobalScripts.count);
  for (uint32_t i = 0; i < g_GlobalScripts.count; ++i) indices[i] = WAD_ReadU32(g_GlobalScripts.entries + i);
  Script_SetGlobalCode(indices.data(), int32_t(indices.size()));
  return true;
}

bool LoadFeatures(const uint8_t* p, uint32_t length) {
  ChunkTable t;
  if (!ReadTable(p, length, &t) || !TableTextsOk(t)) {
    WAD_LoadError("Error on load\nFEAT table runs past its chunk or the file\n");
    return false;
  }
  g_Features.clear();
  for (uint32_t i = 0; i < t.count; ++i) g_Features.push_back(TextAt(WAD_ReadU32(t.entries + i)));
  return true;
}

bool KeepTexturePages(const uint8_t* p, uint32_t length) {
  ChunkTable t;
  bool ok = ReadTable(p, length, &t);
  for (uint32_t i = 0; ok && i < t.count; ++i) {
    const uint32_t entry = WAD_ReadU32(t.entries + i);
    ok = entry == 0 || entry + kTexturePageEntrySize <= g_GameFileSize;
  }
  if (!ok) {
    WAD_LoadError("Error on load\nTPAG entries run past their chunk or the file\n");
    return false;
  }
  g_pTPAGChunk = p;
  g_TPAGLength = length;
  return true;
}

// A second script chunk replaces the first one's scripts rather than losing them.
bool LoadScripts(const uint8_t* p, uint32_t length) {
  if (Script_Main_items) Script_Free();
  return Script_Load(p, length, g_pGameFile, g_GameFileSize);
}

// The chunk loaders of the main pass; false stops nothing but fails the load.
// SOND, AGRP and AUDO: a table, record or string that leaves its chunk or the file is a load
// error, found before the library is told of anything in the chunk.
bool LoadSoundChunk(uint32_t tag, const uint8_t* p, uint32_t length) {
  bool sound = false;
  switch (tag) {
    case ChunkTag("SOND"): sound = Audio_LoadSounds(p, length, g_pGameFile, g_GameFileSize); break;
    case ChunkTag("AGRP"): sound = Audio_LoadGroups(p, length, g_pGameFile, g_GameFileSize); break;
    default: sound = Audio_LoadGroupData(p, length, g_pGameFile, g_GameFileSize, 0); break;
  }
  if (!sound) WAD_LoadError("Error on load\n%s table runs past its chunk or the file\n", TagText(tag).c_str());
  return sound;
}

bool LoadChunk(uint32_t tag, const uint8_t* p, uint32_t length) {
  switch (tag) {
    case ChunkTag("FONT"): return FONT_Load(p, length, g_pGameFile, g_GameFileSize, g_GameHeader.version);
    case ChunkTag("GEN8"): return LoadHeader(p, length);
    case ChunkTag("GLOB"): return LoadGlobalScripts(p, length);
    case ChunkTag("KVEN"): return LoadCodeTable(p, length, &g_GameEndScripts, "KVEN");
    case ChunkTag("FUNC"): return FUNC_Load(p, length, g_pGameFile, g_GameFileSize);
    case ChunkTag("TPAG"): return KeepTexturePages(p, length);
    case ChunkTag("TXTR"): return TXTR_Load(p, length);
    case ChunkTag("EMBI"):
      if (!EMBI_Load(p, length, g_pGameFile, g_GameFileSize)) return false;
      Particle_FindShapeImages();  // embedded images named after a shape replace its picture
      return true;
    case ChunkTag("TGIN"): return TGIN_Load(p, length, g_pGameFile, g_GameFileSize);
    case ChunkTag("SCPT"): return LoadScripts(p, length);
    case ChunkTag("LANG"): return LANG_Load(p, length);
    case ChunkTag("OPTN"): return OPTN_Load(p, length) >= 0;
    case ChunkTag("FEAT"): return LoadFeatures(p, length);
    case ChunkTag("OBJT"): return Object_Load(p, length);
    case ChunkTag("PATH"): return Path_Load(p, length);
    case ChunkTag("TMLN"): return TMLN_Load(p, length);
    // A TAGS chunk of another version leaves the game without tags; loading goes on.
    case ChunkTag("TAGS"): return TAGS_Read(p, length) != TagsLoadResult::Corrupt;
    case ChunkTag("ROOM"): return ROOM_Load(p, length, g_pGameFile, g_GameFileSize);
    case ChunkTag("SPRT"): return Sprite_Load(p, length, g_pGameFile, g_GameFileSize);
    case ChunkTag("SHDR"): return Shader_LoadChunk(p, length, g_pGameFile, g_GameFileSize);
    case ChunkTag("BGND"): return Background_Load(p, length, g_pGameFile, g_GameFileSize);
    case ChunkTag("FEDS"): return g_EffectsManager.LoadFEDS(p, length);
    case ChunkTag("NINE"):
      g_pConsole->Output("Nine-slice resource type not handled yet\n");
      return true;
    // CODE was prepared by the first pass (Code_Load checks and translates it there), as were
    // VARI, STRG and EXTN.
    case ChunkTag("CODE"): case ChunkTag("VARI"): case ChunkTag("STRG"): case ChunkTag("EXTN"):
    case ChunkTag("DAFL"): case ChunkTag("HELP"): case ChunkTag("RASP"): case ChunkTag("PSPS"): case ChunkTag("STAT"):
      return true;
    case ChunkTag("PSEM"): return PSEM_Load(p, length);
    case ChunkTag("PSYS"): return PSYS_Load(p, length);
    case ChunkTag("SEQN"): return SEQN_Load(p, length);
    case ChunkTag("ACRV"): return ACRV_Load(p, length);
    case ChunkTag("UILR"): return UILayer_LoadChunk(p, length, g_pGameFile, g_GameFileSize);
    // The sound chunks: every asset and group is handed to the audio library before it starts.
    case ChunkTag("SOND"): case ChunkTag("AGRP"): case ChunkTag("AUDO"): return LoadSoundChunk(tag, p, length);
    default:
      g_pConsole->Output("unknown Chunk %s:%d\n", TagText(tag).c_str(), int32_t(tag));
      return false;
  }
}

// The global object: room for every global and instance variable, the struct prototype, and the
// container of the engine's roots; it lives in the oldest generation.
void CreateGlobalObject() {
  GC_CreateGlobalObject(uint32_t(std::max(g_VariableGlobalCount, g_VariableInstanceCount)));
  if (!g_pStructPrototype) g_pStructPrototype = JS_CreateStructPrototype();
  g_GlobalObject->m_pPrototype = g_pStructPrototype;
  if (g_GCEnabled) GC_StartThread();
}

}  // namespace

// ---- Public ----

uint32_t WAD_ReadU32(const void* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

const char* WAD_GetString(uint32_t index) {
  return index < g_StringTable.count ? TextAt(WAD_ReadU32(g_StringTable.entries + index)) : nullptr;
}

bool Wad_ContainsPointer(const void* p) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  return g_pGameFile && b >= g_pGameFile && b < g_pGameFileEnd;
}

void WAD_LoadError(const char* fmt, ...) {
  char message[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(message, sizeof message, fmt, ap);
  va_end(ap);
  Foundation_RaiseError("%s", message);
}

bool WAD_ReadWindowSize(const char* path, uint32_t* width, uint32_t* height) {
  FILE* f = path ? fopen(path, "rb") : nullptr;
  if (!f) return false;
  // Only the chunk headers up to the header chunk are read, however large the file.
  uint8_t head[8];
  bool found = false;
  if (fread(head, 1, 8, f) == 8 && WAD_ReadU32(head) == ChunkTag("FORM")) {
    while (fread(head, 1, 8, f) == 8) {
      const uint32_t tag = WAD_ReadU32(head), length = WAD_ReadU32(head + 4);
      if (tag != ChunkTag("GEN8") && tag != ChunkTag("GEN7") && tag != ChunkTag("GENL")) {
        if (fseek(f, long(length), SEEK_CUR) != 0) break;
        continue;
      }
      uint8_t p[kHeaderWindowSizeAt + 8];
      if (length < 2 || fread(p, 1, 2, f) != 2) break;
      const GameHeader defaults;
      uint32_t w = defaults.windowWidth, h = defaults.windowHeight;
      if (p[1] >= kHeaderWindowSizeVersion) {
        if (length < sizeof p || fread(p + 2, 1, sizeof p - 2, f) != sizeof p - 2) break;
        w = WAD_ReadU32(p + kHeaderWindowSizeAt);
        h = WAD_ReadU32(p + kHeaderWindowSizeAt + 4);
      }
      *width = w, *height = h;
      found = true;
      break;
    }
  }
  fclose(f);
  return found;
}

void WAD_SetFile(uint8_t* block, uint64_t size) {
  if (g_pGameFile && g_pGameFile != block) KV_FREE(g_pGameFile);
  g_pGameFile = block;
  g_GameFileSize = block ? size : 0;
  g_pGameFileEnd = block ? block + size : nullptr;
}

bool WAD_PrePass(uint8_t* form, uint64_t size) {
  if (!form || !FormSizeOk(form, size)) return false;
  g_StringTable = {};
  g_pVariChunk = nullptr;
  g_VariWords = 0;
  Extension_Reset();  // a file without EXTN has no packages
  bool registered = false;
  return ForEachChunk(form, size, [&registered](uint32_t tag, const uint8_t* p, uint32_t length) {
    if (length == 0) return true;
    switch (tag) {
      case ChunkTag("STRG"): return PrePassStrings(p, length);
      case ChunkTag("VARI"): return PrePassVariables(p, length);
      case ChunkTag("GEN7"): case ChunkTag("GEN8"): case ChunkTag("GENL"): return PrePassHeader(p, length, &registered);
      case ChunkTag("CODE"):
        g_NullConsole.Output("Code_Load()\n");
        return Code_Load(p, length, g_pGameFile, g_GameFileSize);
      case ChunkTag("EXTN"):
        Extension_Load(p, length, g_pGameFile, g_GameFileSize);
        return Extension_Prepare();
      default: return true;
    }
  });
}

bool LoadGameData() {
  g_NullConsole.Output("LoadGameData()\n");
  return WAD_LoadChunks(g_pGameFile, g_GameFileSize);
}

bool WAD_LoadChunks(uint8_t* form, uint64_t size) {
  g_NullConsole.Output("initialise everything! %p, %u\n", static_cast<void*>(form), unsigned(size));
  // Every table is empty before its chunk loads.
  Font_Init();
  Script_Init();
  Script_SetGlobalCode(nullptr, 0);
  Sprite_Init();
  Shader_FreeAll();
  Object_Init();
  Path_ResetAll();
  TimeLine_InitTable();
  TagManager::Reset();
  Room_ResetAll();
  Option_SetDefaults();
  Language_Free();
  g_GlobalScripts = g_GameEndScripts = {};
  g_pTPAGChunk = nullptr;
  g_TPAGLength = 0;
  g_Features.clear();
  g_TextureIndices.clear();

  // Everything made while the chunks load lives in the oldest generation, also when a loader
  // leaves through a script exception.
  struct LoadGeneration {
    LoadGeneration() { GC_SetNewObjectGeneration(4); }
    ~LoadGeneration() { GC_SetNewObjectGeneration(0); }
  } generation;
  CreateGlobalObject();
  bool result = form && FormSizeOk(form, size);
  if (result) {
    result = ForEachChunk(form, size, [&result](uint32_t tag, const uint8_t* p, uint32_t length) {
      g_NullConsole.Output("Process Chunk: %s   %u  (%4.2fMB)\n", TagText(tag).c_str(), length,
                           double(float(length) / 1048576.0f));
      if (length != 0 && !LoadChunk(tag, p, length)) result = false;
      return true;
    }) && result;
  }
  EmbeddedImage_FindFallback();
  Font_InitSDFShaders();
  return result;
}

// A texture reference names a page entry of the data file when it is the address of one of the
// TPAG entries.
bool IsTexturePageEntry(int64_t reference) {
  if (!g_pTPAGChunk || !g_pGameFile || reference < int64_t(uintptr_t(g_pGameFile))) return false;
  const uint64_t offset = uint64_t(reference) - uintptr_t(g_pGameFile);
  const uint32_t pages = WAD_ReadU32(g_pTPAGChunk);
  for (uint32_t i = 0; i < pages; ++i)
    if (WAD_ReadU32(g_pTPAGChunk + 4 + 4 * uint64_t(i)) == offset && offset != 0) return true;
  return false;
}

bool TXTR_Load(const uint8_t* p, uint32_t length) {
  ChunkTable t;
  if (!ReadTable(p, length, &t)) {
    WAD_LoadError("Error on load\nTXTR table runs past its chunk\n");
    return false;
  }
  for (uint32_t i = 0; i < t.count; ++i) {
    const uint32_t at = WAD_ReadU32(t.entries + i);
    if (at == 0) continue;
    const uint8_t* r = g_pGameFile + at;
    if (at + kTextureRecordSize > g_GameFileSize ||
        (WAD_ReadU32(r + 24) && uint64_t(WAD_ReadU32(r + 24)) + WAD_ReadU32(r + 8) > g_GameFileSize)) {
      WAD_LoadError("Error on load\nTXTR record %u runs past the file\n", i);
      return false;
    }
  }
  g_pfnWadContainsPointer = Wad_ContainsPointer;
  g_pfnIsTexturePageEntry = IsTexturePageEntry;
  g_TextureIndices.assign(t.count, -1);
  for (uint32_t i = 0; i < t.count; ++i) {
    const uint32_t at = WAD_ReadU32(t.entries + i);
    if (at == 0) continue;
    const uint8_t* r = g_pGameFile + at;
    const uint32_t flags = WAD_ReadU32(r), scale = WAD_ReadU32(r + 4), dataLength = WAD_ReadU32(r + 8);
    const uint32_t dataOffset = WAD_ReadU32(r + 24);
    // The page keeps the image bytes in place inside the file; an external image gets a
    // placeholder page whose size comes from the record.
    const int32_t index = GR_Texture_CreatePage(dataOffset ? g_pGameFile + dataOffset : nullptr, int32_t(dataLength),
                                                flags & 1);
    g_TextureIndices[i] = index;
    TexturePage* page = g_Textures[index];
    page->origin = int32_t(i);
    page->indexInGroup = int32_t(WAD_ReadU32(r + 20));
    page->mipLevels = int32_t(scale);
    if (!dataOffset) {
      page->width = page->gpuWidth = int32_t(WAD_ReadU32(r + 12));
      page->height = page->gpuHeight = int32_t(WAD_ReadU32(r + 16));
      page->texelWidth = page->width ? 1.0f / float(page->width) : 1.0f;
      page->texelHeight = page->height ? 1.0f / float(page->height) : 1.0f;
    } else if (scale != 0 && page->texture) {
      page->texture->flags |= kTexMipsWanted;
      page->texture->mipLevels = int32_t(scale);
    }
  }
  // Page entries name their texture by TXTR record; from here on by texture index.
  if (g_pTPAGChunk) {
    const uint32_t pages = WAD_ReadU32(g_pTPAGChunk);
    for (uint32_t i = 0; i < pages; ++i) {
      const uint32_t entry = WAD_ReadU32(g_pTPAGChunk + 4 + 4 * uint64_t(i));
      if (entry == 0) continue;
      uint8_t* number = g_pGameFile + entry + 20;
      uint16_t record;
      memcpy(&record, number, 2);
      if (record >= t.count) {
        g_pConsole->Output("what!!!!\n");
        continue;
      }
      const uint16_t texture = uint16_t(g_TextureIndices[record]);
      memcpy(number, &texture, 2);
    }
  }
  TextureGroup_RemapTextures();
  TextureGroup_MarkPages();
  return true;
}

void WAD_Free() {
  // Event code runs words inside the file: the objects go first.
  Object_FreeEventLists();
  Object_FreeAll();
  TimeLine_FreeAll();
  Path_FreeAll();
  Code_Unload();
  Sprite_FreeAll();  // data-file sprites point into the file
  Background_FreeAll();  // and so do tilesets
  TextureGroup_FreeAll();  // groups and embedded images point into the file
  EmbeddedImage_FreeAll();
  Font_FreeAll();  // data-file fonts use their glyphs in place
  TagManager::Reset();  // data-file tags are texts of the file
  WAD_SetDebugFile(nullptr, 0);
  WAD_SetFile(nullptr, 0);
  g_GameHeader = GameHeader{};
  g_HeaderLoaded = 0;
  g_StringTable = g_GlobalScripts = g_GameEndScripts = {};
  g_pVariChunk = g_pTPAGChunk = nullptr;
  g_VariWords = g_TPAGLength = 0;
  g_Features.clear();
  g_TextureIndices.clear();
  g_StringPointers.clear();
  g_pStringTable = nullptr;
  g_StringCount = 0;
  Language_Free();
  delete g_pOptionsIni;
  g_pOptionsIni = nullptr;
}

// ---- Finding and reading the game ----

namespace {

// The part of a path up to its last '/' (else its last '\\'), without the separator.
std::string FolderOf(const std::string& path) {
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) cut = path.rfind('\\');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// Why a file cannot be read, in the system's words (no such file, a folder, no permission);
// empty when it can.
std::string UnreadableReason(const std::string& path) {
  const int error = LoadSave_OpenError(path.c_str());
  return error ? strerror(error) : std::string();
}

// The game path as a file on this machine: a relative path starts at the process's working
// folder. Empty when it cannot be made absolute.
std::string MachinePath(const char* path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? std::string() : absolute.lexically_normal().string();
}

// The debug-information file beside the game: read as named when the game was, else by the
// bundle's name rule.
uint8_t* ReadDebugFile(const std::string& gamePath, bool asNamed, int64_t* length) {
  const size_t dot = gamePath.rfind('.');
  const std::string path = (dot == std::string::npos ? gamePath : gamePath.substr(0, dot)) + ".qzdebug";
  if (asNamed) return UnreadableReason(path).empty() ? ReadWholeFile(path.c_str(), length) : nullptr;
  return LoadSave_BundleFileExists(path.c_str()) ? LoadSave_ReadBundleFile(path.c_str(), length) : nullptr;
}

[[noreturn]] void NoGame(const char* path, const std::string& reason) {
  char text[1024];
  snprintf(text, sizeof text, "Unable to find game!!: %s (%s)", path, reason.c_str());
  ShowMessage(text);
  exit(1);
}

}  // namespace

void RunnerLoadGame() {
  const char* gamePath = Runner_GetGamePath();
  g_NullConsole.Output("RunnerLoadGame: %s\n", gamePath ? gamePath : "(null)");
  if (!gamePath || !gamePath[0]) {
    // There is no default game file on this platform.
    g_pConsole->Output("No game file: the command line names none (-game)\n");
    exit(1);
  }
  // The name given is kept for the failure message: the user knows the game by it.
  const std::string given = gamePath;
  const std::string machine = MachinePath(given.c_str());
  if (machine.empty()) NoGame(given.c_str(), strerror(ENOENT));
  // The working directory (logged once, by the variable layer) and the file layer's copy.
  Variable_InitWorkingDirectory(machine.c_str());
  LoadSave_SetWorkingDirectory((FolderOf(machine) + "/").c_str());

  // A file named on this machine is read as named, capitals and all; otherwise the bundle's
  // lower-case names, then the save area.
  const std::string reason = UnreadableReason(machine);
  const bool asNamed = reason.empty();
  const bool inBundle = !asNamed && LoadSave_BundleFileExists(machine.c_str());
  char full[2048];
  if (asNamed) {
    snprintf(full, sizeof full, "%s", machine.c_str());
  } else if (inBundle) {
    LoadSave_MakeBundlePath(full, sizeof full, machine.c_str());
  } else {
    LoadSave_MakeSavePath(full, sizeof full, given.c_str());
    g_NullConsole.Output("not in bundle");
  }
  g_NullConsole.Output("RunnerLoadGame() - %s\n", full);
  Runner_SetGamePath(full);

  g_NullConsole.Output("QZG Game launching. Game file: %s\n", full);
  const std::string options = FolderOf(full) + "/options.ini";
  g_NullConsole.Output("Checking if INIFile exists at %s\n", options.c_str());
  delete g_pOptionsIni;
  g_pOptionsIni = nullptr;
  if (LoadSave_BundleFileExists(options.c_str())) {
    g_NullConsole.Output("INIFile %s Exists, loading....\n", options.c_str());
    g_pOptionsIni = new IniFile(options.c_str(), true, true);
  }
  Runner_ReadOptions(g_pOptionsIni);
  LoadSave_ApplyOptions(g_pOptionsIni);

  int64_t debugLength = 0;
  uint8_t* debugFile = ReadDebugFile(full, asNamed, &debugLength);
  WAD_SetDebugFile(debugFile, uint64_t(debugLength));

  const int64_t start = Time_GetMicroseconds();
  int64_t length = 0;
  uint8_t* data = ReadWholeFile(full, &length);
  if (data) g_NullConsole.Output("Loaded File %s(%d)\n", full, int(length));
  else g_pConsole->Output("FAILED to load File %s\n", full);
  g_pConsole->Output("Reading File %s took %d ms\n", full, int((Time_GetMicroseconds() - start) / 1000));
  if (!data) {
    const std::string now = asNamed ? UnreadableReason(full) : reason;
    NoGame(given.c_str(), now.empty() ? "the file could not be read" : now);
  }
  WAD_SetFile(data, uint64_t(length));
}
