// The loader's chain under the hardware's store rule: random segment layouts (every size from a
// byte to 16 KiB, every remainder mod 4, gaps of 0 to 8 bytes between segments), loaded by the
// ELF loader on a simulated handheld and walked by the reference walk as an SA-11x0 or PXA-2x0
// stores words, must leave exactly the ELF's memory image: the file's bytes, zeros to p_memsz,
// zeros at most up to each segment's word end, and nothing else touched.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "handoff/walk.h"
#include "load/elf_loader.h"
#include "memory/lock_pages_memory_manager.h"
#include "platform/bytes.h"
#include "platform/handheld/physical_memory.h"
#include "platform/message_box.h"
#include "tests/support/capture_console.h"
#include "tests/support/handheld_fixture.h"
#include "tests/support/memory_file.h"

namespace kestrel::handoff {
namespace {

constexpr std::uint8_t Fill = 0xA5;  // what the walk's fresh frames hold: bytes nobody wrote
constexpr std::uint32_t Base = 0xC0200000u;

struct Segment {
  std::uint32_t paddr, filesz, memsz;
  std::vector<std::uint8_t> data;  // filesz bytes
};

// A 32-bit ARM executable with the segments' data behind the program headers and no sections.
std::vector<std::uint8_t> makeElf(const std::vector<Segment>& segments) {
  const std::uint32_t phoff = 52, dataOffset = phoff + 32 * static_cast<std::uint32_t>(segments.size());
  std::vector<std::uint8_t> elf(dataOffset);
  const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  std::copy(std::begin(ident), std::end(ident), elf.begin());
  ce::putLe16(&elf[16], 2);   // executable
  ce::putLe16(&elf[18], 40);  // ARM
  ce::putLe32(&elf[20], 1);
  ce::putLe32(&elf[24], segments.front().paddr);
  ce::putLe32(&elf[28], phoff);
  ce::putLe16(&elf[40], 52);
  ce::putLe16(&elf[42], 32);
  ce::putLe16(&elf[44], static_cast<std::uint16_t>(segments.size()));
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    std::uint8_t* ph = &elf[phoff + 32 * i];
    ce::putLe32(ph + 0, 1);  // PT_LOAD
    ce::putLe32(ph + 4, static_cast<std::uint32_t>(elf.size()));
    ce::putLe32(ph + 8, s.paddr);
    ce::putLe32(ph + 12, s.paddr);
    ce::putLe32(ph + 16, s.filesz);
    ce::putLe32(ph + 20, s.memsz);
    ce::putLe32(ph + 24, 7);
    ce::putLe32(ph + 28, 4);
    elf.insert(elf.end(), s.data.begin(), s.data.end());
  }
  return elf;
}

std::vector<Segment> randomLayout(std::mt19937& random) {
  auto between = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(random); };
  std::vector<Segment> segments(between(1, 4));
  std::uint32_t end = Base;
  for (Segment& s : segments) {
    // Small sizes often, so that every remainder mod 4 meets every short piece.
    s.memsz = between(0, 2) == 0 ? between(1, 12) : between(1, 16384);
    switch (between(0, 3)) {
      case 0: s.filesz = 0; break;
      case 1: s.filesz = s.memsz; break;
      default: s.filesz = between(0, s.memsz); break;
    }
    s.paddr = (end + between(0, 8) + 3) & ~3u;  // 0 to 8 bytes on, at the next word
    for (std::uint32_t i = 0; i < s.filesz; ++i) s.data.push_back(static_cast<std::uint8_t>(between(1, 255)));
    end = s.paddr + s.memsz;
  }
  return segments;
}

class StoreRule : public ::testing::Test {
 protected:
  StoreRule() : handheld_(options()) {
    ce::setMessageBoxHook([](ce::HWND, const ce::WCHAR*, const ce::WCHAR*, ce::UINT) { return ce::IdOk; });
  }
  ~StoreRule() override { ce::setMessageBoxHook(nullptr); }
  static kestrel_testing::HandheldOptions options() {
    kestrel_testing::HandheldOptions o;
    o.extraIni = "page_order = reverse\n";  // chain pages from the top, far from the kernel
    return o;
  }

  kestrel_testing::TempHandheld handheld_;
  kestrel_testing::CaptureConsole console_;
  Console* consolePointer_ = &console_;
};

TEST_F(StoreRule, RandomLayoutsWalkToTheElfsMemoryImage) {
  std::mt19937 random(20);
  for (int round = 0; round < 60; ++round) {
    const std::vector<Segment> segments = randomLayout(random);
    std::string layout;
    for (const Segment& s : segments)
      layout += " [" + std::to_string(s.paddr - Base) + " file " + std::to_string(s.filesz) + " mem " +
                std::to_string(s.memsz) + "]";
    SCOPED_TRACE("round " + std::to_string(round) + ":" + layout);

    auto memory = std::make_unique<LockPagesMemoryManager>(handheld::lockPages, handheld::unlockPages,
                                                           &consolePointer_, 4096, 0);
    MemoryManager* memoryPointer = memory.get();
    kestrel_testing::MemoryFile file(&consolePointer_, makeElf(segments));
    FileManager* filePointer = &file;
    ElfLoader loader(&consolePointer_, &memoryPointer);
    ASSERT_TRUE(loader.setFile(&filePointer)) << std::string(console_.text.begin(), console_.text.end());
    ASSERT_TRUE(memory->reservePages(loader.memorySize()));
    ASSERT_TRUE(loader.load());
    loader.finishChain();

    // The machine as the jump leaves it: the program's frames, an argument block, the second
    // stage's page out of the way.
    HandoffImage image;
    image.family = round % 2 ? handheld::Family::PXA2x0 : handheld::Family::SA11x0;
    image.memory = PhysicalMemory(Fill);
    handheld::physicalMemory().forEachCommittedFrame(
        [&](std::uint32_t physical, const std::uint8_t* data) { image.memory.write(physical, data, 4096); });
    const std::uint32_t block = 0x10000000u;  // anywhere outside DRAM: the image is sparse
    image.memory.write32(block, segments.front().paddr);
    image.r[0] = block;
    image.r[1] = loader.firstLinkAddress();
    image.r[3] = 0x10001000u;

    WalkResult walk;
    std::string error;
    ASSERT_TRUE(walkChain(image, walk, error)) << error;
    EXPECT_EQ(walk.findings, std::vector<std::string>{});
    for (const WalkedLink& l : walk.links) {
      EXPECT_EQ(l.destination % 4, 0u) << std::hex << l.at;
      if (!l.zero()) EXPECT_EQ(l.source % 4, 0u) << std::hex << l.at;
    }

    // Byte by byte from the first segment to a word past the last one's end. On the PXA-2x0 the
    // walk writes at 0xa0000000 + the low 24 bits.
    const std::uint32_t top = segments.back().paddr + segments.back().memsz + 8;
    std::size_t next = 0;
    for (std::uint32_t a = Base; a < top; ++a) {
      while (next < segments.size() && a >= ((segments[next].paddr + segments[next].memsz + 3) & ~3u)) ++next;
      std::uint8_t want = Fill;  // between segments: untouched
      if (next < segments.size() && a >= segments[next].paddr) {
        const Segment& s = segments[next];
        const std::uint32_t at = a - s.paddr;
        want = at < s.filesz ? s.data[at] : 0;  // the file, then zeros to the word's end
      }
      std::uint8_t got = Fill;
      walk.memory.read(rebase(image.family, a), &got, 1);
      ASSERT_EQ(got, want) << "at 0x" << std::hex << a;
    }
    console_.take();
  }
}

}  // namespace
}  // namespace kestrel::handoff
