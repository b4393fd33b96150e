// The handheld's DRAM frames, the program's regions and reservations over them, and the
// device registers behind mapped physical addresses. See physical_memory.h.
#include "platform/handheld/physical_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/handheld/state.h"
#include "platform/virtual_memory.h"

namespace handheld {

namespace {

// x & PageMask is the offset within a frame and x & ~PageMask the frame's start; with a frame size
// of 4096, 0xC0001234 splits into 0xC0001000 and 0x234.
constexpr std::uint32_t PageMask = PhysicalMemory::FrameSize - 1;

// Advances state by a fixed odd constant and scrambles the result with shifts and multiplies, so
// one seed yields the same pseudo-random sequence every run.
std::uint64_t splitmix(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A stateless hash: the same seed and value always give the same result, so residue and the choice
// of System frames depend only on the address and the seed.
std::uint64_t mix(std::uint64_t seed, std::uint64_t value) {
  std::uint64_t s = seed ^ (value * 0xD6E8FEB86659FD93ull);
  return splitmix(s);
}

// Prints the faulting address and aborts; callers never continue past it.
[[noreturn]] void fault(const char* what, const volatile void* address) {
  std::fprintf(stderr, "handheld: %s at %p\n", what, const_cast<const void*>(address));
  std::abort();
}

// Frame-aligned host memory, or null when it cannot be had, which commit and reserve check; it
// must go back through freePages, whose aligned delete matches this aligned new.
std::uint8_t* allocatePages(std::uint32_t bytes) {
  auto* p = static_cast<std::uint8_t*>(::operator new(bytes, std::align_val_t(PhysicalMemory::FrameSize),
                                                        std::nothrow));
  return p;
}

void freePages(std::uint8_t* p) {
  ::operator delete(p, std::align_val_t(PhysicalMemory::FrameSize));
}

}  // namespace

// The configured seed fills the low 32 bits of seed_ under a fixed high word. Banks smaller than a
// frame are skipped, and the rest have base and size rounded down to frame boundaries.
PhysicalMemory::PhysicalMemory(const std::vector<DramBank>& banks, PageOrder order, std::uint32_t seed)
    : seed_(0x6B657374ull << 32 | seed) {
  // Frames ascending by physical address, whatever order the profile lists its banks in.
  for (const DramBank& b : banks)
    if (b.size >= FrameSize) banks_.push_back({b.base & ~PageMask, b.size & ~PageMask});
  // frameIndex counts frames bank by bank in this same order, so sorting here makes frame indices
  // ascend with physical address.
  std::sort(banks_.begin(), banks_.end(), [](const DramBank& a, const DramBank& b) { return a.base < b.base; });
  for (const DramBank& b : banks_) {
    // off is 64-bit so that stepping past the last frame of a bank near 4 GiB ends the loop
    // instead of wrapping.
    for (std::uint64_t off = 0; off < b.size; off += FrameSize) {
      Frame f;
      f.physical = static_cast<std::uint32_t>(b.base + off);
      frames_.push_back(std::move(f));
    }
  }
  // Without any DRAM, order_ stays empty, and every later commit fails for lack of frames.
  if (frames_.empty()) return;

  // What the running Windows CE keeps for itself.
  const std::uint32_t firstBase = banks_.front().base;
  for (Frame& f : frames_) {
    // The frames within SystemLowBytes above the lowest bank's base.
    bool low = f.physical - firstBase < SystemLowBytes && f.physical >= firstBase;
    // A frame whose seeded address hash is divisible by SystemShare is also kept as System; the
    // same seed always keeps the same frames.
    if (low || mix(seed_ ^ 0x5157ull, f.physical) % SystemShare == 0) f.use = FrameUse::System;
  }

  // Indices of the frames still Free, ascending by physical address.
  std::vector<std::uint32_t> free;
  for (std::uint32_t i = 0; i < frames_.size(); ++i)
    if (frames_[i].use == FrameUse::Free) free.push_back(i);

  // Shuffles from swaps drawn from the end down, restarting from seed_ on each call, so a given
  // seed always gives the same order.
  auto shuffle = [this](std::vector<std::uint32_t>& v) {
    std::uint64_t state = seed_;
    for (std::size_t i = v.size(); i > 1; --i) {
      std::size_t j = static_cast<std::size_t>(splitmix(state) % i);
      std::swap(v[i - 1], v[j]);
    }
  };

  // order_ lists frame indices in the order commit takes them.
  switch (order) {
    case PageOrder::Sequential:
      order_ = free;
      break;
    case PageOrder::Reverse:
      order_.assign(free.rbegin(), free.rend());
      break;
    case PageOrder::Shuffle:
      order_ = free;
      shuffle(order_);
      break;
    // Free frames in [lo, hi), the span just past the low System area and cut at the first bank's
    // end, come first and ascending, so early commits land there.
    case PageOrder::Hostile: {
      // The kernel's destination window first, lowest first; then the rest shuffled.
      const std::uint64_t lo = std::uint64_t{firstBase} + SystemLowBytes;
      const std::uint64_t hi = std::min<std::uint64_t>(lo + KernelWindowBytes,
                                                       std::uint64_t{firstBase} + banks_.front().size);
      std::vector<std::uint32_t> rest;
      for (std::uint32_t i : free) {
        if (frames_[i].physical >= lo && frames_[i].physical < hi)
          order_.push_back(i);
        else
          rest.push_back(i);
      }
      shuffle(rest);
      order_.insert(order_.end(), rest.begin(), rest.end());
      break;
    }
  }
  buildAddressMap();
}

// Only the regions' host pages need freeing here; a frame's own buffer is released by its
// unique_ptr.
PhysicalMemory::~PhysicalMemory() {
  for (auto& [base, r] : regions_) freePages(r.memory);
}

// The value an untouched DRAM word reads as: a hash of the word-aligned address with 0x01 ORed
// into each byte, so no byte of it is zero.
std::uint32_t PhysicalMemory::residue(std::uint32_t physical) const {
  auto v = static_cast<std::uint32_t>(mix(seed_, physical & ~3u));
  return v | 0x01010101u;
}

// Picks byte physical & 3 in host memory order, as materialise lays words out, so a read before
// and after a frame is materialised gives the same byte.
std::uint8_t PhysicalMemory::residueByte(std::uint32_t physical) const {
  std::uint32_t w = residue(physical);
  std::uint8_t bytes[4];
  std::memcpy(bytes, &w, 4);  // the same byte order materialise uses
  return bytes[physical & 3];
}

// Earlier banks contribute their frame counts: with 4096-byte frames and 1 MiB banks at 0xC0000000
// and 0xC8000000, 0xC8002000 gets 256 + 2 = 258. Outside every bank it returns NoFrame.
std::uint32_t PhysicalMemory::frameIndex(std::uint32_t physical) const {
  std::uint32_t index = 0;
  for (const DramBank& b : banks_) {
    std::uint32_t frames = b.size / FrameSize;
    if (physical >= b.base && physical - b.base < b.size) return index + (physical - b.base) / FrameSize;
    index += frames;
  }
  return NoFrame;
}

std::size_t PhysicalMemory::freeFrameCount() const {
  return static_cast<std::size_t>(
      std::count_if(frames_.begin(), frames_.end(), [](const Frame& f) { return f.use == FrameUse::Free; }));
}

// Every frame touched by [physical, physical + length) must be DRAM; length 0 tests the single
// address. The 64-bit end rejects ranges that run past 4 GiB instead of wrapping.
bool PhysicalMemory::isDram(std::uint32_t physical, std::uint32_t length) const {
  if (length == 0) return frameIndex(physical) != NoFrame;
  std::uint64_t end = std::uint64_t{physical} + length;
  if (end > 0x100000000ull) return false;
  for (std::uint64_t p = physical & ~PageMask; p < end; p += FrameSize)
    if (frameIndex(static_cast<std::uint32_t>(p)) == NoFrame) return false;
  return true;
}

// Addresses outside DRAM report Free.
FrameUse PhysicalMemory::frameUse(std::uint32_t physical) const {
  std::uint32_t i = frameIndex(physical);
  return i == NoFrame ? FrameUse::Free : frames_[i].use;
}

// Physical addresses of the frames still Free, in the order commit would take them.
std::vector<std::uint32_t> PhysicalMemory::handOutOrder() const {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i : order_)
    if (frames_[i].use == FrameUse::Free) out.push_back(frames_[i].physical);
  return out;
}

// On first need, gives a frame a buffer of its own filled with the residue pattern; a frame
// already live, whether in its own buffer or in a region's page, is left as it is.
void PhysicalMemory::materialise(Frame& frame) {
  if (frame.live) return;
  frame.own.reset(new std::uint8_t[FrameSize]);
  for (std::uint32_t off = 0; off < FrameSize; off += 4) {
    std::uint32_t w = residue(frame.physical + off);
    std::memcpy(frame.own.get() + off, &w, 4);  // byte order is irrelevant for a pattern
  }
  frame.live = frame.own.get();
}

// Copies the region page's bytes into a new buffer before the region's pages go away, so the frame
// keeps what the program left in it and becomes Free for later commits; frame.live must already be
// set.
void PhysicalMemory::detach(Frame& frame) {
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[FrameSize]);
  std::memcpy(copy.get(), frame.live, FrameSize);
  frame.own = std::move(copy);
  frame.live = frame.own.get();
  frame.use = FrameUse::Free;
}

