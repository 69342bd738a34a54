// The socket table, its events and the frame pass.
#include "net/Network.h"

#include <cstring>

#include "foundation/ds/AsyncEventMap.h"
#include "foundation/ds/DsHandleTable.h"
#include "foundation/ds/DsMap.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/values/RValue.h"
#include "io/AsyncRequest.h"
#include "net/Reliable.h"
#include "net/qzServer.h"
#include "net/qzSocket.h"

// Static storage starts out zeroed, so each slot begins free and with null pointers.
SocketSlot g_SocketTable[kSocketTableSize];
int32_t g_network_connect_timeout = 50000;
bool g_network_async_connect = false;
bool g_NetworkDebug = false;

// The mutex is a local static, so it is built at the first call and does not depend on the order
// in which globals are initialised.
Mutex& SocketMutex() {
  static Mutex mutex(MutexName::Socket);
  return mutex;
}

// The search and the marking happen under one lock, so two callers cannot be given the same index.
// The pointers are left for the caller to fill in; until then the frame pass finds nothing to
// drive in the slot.
int32_t Network_AllocSlot() {
  ScopedLock<Mutex> lock(SocketMutex());
  for (int32_t i = 0; i < kSocketTableSize; ++i) {
    SocketSlot& slot = g_SocketTable[i];
    if (slot.inUse) continue;
    slot = {1, nullptr, nullptr, nullptr};
    return i;
  }
  return -1;
}

void FreeSocket(int32_t id) {
  if (id < 0 || id >= kSocketTableSize) {
    KV_LOG("FreeSocket: Specified socket %d invalid\n", id);
    return;
  }
  ScopedLock<Mutex> lock(SocketMutex());
  SocketSlot& slot = g_SocketTable[id];
  if (!slot.inUse) return;
  // Cleared before the teardown: the mutex is recursive, so a nested call for the same id gets in,
  // and it must return at the check above instead of deleting the objects a second time.
  slot.inUse = 0;
  // A server takes its accepted clients with it. Their sockets are deleted and their slots cleared
  // while the server still exists, because RemoveClient is called on it for each of them.
  if (qzServer* server = slot.server) {
    for (SocketSlot& client : g_SocketTable) {
      if (client.owner != server || !client.socket || !server->RemoveClient(client.socket)) continue;
      delete client.socket;
      client = {0, nullptr, nullptr, nullptr};
    }
    delete server;
  } else if (qzSocket* socket = slot.socket) {
    // An accepted client is detached from its server while both objects still exist; the server
    // itself goes on.
    if (slot.owner) slot.owner->RemoveClient(socket);
    socket->Close();
    socket->m_ClientState = eClient_Closing;
    delete socket;
  }
  slot.socket = nullptr;
  slot.server = nullptr;
  slot.owner = nullptr;
}

// The socket must not be null: slots without a socket hold null and would match. FreeSocket takes
// the mutex again, which works because it is recursive.
int32_t Network_FreeSocketObject(qzSocket* socket) {
  ScopedLock<Mutex> lock(SocketMutex());
  for (int32_t i = 0; i < kSocketTableSize; ++i) {
    if (g_SocketTable[i].socket != socket) continue;
    FreeSocket(i);
    return i;
  }
  return -1;
}

void Network_ProcessServers() {
  ScopedLock<Mutex> lock(SocketMutex());
  for (SocketSlot& slot : g_SocketTable)
    if (slot.inUse && slot.server) slot.server->Process();
}

// A server's clients that went with it are found free when the loop reaches their index. The
// reliable UDP state goes last, dropping its queued packets and their buffers.
void Network_FreeAll() {
  for (int32_t i = 0; i < kSocketTableSize; ++i) FreeSocket(i);
  Reliable_Reset();
}

