#include "handoff/qemu_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "handoff/interrupt_cleanup.h"
#include "platform/bytes.h"

extern char** environ;

namespace kestrel::handoff {

namespace {

// Checked against QEMU 7.2: collie's SA-1110 connects -serial 0, 1, 2 to UART 1, 2 and 3 in
// that order, so UART 3 (0x80050000, the console of SA-11x0 handhelds) is the third; tosa and
// akita connect the first -serial to the FFUART. collie has 512 MiB at 0xC0000000 (all four
// DRAM banks), tosa and akita 64 MiB at 0xA0000000; each has a boot ROM or flash at 0.
const QemuBoardInfo boards[] = {
    {QemuBoard::Collie, "collie", "SA-1110", 0xC0000000, 0x20000000, 0x80050000, 2},
    {QemuBoard::Tosa, "tosa", "PXA255", 0xA0000000, 0x04000000, 0x40100000, 0},
    {QemuBoard::Akita, "akita", "PXA270", 0xA0000000, 0x04000000, 0x40100000, 0},
};

// The address of QEMU's first "Invalid read at addr 0x..." (or write, access) line in `text`.
std::optional<std::uint32_t> firstInvalidAccess(const std::string& text) {
  std::size_t at = text.find("Invalid ");
  while (at != std::string::npos) {
    std::size_t addr = text.find(" at addr 0x", at);
    std::size_t end = text.find('\n', at);
    if (addr != std::string::npos && (end == std::string::npos || addr < end)) {
      std::size_t digits = addr + 11, stop = digits;
      while (stop < text.size() && std::isxdigit(static_cast<unsigned char>(text[stop]))) ++stop;
      // Only a whole line counts: its address may still be arriving.
      if (stop > digits && stop < text.size() && stop - digits <= 8)
        return static_cast<std::uint32_t>(std::stoul(text.substr(digits, stop - digits), nullptr, 16));
    }
    at = text.find("Invalid ", at + 1);
  }
  return std::nullopt;
}

std::string hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", v);
  return text;
}

// QEMU's error lines ("qemu-system-arm: ..."), warnings left out (the PXA boards warn about
// their empty SD card slot), joined by newlines.
std::string qemuErrors(const std::string& text, const std::string& program) {
  std::string found;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(program + ":", 0) == 0 && line.find(": warning:") == std::string::npos) {
      if (!found.empty()) found += '\n';
      found += line;
    }
    start = end + 1;
  }
  return found;
}

}  // namespace

const QemuBoardInfo& boardInfo(QemuBoard board) {
  for (const auto& b : boards)
    if (b.board == board) return b;
  return boards[0];
}

std::optional<QemuBoard> boardForProcessor(std::string_view processor) {
  if (processor == "SA-1100" || processor == "SA-1110") return QemuBoard::Collie;
  if (processor == "PXA250" || processor == "PXA255") return QemuBoard::Tosa;
  if (processor == "PXA270") return QemuBoard::Akita;
  return std::nullopt;
}

std::vector<std::string> qemuCommandLine(const QemuLaunch& launch) {
  const QemuBoardInfo& board = boardInfo(launch.board);
  std::vector<std::string> args = {launch.executable, "-M", board.machine,
                                   // No display, no monitor: only the UART talks, on stdout.
                                   "-display", "none", "-monitor", "none", "-nodefaults",
                                   // The kernel's exit through the semihosting SYS_EXIT call ends QEMU with its
                                   // status.
                                   "-semihosting-config", "enable=on,target=native"};
  for (int i = 0; i < board.uartSerialIndex; ++i) {
    args.push_back("-serial");
    args.push_back("null");
  }
  args.push_back("-serial");
  args.push_back("stdio");
  if (launch.watchExceptions) {
    // Accesses to addresses where the board has nothing, one line each on stderr ("Invalid
    // read at addr 0x4011E58, ..."): QEMU reads them as zeros and goes on without an exception.
    args.push_back("-d");
    args.push_back("guest_errors");
  }
  // The boot ROM at 0 holds the start routine; the CPU leaves reset there.
  args.push_back("-device");
  args.push_back("loader,file=" + launch.rom.string() + ",addr=0x0,force-raw=on");
  for (const QemuBlob& blob : launch.memory) {
    args.push_back("-device");
    args.push_back("loader,file=" + blob.file.string() + ",addr=" + hex(blob.address) + ",force-raw=on");
  }
  return args;
}

