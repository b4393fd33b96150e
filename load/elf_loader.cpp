/*
 * Turns a 32-bit little-endian ARM ELF executable into load requests for the second stage, and
 * adds a kernel symbol block behind the last loadable segment. The calls must come in order.
 * setFile validates the header and reads both header tables, then checkSegments and
 * checkDestinations validate every loadable segment and record its placement in placed_.
 * memorySize sizes the pages and, through prepareKsyms, builds the symbol block header and decides
 * whether the block fits against placed_. load and destinationRanges then follow the same layout.
 * Problems that only drop the symbols go into note_ and are printed after the size line; fatal
 * ones are printed at once.
 */
#include "load/elf_loader.h"

#include <cstring>

#include "common/message_box.h"
#include "platform/bytes.h"
#include "platform/format.h"
#include "platform/message_box.h"

namespace kestrel {

namespace {

// ELF header fields.
constexpr std::uint32_t EiClass = 4, EiData = 5;
// Byte offsets of the fields in the 52-byte ELF32 header held in header_.
constexpr std::uint32_t EType = 16, EMachine = 18, EEntry = 24, EPhoff = 28, EShoff = 32;
constexpr std::uint32_t EPhentsize = 42, EPhnum = 44, EShentsize = 46, EShnum = 48, EShstrndx = 50;
constexpr std::uint32_t ElfClass32 = 1, ElfData2Lsb = 1, MachineArm = 40, TypeExecutable = 2;
// Program header fields.
constexpr std::uint32_t PType = 0, POffset = 4, PVaddr = 8, PPaddr = 12, PFilesz = 16, PMemsz = 20;
constexpr std::uint32_t PtLoad = 1;
// Section header fields.
constexpr std::uint32_t ShName = 0, ShOffset = 16, ShSize = 20;

// Computed in 64 bits, so 32-bit inputs cannot wrap: roundUp(5, 4) = 8, roundUp(8, 4) = 8,
// roundUp(0, 4) = 0.
std::uint64_t roundUp(std::uint64_t value, std::uint64_t unit) { return (value + unit - 1) / unit * unit; }

// True when [offset, offset + size) lies inside a file of `fileSize` bytes.
bool inFile(std::uint32_t offset, std::uint32_t size, std::uint32_t fileSize) {
  // The sum is taken in 64 bits, so offset 0xFFFFFFF0 with size 0x20 fails instead of wrapping to
  // 0x10. An empty range that starts exactly at the file's end passes.
  return std::uint64_t{offset} + size <= fileSize;
}

}  // namespace

ElfLoader::ElfLoader(ConsoleSlot console, MemoryManagerSlot memory) : Loader(console, memory) {
  this->console().print(u"Loader: ELF\n");
}

ElfLoader::~ElfLoader() = default;

// Read from the cached header; every offset used is below HeaderBytes.
std::uint32_t ElfLoader::field16(std::uint32_t offset) const { return ce::getLe16(header_ + offset); }
std::uint32_t ElfLoader::field32(std::uint32_t offset) const { return ce::getLe32(header_ + offset); }

// Valid only for i < e_phnum once setFile has read the table, which then holds exactly phnum
// entries of ProgramHeaderBytes each.
ElfLoader::Segment ElfLoader::segment(std::uint32_t i) const {
  const std::uint8_t* p = programHeaders_.get() + i * ProgramHeaderBytes;
  return {ce::getLe32(p + PType),   ce::getLe32(p + POffset), ce::getLe32(p + PVaddr),
          ce::getLe32(p + PPaddr),  ce::getLe32(p + PFilesz), ce::getLe32(p + PMemsz)};
}

// The tables, the symbol state and the header are cleared first, so a call that fails leaves
// nothing from an earlier file. Each later failure resets the program header table, and
// memorySize, load and destinationRanges treat an empty table as no kernel.
bool ElfLoader::setFile(FileManagerSlot slot) {
  Loader::setFile(slot);
  programHeaders_.reset();
  sectionHeaders_.reset();
  ksymsHeader_.reset();
  symbolsPresent_ = false;
  std::memset(header_, 0, sizeof header_);
  FileManager* f = file();
  if (!f) return false;
  // Asked first, while the file is still at its start. All ones is the file manager's word
  // for a file it cannot read to its end (a compressed member whose data or trailer does not
  // check): taken as a size it would make every bounds check below pass.
  fileSize_ = f->realSize();
  if (fileSize_ == DamagedSize) {
    console().print(u"kernel file is damaged: it can't be read to its end.\n");
    return false;
  }

  f->read(header_, HeaderBytes, 0);
  if (header_[0] != 0x7F || header_[1] != 'E' || header_[2] != 'L' || header_[3] != 'F') {
    console().print(u"not a ELF file.\n");
    return false;
  }
  // Only ELFCLASS32 with little-endian data is accepted; the field readers assume both.
  if (header_[EiData] != ElfData2Lsb || header_[EiClass] != ElfClass32) {
    console().print(u"invalid class/data(%d/%d)\n", header_[EiClass], header_[EiData]);
    return false;
  }
  if (field16(EMachine) != MachineArm) {
    console().print(u"not a native architecture. machine = %d\n", field16(EMachine));
    return false;
  }
  if (field16(EType) != TypeExecutable) {
    console().print(u"not a executable file. type = %d\n", field16(EType));
    return false;
  }
  // phentsize must be exactly 32 and phnum between 1 and 16, so phBytes is at most 512 and the
  // product below cannot wrap.
  const std::uint32_t phoff = field32(EPhoff), phnum = field16(EPhnum), phentsize = field16(EPhentsize);
  if (phoff == 0 || phnum == 0 || phnum > MaxProgramHeaders || phentsize != ProgramHeaderBytes) {
    console().print(u"invalid program header information.\n");
    return false;
  }
  const std::uint32_t phBytes = phnum * phentsize;
  if (!inFile(phoff, phBytes, fileSize_)) {
    console().print(u"program header table 0x%x+0x%x is beyond the end of the file (0x%x).\n", phoff, phBytes,
                    fileSize_);
    return false;
  }
  const std::uint32_t shoff = field32(EShoff), shnum = field16(EShnum), shentsize = field16(EShentsize);
  const std::uint32_t shstrndx = field16(EShstrndx);
  const std::uint32_t shBytes = shnum * shentsize;  // at most 65535 * 65535: no wrap
  // A file without section headers is accepted. prepareKsyms later finds no sectionHeaders_ and
  // boots without symbols.
  if (shnum > 0) {
    // shstrndx < shnum keeps prepareKsyms's pointer to the name table's header inside this table.
    if (shentsize != SectionHeaderBytes || shstrndx >= shnum) {
      console().print(u"invalid section header information.\n");
      return false;
    }
    if (!inFile(shoff, shBytes, fileSize_)) {
      console().print(u"section header table 0x%x+0x%x is beyond the end of the file (0x%x).\n", shoff, shBytes,
                      fileSize_);
      return false;
    }
    sectionHeaders_.reset(ce::heapNewArray<std::uint8_t>(shBytes));
    if (!sectionHeaders_) {
      console().print(u"can't allocate section header table.\n");
      return false;
    }
    // A negative result and a short read are both refused, and the half-filled table is dropped.
    std::int32_t got = f->read(sectionHeaders_.get(), shBytes, shoff);
    if (got < 0 || static_cast<std::uint32_t>(got) < shBytes) {
      console().print(u"section header read error.\n");
      sectionHeaders_.reset();
      return false;
    }
  }
  programHeaders_.reset(ce::heapNewArray<std::uint8_t>(phBytes));
  if (!programHeaders_) {
    console().print(u"can't allocate program header table.\n");
    return false;
  }
  std::int32_t got = f->read(programHeaders_.get(), phBytes, phoff);
  if (got < 0 || static_cast<std::uint32_t>(got) < phBytes) {
    console().print(u"program header read error.\n");
    programHeaders_.reset();
    return false;
  }
  // checkSegments runs first because it rejects bad sizes, misaligned paddr and ranges past 4 GiB
  // before checkDestinations places them.
  if (!checkSegments() || !checkDestinations()) {
    programHeaders_.reset();
    return false;
  }
  return true;
}

// Pieces are appended even when the result is false. The sum is compared with the word-rounded
// span the stores cover. For start 0x1000 and length 6, that is roundUp(0x1006, 4) - 0x1000 = 8
// bytes. If the pieces add up to less, two words land on the same bytes.
bool ElfLoader::place(std::vector<Placed>& out, int segment, std::uint64_t start, std::uint64_t length) const {
  std::vector<AddressRange> pieces;
  destinationMap().addDestination(pieces, start, length);
  std::uint64_t written = 0;
  for (const AddressRange& r : pieces) {
    out.push_back({r, segment});
    written += r.length;
  }
  // The words the chain asks for, and fewer where they land: some land on the same bytes.
  return written >= roundUp(start + length, 4) - start;
}

// Each entry from `from` on is compared with every entry before it, including earlier checked
// ones. Pieces carrying the same segment tag are never compared with each other. Failures of the
// symbol block or the image only set note_. A segment failure prints at once.
bool ElfLoader::checkPlaced(const std::vector<Placed>& placed, std::size_t from) {
  for (std::size_t k = from; k < placed.size(); ++k) {
    const Placed& p = placed[k];
    const std::uint32_t start = p.range.start, length = p.range.length;
    // A loader used outside a boot may have no banks to check against; a boot always has them
    // (the architecture registers them at step 2, before the kernel is opened).
    if (memory().bankCount() > 0 && !insideBanks(memory(), p.range)) {
      if (p.segment == SymbolBlock) {
        note(u"symbol block: 0x%08x+0x%x is outside memory; the kernel is loaded without it.\n", start, length);
      } else if (p.segment == FileSystemImage) {
        note(u"symbol block: the file system image behind it, 0x%08x+0x%x, is outside memory; the kernel is "
             u"loaded without it.\n", start, length);
      } else {
        console().print(u"segment %d: 0x%08x+0x%x is outside memory.\n", p.segment, start, length);
      }
      return false;
    }
    for (std::size_t j = 0; j < k; ++j) {
      const Placed& q = placed[j];
      if (q.segment == p.segment) continue;  // pieces of one segment or block: see place
      const std::uint64_t qEnd = std::uint64_t{q.range.start} + q.range.length;
      // Half-open overlap test in 64 bits: [0x1000, 0x1100) and [0x1100, 0x1200) do not overlap.
      if (start < qEnd && q.range.start < std::uint64_t{start} + length) {
        if (p.segment == SymbolBlock) {
          note(u"symbol block: 0x%08x+0x%x overlaps segment %d; the kernel is loaded without it.\n", start, length,
               q.segment);
        } else if (p.segment == FileSystemImage) {
          // Behind the block, it can only meet a segment.
          note(u"symbol block: the file system image behind it, 0x%08x+0x%x, overlaps segment %d; the kernel is "
               u"loaded without it.\n", start, length, q.segment);
        } else {
          console().print(u"segment %d: 0x%08x+0x%x overlaps segment %d.\n", p.segment, start, length, q.segment);
        }
        return false;
      }
    }
  }
  return true;
}

// Works on a copy of placed_, so a block that is refused leaves the segments' placement unchanged.
// `from` marks the first new piece, so only the block and the image are checked, though against
// every segment.
bool ElfLoader::symbolBlockFits(std::uint64_t address, std::uint64_t bytes) {
  std::vector<Placed> placed = placed_;
  const std::size_t from = placed.size();
  if (!place(placed, SymbolBlock, address, bytes)) {
    note(u"symbol block: 0x%08x+0x%x lands on itself in memory; the kernel is loaded without it.\n",
         static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(bytes));
    return false;
  }
  if (imageBytes() > 0) {
    // The file-system image goes behind the block; a block that pushes it out of memory or
    // onto the kernel costs the boot more than the symbols are worth.
    const std::uint64_t image = imageAddressBehind(address + bytes);
    // The 4 GiB test comes before place, so an image end above the address space is refused rather
    // than handed to the destination map.
    if (image + imageBytes() > 0x100000000ull || !place(placed, FileSystemImage, image, imageBytes())) {
      note(u"symbol block: the file system image behind it, 0x%08x+0x%x, does not fit in memory; the kernel is "
           u"loaded without it.\n", static_cast<std::uint32_t>(image), imageBytes());
      return false;
    }
  }
  return checkPlaced(placed, from);
}

// Segments with memsz 0 store nothing and are neither placed nor searched for the entry.
bool ElfLoader::checkDestinations() {
  const std::uint32_t phnum = field16(EPhnum), entry = field32(EEntry);
  std::vector<Placed> placed;
  bool entryFound = false;
  for (std::uint32_t i = 0; i < phnum; ++i) {
    Segment s = segment(i);
    if (s.type != PtLoad || s.memsz == 0) continue;
    if (!place(placed, static_cast<int>(i), s.paddr, s.memsz)) {
      console().print(u"segment %d: 0x%08x+0x%x lands on itself in memory.\n", i, s.paddr, s.memsz);
      return false;
    }
    // The entry as the file gives it, against the segment's physical and its virtual range.
    if ((entry >= s.paddr && entry - s.paddr < s.memsz) || (entry >= s.vaddr && entry - s.vaddr < s.memsz)) {
      entryFound = true;
    }
  }
  if (!checkPlaced(placed, 0)) return false;
  if (!entryFound) {
    console().print(u"entry point 0x%08x is in no loaded segment.\n", entry);
    return false;
  }
  // Kept only when every segment passes; symbolBlockFits later checks the symbol block against
  // this list.
  placed_ = std::move(placed);
  return true;
}

// Each loadable segment must come from inside the file, fit its memory size, and land on a
// word boundary below 4 GiB: the second stage copies and clears word by word.
bool ElfLoader::checkSegments() {
  const std::uint32_t phnum = field16(EPhnum);
  for (std::uint32_t i = 0; i < phnum; ++i) {
    Segment s = segment(i);
    if (s.type != PtLoad) continue;
    // A segment whose file data is larger than its memory size cannot be copied into it.
    if (s.filesz > s.memsz) {
      console().print(u"segment %d: file size 0x%x exceeds memory size 0x%x.\n", i, s.filesz, s.memsz);
      return false;
    }
    if (s.paddr % 4 != 0) {
      console().print(u"segment %d: paddr 0x%08x is not word aligned.\n", i, s.paddr);
      return false;
    }
    // A segment with no file data, such as pure bss, needs no file range.
    if (s.filesz > 0 && !inFile(s.offset, s.filesz, fileSize_)) {
      console().print(u"segment %d: file data 0x%x+0x%x is beyond the end of the file (0x%x).\n", i, s.offset,
                      s.filesz, fileSize_);
      return false;
    }
    // The test is "greater than 0xFFFFFFFF", so a segment that ends exactly at 4 GiB is refused as
    // well. paddr + memsz therefore stays at most 0xFFFFFFFF.
    if (std::uint64_t{s.paddr} + s.memsz > 0xFFFFFFFFull) {
      console().print(u"segment %d: 0x%08x+0x%x wraps around the address space.\n", i, s.paddr, s.memsz);
      return false;
    }
  }
  return true;
}

// Each PT_LOAD overwrites `address`, so the last one in table order wins, not the highest. For
// paddr 0xA0008000 and memsz 0x1235, the result is 0xA0009238.
bool ElfLoader::ksymsAddress(std::uint64_t& address) const {
  bool found = false;
  const std::uint32_t phnum = field16(EPhnum);
  for (std::uint32_t i = 0; programHeaders_ && i < phnum; ++i) {
    Segment s = segment(i);
    if (s.type != PtLoad) continue;
    // checkSegments keeps paddr + memsz below 4 GiB; rounding up can reach it at the very top.
    address = s.paddr + roundUp(s.memsz, 4);
    found = true;
  }
  return found;
}

void ElfLoader::noSymbols() {
  // Shows the box only when safety messages are wanted; the boot goes on either way.
  if (safetyMessagesWanted()) {
    ownedMessageBox(u"No symbol and/or string table in binary.\n(not fatal)", u"Information",
                    ce::MbOk | ce::MbIconInformation);
  }
}

// Clears all symbol state first, so any return of 0 leaves symbolsPresent_ false and load and
// destinationRanges skip the block.
std::uint32_t ElfLoader::prepareKsyms() {
  symbolsPresent_ = false;
  ksymsHeader_.reset();
  ksymsHeaderSize_ = 0;
  stringTableHeader_ = stringTableOffset_ = symbolTableHeader_ = symbolTableOffset_ = 0;

  std::uint64_t address;
  if (!ksymsAddress(address)) return 0;  // nothing to put it behind
  const std::uint32_t shnum = field16(EShnum), shstrndx = field16(EShstrndx);
  // Index 0 names no section-name table, so sections cannot be recognised by name.
  if (shnum == 0 || shstrndx == 0 || !sectionHeaders_) {
    noSymbols();
    return 0;
  }
  const std::uint32_t tableBytes = shnum * SectionHeaderBytes;
  const std::uint8_t* names = sectionHeaders_.get() + shstrndx * SectionHeaderBytes;
  const std::uint32_t namesOffset = ce::getLe32(names + ShOffset), namesSize = ce::getLe32(names + ShSize);
  if (!inFile(namesOffset, namesSize, fileSize_)) {
    note(u"section name table 0x%x+0x%x is beyond the end of the file (0x%x).\n", namesOffset,
                    namesSize, fileSize_);
    return 0;
  }
  const std::uint64_t namesBytes = roundUp(namesSize, 4);
  // For 20 sections and a 0xB5-byte name table: 52 + 20 * 40 + 0xB8 = 1036 bytes.
  const std::uint64_t blockHeaderBytes = HeaderBytes + tableBytes + namesBytes;
  if (blockHeaderBytes > 0xFFFFFFFFull) return 0;  // cannot happen for a file below 4 GiB; keeps the arithmetic honest

  ksymsHeader_.reset(static_cast<std::uint8_t*>(ce::LocalAlloc(ce::Lptr, static_cast<std::size_t>(blockHeaderBytes))));
  if (!ksymsHeader_) {
    ownedMessageBox(u"Can't determine symbol block size.", u"WARNING", ce::MbOk | ce::MbIconExclamation);
    return 0;
  }
  std::uint8_t* block = ksymsHeader_.get();
  // The copied header is turned into one without program headers or entry, and its section table
  // placed directly behind it at offset 52.
  std::memcpy(block, header_, HeaderBytes);
  ce::putLe32(block + EEntry, 0);
  ce::putLe32(block + EPhoff, 0);
  ce::putLe16(block + EPhnum, 0);
  ce::putLe32(block + EShoff, HeaderBytes);
  std::memcpy(block + HeaderBytes, sectionHeaders_.get(), tableBytes);
  // The rounded-up tail is whatever follows the table in the file (zeros past its end).
  file()->read(block + HeaderBytes + tableBytes, static_cast<std::uint32_t>(namesBytes), namesOffset);

  const std::uint8_t* table = block + HeaderBytes + tableBytes;
  // at + len < namesBytes keeps the terminating zero inside the buffer. Comparing len + 1 bytes
  // makes the match exact, so a longer name that starts with ".strtab" does not match.
  auto nameIs = [&](std::uint32_t at, const char* want) {
    std::size_t len = std::strlen(want);
    return std::uint64_t{at} + len < namesBytes && std::memcmp(table + at, want, len + 1) == 0;
  };
  bool haveStrtab = false, haveSymtab = false;
  // If several sections share a name, the last one's header and file offset are recorded.
  for (std::uint32_t i = 0; i < shnum; ++i) {
    std::uint8_t* sh = block + HeaderBytes + i * SectionHeaderBytes;
    const std::uint32_t name = ce::getLe32(sh + ShName);
    const std::uint32_t headerAt = HeaderBytes + i * SectionHeaderBytes;
    if (nameIs(name, ".strtab")) {
      stringTableHeader_ = headerAt;
      stringTableOffset_ = ce::getLe32(sh + ShOffset);
      haveStrtab = true;
    } else if (nameIs(name, ".symtab")) {
      symbolTableHeader_ = headerAt;
      symbolTableOffset_ = ce::getLe32(sh + ShOffset);
      haveSymtab = true;
    }
    // The name table is pointed into the block and every other section, .symtab and .strtab
    // included, set to 0. The two tables get their block offsets only once the block is known to
    // fit.
    ce::putLe32(sh + ShOffset, i == shstrndx ? HeaderBytes + tableBytes : 0);
  }

  if (!haveStrtab || !haveSymtab) {
    noSymbols();
    ksymsHeader_.reset();
    return 0;
  }
  // sh_size is left untouched in the copy, so the sizes come from it.
  const std::uint32_t symSize = ce::getLe32(block + symbolTableHeader_ + ShSize);
  const std::uint32_t strSize = ce::getLe32(block + stringTableHeader_ + ShSize);
  if (!inFile(symbolTableOffset_, symSize, fileSize_)) {
    note(u"symbol table 0x%x+0x%x is beyond the end of the file (0x%x).\n", symbolTableOffset_, symSize,
                    fileSize_);
    ksymsHeader_.reset();
    return 0;
  }
  if (!inFile(stringTableOffset_, strSize, fileSize_)) {
    note(u"string table 0x%x+0x%x is beyond the end of the file (0x%x).\n", stringTableOffset_, strSize,
                    fileSize_);
    ksymsHeader_.reset();
    return 0;
  }
  // Only the symbol table is rounded to words; the string table ends the block at its own size.
  const std::uint64_t symbolBytes = roundUp(symSize, 4);
  const std::uint64_t blockBytes = blockHeaderBytes + symbolBytes + strSize;
  // address comes from a 32-bit paddr plus rounded memsz, and blockBytes stays well below 2^33, so
  // this sum cannot wrap in 64 bits.
  if (address + blockBytes > 0xFFFFFFFFull) {
    note(u"no room for the symbol block at 0x%08x.\n", static_cast<std::uint32_t>(address));
    ksymsHeader_.reset();
    return 0;
  }
  // Symbols that do not fit are left behind, as for a kernel without tables: the boot goes on.
  if (!symbolBlockFits(address, blockBytes)) {
    ksymsHeader_.reset();
    return 0;
  }
  ce::putLe32(block + symbolTableHeader_ + ShOffset, static_cast<std::uint32_t>(blockHeaderBytes));
  ce::putLe32(block + stringTableHeader_ + ShOffset, static_cast<std::uint32_t>(blockHeaderBytes + symbolBytes));
  ksymsHeaderSize_ = static_cast<std::uint32_t>(blockHeaderBytes);
  symbolsPresent_ = true;
  // The bracket is left open; memorySize closes it with the block's total size.
  console().print(u"+[ksyms: header 0x%x, symtab 0x%x, strtab 0x%x", ksymsHeaderSize_, symSize, strSize);
  return static_cast<std::uint32_t>(blockBytes);
}

// Each loaded segment counts its file data rounded up to whole pages plus one page payload, and a
// second payload when memsz exceeds filesz. The symbol block counts its exact size plus two
// payloads. With 4 KiB pages, filesz 0x2345 and memsz 0x3000, a segment adds 0x3000 to total and
// two payloads to extra.
std::uint32_t ElfLoader::memorySize() {
  const std::uint64_t pageBytes = memory().pageSize(), payload = pageBytes - ChainLinkBytes;
  console().print(u"file size: ");
  std::uint64_t total = 0, extra = 0;
  const std::uint32_t phnum = programHeaders_ ? field16(EPhnum) : 0;
  for (std::uint32_t i = 0; i < phnum; ++i) {
    Segment s = segment(i);
    if (s.type != PtLoad) continue;
    console().print(u"%s0x%x", total == 0 ? u"" : u"+", s.filesz);
    total += roundUp(s.filesz, pageBytes);
    extra += payload;
    if (s.filesz < s.memsz) extra += payload;
  }
  if (programHeaders_) {
    // The symbol block is decided here, so memorySize must run before load and destinationRanges
    // for them to include it.
    const std::uint32_t blockBytes = prepareKsyms();
    if (blockBytes > 0) {
      total += blockBytes;
      console().print(u" = 0x%x]", blockBytes);
      extra += 2 * payload;
    }
  }
  // Saturates: a request this large fails in reservePages rather than wrapping to a small one.
  const std::uint64_t sum = total + extra;
  const std::uint32_t result = sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sum);
  console().print(u"+[extra: 0x%x]", static_cast<std::uint32_t>(extra > 0xFFFFFFFFull ? 0xFFFFFFFFu : extra));
  console().print(u" = 0x%x bytes\n", result);
  // What went wrong with the symbol tables, now that the size line is whole.
  if (note_[0] != 0) console().print(u"%s", note_);
  note_[0] = 0;
  return result;
}

