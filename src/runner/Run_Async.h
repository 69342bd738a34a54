// The asynchronous step of the frame: deferred method calls, then the pending request list turned
// into "Other" events with async_load holding each event's map.
#pragma once
#include <cstdint>

struct RValue;

// Runs the deferred calls, then polls, reports progress of and consumes the pending requests.
// Holds "HttpMutex" throughout, so event scripts run with it held.
void Run_ProcessAsyncEvents();

// Dispatches the Other event of an asynchronous code; codes outside 60..64, 66..75 and 80 do nothing.
void Run_DispatchAsyncEvent(int32_t code);
// Observes each dispatched code after the instances have run its event (the runner tests read
// the events through it).
using AsyncDispatchHook = void (*)(int32_t code);
void SetAsyncDispatchHook(AsyncDispatchHook hook);

// Defers a call of callable to the next asynchronous step; argumentJson (may be null) is parsed
// into the single argument. The queued values stay alive until their call has returned.
void Run_QueueCallback(const RValue* callable, const char* argumentJson);
// Copies a value into a queue entry (counted references, the collector's write barrier).
void Run_CopyCallbackValue(RValue* destination, const RValue* source);
// The end of a run: the calls still queued are dropped.
void Run_FreeDeferredCalls();
