/*
 * Runs a listening endpoint that is polled through Process. For streams, a pass sends queued
 * bytes, accepts new clients and reads the ready ones, whose messages come back through
 * ProcessClientData; m_ClientState takes a client from the WebSocket upgrade, where there is one,
 * through the engine handshake to connected. For datagrams, the listening socket stands in for
 * every sender. Open has to succeed before Process does anything. Handling a message can free its
 * client, so the false results and freed flags must be obeyed before the pointer is used again.
 */
#include "net/qzServer.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "debug/DebugLink.h"
#include "foundation/system/DebugConsole.h"
#include "io/Buffer.h"
#include "net/Handshake.h"
#include "net/Network.h"
#include "net/WebSocket.h"
#include "net/qzSocket.h"

namespace {

constexpr int32_t kServerDatagramBuffer = 65536;

// A short write counts as failure, not just an error result.
bool WriteAll(qzSocket* socket, const void* bytes, int64_t length) { return socket->Write(bytes, length) == length; }

}  // namespace

qzServer::qzServer(bool raw) : m_Raw(raw) {
  m_pDatagramBuffer = static_cast<uint8_t*>(malloc(kServerDatagramBuffer));
  // A size of 0 after a failed allocation makes ProcessDatagrams allocate the block when data
  // arrives.
  m_DatagramSize = m_pDatagramBuffer ? kServerDatagramBuffer : 0;
  Network_EnsureInterfaces();
}

qzServer::~qzServer() {
  delete m_pListen;
  delete m_pSet;
  free(m_pDatagramBuffer);
}

int qzServer::Open(int32_t type, int32_t port, int32_t maxClients, bool debugger) {
  if (type > 7 || type == eSocketType_bluetooth) return -1;
  m_Type = type;
  m_MaxClients = maxClients;
  // Deleting the old listener closes its descriptor before the new one binds, so the same port can
  // be reopened. Until the end of Open m_pListen stays null, which makes Process return early
  // after a failure.
  delete m_pListen;
  m_pListen = nullptr;
  qzSocket* listen = new qzSocket(type, kSocketServerMaxMessage);
  listen->m_Debugger = debugger;
  listen->Create();
  if (listen->m_Descriptor < 0) {
    KV_LOG("Error: Can't open main server socket\n");
    delete listen;
    return -1;
  }
  int r = listen->Bind(uint16_t(port));
  if (r != 0) {
    KV_LOG("cannot bind port ");
    delete listen;
    return r;
  }
  if (Socket_IsStreamType(type)) {
    r = listen->Listen(5);
    if (r != 0) {
      KV_LOG("cannot listen on selected port");
      delete listen;
      return r;
    }
  } else {
    // Datagram peers get no socket object of their own, so the debug buffer sits on the listener.
    listen->m_pDebugBuffer = new IBuffer(m_DebugBufferSize, eBufferKind_Grow, 1);
  }
  m_pListen = listen;
  listen->m_Port = port;
  delete m_pSet;
  m_pSet = new SocketSet;
  // The listener goes into the new set first; ProcessDatagrams relies on it being member 0.
  m_pSet->Add(listen, true, false, false);
  return 0;
}

// Belongs after Open, which makes a new listening socket without giving it the id. Datagram events
// are posted under the listener's m_SlotId.
void qzServer::SetId(int32_t id) {
  m_Id = id;
  if (m_pListen) m_pListen->m_SlotId = id;
}

void qzServer::Process() {
  if (!m_pListen || !m_pSet) return;
  if (Socket_IsStreamType(m_Type)) ProcessStream();
  else ProcessDatagrams();
}

bool qzServer::RemoveClient(qzSocket* client) {
  // The count drops only for a client that was in the set, so a second removal cannot lower it
  // twice.
  if (!m_pSet || !m_pSet->Remove(client)) return false;
  --m_ClientCount;
  return true;
}

void qzServer::DropClient(qzSocket* client) {
  RemoveClient(client);
  Network_FreeSocketObject(client);
}

