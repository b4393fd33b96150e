// `kestrel boot --run unicorn` over many page orders: the real second-stage bytes run in
// unicorn on the machine captured at the jump, and must enter the kernel with memory and
// registers exactly as the reference walk of the chain says; then the probe kernel runs on and
// reports, as it does in QEMU.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace kestrel::e2e {
namespace {

constexpr int UnicornSeeds = KESTREL_UNICORN_SEEDS;

struct SeedCase {
  std::string platform;
  int seed;
};

std::vector<SeedCase> seeds(const std::vector<std::string>& platforms, int count) {
  std::vector<SeedCase> out;
  for (int seed = 1; seed <= count; ++seed) out.push_back({platforms[seed % platforms.size()], seed});
  return out;
}

void PrintTo(const SeedCase& c, std::ostream* os) { *os << c.platform << ", seed " << c.seed; }

class UnicornSeedTest : public ::testing::TestWithParam<SeedCase> {};

TEST_P(UnicornSeedTest, SecondStageMatchesTheWalkAndTheKernelReportsSuccess) {
  const SeedCase& c = GetParam();
  // Kernel form and image vary with the seed, as in the QEMU runs.
  HandheldSetup setup{c.platform, "shuffle:" + std::to_string(c.seed), c.seed % 2 ? Kernel::Gzip : Kernel::Plain,
                    c.seed % 3 == 0, c.seed % 6 == 0};
  Handheld handheld(setup);
  ASSERT_TRUE(handheld.ready());
  CommandResult run = handheld.boot({"--run", "unicorn"});
  EXPECT_EQ(run.status, 0) << probeReport(run.output);
  EXPECT_NE(run.output.find("memory as the reference walk says"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("probe: all checks passed\n"), std::string::npos) << probeReport(run.output);
  EXPECT_NE(run.output.find(setup.image ? "probe: image: ok" : "probe: image: none"), std::string::npos)
      << probeReport(run.output);
}

std::string seedName(const ::testing::TestParamInfo<SeedCase>& info) {
  return "Seed" + std::to_string(info.param.seed);
}

// Seeds per family: KESTREL_UNICORN_SEEDS of the CMake cache (each seed is a handheld, a boot
// and a check of the whole 32 MiB or 64 MiB machine).
INSTANTIATE_TEST_SUITE_P(Sa11x0, UnicornSeedTest,
                         ::testing::ValuesIn(seeds({"Compaq iPAQ H3600", "HP Jornada 720 (US/UK)"}, UnicornSeeds)),
                         seedName);
INSTANTIATE_TEST_SUITE_P(Pxa2x0, UnicornSeedTest,
                         ::testing::ValuesIn(seeds({"PSIONTEKLOGIX NETBOOK PRO", "Sharp W-ZERO3 (WS003SH)"}, UnicornSeeds)),
                         seedName);

TEST(UnicornHostile, BothFamilies) {
  for (const char* platform : {"Compaq iPAQ H3600", "Compaq iPAQ H3900"}) {
    SCOPED_TRACE(platform);
    Handheld handheld({platform, "hostile", Kernel::Gzip, true, true});
    ASSERT_TRUE(handheld.ready());
    CommandResult run = handheld.boot({"--run", "unicorn"});
    EXPECT_EQ(run.status, 0) << probeReport(run.output);
    EXPECT_NE(run.output.find("probe: all checks passed\n"), std::string::npos) << probeReport(run.output);
  }
}

// Segments that end off word boundaries (the probe's odd layout: data whose file part ends three
// bytes into a word with .bss behind it, a memory end one byte into a word with a seven-byte
// segment right behind, the symbol block behind that): the second stage's whole-word stores
// leave every byte as the file says, in unicorn exactly as the walk under the store rule says.
TEST(UnicornOddEnds, BothFamilies) {
  for (const char* platform : {"Compaq iPAQ H3600", "Sharp W-ZERO3 (WS003SH)"}) {
    SCOPED_TRACE(platform);
    Handheld handheld({platform, "shuffle:5", Kernel::Plain, false, false, oddProbeKernelFor(platform)});
    ASSERT_TRUE(handheld.ready());
    CommandResult run = handheld.boot({"--run", "unicorn"});
    EXPECT_EQ(run.status, 0) << probeReport(run.output);
    EXPECT_NE(run.output.find("memory as the reference walk says"), std::string::npos) << run.output;
    // Where it runs: 0xc0304007 on the SA-11x0, 0xa0304007 on the PXA-2x0.
    EXPECT_NE(run.output.find("0304007 before d5 d6 d7 after 00 00 00 00\n"), std::string::npos)
        << probeReport(run.output);
    EXPECT_NE(run.output.find("probe: oddends: ok"), std::string::npos) << probeReport(run.output);
    EXPECT_NE(run.output.find("probe: all checks passed\n"), std::string::npos) << probeReport(run.output);
  }
}

// A symbol block that cannot fit (here: a string table that claims 128 MiB of the file, more
// than the DRAM bank behind the kernel holds) is left out with one line, and the boot goes on:
// the kernel, told to expect no block, finds none and passes.
TEST(UnicornKernel, ASymbolBlockThatCannotFitIsLeftOut) {
  Handheld handheld({"Compaq iPAQ H3600", "sequential", Kernel::Plain, false, false});
  ASSERT_TRUE(handheld.ready());
  const std::filesystem::path kernel = handheld.dir() / "Storage Card" / "corvid";
  std::vector<char> bytes;
  {
    std::ifstream in(kernel, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  auto get = [&](std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return v;
  };
  const std::uint32_t shoff = get(32, 4), shnum = get(48, 2), shstrndx = get(50, 2);
  const std::uint32_t names = get(shoff + 40 * shstrndx + 16, 4);
  std::size_t strtab = 0;
  for (std::uint32_t i = 0; i < shnum; ++i)
    if (std::string(&bytes[names + get(shoff + 40 * i, 4)]) == ".strtab") strtab = shoff + 40 * i;
  ASSERT_NE(strtab, 0u);
  // The table runs on to the end of a file grown by a 128 MiB hole (never read).
  const std::uint64_t grown = bytes.size() + (std::uint64_t{128} << 20);
  const std::uint32_t size = static_cast<std::uint32_t>(grown - get(strtab + 16, 4));
  for (int i = 0; i < 4; ++i) bytes[strtab + 20 + i] = static_cast<char>(size >> (8 * i));
  {
    std::ofstream out(kernel, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::filesystem::resize_file(kernel, grown);

  CommandResult run = handheld.boot({"--run", "unicorn", "--extra", "noksyms"});
  EXPECT_EQ(run.status, 0) << probeReport(run.output);
  EXPECT_NE(run.output.find(" is outside memory; the kernel is loaded without it.\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("Can't allocate memory"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("ksyms\n"), std::string::npos) << run.output;  // nothing recorded for it
  EXPECT_NE(run.output.find("probe: ksyms: ok none at "), std::string::npos) << probeReport(run.output);
  EXPECT_NE(run.output.find("probe: all checks passed\n"), std::string::npos) << probeReport(run.output);
}

// The kernel's own verdict is the command's: a file-system image damaged on the card reaches
// the kernel as it is, the probe finds the word and exits 1, and so does the boot.
TEST(UnicornKernel, AFailedCheckIsTheExitStatus) {
  Handheld handheld({"Compaq iPAQ H3600", "shuffle:11", Kernel::Plain, true, false});
  ASSERT_TRUE(handheld.ready());
  const std::filesystem::path image = handheld.dir() / "Storage Card" / "miniroot.fs";
  std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file.good());
  file.seekp(0x8000);
  file.put('\x5A');
  file.close();
  CommandResult run = handheld.boot({"--run", "unicorn"});
  EXPECT_EQ(run.status, 1) << probeReport(run.output);
  EXPECT_NE(run.output.find("memory as the reference walk says"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("probe: image: FAIL"), std::string::npos) << probeReport(run.output);
  EXPECT_NE(run.output.find("probe: FAILED "), std::string::npos) << probeReport(run.output);
}

}  // namespace
}  // namespace kestrel::e2e
