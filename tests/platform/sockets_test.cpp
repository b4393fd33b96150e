// The handheld's WinSock: the network switch, the time-out and the hosts table of handheld.ini,
// the resolver and inet_addr, and what the socket calls report, against the scripted server of
// the HttpServers fixture. Both builds: under Wine the bytes go through Wine's WinSock.
#include "platform/sockets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/files.h"
#include "platform/handheld/machine.h"
#include "platform/handheld/network.h"
#include "tests/support/handheld_fixture.h"
#include "tests/support/http_servers.h"

namespace {

using kestrel_testing::HttpServers;

std::uint32_t address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  const std::uint8_t bytes[4] = {a, b, c, d};
  std::uint32_t value;
  std::memcpy(&value, bytes, 4);
  return value;
}

ce::SOCKADDR_IN loopback(int port) {
  ce::SOCKADDR_IN to;
  to.sin_family = ce::AfInet;
  to.sin_port = ce::htons(static_cast<ce::WORD>(port));
  to.sin_addr = address(127, 0, 0, 1);
  return to;
}

// hosts takes entries separated by ';', each a name followed by one or more dotted addresses, so
// "a" gets two addresses and "B" gets one.
TEST(NetworkIni, KeysAndTheirMistakes) {
  handheld::Config c;
  std::string error;
  ASSERT_TRUE(handheld::parseConfig("network = off\nnet_timeout = 5\nhosts = a 10.0.0.1 10.0.0.2; B 127.0.0.1\n",
                                    "h.ini", c, error))
      << error;
  EXPECT_FALSE(c.network);
  EXPECT_EQ(c.netTimeoutSeconds, 5);
  ASSERT_EQ(c.hosts.size(), 2u);
  EXPECT_EQ(c.hosts[0].name, "a");
  ASSERT_EQ(c.hosts[0].addresses.size(), 2u);
  EXPECT_EQ(c.hosts[0].addresses[1], (std::array<std::uint8_t, 4>{10, 0, 0, 2}));
  std::string text;
  // configText writes the Config back to text, and parsing that text must give the same network
  // switch, time-out and number of hosts.
  ASSERT_TRUE(handheld::configText(c, "h.ini", text, error));
  handheld::Config back;
  ASSERT_TRUE(handheld::parseConfig(text, "h.ini", back, error)) << error;
  EXPECT_FALSE(back.network);
  EXPECT_EQ(back.netTimeoutSeconds, 5);
  EXPECT_EQ(back.hosts.size(), 2u);

  // Empty text leaves the defaults: network on and a 30-second time-out.
  handheld::Config defaults;
  ASSERT_TRUE(handheld::parseConfig("", "h.ini", defaults, error));
  EXPECT_TRUE(defaults.network);
  EXPECT_EQ(defaults.netTimeoutSeconds, 30);

  // network takes only on or off, the time-out takes plain seconds from 1 to 3600 with no unit,
  // and each address needs exactly four parts of at most 255.
  const std::pair<const char*, const char*> bad[] = {
      {"network = 1\n", "h.ini:1: bad value '1' for network (on or off)"},
      {"net_timeout = 0\n", "h.ini:1: bad value '0' for net_timeout (seconds from 1 to 3600)"},
      {"net_timeout = 1s\n", "h.ini:1: bad value '1s' for net_timeout (seconds from 1 to 3600)"},
      {"hosts = a 1.2.3\n", "h.ini:1: bad address '1.2.3' for host 'a' (A.B.C.D)"},
      {"hosts = a 1.2.3.256\n", "h.ini:1: bad address '1.2.3.256' for host 'a' (A.B.C.D)"},
      {"hosts = a\n", "h.ini:1: host 'a' has no address"},
  };
  for (const auto& [ini, message] : bad) {
    handheld::Config ignored;
    EXPECT_FALSE(handheld::parseConfig(ini, "h.ini", ignored, error)) << ini;
    EXPECT_EQ(error, message);
  }
}

