// What the frame asks of sequences and time sources each step. Sequence instances come with
// their subsystem; until then a room has no sequence instances and no sequence events are
// collected. The time-source stage is TimeSource.cpp's.
#pragma once
#include <cstdint>
#include <vector>

class CRoom;
class CObjectBase;
class Sequence;

class SequenceManager {
 public:
  // ---- The sequence table: slot = the sequence's index; an empty slot is null ----
  static Sequence* GetSequence(int32_t index);
  // A new empty sequence in the first empty slot (the table doubles when full); null when none.
  static Sequence* CreateSequence();
  // Empties the sequence's slot and frees it (through the collector when it owns objects).
  static void DestroySequence(Sequence* sequence);
  static bool ContainsSequence(const CObjectBase* object);
  static Sequence* FindSequenceByName(const char* name);
  static int32_t SequenceTableSize() { return int32_t(s_Sequences.size()); }
  static int32_t SequenceCount() { return s_SequenceCount; }
  // Frees every sequence (and sequence instance) and the tables.
  static void Clear();
  // The chunk loader fills the table in place.
  static std::vector<Sequence*> s_Sequences;
  static int32_t s_SequenceCount;
  static int32_t s_LoadedCount;  // slots the data file filled: game preparation walks these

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
