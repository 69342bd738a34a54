// The generational, incremental mark-and-sweep collector of script objects. Every object is in
// one object table and one of five generations; a write barrier keeps per-generation remembered
// sets of old-to-young references, so a collection of generation g traces only generations 0..g.
// One budgeted step runs per frame; garbage is freed on the main thread or handed to the
// "GC Thread".
#pragma once
#include <cstdint>

#include "foundation/ds/HashMap.h"
#include "foundation/values/RValue.h"

class CObjectBase;
class ObjectContainer;
class ScriptArray;

constexpr int GC_NUM_GENERATIONS = 5;
constexpr int GC_NUM_OBJECT_KINDS = 30;

using GCObjectSet = PtrHashMap<CObjectBase*, CObjectBase*>;

struct GCGeneration {
  GCObjectSet* m_pRemembered;
  CObjectBase** m_pRoots;
  int32_t m_RootCount;
  int32_t m_RootCapacity;
  int32_t m_LowestIndex;
  int32_t m_HighestIndex;
  int32_t m_LastCollection;
  int32_t m_RefTraced;
  int32_t m_RefCollected;
  int32_t m_Traced;     // "objects_touched"
  int32_t m_Collected;  // "objects_collected"
  float m_CollectRatio;
  int64_t m_TraversalTime;  // "traversal_time", microseconds
  int64_t m_PrevTraversalTime;

  void AddObject(CObjectBase* object);
  // Enters the object and flags it as remembered in several generations.
  void AddRemembered(CObjectBase* object);
  void RemoveObject(CObjectBase* object);
  // Whether the generation's remembered set holds the object, in its live table or in one put
  // aside; and the entries it holds (an object may count twice while its table is walked).
  bool Remembers(const CObjectBase* object) const;
  int32_t RememberedCount() const;
};
extern GCGeneration g_GCGenerations[GC_NUM_GENERATIONS];

// ---- Settings ----
extern bool g_GCEnabled;            // collector on: when off, every operation does nothing
extern bool g_GCAutoCollect;        // gc_enable / gc_is_enabled
extern bool g_GCThreadedFree;       // free on the collector thread
extern bool g_GCThreadedFreePending;  // debug_event "MultithreadGCOn"/"MultithreadGCOff"
extern bool g_GCDroppedReferenceHint;
extern bool g_GCHeadless;           // the headless switch: GC_CollectAll does nothing
extern int64_t g_GCTargetFrameTime;  // microseconds; negative: at least |t|, more when the frame allows

// Frame timing that the frame tick records for the step budget (microseconds of Time_GetMicroseconds).
extern int64_t g_GCFrameStartTime;
// Time the frame still needs after the collector step.
extern int64_t g_GCFrameEndWork;

// ---- Collector state ----
// What a cycle in progress (state 1) is doing. Every phase stops at the step's deadline and goes on
// in the next step.
enum GCPhase : int32_t {
  GC_PHASE_MARK = 0,     // tracing from the roots
  GC_PHASE_SWEEP = 1,    // unmarked objects of the swept range go to the condemned list
  GC_PHASE_DISPOSE = 2,  // condemned structs get their dispose calls
  GC_PHASE_FREE = 3,     // condemned objects are freed or handed to the collector thread
  GC_PHASE_COMPACT = 4,  // young survivors are promoted and the table packed
};

struct GCState {
  uint32_t stamp = 1;  // +1 per cycle; compared with visit and creation stamps
  int32_t state = 0;   // 0 idle, 1 marking, 2 dispose methods called
  int32_t phase = GC_PHASE_MARK;
  int32_t collecting = 0;
  int32_t markingLimit = 5;
  bool rootVisit = false;
  int32_t tracedCount = 0;
  int32_t sweepLow = 0;
  int32_t sweepEnd = 0;
  int32_t nextGeneration = 0;
  int32_t counter = 0;         // "gc_frame"
  int32_t lastCollected = 0;   // "generation_collected"
  int32_t highestDropped = -1;
  int32_t newObjectGeneration = 0;
  bool cycleCompletedThisFrame = false;
  bool collectRequested = false;
  int64_t timeFromFrameStart = 0;
  int32_t prevTableCount = -1;
  float workEstimate = 0.0f;
};
extern GCState g_GC;

// ---- Engine roots ----
// The object that holds the global variables, and the container of engine-owned roots (its member
// "@@ObjectContainer@@"). Both are made by the data-file loader.
extern CObjectBase* g_GlobalObject;
extern ObjectContainer* g_pRootObjectContainer;
// Makes both in the oldest generation, where every collection starts its marking; the global
// object with room for `slots` variables.
void GC_CreateGlobalObject(uint32_t slots);

