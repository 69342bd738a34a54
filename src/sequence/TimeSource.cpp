#include "sequence/TimeSource.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "foundation/memory/MemoryManager.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/values/ArrayRef.h"
#include "foundation/values/GC.h"
#include "sequence/SequenceManager.h"
#include "sequence/TimeSource_Count.h"
#include "vm/VMCall.h"
#include "vm/VM_Error.h"

std::unordered_map<int32_t, TimeSource*>* g_TimeSourceMap = nullptr;
TimeSource* g_TimeSourceGlobal = nullptr;
TimeSource* g_TimeSourceGame = nullptr;
TimeSource* g_TimeSourceCallParent = nullptr;
int32_t g_TimeSourceNextId = 0;
uint64_t g_TimeSourceCallbacksRun = 0;

namespace {

constexpr const char* kNoSuchSource = "Error: Index %d does not correspond to an existing time source\n";
constexpr const char* kNoCallParent = "Error: Failed to find the self-destructing time source parent\n";
constexpr const char* kCreateFailed = "Error: Failed to create the time source\n";

inline ConfigurableTimeSource* AsConfigurable(TimeSource* s) {
  return s && (s->m_Kind == Configurable || s->m_Kind == SelfDestructing) ? static_cast<ConfigurableTimeSource*>(s)
                                                                           : nullptr;
}

TimeSource* FindRegistered(int32_t id) {
  if (!g_TimeSourceMap) return nullptr;
  const auto it = g_TimeSourceMap->find(id);
  return it == g_TimeSourceMap->end() ? nullptr : it->second;
}

// The registered source, or the console message for an id that names none.
TimeSource* Lookup(int32_t id) {
  TimeSource* s = FindRegistered(id);
  if (!s) KV_LOG(kNoSuchSource, id);
  return s;
}

// Deletes the child from the parent's live children, when it is still there.
void DeleteFromChildren(std::vector<TimeSource*>& children, TimeSource* child) {
  const auto it = std::find(children.begin(), children.end(), child);
  if (it == children.end()) return;
  children.erase(it);
  delete child;
}

// The collector frees the holder once nothing roots it.
void ReleaseHolder(TimeSourceCallbackHolder* holder) {
  holder->m_pHeld = nullptr;
  GC_RemoveRoot(holder);
}

int64_t StoredPeriod(double period, int32_t units) {
  // Written so that NaN takes the minimum.
  double p = units == Seconds ? (period >= 0.000001 ? period : 0.000001) * 1000000.0 : (period >= 1.0 ? period : 1.0);
  if (p >= kTimeSourceMaxPeriod) p = kTimeSourceMaxPeriod;
  return std::max<int64_t>(int64_t(p), 1);
}

}  // namespace

// ---- TimeSource ----

TimeSource::~TimeSource() {
  for (TimeSource* child : m_Children) delete child;
  m_Children.clear();
}

void TimeSource::RemoveChild(TimeSource* child) {
  if (child == this) {
    std::vector<TimeSource*> children;
    children.swap(m_Children);
    for (TimeSource* c : children) delete c;
    return;
  }
  DeleteFromChildren(m_Children, child);
}

TimeSource* TimeSource::FindFiring() {
  for (TimeSource* child : m_Children)
    if (TimeSource* found = child->FindFiring()) return found;
  return nullptr;
}

void TimeSource::MarkDestroyed(bool recursive) {
  if (recursive)
    for (TimeSource* child : m_Children) child->MarkDestroyed(true);
}

