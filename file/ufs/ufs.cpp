// The UFS reader, versions 1 and 2. Every superblock field that is later used as a divisor, a
// shift, a size or a bound is checked when the file system is opened; every disk address
// against the file system's size before it is read; directory entries against the piece of the
// directory they lie in; link lengths against the path buffer and the block they are read
// from; and the whole work of one open against OpenWorkBytes. A hostile card can make a file
// unreadable, never make the reader touch memory outside its buffers or deliver bytes from
// outside the file system. Each failure leaves its reason in the OpenFile.
#include "file/ufs/ufs.h"

#include <cstring>

#include "platform/bytes.h"
#include "platform/heap.h"

namespace kestrel {

namespace {

// Superblock fields (byte offsets), shared by both versions unless marked.
constexpr std::uint32_t SbInodeBlockOffset = 16;  // inode blocks within a cylinder group, in fragments
constexpr std::uint32_t SbCgOffset = 24;          // cylinder-group offset step (version 1)
constexpr std::uint32_t SbCgMask = 28;            // cylinder-group offset mask (version 1)
constexpr std::uint32_t SbOldSize = 36;           // fragments in the file system (version 1)
constexpr std::uint32_t SbCylinderGroups = 44;
constexpr std::uint32_t SbBlockSize = 48;
constexpr std::uint32_t SbFragmentSize = 52;
constexpr std::uint32_t SbFragmentMask = 76;
constexpr std::uint32_t SbBlockShift = 80;
constexpr std::uint32_t SbFragmentShift = 96;     // log2 of fragments per block
constexpr std::uint32_t SbFsbToDb = 100;          // fragment address to 512-byte sector
constexpr std::uint32_t SbAddressesPerBlock = 116;
constexpr std::uint32_t SbInodesPerBlock = 120;
constexpr std::uint32_t SbInodesPerGroup = 184;
constexpr std::uint32_t SbFragmentsPerGroup = 188;
constexpr std::uint32_t SbLocation = 1000;        // 64-bit: where this superblock lies (version 2)
constexpr std::uint32_t SbSize = 1080;            // 64-bit: fragments in the file system (version 2)
constexpr std::uint32_t SbMaxInodeLink = 1320;
constexpr std::uint32_t SbBlockOffsetMask = 1336;
constexpr std::uint32_t SbFragmentOffsetMask = 1344;
constexpr std::uint32_t SbMagic = 1372;

// Inode fields: version 1 (128 bytes, 32-bit addresses) and version 2 (256 bytes, 64-bit).
constexpr std::uint32_t InMode = 0;
constexpr std::uint32_t InSize = 8;
constexpr std::uint32_t InDirect = 40;
constexpr std::uint32_t InIndirect = 88;
constexpr std::uint32_t InOwner = 112;
constexpr std::uint32_t InGroup = 116;
constexpr std::uint32_t In2Owner = 4;
constexpr std::uint32_t In2Group = 8;
constexpr std::uint32_t In2Size = 16;
constexpr std::uint32_t In2Direct = 112;
constexpr std::uint32_t In2Indirect = 208;
constexpr std::uint32_t TypeMask = 0xF000;
constexpr std::uint32_t TypeDirectory = 0x4000;
constexpr std::uint32_t TypeLink = 0xA000;

// Directory entry: inode number, record length, type or old name length, name length, name.
constexpr std::uint32_t DirHeaderBytes = 8;

constexpr std::uint32_t MinBlockBytes = 4096;
constexpr std::uint32_t MaxBlockBytes = 65536;
constexpr std::uint32_t MaxFragmentShift = 3;  // at most 8 fragments per block
constexpr std::uint32_t NoCache = 0xFFFFFFFFu;
// Files and directories are read through signed 32-bit positions.
constexpr std::uint64_t MaxFileBytes = 0x7FFFFFFF;

std::uint64_t getLe64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(ce::getLe32(p)) | (static_cast<std::uint64_t>(ce::getLe32(p + 4)) << 32);
}

bool powerOfTwo(std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

std::uint32_t log2Of(std::uint32_t v) {
  std::uint32_t shift = 0;
  while (v > 1) {
    v >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

struct UfsFile {
  OpenFile* file = nullptr;  // the device it reads through, and where a failure's reason goes
  std::int32_t position = 0;
  ce::HeapPtr<std::uint8_t[]> superblock;
  std::uint8_t inode[Ufs2InodeBytes] = {};
  std::uint32_t indirectShift = 0;
  std::uint32_t indirectCacheNumber = NoCache;
  std::uint64_t indirectCache[IndirectCacheEntries] = {};
  ce::HeapPtr<std::uint8_t[]> blockBuffer;
  std::uint32_t blockBufferSize = 0;
  std::int32_t blockBufferNumber = -1;

  // The superblock's fields, checked.
  bool version2 = false;
  std::uint32_t inodeBytes = InodeBytes;
  std::uint32_t blockSize = 0;
  std::uint32_t blockShift = 0;
  std::uint32_t blockOffsetMask = 0;     // block size - 1
  std::uint32_t fragmentSize = 0;
  std::uint32_t fragmentBytesShift = 0;  // log2 of the fragment size
  std::uint32_t fragmentMask = 0;        // ~(fragment size - 1)
  std::uint32_t fragmentOffsetMask = 0;  // fragment size - 1
  std::uint32_t fragmentShift = 0;
  std::uint32_t fsbToDb = 0;
  std::uint32_t inodesPerBlock = 0;
  std::uint32_t inodesPerGroup = 0;
  std::uint32_t fragmentsPerGroup = 0;
  std::uint64_t inodes = 0;     // inodes per group x cylinder groups
  std::uint64_t fragments = 0;  // the file system's size: no address at or beyond it is read
  std::uint64_t bytes = 0;      // the same in bytes (all ones when that does not fit)
  std::uint32_t inodeBlockOffset = 0;
  std::uint32_t cgOffset = 0;
  std::uint32_t cgMask = 0;
  std::int32_t maxInodeLink = 0;

  // While the path is walked, what it may still read.
  bool walking = false;
  std::uint64_t workLeft = 0;
};

void UfsFileDeleter::operator()(UfsFile* file) const { ce::heapDelete(file); }

namespace {

template <class... Args>
int fail(UfsFile* fp, int error, const char16_t* format, const Args&... args) {
  return failWithReason(fp->file->reason, error, format, args...);
}

std::uint32_t mode(const UfsFile* fp) { return ce::getLe16(fp->inode + InMode); }
std::uint64_t size64(const UfsFile* fp) { return getLe64(fp->inode + (fp->version2 ? In2Size : InSize)); }
// Positions and sizes are compared as signed 32-bit values; an open file is below 2 GiB.
std::int32_t sizeLow(const UfsFile* fp) {
  return static_cast<std::int32_t>(ce::getLe32(fp->inode + (fp->version2 ? In2Size : InSize)));
}
std::uint64_t directAddress(const UfsFile* fp, std::uint32_t k) {
  return fp->version2 ? getLe64(fp->inode + In2Direct + 8 * k) : ce::getLe32(fp->inode + InDirect + 4 * k);
}
std::uint64_t indirectAddress(const UfsFile* fp, std::uint32_t level) {
  return fp->version2 ? getLe64(fp->inode + In2Indirect + 8 * level) : ce::getLe32(fp->inode + InIndirect + 4 * level);
}
// Entry k of the indirect block in the block buffer.
std::uint64_t indirectEntry(const UfsFile* fp, std::uint64_t k) {
  const std::uint8_t* block = fp->blockBuffer.get();
  return fp->version2 ? getLe64(block + 8 * k) : ce::getLe32(block + 4 * k);
}
// A short link's text, kept where the block addresses would be.
const std::uint8_t* inodeLinkText(const UfsFile* fp) { return fp->inode + (fp->version2 ? In2Direct : InDirect); }

// Counts `bytes` against what the open may still read.
int spend(UfsFile* fp, std::uint32_t bytes) {
  if (!fp->walking) return 0;
  if (bytes > fp->workLeft)
    return fail(fp, ETooLarge, u"the path reads more than %u MiB of directories, inodes and links", OpenWorkBytes >> 20);
  fp->workLeft -= bytes;
  return 0;
}

// Reads `bytes` at fragment address `address` into `buffer`. The fragments must lie inside
// the file system; a short read is an I/O error.
int readFragments(UfsFile* fp, std::uint64_t address, std::uint32_t bytes, void* buffer) {
  const std::uint64_t count = (static_cast<std::uint64_t>(bytes) + fp->fragmentOffsetMask) >> fp->fragmentBytesShift;
  if (address >= fp->fragments || count > fp->fragments - address) {
    return fail(fp, EInvalid, u"fragment address %llu (%u bytes) lies outside the file system's %llu fragments", address,
                bytes, fp->fragments);
  }
  if (int error = spend(fp, bytes)) return error;
  if (address > (0xFFFFFFFFu >> fp->fsbToDb))
    return fail(fp, EIo, u"fragment address %llu lies beyond the 2 TiB a disk can address", address);
  const std::uint64_t sector = address << fp->fsbToDb;
  OpenFile* file = fp->file;
  if (!file->device || !file->device->strategy) return fail(fp, ENoDevice, u"no device");
  std::uint32_t received = 0;
  file->reason[0] = u'\0';
  if (int error = file->device->strategy(file->deviceData, DirectionRead, static_cast<std::uint32_t>(sector), bytes,
                                         buffer, &received)) {
    // The device says which sector failed; another device may not.
    if (file->reason[0] == u'\0')
      fail(fp, error, u"%u bytes at sector %llu can't be read (error %d)", bytes, sector, error);
    return error;
  }
  if (received < bytes)
    return fail(fp, EIo, u"%u bytes at sector %llu: only %u could be read", bytes, sector, received);
  return 0;
}

int readInode(UfsFile* fp, std::uint32_t number) {
  if (number >= fp->inodes)
    return fail(fp, EInvalid, u"inode %u is beyond the file system's %llu inodes", number, fp->inodes);
  const std::uint64_t group = number / fp->inodesPerGroup;
  // Version 1 staggers each group's metadata by the old offset step; version 2 does not.
  const std::uint64_t stagger = fp->version2 ? 0 : fp->cgOffset * (group & ~static_cast<std::uint64_t>(fp->cgMask));
  const std::uint64_t address =
      group * fp->fragmentsPerGroup + stagger + fp->inodeBlockOffset +
      (static_cast<std::uint64_t>((number % fp->inodesPerGroup) / fp->inodesPerBlock) << fp->fragmentShift);
  fp->blockBufferNumber = -1;
  if (int error = readFragments(fp, address, fp->blockSize, fp->blockBuffer.get())) return error;
  // inodesPerBlock is at most blockSize / inode size, so the inode lies inside the block.
  std::memcpy(fp->inode, fp->blockBuffer.get() + (number % fp->inodesPerBlock) * fp->inodeBytes, fp->inodeBytes);
  fp->indirectCacheNumber = NoCache;
  fp->blockBufferNumber = -1;
  return 0;
}

// The fragment address of file block `block` (0 for a hole).
int blockMap(UfsFile* fp, std::uint32_t block, std::uint64_t* address) {
  if (block < DirectBlocks) {
    *address = directAddress(fp, block);
    return 0;
  }
  std::uint64_t b = block - DirectBlocks;
  if (b / IndirectCacheEntries == fp->indirectCacheNumber) {
    *address = fp->indirectCache[b % IndirectCacheEntries];
    return 0;
  }
  const std::uint32_t shift = fp->indirectShift;
  std::uint32_t level = shift;
  while (b >= (std::uint64_t{1} << level)) {
    if (level >= 3 * shift)
      return fail(fp, ETooLarge, u"file block %u is beyond triple-indirect reach", block);
    b -= std::uint64_t{1} << level;
    level += shift;
  }
  std::uint64_t at = indirectAddress(fp, level / shift - 1);
  for (;;) {
    level -= shift;
    if (at == 0) {
      *address = 0;
      return 0;
    }
    // Indirect blocks pass through the block buffer, which then holds no file block.
    fp->blockBufferNumber = -1;
    if (int error = readFragments(fp, at, fp->blockSize, fp->blockBuffer.get())) return error;
    // b < 2^(level + shift): the entry is one of the block's addresses.
    at = indirectEntry(fp, b >> level);
    if (level == 0) break;
    b &= (std::uint64_t{1} << level) - 1;
  }
  // The 64 entries around this one, from the last indirect block read.
  const std::uint64_t first = b & ~static_cast<std::uint64_t>(IndirectCacheEntries - 1);
  for (std::uint32_t k = 0; k < IndirectCacheEntries; ++k) fp->indirectCache[k] = indirectEntry(fp, first + k);
  fp->indirectCacheNumber = (block - DirectBlocks) / IndirectCacheEntries;
  *address = at;
  return 0;
}

// The block holding the position, read into the block buffer: where the position lies in it
// and how many bytes of the file follow there.
int bufReadFile(UfsFile* fp, const std::uint8_t** data, std::uint32_t* available) {
  const std::uint32_t position = static_cast<std::uint32_t>(fp->position);  // never negative here
  const std::uint32_t offset = position & fp->blockOffsetMask;
  const std::uint32_t block = position >> fp->blockShift;
  const std::uint64_t fileSize = size64(fp);

  std::uint32_t blockBytes = fp->blockSize;
  if (block < DirectBlocks && fileSize < (static_cast<std::uint64_t>(block) + 1) << fp->blockShift) {
    // The file's last block among the direct ones ends at its last fragment.
    blockBytes = ((static_cast<std::uint32_t>(fileSize) & fp->blockOffsetMask) + fp->fragmentOffsetMask) & fp->fragmentMask;
  }
  if (static_cast<std::int32_t>(block) != fp->blockBufferNumber) {
    std::uint64_t address = 0;
    if (int error = blockMap(fp, block, &address)) return error;
    fp->blockBufferNumber = -1;
    if (address == 0) {
      if (int error = spend(fp, blockBytes)) return error;
      std::memset(fp->blockBuffer.get(), 0, blockBytes);
    } else if (int error = readFragments(fp, address, blockBytes, fp->blockBuffer.get())) {
      return error;
    }
    fp->blockBufferSize = blockBytes;
    fp->blockBufferNumber = static_cast<std::int32_t>(block);
  }
  *data = fp->blockBuffer.get() + offset;
  std::uint32_t left = fp->blockSize - offset;
  const std::int64_t inFile = static_cast<std::int64_t>(sizeLow(fp)) - fp->position;
  if (inFile < left) left = inFile > 0 ? static_cast<std::uint32_t>(inFile) : 0;
  *available = left;
  return 0;
}

// The inode number of `name` (length bytes) in the current directory inode; ENoEntry when missing.
int searchDirectory(UfsFile* fp, const char* name, std::uint32_t length, std::uint32_t* number) {
  const bool oldLayout = fp->maxInodeLink <= 0;
  fp->position = 0;
  while (fp->position < sizeLow(fp)) {
    const std::uint8_t* piece = nullptr;
    std::uint32_t bytes = 0;
    if (int error = bufReadFile(fp, &piece, &bytes)) return error;
    if (bytes == 0) break;
    // Entries are taken only while they lie wholly inside the piece and are shaped like
    // entries; the first one that is not ends the scan of the piece.
    for (std::uint32_t at = 0; at + DirHeaderBytes <= bytes;) {
      const std::uint8_t* entry = piece + at;
      const std::uint32_t record = ce::getLe16(entry + 4);
      const std::uint32_t nameLength = oldLayout ? entry[6] : entry[7];
      if (record == 0 || record % 4 != 0 || record < DirHeaderBytes + nameLength || record > bytes - at) break;
      const std::uint32_t inode = ce::getLe32(entry);
      if (inode != 0 && nameLength == length && std::memcmp(entry + DirHeaderBytes, name, length) == 0) {
        *number = inode;
        return 0;
      }
      at += record;
    }
    fp->position += static_cast<std::int32_t>(bytes);
  }
  return ENoEntry;
}

// Reads the superblock at `offset` into the superblock buffer: 0, or the device's error.
int readSuperblockAt(UfsFile* fp, std::uint32_t offset) {
  OpenFile* file = fp->file;
  if (!file->device || !file->device->strategy) return fail(fp, ENoDevice, u"no device");
  std::uint32_t received = 0;
  file->reason[0] = u'\0';
  const std::uint32_t sector = offset / SectorBytes;
  if (int error = file->device->strategy(file->deviceData, DirectionRead, sector, SuperblockBytes,
                                         fp->superblock.get(), &received)) {
    if (file->reason[0] == u'\0')
      fail(fp, error, u"the superblock at sector %u can't be read (error %d)", sector, error);
    return error;
  }
  if (received < SuperblockBytes)
    return fail(fp, EIo, u"the superblock at sector %u: only %u bytes could be read", sector, received);
  return 0;
}

// Checks the superblock in the buffer and takes its fields.
int checkSuperblock(UfsFile* fp, bool version2) {
  const std::uint8_t* sb = fp->superblock.get();
  auto field = [&](std::uint32_t offset) { return static_cast<std::int64_t>(static_cast<std::int32_t>(ce::getLe32(sb + offset))); };
  auto bad = [&](const char* name, std::int64_t value) {
    return fail(fp, EInvalid, u"bad superblock (UFS%d): %S = %lld", version2 ? 2 : 1, name, value);
  };
  const std::uint32_t addressBytes = version2 ? 8 : 4;
  fp->version2 = version2;
  fp->inodeBytes = version2 ? Ufs2InodeBytes : InodeBytes;

  const std::uint32_t blockSize = ce::getLe32(sb + SbBlockSize);
  if (!powerOfTwo(blockSize) || blockSize < MinBlockBytes || blockSize > MaxBlockBytes)
    return bad("fs_bsize", field(SbBlockSize));
  const std::uint32_t fragmentShift = ce::getLe32(sb + SbFragmentShift);
  if (fragmentShift > MaxFragmentShift) return bad("fs_fragshift", field(SbFragmentShift));
  const std::uint32_t fragmentSize = blockSize >> fragmentShift;
  const std::uint32_t fsbToDb = log2Of(fragmentSize / SectorBytes);
  if (ce::getLe32(sb + SbBlockShift) != log2Of(blockSize)) return bad("fs_bshift", field(SbBlockShift));
  if (ce::getLe32(sb + SbFragmentSize) != fragmentSize) return bad("fs_fsize", field(SbFragmentSize));
  if (ce::getLe32(sb + SbFragmentMask) != ~(fragmentSize - 1)) return bad("fs_fmask", field(SbFragmentMask));
  if (ce::getLe32(sb + SbFsbToDb) != fsbToDb) return bad("fs_fsbtodb", field(SbFsbToDb));
  if (getLe64(sb + SbBlockOffsetMask) != blockSize - 1)
    return bad("fs_qbmask", static_cast<std::int64_t>(getLe64(sb + SbBlockOffsetMask)));
  if (getLe64(sb + SbFragmentOffsetMask) != fragmentSize - 1)
    return bad("fs_qfmask", static_cast<std::int64_t>(getLe64(sb + SbFragmentOffsetMask)));
  // Block addresses per indirect block: a positive power of two, filling the block.
  const std::uint32_t addresses = ce::getLe32(sb + SbAddressesPerBlock);
  if (!powerOfTwo(addresses) || addresses != blockSize / addressBytes) return bad("fs_nindir", field(SbAddressesPerBlock));
  const std::uint32_t inodesPerBlock = ce::getLe32(sb + SbInodesPerBlock);
  if (inodesPerBlock == 0 || inodesPerBlock > blockSize / fp->inodeBytes) return bad("fs_inopb", field(SbInodesPerBlock));
  const std::uint32_t inodesPerGroup = ce::getLe32(sb + SbInodesPerGroup);
  if (inodesPerGroup == 0) return bad("fs_ipg", 0);
  const std::uint32_t fragmentsPerGroup = ce::getLe32(sb + SbFragmentsPerGroup);
  if (fragmentsPerGroup == 0) return bad("fs_fpg", 0);
  const std::uint32_t groups = ce::getLe32(sb + SbCylinderGroups);
  if (groups == 0) return bad("fs_ncg", 0);
  const std::int32_t maxInodeLink = static_cast<std::int32_t>(ce::getLe32(sb + SbMaxInodeLink));
  if (maxInodeLink > (version2 ? Ufs2InodeLinkBytes : InodeLinkBytes)) return bad("fs_maxsymlinklen", maxInodeLink);
  // The size in fragments: every address read must lie below it.
  const std::int64_t fragments =
      version2 ? static_cast<std::int64_t>(getLe64(sb + SbSize)) : field(SbOldSize);
  if (fragments <= 0) return bad(version2 ? "fs_size" : "fs_old_size", fragments);

  fp->blockSize = blockSize;
  fp->blockShift = log2Of(blockSize);
  fp->blockOffsetMask = blockSize - 1;
  fp->fragmentSize = fragmentSize;
  fp->fragmentBytesShift = log2Of(fragmentSize);
  fp->fragmentMask = ~(fragmentSize - 1);
  fp->fragmentOffsetMask = fragmentSize - 1;
  fp->fragmentShift = fragmentShift;
  fp->fsbToDb = fsbToDb;
  fp->inodesPerBlock = inodesPerBlock;
  fp->inodesPerGroup = inodesPerGroup;
  fp->fragmentsPerGroup = fragmentsPerGroup;
  fp->inodes = static_cast<std::uint64_t>(inodesPerGroup) * groups;
  fp->fragments = static_cast<std::uint64_t>(fragments);
  fp->bytes = fp->fragments > (~std::uint64_t{0} >> fp->fragmentBytesShift) ? ~std::uint64_t{0}
                                                                            : fp->fragments << fp->fragmentBytesShift;
  fp->inodeBlockOffset = ce::getLe32(sb + SbInodeBlockOffset);
  fp->cgOffset = ce::getLe32(sb + SbCgOffset);
  fp->cgMask = ce::getLe32(sb + SbCgMask);
  fp->maxInodeLink = maxInodeLink;
  fp->indirectShift = log2Of(addresses);
  return 0;
}

// Finds the superblock at the standard places and checks it. When none is found, the first
// device error met is the result (with its reason), else 22.
int loadSuperblock(UfsFile* fp) {
  int firstError = 0;
  char16_t firstReason[ReasonChars] = {};
  for (std::uint32_t offset : SuperblockOffsets) {
    if (int error = readSuperblockAt(fp, offset)) {
      if (firstError == 0) {
        firstError = error;
        std::memcpy(firstReason, fp->file->reason, sizeof firstReason);
      }
      continue;
    }
    const std::uint8_t* sb = fp->superblock.get();
    const std::uint32_t magic = ce::getLe32(sb + SbMagic);
    // A version 2 superblock names its own place, so a copy of one inside a file (or a
    // backup) is not taken for the real one.
    if (magic == Ufs2Magic && getLe64(sb + SbLocation) == offset) return checkSuperblock(fp, true);
    if (magic == UfsMagic && offset == SuperblockSector * SectorBytes) return checkSuperblock(fp, false);
  }
  if (firstError != 0) {
    std::memcpy(fp->file->reason, firstReason, sizeof firstReason);
    return firstError;
  }
  return fail(fp, EInvalid, u"no UFS superblock at 64 KiB, 8 KiB, 0 or 256 KiB into the partition");
}

// The component [at, end) as a terminated string, for the reasons.
void componentName(char (&out)[PathBytes + 1], const char* at, const char* end) {
  const std::size_t length = static_cast<std::size_t>(end - at) < PathBytes ? static_cast<std::size_t>(end - at) : PathBytes;
  std::memcpy(out, at, length);
  out[length] = '\0';
}

int walk(UfsFile* fp, const char* path) {
  char buffer[PathBytes + 1];
  char name[PathBytes + 1];
  const char* at = path;
  std::uint32_t inode = RootInode;
  std::uint32_t links = 0;
  for (;;) {
    while (*at == '/') ++at;
    if (*at == '\0') return 0;
    const char* end = at;
    while (*end != '\0' && *end != '/') ++end;
    componentName(name, at, end);
    if ((mode(fp) & TypeMask) != TypeDirectory) return fail(fp, ENotDirectory, u"\"%S\" lies below a file that is not a directory", name);
    // A directory is read through 32-bit positions and can hold no more than the file system.
    const std::uint64_t directoryBytes = size64(fp);
    if (directoryBytes > MaxFileBytes || directoryBytes > fp->bytes)
      return fail(fp, EInvalid, u"the directory of \"%S\" (inode %u) claims %llu bytes, more than the file system's %llu",
                  name, inode, directoryBytes, fp->bytes);
    const std::uint32_t parent = inode;
    if (int error = searchDirectory(fp, at, static_cast<std::uint32_t>(end - at), &inode)) {
      if (error == ENoEntry) return fail(fp, ENoEntry, u"\"%S\" not found", name);
      return error;
    }
    if (int error = readInode(fp, inode)) return error;
    at = end;
    if ((mode(fp) & TypeMask) != TypeLink) continue;

    // A symbolic link: its text followed by the rest of the path, all in the path buffer.
    // Both lengths are compared with what is left of the buffer, never added first.
    const std::uint64_t linkLength = size64(fp);
    const std::size_t rest = std::strlen(at);
    if (++links > MaxLinks) return fail(fp, ENoEntry, u"more than %u symbolic links: a link loop at \"%S\"", MaxLinks, name);
    if (linkLength == 0) return fail(fp, ENoEntry, u"the symbolic link \"%S\" is empty", name);
    if (linkLength > PathBytes || rest > PathBytes - linkLength)
      return fail(fp, ENoEntry, u"the symbolic link \"%S\" (%llu bytes) and the rest of the path exceed %u bytes", name,
                  linkLength, PathBytes);
    if (static_cast<std::int64_t>(linkLength) < fp->maxInodeLink) {
      std::memmove(buffer + linkLength, at, rest + 1);
      std::memcpy(buffer, inodeLinkText(fp), linkLength);  // below 60 (120) bytes
    } else {
      if (linkLength > fp->blockSize)
        return fail(fp, ENoEntry, u"the symbolic link \"%S\" (%llu bytes) is longer than its block", name, linkLength);
      std::uint64_t address = 0;
      if (int error = blockMap(fp, 0, &address)) return error;
      if (address == 0) return fail(fp, ENoEntry, u"the symbolic link \"%S\" has no block", name);
      // Only the fragments that hold the text: the rest of the block may lie past the file
      // system's end or on a bad sector.
      const std::uint32_t bytes = (static_cast<std::uint32_t>(linkLength) + fp->fragmentOffsetMask) & fp->fragmentMask;
      fp->blockBufferNumber = -1;
      if (int error = readFragments(fp, address, bytes, fp->blockBuffer.get())) return error;
      std::memmove(buffer + linkLength, at, rest + 1);
      std::memcpy(buffer, fp->blockBuffer.get(), linkLength);
    }
    // A NUL inside the text would end the path there, at the link's directory.
    if (std::memchr(buffer, '\0', linkLength) != nullptr)
      return fail(fp, ENoEntry, u"the symbolic link \"%S\" holds a NUL byte", name);
    at = buffer;
    inode = *at == '/' ? RootInode : parent;
    if (int error = readInode(fp, inode)) return error;
  }
}

// Whole blocks that lie wholly inside the file and are contiguous on the disk go straight
// into the caller's buffer, as many as fit, with one device read. Returns the bytes delivered;
// 0 hands the position to bufReadFile (a hole, a short piece, or a failure, which the block
// path then meets again and reports after delivering the blocks in front of it).
std::uint32_t readWholeBlocks(UfsFile* fp, std::uint8_t* out, std::uint32_t size) {
  const std::uint32_t inFile = static_cast<std::uint32_t>(sizeLow(fp) - fp->position);
  const std::uint32_t blocks = (size < inFile ? size : inFile) >> fp->blockShift;
  if (blocks == 0) return 0;
  const std::uint32_t first = static_cast<std::uint32_t>(fp->position) >> fp->blockShift;
  std::uint64_t start = 0;
  if (blockMap(fp, first, &start) != 0 || start == 0) return 0;
  const std::uint64_t fragmentsPerBlock = std::uint64_t{1} << fp->fragmentShift;
  std::uint32_t count = 1;
  for (; count < blocks; ++count) {
    std::uint64_t next = 0;
    if (blockMap(fp, first + count, &next) != 0 || next != start + count * fragmentsPerBlock) break;
  }
  if (readFragments(fp, start, count << fp->blockShift, out) != 0) return 0;
  return count << fp->blockShift;
}

}  // namespace

namespace {

// The reasons of the reader's failures go to the debug output as well.
int reported(OpenFile* file, int error) {
  if (error != 0 && file->reason[0] != u'\0') debugPrint(u"ufs: %s\n", file->reason);
  return error;
}

int openFile(const char* path, OpenFile* file) {
  std::unique_ptr<UfsFile, UfsFileDeleter> fp(ce::heapNew<UfsFile>());
  if (!fp) return failWithReason(file->reason, ENoMemory, u"out of memory");
  fp->file = file;
  fp->superblock.reset(ce::heapNewArray<std::uint8_t>(SuperblockBytes));
  if (!fp->superblock) return fail(fp.get(), ENoMemory, u"out of memory");
  if (int error = loadSuperblock(fp.get())) return error;
  fp->blockBuffer.reset(ce::heapNewArray<std::uint8_t>(fp->blockSize));
  if (!fp->blockBuffer) return fail(fp.get(), ENoMemory, u"out of memory");
  fp->walking = true;
  fp->workLeft = OpenWorkBytes;
  if (int error = readInode(fp.get(), RootInode)) return error;
  if (int error = walk(fp.get(), path)) return error;
  fp->walking = false;
  const std::uint64_t bytes = size64(fp.get());
  if (bytes > MaxFileBytes)
    return fail(fp.get(), ETooLarge, u"\"%S\" claims %llu bytes; a file of 2 GiB or more can't be read", path, bytes);
  fp->position = 0;
  file->fileSystemData = std::move(fp);
  return 0;
}

}  // namespace

int ufsOpen(const char* path, OpenFile* file) {
  if (!file || !path) return EInvalid;
  file->fileSystemData.reset();  // one file per OpenFile: a new open replaces the old one
  file->reason[0] = u'\0';
  return reported(file, openFile(path, file));
}

int ufsRead(OpenFile* file, void* buffer, std::uint32_t size, std::uint32_t* remaining) {
  UfsFile* fp = file ? file->fileSystemData.get() : nullptr;
  int error = fp ? 0 : EInvalid;
  auto* out = static_cast<std::uint8_t*>(buffer);
  // A position of 2 GiB or more (negative) lies beyond every readable file.
  bool wholeBlocks = true;  // until a run of them could not be read straight
  while (fp && size > 0 && fp->position >= 0 && fp->position < sizeLow(fp)) {
    if (wholeBlocks && (static_cast<std::uint32_t>(fp->position) & fp->blockOffsetMask) == 0) {
      const std::uint32_t n = readWholeBlocks(fp, out, size);
      if (n > 0) {
        out += n;
        fp->position += static_cast<std::int32_t>(n);
        size -= n;
        continue;
      }
      wholeBlocks = false;
    }
    const std::uint8_t* data = nullptr;
    std::uint32_t available = 0;
    error = bufReadFile(fp, &data, &available);
    if (error != 0 || available == 0) break;
    const std::uint32_t n = size < available ? size : available;
    std::memcpy(out, data, n);
    out += n;
    fp->position += static_cast<std::int32_t>(n);
    size -= n;
  }
  if (remaining) *remaining = size;
  return fp ? reported(file, error) : error;
}

int ufsWrite(OpenFile*, const void*, std::uint32_t size, std::uint32_t* remaining) {
  if (remaining) *remaining = size;
  return EReadOnly;
}

std::int32_t ufsSeek(OpenFile* file, std::int32_t offset) {
  if (!file || !file->fileSystemData) return offset;
  file->fileSystemData->position = offset;
  return offset;
}

int ufsStat(OpenFile* file, UfsStat* status) {
  if (!status) return EInvalid;
  *status = UfsStat{};
  const UfsFile* fp = file ? file->fileSystemData.get() : nullptr;
  if (!fp) return 0;
  status->mode = mode(fp);
  status->owner = ce::getLe32(fp->inode + (fp->version2 ? In2Owner : InOwner));
  status->group = ce::getLe32(fp->inode + (fp->version2 ? In2Group : InGroup));
  status->size = static_cast<std::uint32_t>(size64(fp));
  return 0;
}

int ufsClose(OpenFile* file) {
  if (file) file->fileSystemData.reset();
  return 0;
}

}  // namespace kestrel
