// The handheld's physical memory and the program's view of it.
//
// DRAM is an array of 4 KiB frames at their physical addresses (the profile's banks). The
// simulated Windows CE holds some of them (the first 2 MiB of the first bank and a scattered
// share of the rest); the others are free. No frame starts out zero: each holds what Windows
// CE left behind, a pattern derived from the machine's seed and the frame's address, so a
// clear or a copy that never happened shows.
//
// A committed region (VirtualAlloc with MemCommit) is host memory, contiguous and page-aligned
// in the program's address space, whose pages are backed by free frames taken in the machine's
// page order. While the region lives the frame's bytes *are* the page's bytes: a write through
// the virtual address is what the frame holds, and a write by physical address shows at the
// virtual one. When the region is released the frames keep their contents and become free.
//
// A reservation (MemReserve without MemCommit) has no frames. VirtualCopy maps physical pages
// into it; accesses through mmioRead8/mmioWrite8/mmioRead32/mmioWrite32 then reach the device
// registered for the physical address, or the DRAM frame behind it.
//
// Windows CE's address map is a real ARM translation table in frames Windows CE owns (see
// "Windows CE's address map" below), kept in step with every mapping made here.
//
// The hand-off image is written from here: the frames the program holds (enumerated with their
// physical address and contents) and reads of physical memory by address.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/handheld/machine.h"
#include "platform/types.h"

namespace handheld {

enum class FrameUse : std::uint8_t {
  Free,       // nobody holds it; still what its last owner left in it
  System,     // the simulated Windows CE's own memory (its translation tables and the
              // program's code, data, heap and stack among it); never handed out
  Committed,  // backs a page of a committed region of the program
};

// A device's registers, one byte wide each (both UART families place 8-bit registers at word
// addresses). The hooks get the physical address of the access.
struct MmioDevice {
  std::function<std::uint8_t(std::uint32_t physical)> read8;
  std::function<void(std::uint32_t physical, std::uint8_t value)> write8;
};

class PhysicalMemory {
 public:
  static constexpr std::uint32_t FrameSize = 4096;
  // Windows CE keeps the lowest 2 MiB of the first bank (its kernel and object store).
  static constexpr std::uint32_t SystemLowBytes = 2u << 20;
  // ... and one frame in SystemShare of the rest, scattered.
  static constexpr std::uint32_t SystemShare = 8;
  // Kernels are linked 2 MiB above the first bank's start; the hostile order hands out the
  // frames of this window first, lowest first, so the chain's own pages sit exactly where the
  // second stage will copy the kernel to.
  static constexpr std::uint32_t KernelWindowBytes = 16u << 20;

  PhysicalMemory(const std::vector<DramBank>& banks, PageOrder order, std::uint32_t seed);
  ~PhysicalMemory();
  PhysicalMemory(const PhysicalMemory&) = delete;
  PhysicalMemory& operator=(const PhysicalMemory&) = delete;

  // --- physical side -------------------------------------------------------------------

  const std::vector<DramBank>& banks() const { return banks_; }
  std::size_t frameCount() const { return frames_.size(); }
  std::size_t freeFrameCount() const;
  // True when [physical, physical + length) lies in populated DRAM (one bank or adjacent ones).
  bool isDram(std::uint32_t physical, std::uint32_t length = 1) const;
  // Use of the frame that holds `physical`; Free for addresses outside DRAM as well.
  FrameUse frameUse(std::uint32_t physical) const;
  // The free frames' physical addresses in the order the next commit takes them.
  std::vector<std::uint32_t> handOutOrder() const;

  // The 4096 bytes of the frame that holds `physical` (null outside DRAM). The pointer stays
  // valid until the frame changes hands (a commit or a release).
  std::uint8_t* frameData(std::uint32_t physical);
  // Copies between physical memory and the host; false (nothing copied) unless the whole
  // range is DRAM.
  bool read(std::uint32_t physical, void* out, std::uint32_t length);
  bool write(std::uint32_t physical, const void* in, std::uint32_t length);