namespace {

bool TickEach(const std::vector<TimeSource*>& children, int64_t delta);

// A configurable source's tick: the delta kept for the nearest-expiry test, a frame or the delta
// counted when active, then the children. Returns whether ProcessChildren has work in the
// subtree: a destroyed source is deleted there, an active due one fires.
[[gnu::always_inline]] inline bool TickOne(ConfigurableTimeSource* c, int64_t delta) {
  c->m_PendingDelta = delta;
  const bool active = c->m_State == Active;
  if (active) c->m_Elapsed += c->m_Units == Frames ? 1 : c->m_Units == Seconds ? delta : 0;
  bool work = c->m_Destroyed || (active && c->IsDue());
  // A source's state never gates its children: only the propagating operations do.
  if (!c->m_Children.empty()) [[unlikely]]
    work |= TickEach(c->m_Children, delta);
  return work;
}

// The children's tick. Configurable children (all children are, in practice) are ticked without
// a virtual call, and each child a few places ahead is fetched while this one is ticked: the
// sources lie apart in memory and the walk would otherwise wait on every one of them.
bool TickEach(const std::vector<TimeSource*>& children, int64_t delta) {
  constexpr size_t kAhead = 16;
  bool work = false;
  TimeSource* const* at = children.data();
  const size_t n = children.size();
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) {
      // The fields the tick reads span the object's first two cache lines.
      const char* ahead = reinterpret_cast<const char*>(at[i + kAhead]);
      __builtin_prefetch(ahead, 1);
      __builtin_prefetch(ahead + 64, 1);
    }
    TimeSource* child = at[i];
    if (ConfigurableTimeSource* c = AsConfigurable(child)) {
      work |= TickOne(c, delta);
    } else {
      child->Tick(delta);
      work = true;
    }
  }
  return work;
}

}  // namespace

bool TimeSource::TickChildren() {
  const int64_t delta = m_PendingDelta;
  const bool work = TickEach(m_Children, delta);
  m_PendingDelta = 0;
  return work;
}

void TimeSource::ProcessChildren(TimeSource* source) {
  if (source->m_Children.empty()) return;
  // Callbacks may add, destroy and delete sources while this runs: the pass walks a copy and finds
  // every entry again in the live array. The id goes with the pointer so that a source made at a
  // freed one's address is not taken for it.
  // One stack of copies serves the whole recursive walk (a call appends its copy and cuts it
  // back), so a frame allocates nothing once the stack has grown to the tree's needs.
  struct Entry {
    TimeSource* source;
    int32_t id;
  };
  static std::vector<Entry> s_Copies;
  const size_t base = s_Copies.size();
  for (TimeSource* c : source->m_Children) s_Copies.push_back({c, c->m_Id});
  const size_t end = s_Copies.size();
  struct CutBack {
    size_t base;
    ~CutBack() { s_Copies.resize(base); }
  } cut{base};

  std::vector<TimeSource*>& live = source->m_Children;
  size_t hint = 0;  // where the next entry sits while nothing has moved
  auto find = [&](const Entry& e) -> size_t {
    if (hint < live.size() && live[hint] == e.source && e.source->m_Id == e.id) return hint;
    for (size_t i = 0; i < live.size(); ++i)
      if (live[i] == e.source && e.source->m_Id == e.id) return i;
    return SIZE_MAX;
  };
  for (size_t k = base; k < end; ++k) {
    const Entry e = s_Copies[k];  // a copy: the walk below may grow the stack
    size_t at = find(e);
    if (at == SIZE_MAX) continue;
    auto* child = AsConfigurable(e.source);
    if (child && !child->m_Destroyed) {
      if (child->m_State == Active && child->IsDue()) child->Fire();
      if (!child->m_Children.empty()) ProcessChildren(child);
      if (!child->m_Destroyed) {
        hint = at + 1;
        continue;
      }
      at = find(e);
      if (at == SIZE_MAX) continue;
    } else if (!child) {
      hint = at + 1;
      continue;
    }
    live.erase(live.begin() + ptrdiff_t(at));
    hint = at;
    delete child;
  }
}

TimeSource* TimeSource::FindById(int32_t id) {
  if (m_Id == id) return this;
  for (TimeSource* child : m_Children)
    if (TimeSource* found = child->FindById(id)) return found;
  return nullptr;
}

void TimeSource::SetStateRecursive(int32_t state) {
  if (int32_t* s = StateField()) *s = state;
  for (TimeSource* child : m_Children) child->SetStateRecursive(state);
}

void TimeSource::StopRecursive() {
  if (ConfigurableTimeSource* c = AsConfigurable(this)) {
    if (c->m_State != Initial && c->m_RepetitionsRemaining != 0) {
      c->m_State = Stopped;
      c->m_Elapsed = 0;
    }
  }
  for (TimeSource* child : m_Children) child->StopRecursive();
}