bool ElfLoader::load() {
  // beginChain is called before the table test, so even a loader without a kernel starts a fresh
  // chain.
  beginChain();
  if (!programHeaders_) return false;
  std::uint32_t ksyms = 0;
  const std::uint32_t phnum = field16(EPhnum);
  // failed() is tested on each pass, so loading stops at the first request that fails.
  for (std::uint32_t i = 0; i < phnum && !failed(); ++i) {
    Segment s = segment(i);
    if (s.type != PtLoad) continue;
    console().print(u"seg[%d] paddr 0x%08x file size 0x%x mem size 0x%x\n", i, s.paddr, s.filesz, s.memsz);
    loadRegion(s.paddr, s.memsz, s.offset, s.filesz);
    // Computed as ksymsAddress does, so the block lands where prepareKsyms checked it.
    ksyms = static_cast<std::uint32_t>(s.paddr + roundUp(s.memsz, 4));
  }
  if (symbolsPresent_ && !failed()) {
    const std::uint8_t* block = ksymsHeader_.get();
    const std::uint32_t symSize = ce::getLe32(block + symbolTableHeader_ + ShSize);
    const std::uint32_t strSize = ce::getLe32(block + stringTableHeader_ + ShSize);
    const std::uint32_t S = static_cast<std::uint32_t>(roundUp(symSize, 4));
    console().print(u"ksyms\n");
    // Header first, then .symtab at H and .strtab at H + S, matching the sh_offset values written
    // by prepareKsyms.
    loadBuffer(ksyms, ksymsHeaderSize_, block);
    loadRegion(ksyms + ksymsHeaderSize_, symSize, symbolTableOffset_, symSize);
    loadRegion(ksyms + ksymsHeaderSize_ + S, strSize, stringTableOffset_, strSize);
  }
  return !failed();
}