// Materialises the frame, so the first access through here allocates it; null outside DRAM.
std::uint8_t* PhysicalMemory::frameData(std::uint32_t physical) {
  std::uint32_t i = frameIndex(physical);
  if (i == NoFrame) return nullptr;
  materialise(frames_[i]);
  return frames_[i].live;
}

// Splits the range at frame boundaries, e.g. 8 bytes starting 4 before a frame's end read 4 bytes
// from each frame. Frames never materialised are read from the residue without allocating.
bool PhysicalMemory::read(std::uint32_t physical, void* out, std::uint32_t length) {
  if (!isDram(physical, length)) return false;
  auto* dst = static_cast<std::uint8_t*>(out);
  while (length > 0) {
    std::uint32_t off = physical & PageMask;
    std::uint32_t n = std::min(length, FrameSize - off);
    Frame& f = frames_[frameIndex(physical)];
    if (f.live) {
      std::memcpy(dst, f.live + off, n);
    } else {
      for (std::uint32_t k = 0; k < n; ++k) dst[k] = residueByte(physical + k);
    }
    dst += n;
    physical += n;
    length -= n;
  }
  return true;
}

// Checks the whole range first, so a range that is partly outside DRAM writes nothing; each
// touched frame is materialised.
bool PhysicalMemory::write(std::uint32_t physical, const void* in, std::uint32_t length) {
  if (!isDram(physical, length)) return false;
  auto* src = static_cast<const std::uint8_t*>(in);
  while (length > 0) {
    std::uint32_t off = physical & PageMask;
    std::uint32_t n = std::min(length, FrameSize - off);
    std::memcpy(frameData(physical) + off, src, n);
    src += n;
    physical += n;
    length -= n;
  }
  return true;
}

