// Test doubles for what the value and object model asks of the layers above foundation, and a
// fixture that sets up a loaded game (global object, root container) around each test and tears
// the collector down to an empty table afterwards.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/system/ErrorHook.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/TypedBuffer.h"

// Slot ids of member names: 100000 + position, stable for the whole test run.
int32_t TestNames_FindAlloc(const char* name);
int32_t TestNames_Find(const char* name);

// Property accessors as the interpreter makes them: a kind-4 object with ptr members 0 (bound
// self), 1 (getter), 2 (setter).
CObjectBase* TestProperty_Create(CObjectBase* boundSelf, TPropertyRoutine getter, TPropertyRoutine setter);

// A grow buffer of bytes with the typed reads and writes of the engine's buffers.
class MemoryTypedBuffer final : public ITypedBuffer {
 public:
  int Write(int32_t type, RValue* value) override;
  int Read(int32_t type, RValue* value) override;
  void WriteString(const char* text) override;
  char* ReadString() override;

  std::vector<uint8_t> bytes;
  size_t position = 0;

 private:
  template <class T>
  void Put(T v);
  template <class T>
  bool Get(T* v);
};

// Little-endian byte strings for expected streams.
std::vector<uint8_t> LE32(uint32_t v);
std::vector<uint8_t> LE64(uint64_t v);
std::vector<uint8_t> LEDouble(double d);
std::vector<uint8_t> Bytes(std::initializer_list<std::vector<uint8_t>> parts);

// Errors raised through foundation's hook: recorded, or thrown as RaisedError when asked.
struct RaisedError {
  std::string message;
};

class ScriptWorld : public testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // Every raised message, in order.
  static std::vector<std::string>& Errors();
  void ThrowOnError(bool on) { s_Throw = on; }

  // A new plain struct held in a value (not rooted).
  static RValue NewStruct();
  // A struct kept alive as a member of the global object.
  static CObjectBase* NewRootedStruct(const char* member);
  static RValue Num(double d);
  static RValue Str(const char* text);
  // Finishes any cycle and runs forced collections of every generation on the main thread.
  static void CollectAll();

  RaiseErrorHook m_SavedErrorHook = nullptr;
  static bool s_Throw;
};
