#include "net/HTTP.h"
#include "runner/Run_Async.h"

#include "foundation/ds/AsyncEventMap.h"
#include "foundation/values/GC.h"
#include "foundation/formats/JSON.h"
#include "foundation/values/ObjectContainer.h"
#include "foundation/values/RValue.h"
#include "instance/Event.h"
#include "instance/EventPass.h"
#include "io/AsyncRequest.h"
#include "room/Room.h"
#include "sequence/SequenceManager.h"
#include "vm/VMCall.h"

namespace {

AsyncDispatchHook g_DispatchHook = nullptr;

struct DeferredCall {
  DeferredCall* next = nullptr;
  RValue callable{};
  RValue argument{};
};
DeferredCall* g_DeferredHead = nullptr;
DeferredCall* g_DeferredTail = nullptr;
uint32_t g_DrainPass = 0;

constexpr uint32_t kAcceptedCodes = 0x10FFDF;  // bit (code - 60): 60..64, 66..75, 80

bool IsAccepted(int32_t code) { return code >= 60 && code <= 80 && (kAcceptedCodes >> (code - 60)) & 1; }

// The queued values are reachable from nothing else but the queue: this rooted holder marks them
// until their call has returned, so a collection between the queueing and the frame's
// asynchronous step cannot free a queued method or its argument.
class DeferredCallRoots final : public CObjectBase {
 public:
  DeferredCallRoots() : CObjectBase(0, VALUE_UNSET) {
    RegisterWithCollector();
    m_Kind = OBJECT_KIND_CONTAINER;
  }
  bool Mark(uint32_t* markBitmap, int32_t bitmapBits) override {
    if (!CObjectBase::Mark(markBitmap, bitmapBits)) return false;
    for (const DeferredCall* call = g_DeferredHead; call; call = call->next) {
      GC_MarkRValue(&call->callable, this);
      GC_MarkRValue(&call->argument, this);
    }
    return true;
  }
  void FreeContents(bool keepSmallMap) override {
    FreeMembers(keepSmallMap, nullptr);
    delete this;
  }
  void FreeContentsToList(bool keepSmallMap, GCDeferredList* list) override {
    FreeMembers(keepSmallMap, list);
    delete this;
  }
};
DeferredCallRoots* g_pDeferredRoots = nullptr;
const ObjectContainer* g_pDeferredRootsIn = nullptr;  // the root container that holds it

// The holder, made and rooted on first use in a run (null before the collector has its roots).
// A new root container means a new run: the old holder went with the old one.
CObjectBase* DeferredRoots() {
  if (g_pDeferredRootsIn != g_pRootObjectContainer) g_pDeferredRoots = nullptr;
  if (!g_pDeferredRoots && g_pRootObjectContainer) {
    g_pDeferredRoots = new DeferredCallRoots();
    g_pDeferredRootsIn = g_pRootObjectContainer;
    GC_AddRoot(g_pDeferredRoots);
  }
  return g_pDeferredRoots;
}

void FreeCall(DeferredCall* call) {
  RValue_Free(&call->callable);
  RValue_Free(&call->argument);
  delete call;
}

// Oldest first; calls queued by a call run in the same step. A call stays queued (and marked)
// until it has returned.
void RunDeferredCalls() {
  while (DeferredCall* call = g_DeferredHead) {
    RValue result{};
    result.kind = VALUE_UNDEFINED;
    RValue* args[] = {&call->argument};
    CallMethodValue(g_GlobalObject, g_GlobalObject, &result, 1, &call->callable, args);
    RValue_Free(&result);
    g_DeferredHead = call->next;
    if (!g_DeferredHead) g_DeferredTail = nullptr;
    FreeCall(call);
  }
}

// The event's map is destroyed only if it is still the one process handed over: a script may have
// destroyed it and a new map may have taken its slot.
void DispatchWithMap(int32_t code, int32_t map) {
  const uint64_t identity = DsMap_GetIdentity(map);
  g_AsyncLoad = map;
  if (code >= 60) Run_DispatchAsyncEvent(code);
  if (map >= 0) DestroyDsMapOfIdentity(map, identity, false);
  g_AsyncLoad = -1;
}

void Consume(HTTP_REQ_CONTEXT* context) {
  int32_t map = -1;
  g_AsyncLoad = -1;
  const int32_t code = context->process ? context->process(context, context->userData, &map) : -1;
  DispatchWithMap(code, map);
  if (context->cleanup) context->cleanup(context);
  delete context;
}

void ReportProgress(const HTTP_REQ_CONTEXT* context) {
  if (!context->process) return;
  DispatchWithMap(62, CreateDsMap(5, "id", double(context->id), nullptr, "status", 1.0, nullptr, "url", 0.0,
                                  context->url ? context->url : "", "contentLength", double(context->contentLength),
                                  nullptr, "sizeDownloaded", double(context->dataSize), nullptr));
}

// One step of the walk: true when a context was consumed and the walk starts again at the head.
// A context met again after a restart is not polled nor reported twice in the same pass.
bool WalkOnce() {
  HTTP_REQ_CONTEXT* previous = nullptr;
  for (HTTP_REQ_CONTEXT* context = HttpList_Head(); context; previous = context, context = context->next) {
    if (context->active != 1) continue;
    const bool firstVisit = context->drainPass != g_DrainPass;
    context->drainPass = g_DrainPass;
    if (firstVisit && context->poll) context->poll(context);
    const int32_t state = context->state;
    if (state == kHttpComplete) {
      HttpList_Unlink(previous, context);
      Consume(context);
      return true;
    }
    if (state == kHttpInProgress && firstVisit) ReportProgress(context);
  }
  return false;
}

}  // namespace