// frames_ ascends by physical address, so committed frames are visited in the ascending order a
// FrameSource must keep, each with the region's page bytes.
void PhysicalMemory::forEachCommittedFrame(
    const std::function<void(std::uint32_t physical, const std::uint8_t* data)>& visit) {
  for (Frame& f : frames_)
    if (f.use == FrameUse::Committed) visit(f.physical, f.live);
}

// --- regions ----------------------------------------------------------------------------

void* PhysicalMemory::commit(std::uint32_t size, std::uint32_t protect) {
  // Sizes above 0xFFFFFFFF - PageMask are rejected so rounding up cannot wrap; a size of 1 rounds
  // to one whole frame.
  if (size == 0 || size > 0xFFFFFFFFu - PageMask) return nullptr;
  std::uint32_t bytes = (size + PageMask) & ~PageMask;
  std::uint32_t pages = bytes / FrameSize;

  std::vector<std::uint32_t> taken;
  taken.reserve(pages);
  // Frames are only chosen here; nothing changes until every check below has passed, so a failure
  // leaves all frames as they were.
  for (std::uint32_t i : order_) {
    if (taken.size() == pages) break;
    if (frames_[i].use == FrameUse::Free) taken.push_back(i);
  }
  if (taken.size() < pages) return nullptr;
  // The simulated virtual range is given back if the host pages cannot be allocated.
  const std::uint32_t virtualAddress = allocateVirtual(bytes);
  if (virtualAddress == 0) return nullptr;
  std::uint8_t* memory = allocatePages(bytes);
  if (!memory) {
    freeVirtual(virtualAddress);
    return nullptr;
  }

  Region r;
  r.base = reinterpret_cast<std::uintptr_t>(memory);
  r.size = bytes;
  r.memory = memory;
  r.committed = true;
  r.frames = taken;
  r.mapped.assign(pages, NoFrame);
  // The bit the header names PageNoCache; every page of the region gets the same setting.
  r.uncached.assign(pages, (protect & 0x200) != 0);  // PageNoCache
  r.virtualAddress = virtualAddress;
  // Each page copies its frame's current bytes (the residue, or what an earlier region left), then
  // frame.live points into the page, so physical reads and writes see the program's own memory.
  for (std::uint32_t p = 0; p < pages; ++p) {
    Frame& f = frames_[taken[p]];
    std::uint8_t* page = memory + std::size_t{p} * FrameSize;
    // The page starts with whatever the frame holds.
    materialise(f);
    std::memcpy(page, f.live, FrameSize);
    f.own.reset();
    f.live = page;
    f.use = FrameUse::Committed;
    mapPage(virtualAddress + p * FrameSize, f.physical, !r.uncached[p]);
  }
  // Regions are keyed by the host address of their pages, which regionAt searches with
  // upper_bound.
  regions_.emplace(r.base, std::move(r));
  return memory;
}

