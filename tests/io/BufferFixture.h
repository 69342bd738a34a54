// The buffer tests' world: a loaded-game fixture with the file areas, the buffer built-ins
// registered and called through the built-in table, raised errors recorded, and every buffer,
// container and group dropped afterwards.
#pragma once
#include <deque>
#include <string>
#include <vector>

#include "FileLayerFixture.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/text/CRC32.h"
#include "io/Buffer.h"
#include "io/BufferAsync.h"
#include "support/BuiltinCall.h"
#include "support/LogCapture.h"
#include "support/ScriptWorld.h"
#include "vm/Code_Function.h"

class BufferWorld : public ScriptWorld, public FileAreas {
 public:
  void SetUp() override {
    ScriptWorld::SetUp();
    MakeAreas();
    CRC32_InitTable();  // as the runner's start-up does
    Function_Clear();
    RegisterFunctions_Buffer();
    Errors().clear();
  }
  void TearDown() override {
    for (RValue& v : m_Kept) RValue_Free(&v);
    m_Kept.clear();
    Buffer_FreeAll();
    Ds_DestroyAll();
    Function_Clear();
    RemoveAreas();
    ScriptWorld::TearDown();
  }

  // The built-in called as the interpreter calls it; the result is kept for release.
  RValue Call(const char* name, std::vector<RValue> args = {}) {
    RValue& result = m_Kept.emplace_back(RValue{{.v64 = 0}, 0, VALUE_UNDEFINED});
    CallBuiltin(name, args, result);
    return result;
  }
  // The last error raised since the previous call of LastError ("" when none).
  std::string LastError() {
    std::string e = Errors().empty() ? "" : Errors().back();
    Errors().clear();
    return e;
  }
  RValue S(const char* text) { return m_Kept.emplace_back(Str(text)); }
  static RValue BufRef(int32_t index) { return {{.v64 = MakeReferenceHandle(REFID_BUFFER, index)}, 0, VALUE_REF}; }
  static int32_t IndexOf(const RValue& v) { return ReferenceHandle_Index(v.v64); }
  static std::string Text(const RValue& v) {
    return RValue_Kind(&v) == VALUE_STRING ? RValue_GetString(&v) : "<not a string>";
  }
  static std::vector<uint8_t> BytesOf(const IBuffer* b) { return {b->m_pData, b->m_pData + b->m_Size}; }

  std::deque<RValue> m_Kept;
};
