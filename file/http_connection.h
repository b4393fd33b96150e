// One TCP connection to the HTTP server, alive for one request: made, used and closed.
#pragma once
#include <cstdint>

#include "platform/sockets.h"

namespace kestrel {

// The pace one fetch must keep, over all its connections (the HEAD's and the GET's): time runs
// in windows of windowMs from the first connection on, and a window in which fewer than
// MinimumBytesPerWindow bytes arrived ends the fetch. A server that keeps sending, however
// slowly, finishes; one that trickles a byte now and then, or says nothing, costs one window,
// whichever of the requests it trickles in.
struct HttpPace {
  static constexpr std::uint32_t MinimumBytesPerWindow = 1024;
  // The window when the socket has no receive time-out of its own to take it from.
  static constexpr std::uint32_t DefaultWindowMs = 30000;

  std::uint32_t windowMs = 0;     // 0 until the first connection has set it
  std::uint32_t windowStart = 0;  // GetTickCount at the start of the current window
  std::uint32_t windowBytes = 0;  // bytes received in it
};

class HttpConnection {
 public:
  // Opens a stream socket and connects it to `server`. Whether that worked is kept: socket()
  // says whether there is a socket at all, error() why the connect failed (0 when it did not).
  // The first connection of a fetch starts its pace: the window is the socket's receive
  // time-out as the platform gives it to a new socket (the handheld's net_timeout), else
  // HttpPace::DefaultWindowMs, and the first window starts once the connect is over.
  HttpConnection(const ce::SOCKADDR_IN& server, HttpPace& pace);
  virtual ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  ce::SOCKET socket() const { return socket_; }
  bool connected() const { return connected_; }
  int error() const { return error_; }
  std::uint32_t windowMs() const { return pace_.windowMs; }

  // Sends all `length` bytes; false when the connection broke or the peer stopped taking them.
  bool sendAll(const char* bytes, std::uint32_t length);
  // At most `length` bytes, as they come: the count, 0 when the server has closed, -1 on a
  // failure (error() then says which). No receive waits past the end of the current window;
  // a window that ends with too few bytes fails it with ce::WsaeTimedOut.
  std::int32_t receive(char* buffer, std::uint32_t length);

 private:
  std::int32_t socket_ = ce::InvalidSocket;
  const ce::SOCKADDR_IN& server_;
  bool connected_ = false;
  int error_ = 0;
  HttpPace& pace_;
};

}  // namespace kestrel