  // Every frame the program holds, ascending by physical address.
  void forEachCommittedFrame(const std::function<void(std::uint32_t physical, const std::uint8_t* data)>& visit);

  // What Windows CE left in the 32-bit word at `physical` (a word-aligned address): never 0,
  // and no byte of it is 0.
  std::uint32_t residue(std::uint32_t physical) const;

  // --- the program's address space -----------------------------------------------------

  // Committed region of `size` bytes (rounded up to pages), or null when there are not enough
  // free frames.
  void* commit(std::uint32_t size, std::uint32_t protect);
  // Reservation without frames, or null.
  void* reserve(std::uint32_t size);
  // Releases the region or reservation that starts exactly at `base`.
  bool release(void* base);
  // Gives the frames of the committed pages in [address, address + size) back; the pages stay
  // reserved.
  bool decommit(void* address, std::uint32_t size);
  // Maps `size` bytes of physical memory from `physical` (page-aligned) into the reservation at
  // `destination` (page-aligned), uncached with PageNoCache in `protect`.
  bool mapPhysical(void* destination, std::uint32_t physical, std::uint32_t size, std::uint32_t protect = 0);
  // Maps the frames behind the committed pages at `source` into the reservation at
  // `destination`.
  bool mapVirtual(void* destination, const void* source, std::uint32_t size, std::uint32_t protect = 0);

  // Physical address of the page holding `address` (committed or mapped), page-aligned; false
  // when the page has none.
  bool physicalOf(const void* address, std::uint32_t& physical) const;

  // mmio accesses (see above). Addresses outside every region are ordinary host memory.
  std::uint8_t mmioRead8(const volatile void* address);
  void mmioWrite8(volatile void* address, std::uint8_t value);
  std::uint32_t mmioRead32(const volatile void* address);
  void mmioWrite32(volatile void* address, std::uint32_t value);

  void registerDevice(std::uint32_t physBase, std::uint32_t size, MmioDevice device);

  // Counts a LockPages call against Faults::lockPagesFailAt (counted since that value was last
  // changed); true for the call that is to fail.
  bool lockCallFails(long failAt);

  // --- Windows CE's address map ----------------------------------------------------------
  //
  // An ARMv4/v5 first-level table of 4096 entries at the first bank + TableOffset (16 KiB
  // aligned, in Windows CE's low memory), with coarse second-level tables of 256 entries (1 KiB
  // each) from the frames above it where 4 KiB pages are mapped. Domain 0 throughout, read and
  // write access for every mode. The table maps:
  //   CachedWindow, UncachedWindow   all DRAM, bank after bank, in 1 MiB sections (cached and
  //                                  bufferable / neither);
  //   DeviceWindow                   the MiB of each device's registers, uncached sections;
  //   ProgramCode .. ProgramStack    the program's code, data, heap and stack in its process
  //                                  slot, 4 KiB pages over scattered frames of Windows CE's
  //                                  low memory; the code holds the program's two jump routines;
  //   RegionArea ..                  every committed region (its pages over their frames,
  //                                  uncached with PageNoCache) and every reservation, whose
  //                                  pages VirtualCopy maps.
  static constexpr std::uint32_t TableOffset = 0x00010000;
  static constexpr std::uint32_t TableBytes = 0x4000;
  static constexpr std::uint32_t CoarseTableBytes = 0x400;
  // Where the coarse tables end: they take the rest of the first MiB after the table.
  static constexpr std::uint32_t CoarseTablesEnd = 0x00100000;
  static constexpr std::uint32_t CachedWindow = 0x80000000, UncachedWindow = 0xA0000000;
  static constexpr std::uint32_t WindowBytes = 0x20000000;
  static constexpr std::uint32_t DeviceWindow = 0xB0000000;
  // The program runs in slot 2 (Windows CE's 32 MiB process slots), addressed here by its
  // absolute (modified) virtual addresses.
  static constexpr std::uint32_t ProgramCode = 0x04010000, ProgramCodePages = 16;
  static constexpr std::uint32_t ProgramData = 0x04030000, ProgramDataPages = 4;
  static constexpr std::uint32_t ProgramHeap = 0x04040000, ProgramHeapPages = 16;
  static constexpr std::uint32_t ProgramStack = 0x041FC000, ProgramStackPages = 4;
  // Where in the program's code the two jump routines lie (word aligned, inside one page).
  static constexpr std::uint32_t FlatJumpSa11x0Code = ProgramCode + 0x1E40;
  static constexpr std::uint32_t FlatJumpPxa2x0Code = ProgramCode + 0x3A80;
  static constexpr std::uint32_t RegionArea = 0x42000000, RegionAreaEnd = 0x7FF00000;
  static constexpr std::uint32_t RegionAlignment = 0x10000;