void TimeSource::PauseRecursive() {
  if (int32_t* s = StateField(); s && *s == Active) *s = Paused;
  for (TimeSource* child : m_Children) child->PauseRecursive();
}

void TimeSource::ResumeRecursive() {
  if (int32_t* s = StateField(); s && *s == Paused) *s = Active;
  for (TimeSource* child : m_Children) child->ResumeRecursive();
}

// ---- The callback holder ----

TimeSourceCallbackHolder::TimeSourceCallbackHolder(CObjectBase* held) : CObjectBase(0, VALUE_UNSET), m_pHeld(held) {
  RegisterWithCollector();
  m_Kind = OBJECT_KIND_CONTAINER;
  GC_WriteBarrier(this, held);
  GC_AddRoot(this);
}

bool TimeSourceCallbackHolder::Mark(uint32_t* markBitmap, int32_t bitmapBits) {
  if (!CObjectBase::Mark(markBitmap, bitmapBits)) return false;
  if (m_pHeld) GC_MarkObject(m_pHeld, false, this);
  return true;
}

void TimeSourceCallbackHolder::FreeContents(bool keepSmallMap) {
  FreeMembers(keepSmallMap, nullptr);
  delete this;
}

void TimeSourceCallbackHolder::FreeContentsToList(bool keepSmallMap, GCDeferredList* list) {
  FreeMembers(keepSmallMap, list);
  delete this;
}

// ---- ConfigurableTimeSource ----

ConfigurableTimeSource::ConfigurableTimeSource(int32_t id, TimeSource* parent, int32_t kind)
    : TimeSource(kind, id), m_pParent(parent) {}

ConfigurableTimeSource::~ConfigurableTimeSource() {
  m_pParent = nullptr;
  if (m_pRunningHolder) ReleaseHolder(m_pRunningHolder);
  if (m_pRunningArgs) GC_RemoveRoot(m_pRunningArgs->m_pObject);
  SetCallback(nullptr);
  SetCallbackArgs(nullptr);
}

void ConfigurableTimeSource::RemoveChild(TimeSource* child) { DeleteFromChildren(m_Children, child); }

bool ConfigurableTimeSource::TickSubtree(int64_t delta) { return TickOne(this, delta); }

void ConfigurableTimeSource::MarkDestroyed(bool recursive) {
  m_Destroyed = true;
  TimeSource::MarkDestroyed(recursive);
}

void ConfigurableTimeSource::Start() {
  if (m_RepetitionsRemaining == 0) {
    m_State = Initial;
    m_Elapsed = 0;
    m_RepetitionsRemaining = m_Repetitions;
  }
  SetStateRecursive(Active);
}

void ConfigurableTimeSource::Reset() {
  SetStateRecursive(Initial);
  m_Elapsed = 0;
  m_RepetitionsRemaining = m_Repetitions;
  m_RepetitionsCompleted = 0;
}

namespace {

// Takes a period out of the elapsed time: the overshoot carries over (further whole periods are
// dropped, a source fires once a frame), an early firing leaves a negative carry.
void TakePeriod(ConfigurableTimeSource* s) {
  if (s->m_Elapsed >= s->m_Period)
    s->m_Elapsed -= (s->m_Elapsed / s->m_Period) * s->m_Period;
  else
    s->m_Elapsed -= s->m_Period;
}

void RunCallback(ConfigurableTimeSource* s) {
  struct FiringScope {
    ConfigurableTimeSource* s;
    explicit FiringScope(ConfigurableTimeSource* source) : s(source) { s->m_Firing = true; }
    ~FiringScope() {
      s->m_Firing = false;
      if (s->m_pRunningHolder) ReleaseHolder(s->m_pRunningHolder);
      if (s->m_pRunningArgs) GC_RemoveRoot(s->m_pRunningArgs->m_pObject);
      s->m_pRunningHolder = nullptr;
      s->m_pRunningArgs = nullptr;
    }
  } scope(s);
  ++g_TimeSourceCallbacksRun;
  RValue result{{.val = 0}, 0, VALUE_REAL};
  CallMethodValue(g_GlobalObject, g_GlobalObject, &result, s->m_ArgCount, &s->m_Callback, s->m_ppArgs);
  RValue_SetUndefined(&result);
}

}  // namespace

