// The HTTP source. Requests are HTTP/1.0 without keep-alive: every request is one connection
// that the server closes after its answer. Response headers are read into one buffer of
// HeaderLimit bytes and parsed as a whole, so a field falls where it falls, whatever pieces
// recv hands out.
#include "file/http_file_manager.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "file/http_connection.h"
#include "platform/files.h"
#include "platform/text.h"

namespace kestrel {

namespace {

constexpr char MethodGet[] = "GET ";
constexpr char MethodHead[] = "HEAD ";
constexpr char Protocol[] = " HTTP/1.0\r\nHOST: ";
constexpr char Trailer[] = "\r\nUser-Agent: KESTREL/ZERO(1st impact; Windows CE; ARM)\r\n\r\n";
constexpr std::int32_t StatusOk = 200;
// Answers to a HEAD from servers that only know GET: they say nothing about the file.
constexpr std::int32_t StatusMethodNotAllowed = 405;
constexpr std::int32_t StatusNotImplemented = 501;
// A header value quoted in a console line is cut to this many bytes.
constexpr std::size_t QuotedBytes = 120;

template <typename Char>
Char lowered(Char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
}

template <typename Char>
bool equalNoCase(std::basic_string_view<Char> a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowered(a[i]) != static_cast<Char>(lowered(b[i]))) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::u16string_view trimmed(std::u16string_view s) {
  while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
  return s;
}

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
bool isScheme(std::u16string_view s) {
  if (s.empty() || !isLetter(s[0])) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char16_t c) { return isLetter(c) || isDigit(c) || c == u'+' || c == u'-' || c == u'.'; });
}

// Host names and dotted addresses: letters, digits, '-', '.' and '_'.
bool isHostName(std::u16string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char16_t c) { return isLetter(c) || isDigit(c) || c == u'-' || c == u'.' || c == u'_'; });
}

// Bytes that stand for themselves in a request target: RFC 3986's unreserved characters, its
// sub-delimiters, ':', '@' and '/'. Everything else, '%' included, goes as %XX.
bool keptInTarget(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

// Appends `bytes` percent-encoded to `out` (capacity bytes, NUL kept free); `length` counts
// every byte of the target, also those that no longer fit.
void appendEncoded(std::string_view bytes, char* out, std::uint32_t capacity, std::uint32_t& length) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    const char escaped[3] = {'%', Hex[c >> 4], Hex[c & 15]};
    const std::string_view piece = keptInTarget(c) ? std::string_view(&ch, 1) : std::string_view(escaped, 3);
    for (char p : piece) {
      if (length + 1 < capacity) out[length] = p;
      ++length;
    }
  }
}

enum class Conversion { Ok, TooLong, NoByte };

// `text` in the handheld's code page, NUL-terminated in `out` of `capacity` bytes; `needed`
// is the size that takes, terminator included. A character the code page has no byte for is
// refused, never replaced by the default character (a name with '?' in it is another
// request), and so is a near match ("best fit").
Conversion toCodePage(std::u16string_view text, char* out, std::uint32_t capacity, std::uint32_t& needed) {
  needed = 1;
  out[0] = '\0';
  if (text.empty()) return Conversion::Ok;
  if (text.size() > 0x10000) {
    needed = 0xFFFFFFFFu;
    return Conversion::TooLong;
  }
  const int chars = static_cast<int>(text.size());
  ce::BOOL usedDefault = ce::False;
  // UTF-8 represents everything, and the platform refuses to say whether it used a default.
  ce::BOOL* askDefault = ce::GetACP() == ce::CpUtf8 ? nullptr : &usedDefault;
  const int need =
      ce::WideCharToMultiByte(ce::CpAcp, ce::WcNoBestFitChars, text.data(), chars, nullptr, 0, nullptr, askDefault);
  if (need <= 0 || usedDefault) return Conversion::NoByte;
  needed = static_cast<std::uint32_t>(need) + 1;
  if (needed > capacity) return Conversion::TooLong;
  const int written = ce::WideCharToMultiByte(ce::CpAcp, ce::WcNoBestFitChars, text.data(), chars, out,
                                              static_cast<int>(capacity), nullptr, askDefault);
  // A NUL byte would end the name early: "a\0b" is not "a".
  if (written != need || usedDefault || std::memchr(out, '\0', static_cast<std::size_t>(written)) != nullptr) {
    out[0] = '\0';
    return Conversion::NoByte;
  }
  out[written] = '\0';
  return Conversion::Ok;
}

