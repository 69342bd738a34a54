// A data file through the whole loader: the container check and the first pass, the main pass
// with every chunk loader, then the same bytes as a debug-information file with every lookup.
#include <cstdint>
#include <cstring>

#include "foundation/system/ErrorHook.h"
#include "foundation/values/GC.h"
#include "foundation/system/GameSpeed.h"
#include "foundation/memory/MemoryManager.h"
#include "builtins/Function_Misc.h"
#include "graphics/TextureLookup.h"
#include "particles/Particle.h"
#include "qzal/QZAL_Library.h"
#include "particles/Particle_Assets.h"
#include "room/Camera.h"
#include "room/Room_Main.h"
#include "runner/Runner_Form.h"
#include "runner/Services.h"
#include "sequence/Sequence.h"
#include "ui/FlexPanel.h"
#include "ui/UILayer_Find.h"
#include "vm/Code_Function.h"
#include "vm/Code_Main.h"
#include "vm/Code_Variable.h"
#include "vm/Script_Main.h"
#include "vm/VMBreakpoint.h"
#include "vm/VM_Exception.h"
#include "vm/Variable_BuiltIn.h"

namespace {

// A block like the file reader's: the bytes and a NUL after them.
uint8_t* Block(const uint8_t* data, size_t size) {
  auto* block = static_cast<uint8_t*>(KV_ALLOC(size + 1));
  if (size) memcpy(block, data, size);
  return block;
}

// Load errors are answers here, not failures. One the interpreter would end the process on (an
// unknown function name) leaves the loader through this exception instead; the script exceptions
// that start-up hands to the unhandled-exception report are caught here too.
struct LoadRefused {};

const bool s_Ready = [] {
  VM_Init();
  SetRaiseErrorHook([](const char* message) {
    if (strstr(message, "Unable to find function")) throw LoadRefused{};
  });
  Variable_Init();
  g_RegisterFunctions[REG_MISC] = RegisterFunctions_Misc;
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)s_Ready;
  Code_Variable_InitTables(0, 0, 0);
  WAD_SetFile(Block(data, size), size);
  try {
    if (WAD_PrePass(g_pGameFile, g_GameFileSize)) LoadGameData();
  } catch (const LoadRefused&) {
  } catch (const QZKVLException&) {
  }
  g_GameSpeed.Reset(60);  // the collector thread turns the game speed into whole frames

  WAD_SetDebugFile(Block(data, size), size);
  for (int32_t i = -1; i < 64; ++i) {
    WAD_GetCodeEntry(i);
    if (const char* text = WAD_GetSourceText(i)) (void)strlen(text);
    if (const char* name = WAD_GetInstanceName(uint32_t(i))) (void)strlen(name);
  }

  // The UI layers and their flex nodes point into the file and hold variable ids.
  UILayer_DestroyAll();
  FlexPanel_FreeAll();
  Function_Clear();
  GR_Texture_FreeAll();
  Script_Free();
  // Rooms go before the file they point into, as at the end of a run; the cameras the room chunk
  // made go with them (the next input's load would clear them, but the last input has none).
  Room_FreeAll();
  CCameraManager::Clear();
  // The particle types, templates and assets the PSEM and PSYS chunks made.
  Particle_FreeAll();
  ParticleAssets_FreeAll();
  // The sequences and curves the SEQN and ACRV chunks made (and the sprites' own sequences).
  Sequence_Shutdown();
  // The sounds and groups the sound chunks handed to the audio library.
  QZAL_Quit();
  WAD_Free();
  GC_ReleaseGlobals();
  GC_CollectAll();
  GC_Shutdown();
  Code_Variable_Free();
  g_BytecodeVersion = 15;
  return 0;
}