void qzServer::Accept() {
  const int fd = m_pListen->Accept();
  if (fd < 0) return;
  // The last argument gives the client its receive buffer; without one ReadStream would read
  // nothing.
  qzSocket* client = new qzSocket(fd, m_Type, kSocketServerMaxMessage, true);
  client->m_pOwner = this;
  client->m_Raw = m_Raw;
  const bool debugger = m_pListen->m_Debugger;
  int32_t id = -1;
  // The order of the tests matters: a slot is taken only when there is room and the listener is
  // not a debugger's. With m_MaxClients at 54 and 54 clients, Network_AllocSlot is not called.
  // Debugger clients keep id -1.
  const bool full = m_ClientCount >= m_MaxClients || (!debugger && (id = Network_AllocSlot()) < 0);
  // The set holds at most 64 members and descriptors below 1,024; a client it cannot take could
  // never be read, so it is refused like one over the limit.
  const bool unreadable = !full && (m_pSet->Count() >= SocketSet::kMaxMembers || fd >= FD_SETSIZE);
  if (full || unreadable) {
    // A slot may already have been taken when the set turns out to be unable to hold the client,
    // so it is emptied here.
    if (id >= 0) g_SocketTable[id] = {0, nullptr, nullptr, nullptr};
    client->ReadPeerName();
    KV_LOG("Client Refused: %s\n", client->m_PeerAddress);
    if (!WriteAll(client, kServerRefusal, sizeof kServerRefusal - 1)) KV_LOG("send error");
    client->Close();
    delete client;
    return;
  }
  if (debugger) {
    client->m_Debugger = true;
  } else {
    g_SocketTable[id].socket = client;
    g_SocketTable[id].owner = this;
  }
  // Counted and added to the set before the greeting is sent, because DropClient undoes both if
  // that send fails.
  ++m_ClientCount;
  client->m_SlotId = id;
  m_pSet->Add(client, true, false, false);
  client->ReadPeerName();
  KV_LOG("Client(%d) Connected: %s\n", id, client->m_PeerAddress);
  client->m_Port = m_pListen->m_Port;
  if (debugger) client->m_pDebugBuffer = new IBuffer(m_DebugBufferSize, eBufferKind_Grow, 1);
  // Nothing is sent yet: the client has to speak first with its upgrade request.
  if (m_Type == eSocketType_ws) {
    client->m_ClientState = eClient_UpgradePending;
  } else if (m_Raw) {
    client->m_ClientState = eClient_Connected;
    Network_PostConnectionEvent(1, m_Id, id, client->m_Port, client->m_OtherPort, client->m_PeerAddress);
  } else {
    client->m_ClientState = eClient_AwaitingAnswer;
    if (!WriteAll(client, kHandshakeGreeting, kHandshakeGreetingSize)) {
      KV_LOG("send error");
      // A client that never got the greeting can never finish; its slot is given back.
      DropClient(client);
    }
  }
}

void qzServer::ProcessStream() {
  ScopedLock<Mutex> lock(SocketMutex());
  // Queued sends go on; a client that let its queue fill up, or whose link failed, is dropped.
  qzSocket* sending[SocketSet::kMaxMembers];
  int senders = 0;
  // Collected before flushing, since Disconnect alters the set that this loop walks.
  for (int i = 0; i < m_pSet->Count(); ++i) {
    qzSocket* member = m_pSet->Get(i);
    if (member != m_pListen && (member->m_SendOverflow || !member->m_SendQueue.empty())) sending[senders++] = member;
  }
  for (int i = 0; i < senders; ++i) {
    qzSocket* member = sending[i];
    if (member->FlushSendQueue() && !member->m_SendOverflow) continue;
    // The unsent amount is the queue's size less the offset reached: 5000 queued with 1200 gone
    // logs 3800.
    KV_LOG("Socket(%d): client is not reading, dropping it (%d bytes unsent).\n", member->m_SlotId,
           int(member->m_SendQueue.size() - member->m_SendQueueAt));
    Disconnect(member);
  }
  if (m_pSet->Select(0) <= 0) return;
  // Served in set order; taken first, since serving a client may drop it from the set.
  qzSocket* ready[SocketSet::kMaxMembers];
  int count = 0;
  for (int i = 0; i < m_pSet->Count(); ++i)
    if (m_pSet->Test(i, SocketSet::kRead)) ready[count++] = m_pSet->Get(i);
  for (int i = 0; i < count; ++i) {
    qzSocket* member = ready[i];
    if (member == m_pListen) {
      Accept();
      continue;
    }
    bool freed = false;
    // A result of 0 with the client still alive means that the link ended or a close frame came.
    // When freed is set the pointer is dead, so it must not reach Disconnect.
    if (member->ReadStream(this, &freed) != 0 || freed) continue;
    Disconnect(member);
  }
}

