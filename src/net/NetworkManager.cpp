/*
 * Keeps one TCP link open and exchanges JSON messages over it, each led by its length. The free
 * functions own a single instance and forward to it. Process pings and reconnects on a timer,
 * reads what has arrived and hands it to ProcessAccumulated, which cuts out whole messages for
 * HandleMessage; that one picks a wallpaper routine by the message's "type". A null m_pSocket
 * means there is no link, and Connect opens a new one only in that state.
 */
#include "net/NetworkManager.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "builtins/Function_Misc.h"
#include "foundation/formats/JSON.h"
#include "foundation/system/DebugConsole.h"
#include "foundation/system/Time.h"
#include "foundation/values/ObjectBase.h"
#include "foundation/values/RValue.h"
#include "net/Handshake.h"
#include "net/Network.h"
#include "net/qzSocket.h"
#include "vm/VM_Error.h"
#include "vm/VM_Exception.h"

namespace {

NetworkManager* g_pNetworkManager = nullptr;

constexpr char kPing[] = "{\"type\": \"ping\"}";

}  // namespace

NetworkManager* NetworkManager::GetInstance() { return g_pNetworkManager; }

NetworkManager::~NetworkManager() { delete m_pSocket; }

void NetworkManager::Connect() {
  // With a socket present this does nothing, which lets Process call it before every ping.
  if (m_pSocket) return;
  m_pSocket = new qzSocket(eSocketType_tcp, INT32_MAX);
  Network_EnsureInterfaces();
  m_pSocket->AllocReceiveBuffer(m_ReadSize);
  m_pSocket->Create();
  KV_LOG("Connecting to %s:%i...\n", m_Host.c_str(), m_Port);
  // The asynchronous setting is shared with the game's own sockets, so it is switched on for this
  // one call and put back at once. With it on, Connect returns without waiting for the other end.
  const bool saved = g_network_async_connect;
  g_network_async_connect = true;
  const int r = m_pSocket->Connect(m_Host.c_str(), m_Port);
  g_network_async_connect = saved;
  if (r < 0) {
    KV_LOG("Error connecting socket to %s:%i. Error code: %i, errno: %i!\n", m_Host.c_str(), m_Port, r, errno);
    // Back to null, so that the next ping interval tries again.
    delete m_pSocket;
    m_pSocket = nullptr;
  }
}

int64_t NetworkManager::SendPacket(const void* bytes, int64_t length) {
  if (!m_pSocket) return -1;
  if (length < 0 || length > INT32_MAX) return -1;
  // Length and payload go out in one write. The 16-character ping becomes 10 00 00 00 and the
  // text, 20 bytes in all, and the write's result counts those four extra bytes.
  std::vector<uint8_t> message(size_t(length) + 4);
  Net_WriteU32(message.data(), uint32_t(length));
  if (length) memcpy(message.data() + 4, bytes, size_t(length));
  const int64_t r = m_pSocket->Write(message.data(), int64_t(message.size()));
  if (r < 0) KV_LOG("Error sending packet. Error code: %i!\n", int(r));
  return r;
}

void NetworkManager::Process() {
  const int64_t now = Time_GetMicroseconds();
  if (now - m_LastPing >= m_PingInterval) {
    m_LastPing = now;
    Connect();
    // The terminating NUL is not sent. A failed send drops the socket, and a new one is opened one
    // interval later at the earliest.
    if (m_pSocket && SendPacket(kPing, sizeof kPing - 1) < 0) {
      delete m_pSocket;
      m_pSocket = nullptr;
    }
  }
  // Asking first avoids allocating the read buffer in frames where nothing is waiting.
  if (!m_pSocket || m_pSocket->Available() <= 0) return;
  std::string accumulator;
  std::vector<char> buffer(static_cast<size_t>(m_ReadSize));
  for (;;) {
    memset(buffer.data(), 0, buffer.size());
    const int64_t n = m_pSocket->Read(buffer.data(), m_ReadSize);
    KV_LOG("NetworkManager::Process, read %i bytes.\n", int(n));
    if (n <= 0) break;
    accumulator.append(buffer.data(), size_t(n));
    // Handling follows every read, so a message split between two reads is completed by the next
    // one in the same call.
    ProcessAccumulated(accumulator);
  }
  // A message that has not fully arrived by now is dropped with the accumulator.
}

void NetworkManager::ProcessAccumulated(std::string& accumulator) {
  size_t at = 0;
  while (accumulator.size() - at >= 4) {
    const uint64_t count = Net_ReadU32(reinterpret_cast<const uint8_t*>(accumulator.data() + at));
    // With 30 bytes held and a first count of 16, that message uses 20 bytes; if the next count is
    // 12, only 6 of its bytes are there, so the loop stops and 10 bytes stay. The sum is unsigned
    // 64-bit, so a huge count cannot wrap.
    if (uint64_t(accumulator.size() - at - 4) < count) break;
    const std::string text = accumulator.substr(at + 4, size_t(count));
    at += 4 + size_t(count);
    KV_LOG("NetworkManager::Process, processing message of %i bytes: %s.\n", int(count), text.c_str());
    // A malformed message raises its error and is otherwise ignored: the report goes to the
    // console, the link and the game go on.
    try {
      HandleMessage(text.c_str());
    } catch (const QZKVLException& e) {
      VM_LogCaughtException(&e.m_Value);
    }
  }
  accumulator.erase(0, at);
}

void NetworkManager::HandleMessage(const char* text) {
  RValue message = {{.v64 = 0}, 0, VALUE_UNDEFINED};
  if (!ParseJSONToRValue(&message, text)) {
    // The value is freed before the error is raised, because raising can leave this method by an
    // exception, which ProcessAccumulated catches.
    RValue_Free(&message);
    RaiseError("JSON parse error of packet.");
    return;
  }
  if (RValue_Kind(&message) != VALUE_OBJECT || !message.pObj) {
    RValue_Free(&message);
    RaiseError("Unsupported structure of packet.");
    return;
  }
  const RValue* typeValue = message.pObj->FindMember("type");
  // The text pointer belongs to the message, so the message is freed only after the comparisons. A
  // missing or non-string type stays null and matches no branch.
  const char* type = typeValue && RValue_Kind(typeValue) == VALUE_STRING ? RValue_GetString(typeValue) : nullptr;
  const RValue* value = message.pObj->FindMember("value");
  if (type && !strcmp(type, "config_update")) {
    Wallpaper_ApplyConfig(value ? value : &g_undefinedRV);
  } else if (type && !strcmp(type, "config_reset")) {
    Wallpaper_ResetConfig();
  } else if (type && !strcmp(type, "subscription_data")) {
    Wallpaper_ApplySubscriptionData(value ? value : &g_undefinedRV);
  } else if (type && !strcmp(type, "connected")) {
    // The configuration is optional here, and is applied before the three sends.
    if (value) Wallpaper_ApplyConfig(value);
    Wallpaper_SendStoredTextA();
    Wallpaper_SendConfig();
    Wallpaper_SendStoredTextB();
  }
  RValue_Free(&message);
}

void NetworkManager_Create() {
  // A repeated call keeps the existing instance and its link.
  if (!g_pNetworkManager) g_pNetworkManager = new NetworkManager;
  g_pNetworkManager->Connect();
}

void NetworkManager_Process() {
  if (g_pNetworkManager) g_pNetworkManager->Process();
}

void NetworkManager_Destroy() {
  delete g_pNetworkManager;
  g_pNetworkManager = nullptr;
}
