// The cameras' section of a saved game. The camera table keeps no record of its own yet: the
// section is an empty table (a capacity of 0), and a stream that holds cameras is refused.
#include "io/BufferState.h"
#include "room/RoomState.h"

void CameraState_Write(IBuffer* buffer) { StateWriter(buffer).S32(0); }

bool CameraState_Read(IBuffer* buffer) {
  StateReader r(buffer);
  return r.S32() == 0 && r.Ok();
}

bool RoomState_CheckCameras(StateReader& r) { return r.S32() == 0 && r.Ok(); }
