// Windows CE's address map on the handheld: the ARM translation table in Windows CE's own
// frames, built when the physical memory is made and kept in step with every mapping the
// program's services make. See physical_memory.h.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "arch/arm/blobs.h"
#include "platform/handheld/physical_memory.h"

namespace handheld {

namespace {

constexpr std::uint32_t Mib = 0x100000;
constexpr std::uint32_t Page = PhysicalMemory::FrameSize;

// Adds a fixed step to `state` and scrambles the sum, so the same starting state always yields the
// same sequence. The program-page shuffle below relies on that for a layout that repeats for a
// given seed.
std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Assembles four bytes little-endian: the bytes 01 02 03 04 give 0x04030201.
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

// Goes through read and assembles the four bytes little-endian. The buffer starts at zero, so any
// byte that read does not fill comes out as 0.
std::uint32_t PhysicalMemory::readWord(std::uint32_t physical) {
  std::uint8_t b[4] = {0, 0, 0, 0};
  read(physical, b, 4);
  return le32(b);
}

void PhysicalMemory::writeWord(std::uint32_t physical, std::uint32_t value) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                             static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  write(physical, b, 4);
}

// Places the first-level table at TableOffset in the first bank and zeroes it. Then it maps the
// cached and uncached windows over DRAM, puts the program's pages in shuffled frames and copies
// the jump routines into them. It returns early with no table when there are no frames or the
// first bank is smaller than SystemLowBytes. mapSection, mapPage, unmapPage and walk all need
// tableBase_ set here.
void PhysicalMemory::buildAddressMap() {
  if (frames_.empty()) return;
  const DramBank& first = banks_.front();
  // The table and its coarse tables need the first MiB of Windows CE's low memory.
  if (first.size < SystemLowBytes) return;
  tableBase_ = first.base + TableOffset;
  // Coarse tables are handed out upward from right behind the first-level table, up to
  // CoarseTablesEnd. isTableMemory covers exactly the span handed out so far.
  nextCoarseTable_ = tableBase_ + TableBytes;
  coarseTablesEnd_ = first.base + CoarseTablesEnd;
  const std::vector<std::uint8_t> zero(TableBytes, 0);
  write(tableBase_, zero.data(), TableBytes);

  // The static windows over DRAM, bank after bank, as far as 512 MiB reach.
  std::uint32_t offset = 0;
  for (const DramBank& b : banks_) {
    // Each window MiB maps one whole DRAM MiB, and a bank's tail shorter than a MiB is skipped.
    // `offset` keeps counting across banks, so with banks of 32 and 16 MiB the second bank fills
    // window offsets 32 to 48 MiB, up to WindowBytes.
    for (std::uint32_t at = 0; at + Mib <= b.size && offset < WindowBytes; at += Mib, offset += Mib) {
      mapSection(CachedWindow + offset, b.base + at, true);
      mapSection(UncachedWindow + offset, b.base + at, false);
      staticMappings_.push_back({CachedWindow + offset, b.base + at, Mib, true});
      staticMappings_.push_back({UncachedWindow + offset, b.base + at, Mib, false});
    }
  }

  // The program: its pages over frames of the second MiB of low memory, scattered.
  std::vector<std::uint32_t> pool((SystemLowBytes - CoarseTablesEnd) / Page);
  std::iota(pool.begin(), pool.end(), 0u);
  std::uint64_t state = seed_ ^ 0x70726F67ull;
  // A Fisher–Yates pass over the frame indexes, driven by splitmix from seed_, so one seed always
  // gives the same scattering.
  for (std::size_t i = pool.size(); i > 1; --i) {
    std::size_t j = static_cast<std::size_t>(splitmix(state) % i);
    std::swap(pool[i - 1], pool[j]);
  }
  std::size_t next = 0;
  // Maps `pages` consecutive virtual pages to the next unused shuffled frames. It stops when the
  // pool is used up, so regions placed later may get fewer pages.
  auto place = [&](std::uint32_t virtualAddress, std::uint32_t pages) {
    for (std::uint32_t p = 0; p < pages && next < pool.size(); ++p, ++next) {
      const std::uint32_t frame = first.base + CoarseTablesEnd + pool[next] * Page;
      mapPage(virtualAddress + p * Page, frame, true);
      staticMappings_.push_back({virtualAddress + p * Page, frame, Page, true});
    }
  };
  // The order of these calls decides which shuffled frames each region receives.
  place(ProgramCode, ProgramCodePages);
  place(ProgramData, ProgramDataPages);
  place(ProgramHeap, ProgramHeapPages);
  place(ProgramStack, ProgramStackPages);
  // The code holds the program's jump routines where its image put them; the rest of its
  // frames is other code, as far as anyone here is concerned.
  const struct {
    std::uint32_t at;
    const unsigned char* bytes;
    std::size_t size;
  } routines[] = {{FlatJumpSa11x0Code, kestrel::arm::flatJumpSa11x0, kestrel::arm::flatJumpSa11x0Size},
                  {FlatJumpPxa2x0Code, kestrel::arm::flatJumpPxa2x0, kestrel::arm::flatJumpPxa2x0Size}};
  // Each routine is written through the program's own mapping, so it lands in whatever frame the
  // shuffle gave its page. A routine whose address is not mapped is skipped. asTlb is false, so
  // walk reads the table in memory.
  for (const auto& r : routines) {
    std::uint32_t physical = 0;
    if (walk(r.at, physical, nullptr, false)) write(physical, r.bytes, static_cast<std::uint32_t>(r.size));
  }
}

bool PhysicalMemory::isTableMemory(std::uint32_t physical) const {
  return tableBase_ != 0 && physical >= tableBase_ && physical < nextCoarseTable_;
}

// The entry index is the top 12 bits of the virtual address, 4 bytes per entry: virtual 0x80300000
// gives index 0x803, the entry at tableBase_ + 0x200C.
void PhysicalMemory::mapSection(std::uint32_t virtualAddress, std::uint32_t physical, bool cached) {
  if (tableBase_ == 0) return;
  const std::uint32_t descriptor =
      (physical & 0xFFF00000u) | SectionReadWrite | (cached ? Cacheable | Bufferable : 0) | L1Section;
  writeWord(tableBase_ + (virtualAddress >> 20) * 4, descriptor);
}

// An empty first-level entry first gets a fresh zeroed coarse table from low memory. This fails
// when that area is used up or when the MiB is already a section.
bool PhysicalMemory::mapPage(std::uint32_t virtualAddress, std::uint32_t physical, bool cached) {
  if (tableBase_ == 0) return false;
  const std::uint32_t entryAt = tableBase_ + (virtualAddress >> 20) * 4;
  std::uint32_t first = readWord(entryAt);
  if ((first & L1TypeMask) == 0) {
    // A coarse table for this MiB, from Windows CE's low memory.
    if (nextCoarseTable_ + CoarseTableBytes > coarseTablesEnd_) return false;
    const std::uint32_t table = nextCoarseTable_;
    nextCoarseTable_ += CoarseTableBytes;
    const std::vector<std::uint8_t> zero(CoarseTableBytes, 0);
    write(table, zero.data(), CoarseTableBytes);
    first = table | L1Coarse;
    writeWord(entryAt, first);
  } else if ((first & L1TypeMask) != 1) {
    return false;  // a section: never split here
  }
  // Bits 12 to 19 pick one of 256 entries. With a coarse table at 0xC0004400, virtual 0x00023000
  // gives index 0x23 and the entry at 0xC000448C.
  const std::uint32_t second = (first & 0xFFFFFC00u) + ((virtualAddress >> 12) & 0xFF) * 4;
  writeWord(second, (physical & 0xFFFFF000u) | SmallReadWrite | (cached ? Cacheable | Bufferable : 0) | L2Small);
  return true;
}

// Clears only a small-page entry inside a coarse table; a section or empty entry is left as it is,
// and the coarse table itself stays allocated.
void PhysicalMemory::unmapPage(std::uint32_t virtualAddress) {
  if (tableBase_ == 0) return;
  const std::uint32_t first = readWord(tableBase_ + (virtualAddress >> 20) * 4);
  if ((first & L1TypeMask) != 1) return;
  writeWord((first & 0xFFFFFC00u) + ((virtualAddress >> 12) & 0xFF) * 4, 0);
}

// A first fit in RegionArea. The span is rounded up to RegionAlignment, and each used block moves
// `at` past its aligned end until the gap before the next block's start is wide enough. With a 64
// KiB alignment, 0x1800 bytes reserve 0x10000. Returns 0 when nothing fits below RegionAreaEnd.
std::uint32_t PhysicalMemory::allocateVirtual(std::uint32_t bytes) {
  const std::uint64_t span = (std::uint64_t{bytes} + RegionAlignment - 1) & ~std::uint64_t{RegionAlignment - 1};
  std::uint64_t at = RegionArea;
  for (const auto& [start, size] : virtualUsed_) {
    if (at + span <= start) break;
    at = std::max<std::uint64_t>(at, (std::uint64_t{start} + size + RegionAlignment - 1) & ~std::uint64_t{RegionAlignment - 1});
  }
  if (at + span > RegionAreaEnd) return 0;
  virtualUsed_[static_cast<std::uint32_t>(at)] = static_cast<std::uint32_t>(span);
  return static_cast<std::uint32_t>(at);
}

// Expects a start address that allocateVirtual returned; any other address erases nothing.
void PhysicalMemory::freeVirtual(std::uint32_t virtualAddress) { virtualUsed_.erase(virtualAddress); }

// Gives the device virtual address at the same offset in the region that holds the host pointer;
// false when no region holds it.
bool PhysicalMemory::virtualAddressOf(const void* address, std::uint32_t& virtualAddress) const {
  auto a = reinterpret_cast<std::uintptr_t>(address);
  const Region* r = regionAt(a);
  if (!r) return false;
  virtualAddress = r->virtualAddress + static_cast<std::uint32_t>(a - r->base);
  return true;
}

// Lists the static mappings first, then every region page that has a frame or a mapped physical
// address; a page with both appears twice.
std::vector<PhysicalMemory::Mapping> PhysicalMemory::mappings() const {
  std::vector<Mapping> out = staticMappings_;
  for (const auto& [base, r] : regions_) {
    for (std::size_t p = 0; p < r.frames.size(); ++p) {
      const std::uint32_t at = r.virtualAddress + static_cast<std::uint32_t>(p) * Page;
      if (r.frames[p] != NoFrame) out.push_back({at, frames_[r.frames[p]].physical, Page, !r.uncached[p]});
      if (r.mapped[p] != NoFrame) out.push_back({at, r.mapped[p], Page, !r.uncached[p]});
    }
  }
  return out;
}

// The first write noted to a word keeps the value it holds at that moment as what the TLB still
// sees. Later writes to the same word keep that first value, until invalidateTlb clears the held
// words after the write buffer has drained.
void PhysicalMemory::noteProgramTableWrite(std::uint32_t physical) {
  const std::uint32_t word = physical & ~3u;
  if (!tlbHolds_.count(word)) tlbHolds_[word] = readWord(word);
  writeBufferHolds_ = true;
  iCacheStale_ = true;
}

void PhysicalMemory::drainWriteBuffer() { writeBufferHolds_ = false; }

void PhysicalMemory::invalidateTlb() {
  // With the entry still in the write buffer, the walk after the invalidation may read the
  // old one from memory again.
  if (!writeBufferHolds_) tlbHolds_.clear();
}

void PhysicalMemory::invalidateICache() { iCacheStale_ = false; }

// Translates as the processor would: a word held in tlbHolds_ is used instead of the table in
// memory.
bool PhysicalMemory::translate(std::uint32_t virtualAddress, std::uint32_t& physical) {
  return walk(virtualAddress, physical, nullptr, true);
}

// The first-level entry's type decides the result. Type 2 is a section. Type 1 points to a coarse
// table, whose entry must be a small page. Anything else fails. `cached` is filled only when it is
// not null.
bool PhysicalMemory::walk(std::uint32_t virtualAddress, std::uint32_t& physical, bool* cached, bool asTlb) {
  if (tableBase_ == 0) return false;
  auto word = [&](std::uint32_t at) {
    if (asTlb) {
      auto it = tlbHolds_.find(at);
      if (it != tlbHolds_.end()) return it->second;
    }
    return readWord(at);
  };
  const std::uint32_t first = word(tableBase_ + (virtualAddress >> 20) * 4);
  switch (first & L1TypeMask) {
    case 2:
      // The section entry 0xA0000C0E and virtual 0x80123456 keep the low 20 bits 0x23456 and give
      // physical 0xA0023456.
      physical = (first & 0xFFF00000u) | (virtualAddress & 0x000FFFFFu);
      if (cached) *cached = (first & Cacheable) != 0;
      return true;
    case 1: {
      const std::uint32_t second = word((first & 0xFFFFFC00u) + ((virtualAddress >> 12) & 0xFF) * 4);
      if ((second & L2TypeMask) != L2Small) return false;
      physical = (second & 0xFFFFF000u) | (virtualAddress & 0xFFFu);
      if (cached) *cached = (second & Cacheable) != 0;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace handheld
