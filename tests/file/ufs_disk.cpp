/*
 * Helpers for tests that build UFS disk images: run shell commands, quote paths, and remove
 * scratch paths at exit or on SIGINT, SIGTERM or SIGHUP. makeFileSystem runs makefs over a
 * directory tree, and makeDisk copies that image as a whole disk or places it behind a DOS
 * partition table, with an optional nested label written by fdisk. Image reads and patches
 * little-endian superblock and inode fields in an image held in memory, with the superblock at
 * byte 8192.
 */
#include "tests/file/ufs_disk.h"

#include <array>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;

namespace kestrel::ufs_test {

// Standard error is merged into the captured text. The result is the exit code, or -1 when popen
// fails or the child did not exit normally, for example when a signal killed it.
int shell(const std::string& command, std::string* output) {
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  std::array<char, 4096> chunk;
  std::string text;
  while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) text.append(chunk.data(), n);
  const int status = pclose(pipe);
  if (output) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each embedded quote closes the quoting, adds an escaped quote and reopens it, so a'b becomes
// 'a'\''b'.
std::string quote(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

namespace {

// Never destroyed: the exit handler that empties it may run after static destructors.
std::vector<fs::path>& doomed() {
  static auto* paths = new std::vector<fs::path>;
  return *paths;
}

// Errors are ignored, and the list is cleared so that a later call, such as the exit handler after
// a signal, removes nothing twice.
void removeDoomed() {
  std::error_code ignored;
  for (const fs::path& path : doomed()) fs::remove_all(path, ignored);
  doomed().clear();
}

// Restoring the default action and raising the signal again ends the process with the signal's
// usual outcome.
extern "C" void removeDoomedAndStop(int signal) {
  removeDoomed();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

// call_once installs the exit and signal handlers once per process, however many paths are
// registered.
void removeAtExit(const fs::path& path) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    std::atexit(removeDoomed);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, removeDoomedAndStop);
  });
  doomed().push_back(path);
}

// Returns an empty string on success, otherwise the makefs output after "makefs: ".
std::string makeFileSystem(const fs::path& tree, const fs::path& image, unsigned blockSize, unsigned fragmentSize,
                           int version) {
  std::string output;
  const std::string command = "makefs -t ffs -B le -o version=" + std::to_string(version) +
                              ",bsize=" + std::to_string(blockSize) + ",fsize=" + std::to_string(fragmentSize) +
                              " -b 25% -f 25% " + (version == 2 ? "-M 2m " : "") + quote(image) + " " + quote(tree);
  if (shell(command, &output) != 0) return "makefs: " + output;
  return "";
}

// Returns an empty string on success or a message naming the failing step; the file system's size
// is rounded up to whole sectors, so 1000 bytes count as 2.
std::string makeDisk(const fs::path& fileSystem, const fs::path& disk, Layout layout, std::uint32_t start) {
  std::error_code ec;
  const std::uint64_t fsSectors = (fs::file_size(fileSystem, ec) + 511) / 512;
  if (ec) return "no file system " + fileSystem.string();
  fs::remove(disk, ec);
  std::string output;
  if (layout == Layout::Whole) {
    if (shell("cp " + quote(fileSystem) + " " + quote(disk), &output) != 0) return "cp: " + output;
    return "";
  }
  // Whole cylinders of 16 heads x 63 sectors, with room behind the file system.
  const std::uint64_t cylinders = (start + fsSectors + 64 + 16 * 63 - 1) / (16 * 63);
  const std::uint64_t total = cylinders * 16 * 63;
  if (shell("truncate -s " + std::to_string(total * 512) + " " + quote(disk), &output) != 0) return "truncate: " + output;
  const char* type = layout == Layout::CorvidLabel ? "a9" : layout == Layout::Alternate ? "a5" : "83";
  const std::string table = "label: dos\\nstart=" + std::to_string(start) + ", size=" + std::to_string(fsSectors) +
                            ", type=" + type + "\\n";
  if (shell("printf '" + table + "' | sfdisk -q " + quote(disk), &output) != 0) return "sfdisk: " + output;
  // The seek is in bytes (start * 512), and conv=notrunc keeps the disk at its truncated size.
  if (shell("dd if=" + quote(fileSystem) + " of=" + quote(disk) + " bs=1M oflag=seek_bytes seek=" +
                std::to_string(std::uint64_t{start} * 512) + " conv=notrunc status=none",
            &output) != 0)
    return "dd: " + output;
  // fdisk's exit status is not checked here; instead a second fdisk run lists the nested label,
  // and success means a line starting with "a ".
  if (layout == Layout::CorvidLabel) {
    // b: the nested disk label; y: create it; n a: partition a over the whole partition; w: write.
    shell("printf 'b\\ny\\nn\\na\\n\\n\\nw\\n' | fdisk -H 16 -S 63 -C " + std::to_string(cylinders) + " " + quote(disk),
          &output);
    std::string check;
    shell("printf 'b\\np\\nq\\n' | fdisk " + quote(disk), &check);
    if (check.find("\na ") == std::string::npos) return "fdisk wrote no partition a:\n" + output + check;
  }
  return "";
}

