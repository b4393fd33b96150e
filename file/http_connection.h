// One TCP connection to the HTTP server, alive for one request: made, used and closed.
#pragma once
#include <cstdint>

#include "platform/sockets.h"

namespace kestrel {

class HttpConnection {
 public:
  // A connection that receives fewer than this many bytes in one window fails.
  static constexpr std::uint32_t MinimumBytesPerWindow = 1024;
  // The window when the socket has no receive time-out of its own to take it from.
  static constexpr std::uint32_t DefaultWindowMs = 30000;

  // Opens a stream socket and connects it to `server`. Whether that worked is kept: socket()
  // says whether there is a socket at all, error() why the connect failed (0 when it did not).
  // The first window starts once the connection is made.
  explicit HttpConnection(const ce::SOCKADDR_IN& server);
  virtual ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  ce::SOCKET socket() const { return socket_; }
  bool connected() const { return connected_; }
  int error() const { return error_; }
  // The length of a window: the socket's receive time-out as the platform gave it to a new
  // socket (the handheld's net_timeout), else DefaultWindowMs.
  std::uint32_t windowMs() const { return windowMs_; }

  // Sends all `length` bytes; false when the connection broke or the peer stopped taking them.
  bool sendAll(const char* bytes, std::uint32_t length);
  // At most `length` bytes, as they come: the count, 0 when the server has closed, -1 on a
  // failure (error() then says which). The time a receive may wait is bounded as a whole, not
  // per call: time is cut into windows of windowMs(), and a window in which fewer than
  // MinimumBytesPerWindow bytes arrived ends the connection with ce::WsaeTimedOut. A server that
  // keeps sending, however slowly, finishes; one that trickles a byte now and then, or says
  // nothing, costs one window.
  std::int32_t receive(char* buffer, std::uint32_t length);

 private:
  std::int32_t socket_ = ce::InvalidSocket;
  const ce::SOCKADDR_IN& server_;
  bool connected_ = false;
  int error_ = 0;
  std::uint32_t windowMs_ = DefaultWindowMs;
  std::uint32_t windowStart_ = 0;  // GetTickCount at the start of the current window
  std::uint32_t windowBytes_ = 0;  // bytes received in it
};

}  // namespace kestrel