  // Descriptor bits (ARMv4/v5).
  static constexpr std::uint32_t L1Coarse = 0x11, L1Section = 0x12, L1TypeMask = 0x3;
  static constexpr std::uint32_t L2Small = 0x2, L2TypeMask = 0x3;
  static constexpr std::uint32_t Bufferable = 0x4, Cacheable = 0x8;
  static constexpr std::uint32_t SectionReadWrite = 0x3u << 10;  // AP = 11
  static constexpr std::uint32_t SmallReadWrite = 0xFFu << 4;    // AP0..AP3 = 11

  // The table's physical address (CP15 register 2); 0 for a machine without DRAM.
  std::uint32_t tableBase() const { return tableBase_; }
  // Whether `physical` lies in the first-level table or a coarse table handed out so far.
  bool isTableMemory(std::uint32_t physical) const;
  // The address at which the program's code holds the jump routine of `family`.
  static std::uint32_t flatJumpCode(Family family) {
    return family == Family::PXA2x0 ? FlatJumpPxa2x0Code : FlatJumpSa11x0Code;
  }
  // The virtual address under the table of a host address inside a region or reservation.
  bool virtualAddressOf(const void* address, std::uint32_t& virtualAddress) const;

  // One mapping the simulated Windows CE made, page by page or section by section.
  struct Mapping {
    std::uint32_t virtualAddress = 0;
    std::uint32_t physical = 0;
    std::uint32_t bytes = 0;  // 4096 or 1 MiB
    bool cached = false;
  };
  // Every mapping in force, for those who check the table against them.
  std::vector<Mapping> mappings() const;

  // The table as the processor's TLB sees it: a translation, or false for a fault. Entries the
  // program changed through a VirtualCopy window count only once the write buffer was drained
  // and the TLB invalidated after the change.
  bool translate(std::uint32_t virtualAddress, std::uint32_t& physical);
  // The processor's cache and TLB maintenance, as far as the table's changes are concerned.
  void drainWriteBuffer();
  void invalidateTlb();
  void invalidateICache();
  // True while the program changed a table entry since the instruction cache was invalidated:
  // the cache may hold what Windows CE ran at an address that now means something else.
  bool instructionCacheStale() const { return iCacheStale_; }

 private:
  struct Frame {
    std::uint32_t physical = 0;
    FrameUse use = FrameUse::Free;
    std::uint8_t* live = nullptr;          // where the bytes are now; null: still the residue
    std::unique_ptr<std::uint8_t[]> own;   // the bytes while no region page holds them
  };
  static constexpr std::uint32_t NoFrame = 0xFFFFFFFFu;
  struct Region {
    std::uintptr_t base = 0;
    std::uint32_t size = 0;  // page multiple
    std::uint8_t* memory = nullptr;
    // Per page: index of the backing frame (committed pages) or NoFrame.
    std::vector<std::uint32_t> frames;
    // Per page of a reservation: the mapped physical address, or NoFrame when unmapped.
    std::vector<std::uint32_t> mapped;
    std::vector<bool> uncached;  // per page: mapped uncached
    bool committed = false;
    std::uint32_t virtualAddress = 0;  // under the table
  };
  struct Device {
    std::uint32_t base, size;
    MmioDevice hooks;
  };