// Where the header ends: the byte after its empty line (CR LF CR LF, or LF LF from servers
// that end lines with LF alone); 0 while it has not ended.
std::uint32_t headerEnd(const char* bytes, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    if (bytes[i] != '\n') continue;
    if (i + 1 < count && bytes[i + 1] == '\n') return i + 2;
    if (i + 2 < count && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') return i + 3;
  }
  return 0;
}

// A header text fit for a console line: cut, control bytes shown as '?'.
struct Quoted {
  explicit Quoted(std::string_view text) {
    const std::size_t n = std::min(text.size(), QuotedBytes);
    for (std::size_t i = 0; i < n; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      bytes[i] = c < 0x20 || c == 0x7F ? '?' : text[i];
    }
    bytes[n] = '\0';
  }
  char bytes[QuotedBytes + 1];
};

void addressBytes(std::uint32_t address, std::uint8_t (&bytes)[4]) { std::memcpy(bytes, &address, 4); }

}  // namespace

int HttpFileManager::builtInStartup(ce::WORD version, ce::WSADATA* data) {
  *data = ce::WSADATA{};
  data->wVersion = version;
  data->wHighVersion = version;
  data->iMaxSockets = 10;
  data->iMaxUdpDg = 0;
  data->lpVendorInfo = nullptr;
  return 0;
}

int HttpFileManager::builtInCleanup() { return 0; }

HttpFileManager::HttpFileManager(ConsoleSlot console, const ce::OSVERSIONINFOW& version) : FileManager(console) {
  this->console().print(u"FileManager: HTTP\n");
  const bool winsockStartup =
      version.dwMajorVersion > 3 || (version.dwMajorVersion == 3 && version.dwMinorVersion >= 11);
  startup_ = winsockStartup ? &ce::WSAStartup : &builtInStartup;
  cleanup_ = winsockStartup ? &ce::WSACleanup : &builtInCleanup;
}

HttpFileManager::~HttpFileManager() {
  body_.reset();
  for (; started_ > 0; --started_) cleanup_();
}

bool HttpFileManager::parseRoot(const char16_t* directory, ce::WORD& port) {
  const char16_t* url = directory ? directory : u"";
  hostName_[0] = '\0';
  rootPath_[0] = '\0';
  // Spaces around the url are a slip of the pen, not part of it.
  const std::u16string_view text = trimmed(std::u16string_view(url));
  const std::size_t schemeEnd = text.find(u"://");
  if (schemeEnd == std::u16string_view::npos || !isScheme(text.substr(0, schemeEnd))) {
    console().print(u"%s: not an http:// url.\n", url);
    return false;
  }
  if (!equalNoCase(text.substr(0, schemeEnd), "http")) {
    console().print(u"%s: only http:// urls are read.\n", url);
    return false;
  }
  const std::u16string_view rest = text.substr(schemeEnd + 3);
  const std::size_t slash = rest.find(u'/');
  const std::u16string_view authority = rest.substr(0, slash);
  std::u16string_view path = slash == std::u16string_view::npos ? std::u16string_view() : rest.substr(slash);
  const std::size_t colon = authority.find(u':');
  const std::u16string_view host = authority.substr(0, colon);
  if (host.empty()) {
    console().print(u"%s: no server in the url.\n", url);
    return false;
  }
  if (!isHostName(host)) {
    console().print(u"%s: the server name may hold letters, digits, '-', '.' and '_' only.\n", url);
    return false;
  }
  if (host.size() >= HostBytes) {
    console().print(u"%s: server name longer than %u characters.\n", url, HostBytes - 1);
    return false;
  }
  for (std::size_t i = 0; i < host.size(); ++i) hostName_[i] = static_cast<char>(host[i]);
  hostName_[host.size()] = '\0';

  port = 80;
  if (colon != std::u16string_view::npos) {
    const std::u16string_view digits = authority.substr(colon + 1);
    std::uint32_t value = 0;
    bool number = !digits.empty() && digits.size() <= 5;
    for (char16_t c : digits) {
      number = number && isDigit(c);
      if (number) value = value * 10 + static_cast<std::uint32_t>(c - u'0');
    }
    if (!number || value < 1 || value > 65535) {
      console().print(u"%s: the port must be a number from 1 to 65535.\n", url);
      return false;
    }
    port = static_cast<ce::WORD>(value);
  }

  // The directory: the path without its final '/' (the join adds one).
  while (!path.empty() && path.back() == u'/') path.remove_suffix(1);
  std::uint32_t needed = 0;
  switch (toCodePage(path, rootPath_, PathBytes, needed)) {
    case Conversion::Ok:
      return true;
    case Conversion::TooLong:
      console().print(u"%s: path longer than %u bytes.\n", url, PathBytes - 1);
      break;
    case Conversion::NoByte:
      console().print(u"%s: a character of the path has no byte in code page %u.\n", url, ce::GetACP());
      break;
  }
  rootPath_[0] = '\0';
  return false;
}

