// Windows CE's address map on the simulated handheld: a real ARM translation table in the
// machine's frames, read back here with a walker of the tests' own (ARMv4/v5 sections and
// coarse tables of small pages), against every mapping the simulated system made.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "arch/arm/blobs.h"
#include "platform/handheld/physical_memory.h"
#include "platform/handheld/processor.h"
#include "platform/processor.h"
#include "platform/virtual_memory.h"
#include "tests/support/handheld_fixture.h"

namespace kestrel {
namespace {

using handheld::FrameUse;
using handheld::PhysicalMemory;
using kestrel_testing::HandheldOptions;
using kestrel_testing::TempHandheld;

constexpr std::uint32_t Page = 4096;

struct Walked {
  bool mapped = false;
  std::uint32_t physical = 0;
  bool cached = false;
};

std::uint32_t word(PhysicalMemory& memory, std::uint32_t physical) {
  std::uint8_t b[4] = {};
  EXPECT_TRUE(memory.read(physical, b, 4)) << std::hex << physical;
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

Walked walk(PhysicalMemory& memory, std::uint32_t table, std::uint32_t va) {
  Walked w;
  const std::uint32_t first = word(memory, table + (va >> 20) * 4);
  if ((first & 3) == 2) {
    w = {true, (first & 0xFFF00000u) | (va & 0xFFFFFu), (first & 8) != 0};
  } else if ((first & 3) == 1) {
    const std::uint32_t second = word(memory, (first & 0xFFFFFC00u) + ((va >> 12) & 0xFF) * 4);
    if ((second & 3) == 2) w = {true, (second & 0xFFFFF000u) | (va & 0xFFFu), (second & 8) != 0};
  }
  return w;
}

// Every mapping the system says it made, checked at its first, middle and last word.
void everyMappingResolves(PhysicalMemory& memory, std::uint32_t table) {
  const std::vector<PhysicalMemory::Mapping> all = memory.mappings();
  ASSERT_FALSE(all.empty());
  for (const PhysicalMemory::Mapping& m : all) {
    for (std::uint32_t offset : {0u, m.bytes / 2, m.bytes - 4}) {
      const Walked w = walk(memory, table, m.virtualAddress + offset);
      ASSERT_TRUE(w.mapped) << std::hex << m.virtualAddress + offset;
      EXPECT_EQ(w.physical, m.physical + offset) << std::hex << m.virtualAddress + offset;
      EXPECT_EQ(w.cached, m.cached) << std::hex << m.virtualAddress + offset;
    }
  }
}

TEST(WindowsCeAddressMap, TheTableMapsEverythingTheSystemMappedToItsFrames) {
  for (const char* platform : {"Compaq iPAQ H3600", "Sharp W-ZERO3 (WS003SH)"}) {
    SCOPED_TRACE(platform);
    HandheldOptions options;
    options.platform = platform;
    options.extraIni = "page_order = shuffle:5\n";
    TempHandheld h(options);
    PhysicalMemory& memory = handheld::physicalMemory();
    ce::SetKMode(ce::True);
    const std::uint32_t table = ce::ReadCP15(2);
    EXPECT_EQ(ce::ReadCP15(1) & 0x300Du, 0x300Du) << "MMU, D-cache, write buffer, I-cache and high vectors on";
    EXPECT_EQ(ce::ReadCP15(3), 1u);
    ce::SetKMode(ce::False);
    ASSERT_EQ(table, memory.tableBase());
    ASSERT_EQ(table & 0x3FFF, 0u);
    EXPECT_EQ(memory.frameUse(table), FrameUse::System);
    const std::uint32_t dram = memory.banks().front().base;

    // Before any boot: the static windows, the device registers and the program itself.
    everyMappingResolves(memory, table);
    EXPECT_EQ(walk(memory, table, PhysicalMemory::CachedWindow + 0x123456).physical, dram + 0x123456);
    EXPECT_FALSE(walk(memory, table, PhysicalMemory::UncachedWindow).cached);
    // The program's jump routines lie in its code, in frames that hold their bytes, and those
    // frames are not where the addresses would lead with the MMU off.
    for (handheld::Family family : {handheld::Family::SA11x0, handheld::Family::PXA2x0}) {
      const std::uint32_t at = PhysicalMemory::flatJumpCode(family);
      const Walked w = walk(memory, table, at);
      ASSERT_TRUE(w.mapped);
      EXPECT_NE(w.physical, at);
      EXPECT_EQ(memory.frameUse(w.physical), FrameUse::System);
      const bool pxa = family == handheld::Family::PXA2x0;
      const std::size_t size = pxa ? arm::flatJumpPxa2x0Size : arm::flatJumpSa11x0Size;
      std::vector<unsigned char> held(size);
      ASSERT_TRUE(memory.read(w.physical, held.data(), static_cast<std::uint32_t>(size)));
      EXPECT_EQ(0, std::memcmp(held.data(), pxa ? arm::flatJumpPxa2x0 : arm::flatJumpSa11x0, size));
    }
    EXPECT_EQ(ce::CodeAddress(ce::FlatJump_sa11x0), PhysicalMemory::flatJumpCode(handheld::Family::SA11x0));

    // A boot's commit: its pages resolve to the frames LockPages reports, uncached as asked.
    void* region = ce::VirtualAlloc(nullptr, 5 * Page, ce::MemCommit, ce::PageReadWrite | ce::PageNoCache);
    ASSERT_NE(region, nullptr);
    std::vector<ce::DWORD> frames(5);
    ASSERT_TRUE(handheld::lockPages(region, 5 * Page, frames.data(), 1));
    std::uint32_t va = 0;
    ASSERT_TRUE(memory.virtualAddressOf(region, va));
    for (std::uint32_t p = 0; p < 5; ++p) {
      const Walked w = walk(memory, table, va + p * Page + 8);
      EXPECT_TRUE(w.mapped);
      EXPECT_EQ(w.physical, frames[p] + 8);
      EXPECT_FALSE(w.cached);
    }
    // A VirtualCopy window on device registers.
    const std::uint32_t registers = memory.banks().front().base == 0xC0000000 ? 0x80050000 : 0x40100000;
    void* window = ce::VirtualAlloc(nullptr, Page, ce::MemReserve, ce::PageNoAccess);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(ce::VirtualCopy(window, reinterpret_cast<void*>(registers >> 8), Page,
                                ce::PageReadWrite | ce::PageNoCache | ce::PagePhysical));
    std::uint32_t windowVa = 0;
    ASSERT_TRUE(memory.virtualAddressOf(window, windowVa));
    EXPECT_EQ(walk(memory, table, windowVa + 0x14).physical, registers + 0x14);
    everyMappingResolves(memory, table);

    // Released: nothing of it is mapped any more.
    ASSERT_TRUE(ce::VirtualFree(region, 0, ce::MemRelease));
    ASSERT_TRUE(ce::VirtualFree(window, 0, ce::MemRelease));
    for (std::uint32_t p = 0; p < 5; ++p) EXPECT_FALSE(walk(memory, table, va + p * Page).mapped);
    EXPECT_FALSE(walk(memory, table, windowVa).mapped);
    everyMappingResolves(memory, table);
  }
}

// A table entry the program changes through a window counts for the processor only once the
// write buffer is drained and the TLB invalidated; the instruction cache may hold what ran
// there until it is invalidated. A call made too early does not run the routine.
TEST(WindowsCeAddressMap, TheProcessorSeesAChangedEntryOnlyAfterDrainAndInvalidation) {
  HandheldOptions options;
  options.platform = "Compaq iPAQ H3600";
  TempHandheld h(options);
  PhysicalMemory& memory = handheld::physicalMemory();
  // The routine copied into a free frame of a committed page, called at that frame's address.
  void* region = ce::VirtualAlloc(nullptr, Page, ce::MemCommit, ce::PageReadWrite | ce::PageNoCache);
  ASSERT_NE(region, nullptr);
  std::memcpy(region, arm::flatJumpSa11x0, arm::flatJumpSa11x0Size);
  ce::DWORD frame = 0;
  ASSERT_TRUE(handheld::lockPages(region, Page, &frame, 1));
  void* window = ce::VirtualAlloc(nullptr, Page, ce::MemReserve, ce::PageNoAccess);
  const std::uint32_t entry = memory.tableBase() + (frame >> 20) * 4;
  ASSERT_TRUE(ce::VirtualCopy(window, reinterpret_cast<void*>((entry & ~0xFFFu) >> 8), Page,
                              ce::PageReadWrite | ce::PageNoCache | ce::PagePhysical));
  auto* slot = static_cast<std::uint8_t*>(window) + (entry & 0xFFF);
  ce::SetKMode(ce::True);
  ce::mmioWrite32(slot, (frame & 0xFFF00000u) | 0xC12u);

  struct Step {
    void (*op)();
    bool runs;  // whether a call after this step gets to the routine
  };
  const Step steps[] = {{nullptr, false}, {ce::InvalidateTLB, false}, {ce::DrainWriteBuffer, false},
                        {ce::InvalidateTLB, false}, {ce::InvalidateICache, true}};
  for (const Step& s : steps) {
    if (s.op) s.op();
    ce::CallAt(frame, 1, 2, 3, 4);
    const handheld::JumpCapture& jump = *handheld::processor().lastJump;
    EXPECT_EQ(jump.error.empty(), s.runs) << jump.error;
    ce::SetKMode(ce::True);
  }
  EXPECT_EQ(handheld::processor().lastJump->routinePhysical, frame);
  ce::VirtualFree(window, 0, ce::MemRelease);
  ce::VirtualFree(region, 0, ce::MemRelease);
}

}  // namespace
}  // namespace kestrel