// ---- Hand-over to the collector thread ----
struct GCDeferredList {
  RValue* m_CellHead = nullptr;  // freed member cells, linked through their payload
  RValue* m_CellTail = nullptr;
  int32_t m_CellCount = 0;
  RValue** m_pValues = nullptr;  // string and array cells to release on the main thread
  uint8_t* m_pReturnToPool = nullptr;
  int32_t m_ValueCount = 0;
  int32_t m_ValueCapacity = 0;
  ScriptArray** m_pArrays = nullptr;  // condemned arrays, deleted by the thread's next turn
  int32_t m_ArrayCount = 0;
  int32_t m_ArrayCapacity = 0;
  CObjectBase* m_ReturnedHead[GC_NUM_OBJECT_KINDS] = {};  // pooled objects freed by the thread
  CObjectBase* m_ReturnedTail[GC_NUM_OBJECT_KINDS] = {};

  void AddValue(RValue* cell, bool returnToPool);
  void AddArray(ScriptArray* array);
  void AddCell(RValue* cell);
  void AddReturned(int32_t kind, CObjectBase* object);
};

// ---- Objects ----
int32_t GC_RegisterObject(CObjectBase* object);
// Takes the object out of the table (index -1, generation 0).
void GC_UnregisterObject(CObjectBase* object);
void GC_ExtendGenerationRange(GCGeneration* generation, int32_t index);
int32_t GC_GetNewObjectGeneration();
void GC_SetNewObjectGeneration(int32_t generation);
int32_t GC_ObjectCount();
int32_t GC_TableCapacity();
// The object when it is an entry of the object table, else null (the address is not read).
CObjectBase* GC_FindRegistered(const CObjectBase* object);

// Call after storing a reference to value into container.
void GC_WriteBarrier(CObjectBase* container, CObjectBase* value);
// True for an object that the cycle in progress has found unreachable and not yet freed: a weak
// reference reads such a target as gone, so that nothing can reach it again before it is freed.
bool GC_IsCondemned(const CObjectBase* object);
void GC_NoteDroppedReference(CObjectBase* object);
void GC_ForgetNewObject(CObjectBase* object);
// Slot id of the member "@@Dispose@@", or -1 while the name is unknown (found once, then kept).
int32_t GC_DisposeSlotId();

// The root stack: its top is the container that value copies pass to the write barrier.
void GC_PushRoot(CObjectBase* object);
void GC_PopRoots(int32_t n);
CObjectBase* GC_TopRoot();
// Entries on the root stack; cutting back to a depth recorded earlier (exception resume).
int32_t GC_RootDepth();
void GC_SetRootDepth(int32_t depth);

// Marking primitives used by the objects' Mark operations.
void GC_MarkObject(CObjectBase* object, bool force, CObjectBase* container);
void GC_MarkRValue(const RValue* value, CObjectBase* container);
// Marks an array's elements from `from` on, a bounded run at a time: the rest waits on the mark
// stack, so that one long array does not make one long step.
void GC_MarkArrayElements(ScriptArray* array, int32_t from);

// Engine-owned objects kept alive through the root object container.
void GC_AddRoot(CObjectBase* object);
void GC_RemoveRoot(CObjectBase* object);

// ---- Collection ----
// One step (-1: the collector chooses; 0..4: forced collection of that generation).
void GC_Collect(int32_t generation);
// The frame's collector work: a step, then more steps while the work that the allocation rate
// asks of the frame is not done, or the frame's budget has time left, within the frame's share of
// collector time. No step outlasts its ceiling (0.5 ms) whatever the frame's time.
void GC_CollectFrame();
// The same a step at a time (true for the frame's first): true while the frame wants another.
bool GC_CollectFrameStep(bool first);
void GC_CollectAll();
// gc_collect: the next step collects generations 0..3, even with automatic collection off.
void GC_RequestCollection();
// The generation to collect after a completed collection of `collected`, from its statistics;
// updates its collect ratio (generations 0..2) and generation 3's reference as the rule asks.
int32_t GC_ChooseNextGeneration(int32_t collected);
void GC_FlushDeferredReleases();
// Returns once the collector thread has finished the work handed to it.
void GC_WaitForThread();
void GC_StartThread();
void GC_StopThread();
void GC_ReleaseGlobals();
void GC_Shutdown();

// ---- Statistics (gc_get_stats) ----
struct GCStats {
  int32_t objectsTouched;
  int32_t objectsCollected;
  int64_t traversalTime;
  int64_t collectionTime;
  int32_t gcFrame;
  int32_t generationCollected;
  int32_t numGenerations;
  int32_t numObjectsInGeneration[GC_NUM_GENERATIONS];
};
void GC_GetStats(GCStats* stats);
// The gc_get_stats struct: "objects_touched", "objects_collected", "traversal_time",
// "collection_time", "gc_frame", "generation_collected", "num_generations",
// "num_objects_in_generation" (an array of 5 counts).
void GC_MakeStatsStruct(RValue* result);