bool HttpFileManager::setRoot(const char16_t* directory) {
  ce::WORD port = 0;
  if (!parseRoot(directory, port)) return false;

  if (startup_(WinsockVersion, &wsaData_) != 0) {
    console().print(u"WinSock initialize failed.\n");
    return false;
  }
  ++started_;
  if ((wsaData_.wVersion & 0xFF) != 1 || (wsaData_.wVersion >> 8) != 1) {
    console().print(u"can't use WinSock DLL.\n");
    return false;
  }

  ce::SOCKET socket = ce::socket(ce::AfInet, ce::SockStream, 0);
  if (socket == ce::InvalidSocket) {
    console().print(u"can't open socket. cause=%d\n", ce::GetLastError());
    return false;
  }
  server_ = ce::SOCKADDR_IN{};
  server_.sin_family = ce::AfInet;
  server_.sin_port = ce::htons(port);

  bool connected = false;
  if (const ce::HOSTENT* entry = ce::gethostbyname(hostName_)) {
    for (char** a = entry->h_addr_list; a && *a && !connected; ++a) {
      std::uint32_t address = 0;
      std::memcpy(&address, *a, 4);
      // A socket whose connect failed is not used again: the next address gets a new one.
      if (a != entry->h_addr_list) {
        ce::closesocket(socket);
        socket = ce::socket(ce::AfInet, ce::SockStream, 0);
        if (socket == ce::InvalidSocket) break;
      }
      connected = connectTo(socket, address);
    }
  } else {
    const std::uint32_t address = ce::inet_addr(hostName_);
    if (address == ce::InaddrNone) {
      console().print(u"can't get host by name.\n");
      ce::closesocket(socket);
      return false;
    }
    connected = connectTo(socket, address);
  }
  if (socket != ce::InvalidSocket) ce::closesocket(socket);
  if (!connected) {
    console().print(u"can't connect server.\n");
    return false;
  }
  console().print(u"(%S) connected.\n", hostName_);
  return true;
}

bool HttpFileManager::connectTo(ce::SOCKET socket, std::uint32_t address) {
  server_.sin_addr = address;
  std::uint8_t b[4];
  addressBytes(address, b);
  console().print(u"%d.%d.%d.%d ", b[0], b[1], b[2], b[3]);
  return ce::connect(socket, &server_, static_cast<int>(sizeof server_)) == 0;
}

void HttpFileManager::forget() {
  nameBuffer_[0] = '\0';
  target_[0] = '\0';
  targetBytes_ = 0;
  cached_ = 0;
  body_.reset();
  headerLength_ = 0;
  contentLength_ = 0;
  position_ = 0;
  failed_ = false;
}