void SetAsyncDispatchHook(AsyncDispatchHook hook) { g_DispatchHook = hook; }

void Run_DispatchAsyncEvent(int32_t code) {
  if (!IsAccepted(code)) return;
  SequenceManager::PerformEventOnAllInstances(Run_Room, EVENT_OTHER, code);
  Instance_ForEachWithEvent(EVENT_OTHER, code, Instance_NewPass(),
                            [code](CInstance* i) { PerformEventObject(i, i, i->m_ObjectIndex, EVENT_OTHER, code, false); });
  if (g_DispatchHook) g_DispatchHook(code);
}

void Run_ProcessAsyncEvents() {
  // The HTTP client runs once, without waiting, so its completions are on the list for this drain.
  HTTP_Poll();
  ScopedLock lock(HttpMutex());
  RunDeferredCalls();
  if (++g_DrainPass == 0) ++g_DrainPass;  // 0 is the mark of a context never walked
  while (WalkOnce()) {
  }
}

void Run_CopyCallbackValue(RValue* destination, const RValue* source) {
  CObjectBase* roots = DeferredRoots();
  if (roots) GC_PushRoot(roots);
  COPY_RValue(destination, source);
  if (roots) GC_PopRoots(1);
}

void Run_QueueCallback(const RValue* callable, const char* argumentJson) {
  auto* call = new DeferredCall;
  call->argument.kind = VALUE_UNDEFINED;
  Run_CopyCallbackValue(&call->callable, callable);
  if (argumentJson) {
    RValue parsed{};
    parsed.kind = VALUE_UNDEFINED;
    ParseJSONToRValue(&parsed, argumentJson);
    Run_CopyCallbackValue(&call->argument, &parsed);
    RValue_Free(&parsed);
  }
  (g_DeferredTail ? g_DeferredTail->next : g_DeferredHead) = call;
  g_DeferredTail = call;
}

void Run_FreeDeferredCalls() {
  while (DeferredCall* call = g_DeferredHead) {
    g_DeferredHead = call->next;
    FreeCall(call);
  }
  g_DeferredTail = nullptr;
  if (g_pDeferredRoots && g_pDeferredRootsIn == g_pRootObjectContainer) GC_RemoveRoot(g_pDeferredRoots);
  g_pDeferredRoots = nullptr;  // the collector frees it
  g_pDeferredRootsIn = nullptr;
}
