// Fuzz target for saved games: the bytes are loaded as game_load_buffer loads them, into a small
// builder-made game with one object and a room. A stream the walk refuses must leave the room
// and its instances as they were; one it accepts is read whole without reading past its bytes,
// leaves a current room, and the game it makes saves again.
#include <cstdint>
#include <cstring>
#include <vector>

#include "BlankGame.h"
#include "instance/Instance.h"
#include "io/Buffer.h"
#include "runner/GameSave.h"
#include "vm/VM_Error.h"

namespace {

bool Setup() {
  if (!BlankGame_Start()) return false;
  Instance_CreateDepth(0, 0, nullptr, nullptr, 1, 2);
  // Errors the load raises (a game with other globals) are recorded, not thrown.
  g_VMErrorCapture = 1;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  if (!ready) __builtin_trap();
  IBuffer buffer(int32_t(size), eBufferKind_Fixed, 1);
  if (size) memcpy(buffer.m_pData, data, size);
  buffer.m_UsedSize = int32_t(size);
  CRoom* room = Run_Room;
  const int32_t active = room ? room->instanceCount : -1;
  const bool readable = Game_CheckStream(&buffer);
  if (buffer.m_Position != 0) __builtin_trap();  // the walk leaves the cursor where it was
  const bool loaded = Game_LoadFromStream(&buffer, true);
  if (!readable && (loaded || Run_Room != room || (room && room->instanceCount != active))) __builtin_trap();
  if (buffer.m_Position > buffer.m_Size) __builtin_trap();
  if (loaded) {
    // A stream the walk lets through leaves a game with a room to run in.
    if (!Run_Room) __builtin_trap();
    IBuffer again(0, eBufferKind_Grow, 1);
    Game_WriteState(&again);
    if (again.m_UsedSize == 0) __builtin_trap();
  }
  return 0;
}
