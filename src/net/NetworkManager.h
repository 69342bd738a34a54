// The live-wallpaper link: one TCP connection to the companion process on this machine
// ("localhost", port 38183) carrying JSON messages, each behind a u32 little-endian byte count.
// It exists only in wallpaper mode; it reconnects and pings every 10 seconds and is pumped at the
// end of every Update. What the messages do to the game belongs to the wallpaper routines.
#pragma once
#include <cstdint>
#include <string>

class qzSocket;

class NetworkManager {
 public:
  static NetworkManager* GetInstance();
  NetworkManager() = default;
  ~NetworkManager();
  NetworkManager(const NetworkManager&) = delete;
  NetworkManager& operator=(const NetworkManager&) = delete;

  void Connect();
  // -1 without a socket, else the write's result.
  int64_t SendPacket(const void* bytes, int64_t length);
  void Process();
  void HandleMessage(const char* text);
  // Takes every whole message out of the accumulator and handles it, in order; the bytes of a
  // message not yet whole stay.
  void ProcessAccumulated(std::string& accumulator);

  qzSocket* m_pSocket = nullptr;
  int32_t m_ReadSize = 65536;
  int64_t m_LastPing = 0;
  std::string m_Host = "localhost";
  int32_t m_Port = 38183;
  int64_t m_PingInterval = 10000000;
};

// Creates the instance when there is none and connects it (start-up, in wallpaper mode).
void NetworkManager_Create();
// Pumps the instance, when there is one (the end of Update).
void NetworkManager_Process();
// Destroys the instance (tests; the process end does it otherwise).
void NetworkManager_Destroy();