// Only address space and zeroed host pages: no page has a frame or a mapping until mapPhysical or
// mapVirtual gives it one, and mmio access before that is fatal.
void* PhysicalMemory::reserve(std::uint32_t size) {
  if (size == 0 || size > 0xFFFFFFFFu - PageMask) return nullptr;
  std::uint32_t bytes = (size + PageMask) & ~PageMask;
  const std::uint32_t virtualAddress = allocateVirtual(bytes);
  if (virtualAddress == 0) return nullptr;
  std::uint8_t* memory = allocatePages(bytes);
  if (!memory) {
    freeVirtual(virtualAddress);
    return nullptr;
  }
  std::memset(memory, 0, bytes);
  Region r;
  r.base = reinterpret_cast<std::uintptr_t>(memory);
  r.size = bytes;
  r.memory = memory;
  r.frames.assign(bytes / FrameSize, NoFrame);
  r.mapped.assign(bytes / FrameSize, NoFrame);
  r.uncached.assign(bytes / FrameSize, false);
  r.virtualAddress = virtualAddress;
  regions_.emplace(r.base, std::move(r));
  return memory;
}

// Takes the exact base commit or reserve returned; a pointer inside a region fails. Frames are
// detached before freePages so their contents outlive the pages.
bool PhysicalMemory::release(void* base) {
  auto it = regions_.find(reinterpret_cast<std::uintptr_t>(base));
  if (it == regions_.end()) return false;
  for (std::uint32_t i : it->second.frames)
    if (i != NoFrame) detach(frames_[i]);
  for (std::uint32_t p = 0; p < it->second.size / FrameSize; ++p) unmapPage(it->second.virtualAddress + p * FrameSize);
  freeVirtual(it->second.virtualAddress);
  freePages(it->second.memory);
  regions_.erase(it);
  return true;
}

// Only committed regions. Pages from address to address + size - 1 are dropped: with 4096-byte
// frames, base + 100 and size 4000 give pages 0 and 1. A range past the region's end is rejected
// before any change; the host pages stay allocated.
bool PhysicalMemory::decommit(void* address, std::uint32_t size) {
  auto a = reinterpret_cast<std::uintptr_t>(address);
  Region* r = regionAt(a);
  if (!r || !r->committed || size == 0) return false;
  std::uintptr_t first = (a - r->base) / FrameSize;
  std::uintptr_t last = (a - r->base + size - 1) / FrameSize;
  if (last >= r->frames.size()) return false;
  for (std::uintptr_t p = first; p <= last; ++p) {
    if (r->frames[p] != NoFrame) detach(frames_[r->frames[p]]);
    r->frames[p] = NoFrame;
    unmapPage(r->virtualAddress + static_cast<std::uint32_t>(p) * FrameSize);
  }
  return true;
}

