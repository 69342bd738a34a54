// The room, layer, element and camera sections of a saved game, and the walks that check such
// sections before anything of the running game is touched. A saved game is bytes from outside
// (a file, a buffer a script filled): every count in it is measured against the bytes that are
// left before anything is made for it.
#pragma once
#include <cstdint>

class CRoom;
class IBuffer;
class StateReader;
struct CView;

// A view's seventeen values.
void View_Serialise(const CView* view, IBuffer* buffer);
void View_Deserialise(CView* view, IBuffer* buffer);

// The cameras: the table's capacity, then each slot's presence flag and record.
void CameraState_Write(IBuffer* buffer);
// Destroys every camera, then reads the cameras back under their ids; false when the stream ran
// out.
bool CameraState_Read(IBuffer* buffer);

// Walks over one section without keeping anything; false when a count cannot be right or the
// stream runs out. A walk leaves the cursor after the section, as reading it would.
bool RoomState_CheckRoom(StateReader& reader);
bool RoomState_CheckInstance(StateReader& reader);
bool RoomState_CheckCameras(StateReader& reader);
// One value in the saved-value format.
bool RoomState_CheckValue(StateReader& reader);
