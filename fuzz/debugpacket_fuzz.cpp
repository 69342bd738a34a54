// Debugger packets as the peer sends them: the first byte picks the packet type, the rest is the
// payload after a well-formed head, so that every handler sees hostile counts, lengths and
// addresses. The interpreter is set up as for a loaded game without code, so that the state
// request reads what a paused game holds. Watches are read, bound and checked as in a game, but
// their words are not run: the interpreter trusts them for the types on its stack as it trusts the
// data file's code, which no reader of the packet can check.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "debug/DebugEvaluate.h"
#include "debug/DebugLink.h"
#include "debug/DebugWire.h"
#include "foundation/values/GC.h"
#include "foundation/values/ObjectBase.h"
#include "vm/Code_Main.h"
#include "vm/Code_Variable.h"
#include "vm/VMBreakpoint.h"
#include "vm/Variable_BuiltIn.h"

namespace {
bool SetUpOnce() {
  VM_Init();
  Variable_InitEmpty();
  g_GlobalObject = CObjectBase::Alloc(64, VALUE_UNSET, OBJECT_KIND_STRUCT);
  Code_Variable_InitTables(0, 0, 0);
  g_BytecodeVersion = 17;
  g_pfnDebugRun = [](CCode*, CObjectBase*, CObjectBase*, RValue* result, CObjectBase*, int32_t, RValue*) {
    *result = RValue{{.val = 1}, 0, VALUE_REAL};
  };
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool s_Ready = SetUpOnce();
  (void)s_Ready;
  if (size == 0) return 0;
  DebugWriter packet;
  packet.U32(kDebugMagic);
  packet.U32(kDebugRequestWord);
  packet.U32(0);
  packet.U32(data[0] % 24);
  packet.Raw(data + 1, size - 1);
  DebugWriter reply;
  ProcessDebugPacket(reply, packet.bytes.data(), int32_t(packet.Size()));
  // A reply always states its own size.
  if (reply.Size() >= 8) {
    uint32_t stated = 0;
    __builtin_memcpy(&stated, reply.bytes.data() + 4, 4);
    if (stated != reply.Size()) __builtin_trap();
  }
  Debug_ResetLink();
  return 0;
}
