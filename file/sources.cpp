#include "file/sources.h"

#include <string_view>

#include "common/os_version.h"
#include "file/fat_file_manager.h"
#include "file/http_file_manager.h"
#include "file/ufs/ufs_file_manager.h"
#include "platform/heap.h"

namespace kestrel {

namespace {

char16_t lowered(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool containsNoCase(std::u16string_view text, std::u16string_view what) {
  for (std::size_t at = 0; at + what.size() <= text.size(); ++at) {
    std::size_t n = 0;
    while (n < what.size() && lowered(text[at + n]) == what[n]) ++n;
    if (n == what.size()) return true;
  }
  return false;
}

// A url's scheme and "://" at the start, after any spaces: "https://", "ftp://".
bool startsWithScheme(std::u16string_view text) {
  while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
  const std::size_t end = text.find(u"://");
  if (end == std::u16string_view::npos || end == 0) return false;
  for (std::size_t i = 0; i < end; ++i) {
    const char16_t c = lowered(text[i]);
    const bool letter = c >= u'a' && c <= u'z';
    if (!letter && (i == 0 || !((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'))) return false;
  }
  return true;
}

}  // namespace

SourceType sourceTypeFor(const char16_t* directory) {
  std::u16string_view text = directory ? std::u16string_view(directory) : std::u16string_view();
  // Any url goes to the HTTP source, which reads http:// and says so of every other scheme.
  if (containsNoCase(text, u"http://") || startsWithScheme(text)) return SourceType::Http;
  if (text.find(u'/') != std::u16string_view::npos) return SourceType::Ufs;
  return SourceType::Fat;
}

FileManager* makeSource(ConsoleSlot console, SourceType type) {
  switch (type) {
    case SourceType::Fat:
      return ce::heapNew<FatFileManager>(console);
    case SourceType::Http:
      // The HTTP source chooses its WinSock start-up by the version the system probe recorded.
      return ce::heapNew<HttpFileManager>(console, osVersion);
    case SourceType::Ufs:
      return ce::heapNew<UfsFileManager>(console);
  }
  return nullptr;
}

}  // namespace kestrel
