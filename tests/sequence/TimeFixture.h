// The time-source tests' world: the built-in fixture with the collector's roots made as the
// data-file loader makes them, the time built-ins and a recording built-in ("test_record") that
// serves as callback, the three roots made as at runner start-up, and frames driven by hand with
// a fixed delta.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "BuiltinsFixture.h"
#include "builtins/BuiltinResult.h"
#include "foundation/values/GC.h"
#include "sequence/Function_Time.h"
#include "sequence/TimeSource.h"
#include "sequence/TimeSource_Count.h"

class TimeFixture : public Builtins {
 public:
  // One callback run: the texts of its arguments.
  struct Fired {
    std::vector<std::string> args;
  };
  static std::vector<Fired>& Calls() {
    static std::vector<Fired> calls;
    return calls;
  }
  // Runs inside the callback, after the call is recorded.
  static std::function<void(int argc, RValue* args)>& OnCall() {
    static std::function<void(int, RValue*)> hook;
    return hook;
  }

  void SetUp() override {
    Builtins::SetUp();
    GC_CreateGlobalObject(64);
    GC_SetNewObjectGeneration(0);
    RegisterFunctions_Time();
    Function_Add("test_record", Record, -1);
    int32_t index = -1;
    Function_Find("test_record", &index);
    m_Callback = Num(index);
    Calls().clear();
    OnCall() = nullptr;
    TimeSource_Init();
  }
  void TearDown() override {
    OnCall() = nullptr;
    TimeSource_Shutdown();
    for (RValue& v : m_Kept) RValue_SetUndefined(&v);
    m_Kept.clear();
    GC_ReleaseGlobals();
    GC_CollectAll();
    GC_Shutdown();
    GC_CollectAll();
    Builtins::TearDown();
  }

  // One frame as the frame loop runs it: the clock roots at the frame start, then the stage.
  static void Frame(int64_t delta = 16667) {
    TimeSource_TickClockRoots(delta);
    TimeSource_ProcessRoots(double(delta));
  }
  // Frames until the callback has run `calls` times in all; the frame number it happened in (0
  // when it did not within the limit).
  static int FramesUntilCalls(size_t calls, int limit = 1000, int64_t delta = 16667) {
    for (int frame = 1; frame <= limit; ++frame) {
      Frame(delta);
      if (Calls().size() >= calls) return frame;
    }
    return 0;
  }

  // time_source_create through the built-in; the id of the handle.
  int32_t Create(double parent, double period, int units, std::vector<RValue> more = {}) {
    std::vector<RValue> args = {Num(parent), Num(period), Num(units), m_Callback};
    args.insert(args.end(), more.begin(), more.end());
    return IndexOf(Call("time_source_create", args));
  }
  int32_t Started(double parent, double period, int units, std::vector<RValue> more = {}) {
    const int32_t id = Create(parent, period, units, std::move(more));
    Call("time_source_start", {Num(id)});
    return id;
  }
  double Get(const char* getter, int32_t id) { return Real(Call(getter, {Num(id)})); }
  uint32_t KindOf(const char* getter, int32_t id) {
    const RValue r = Call(getter, {Num(id)});
    return RValue_Kind(&r);
  }

  // An empty arguments array: no arguments for the callback.
  RValue NoArgs() { return Array({}); }
  static double Real(RValue v) { return RValue_ToReal(&v); }

  RValue m_Callback;

 private:
  static void Record(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Fired fired;
    for (int i = 0; i < argc; ++i) fired.args.push_back(Text(args[i]));
    Calls().push_back(fired);
    if (OnCall()) OnCall()(argc, args);
    builtins::Real(result, 0);
  }
};