// The last region starting at or before address contains it when the offset is below its size:
// regions at 0x1000 (size 0x2000) and 0x5000 give 0x1000 for 0x2FFF and none for 0x3000.
PhysicalMemory::Region* PhysicalMemory::regionAt(std::uintptr_t address) {
  auto it = regions_.upper_bound(address);
  if (it == regions_.begin()) return nullptr;
  --it;
  return address - it->first < it->second.size ? &it->second : nullptr;
}

const PhysicalMemory::Region* PhysicalMemory::regionAt(std::uintptr_t address) const {
  return const_cast<PhysicalMemory*>(this)->regionAt(address);
}

// Only into reserved regions, with page-aligned destination and physical address; the physical
// pages need not be DRAM, so device registers can be mapped. The size rounds up to whole pages,
// and a page mapped again takes the new address.
bool PhysicalMemory::mapPhysical(void* destination, std::uint32_t physical, std::uint32_t size, std::uint32_t protect) {
  auto d = reinterpret_cast<std::uintptr_t>(destination);
  Region* r = regionAt(d);
  if (!r || r->committed || size == 0 || (d & PageMask) || (physical & PageMask)) return false;
  std::uint64_t pages = (std::uint64_t{size} + PageMask) / FrameSize;
  std::uint64_t first = (d - r->base) / FrameSize;
  if (first + pages > r->mapped.size()) return false;
  // A physical range running past 4 GiB is rejected.
  if (std::uint64_t{physical} + pages * FrameSize > 0x100000000ull) return false;
  const bool uncached = (protect & ce::PageNoCache) != 0;
  for (std::uint64_t p = 0; p < pages; ++p) {
    r->mapped[first + p] = static_cast<std::uint32_t>(physical + p * FrameSize);
    r->uncached[first + p] = uncached;
    mapPage(r->virtualAddress + static_cast<std::uint32_t>((first + p) * FrameSize), r->mapped[first + p], !uncached);
  }
  return true;
}

// Every source page must already resolve to a physical page; all are resolved before any change,
// so a failure leaves the destination untouched and success makes both addresses reach the same
// physical pages.
bool PhysicalMemory::mapVirtual(void* destination, const void* source, std::uint32_t size, std::uint32_t protect) {
  auto d = reinterpret_cast<std::uintptr_t>(destination);
  auto s = reinterpret_cast<std::uintptr_t>(source);
  Region* r = regionAt(d);
  if (!r || r->committed || size == 0 || (d & PageMask) || (s & PageMask)) return false;
  std::uint64_t pages = (std::uint64_t{size} + PageMask) / FrameSize;
  std::uint64_t first = (d - r->base) / FrameSize;
  if (first + pages > r->mapped.size()) return false;
  std::vector<std::uint32_t> physical;
  for (std::uint64_t p = 0; p < pages; ++p) {
    std::uint32_t phys;
    if (!physicalOf(reinterpret_cast<const void*>(s + p * FrameSize), phys)) return false;
    physical.push_back(phys);
  }
  const bool uncached = (protect & ce::PageNoCache) != 0;
  for (std::uint64_t p = 0; p < pages; ++p) {
    r->mapped[first + p] = physical[p];
    r->uncached[first + p] = uncached;
    mapPage(r->virtualAddress + static_cast<std::uint32_t>((first + p) * FrameSize), physical[p], !uncached);
  }
  return true;
}

// Gives the physical start of the page holding address, without the offset within it; a committed
// frame is checked before a mapping.
bool PhysicalMemory::physicalOf(const void* address, std::uint32_t& physical) const {
  auto a = reinterpret_cast<std::uintptr_t>(address);
  const Region* r = regionAt(a);
  if (!r) return false;
  std::size_t page = (a - r->base) / FrameSize;
  if (r->frames[page] != NoFrame) {
    physical = frames_[r->frames[page]].physical;
    return true;
  }
  if (r->mapped[page] != NoFrame) {
    physical = r->mapped[page];
    return true;
  }
  return false;
}