std::vector<std::uint8_t> startRom(const std::uint32_t (&r)[4], const unsigned char* jumpRoutine,
                                   std::size_t jumpRoutineSize) {
  // Each ldr reads the word 0x10 bytes beyond its pc (its own address + 8), so the five
  // loads fetch the five words at 0x1C..0x2C.
  const std::uint32_t code[] = {
      0xE321F0DF,  // 00: msr  cpsr_c, #0xdf     System mode, IRQ and FIQ masked
      0xE59F0010,  // 04: ldr  r0, [pc, #16]     r0 from 0x1c
      0xE59F1010,  // 08: ldr  r1, [pc, #16]     r1 from 0x20
      0xE59F2010,  // 0c: ldr  r2, [pc, #16]     r2 from 0x24
      0xE59F3010,  // 10: ldr  r3, [pc, #16]     r3 from 0x28
      0xE59FF010,  // 14: ldr  pc, [pc, #16]     enter the jump routine (address at 0x2c)
      0xEAFFFFFE,  // 18: b    .                 never reached
      r[0], r[1], r[2], r[3],
      RomJumpRoutineOffset,
  };
  std::vector<std::uint8_t> rom(RomJumpRoutineOffset + jumpRoutineSize, 0);
  for (std::size_t i = 0; i < sizeof code / sizeof code[0]; ++i) ce::putLe32(&rom[i * 4], code[i]);
  if (jumpRoutineSize) std::memcpy(&rom[RomJumpRoutineOffset], jumpRoutine, jumpRoutineSize);
  return rom;
}

std::vector<std::uint8_t> startRomMmu(const std::uint32_t (&r)[4], const StartState& state) {
  // Literals from 0x48: table, domains, control, cpsr, r0, r1, r2, r3, routine. A load at A
  // reads [A + 8 + imm].
  constexpr std::uint32_t Pool = 0x48;
  auto load = [](std::uint32_t at, std::uint32_t rd, std::uint32_t literal) {
    return 0xE59F0000u | rd << 12 | (Pool + 4 * literal - (at + 8));  // ldr rd, [pc, #imm]
  };
  const std::uint32_t code[] = {
      load(0x00, 0, 0),  // 00: ldr  r0, table
      0xEE020F10,        // 04: mcr  p15, 0, r0, c2, c0, 0    translation table base
      load(0x08, 0, 1),  // 08: ldr  r0, domains
      0xEE030F10,        // 0c: mcr  p15, 0, r0, c3, c0, 0    domain access
      0xE3A00000,        // 10: mov  r0, #0
      0xEE080F17,        // 14: mcr  p15, 0, r0, c8, c7, 0    invalidate the TLBs
      load(0x18, 0, 2),  // 18: ldr  r0, control
      0xEE010F10,        // 1c: mcr  p15, 0, r0, c1, c0, 0    MMU and caches on
      0xE1A00000,        // 20: nop                           the ROM's page means the same now
      0xE1A00000,        // 24: nop
      load(0x28, 0, 3),  // 28: ldr  r0, cpsr
      0xE12FF000,        // 2c: msr  cpsr_fsxc, r0            the program's mode and masks
      load(0x30, 0, 4),  // 30: ldr  r0, r0 of the call
      load(0x34, 1, 5),  // 34: ldr  r1
      load(0x38, 2, 6),  // 38: ldr  r2
      load(0x3C, 3, 7),  // 3c: ldr  r3
      load(0x40, 15, 8), // 40: ldr  pc, routine               its virtual address
      0xEAFFFFFE,        // 44: b    .                         never reached
      state.table, state.domains, state.control, state.cpsr, r[0], r[1], r[2], r[3], state.routine,
  };
  std::vector<std::uint8_t> rom(sizeof code);
  for (std::size_t i = 0; i < sizeof code / sizeof code[0]; ++i) ce::putLe32(&rom[i * 4], code[i]);
  return rom;
}