bool HttpFileManager::open(const char16_t* name) {
  forget();
  const std::u16string_view text = name ? std::u16string_view(name) : std::u16string_view();
  if (text.empty()) {
    console().print(u"no file name to request.\n");
    return false;
  }
  std::uint32_t needed = 0;
  switch (toCodePage(text, nameBuffer_, sizeof nameBuffer_, needed)) {
    case Conversion::Ok:
      break;
    case Conversion::TooLong:
      console().print(u"buffer insufficeint. %u > %u\n", needed, static_cast<std::uint32_t>(sizeof nameBuffer_));
      return false;
    case Conversion::NoByte:
      console().print(u"can't request %s: a character of the name has no byte in code page %u.\n", name, ce::GetACP());
      return false;
  }
  buildTarget();
  return true;
}

void HttpFileManager::buildTarget() {
  // The root's directory and the name, joined by exactly one '/': a root without a path asks
  // for "/" + name, as the name was always asked for.
  std::string_view name(nameBuffer_);
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  std::uint32_t length = 0;
  appendEncoded(rootPath_, target_, RequestBytes, length);
  appendEncoded("/", target_, RequestBytes, length);
  appendEncoded(name, target_, RequestBytes, length);
  targetBytes_ = length;
  // A target that does not fit is never sent; the request says so with its length.
  target_[length < RequestBytes ? length : 0] = '\0';
}

bool HttpFileManager::assembleRequest(Method method) {
  const std::string_view verb = method == Method::Head ? MethodHead : MethodGet;
  const std::string_view host(hostName_);
  const std::size_t needed = verb.size() + targetBytes_ + (sizeof Protocol - 1) + host.size() + (sizeof Trailer - 1) + 1;
  if (needed > RequestBytes) {
    console().print(u"request for %S too long. %d > %d\n", nameBuffer_, needed, RequestBytes);
    return false;
  }
  char* out = request_;
  for (std::string_view part : {verb, std::string_view(target_), std::string_view(Protocol), host,
                                std::string_view(Trailer)}) {
    std::memcpy(out, part.data(), part.size());
    out += part.size();
  }
  *out = '\0';
  return true;
}

bool HttpFileManager::parseHeader(Method method, const char* header, std::uint32_t bytes, Response& response) {
  std::string_view text(header, bytes);
  // Status line: HTTP/x.y NNN reason
  std::size_t lineEnd = text.find('\n');
  std::string_view status = trimmed(text.substr(0, lineEnd));
  std::int32_t code = -1;
  if (status.size() >= 12 && status.substr(0, 5) == "HTTP/") {
    std::size_t space = status.find(' ');
    if (space != std::string_view::npos && space + 4 <= status.size()) {
      std::string_view digits = status.substr(space + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
          (space + 4 == status.size() || status[space + 4] == ' ')) {
        code = (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
      }
    }
  }
  if (code < 0) {
    console().print(u"http://%S%S: not an http response.\n", hostName_, target_);
    return false;
  }

  // The fields that matter: Content-Length (every one the same decimal number), the first
  // field that says the body is not plain, and where a redirect points.
  bool found = false, badLength = false;
  std::uint64_t length = 0;
  std::string_view encoding, location;
  while (lineEnd != std::string_view::npos) {
    text.remove_prefix(lineEnd + 1);
    lineEnd = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, lineEnd));
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trimmed(line.substr(0, colon)), value = trimmed(line.substr(colon + 1));
    if (equalNoCase(name, "transfer-encoding") || equalNoCase(name, "content-encoding")) {
      if (encoding.empty()) encoding = line;
    } else if (equalNoCase(name, "location")) {
      if (location.empty()) location = value;
    } else if (equalNoCase(name, "content-length")) {
      std::uint64_t v = 0;
      bool number = !value.empty();
      for (char c : value) {
        if (c < '0' || c > '9') {
          number = false;
          break;
        }
        v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(c - '0'), 0x100000000ull);
      }
      // Two fields that disagree make the length as doubtful as a field that is no number.
      if (!number || (found && v != length)) badLength = true;
      found = true;
      length = v;
    }
  }

  if (code != StatusOk) {
    // A server that only serves GET tells nothing by its answer to HEAD; the GET will.
    if (method == Method::Head && (code == StatusMethodNotAllowed || code == StatusNotImplemented)) {
      response.hasLength = false;
      return true;
    }
    if (code >= 300 && code < 400 && !location.empty()) {
      console().print(u"http://%S%S: server answered status %d (Location: %S).\n", hostName_, target_, code,
                      Quoted(location).bytes);
    } else {
      console().print(u"http://%S%S: server answered status %d.\n", hostName_, target_, code);
    }
    return false;
  }
  // The body must be the file's bytes as they are: chunk framing or a compression applied on
  // the way would be taken for the file.
  if (!encoding.empty()) {
    console().print(u"http://%S%S: the answer has %S; only plain bodies are read.\n", hostName_, target_,
                    Quoted(encoding).bytes);
    return false;
  }
  if (badLength) {
    console().print(u"http://%S%S: bad content-length.\n", hostName_, target_);
    return false;
  }
  if (!found) {
    if (method == Method::Head) {
      response.hasLength = false;
      return true;
    }
    console().print(u"No Content-Length.\n");
    return false;
  }
  if (length > 0x7FFFFFFFu) {
    console().print(u"http://%S%S: content-length too large.\n", hostName_, target_);
    return false;
  }
  response.hasLength = true;
  response.contentLength = static_cast<std::int32_t>(length);
  return true;
}

