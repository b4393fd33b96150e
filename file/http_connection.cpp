/*
 * Carries one HTTP request's bytes over a TCP connection, with failures kept in error_ instead of
 * thrown. The constructor creates and connects the socket, sendAll writes a buffer in pieces, and
 * receive reads while enforcing a minimum transfer rate. That rate is measured over windows kept
 * in an HttpPace shared by reference, so the window can carry over from one connection to the
 * next. The first connection for a pace fixes the window's length and starts it once connect has
 * returned.
 */
#include "file/http_connection.h"

#include <algorithm>

#include "platform/system.h"

namespace kestrel {

HttpConnection::HttpConnection(const ce::SOCKADDR_IN& server, HttpPace& pace) : server_(server), pace_(pace) {
  socket_ = ce::socket(ce::AfInet, ce::SockStream, 0);
  if (socket_ == ce::InvalidSocket) {
    error_ = ce::WSAGetLastError();
    return;
  }
  // A windowMs of 0 means no connection has set up this pace yet.
  const bool first = pace_.windowMs == 0;
  if (first) {
    ce::DWORD timeout = 0;
    int length = static_cast<int>(sizeof timeout);
    const bool known =
        ce::getsockopt(socket_, ce::SolSocket, ce::SoRcvTimeo, reinterpret_cast<char*>(&timeout), &length) == 0;
    // The window's length is the socket's existing receive timeout when that can be read and is
    // non-zero, else DefaultWindowMs.
    pace_.windowMs = known && timeout > 0 ? timeout : HttpPace::DefaultWindowMs;
  }
  connected_ = ce::connect(socket_, &server_, static_cast<int>(sizeof server_)) == 0;
  if (!connected_) error_ = ce::WSAGetLastError();
  // The first window starts after connect returns, so the time spent connecting is not counted
  // against the rate.
  if (first) {
    pace_.windowStart = ce::GetTickCount();
    pace_.windowBytes = 0;
  }
}

HttpConnection::~HttpConnection() {
  if (socket_ != ce::InvalidSocket) ce::closesocket(socket_);
}

bool HttpConnection::sendAll(const char* bytes, std::uint32_t length) {
  while (length > 0) {
    // At most 65536 bytes go to each send. A send that returns 0 is recorded as WsaeConnAborted.
    const int piece = static_cast<int>(std::min<std::uint32_t>(length, 0x10000));
    const int sent = ce::send(socket_, bytes, piece, 0);
    if (sent <= 0) {
      error_ = sent < 0 ? ce::WSAGetLastError() : static_cast<int>(ce::WsaeConnAborted);
      return false;
    }
    bytes += sent;
    length -= static_cast<std::uint32_t>(sent);
  }
  return true;
}

std::int32_t HttpConnection::receive(char* buffer, std::uint32_t length) {
  for (;;) {
    const std::uint32_t now = ce::GetTickCount();
    // Unsigned subtraction keeps elapsed right across a wrap of the tick count.
    const std::uint32_t elapsed = now - pace_.windowStart;
    // When the window has run out with fewer than MinimumBytesPerWindow bytes in it, receive fails
    // as timed out. Otherwise a new window starts now and the loop tries again.
    if (elapsed >= pace_.windowMs) {
      if (pace_.windowBytes < HttpPace::MinimumBytesPerWindow) {
        error_ = ce::WsaeTimedOut;
        return -1;
      }
      pace_.windowStart = now;
      pace_.windowBytes = 0;
      continue;
    }
    // No receive waits past the end of the window: a byte that comes later counts for nothing.
    const ce::DWORD wait = pace_.windowMs - elapsed;
    ce::setsockopt(socket_, ce::SolSocket, ce::SoRcvTimeo, reinterpret_cast<const char*>(&wait),
                   static_cast<int>(sizeof wait));
    const int got = ce::recv(socket_, buffer, static_cast<int>(std::min<std::uint32_t>(length, 0x7FFFFFFF)), 0);
    if (got < 0) {
      const int error = ce::WSAGetLastError();
      // The wait ran out: whether that ends the connection is the window's to say.
      if (error == ce::WsaeTimedOut) continue;
      error_ = error;
      return -1;
    }
    // A return of 0 (the peer closed) is passed on as 0 bytes.
    pace_.windowBytes += static_cast<std::uint32_t>(got);
    return got;
  }
}

}  // namespace kestrel