std::uint32_t getLe32(const std::uint8_t* p) {
  return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[3]) << 24;
}
void putLe32(std::uint8_t* p, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * k));
}
std::uint64_t getLe64(const std::uint8_t* p) { return getLe32(p) | static_cast<std::uint64_t>(getLe32(p + 4)) << 32; }
void putLe64(std::uint8_t* p, std::uint64_t v) {
  putLe32(p, static_cast<std::uint32_t>(v));
  putLe32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// Scans in 4-byte steps from byte 16384 for a length byte at +7, the name at +8 and a nonzero
// 32-bit number at +0. Because the scan starts past 0, a return of 0 always means not found.
std::size_t entryNamed(const std::vector<std::uint8_t>& image, const std::string& name) {
  for (std::size_t at = 8192 * 2; at + 8 + name.size() <= image.size(); at += 4) {
    if (image[at + 7] == name.size() && std::memcmp(&image[at + 8], name.data(), name.size()) == 0 &&
        getLe32(&image[at]) != 0)
      return at;
  }
  return 0;
}

bool Image::version2() const { return sb(1372) == 0x19540119; }
std::uint32_t Image::sb(std::uint32_t offset) const { return getLe32(&bytes.at(8192 + offset)); }
std::uint64_t Image::fragments() const { return version2() ? getLe64(&bytes.at(8192 + 1080)) : sb(36); }

// The inode's fragment is the group's start plus a fixed offset within it plus the inode's block;
// the byte offset then adds its slot at 256 bytes (version 2) or 128 (version 1).
std::size_t Image::inode(std::uint32_t number) const {
  // Group, its place (version 1 staggers it), the inode blocks, the block, the inode in it.
  const std::uint64_t group = number / sb(184);
  const std::uint64_t stagger = version2() ? 0 : sb(24) * (group & ~static_cast<std::uint64_t>(sb(28)));
  const std::uint64_t fragment = group * sb(188) + stagger + sb(16) + (number % sb(184)) / sb(120) * sb(56);
  return fragment * fragmentSize() + (number % sb(120)) * (version2() ? 256 : 128);
}

std::size_t Image::inodeNamed(const std::string& name) const {
  const std::size_t entry = entryNamed(bytes, name);
  // Gives 0 when no entry carries the name.
  return entry == 0 ? 0 : inode(getLe32(&bytes[entry]));
}

std::uint64_t Image::size(std::size_t inode) const { return getLe64(&bytes.at(inode + (version2() ? 16 : 8))); }
void Image::setSize(std::size_t inode, std::uint64_t size) { putLe64(&bytes.at(inode + (version2() ? 16 : 8)), size); }

// Slots below 12 come from one array and later slots from a second; in version 1, k = 13 lands at
// byte 88 + 4 = 92 of the inode.
std::size_t Image::addressAt(std::size_t inode, unsigned k) const {
  if (version2()) return inode + (k < 12 ? 112 + 8 * k : 208 + 8 * (k - 12));
  return inode + (k < 12 ? 40 + 4 * k : 88 + 4 * (k - 12));
}
std::uint64_t Image::address(std::size_t inode, unsigned k) const {
  return version2() ? getLe64(&bytes.at(addressAt(inode, k))) : getLe32(&bytes.at(addressAt(inode, k)));
}
// Version 1 stores only the low 32 bits of the address.
void Image::setAddress(std::size_t inode, unsigned k, std::uint64_t address) {
  if (version2()) {
    putLe64(&bytes.at(addressAt(inode, k)), address);
  } else {
    putLe32(&bytes.at(addressAt(inode, k)), static_cast<std::uint32_t>(address));
  }
}

}  // namespace kestrel::ufs_test