  std::uint32_t frameIndex(std::uint32_t physical) const;  // NoFrame outside DRAM
  std::uint8_t residueByte(std::uint32_t physical) const;
  void materialise(Frame& frame);
  void detach(Frame& frame);  // the bytes move from a region page into the frame's own storage
  Region* regionAt(std::uintptr_t address);
  const Region* regionAt(std::uintptr_t address) const;
  Region* regionStarting(std::uintptr_t base);
  // Resolves an mmio address: true and `physical` when it lies in a mapped page, with `region`
  // set whenever it lies in a region at all.
  bool resolve(std::uintptr_t address, Region*& region, std::uint32_t& physical);
  const Device* deviceAt(std::uint32_t physical) const;
  std::uint8_t readPhysical8(std::uint32_t physical);
  void writePhysical8(std::uint32_t physical, std::uint8_t value);

  // The address map (address_map.cpp).
  void buildAddressMap();
  std::uint32_t readWord(std::uint32_t physical);
  void writeWord(std::uint32_t physical, std::uint32_t value);
  bool mapPage(std::uint32_t virtualAddress, std::uint32_t physical, bool cached);
  void unmapPage(std::uint32_t virtualAddress);
  void mapSection(std::uint32_t virtualAddress, std::uint32_t physical, bool cached);
  std::uint32_t allocateVirtual(std::uint32_t bytes);
  void freeVirtual(std::uint32_t virtualAddress);
  // A write by the program (through mmio) that lands in the table: the TLB keeps the old word.
  void noteProgramTableWrite(std::uint32_t physical);
  bool walk(std::uint32_t virtualAddress, std::uint32_t& physical, bool* cached, bool asTlb);

  std::vector<DramBank> banks_;
  std::vector<Frame> frames_;        // ascending physical address
  std::vector<std::uint32_t> order_; // frame indices in hand-out order (System frames excluded)
  std::uint64_t seed_;
  std::map<std::uintptr_t, Region> regions_;  // by base
  std::vector<Device> devices_;
  long lockArmed_ = 0, lockCounted_ = 0;

  std::uint32_t tableBase_ = 0;
  std::uint32_t nextCoarseTable_ = 0, coarseTablesEnd_ = 0;
  std::map<std::uint32_t, std::uint32_t> virtualUsed_;  // region virtual address -> bytes
  std::vector<Mapping> staticMappings_;                 // windows, devices, the program
  std::uint32_t nextDeviceWindow_ = DeviceWindow;
  // Table words the program changed since the TLB was last invalidated, with what the TLB
  // still holds for them.
  std::map<std::uint32_t, std::uint32_t> tlbHolds_;
  bool writeBufferHolds_ = false;
  bool iCacheStale_ = false;
};

// The current machine's physical memory, made at first use from its profile and page order.
PhysicalMemory& physicalMemory();
PhysicalMemory& physicalMemory(Machine& machine);

// Plugs a device's registers in at [physBase, physBase + size) of the current machine.
void registerMmioDevice(std::uint32_t physBase, std::uint32_t size,
                        std::function<std::uint8_t(std::uint32_t physical)> read8,
                        std::function<void(std::uint32_t physical, std::uint8_t value)> write8);

// coredll.dll's LockPages and UnlockPages on the current machine (ce::LockPagesFn and
// ce::UnlockPagesFn); the export registry hands these out by name.
ce::BOOL lockPages(void* address, ce::DWORD size, ce::DWORD* frames, int flags);
ce::BOOL unlockPages(void* address, ce::DWORD size);

}  // namespace handheld
