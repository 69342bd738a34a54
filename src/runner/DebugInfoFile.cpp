// The debug-information file beside the data file: the same container, with the code line tables
// (DBGI), the instance-name table (INST) and the source texts by code index (SCPT). Offsets count
// from the start of this file. A damaged table is dropped; the game runs without it.
#include <cstring>

#include "debug/DebugLink.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/memory/MemoryManager.h"
#include "runner/Runner_Form.h"
#include "vm/Code_Main.h"

namespace {

uint8_t* g_pDebugFile = nullptr;
uint64_t g_DebugFileSize = 0;

struct DebugTables {
  uint32_t mapCount = 0;
  const uint8_t* map = nullptr;  // code index -> record index
  uint32_t recordCount = 0;
  const uint8_t* records = nullptr;  // record offsets
  uint32_t instanceCount = 0;
  const uint8_t* instances = nullptr;
  uint32_t sourceCount = 0;
  const uint8_t* sources = nullptr;
} g_Debug;

uint32_t At(const uint8_t* table, uint32_t i) { return WAD_ReadU32(table + 4 * uint64_t(i)); }

// {u32 count, count words} at p inside a chunk of `length` bytes; false when it does not fit.
bool Table(const uint8_t* p, uint64_t length, uint32_t* count, const uint8_t** words) {
  if (length < 4 || 4 + 4 * uint64_t(WAD_ReadU32(p)) > length) return false;
  *count = WAD_ReadU32(p);
  *words = p + 4;
  return true;
}

void ReadChunk(uint32_t tag, const uint8_t* p, uint32_t length) {
  DebugTables& d = g_Debug;
  bool ok = true;
  switch (tag) {
    case ChunkTag("DBGI"): {
      ok = Table(p, length, &d.mapCount, &d.map) &&
           Table(p + 4 + 4 * uint64_t(d.mapCount), length - 4 - 4 * uint64_t(d.mapCount), &d.recordCount, &d.records);
      if (!ok) d.mapCount = d.recordCount = 0;
      break;
    }
    case ChunkTag("INST"):
      ok = Table(p, length, &d.instanceCount, &d.instances);
      break;
    case ChunkTag("SCPT"):
      ok = Table(p, length, &d.sourceCount, &d.sources);
      break;
    default: break;
  }
  if (!ok) g_pConsole->Output("Debug information: damaged %.4s table ignored\n", reinterpret_cast<const char*>(&tag));
}

void WalkChunks() {
  if (g_DebugFileSize < 8 || WAD_ReadU32(g_pDebugFile + 4) != g_DebugFileSize - 8) return;
  for (uint64_t at = 8; at + 8 <= g_DebugFileSize;) {
    const uint32_t tag = WAD_ReadU32(g_pDebugFile + at), length = WAD_ReadU32(g_pDebugFile + at + 4);
    if (length > g_DebugFileSize - at - 8) break;
    g_NullConsole.Output("Process Chunk: %.4s   %d\n", reinterpret_cast<const char*>(&tag), int(length));
    if (length) ReadChunk(tag, g_pDebugFile + at + 8, length);
    at += 8 + uint64_t(length);
  }
}

}  // namespace

void WAD_SetDebugFile(uint8_t* block, uint64_t size) {
  if (g_pDebugFile && g_pDebugFile != block) KV_FREE(g_pDebugFile);
  g_pDebugFile = block;
  g_DebugFileSize = block ? size : 0;
  g_Debug = {};
  if (block) WalkChunks();
  // The debugger asks for the whole file (its line tables and sources) by packet type 21.
  g_pDebugInfoFile = block;
  g_DebugInfoFileSize = block ? size_t(size) : 0;
  g_pfnDebugGetSourceText = block ? WAD_GetSourceText : nullptr;
  g_pfnDebugGetCodeEntry = block ? WAD_GetCodeEntry : nullptr;
}

const uint32_t* WAD_GetCodeEntry(int32_t codeIndex) {
  const DebugTables& d = g_Debug;
  if (codeIndex < 0 || uint32_t(codeIndex) >= d.mapCount) return nullptr;
  const uint32_t record = At(d.map, uint32_t(codeIndex));
  if (record >= d.recordCount) return nullptr;
  const uint32_t offset = At(d.records, record);
  if (offset == 0 || uint64_t(offset) + 4 > g_DebugFileSize ||
      uint64_t(offset) + 4 + 4 * uint64_t(WAD_ReadU32(g_pDebugFile + offset)) > g_DebugFileSize || offset % 4)
    return nullptr;
  return reinterpret_cast<const uint32_t*>(g_pDebugFile + offset);
}

const char* WAD_GetSourceText(int32_t codeIndex) {
  if (codeIndex < 0 || uint32_t(codeIndex) >= g_Debug.sourceCount) return nullptr;
  const uint32_t offset = At(g_Debug.sources, uint32_t(codeIndex));
  return offset && offset < g_DebugFileSize ? reinterpret_cast<const char*>(g_pDebugFile + offset) : nullptr;
}

uint32_t WAD_GetInstanceNameCount() { return g_Debug.instanceCount; }

const char* WAD_GetInstanceName(uint32_t index) {
  if (index >= g_Debug.instanceCount) return nullptr;
  const uint32_t offset = At(g_Debug.instances, index);
  return offset && offset < g_DebugFileSize ? reinterpret_cast<const char*>(g_pDebugFile + offset) : nullptr;
}