void Network_ProcessSockets() {
  const bool refreshed = Network_RefreshInterfacesTimed();
  {
    ScopedLock<Mutex> lock(SocketMutex());
    for (SocketSlot& slot : g_SocketTable) {
      if (!slot.inUse) continue;
      if (qzSocket* socket = slot.socket) {
        // The interface set has just been read again, so sockets that use multicast join new
        // interfaces and leave vanished ones before they are processed.
        if (refreshed && socket->m_Multicast) socket->SyncMulticastGroups(g_MulticastInterfaces);
        socket->Process();
      }
      // The slot's pointers are read again after Process instead of reusing the earlier local. A
      // server reads its own clients, which is why slots with an owner are passed over by the
      // reads below.
      if (qzServer* server = slot.server) {
        if (refreshed && server->m_pListen && server->m_pListen->m_Multicast)
          server->m_pListen->SyncMulticastGroups(g_MulticastInterfaces);
        server->Process();
      } else if (qzSocket* socket = slot.socket) {
        // A server's clients are read by their server; a socket still connecting is read by its
        // state machine; an open WebSocket client reads through its client object.
        if (socket->m_pWSClient && !socket->m_WebSocketOpenPending && !socket->m_HandshakePending && !slot.owner) {
          socket->ReadWebSocketClient();
          continue;
        }
        if (!socket->m_pReceiveBuffer || slot.owner || socket->m_ConnectPending || socket->m_WebSocketOpenPending ||
            socket->m_HandshakePending)
          continue;
        if (Socket_IsStreamType(socket->m_Type)) socket->ReadStream(nullptr);
        else if (Socket_IsDatagramType(socket->m_Type)) socket->ReadDatagrams();
      }
    }
  }
  Reliable_Process();
}

// ---- Events ----

namespace {

void AddBufferRef(int32_t map, int32_t bufferIndex) {
  DsMutexLock ds;
  DsMap* m = DsMap_Get(map);
  if (!m) return;
  // The buffer goes in as a reference handle, not as a plain number like the other entries. The
  // key owns a string and has to be freed after the add; the value holds no string.
  RValue key = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  RValue_SetString(&key, "buffer");
  const RValue value = {{.v64 = MakeReferenceHandle(REFID_BUFFER, bufferIndex)}, 0, VALUE_REF};
  m->Add(&key, &value);
  RValue_Free(&key);
}

}  // namespace

void Network_PostConnectionEvent(int32_t type, int32_t serverId, int32_t socketId, int32_t port, int32_t otherPort,
                                 const char* ip) {
  ScopedLock<Mutex> lock(SocketMutex());
  // Entries are given as name, number, string: a number passes a null string, while "ip" passes
  // its text and an unused 0.0. A null ip becomes an empty text.
  const int32_t map = CreateDsMap(6, "type", double(type), nullptr, "id", double(serverId), nullptr, "socket",
                                  double(socketId), nullptr, "port", double(port), nullptr, "other_port",
                                  double(otherPort), nullptr, "ip", 0.0, ip ? ip : "");
  AsyncEvent_PostDsMap(map, kNetworkingEvent);
}

void Network_PostDataEvent(int32_t socketId, int32_t bufferIndex, int32_t size, const int32_t* messageType) {
  ScopedLock<Mutex> lock(SocketMutex());
  const SocketSlot* slot = socketId >= 0 && socketId < kSocketTableSize ? &g_SocketTable[socketId] : nullptr;
  const qzSocket* socket = slot ? slot->socket : nullptr;
  // Data reported under a server's own id takes its address and port from the listening socket,
  // since that slot has no socket of its own.
  if (slot && !socket && slot->server) socket = slot->server->m_pListen;
  const char* ip = socket ? socket->m_PeerAddress : "";
  const double port = socket ? socket->m_Port : 0;
  const int32_t map = CreateDsMap(5, "type", 3.0, nullptr, "id", double(socketId), nullptr, "size", double(size),
                                  nullptr, "ip", 0.0, ip, "port", port, nullptr);
  // Scripts see "server" only on data from a client that a server accepted.
  if (slot && slot->owner) DsMap_AddReal(map, "server", double(slot->owner->m_Id));
  if (messageType) DsMap_AddReal(map, "message_type", double(*messageType));
  AddBufferRef(map, bufferIndex);
  AsyncEvent_PostDsMapWithBuffer(map, bufferIndex, kNetworkingEvent);
}

void Network_PostConnectResultEvent(qzSocket* socket, bool succeeded) {
  ScopedLock<Mutex> lock(SocketMutex());
  // Both "socket" and "id" carry the slot index of the connecting socket.
  const int32_t map = CreateDsMap(6, "type", 4.0, nullptr, "socket", double(socket->m_SlotId), nullptr, "id",
                                  double(socket->m_SlotId), nullptr, "succeeded", succeeded ? 1.0 : 0.0, nullptr, "ip",
                                  0.0, socket->m_PeerAddress, "port", double(socket->m_Port), nullptr);
  AsyncEvent_PostDsMap(map, kNetworkingEvent);
}