std::vector<AddressRange> ElfLoader::destinationRanges() const {
  std::vector<AddressRange> ranges;
  if (!programHeaders_) return ranges;
  std::uint32_t ksyms = 0;
  const std::uint32_t phnum = field16(EPhnum);
  for (std::uint32_t i = 0; i < phnum; ++i) {
    Segment s = segment(i);
    if (s.type != PtLoad) continue;
    ranges.push_back({s.paddr, s.memsz});
    ksyms = static_cast<std::uint32_t>(s.paddr + roundUp(s.memsz, 4));
  }
  if (symbolsPresent_) {
    // As load records it: header, symbol table rounded to words, string table.
    const std::uint8_t* block = ksymsHeader_.get();
    const std::uint64_t symSize = ce::getLe32(block + symbolTableHeader_ + ShSize);
    const std::uint64_t strSize = ce::getLe32(block + stringTableHeader_ + ShSize);
    const std::uint64_t size = ksymsHeaderSize_ + roundUp(symSize, 4) + strSize;
    // Sizes are added in 64 bits and the total clamped to 0xFFFFFFFF.
    ranges.push_back({ksyms, static_cast<std::uint32_t>(size > 0xFFFFFFFFull ? 0xFFFFFFFFull : size)});
  }
  return ranges;
}

// e_entry is returned as the file gives it; no rebasing happens here.
std::uint32_t ElfLoader::entryAddress() {
  const std::uint32_t entry = field32(EEntry);
  console().print(u"kernel entry address: 0x%08x\n", entry);
  return entry;
}

}  // namespace kestrel
