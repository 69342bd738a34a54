// What the frame asks of sequences and time sources each step: the sequence table, the table of
// sequence instances (one per sequence element), their events and their per-frame update. The
// time-source stage is TimeSource.cpp's.
#pragma once
#include <cstdint>
#include <vector>

class CRoom;
class CLayerSequenceElement;
class SequenceInstance;
class CObjectBase;
class Sequence;
class SequenceEvalNode;
class SequenceTrack;
struct Matrix;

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

  // ---- The instance table: slot = the instance's index; an empty slot is null ----
  // A new instance in the first empty slot (the table doubles when full); null when none.
  static SequenceInstance* CreateSequenceInstance();
  static SequenceInstance* NewInstance();
  static SequenceInstance* GetSequenceInstance(int32_t index);
  // Empties the instance's slot and frees it (through the collector when it owns objects).
  static void FreeSequenceInstance(SequenceInstance* instance);
  static void FreeSequenceInstance(int32_t index);
  // Frees every instance and the table.
  static void ClearInstances();
  static int32_t InstanceCount() { return s_InstanceCount; }
  static std::vector<SequenceInstance*> s_Instances;
  static int32_t s_InstanceCount;

  // Runs the matching event method of every playing sequence instance of the room (type 3:
  // numbers 0 step, 1 begin step, 2 end step; type 7: 75 async system, 76 broadcast message).
  static void PerformEventOnAllInstances(CRoom* room, int32_t type, int32_t number);
  // Advances every sequence element of the room, in the room's list order.
  static void UpdateRoom(CRoom* room);
  static void UpdateAll();
  // One element's frame; `evaluateOnly` (drawing) moves no head.
  static void UpdateElement(CLayerSequenceElement* element, bool evaluateOnly);
  // The recursive track walk: one evaluation node per evaluated track of `tracks`, starting at
  // `*slot`; `world` is the matrix of the level above.
  static void EvaluateTracks(CLayerSequenceElement* element, const Sequence* sequence, SequenceInstance* instance,
                             SequenceEvalNode** slot, CObjectBase* parentNode, const Matrix* world,
                             SequenceTrack* parentTrack, float head, float lastHead, float direction,
                             SequenceTrack* tracks, bool force);
  // Creates the room's sequence instances from its sequence list (an offset into the file).
  static void LoadRoomSequences(CRoom* room, uint32_t sequencesOffset);
  // Runs one event method of the instance's sequence with the instance as self (0 Create,
  // 1 Destroy, 3 with 0..2 the steps, 12 Clean Up); anything else does nothing.
  static void PerformInstanceEvent(SequenceInstance* instance, int32_t type, int32_t number = 0);
};
extern int32_t g_LoadRoomSequencesCalls;

// Dispatches the sequence events collected during the frame and empties their list.
void Sequence_DispatchPendingEvents();

// Calls the method held in `holder`'s member `name` with `self` as self and no arguments; the
// method's own bound self is cleared first. Anything but a method object (the -1 members start
// with included) is passed over, as is a null holder or name.
void Sequence_CallMethodMember(CObjectBase* holder, const char* name, CObjectBase* self);

// The time-source stage: the roots pass their time on and the due sources fire.
void TimeSource_ProcessRoots(double deltaTime);
