// An audio group file as read from the bundle: the engine's header, count and offset checks, then
// the library's load of every data image it names (WAV images and Ogg Vorbis data) on its loader
// thread, and the unload that hands the file back to be freed.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "audio/Audio_Interface.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/threads/MainThread.h"
#include "foundation/values/GC.h"
#include "qzal/AudioGroup.h"
#include "qzal/QZAL_Library.h"
#include "vm/Code_Property.h"

namespace {

// Set up on the first input: the library's own tables are not constructed yet during static
// initialisation.
bool Ready() {
  MarkMainThread();
  Code_InstallObjectHooks();
  GC_CreateGlobalObject(64);
  Audio_SetThrowOnError(false);
  // Group 1 with four sounds: WAV, compressed, decoded on load, and one more.
  int32_t id = -1;
  QZAL_GroupCreate("audiogroup_default", nullptr, &id);
  QZAL_GroupCreate("fuzz", "fuzz.dat", &id);
  const int32_t kinds[] = {0, 102, 103, 0};
  for (int32_t i = 0; i < 4; ++i) {
    const QZALAudioDesc desc = {"snd", nullptr, kinds[i], 1.0f, 1, i, 1.0f};
    QZAL_AudioAdd(&desc, &id);
  }
  Audio_Init();
  // The library's sounds and groups live for the whole run; they go with it.
  std::atexit([] { Audio_Quit(); });
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Ready();
  (void)ready;
  auto* image = static_cast<uint8_t*>(KV_ALLOC(size + 1));
  if (size) memcpy(image, data, size);
  Audio_LoadGroupImage(1, "fuzz.dat", image, int64_t(size));
  // Until the loader is done with it (a refused file never starts loading).
  for (int i = 0; i < 2000 && !Audio_GroupIsLoaded(1) && Audio_GroupGetLoadProgress(1) < 1.0; ++i) {
    Audio_Tick();
    int32_t state = 0;
    if (QZAL_GroupGetState(1, &state) == 0 && state == 0) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  Audio_Tick();
  int32_t state = 0;
  if (QZAL_GroupGetState(1, &state) == 0 && state != 0) Audio_GroupUnload(1);
  for (int i = 0; i < 2000; ++i) {
    Audio_Tick();
    if (QZAL_GroupGetState(1, &state) == 0 && state == 0) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  Audio_Tick();
  return 0;
}
