// Time sources: timers in a tree that call a script callback after a period counted in seconds
// or in frames, once, a set number of times or without end. Three roots live for the whole run:
// the global source (id 0, real time, never paused), the game source (id 1, advanced by the frame
// delta, pausable) and the call parent (id 2, real time, holding the call_later sources; it is
// not in the registry of ids). Times are 64-bit integers: microseconds or frames.
#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "foundation/values/ObjectBase.h"
#include "foundation/values/RValue.h"

struct ArrayRef;

enum TimeSourceKind : int32_t { StatelessBuiltIn = 0, BuiltIn = 1, Configurable = 2, SelfDestructing = 3 };
enum TimeSourceUnits : int32_t { Seconds = 0, Frames = 1 };
enum TimeSourceState : int32_t { Initial = 0, Active = 1, Paused = 2, Stopped = 3 };
enum TimeSourceExpiry : int32_t { Nearest = 0, After = 1 };

// The largest double below 2^63: periods at or above it are stored as it.
constexpr double kTimeSourceMaxPeriod = 9223372036854774784.0;

class TimeSource {
 public:
  TimeSource(int32_t kind, int32_t id) : m_Kind(kind), m_Id(id) {}
  virtual ~TimeSource();
  TimeSource(const TimeSource&) = delete;
  TimeSource& operator=(const TimeSource&) = delete;

  // Deletes the child and takes it out of the children (nothing when absent). A root given itself
  // deletes all its children instead and stays.
  virtual void RemoveChild(TimeSource* child);
  // The parent; a root answers itself.
  virtual TimeSource* GetParent() { return this; }
  virtual void Tick(int64_t delta) { m_PendingDelta += delta; }
  // The source of the subtree whose callback is running, or null.
  virtual TimeSource* FindFiring();
  virtual void MarkDestroyed(bool recursive);
  virtual void Start() {}
  virtual void Fire() {}
  // The state field of sources that have one (the game source and configurable ones), else null.
  virtual int32_t* StateField() { return nullptr; }

  // Hands the pending delta of a root to each child and clears it. Returns whether the
  // processing of the children has anything to do: a source of the subtree is due or marked
  // destroyed (as long as no callback runs before it, which could change that).
  bool TickChildren();
  // Fires the due sources of the subtree, depth first, and deletes the ones marked destroyed.
  static void ProcessChildren(TimeSource* source);
  // Depth first, this source included.
  TimeSource* FindById(int32_t id);
  void SetStateRecursive(int32_t state);
  void StopRecursive();
  void PauseRecursive();
  void ResumeRecursive();

  int64_t m_PendingDelta = 0;
  std::vector<TimeSource*> m_Children;  // owned, in creation order
  int32_t m_Kind;
  int32_t m_Id;
};

class GameTimeSource final : public TimeSource {
 public:
  explicit GameTimeSource(int32_t id) : TimeSource(BuiltIn, id) {}
  void Start() override { SetStateRecursive(Active); }
  int32_t* StateField() override { return &m_State; }

  int32_t m_State = Active;
};

// Keeps the method object of a callback alive for as long as a source uses it: a collector root
// from when it is made until the source lets it go.
class TimeSourceCallbackHolder final : public CObjectBase {
 public:
  explicit TimeSourceCallbackHolder(CObjectBase* held);
  bool Mark(uint32_t* markBitmap, int32_t bitmapBits) override;
  void FreeContents(bool keepSmallMap) override;
  void FreeContentsToList(bool keepSmallMap, GCDeferredList* list) override;

  CObjectBase* m_pHeld;
};

class ConfigurableTimeSource : public TimeSource {
 public:
  ConfigurableTimeSource(int32_t id, TimeSource* parent, int32_t kind = Configurable);
  ~ConfigurableTimeSource() override;

  void RemoveChild(TimeSource* child) override;
  TimeSource* GetParent() override { return m_pParent; }
  void Tick(int64_t delta) override { TickSubtree(delta); }
  // Tick, returning whether the processing has work in this subtree (see TickChildren).
  bool TickSubtree(int64_t delta);
  TimeSource* FindFiring() override { return m_Firing ? this : TimeSource::FindFiring(); }
  void MarkDestroyed(bool recursive) override;
  void Start() override;
  void Fire() override;
  int32_t* StateField() override { return &m_State; }

