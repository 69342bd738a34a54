// Debugger packets as the peer sends them: the first byte picks the packet type, the rest is the
// payload after a well-formed head, so that every handler sees hostile counts, lengths and
// addresses.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "debug/DebugLink.h"
#include "debug/DebugWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