void HttpFileManager::printReceiveFailure(const HttpConnection& connection, std::uint32_t got,
                                          std::uint32_t expected) {
  if (connection.error() == ce::WsaeTimedOut) {
    console().print(u"http://%S%S: fewer than %u bytes in %u s (timed out), %u of %u bytes arrived.\n", hostName_,
                    target_, HttpPace::MinimumBytesPerWindow, (connection.windowMs() + 999) / 1000, got,
                    expected);
  } else {
    console().print(u"http://%S%S: %u of %u bytes arrived.\n", hostName_, target_, got, expected);
  }
}

bool HttpFileManager::exchange(Method method, HttpConnection& connection, char* header, std::uint32_t& received,
                               Response& response) {
  if (connection.socket() == ce::InvalidSocket) {
    console().print(u"can't open socket.\n");
    return false;
  }
  if (!connection.connected()) {
    if (connection.error() == ce::WsaeTimedOut) {
      console().print(u"can't connect server. (timed out)\n");
    } else {
      console().print(u"can't connect server. cause=%d\n", connection.error());
    }
    return false;
  }
  if (!connection.sendAll(request_, static_cast<std::uint32_t>(std::strlen(request_)))) {
    console().print(u"http://%S%S: can't send the request. cause=%d\n", hostName_, target_, connection.error());
    return false;
  }
  received = 0;
  std::uint32_t end = 0;
  while (end == 0) {
    if (received == HeaderLimit) {
      console().print(u"http://%S%S: response header longer than %u bytes.\n", hostName_, target_, HeaderLimit);
      return false;
    }
    const std::int32_t got = connection.receive(header + received, HeaderLimit - received);
    if (got <= 0) {
      const bool timedOut = got < 0 && connection.error() == ce::WsaeTimedOut;
      if (timedOut && received == 0) {
        console().print(u"http://%S%S: no answer from server (timed out).\n", hostName_, target_);
      } else if (timedOut) {
        console().print(u"http://%S%S: fewer than %u bytes in %u s (timed out), response header not complete after %u "
                        u"bytes.\n",
                        hostName_, target_, HttpPace::MinimumBytesPerWindow,
                        (connection.windowMs() + 999) / 1000, received);
      } else if (received == 0) {
        console().print(u"http://%S%S: server closed without an answer.\n", hostName_, target_);
      } else {
        console().print(u"http://%S%S: response header cut short.\n", hostName_, target_);
      }
      return false;
    }
    // Only the new bytes (and the three before them) can complete the empty line.
    const std::uint32_t from = received > 3 ? received - 3 : 0;
    received += static_cast<std::uint32_t>(got);
    const std::uint32_t at = headerEnd(header + from, received - from);
    if (at != 0) end = from + at;
  }
  response.headerBytes = end;
  return parseHeader(method, header, end, response);
}

void HttpFileManager::printOpened(const Response& response) {
  console().print(u"open http://%S%S - header %d byte contents %d byte\n", hostName_, target_, response.headerBytes,
                  response.contentLength);
}

