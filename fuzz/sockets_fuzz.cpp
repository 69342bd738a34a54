// Bytes from the network through the socket readers. The first byte picks the reader:
//   0  a stream's engine framing (UnpackKVX): the input cut into reads at the split positions the
//      second byte seeds, on a stream, raw stream or datagram socket with a small message limit;
//   1  reliable datagrams (Reliable_FilterIncoming), the input cut into datagrams of the lengths
//      each lead byte gives;
//   2  a WebSocket server's client: the first read is the upgrade request, the rest arrives as
//      frames (qzSocket::UnpackWebSocket) in pieces;
//   3  the live-wallpaper link's accumulator (length-prefixed JSON messages).
// Errors are only marked, as inside a script's try block, so each reader runs to its end; the
// process-wide state each one builds is dropped after every input.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/ds/DsHandleTable.h"
#include "foundation/text/CRC32.h"
#include "io/AsyncRequest.h"
#include "io/Buffer.h"
#include "net/NetworkManager.h"
#include "net/Reliable.h"
#include "net/qzServer.h"
#include "net/qzSocket.h"
#include "vm/VM_Error.h"

namespace {

void Framing(const uint8_t* data, size_t size) {
  if (size < 2) return;
  static const int32_t kTypes[] = {eSocketType_tcp, eSocketType_udp, eSocketType_ws};
  qzSocket s(kTypes[data[0] % 3], 64 + (data[0] >> 2));
  s.m_Raw = data[0] & 0x80;
  uint32_t seed = data[1] * 2654435761u + 1;
  std::vector<uint8_t> bytes(data + 2, data + size);
  size_t at = 0;
  while (at < bytes.size()) {
    seed = seed * 1103515245u + 12345u;
    size_t piece = 1 + (seed >> 16) % 97;
    if (piece > bytes.size() - at) piece = bytes.size() - at;
    std::vector<uint8_t> read(bytes.begin() + long(at), bytes.begin() + long(at + piece));
    uint8_t* begin = read.data();
    uint8_t* end = begin + read.size();
    uint8_t* message;
    int32_t length;
    int guard = 0;
    while (UnpackKVX(&s, &begin, &end, &message, &length)) {
      // The message lies in this read or in the socket's pending block: all of it is readable.
      if (length < 0) __builtin_trap();
      volatile uint8_t touch = length ? message[0] ^ message[length - 1] : 0;
      (void)touch;
      if (++guard > 1 << 16) __builtin_trap();  // it must always move on
    }
    at += piece;
  }
}

void ReliableDatagrams(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at < size) {
    size_t length = data[at++];
    if (length > size - at) length = size - at;
    std::vector<uint8_t> datagram(data + at, data + at + length);
    // A good CRC now and then, so the parsing past the check is reached too.
    if (datagram.size() >= 4 && (datagram[0] & 1)) {
      const uint32_t crc = CRC32_Compute(datagram.data() + 4, int64_t(datagram.size()) - 4);
      memcpy(datagram.data(), &crc, 4);
    }
    int32_t payload = 0;
    uint8_t* kept = Reliable_FilterIncoming(0, datagram.data(), int32_t(datagram.size()), "127.0.0.1", 1, &payload);
    if (kept && (kept < datagram.data() || kept + payload > datagram.data() + datagram.size())) __builtin_trap();
    at += length;
  }
  Reliable_Reset();
}

bool Collect(void*, qzSocket*, uint8_t* bytes, int32_t length, int32_t) {
  volatile uint8_t touch = length ? bytes[length - 1] : 0;
  (void)touch;
  return true;
}

void WebSocketClient(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const size_t request = data[0] * 4u < size - 1 ? data[0] * 4u : size - 1;
  qzServer server(data[0] & 1);
  qzSocket* client = new qzSocket(-1, eSocketType_ws, 4 * 1024 * 1024, true);
  client->m_pOwner = &server;
  client->m_ClientState = eClient_UpgradePending;
  client->m_MaxMessageSize = 256;
  server.ProcessWebSocketHandshake(client, data + 1, int32_t(request));
  for (size_t at = 1 + request; at < size;) {
    const size_t piece = std::min<size_t>(size - at, 1 + data[at] % 61);
    if (!client->UnpackWebSocket(data + at, int64_t(piece), Collect, nullptr)) break;
    at += piece;
  }
  delete client;
}

void LinkAccumulator(const uint8_t* data, size_t size) {
  NetworkManager link;
  std::string accumulator(reinterpret_cast<const char*>(data), size);
  link.ProcessAccumulated(accumulator);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    CRC32_InitTable();
    g_VMErrorCapture = 1;
    return true;
  }();
  (void)once;
  if (size < 1) return 0;
  switch (data[0] % 4) {
    case 0: Framing(data + 1, size - 1); break;
    case 1: ReliableDatagrams(data + 1, size - 1); break;
    case 2: WebSocketClient(data + 1, size - 1); break;
    case 3: LinkAccumulator(data + 1, size - 1); break;
  }
  Buffer_FreeAll();
  AsyncRequest_AbandonAll();
  Ds_DestroyAll();
  return 0;
}
