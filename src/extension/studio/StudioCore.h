// The services every studio class stands on: tagged system-log lines, code-70 events, the
// dispatch queues (serial queues with their own threads, the main queue the frame drains) with
// delayed performs and repeating timers on one clock, and the registration of the studio's
// classes with the platform object runtime.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The event code of the studio's asynchronous events.
constexpr int32_t kStudioEventCode = 70;

// One system-log line "<tag>: <text>" (the tag alone when empty). Lines from several threads
// never interleave.
void Studio_Log(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Posts a code-70 event whose map holds the entries: a text when `text` is set, else the number.
struct StudioEntry {
  const char* key;
  double number;
  const char* text;
};
void Studio_PostEvent(std::initializer_list<StudioEntry> entries);

// Registers every studio class with the platform object runtime (once; later calls do nothing).
void Studio_RegisterClasses();

// ---- Dispatch ----

using StudioTask = std::function<void()>;

// A serial queue: tasks run one after another, in the order given, on the queue's own thread.
class DispatchQueue {
 public:
  struct State;
  explicit DispatchQueue(std::shared_ptr<State> state) : m_state(std::move(state)) {}
  void Async(StudioTask task);
  const std::string& Label() const;
  State* GetState() const { return m_state.get(); }
  // Stopped by Dispatch_Shutdown: it takes no more work.
  bool Stopped() const;

 private:
  std::shared_ptr<State> m_state;
};

// A new serial queue. Its thread lives until Dispatch_Shutdown.
std::shared_ptr<DispatchQueue> Dispatch_CreateSerialQueue(const char* label);
// The main queue: tasks wait for the main thread's next Dispatch_RunMainQueue.
void Dispatch_Main(StudioTask task);
// Runs the main-queue tasks queued so far (not those they queue); the number run.
int Dispatch_RunMainQueue();

// The clock delayed performs and timers run on, in milliseconds from the start. The runner
// advances it by real time each frame; tests advance it by hand.
int64_t StudioClock_Now();
// Moves the clock forward, handing each perform that falls due to its queue, in due order.
void StudioClock_Advance(int64_t milliseconds);
// Runs `task` on `queue` (the main queue when null) once the clock has moved `seconds` on.
void Dispatch_After(double seconds, std::shared_ptr<DispatchQueue> queue, StudioTask task);
// Runs `task` on the main queue every `seconds`, until Dispatch_CancelTimer with the answer.
int64_t Dispatch_Repeat(double seconds, StudioTask task);
void Dispatch_CancelTimer(int64_t timer);

// For tests and the end of a run: runs the main queue and waits for every serial queue until
// no task is left anywhere (delayed performs not yet due stay pending).
void Dispatch_RunUntilIdle();
// Advances the clock to `milliseconds` from now, settling (Dispatch_RunUntilIdle) after each
// perform that falls due, so that work a perform schedules inside the span runs too.
void Dispatch_AdvanceAndSettle(int64_t milliseconds);
// Drops every pending task and perform and stops the queues' threads (their running task ends
// first); the clock returns to 0.
void Dispatch_Shutdown();
