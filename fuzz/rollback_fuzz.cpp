// Fuzz target for rollback states: saved frames are read back by the state summary and the state
// diff (detached copies of the instances), and player preferences arrive from other players. The
// first byte picks the reader: 0 the instance section into detached instances, 1 a preferences
// record, 2 the state summary, 3 the diff of two states (a little-endian u32 length splits the
// rest). Every reader must stop at the end of its bytes and leave no detached instance behind.
#include <cstdint>
#include <cstring>
#include <vector>

#include "BlankGame.h"
#include "foundation/values/GC.h"
#include "instance/Instance.h"
#include "instance/ObjectType.h"
#include "net/rollback/RollbackState.h"
#include "net/rollback/RollbackStream.h"
#include "vm/VM_Error.h"

namespace {

bool Setup() {
  if (!BlankGame_Start()) return false;
  Object_Get(0)->m_Flags |= OBJECT_MANAGED;
  Rollback_InitState();
  Instance_CreateDepth(0, 0, nullptr, nullptr, 1, 2);
  // Errors the readers raise are recorded, not thrown.
  g_VMErrorCapture = 1;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = Setup();
  if (!ready) __builtin_trap();
  if (size < 1) return 0;
  const uint8_t* body = data + 1;
  const size_t n = size - 1;
  // Copies of exactly the given length, so a read past the end is a sanitizer finding.
  std::vector<uint8_t> bytes(body, body + n);
  const int32_t live = Instance_TableCount();
  switch (data[0] & 3) {
    case 0: {
      RollbackReader r(bytes.data(), bytes.size());
      std::vector<CInstance*> copies;
      Rollback_ReadDetachedInstances(r, copies);
      if (r.Position() > bytes.size()) __builtin_trap();
      Rollback_FreeDetachedInstances(copies);
      break;
    }
    case 1: {
      RollbackPrefsRecord record;
      record.length = uint32_t(n < sizeof record.bytes ? n : sizeof record.bytes);
      record.set = 1;
      if (record.length) memcpy(record.bytes, bytes.data(), record.length);
      RValue value = {{.v64 = 0}, 0, VALUE_UNDEFINED};
      Rollback_DeserializePrefs(record, &value);
      RValue_Free(&value);
      break;
    }
    case 2: Rollback_PrintStateSummary(bytes.data(), int32_t(bytes.size())); break;
    default: {
      uint32_t split = 0;
      if (n >= 4) memcpy(&split, bytes.data(), 4);
      const size_t rest = n >= 4 ? n - 4 : 0;
      const size_t first = rest ? split % (rest + 1) : 0;
      std::vector<uint8_t> a(bytes.begin() + ptrdiff_t(n - rest), bytes.begin() + ptrdiff_t(n - rest + first));
      std::vector<uint8_t> b(bytes.begin() + ptrdiff_t(n - rest + first), bytes.end());
      Rollback_DiffStates(a.data(), int32_t(a.size()), b.data(), int32_t(b.size()));
      break;
    }
  }
  // Detached copies never join the instance table.
  if (Instance_TableCount() != live) __builtin_trap();
  // What the readers made is garbage now; nothing else runs the collector here.
  static uint32_t runs = 0;
  if (++runs % 4096 == 0) GC_CollectAll();
  return 0;
}