TEST(Sockets, AddressesAndByteOrder) {
  kestrel_testing::TempHandheld handheld;
  // The expected values swap the bytes, so they assume a little-endian host.
  EXPECT_EQ(ce::htons(0x1234), 0x3412);
  EXPECT_EQ(ce::htonl(0x12345678u), 0x78563412u);
  EXPECT_EQ(ce::ntohl(0x78563412u), 0x12345678u);
  EXPECT_EQ(ce::inet_addr("192.168.0.10"), address(192, 168, 0, 10));
  EXPECT_EQ(ce::inet_addr("0.0.0.0"), 0u);
  // Rejected forms: empty text, too few or too many parts, a part above 255, trailing space,
  // letters, an empty part and a four-digit part.
  for (const char* text : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", "a.b.c.d", "1..2.3", "1234.1.1.1"}) {
    EXPECT_EQ(ce::inet_addr(text), ce::InaddrNone) << text;
  }
}

TEST(Sockets, TheResolverAnswersNamesFromTheHostsTableFirst) {
  kestrel_testing::TempHandheld handheld({"Compaq iPAQ H3600", {"Storage Card"}, true,
                                          "hosts = kernels 10.1.2.3 127.0.0.1\n"});
  // Names are matched without regard to case, so "Kernels" finds "kernels"; the addresses come in
  // the order listed, and the list ends with a null pointer.
  const ce::HOSTENT* entry = ce::gethostbyname("Kernels");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->h_addrtype, ce::AfInet);
  EXPECT_EQ(entry->h_length, 4);
  std::uint32_t first, second;
  std::memcpy(&first, entry->h_addr_list[0], 4);
  std::memcpy(&second, entry->h_addr_list[1], 4);
  EXPECT_EQ(first, address(10, 1, 2, 3));
  EXPECT_EQ(second, address(127, 0, 0, 1));
  EXPECT_EQ(entry->h_addr_list[2], nullptr);

  entry = ce::gethostbyname("localhost");
  ASSERT_NE(entry, nullptr);
  std::memcpy(&first, entry->h_addr_list[0], 4);
  EXPECT_EQ(first, address(127, 0, 0, 1));

  // Dotted text is inet_addr's to read, not the resolver's.
  EXPECT_EQ(ce::gethostbyname("127.0.0.1"), nullptr);
  // Each failed lookup leaves WsaHostNotFound as the WinSock error.
  EXPECT_EQ(ce::WSAGetLastError(), static_cast<int>(ce::WsaHostNotFound));
  EXPECT_EQ(ce::gethostbyname("no-such-host.invalid"), nullptr);
  EXPECT_EQ(ce::WSAGetLastError(), static_cast<int>(ce::WsaHostNotFound));
}

TEST(Sockets, AHandheldWithoutNetworkHasNoSocketsAndNoStartUp) {
  kestrel_testing::TempHandheld handheld({"Compaq iPAQ H3600", {"Storage Card"}, true, "network = off\n"});
  ce::WSADATA data;
  // With the network off, WSAStartup returns its error code directly rather than through
  // WSAGetLastError.
  EXPECT_EQ(ce::WSAStartup(0x0101, &data), static_cast<int>(ce::WsaSysNotReady));
  EXPECT_EQ(ce::socket(ce::AfInet, ce::SockStream, 0), ce::InvalidSocket);
  EXPECT_EQ(ce::GetLastError(), static_cast<ce::DWORD>(ce::WsaeNetDown)) << "the last error is WinSock's too";
  EXPECT_EQ(ce::gethostbyname("localhost"), nullptr);
  EXPECT_EQ(ce::WSAGetLastError(), static_cast<int>(ce::WsaeNetDown));
}

// Version 1.0 is refused and 2.2 is accepted but answered with 1.1; the counters show that the
// refused start-up and the failed second clean-up are each counted too, giving two of each.
TEST(Sockets, StartUpAndCleanUp) {
  kestrel_testing::TempHandheld handheld;
  ce::WSADATA data;
  EXPECT_EQ(ce::WSAStartup(0x0001, &data), static_cast<int>(ce::WsaVerNotSupported));
  ASSERT_EQ(ce::WSAStartup(0x0202, &data), 0);
  EXPECT_EQ(data.wVersion, 0x0101) << "the handheld offers 1.1";
  EXPECT_EQ(ce::WSACleanup(), 0);
  EXPECT_EQ(ce::WSACleanup(), ce::SocketError);
  EXPECT_EQ(ce::WSAGetLastError(), static_cast<int>(ce::WsaNotInitialised));
  const handheld::SocketCounters counted = handheld::socketCounters();
  EXPECT_EQ(counted.startups, 2);
  EXPECT_EQ(counted.cleanups, 2);
}

