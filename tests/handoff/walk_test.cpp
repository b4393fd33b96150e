// The reference walk on its own: what it refuses, and the details the unicorn cases do not show.
#include "handoff/walk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "tests/handoff/chain_builder.h"

namespace kestrel::handoff {
namespace {

using handheld::Family;
using testing::ChainBuilder;
using testing::counting;
using testing::FillWord;

constexpr std::uint32_t Scratch = 0xC1000000u;

ChainBuilder chain() { return ChainBuilder(Family::SA11x0, Scratch); }

TEST(ReferenceWalk, RebaseKeepsTheLow24BitsOnPxaOnly) {
  EXPECT_EQ(rebase(Family::PXA2x0, 0xC0000000u + 0x123456u), 0xA0123456u);
  EXPECT_EQ(rebase(Family::PXA2x0, 0xC1000010u), 0xA0000010u);
  EXPECT_EQ(rebase(Family::PXA2x0, 0xA0FFFFFCu), 0xA0FFFFFCu);
  EXPECT_EQ(rebase(Family::SA11x0, 0xC1000010u), 0xC1000010u);
}

TEST(ReferenceWalk, RecordsEveryLinkWithTheWordsItStored) {
  HandoffImage image = ChainBuilder(Family::SA11x0, Scratch)
                           .load(0xC0200000u, counting(1, 2), 5)
                           .zero(0xC0200100u, 0)
                           .load(0xC0200200u, counting(1, 3))
                           .finish(0xC0200000u);
  WalkResult walk;
  std::string error;
  ASSERT_TRUE(walkChain(image, walk, error)) << error;
  ASSERT_EQ(walk.links.size(), 3u);
  EXPECT_EQ(walk.links[0].at, Scratch);
  EXPECT_EQ(walk.links[0].stored, 8u);
  EXPECT_TRUE(walk.links[1].zero());
  EXPECT_EQ(walk.links[1].stored, 4u);  // a zero-length link still stores one word
  EXPECT_EQ(walk.links[2].at, Scratch + 32);
  EXPECT_EQ(walk.links[2].stored, 12u);
}

TEST(ReferenceWalk, AnEmptyChainKeepsTheStackItWasGiven) {
  HandoffImage image = ChainBuilder(Family::SA11x0, Scratch).finish(0xC0200000u, 1, 2, 3);
  WalkResult walk;
  std::string error;
  ASSERT_TRUE(walkChain(image, walk, error)) << error;
  EXPECT_TRUE(walk.links.empty());
  EXPECT_EQ(walk.sp, image.r[2]);
  EXPECT_EQ(walk.entry, 0xC0200000u);
  EXPECT_FALSE(PhysicalMemory::firstDifference(walk.memory, image.memory));
}

// ARMv4/v5 with alignment checking off: a word store writes the aligned word that holds its
// address, ldm reads from the aligned address, ldr reads the aligned word rotated. The walk does
// what the handheld does, and names every misaligned link.
TEST(ReferenceWalk, MisalignedLinksAreWalkedUnderTheStoreRuleAndNamed) {
  struct Case {
    const char* name;
    std::function<HandoffImage()> build;
    // Words expected at 0xC0200000 and up after the walk.
    std::vector<std::uint32_t> words;
    std::vector<std::string> findings;
    std::uint32_t entry = 0xC0200000u;
  };
  const Case cases[] = {
      // Seven bytes of data, then a clear that starts right behind them, off a word: the clear's
      // first store takes the word that holds the data's last three bytes.
      {"clear behind odd data",
       [] { return chain().load(0xC0200000u, {0x11111111u, 0x22222222u}, 7).zero(0xC0200007u, 9).finish(0xC0200000u); },
       {0x11111111u, 0, 0, 0, FillWord},
       {"link 0xc1000010: destination 0xc0200007 is not word aligned: the stores write the aligned words from "
        "0xc0200004"}},
      // Copied to 0xc0200002: the words land at 0xc0200000 and 0xc0200004, the count and the end
      // being those of the address as given (two stores for 6 bytes).
      {"copy to an odd destination",
       [] { return chain().load(0xC0200002u, {0x11111111u, 0x22222222u, 0x33333333u}, 6).finish(0xC0200000u); },
       {0x11111111u, 0x22222222u, FillWord},
       {"link 0xc1000000: destination 0xc0200002 is not word aligned: the stores write the aligned words from "
        "0xc0200000"}},
      {"odd source",
       [] {
         HandoffImage i = chain().link(Scratch + 0x1012, 0xC0200000u, 8).finish(0xC0200000u);
         i.memory.write32(Scratch + 0x1010, 0x44444444u);
         i.memory.write32(Scratch + 0x1014, 0x55555555u);
         return i;
       },
       {0x44444444u, 0x55555555u, FillWord},
       {"link 0xc1000000: source 0xc1001012 is not word aligned: it is read from 0xc1001010"}},
      {"odd link",
       [] {
         HandoffImage i = chain().zero(0xC0200000u, 8).finish(0xC0200000u);
         i.r[1] = Scratch + 3;
         return i;
       },
       {0, 0, FillWord},
       {"link 0xc1000003 is not word aligned: it is read at 0xc1000000"}},
      // ldr from block + 1 rotates the aligned word right by 8.
      {"odd argument block",
       [] {
         HandoffImage i = chain().zero(0xC0200000u, 4).finish(0x00C02000u);
         i.r[0] += 1;
         return i;
       },
       {0, FillWord},
       {"argument block 0xc10fd001 is not word aligned: each word is read rotated from 0xc10fd000"},
       0x0000C020u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WalkResult walk;
    std::string error;
    ASSERT_TRUE(walkChain(c.build(), walk, error)) << error;
    for (std::size_t i = 0; i < c.words.size(); ++i) {
      std::uint32_t word = 0;
      ASSERT_TRUE(walk.memory.read32(0xC0200000u + 4 * static_cast<std::uint32_t>(i), word));
      EXPECT_EQ(word, c.words[i]) << "word " << i;
    }
    EXPECT_EQ(walk.findings, c.findings);
    EXPECT_EQ(walk.entry, c.entry);
  }
}

struct Refusal {
  const char* name;
  std::function<HandoffImage()> build;
  const char* error;
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class ReferenceWalkRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(ReferenceWalkRefuses, WhatTheRoutineCouldNotDo) {
  WalkResult walk;
  std::string error;
  WalkOptions options;
  options.maxLinks = 1000;
  EXPECT_FALSE(walkChain(GetParam().build(), walk, error, options));
  EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, ReferenceWalkRefuses,
    ::testing::Values(
        Refusal{"LinkOutsideTheImage",
                [] {
                  HandoffImage i = chain().zero(0xC0200000u, 4).finish(0xC0200000u);
                  i.memory.write32(Scratch, 0xC5000000u);  // next
                  return i;
                },
                "link 0xc5000000 is not in the image"},
        Refusal{"SourceOutsideTheImage", [] { return chain().link(0xC7000000u, 0xC0200000u, 8).finish(0xC0200000u); },
                "link 0xc1000000: source 0xc7000000 + 0x8 is not in the image"},
        Refusal{"DestinationPassing4GiB", [] { return chain().zero(0xFFFFFFF0u, 0x20).finish(0xC0200000u); },
                "link 0xc1000000: destination 0xfffffff0 + 0x20 passes 4 GiB"},
        Refusal{"MoreStoredThanAnyMachineHolds", [] { return chain().zero(0xD0000000u, 0x10000004u).finish(0xC0200000u); },
                "link 0xc1000000: the chain stores more than 256 MiB"},
        Refusal{"DestinationOverTheSecondStage",
                [] { return chain().zero(Scratch + 0xFF000 - 8, 12).finish(0xC0200000u); },
                "link 0xc1000000: destination 0xc10feff8 + 0xc covers the second stage"},
        Refusal{"ArgumentBlockOutsideTheImage",
                [] {
                  HandoffImage i = chain().zero(0xC0200000u, 4).finish(0xC0200000u);
                  i.r[0] = 0xC6000000u;
                  return i;
                },
                "argument block 0xc6000000 is not in the image"},
        Refusal{"ChainThatLoops",
                [] {
                  HandoffImage i = chain().zero(0xC0200000u, 4).finish(0xC0200000u);
                  i.memory.write32(Scratch, Scratch);
                  return i;
                },
                "more than 1000 links; the chain loops"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel::handoff
