// A data file loaded as the runner loads it: the builder writes the image, the fixture hands it
// to the first pass and (when that passes) the main pass. Raised errors are recorded; the end of
// each test frees the file, the registry and the collector's objects.
#pragma once
#include "qzal/QZAL_Library.h"
#include "graphics/TextureLookup.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/system/ErrorHook.h"
#include "foundation/values/GC.h"
#include "foundation/memory/MemoryManager.h"
#include "kvb/GameBuilder.h"
#include "builtins/Function_Misc.h"
#include "runner/Runner_Form.h"
#include "runner/Services.h"
#include "vm/Code_Function.h"
#include "vm/Code_Main.h"
#include "vm/Code_Variable.h"
#include "vm/Script_Main.h"
#include "vm/VMBreakpoint.h"
#include "vm/Variable_BuiltIn.h"

class DataFileTest : public testing::Test {
 protected:
  struct Result {
    bool prePass = false;
    bool mainPass = false;
  };

  void SetUp() override {
    Errors().clear();
    VM_Init();
    m_SavedHook = GetRaiseErrorHook();
    SetRaiseErrorHook([](const char* message) { Errors().push_back(message); });
    Variable_Init();
    Code_Variable_InitTables(0, 0, 0);
    g_RegisterFunctions[REG_MISC] = RegisterFunctions_Misc;  // as start-up installs it
  }

  void TearDown() override {
    Unload();
    GC_StopThread();
    Variable_Shutdown();
    Code_Variable_Free();
    g_BytecodeVersion = 15;
    SetRaiseErrorHook(m_SavedHook);
  }

  // What the end of a run frees of a load: the built-ins, textures, scripts, the file and its
  // tables, and the global object with everything made while loading.
  static void Unload() {
    Function_Clear();
    GR_Texture_FreeAll();
    Script_Free();
    // The sound chunks handed their assets to the audio library, which reads them in the file:
    // a game that never started leaves them there, so they go before the file does.
    QZAL_Quit();
    WAD_Free();
    GC_ReleaseGlobals();
    GC_CollectAll();
    GC_Shutdown();
  }

  // The image in a block of the memory manager with the NUL the file reader puts after it.
  static uint8_t* Block(const std::vector<uint8_t>& image) {
    auto* block = static_cast<uint8_t*>(KV_ALLOC(image.size() + 1));
    if (!image.empty()) memcpy(block, image.data(), image.size());
    return block;
  }

  Result Load(const std::vector<uint8_t>& image) {
    WAD_SetFile(Block(image), image.size());
    Result r;
    r.prePass = WAD_PrePass(g_pGameFile, g_GameFileSize);
    if (r.prePass) r.mainPass = LoadGameData();
    return r;
  }
  Result Load(kvb::GameBuilder& b) {
    m_Image = b.Build();
    m_pLayout = &b.LastLayout();
    return Load(m_Image);
  }

  // A 32-bit word of the loaded image.
  static uint32_t Word(uint32_t offset) { return WAD_ReadU32(g_pGameFile + offset); }
  static void Put32(std::vector<uint8_t>& image, size_t at, uint32_t v) { memcpy(&image[at], &v, 4); }

  static std::vector<std::string>& Errors() {
    static std::vector<std::string> errors;
    return errors;
  }
  static bool Raised(const std::string& part) {
    for (const std::string& e : Errors())
      if (e.find(part) != std::string::npos) return true;
    return false;
  }

  std::vector<uint8_t> m_Image;
  const kvb::Layout* m_pLayout = nullptr;

 private:
  RaiseErrorHook m_SavedHook = nullptr;
};
