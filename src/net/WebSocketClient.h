// The client side of a WebSocket connection (sockets of type 6 and 7): the upgrade request, the
// reply check, masked frames out and reassembled messages in, over a plain stream on the socket
// or a TLS stream. Main thread only, driven by the socket's state machine and its reads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/WebSocket.h"

class qzSocket;

// What the client reads from and writes to.
class WebSocketStream {
 public:
  virtual ~WebSocketStream() = default;
  // 0 in progress, 1 done, 2 failed.
  virtual int ConnectStep() = 0;
  // Bytes read, or 0 or less when nothing was.
  virtual int64_t Read(void* buffer, int64_t size) = 0;
  virtual bool Available() = 0;
  // Bytes waiting to be read now (an upper bound where the stream decrypts).
  virtual int64_t Waiting() = 0;
  // Bytes the stream took.
  virtual int64_t Write(const void* bytes, int64_t length) = 0;
};

// Straight onto the socket's descriptor.
class RawWebSocketClientStream : public WebSocketStream {
 public:
  explicit RawWebSocketClientStream(qzSocket* socket) : m_pSocket(socket) {}
  int ConnectStep() override { return 1; }
  int64_t Read(void* buffer, int64_t size) override;
  bool Available() override;
  int64_t Waiting() override;
  int64_t Write(const void* bytes, int64_t length) override;

 private:
  qzSocket* m_pSocket;
};

class RawWebSocketClient {
 public:
  // Takes the stream; the protocol text stays the caller's and must outlive the client.
  RawWebSocketClient(int32_t socketId, const WebSocketURL& url, WebSocketStream* stream, const char* protocol);
  virtual ~RawWebSocketClient();
  RawWebSocketClient(const RawWebSocketClient&) = delete;
  RawWebSocketClient& operator=(const RawWebSocketClient&) = delete;

  // 0 in progress, 1 open, 2 failed.
  virtual int Update();
  // Updates every 50 ms until the open ends or ms milliseconds passed (0 then); negative ms waits
  // without limit.
  virtual int WaitForConnection(int32_t ms);
  virtual bool SendMessage(const uint8_t* bytes, size_t length, bool text);
  // True with the next whole message; its bytes stay valid until the next call.
  virtual bool ReceiveMessage(const uint8_t** bytes, int64_t* length, bool* text);
  virtual bool IsClosed() { return m_Closed; }
  // Starts one frame's reading: until the next call, ReceiveMessage reads from the stream no
  // more than what is waiting now, so a peer that keeps sending cannot hold the frame.
  void BeginReadPass();

  // Messages above this many bytes are dropped with a warning, as a WebSocket server's are.
  void SetMaxMessageSize(int64_t size) { m_MaxMessage = size; }

  // The upgrade request this client sends (its key is made when the client is).
  const std::string& UpgradeRequest() const { return m_Request; }
  bool HandshakeDone() const { return m_HandshakeDone; }

 private:
  void FlushSend();
  bool ReadMore();
  // Parses whole frames from the receive buffer: true once a message is complete.
  bool ParseFrames();
  void SendControl(uint8_t opcode);
  // A masked close frame with the status.
  void SendClose(uint16_t status);

  int32_t m_SocketId;
  WebSocketURL m_URL;
  WebSocketStream* m_pStream;
  const char* m_pProtocol;
  bool m_StreamConnected = false;
  bool m_RequestSent = false;
  bool m_HandshakeDone = false;
  bool m_Closed = false;
  std::string m_Request;
  std::vector<uint8_t> m_Receive;
  size_t m_Received = 0;  // bytes in m_Receive
  size_t m_Start = 0;     // parsed up to here; the tail moves to the front before the next read
  const uint8_t* m_pReady = nullptr;  // a single-frame message, in place in m_Receive
  int64_t m_ReadyLength = 0;
  std::vector<uint8_t> m_Message;
  bool m_MessageText = false;
  bool m_MessageComplete = false;
  bool m_Dropping = false;  // the rest of an oversize fragmented message is being skipped
  uint64_t m_Skip = 0;      // bytes of an oversize frame still to arrive and be skipped
  int64_t m_MaxMessage = INT64_MAX;
  int64_t m_ReadBudget = -1;  // bytes this pass may still read; negative without a limit
  std::vector<uint8_t> m_Send;
};

struct ssl_st;
struct ssl_ctx_st;
struct bio_st;
struct ssl_method_st;
struct x509_store_ctx_st;

// TLS over the socket through a memory BIO pair, so the socket stays non-blocking and the
// handshake advances one step per frame. Peer verification is always on.
class RawWebSocketClientSSLStream : public WebSocketStream {
 public:
  static constexpr int kBufferSize = 65536;
  RawWebSocketClientSSLStream(qzSocket* socket, const char* host);
  ~RawWebSocketClientSSLStream() override;
  int ConnectStep() override;
  int64_t Read(void* buffer, int64_t size) override;
  bool Available() override;
  int64_t Waiting() override;
  int64_t Write(const void* bytes, int64_t length) override;

 private:
  int Begin();
  void PumpIn();
  void FlushOut();

  qzSocket* m_pSocket;
  std::string m_Host;
  ssl_st* m_pSSL = nullptr;
  bio_st* m_pNetwork = nullptr;
  uint8_t* m_pIn = nullptr;
  int32_t m_InUsed = 0;
  uint8_t* m_pOut = nullptr;
  int32_t m_OutUsed = 0;
  int64_t m_Start = 0;
};

WebSocketStream* WebSocket_CreateTLSStream(qzSocket* socket, const char* host);

// The shared TLS client context: null (after logging why) when it cannot be made.
ssl_ctx_st* Network_CreateSSLContext();
// Tests replace the maker to see a stream without a context.
extern ssl_ctx_st* (*g_pfnCreateSSLContext)();
// The library call the maker starts with (SSL_CTX_new); tests make it fail.
extern ssl_ctx_st* (*g_pfnNewSSLContext)(const ssl_method_st* method);
// Streams holding the shared context.
int32_t WebSocket_SSLContextUses();
// The shared context's certificate check: 1 accepts the peer, 0 rejects it.
int verifySSLCertificateChainApple(x509_store_ctx_st* store, void* arg);