void ConfigurableTimeSource::Fire() {
  ++m_RepetitionsCompleted;
  if (m_RepetitionsRemaining > 0) --m_RepetitionsRemaining;
  if (m_RepetitionsRemaining == 0) {
    m_Elapsed = m_Period;
    m_State = Stopped;
  } else {
    TakePeriod(this);
  }
  RunCallback(this);
}

void SelfDestructingTimeSource::Fire() {
  ++m_RepetitionsCompleted;
  if (m_RepetitionsRemaining > 0) --m_RepetitionsRemaining;
  if (m_RepetitionsRemaining == 0) {
    m_Elapsed = m_Period;
    m_Destroyed = true;
  } else {
    TakePeriod(this);
  }
  RunCallback(this);
}

void ConfigurableTimeSource::Validate(double period, int32_t units, const RValue* callback, const RValue* args,
                                      int64_t repetitions, int32_t expiry) {
  if (uint32_t(units) > 1) RaiseError("Illegal time source unit type: %d", units);
  if (units == Frames) {
    if (period < 1.0)
      KV_LOG("Warning: Frame-based time source period was too low and will be clipped (min: 1).\n");
    else if (period != std::trunc(period))
      KV_LOG("Warning: Non-integral period for a frame-based time source will be converted to an integer.\n");
  } else if (units == Seconds) {
    if (period < 0.000001)
      KV_LOG("Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n");
  } else {
    KV_LOG("Error: Time source units were invalid and so the period could not be validated.\n");
    RaiseError("Illegal time source unit type: %d", units);
  }
  if (!RValue_IsMethodOrFunction(callback)) RaiseError("Time source callback must be a method or function");
  if (args && (RValue_Kind(args) != VALUE_ARRAY || !args->pArray ||
               (!args->pArray->m_Items && args->pArray->m_Length >= 1)))
    RaiseError("Time source callback arguments must be an array");
  if (repetitions == 0 || repetitions < -1) RaiseError("Illegal time source repetition value: %d", int32_t(repetitions));
  if (uint32_t(expiry) > 1) RaiseError("Illegal time source expiry type: %d", expiry);
}

void ConfigurableTimeSource::Configure(double period, int32_t units, const RValue* callback, const RValue* args,
                                       int64_t repetitions, int32_t expiry) {
  m_Period = StoredPeriod(period, units);
  m_Units = units;
  m_Repetitions = repetitions;
  m_Expiry = expiry;
  SetCallback(callback);
  SetCallbackArgs(args);
  SetStateRecursive(Initial);
  m_Elapsed = 0;
  m_RepetitionsRemaining = repetitions;
  m_RepetitionsCompleted = 0;
}

void ConfigurableTimeSource::SetCallback(const RValue* callback) {
  if (m_pHolder) {
    // A callback that reconfigures its own source is still running: its method stays held until
    // it returns.
    if (m_Firing && !m_pRunningHolder)
      m_pRunningHolder = m_pHolder;
    else
      ReleaseHolder(m_pHolder);
    m_pHolder = nullptr;
  }
  RValue_SetUndefined(&m_Callback);
  m_Callback.kind = VALUE_UNSET;
  if (!callback) return;
  if (RValue_Kind(callback) == VALUE_OBJECT && callback->pObj) {
    m_pHolder = new TimeSourceCallbackHolder(callback->pObj);
    m_Callback = {{.pObj = callback->pObj}, 0, VALUE_OBJECT};
    return;
  }
  COPY_RValue(&m_Callback, callback);
}

