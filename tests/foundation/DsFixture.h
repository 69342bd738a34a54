// The ds tests' world: the script world of the value tests, with the console and the warnings
// captured and every ds container destroyed before the collector is torn down.
#pragma once
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "foundation/values/ArrayRef.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/values/GC.h"
#include "foundation/memory/MemoryManager.h"
#include "foundation/values/RefString.h"
#include "foundation/system/WarningHook.h"
#include "support/ScriptWorld.h"

class DsWorld : public ScriptWorld {
 public:
  void SetUp() override {
    ScriptWorld::SetUp();
    Console().clear();
    Warnings().clear();
    m_savedCallback = g_pConsoleOutputCallback.exchange(Capture);
    m_savedSink = Platform_SetLogSink([](const char*) {});
    m_savedWarning = GetRaiseWarningHook();
    SetRaiseWarningHook([](const char* message) { Warnings().push_back(message); });
  }
  void TearDown() override {
    Ds_DestroyAll();
    SetRaiseWarningHook(m_savedWarning);
    Platform_SetLogSink(m_savedSink);
    g_pConsoleOutputCallback = m_savedCallback;
    ScriptWorld::TearDown();
  }

  // Console lines, each with its newline; safe to fill from any thread.
  static std::vector<std::string> ConsoleLines() {
    std::lock_guard<std::mutex> lock(ConsoleMutex());
    return Console();
  }
  static void ClearConsole() {
    std::lock_guard<std::mutex> lock(ConsoleMutex());
    Console().clear();
  }
  static std::vector<std::string>& Warnings() {
    static std::vector<std::string> warnings;
    return warnings;
  }

  static RValue Int32(int32_t i) { return {{.v32 = i}, 0, VALUE_INT32}; }
  static RValue Int64(int64_t i) { return {{.v64 = i}, 0, VALUE_INT64}; }
  static RValue Bool(double d) { return {{.val = d}, 0, VALUE_BOOL}; }
  static RValue Ref(uint32_t type, int32_t index) { return {{.v64 = MakeReferenceHandle(type, index)}, 0, VALUE_REF}; }
  static RValue Undefined() { return {{0}, 0, VALUE_UNDEFINED}; }
  static RValue Unset() { return {{0}, 0, VALUE_UNSET}; }
  static RValue Ptr(void* p) { return {{.ptr = p}, 0, VALUE_PTR}; }
  // A new array holding copies of the values.
  static RValue ArrayOf(std::initializer_list<RValue> items) {
    RValue v = {{0}, 0, VALUE_ARRAY};
    ArrayRef* a = v.pArray = ArrayRef_New();
    a->m_Items = static_cast<RValue*>(KV_ALLOC(items.size() * sizeof(RValue) + 1));
    a->m_Capacity = a->m_Length = int32_t(items.size());
    GC_PushRoot(a->m_pObject);
    int32_t i = 0;
    for (const RValue& item : items) COPY_RValue(&a->m_Items[i++], &item);
    GC_PopRoots(1);
    return v;
  }
  // A value carrying the nested-container mark with the handle as a number.
  static RValue Marked(uint32_t mark, int32_t index) { return {{.val = double(index)}, 0, VALUE_REAL | mark}; }
  static std::string Text(const RValue* v) {
    const char* t = RValue_GetString(v);
    return t ? t : "";
  }

 private:
  static std::vector<std::string>& Console() {
    static std::vector<std::string> lines;
    return lines;
  }
  static std::mutex& ConsoleMutex() {
    static std::mutex mutex;
    return mutex;
  }
  static void Capture(const char* text) {
    std::lock_guard<std::mutex> lock(ConsoleMutex());
    Console().push_back(text);
  }

  ConsoleTextFn m_savedCallback = nullptr;
  ConsoleTextFn m_savedSink = nullptr;
  RaiseWarningHook m_savedWarning = nullptr;
};

// Releases a value at the end of a scope.
struct Held {
  RValue v;
  ~Held() { RValue_Free(&v); }
};
