// The UFS reader: finds a file by path on a UFS partition (version 1, or version 2 with its
// 256-byte inodes and 64-bit block addresses) and reads it, through nothing but the strategy
// operation of the OpenFile's device. Read-only, one file per OpenFile, one superblock copy,
// one inode, one block buffer and a 64-entry cache of indirect block addresses. Everything it
// reads from the disk is checked before it is used as a size, an offset, a divisor, a shift or
// a disk address: nothing outside the file system's fs_size is ever read. Results are 0 or
// POSIX-style error numbers (winblk.h); the reason of a failure is left in the OpenFile.
#pragma once
#include <cstdint>

#include "file/ufs/winblk.h"

namespace kestrel {

struct UfsStat {
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t size = 0;  // the low 32 bits of the inode's size
};

// Opens `path` ('/'-separated, from the root whatever it begins with) and attaches the file.
// On failure nothing stays allocated. A file of 2 GiB or more is refused (27): its size cannot
// be delivered through the 32-bit positions of the file interface.
int ufsOpen(const char* path, OpenFile* file);
// Copies up to `size` bytes from the position on; `remaining` (when given) receives what was
// not delivered. Stops at the first error, keeping what it copied.
int ufsRead(OpenFile* file, void* buffer, std::uint32_t size, std::uint32_t* remaining);
int ufsWrite(OpenFile* file, const void* buffer, std::uint32_t size, std::uint32_t* remaining);
// Sets the position (from the start of the file) and returns it.
std::int32_t ufsSeek(OpenFile* file, std::int32_t offset);
int ufsStat(OpenFile* file, UfsStat* status);
int ufsClose(OpenFile* file);

// Layout constants.
constexpr std::uint32_t UfsMagic = 0x011954;
constexpr std::uint32_t Ufs2Magic = 0x19540119;
constexpr std::uint32_t SuperblockSector = 16;
constexpr std::uint32_t SuperblockBytes = 8192;
// Where a superblock is looked for, in this order (bytes into the partition): version 2 at any
// of them (its own location field must name the place), version 1 at 8 KiB only.
constexpr std::uint32_t SuperblockOffsets[] = {65536, 8192, 0, 262144};
constexpr std::uint32_t InodeBytes = 128;
constexpr std::uint32_t Ufs2InodeBytes = 256;
constexpr std::uint32_t RootInode = 2;
constexpr std::uint32_t DirectBlocks = 12;
constexpr std::uint32_t IndirectCacheEntries = 64;
constexpr std::uint32_t PathBytes = 1024;
constexpr std::uint32_t MaxLinks = 32;
// The longest symbolic link an inode can hold in place of its block addresses.
constexpr std::int32_t InodeLinkBytes = 60;
constexpr std::int32_t Ufs2InodeLinkBytes = 120;
// What one open may read (directories, inodes, indirect blocks and links of every component
// and link together, holes counted): far beyond any real card's path, small enough that a
// damaged directory crossed again and again fails at once.
constexpr std::uint32_t OpenWorkBytes = 64u << 20;

}  // namespace kestrel