void ConfigurableTimeSource::SetCallbackArgs(const RValue* args) {
  KV_FREE(m_ppArgs);
  m_ppArgs = nullptr;
  m_ArgCount = 0;
  if (m_pArgsCopy) {
    // The running callback's arguments stay rooted until it returns, as its method does.
    if (m_Firing && !m_pRunningArgs)
      m_pRunningArgs = m_pArgsCopy;
    else
      GC_RemoveRoot(m_pArgsCopy->m_pObject);
    m_pArgsCopy = nullptr;
  }
  if (!args || RValue_Kind(args) != VALUE_ARRAY || !args->pArray) return;
  // A private copy: later changes to the script's array do not reach the callback. The copy
  // routine gives up one reference of its source (it serves copy-on-write), which this copy does
  // not take from the script's array.
  ArrayRef* source = args->pArray;
  if (ArrayCopyOnWrite) ++source->m_RefCount;
  m_pArgsCopy = ArrayRef_NewFromRange(source, 0, 0, ARRAY_COUNT_ALL);
  GC_AddRoot(m_pArgsCopy->m_pObject);
  m_ArgCount = m_pArgsCopy->m_Length;
  if (m_ArgCount > 0) {
    m_ppArgs = static_cast<RValue**>(KV_ALLOC(sizeof(RValue*) * size_t(m_ArgCount)));
    for (int32_t i = 0; i < m_ArgCount; ++i) m_ppArgs[i] = &m_pArgsCopy->m_Items[i];
  }
}

// ---- Registry and roots ----

void TimeSource_Init() {
  if (!g_TimeSourceGlobal) {
    g_TimeSourceGlobal = new TimeSource(StatelessBuiltIn, 0);
    g_TimeSourceNextId = 1;
  }
  if (!g_TimeSourceGame) {
    g_TimeSourceGame = new GameTimeSource(1);
    g_TimeSourceNextId = 2;
  }
  if (!g_TimeSourceCallParent) {
    g_TimeSourceCallParent = new TimeSource(StatelessBuiltIn, 2);
    g_TimeSourceNextId = 3;
  }
  if (!g_TimeSourceMap) {
    g_TimeSourceMap = new std::unordered_map<int32_t, TimeSource*>();
    g_TimeSourceMap->max_load_factor(1.0f);
    (*g_TimeSourceMap)[0] = g_TimeSourceGlobal;
    (*g_TimeSourceMap)[1] = g_TimeSourceGame;
  }
}

void TimeSource_Shutdown() {
  delete g_TimeSourceGlobal;
  delete g_TimeSourceGame;
  delete g_TimeSourceCallParent;
  delete g_TimeSourceMap;
  g_TimeSourceGlobal = g_TimeSourceGame = g_TimeSourceCallParent = nullptr;
  g_TimeSourceMap = nullptr;
}

void TimeSource_Unregister(int32_t id) {
  TimeSource* s = FindRegistered(id);
  if (!s) return;
  for (TimeSource* child : s->m_Children) TimeSource_Unregister(child->m_Id);
  if (id != 0 && id != 1) g_TimeSourceMap->erase(id);
}

// ---- Operations ----

namespace {

// Makes, validates and configures a source under the parent. A runtime error that leaves the
// validation frees the source before it is attached.
template <class Source>
Source* CreateChild(TimeSource* parent, double period, int32_t units, const RValue* callback, const RValue* args,
                    int64_t repetitions, int32_t expiry) {
  auto source = std::make_unique<Source>(g_TimeSourceNextId++, parent);
  ConfigurableTimeSource::Validate(period, units, callback, args, repetitions, expiry);
  source->Configure(period, units, callback, args, repetitions, expiry);
  parent->m_Children.push_back(source.get());
  return source.release();
}

}  // namespace

int32_t TimeSource_Create(int32_t parentId, double period, int32_t units, const RValue* callback, const RValue* args,
                          int64_t repetitions, int32_t expiry) {
  TimeSource* parent = Lookup(parentId);
  if (!parent) return -1;
  ConfigurableTimeSource* s =
      CreateChild<ConfigurableTimeSource>(parent, period, units, callback, args, repetitions, expiry);
  if (!s) {
    KV_LOG(kCreateFailed);
    return -1;
  }
  (*g_TimeSourceMap)[s->m_Id] = s;
  return s->m_Id;
}

