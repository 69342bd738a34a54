// The live-wallpaper link against a companion written on the system's sockets.
#include "NetFixture.h"
#include "VirtualClock.h"
#include "net/NetworkManager.h"

namespace {

using namespace std::string_literals;

std::string Message(const std::string& json) { return U32(uint32_t(json.size())) + json; }

class WallpaperLink : public Net {
 public:
  // A link connected to a companion on the port; the companion's end.
  Peer Connect(Listener& listener, int port) {
    m_link.m_Port = port;
    m_link.Connect();
    return listener.Accept();
  }
  NetworkManager m_link;
};

TEST_F(WallpaperLink, PingsAndHandlesWholeMessagesInOrder) {
  VirtualClock clock;
  Listener listener(0);
  const int listenerPort = listener.Port();
  Peer companion = Connect(listener, listenerPort);
  ASSERT_GE(companion.fd(), 0);
  EXPECT_EQ(m_link.m_Host, "localhost");
  EXPECT_EQ(m_link.m_Port, listenerPort);
  VirtualClock::Advance(10'000'000);
  m_link.Process();
  EXPECT_EQ(companion.Receive(20), Message(R"({"type": "ping"})"));
  LogCapture log;
  companion.Send(Message(R"({"type":"config_update","value":{"a":1}})") + Message(R"({"type":"subscription_data","value":{}})"));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  m_link.Process();
  EXPECT_EQ(log.Count("NetworkManager::Process, processing message of"), 2u);
  EXPECT_LT(log.Text().find("config_update"), log.Text().find("subscription_data"));
  // A message whose length announces more than arrived this frame is dropped.
  companion.Send(U32(100) + R"({"type":"config_update")");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  m_link.Process();
  EXPECT_EQ(log.Count("NetworkManager::Process, processing message of"), 2u);
}

TEST_F(WallpaperLink, BadMessagesRaiseAndAConfigWithoutHolderRaisesNothing) {
  EXPECT_EQ(Raised([&] { m_link.HandleMessage("{not json"); }), "JSON parse error of packet.");
  EXPECT_EQ(Raised([&] { m_link.HandleMessage("[1, 2]"); }), "Unsupported structure of packet.");
  // No configuration holder exists on this platform, so even a value that is not a struct is
  // simply ignored.
  EXPECT_EQ(Raised([&] { m_link.HandleMessage(R"({"type":"config_update","value":3})"); }), "");
  EXPECT_EQ(Raised([&] { m_link.HandleMessage(R"({"type":"config_reset"})"); }), "");
  EXPECT_EQ(Raised([&] { m_link.HandleMessage(R"({"type":"connected","value":{}})"); }), "");
  EXPECT_EQ(Raised([&] { m_link.HandleMessage(R"({"type":"other"})"); }), "");
}

TEST_F(WallpaperLink, WithoutACompanionItRetriesEveryTenSeconds) {
  VirtualClock clock;
  LogCapture log;
  EXPECT_EQ(NetworkManager().m_Port, 38183);
  m_link.m_Port = 27502;
  m_link.Connect();
  EXPECT_EQ(log.Count("Connecting to localhost:27502..."), 1u);
  m_link.Process();
  m_link.Process();
  EXPECT_EQ(log.Count("Connecting to localhost:27502..."), 1u);  // not before ten seconds
  // Each interval either finds the socket gone (a refused connect or a failed ping dropped it)
  // and connects again, or pings: a minute gives several attempts.
  for (int i = 0; i < 6; ++i) {
    VirtualClock::Advance(10'000'000);
    m_link.Process();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(log.Count("Connecting to localhost:27502..."), 3u) << log.Text();
}

TEST_F(WallpaperLink, SendPacketWritesTheLengthThenTheText) {
  EXPECT_EQ(m_link.SendPacket("x", 1), -1);  // no socket
  Listener listener(0);
  const int listenerPort = listener.Port();
  Peer companion = Connect(listener, listenerPort);
  EXPECT_EQ(m_link.SendPacket("{}", 2), 6);
  EXPECT_EQ(companion.Receive(6), "\x02\0\0\0{}"s);
}

}  // namespace