// --- mmio -------------------------------------------------------------------------------

void PhysicalMemory::registerDevice(std::uint32_t physBase, std::uint32_t size, MmioDevice device) {
  // A later registration shadows an earlier one over the same addresses (see deviceAt).
  devices_.push_back({physBase, size, std::move(device)});
  // Windows CE keeps the registers' MiB mapped, uncached, in its device window.
  if (tableBase_ == 0 || size == 0) return;
  const std::uint64_t end = std::uint64_t{physBase} + size;
  // Once a table base is set, each MiB the registers touch becomes an uncached section in the next
  // free MiB of the device window, which ends 256 MiB past UncachedWindow + WindowBytes: base
  // 0x40100010 with size 0x100000 touches two MiBs, so two sections.
  for (std::uint64_t mib = physBase & 0xFFF00000u; mib < end; mib += 0x100000) {
    if (nextDeviceWindow_ >= UncachedWindow + WindowBytes + 0x10000000u) break;
    mapSection(nextDeviceWindow_, static_cast<std::uint32_t>(mib), false);
    staticMappings_.push_back({nextDeviceWindow_, static_cast<std::uint32_t>(mib), 0x100000, false});
    nextDeviceWindow_ += 0x100000;
  }
}

const PhysicalMemory::Device* PhysicalMemory::deviceAt(std::uint32_t physical) const {
  // The device registered last wins, so a test can put its own in front of a board's.
  for (auto it = devices_.rbegin(); it != devices_.rend(); ++it)
    if (physical >= it->base && physical - it->base < it->size) return &*it;
  return nullptr;
}

// region is set even when false is returned, so the mmio functions can tell an unmapped page
// inside a region, which is fatal, from memory outside every region, which is plain host memory. A
// mapping is checked before a frame.
bool PhysicalMemory::resolve(std::uintptr_t address, Region*& region, std::uint32_t& physical) {
  region = regionAt(address);
  if (!region) return false;
  std::size_t page = (address - region->base) / FrameSize;
  auto offset = static_cast<std::uint32_t>((address - region->base) % FrameSize);
  if (region->mapped[page] != NoFrame) {
    physical = region->mapped[page] + offset;
    return true;
  }
  if (region->frames[page] != NoFrame) {
    physical = frames_[region->frames[page]].physical + offset;
    return true;
  }
  return false;
}

// A device answers first (0 when it has no read8 hook), then DRAM from live bytes or the residue
// without allocating; any other address reads 0.
std::uint8_t PhysicalMemory::readPhysical8(std::uint32_t physical) {
  if (const Device* d = deviceAt(physical)) return d->hooks.read8 ? d->hooks.read8(physical) : 0;
  std::uint32_t i = frameIndex(physical);
  if (i == NoFrame) return 0;  // nothing answers on the bus
  const Frame& f = frames_[i];
  return f.live ? f.live[physical & PageMask] : residueByte(physical);
}

// Writes that hit neither a device nor DRAM are dropped, since frameData returns null for them.
void PhysicalMemory::writePhysical8(std::uint32_t physical, std::uint8_t value) {
  if (const Device* d = deviceAt(physical)) {
    if (d->hooks.write8) d->hooks.write8(physical, value);
    return;
  }
  // Only the program writes through mmio: a write into the table changes a mapping that the
  // TLB and the instruction cache may still hold.
  if (isTableMemory(physical)) noteProgramTableWrite(physical);
  if (std::uint8_t* data = frameData(physical)) data[physical & PageMask] = value;
}

std::uint8_t PhysicalMemory::mmioRead8(const volatile void* address) {
  Region* r;
  std::uint32_t physical;
  if (resolve(reinterpret_cast<std::uintptr_t>(address), r, physical)) return readPhysical8(physical);
  if (r) fault("mmio read of an unmapped page", address);
  // Outside every region: a plain host read through the pointer.
  return *static_cast<const volatile std::uint8_t*>(address);
}