void TimeSource_Destroy(int32_t id) {
  TimeSource* s = Lookup(id);
  if (!s) return;
  if (!AsConfigurable(s)) {
    KV_LOG("Error: Cannot destroy a built-in time source\n");
    return;
  }
  if (!s->m_Children.empty()) {
    KV_LOG("Error: Cannot destroy the time source (index %d) until its children have been destroyed\n", id);
    return;
  }
  TimeSource_Unregister(id);
  auto* c = static_cast<ConfigurableTimeSource*>(s);
  if (c->m_Firing)
    c->MarkDestroyed(false);
  else
    c->m_pParent->RemoveChild(c);
}

void TimeSource_DestroyTree(int32_t id) {
  TimeSource* s = Lookup(id);
  if (!s) return;
  TimeSource_Unregister(id);
  if (s->FindFiring())
    s->MarkDestroyed(true);
  else
    s->GetParent()->RemoveChild(s);
}

namespace {

// The registered source when its kind is among the accepted ones; else the message, null.
TimeSource* LookupKind(int32_t id, bool (*accepted)(int32_t kind), const char* refusal) {
  TimeSource* s = Lookup(id);
  if (!s) return nullptr;
  if (!accepted(s->m_Kind)) {
    if (refusal) KV_LOG("%s", refusal);
    return nullptr;
  }
  return s;
}
bool StatefulKind(int32_t k) { return k == BuiltIn || k == Configurable; }
bool ConfigurableKind(int32_t k) { return k == Configurable || k == SelfDestructing; }
constexpr const char* kStateless = "Error: Cannot change the state of a stateless built-in time source\n";

ConfigurableTimeSource* Getter(int32_t id) {
  return static_cast<ConfigurableTimeSource*>(LookupKind(id, ConfigurableKind, nullptr));
}

}  // namespace

void TimeSource_Start(int32_t id) {
  if (TimeSource* s = LookupKind(id, StatefulKind, kStateless)) s->Start();
}

void TimeSource_Stop(int32_t id) {
  if (TimeSource* s = LookupKind(id, ConfigurableKind, "Error: Cannot stop a built-in time source\n")) s->StopRecursive();
}

void TimeSource_Pause(int32_t id) {
  if (TimeSource* s = LookupKind(id, StatefulKind, kStateless)) s->PauseRecursive();
}

void TimeSource_Resume(int32_t id) {
  if (TimeSource* s = LookupKind(id, StatefulKind, kStateless)) s->ResumeRecursive();
}

void TimeSource_Reset(int32_t id) {
  if (TimeSource* s = LookupKind(id, ConfigurableKind, "Error: Cannot reset a built-in time source\n"))
    static_cast<ConfigurableTimeSource*>(s)->Reset();
}

void TimeSource_Reconfigure(int32_t id, double period, int32_t units, const RValue* callback, const RValue* args,
                            int64_t repetitions, int32_t expiry) {
  TimeSource* s = LookupKind(id, ConfigurableKind, "Error: Cannot reset a built-in time source\n");
  if (!s) return;
  ConfigurableTimeSource::Validate(period, units, callback, args, repetitions, expiry);
  static_cast<ConfigurableTimeSource*>(s)->Configure(period, units, callback, args, repetitions, expiry);
}

double TimeSource_GetPeriod(int32_t id) {
  const ConfigurableTimeSource* s = Getter(id);
  if (!s) return -1.0;
  return s->m_Units == Seconds ? double(s->m_Period) / 1000000.0 : double(s->m_Period);
}

double TimeSource_GetTimeRemaining(int32_t id) {
  const ConfigurableTimeSource* s = Getter(id);
  if (!s) return -1.0;
  const int64_t remaining = std::max<int64_t>(0, s->m_Period - s->m_Elapsed);
  return s->m_Units == Seconds ? double(remaining) / 1000000.0 : double(remaining);
}

int64_t TimeSource_GetRepsCompleted(int32_t id) {
  const ConfigurableTimeSource* s = Getter(id);
  return s ? s->m_RepetitionsCompleted : -1;
}

int64_t TimeSource_GetRepsRemaining(int32_t id) {
  const ConfigurableTimeSource* s = Getter(id);
  return s ? s->m_RepetitionsRemaining : -1;
}

int32_t TimeSource_GetUnits(int32_t id) {
  const ConfigurableTimeSource* s = Getter(id);
  return s ? s->m_Units : -1;
}