void qzServer::Disconnect(qzSocket* member) {
  KV_LOG("Client(%d) Disconnected: %s\n", member->m_SlotId, member->m_PeerAddress);
  // A debugger client has no slot in the table, so it is deleted directly and no event is posted.
  if (member->m_Debugger) {
    Debug_SetConnected(false);
    RemoveClient(member);
    member->Close();
    member->m_ClientState = eClient_Closing;
    delete member;
    return;
  }
  // These values are copied because the event is posted after the member has been freed.
  const int32_t state = member->m_ClientState;
  const int32_t port = member->m_Port;
  const int32_t otherPort = member->m_OtherPort;
  const std::string address = member->m_PeerAddress;
  const int32_t id = Network_FreeSocketObject(member);
  // Depends on the order of the state enum: states above eClient_AwaitingAnswer count as
  // connected.
  if (state > eClient_AwaitingAnswer) Network_PostConnectionEvent(2, m_Id, id, port, otherPort, address.c_str());
}

void qzServer::ProcessDatagrams() {
  if (m_pSet->Select(0) <= 0 || !m_pSet->Test(0, SocketSet::kRead)) return;
  for (int32_t waiting = m_pListen->Available();; waiting = m_pListen->Available()) {
    if (waiting > m_DatagramSize) {
      // Comes to the waiting size plus 32768: with 65536 held and 70000 waiting, 65536 + 32768 +
      // 4464 = 102768.
      const int64_t grown = int64_t(m_DatagramSize) + 32768 + (waiting - m_DatagramSize);
      uint8_t* block = static_cast<uint8_t*>(realloc(m_pDatagramBuffer, size_t(grown)));
      if (!block) return;
      m_pDatagramBuffer = block;
      m_DatagramSize = int32_t(grown);
    }
    const char* address = nullptr;
    int32_t port = 0;
    const int64_t n = m_pListen->ReadFrom(m_pDatagramBuffer, m_DatagramSize, 0, &address, &port);
    // A negative result ends the pass; an empty datagram gives 0 and is still handled.
    if (n < 0) return;
    // The sender is recorded on the listener, as that is the socket passed on. Its m_Port
    // therefore becomes the last sender's port.
    snprintf(m_pListen->m_PeerAddress, sizeof m_pListen->m_PeerAddress, "%s", address);
    m_pListen->m_Port = port;
    m_pListen->m_OtherPort = port;
    ProcessClientData(m_pListen, m_pDatagramBuffer, int32_t(n), nullptr);
  }
}

bool qzServer::ProcessClientData(qzSocket* client, uint8_t* data, int32_t length, const int32_t* messageType) {
  if (client->m_ClientState == eClient_AwaitingAnswer) {
    // The length is tested first so that the reads stay inside the data. The third word must
    // repeat the answer's own size; the fourth is not looked at.
    if (length < kHandshakeClientAnswerSize || Net_ReadU32(data) != kHandshakeClientSignature1 ||
        Net_ReadU32(data + 4) != kHandshakeClientSignature2 || Net_ReadU32(data + 8) != kHandshakeClientAnswerSize) {
      KV_LOG("ERROR: login failed\n");
      DropClient(client);
      return false;
    }
    uint8_t answer[kHandshakeServerAnswerSize];
    Net_WriteU32(answer, kHandshakeServerSignature1);
    Net_WriteU32(answer + 4, kHandshakeServerSignature2);
    Net_WriteU32(answer + 8, kHandshakeServerAnswerSize);
    // On a WebSocket the answer is one binary message without the engine header, because the
    // connecting side expects a message of exactly this size.
    if (m_Type == eSocketType_ws) client->SendWebSocket(answer, sizeof answer, false, false);
    else client->Write(answer, sizeof answer);
    client->m_ClientState = eClient_Connected;
    if (client->m_Debugger) Debug_SetConnected(true);
    else Network_PostConnectionEvent(1, m_Id, client->m_SlotId, client->m_Port, client->m_OtherPort, client->m_PeerAddress);
    return true;
  }
  if (client->m_ClientState == eClient_UpgradePending) return ProcessWebSocketHandshake(client, data, length);
  const bool datagram = !Socket_IsStreamType(m_Type);
  if (client->m_ClientState != eClient_Connected && !datagram) return true;
  if (client->m_Debugger && length >= 8 && Net_ReadU32(data) == kDebugPacketMagic &&
      Net_ReadU32(data + 4) == kDebugPacketWord) {
    Debug_HandlePacket(client, data, length);
    return true;
  }
  if (datagram && length >= int32_t(kPacketHeaderSize) && Net_ReadU32(data) == kPacketMagic &&
      Net_ReadU32(data + 4) == kPacketHeaderSize) {
    const int32_t payload = int32_t(Net_ReadU32(data + 8));
    // The sum is done in 64 bits so that a huge count cannot wrap. A header claiming 20 payload
    // bytes with just 18 present fails here, and the datagram is delivered whole, header included.
    if (payload >= 0 && int64_t(payload) + kPacketHeaderSize <= length) {
      client->Deliver(payload, data + kPacketHeaderSize, messageType);
      return true;
    }
  }
  client->Deliver(length, data, messageType);
  return true;
}

