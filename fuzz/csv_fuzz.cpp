// Fuzz target for the CSV reader: the bytes are loaded as a file into a grid; every row of the
// grid must hold only strings or the grid's initial number, and the grid is destroyed again.
#include <cstdint>
#include <cstring>

#include "foundation/formats/CSV.h"
#include "foundation/ds/DsGrid.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/system/LoadSaveHooks.h"
#include "foundation/memory/MemoryManager.h"

namespace {

const uint8_t* g_data;
size_t g_size;

uint8_t* ReadInput(const char*, int64_t* length) {
  auto* block = static_cast<uint8_t*>(KV_ALLOC_NOCLEAR(g_size + 1));
  if (g_size) memcpy(block, g_data, g_size);
  block[g_size] = 0;
  *length = static_cast<int64_t>(g_size);
  return block;
}

bool SaveExists(const char*) { return true; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_data = data;
  g_size = size;
  g_LoadSaveHooks = {SaveExists, ReadInput, ReadInput, nullptr};
  const int32_t index = CSV_Load("fuzz.csv");
  if (const DsGrid* grid = g_DsGrids.Get(index)) {
    for (int64_t i = 0; i < int64_t(grid->m_Width) * grid->m_Height; ++i) {
      const uint32_t kind = RValue_Kind(&grid->m_pCells[i]);
      if (kind != VALUE_STRING && kind != VALUE_REAL) __builtin_trap();
    }
  } else if (index != -1) {
    __builtin_trap();
  }
  Ds_DestroyAll();
  return 0;
}
