// What the frame asks of sequences and time sources each step. Sequence instances come with
// their subsystem; until then a room has no sequence instances and no sequence events are
// collected. The time-source stage is TimeSource.cpp's.
#pragma once
#include <cstdint>

class CRoom;
class CObjectBase;

class SequenceManager {
 public:
  // Runs the matching event method of every sequence instance of the room.
  static void PerformEventOnAllInstances(CRoom* room, int32_t type, int32_t number);
  static void UpdateAll();
  // Creates the room's sequence instances from its sequence list (an offset into the file).
  static void LoadRoomSequences(CRoom* room, uint32_t sequencesOffset);
  // A new sequence instance for a layer element, or null when none can be made (there are no
  // sequence instances until sequences are built).
  static CObjectBase* NewInstance();
  // Runs a sequence instance's event (0 Create, 12 Clean Up) and frees one by id.
  static void PerformInstanceEvent(CObjectBase* instance, int32_t event);
  static void FreeSequenceInstance(int32_t id);
};
extern int32_t g_LoadRoomSequencesCalls;

// Dispatches the sequence events collected during the frame and empties their list.
void Sequence_DispatchPendingEvents();

// The time-source stage: the roots pass their time on and the due sources fire.
void TimeSource_ProcessRoots(double deltaTime);
