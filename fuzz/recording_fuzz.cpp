// Fuzz target for input recordings: the bytes are loaded as a compressed recording file and then
// played back frame by frame until it ends. The keyboard string must stay inside its table.
#include <cstdint>
#include <cstring>

#include "foundation/system/DebugConsole.h"
#include "io/AsyncRequest.h"
#include "io/Buffer.h"
#include "io/IO_Main.h"
#include "io/InputRecorder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Playback logs a line for every frame it cannot play: kept off the terminal.
  Platform_SetLogSink([](const char*) {});
  InputRecorder_Reset();
  memset(&g_IOState, 0, sizeof g_IOState);
  InputRecorder_LoadBytes(data, int64_t(size));
  InputRecorder_StartPlayback();
  for (int frame = 0; frame < 10000 && g_InputRecorder.playing; ++frame) {
    InputRecorder_PlayFrame();
    if (g_IOState.stringLength < 0 || g_IOState.stringLength > kIOStringMax) __builtin_trap();
    if (g_IOState.workingString[g_IOState.stringLength] != 0) __builtin_trap();
    if (g_InputRecorder.playBuffer < 0) break;  // a load that kept nothing: the same line every frame
  }
  InputRecorder_Reset();
  AsyncRequest_AbandonAll();
  return 0;
}