class SocketsWithServers : public ::testing::Test {
 protected:
  // Every test here stops at once, showing the reported problem, if the shared scripted servers
  // failed to start.
  void SetUp() override { ASSERT_TRUE(HttpServers::get().running()) << HttpServers::get().problem(); }
  // A one-second net_timeout keeps each time-out case to about a second.
  kestrel_testing::TempHandheld handheld_{{"Compaq iPAQ H3600", {"Storage Card"}, true, "net_timeout = 1\n"}};
};

TEST_F(SocketsWithServers, AnExchangeAndItsFailures) {
  const ce::SOCKET s = ce::socket(ce::AfInet, ce::SockStream, 0);
  ASSERT_NE(s, ce::InvalidSocket);
  const ce::SOCKADDR_IN to = loopback(HttpServers::get().port("scripted"));
  ASSERT_EQ(ce::connect(s, &to, sizeof to), 0);
  const std::string request = "GET /echo/ HTTP/1.0\r\n\r\n";
  EXPECT_EQ(ce::send(s, request.data(), static_cast<int>(request.size()), 0), static_cast<int>(request.size()));
  std::string answer;
  // A 7-byte buffer forces many recv calls, checking that partial reads add up to the whole
  // answer; the loop ends when recv returns 0 or an error.
  char piece[7];
  for (int n; (n = ce::recv(s, piece, sizeof piece, 0)) > 0;) answer.append(piece, n);
  // The echo path sends the request back as the body: "GET /echo/ HTTP/1.0\r\n\r\n" is 23 bytes,
  // matching Content-Length.
  EXPECT_EQ(answer, "HTTP/1.0 200 OK\r\nContent-Length: 23\r\n\r\n" + request);
  EXPECT_EQ(ce::closesocket(s), 0);
  // A closed socket is no longer a socket, so closing it again fails with WsaeNotSock, and so does
  // a recv on it.
  EXPECT_EQ(ce::closesocket(s), ce::SocketError);
  EXPECT_EQ(ce::WSAGetLastError(), static_cast<int>(ce::WsaeNotSock));
  EXPECT_EQ(ce::recv(s, piece, 1, 0), ce::SocketError);

  // A port nobody listens on refuses; a silent server costs the time-out, then recv fails.
  const ce::SOCKET refused = ce::socket(ce::AfInet, ce::SockStream, 0);
  const ce::SOCKADDR_IN nobody = loopback(1);
  EXPECT_EQ(ce::connect(refused, &nobody, sizeof nobody), ce::SocketError);
  EXPECT_EQ(ce::WSAGetLastError(), static_cast<int>(ce::WsaeConnRefused));
  ce::closesocket(refused);

  const ce::SOCKET silent = ce::socket(ce::AfInet, ce::SockStream, 0);
  ASSERT_EQ(ce::connect(silent, &to, sizeof to), 0);
  const std::string hush = "GET /silent/ HTTP/1.0\r\n\r\n";
  ce::send(silent, hush.data(), static_cast<int>(hush.size()), 0);
  // The silent path accepts the request but never answers, so recv waits out the one-second
  // time-out and then fails with WsaeTimedOut.
  EXPECT_EQ(ce::recv(silent, piece, sizeof piece, 0), ce::SocketError);
  EXPECT_EQ(ce::WSAGetLastError(), static_cast<int>(ce::WsaeTimedOut));
  ce::closesocket(silent);

  const ce::SOCKET unanswered = ce::socket(ce::AfInet, ce::SockStream, 0);
  const ce::SOCKADDR_IN blackhole = loopback(HttpServers::get().port("blackhole"));
  // The blackhole server never completes the connection, so connect itself fails after the
  // time-out.
  EXPECT_EQ(ce::connect(unanswered, &blackhole, sizeof blackhole), ce::SocketError);
  EXPECT_EQ(ce::WSAGetLastError(), static_cast<int>(ce::WsaeTimedOut));
  ce::closesocket(unanswered);
  // Every socket here was closed, the failed ones included, so none remain open.
  EXPECT_EQ(handheld::socketCounters().open, 0u);
}