// Walks the request line by line and notes the three headers it needs. The data is one read's
// bytes, taken as the whole request.
bool qzServer::ProcessWebSocketHandshake(qzSocket* client, const uint8_t* data, int32_t length) {
  const char* failure = nullptr;
  std::string key;
  bool haveKey = false, haveConnection = false, haveUpgrade = false;
  if (length <= 3 || memcmp(data, "GET", 3) != 0) {
    failure = "first packet isn't a HTTP request";
  } else {
    const char* text = reinterpret_cast<const char*>(data);
    int32_t at = 0;
    while (at < length && !failure) {
      int32_t end = at;
      while (end < length && text[end] != '\r' && text[end] != '\n') ++end;
      // Splitting at the first colon leaves later colons, such as one before a port, in the value.
      const char* colon = static_cast<const char*>(memchr(text + at, ':', size_t(end - at)));
      if (colon) {
        const std::string_view name(text + at, size_t(colon - (text + at)));
        // Skips the colon and one space. In "Upgrade: websocket" the colon is at 7, so the value
        // starts at 9. The clamp below covers a line that ends at its colon.
        int32_t valueAt = int32_t(colon - text) + 2;
        if (valueAt > end) valueAt = end;
        const std::string_view value(text + valueAt, size_t(end - valueAt));
        if (name == "Sec-WebSocket-Key") {
          key.assign(value);
          haveKey = true;
        } else if (name == "Connection") {
          haveConnection = true;
          // Searched for rather than compared, since this header may list several tokens, as in
          // "keep-alive, Upgrade".
          if (value.find("Upgrade") == std::string_view::npos) failure = "'Connection' does not contain 'Upgrade'";
        } else if (name == "Upgrade") {
          haveUpgrade = true;
          if (value.substr(0, 9) != "websocket") failure = "'Upgrade' is not 'websocket'";
        }
      }
      // Steps over one line ending. An empty line has no colon and still moves the position on, so
      // the loop ends.
      at = end;
      if (at < length && text[at] == '\r') ++at;
      if (at < length && text[at] == '\n') ++at;
    }
    if (!failure && !haveKey) failure = "'Sec-WebSocket-Key' was not sent";
    if (!failure && !haveConnection) failure = "'Connection' was not sent";
    if (!failure && !haveUpgrade) failure = "'Upgrade' was not sent";
  }
  if (failure) {
    KV_LOG("Socket(%d): WS handshake failed (%s).\n", client->m_SlotId, failure);
    std::string dump = "Request data:";
    char byte[8];
    for (int32_t i = 0; i < length; ++i) {
      snprintf(byte, sizeof byte, data[i] >= 32 ? " %c" : " %02x", data[i]);
      dump += byte;
    }
    g_DebugConsole.OutputLine(dump.c_str());
    DropClient(client);
    return false;
  }
  // The accept value is the base64 of a 20-byte SHA-1, which is 28 characters, plus the closing
  // zero.
  char accept[29];
  WebSocket_AcceptKey(key.data(), key.size(), accept);
  const std::string reply = std::string(
                                "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                                "Upgrade\r\nSec-WebSocket-Accept: ") +
                            accept + "\r\n\r\n";
  // Sent as plain bytes, because framing starts only after this reply.
  client->Write(reply.data(), int64_t(reply.size()));
  KV_LOG("Socket(%d): WebSocket handshake completed, switching to WS protocol.\n", client->m_SlotId);
  if (m_Raw) {
    client->m_ClientState = eClient_Connected;
    Network_PostConnectionEvent(1, m_Id, client->m_SlotId, client->m_Port, client->m_OtherPort, client->m_PeerAddress);
  } else {
    client->m_ClientState = eClient_AwaitingAnswer;
    client->SendWebSocket(kHandshakeGreeting, kHandshakeGreetingSize, false, false);
  }
  return true;
}
