// The jump as a handheld makes it: called at a virtual address under Windows CE's table with the
// MMU and caches on. From the page mapped to itself the kernel reports success; with
// --jump-in-place the instruction after the MMU-off write is fetched where the routine's
// virtual address lies physically, and both emulators say the kernel never started, and where
// execution went, long before the time limit.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/e2e/e2e_support.h"

namespace kestrel::e2e {
namespace {

// The routine's address in "machine at the jump: ..., routine at 0x%08x (physical 0x%08x)",
// with the control value; false when the line is missing.
bool machineLine(const std::string& output, unsigned& control, unsigned& routine, unsigned& physical) {
  const std::size_t at = output.find("machine at the jump: ");
  if (at == std::string::npos) return false;
  unsigned table = 0, domains = 0;
  return std::sscanf(output.c_str() + at,
                     "machine at the jump: control 0x%x, table 0x%x, domains 0x%x, routine at 0x%x (physical 0x%x)",
                     &control, &table, &domains, &routine, &physical) == 5;
}

TEST(JumpFromWindowsCe, FromThePageMappedToItselfTheKernelRunsInPlaceItNeverStarts) {
  for (const char* platform : {"Compaq iPAQ H3600", "Sharp W-ZERO3 (WS003SH)"}) {
    SCOPED_TRACE(platform);
    Handheld handheld(HandheldSetup{platform, "shuffle:11", Kernel::Gzip, false, false});
    ASSERT_TRUE(handheld.ready());
    const std::string image = (handheld.dir() / "jump.khof").string();
    CommandResult good = handheld.boot({"--run", "qemu", "--timeout", "60", "--save-handoff", image});
    EXPECT_EQ(good.status, 0) << probeReport(good.output);
    EXPECT_NE(good.output.find("probe: all checks passed\n"), std::string::npos) << probeReport(good.output);
    CommandResult verify = kestrel({"handoff", "verify", image});
    EXPECT_EQ(verify.status, 0) << verify.output;
    unsigned control = 0, routine = 0, physical = 0;
    ASSERT_TRUE(machineLine(verify.output, control, routine, physical)) << verify.output;
    EXPECT_EQ(control & 1, 1u) << "the MMU is on at the call";
    EXPECT_EQ(routine, physical);
    EXPECT_FALSE(routine >= 0x04000000 && routine < 0x06000000) << "not the program's code";

    for (const char* run : {"qemu", "unicorn"}) {
      SCOPED_TRACE(run);
      CommandResult bad = handheld.boot({"--run", run, "--timeout", "60", "--jump-in-place", "--save-handoff", image});
      EXPECT_NE(bad.status, 0);
      EXPECT_EQ(bad.output.find("probe: "), std::string::npos) << probeReport(bad.output);
      const std::size_t said = bad.output.find("the kernel never started: execution went to 0x");
      EXPECT_NE(said, std::string::npos) << bad.output.substr(bad.output.size() > 600 ? bad.output.size() - 600 : 0);
      CommandResult inPlace = kestrel({"handoff", "verify", image});
      ASSERT_TRUE(machineLine(inPlace.output, control, routine, physical)) << inPlace.output;
      EXPECT_NE(routine, physical);
      // The routine sits in the program's code; execution went on a few words into it, now
      // taken as a physical address.
      if (said != std::string::npos) {
        unsigned went = 0;
        std::sscanf(bad.output.c_str() + said, "the kernel never started: execution went to 0x%x", &went);
        EXPECT_GT(went, routine);
        EXPECT_LT(went, routine + 0x40);
      }
    }
  }
}

}  // namespace
}  // namespace kestrel::e2e