TEST_F(SocketsWithServers, TheReceiveTimeOutStartsAtTheNetworkTimeOut) {
  const ce::SOCKET s = ce::socket(ce::AfInet, ce::SockStream, 0);
  ASSERT_NE(s, ce::InvalidSocket);
  ce::DWORD ms = 0;
  int length = sizeof ms;
  // SO_RCVTIMEO starts at net_timeout converted to milliseconds: 1 second gives 1000.
  ASSERT_EQ(ce::getsockopt(s, ce::SolSocket, ce::SoRcvTimeo, reinterpret_cast<char*>(&ms), &length), 0);
  EXPECT_EQ(ms, 1000u) << "net_timeout = 1";
  EXPECT_EQ(length, 4);
  const ce::DWORD shorter = 250;
  // Setting the option replaces the starting value for this socket, and reading it back shows 250.
  ASSERT_EQ(ce::setsockopt(s, ce::SolSocket, ce::SoRcvTimeo, reinterpret_cast<const char*>(&shorter), sizeof shorter), 0);
  ASSERT_EQ(ce::getsockopt(s, ce::SolSocket, ce::SoRcvTimeo, reinterpret_cast<char*>(&ms), &length), 0);
  EXPECT_EQ(ms, 250u);
  // A silent server: the shortened wait runs out as the long one does.
  const ce::SOCKADDR_IN to = loopback(HttpServers::get().port("scripted"));
  ASSERT_EQ(ce::connect(s, &to, sizeof to), 0);
  const std::string hush = "GET /silent/ HTTP/1.0\r\n\r\n";
  ce::send(s, hush.data(), static_cast<int>(hush.size()), 0);
  char piece[4];
  EXPECT_EQ(ce::recv(s, piece, sizeof piece, 0), ce::SocketError);
  EXPECT_EQ(ce::WSAGetLastError(), static_cast<int>(ce::WsaeTimedOut));

  // Options the handheld does not have, and buffers too small for a DWORD.
  EXPECT_EQ(ce::setsockopt(s, ce::SolSocket, 0x0080, reinterpret_cast<const char*>(&shorter), sizeof shorter),
            ce::SocketError);
  // An option the handheld lacks fails with WsaeNoProtoOpt rather than being ignored.
  EXPECT_EQ(ce::WSAGetLastError(), static_cast<int>(ce::WsaeNoProtoOpt));
  EXPECT_EQ(ce::setsockopt(s, ce::SolSocket, ce::SoRcvTimeo, reinterpret_cast<const char*>(&shorter), 2),
            ce::SocketError);
  EXPECT_EQ(ce::WSAGetLastError(), static_cast<int>(ce::WsaeFault));
  // A 2-byte length is too short for the DWORD value, so both getsockopt and setsockopt fail with
  // WsaeFault.
  length = 2;
  EXPECT_EQ(ce::getsockopt(s, ce::SolSocket, ce::SoRcvTimeo, reinterpret_cast<char*>(&ms), &length), ce::SocketError);
  EXPECT_EQ(ce::WSAGetLastError(), static_cast<int>(ce::WsaeFault));
  // After closesocket the handle is invalid, so setting an option on it fails with WsaeNotSock.
  EXPECT_EQ(ce::closesocket(s), 0);
  EXPECT_EQ(ce::setsockopt(s, ce::SolSocket, ce::SoRcvTimeo, reinterpret_cast<const char*>(&shorter), sizeof shorter),
            ce::SocketError);
  EXPECT_EQ(ce::WSAGetLastError(), static_cast<int>(ce::WsaeNotSock));
}

}  // namespace