bool HttpFileManager::headExchange(HttpPace& pace, Response& response) {
  if (!assembleRequest(Method::Head)) return false;
  HttpConnection connection(server_, pace);
  ce::HeapPtr<char> header(static_cast<char*>(ce::LocalAlloc(ce::LmemFixed, HeaderLimit)));
  if (!header) {
    console().print(u"can't allocate receive buffer.\n");
    return false;
  }
  std::uint32_t received = 0;
  // Whatever follows the header (a server may send the body on HEAD too) is not read.
  if (!exchange(Method::Head, connection, header.get(), received, response)) return false;
  if (response.hasLength) {
    headerLength_ = response.headerBytes;
    printOpened(response);
  }
  return true;
}

std::uint32_t HttpFileManager::size() {
  if (!cached_ && !failed_ && !fetchBody()) failed_ = true;
  return failed_ ? 0xFFFFFFFFu : static_cast<std::uint32_t>(contentLength_);
}

bool HttpFileManager::fetchBody() {
  // One pace for the HEAD and the GET: a server that trickles costs one window, not one per
  // request.
  HttpPace pace;
  Response head;
  if (!headExchange(pace, head)) return false;
  if (!assembleRequest(Method::Get)) return false;
  HttpConnection connection(server_, pace);
  ce::HeapPtr<char> header(static_cast<char*>(ce::LocalAlloc(ce::LmemFixed, HeaderLimit)));
  if (!header) {
    console().print(u"can't allocate receive buffer.\n");
    return false;
  }
  std::uint32_t received = 0;
  Response response;
  if (!exchange(Method::Get, connection, header.get(), received, response)) return false;

  // The GET's own Content-Length counts: it describes the body that follows it. A HEAD that
  // said otherwise was about another file (changed in between, or a proxy's idea of it).
  if (head.hasLength && head.contentLength != response.contentLength) {
    console().print(u"http://%S%S: the HEAD answer gives %d bytes, the GET answer %d bytes.\n", hostName_, target_,
                    head.contentLength, response.contentLength);
    return false;
  }
  if (!head.hasLength) {
    headerLength_ = response.headerBytes;
    printOpened(response);
  }
  const std::uint32_t length = static_cast<std::uint32_t>(response.contentLength);
  body_.reset(static_cast<std::uint8_t*>(ce::LocalAlloc(ce::LmemFixed, length > 0 ? length : 1)));
  if (!body_) {
    console().print(u"http://%S%S: can't allocate %u bytes for the body.\n", hostName_, target_, length);
    return false;
  }
  // The first body bytes came with the header; anything beyond the Content-Length is not ours.
  std::uint32_t have = std::min(received - response.headerBytes, length);
  std::memcpy(body_.get(), header.get() + response.headerBytes, have);
  header.reset();
  while (have < length) {
    const std::int32_t got = connection.receive(reinterpret_cast<char*>(body_.get()) + have, length - have);
    if (got <= 0) {
      printReceiveFailure(connection, have, length);
      body_.reset();
      return false;
    }
    have += static_cast<std::uint32_t>(got);
  }
  contentLength_ = response.contentLength;
  cached_ = 1;
  return true;
}

void HttpFileManager::close() {}

std::int32_t HttpFileManager::read(void* buffer, std::uint32_t length, std::uint32_t offset) {
  if (offset == CurrentPosition) {
    offset = position_;
    position_ += length;
  }
  if (failed_) return -1;
  if (!cached_ && !fetchBody()) {
    failed_ = true;
    return -1;
  }
  const std::uint32_t total = static_cast<std::uint32_t>(contentLength_);
  if (offset >= total) return 0;
  const std::uint32_t count = std::min({length, total - offset, 0x7FFFFFFFu});
  std::memcpy(buffer, body_.get() + offset, count);
  return static_cast<std::int32_t>(count);
}

std::int32_t HttpFileManager::write(const void*, std::uint32_t, std::uint32_t) { return 0; }

bool HttpFileManager::seek(std::uint32_t offset) {
  position_ = offset;
  return true;
}

}  // namespace kestrel