int32_t TimeSource_GetState(int32_t id) {
  TimeSource* s = LookupKind(id, StatefulKind, nullptr);
  return s ? *s->StateField() : -1;
}

int32_t TimeSource_GetParent(int32_t id) {
  ConfigurableTimeSource* s = Getter(id);
  return s && s->m_pParent ? s->m_pParent->m_Id : -1;
}

const std::vector<TimeSource*>* TimeSource_GetChildren(int32_t id) {
  TimeSource* s = Lookup(id);
  return s ? &s->m_Children : nullptr;
}

bool TimeSource_Exists(int32_t id) { return FindRegistered(id) != nullptr; }

int32_t TimeSource_Count() {
  // What exists: the registered script-made sources and the pending delayed calls.
  int32_t count = 0;
  if (g_TimeSourceMap) {
    count = int32_t(g_TimeSourceMap->size());
    if (g_TimeSourceMap->count(0)) --count;
    if (g_TimeSourceMap->count(1)) --count;
  }
  if (g_TimeSourceCallParent) count += int32_t(g_TimeSourceCallParent->m_Children.size());
  return std::max(count, 0);
}

int32_t TimeSource_CallLater(double period, int32_t units, const RValue* callback, bool loop) {
  if (!g_TimeSourceCallParent) {
    KV_LOG(kNoCallParent);
    return -1;
  }
  SelfDestructingTimeSource* s = CreateChild<SelfDestructingTimeSource>(g_TimeSourceCallParent, period, units, callback,
                                                                        nullptr, loop ? -1 : 1, After);
  if (!s) {
    KV_LOG(kCreateFailed);
    return -1;
  }
  s->m_State = Active;
  return s->m_Id;
}

void TimeSource_CancelCall(int32_t id) {
  if (!g_TimeSourceCallParent) {
    KV_LOG(kNoCallParent);
    return;
  }
  TimeSource* s = g_TimeSourceCallParent->FindById(id);
  if (!s) {
    KV_LOG(kNoSuchSource, id);
    return;
  }
  ConfigurableTimeSource* c = AsConfigurable(s);
  if (!c) {
    KV_LOG("Error: Cannot destroy a built-in time source\n");
    return;
  }
  if (c->m_Firing)
    c->MarkDestroyed(false);
  else
    c->m_pParent->RemoveChild(c);
}

double Time_SecondsToBpm(double seconds) {
  return seconds > 0 ? 60.0 / seconds : std::numeric_limits<double>::infinity();
}
double Time_BpmToSeconds(double bpm) { return bpm > 0 ? 60.0 / bpm : std::numeric_limits<double>::infinity(); }

// ---- The frame loop ----

void TimeSource_TickClockRoots(int64_t elapsedMicroseconds) {
  if (g_TimeSourceGlobal) g_TimeSourceGlobal->Tick(elapsedMicroseconds);
  if (g_TimeSourceCallParent) g_TimeSourceCallParent->Tick(elapsedMicroseconds);
}

void TimeSource_ProcessRoots(double frameDeltaMicroseconds) {
  // A root's children are walked when its tick found work there, or once any callback has run
  // since the ticks: till then every source is as the tick left it, and a walk that finds
  // nothing due and nothing destroyed does nothing.
  const uint64_t callbacks = g_TimeSourceCallbacksRun;
  bool global = false, calls = false, game = false;
  if (g_TimeSourceGlobal) global = g_TimeSourceGlobal->TickChildren();
  if (g_TimeSourceCallParent) calls = g_TimeSourceCallParent->TickChildren();
  if (g_TimeSourceGame) {
    g_TimeSourceGame->Tick(int64_t(frameDeltaMicroseconds));
    game = g_TimeSourceGame->TickChildren();
  }
  auto process = [&](TimeSource* root, bool work) {
    if (root && (work || g_TimeSourceCallbacksRun != callbacks)) TimeSource::ProcessChildren(root);
  };
  process(g_TimeSourceGlobal, global);
  process(g_TimeSourceCallParent, calls);
  process(g_TimeSourceGame, game);
}
