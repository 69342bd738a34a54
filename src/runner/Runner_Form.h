// The game data file: a "FORM" container of chunks {tag, u32 length, payload}, read whole into one
// block that stays for the run (loaders keep pointers into it). The first pass fixes the
// strings, variables, header and built-in registry; the main pass hands every chunk, in file
// order, to its loader. Every offset, count and chain read here is checked against the file
// before it is followed: a corrupt file is a load error, never a read or write outside it.
#pragma once
#include <cstdint>
#include <vector>

class IniFile;

// Chunk tags as the reader compares them: four ASCII bytes as one little-endian word.
constexpr uint32_t ChunkTag(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
         uint32_t(uint8_t(t[3])) << 24;
}

// The header chunk as read (GEN8; GEN7 and GENL in the first pass).
struct GameHeader {
  uint8_t debugDisabled = 0;
  uint8_t version = 0;
  const char* configName = "Default";
  uint32_t lastInstanceId = 0;
  uint32_t secondIdCounter = 0;
  uint32_t gameId = 0;
  const char* projectName = nullptr;
  uint32_t windowWidth = 1024;
  uint32_t windowHeight = 768;
  uint32_t flags = 0;  // the window flags handed to the graphics device
  int32_t mode = 0;    // 1..4 from flag bits 9, 10, 11
  bool steam = false;  // bit 12
  bool flag16 = false, flag17 = false;
  const char* displayName = nullptr;
  int64_t optionMask = -1;  // version >= 12
  uint32_t debuggerPort = 6502;
  uint32_t roomCount = 0;
  const uint32_t* roomOrder = nullptr;  // inside the file
  float fps = 30.0f;  // version >= 14
  bool hasFps = false;
};
extern GameHeader g_GameHeader;
// Where the header chunk keeps the window width and height (two words), from this version on.
constexpr uint32_t kHeaderWindowSizeAt = 60, kHeaderWindowSizeVersion = 8;
extern uint8_t g_HeaderLoaded;  // set by the main pass's header
extern bool g_NewBytecode;      // version > 14

// The loaded file.
extern uint8_t* g_pGameFile;      // form start
extern uint64_t g_GameFileSize;
extern const uint8_t* g_pGameFileEnd;

// Tables the passes keep (pointers into the file; counts checked against their chunks).
struct ChunkTable {
  uint32_t count = 0;
  const uint32_t* entries = nullptr;  // unaligned-safe reads through WAD_ReadU32
};
extern ChunkTable g_StringTable;      // STRG: offsets of the texts (the interpreter gets pointers)
extern ChunkTable g_GlobalScripts;    // GLOB: code indices run at game start
extern ChunkTable g_GameEndScripts;   // KVEN: code indices run when the game ends
extern const uint8_t* g_pVariChunk;
extern uint32_t g_VariWords;          // VARI length / 4
extern const uint8_t* g_pTPAGChunk;   // TPAG payload, kept for TXTR
extern uint32_t g_TPAGLength;
extern std::vector<const char*> g_Features;  // FEAT
extern std::vector<int32_t> g_TextureIndices;  // TXTR record -> texture index

// The options file beside the data file, null when there is none.
extern IniFile* g_pOptionsIni;

uint32_t WAD_ReadU32(const void* p);
// A string of the string table by index, null outside it.
const char* WAD_GetString(uint32_t index);
// True when the address lies inside the loaded file.
bool Wad_ContainsPointer(const void* p);

// Finds and reads the data file named by the game path, "options.ini" and the debug file
// beside it. Exits the process with status 1 when there is no game.
void RunnerLoadGame();
// The window size the data file at `path` asks for, read from its header chunk alone (the
// header's defaults for a version without one); false when the file or its header cannot be read.
// The host opens its window at this size before the runner loads the game.
bool WAD_ReadWindowSize(const char* path, uint32_t* width, uint32_t* height);
// Adopts a file image (a block from the memory manager of size + 1 bytes, the last one 0) as the
// loaded data file; the loader frees it. Tests and the fuzzer load files through this.
void WAD_SetFile(uint8_t* block, uint64_t size);

// First pass: container check, STRG, VARI, header (and InitKVLFunctions), EXTN, CODE. False when
// the container or one of these chunks is corrupt: start-up stops.
bool WAD_PrePass(uint8_t* form, uint64_t size);
// Quiet "LoadGameData()\n", then the main pass.
bool LoadGameData();
// Main pass: every chunk in file order; false for an unknown tag or a corrupt chunk.
bool WAD_LoadChunks(uint8_t* form, uint64_t size);

// The texture chunk (payload, payload length): texture records, then the page entries renumbered.
bool TXTR_Load(const uint8_t* payload, uint32_t length);

// The debug-information file: the line-table record of a code index (u32 count, count words)
// or null; the source text of a code index or null.
const uint32_t* WAD_GetCodeEntry(int32_t codeIndex);
const char* WAD_GetSourceText(int32_t codeIndex);
// The instance-name table of the debug file (count and name offsets into it).
uint32_t WAD_GetInstanceNameCount();
const char* WAD_GetInstanceName(uint32_t index);
// Adopts a debug-information file image (same block rules as WAD_SetFile); null forgets it.
void WAD_SetDebugFile(uint8_t* block, uint64_t size);

// Frees the data file, the debug file and the options file and forgets every table.
void WAD_Free();

// "options.ini": the platform keys, then the [iOS] keys of the runner (ini may be null).
void Runner_ReadPlatformOptions(IniFile* ini);
void Runner_ReadOptions(IniFile* ini);
// debugIP from options.ini: address text and port (0 when none).
extern char g_DebugAddress[256];
extern int32_t g_DebugPort;

// Reports a corrupt data file through the runtime error routine.
void WAD_LoadError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