  // Runtime errors for what cannot be configured, console warnings for periods that get clipped.
  static void Validate(double period, int32_t units, const RValue* callback, const RValue* args,
                       int64_t repetitions, int32_t expiry);
  void Configure(double period, int32_t units, const RValue* callback, const RValue* args, int64_t repetitions,
                 int32_t expiry);
  void SetCallback(const RValue* callback);
  void SetCallbackArgs(const RValue* args);
  // Whether the processing of this frame should fire it (its state aside).
  bool IsDue() const {
    if (m_Elapsed >= m_Period) return true;
    if (m_Expiry != Nearest || m_Units != Seconds) return false;
    // Fire one frame early when that frame ends nearer to the exact expiry than the next would.
    const int64_t remaining = m_Period - m_Elapsed;
    return remaining <= m_PendingDelta && remaining < m_PendingDelta - remaining;
  }
  void Reset();

  // What the frame's walks read comes first, on the object's first cache lines.
  int32_t m_State = Initial;
  int32_t m_Units = Seconds;
  int64_t m_Elapsed = 0;
  int64_t m_Period = 1;
  int32_t m_Expiry = After;
  bool m_Destroyed = false;
  bool m_Firing = false;
  TimeSource* m_pParent;
  TimeSourceCallbackHolder* m_pHolder = nullptr;
  // The holder of the running callback when the callback replaced it; let go when it returns.
  TimeSourceCallbackHolder* m_pRunningHolder = nullptr;
  ArrayRef* m_pRunningArgs = nullptr;  // likewise the running callback's argument copy
  RValue m_Callback{{.v64 = 0}, 0, VALUE_UNSET};
  ArrayRef* m_pArgsCopy = nullptr;
  RValue** m_ppArgs = nullptr;  // owned table of pointers into the copy
  int32_t m_ArgCount = 0;
  int64_t m_Repetitions = 1;
  int64_t m_RepetitionsRemaining = 1;
  int64_t m_RepetitionsCompleted = 0;
};

// A call_later source: deleted after its last firing instead of stopping.
class SelfDestructingTimeSource final : public ConfigurableTimeSource {
 public:
  SelfDestructingTimeSource(int32_t id, TimeSource* parent) : ConfigurableTimeSource(id, parent, SelfDestructing) {}
  void Fire() override;
};

extern std::unordered_map<int32_t, TimeSource*>* g_TimeSourceMap;
extern TimeSource* g_TimeSourceGlobal;
extern TimeSource* g_TimeSourceGame;
extern TimeSource* g_TimeSourceCallParent;
extern int32_t g_TimeSourceNextId;
// Counts the callbacks time sources have run: a callback may change any source.
extern uint64_t g_TimeSourceCallbacksRun;

// Runner start-up and shutdown: the three roots and the registry.
void TimeSource_Init();
void TimeSource_Shutdown();

int32_t TimeSource_Create(int32_t parentId, double period, int32_t units, const RValue* callback, const RValue* args,
                          int64_t repetitions, int32_t expiry);
void TimeSource_Destroy(int32_t id);
void TimeSource_DestroyTree(int32_t id);
void TimeSource_Start(int32_t id);
void TimeSource_Stop(int32_t id);
void TimeSource_Pause(int32_t id);
void TimeSource_Resume(int32_t id);
void TimeSource_Reset(int32_t id);
void TimeSource_Reconfigure(int32_t id, double period, int32_t units, const RValue* callback, const RValue* args,
                            int64_t repetitions, int32_t expiry);
double TimeSource_GetPeriod(int32_t id);
double TimeSource_GetTimeRemaining(int32_t id);
int64_t TimeSource_GetRepsCompleted(int32_t id);
int64_t TimeSource_GetRepsRemaining(int32_t id);
int32_t TimeSource_GetUnits(int32_t id);
int32_t TimeSource_GetState(int32_t id);
int32_t TimeSource_GetParent(int32_t id);
// The children of any registered source, or null.
const std::vector<TimeSource*>* TimeSource_GetChildren(int32_t id);
bool TimeSource_Exists(int32_t id);
int32_t TimeSource_CallLater(double period, int32_t units, const RValue* callback, bool loop);
void TimeSource_CancelCall(int32_t id);
void TimeSource_Unregister(int32_t id);

double Time_SecondsToBpm(double seconds);
double Time_BpmToSeconds(double bpm);

// The frame loop. At the start of every frame tick: the clock-driven roots (global and call
// parent) take the microseconds since the previous tick. In the time-source stage of Update: the
// roots pass their time on (the game root with the frame delta) and the due sources fire.
void TimeSource_TickClockRoots(int64_t elapsedMicroseconds);
void TimeSource_ProcessRoots(double frameDeltaMicroseconds);
