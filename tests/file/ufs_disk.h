// Storage-card images made by the real tools for the UFS source's tests: a file system by
// makefs from a folder, placed by dd into a disk whose MBR sfdisk writes and whose disk label
// util-linux fdisk writes (its nested label at the partition's second sector).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrel::ufs_test {

enum class Layout {
  CorvidLabel,  // an MBR partition of type 0xA9 with a disk label whose partition a is the file system
  Alternate,    // an MBR partition of type 0xA5 and no label
  Other,        // an MBR partition of type 0x83 only: no corvid partition
  Whole,        // no MBR: the file system starts at sector 0
};

// Runs a shell command; its exit status, with its output in `output` when given.
int shell(const std::string& command, std::string* output = nullptr);
std::string quote(const std::filesystem::path& path);

// Removes `path` (with everything in it) when the process ends: at exit, or when SIGINT, SIGTERM
// or SIGHUP stops it. For scratch folders that live for the whole test program.
void removeAtExit(const std::filesystem::path& path);

// makefs -t ffs -B le -o version=V with the block and fragment size; "" or what went wrong.
// Version 2 images are made at least 2 MiB: makefs underestimates what a small version 2 file
// system with large blocks needs and runs out of room while writing it.
std::string makeFileSystem(const std::filesystem::path& tree, const std::filesystem::path& image,
                           unsigned blockSize, unsigned fragmentSize, int version = 1);
// A disk holding `fileSystem` as `layout` says; the partition starts at sector `start`.
std::string makeDisk(const std::filesystem::path& fileSystem, const std::filesystem::path& disk, Layout layout,
                     std::uint32_t start = 63);

// A file-system image made by makefs (superblock at 8 KiB, either version), read and changed
// field by field: for tests that damage what a real tool made.
struct Image {
  std::vector<std::uint8_t> bytes;

  bool version2() const;
  std::uint32_t sb(std::uint32_t offset) const;  // a 32-bit superblock field
  std::uint64_t fragments() const;               // the file system's size in fragments
  std::uint32_t fragmentSize() const { return sb(52); }
  std::uint32_t blockSize() const { return sb(48); }
  // Byte offset of inode `number`; of the inode of the first directory entry named `name`
  // (0 when there is none).
  std::size_t inode(std::uint32_t number) const;
  std::size_t inodeNamed(const std::string& name) const;
  std::uint64_t size(std::size_t inode) const;
  void setSize(std::size_t inode, std::uint64_t size);
  // Block address k of an inode: 0 to 11 direct, 12 to 14 single, double, triple indirect.
  std::uint64_t address(std::size_t inode, unsigned k) const;
  void setAddress(std::size_t inode, unsigned k, std::uint64_t address);

 private:
  std::size_t addressAt(std::size_t inode, unsigned k) const;
};

// Offset of the directory entry named `name` (its header) in an image; 0 when there is none.
std::size_t entryNamed(const std::vector<std::uint8_t>& image, const std::string& name);

std::uint32_t getLe32(const std::uint8_t* p);
void putLe32(std::uint8_t* p, std::uint32_t v);
std::uint64_t getLe64(const std::uint8_t* p);
void putLe64(std::uint8_t* p, std::uint64_t v);

}  // namespace kestrel::ufs_test