bool qemuAvailable(const std::string& executable) {
  if (executable.find('/') != std::string::npos) return ::access(executable.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string all = path;
  std::size_t start = 0;
  while (start <= all.size()) {
    std::size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string dir = all.substr(start, end - start);
    if (dir.empty()) dir = ".";
    if (::access((dir + "/" + executable).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

QemuResult runQemu(const QemuLaunch& launch, const QemuOptions& options) {
  QemuResult result;
  std::vector<std::string> args = qemuCommandLine(launch);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2], err[2];
  if (::pipe(out) != 0) {
    result.error = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  if (::pipe(err) != 0) {
    result.error = std::string("pipe: ") + std::strerror(errno);
    ::close(out[0]);
    ::close(out[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin is nothing: the UART has no one typing at it.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  pid_t pid = -1;
  int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    result.error = "can't run " + launch.executable + ": " + std::strerror(spawned);
    ::close(out[0]);
    ::close(err[0]);
    return result;
  }

  killOnInterrupt(pid);
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(static_cast<long long>(options.timeoutSeconds * 1000));
  std::string errors;
  bool timedOut = false;
  bool sawOutput = false;
  std::optional<std::uint32_t> neverStarted;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      if (i == 0) {
        sawOutput = true;
        std::string_view text(buffer, static_cast<std::size_t>(n));
        if (options.output) {
          options.output(text);
        } else {
          std::fwrite(text.data(), 1, text.size(), stdout);
          std::fflush(stdout);
        }
      } else {
        errors.append(buffer, static_cast<std::size_t>(n));
        // Before the kernel has said anything, a reach for no memory is the hand-off going
        // astray: QEMU would go on through zeros until the time limit.
        if (launch.watchExceptions && !sawOutput) neverStarted = firstInvalidAccess(errors);
      }
    }
    if (neverStarted) break;
  }
  if (neverStarted) ::kill(pid, SIGKILL);
  if (timedOut) ::kill(pid, SIGKILL);
  for (auto& fd : fds)
    if (fd.fd >= 0) ::close(fd.fd);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  killOnInterrupt(0);
  if (neverStarted) {
    result.status = QemuResult::Status::Failed;
    result.neverStarted = true;
    result.invalidAccess = *neverStarted;
    char text[160];
    std::snprintf(text, sizeof text, "the kernel never started: the processor reached for 0x%08x, where the board has no memory",
                  *neverStarted);
    result.error = text;
    return result;
  }
  if (timedOut) {
    result.status = QemuResult::Status::TimedOut;
    char text[64];
    std::snprintf(text, sizeof text, "timeout after %g seconds", options.timeoutSeconds);
    result.error = text;
    return result;
  }
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    // QEMU's own failures (a bad option, a file it cannot load) come with a line of its own
    // on stderr; the kernel's exit through semihosting comes without.
    std::string failure = qemuErrors(errors, std::filesystem::path(launch.executable).filename().string());
    if (code != 0 && !failure.empty()) {
      result.status = QemuResult::Status::Failed;
      result.exitStatus = code;
      result.error = failure;
      return result;
    }
    result.status = QemuResult::Status::Exited;
    result.exitStatus = code;
    return result;
  }
  result.status = QemuResult::Status::Failed;
  result.error = WIFSIGNALED(status) ? "QEMU was killed by signal " + std::to_string(WTERMSIG(status)) : "QEMU ended";
  if (!errors.empty()) result.error += ": " + errors;
  return result;
}

}  // namespace kestrel::handoff
