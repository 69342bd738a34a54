// A listening endpoint. A stream server (TCP or WebSocket) accepts clients into slots of the socket
// table, runs the server side of the engine handshake (or the WebSocket upgrade first) and turns
// their messages into data events; a datagram server turns every datagram into a data event.
// Raw servers skip the handshake and the framing. Pumped once per frame, main thread only.
#pragma once
#include <cstdint>

class qzSocket;
class SocketSet;

class qzServer {
 public:
  explicit qzServer(bool raw);
  ~qzServer();
  qzServer(const qzServer&) = delete;
  qzServer& operator=(const qzServer&) = delete;

  // 0, the bind or listen result, or -1.
  int Open(int32_t type, int32_t port, int32_t maxClients, bool debugger = false);
  void SetId(int32_t id);
  void Process();
  // True when the client was in the set (the count then drops by one).
  bool RemoveClient(qzSocket* client);
  // Handles one message of a client; false when the client was dropped (and freed).
  bool ProcessClientData(qzSocket* client, uint8_t* data, int32_t length, const int32_t* messageType);
  bool ProcessWebSocketHandshake(qzSocket* client, const uint8_t* data, int32_t length);

  qzSocket* m_pListen = nullptr;
  SocketSet* m_pSet = nullptr;
  uint8_t* m_pDatagramBuffer = nullptr;
  int32_t m_DatagramSize = 0;
  int32_t m_DebugBufferSize = 131072;
  int32_t m_Id = -1;
  bool m_Raw = false;
  int32_t m_Type = 0;
  int32_t m_MaxClients = 54;
  int32_t m_ClientCount = 0;

 private:
  void ProcessStream();
  void ProcessDatagrams();
  void Accept();
  // Drops a client whose handshake failed: out of the set, slot freed, no event.
  void DropClient(qzSocket* client);
  // A client that left, failed or stopped reading: out of the set and freed, with the
  // disconnect event once it had connected.
  void Disconnect(qzSocket* member);
};