void PhysicalMemory::mmioWrite8(volatile void* address, std::uint8_t value) {
  Region* r;
  std::uint32_t physical;
  if (resolve(reinterpret_cast<std::uintptr_t>(address), r, physical)) return writePhysical8(physical, value);
  if (r) fault("mmio write to an unmapped page", address);
  *static_cast<volatile std::uint8_t*>(address) = value;
}

// A device at the first byte answers alone. Otherwise each of the four bytes is resolved on its
// own, so a word crossing a page boundary follows each page's mapping, and byte k supplies bits 8k
// to 8k + 7.
std::uint32_t PhysicalMemory::mmioRead32(const volatile void* address) {
  Region* r;
  std::uint32_t physical;
  auto a = reinterpret_cast<std::uintptr_t>(address);
  if (resolve(a, r, physical)) {
    // A byte-wide register answers in the low byte of the word.
    if (const Device* d = deviceAt(physical)) return d->hooks.read8 ? d->hooks.read8(physical) : 0;
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      Region* rk;
      std::uint32_t pk;
      if (!resolve(a + k, rk, pk)) fault("mmio read of an unmapped page", address);
      v |= std::uint32_t{readPhysical8(pk)} << (8 * k);
    }
    return v;
  }
  if (r) fault("mmio read of an unmapped page", address);
  // Host memory: an aligned address reads as one word, otherwise as four bytes in the same order
  // as above.
  if (a % 4 == 0) return *static_cast<const volatile std::uint32_t*>(address);
  auto p = static_cast<const volatile std::uint8_t*>(address);
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// A device receives only the low byte of value; otherwise the four bytes go out one by one, lowest
// first, each able to touch the table.
void PhysicalMemory::mmioWrite32(volatile void* address, std::uint32_t value) {
  Region* r;
  std::uint32_t physical;
  auto a = reinterpret_cast<std::uintptr_t>(address);
  if (resolve(a, r, physical)) {
    if (const Device* d = deviceAt(physical)) {
      if (d->hooks.write8) d->hooks.write8(physical, static_cast<std::uint8_t>(value));
      return;
    }
    for (int k = 0; k < 4; ++k) {
      Region* rk;
      std::uint32_t pk;
      if (!resolve(a + k, rk, pk)) fault("mmio write to an unmapped page", address);
      writePhysical8(pk, static_cast<std::uint8_t>(value >> (8 * k)));
    }
    return;
  }
  if (r) fault("mmio write to an unmapped page", address);
  if (a % 4 == 0) {
    *static_cast<volatile std::uint32_t*>(address) = value;
    return;
  }
  auto p = static_cast<volatile std::uint8_t*>(address);
  for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(value >> (8 * k));
}

// The count restarts whenever failAt changes, so it counts from the moment it is set: with failAt
// 3, calls 1 and 2 succeed, call 3 fails and later calls succeed again; 0 never fails.
bool PhysicalMemory::lockCallFails(long failAt) {
  if (failAt != lockArmed_) {
    lockArmed_ = failAt;
    lockCounted_ = 0;
  }
  return failAt > 0 && ++lockCounted_ == failAt;
}

// --- the current machine ----------------------------------------------------------------

PhysicalMemory& physicalMemory(Machine& machine) {
  // Built on first use from the config's DRAM, page order and seed; later config changes do not
  // rebuild it.
  auto& slot = machine.state().physicalMemory;
  if (!slot) {
    const Config& c = machine.config();
    slot = std::make_unique<PhysicalMemory>(c.profile.dram, c.pageOrder, c.shuffleSeed);
    attachUart(machine, *slot);  // the family's UART is on the bus from the start
  }
  return *slot;
}

// current() aborts when no machine is installed.
PhysicalMemory& physicalMemory() { return physicalMemory(current()); }

// Registers on the current machine, creating its physical memory on first use.
void registerMmioDevice(std::uint32_t physBase, std::uint32_t size,
                        std::function<std::uint8_t(std::uint32_t physical)> read8,
                        std::function<void(std::uint32_t physical, std::uint8_t value)> write8) {
  physicalMemory().registerDevice(physBase, size, MmioDevice{std::move(read8), std::move(write8)});
}

}  // namespace handheld
