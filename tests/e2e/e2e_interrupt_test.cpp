// A boot interrupted while its emulator runs (Ctrl-C at the terminal, SIGTERM from `timeout`)
// removes what it put into the temporary directory: the hand-off image it wrote for the
// emulator and QEMU's copies of the RAM, up to the whole DRAM each.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/kernel/probe_paths.h"

namespace fs = std::filesystem;

namespace kestrel::e2e {
namespace {

struct InterruptCase {
  const char* run;
  int signal;
  // A file or folder whose name starts so shows that the run has reached its emulator.
  const char* busyPrefix;
};

// Entries of `dir` whose name starts with `prefix`.
bool holds(const fs::path& dir, const std::string& prefix) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) return true;
  return false;
}

TEST(BootInterrupted, LeavesNothingInTheTemporaryDirectory) {
  const InterruptCase cases[] = {{"qemu", SIGTERM, "kestrel-qemu-"}, {"unicorn", SIGINT, "kestrel-jump-"}};
  for (const InterruptCase& c : cases) {
    SCOPED_TRACE(c.run);
    Handheld handheld(HandheldSetup{"Compaq iPAQ H3600", "sequential", Kernel::Plain, false, false});
    ASSERT_TRUE(handheld.ready());
    // The probe entered at its endless loop behind the call of its main (start.S: _start + 12):
    // a kernel that never ends, so the run is surely still going when the signal comes.
    std::vector<char> elf;
    {
      std::ifstream in(testing::probeKernelSa11x0, std::ios::binary);
      elf.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(elf.size(), 28u);
    std::uint32_t entry = 0;
    for (int i = 0; i < 4; ++i) entry |= std::uint32_t{static_cast<unsigned char>(elf[24 + i])} << (8 * i);
    entry += 12;
    for (int i = 0; i < 4; ++i) elf[24 + i] = static_cast<char>(entry >> (8 * i));
    {
      std::ofstream out(handheld.dir() / "Storage Card" / "corvid", std::ios::binary | std::ios::trunc);
      out.write(elf.data(), static_cast<std::streamsize>(elf.size()));
    }

    const fs::path temporary = handheld.dir() / "tmp";
    fs::create_directory(temporary);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setenv("TMPDIR", temporary.c_str(), 1);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl(KESTREL_COMMAND, KESTREL_COMMAND, "boot", "--handheld", handheld.dir().c_str(), "--yes", "--run", c.run,
              "--timeout", "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!holds(temporary, c.busyPrefix) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(holds(temporary, c.busyPrefix)) << "the run never got to its emulator";
    // Into the emulator's run, past the writing of its files.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::kill(pid, c.signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(temporary)) left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.size() << " left behind, the first " << (left.empty() ? "" : left.front());
  }
}

}  // namespace
}  // namespace kestrel::e2e
