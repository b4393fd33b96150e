// kestrel handoff verify|run: the hand-off image that a jump wrote (kestrel boot
// --save-handoff), checked with the reference walk or booted in an emulator.
#include <cstdio>
#include <iostream>

#include "cli/command.h"
#include "handoff/image.h"
#include "handoff/qemu_image.h"
#include "handoff/unicorn_runner.h"
#include "handoff/walk.h"

namespace kestrel::cli {

namespace {

constexpr int ExitTimeout = 3;  // the emulated machine was still running at the time limit

// Any family other than PXA2x0 is printed as SA-11x0.
const char* familyName(handheld::Family family) { return family == handheld::Family::PXA2x0 ? "PXA-2x0" : "SA-11x0"; }

// The caller returns ExitFailure itself; the status that fail returns is dropped here.
bool load(const std::string& file, handoff::HandoffImage& image) {
  std::string error;
  if (handoff::readImage(file, image, error)) return true;
  fail(ExitFailure, error);  // it names the file
  return false;
}

// Prints the image, the jump registers, the recorded machine state, the chain check and the
// reference walk, in that order. A failed walk ends with ExitFailure at once. Otherwise the exit
// is 0 only if the chain check found no errors and the jump routine was mapped; overlaps and
// findings are reported but do not change the status.
int runVerify(const std::string& file) {
  handoff::HandoffImage image;
  if (!load(file, image)) return ExitFailure;
  std::printf("image: %s, %s (%s), %zu frames\n", image.profile.c_str(), image.processor.c_str(),
              familyName(image.family), image.memory.frameCount());
  std::printf("jump: r0=0x%08x (arguments) r1=0x%08x (first link) r2=0x%08x (stack) r3=0x%08x (2nd bootloader)\n",
              image.r[0], image.r[1], image.r[2], image.r[3]);
  bool machineOk = true;
  if (image.machine) {
    const handheld::HandoffMachineState& m = *image.machine;
    std::uint32_t physical = 0;
    // The routine's address is looked up through the page table recorded in the image; a routine
    // it does not map makes the image fail.
    if (handoff::translateAtJump(image, m.routine, physical)) {
      std::printf("machine at the jump: control 0x%08x, table 0x%08x, domains 0x%08x, routine at 0x%08x (physical 0x%08x)\n",
                  m.control, m.table, m.domains, m.routine, physical);
    } else {
      std::printf("machine at the jump: control 0x%08x, table 0x%08x, domains 0x%08x, routine at 0x%08x (not mapped)\n",
                  m.control, m.table, m.domains, m.routine);
      std::printf("error: the recorded table does not map the jump routine's address 0x%08x\n", m.routine);
      machineOk = false;
    }
  }

  handoff::ChainCheck chain = handoff::checkChain(image);
  std::printf("chain: %u links, %u load (%llu bytes), %u zero-clear (%llu bytes)", chain.links, chain.loadLinks,
              static_cast<unsigned long long>(chain.loadBytes), chain.zeroLinks,
              static_cast<unsigned long long>(chain.zeroBytes));
  // lowest and highest are printed only when there is at least one link.
  if (chain.links) std::printf(", destinations 0x%08x-0x%08x", chain.lowest, chain.highest);
  std::printf("\n");
  for (const std::string& e : chain.errors) std::printf("error: %s\n", e.c_str());
  for (const std::string& o : chain.overlaps) std::printf("overlap: %s\n", o.c_str());
  // The overlaps list can hold fewer entries than were counted: if 10 are listed and overlapCount
  // is 25, the line says "... 25 in all".
  if (chain.overlapCount > chain.overlaps.size())
    std::printf("overlap: ... %u in all\n", chain.overlapCount);
  // "none" is printed only when nothing overlapped and there were no errors either.
  if (chain.overlapCount == 0 && chain.errors.empty()) std::printf("overlap: none\n");

  handoff::WalkResult walk;
  std::string error;
  // A walk that fails stops here, before any findings or the entry line are printed.
  if (!handoff::walkChain(image, walk, error)) {
    std::printf("walk: FAILED %s\n", error.c_str());
    return ExitFailure;
  }
  // Misaligned links are walked as the handheld stores them, and named.
  for (const std::string& f : walk.findings) std::printf("finding: %s\n", f.c_str());
  std::printf("walk: kernel entered at 0x%08x with r0=0x%08x r1=0x%08x r2=0x%08x sp=0x%08x\n", walk.entry, walk.r0,
              walk.r1, walk.r2, walk.sp);
  return chain.errors.empty() && machineOk ? ExitOk : ExitFailure;
}

// `runner` is "qemu" or "unicorn", as the option's check allows. Unicorn compares the second stage
// with the reference walk and prints what it entered the kernel with. QEMU boots the image and
// passes the machine's exit status on.
int runRun(const std::string& file, const std::string& runner, double timeout) {
  handoff::HandoffImage image;
  if (!load(file, image)) return ExitFailure;
  if (runner == "unicorn") {
    handoff::HandoffCheck check;
    std::string error;
    handoff::UnicornOptions unicorn;
    unicorn.timeoutSeconds = timeout;
    if (!handoff::checkInUnicorn(image, check, error, unicorn)) {
      // A unicorn run stopped by the time limit exits with 3; every other failure exits with
      // ExitFailure.
      return fail(check.run.timedOut ? ExitTimeout : ExitFailure, "unicorn: " + error);
    }
    std::printf("unicorn: %s entered the kernel at 0x%08x with r0=0x%08x r1=0x%08x r2=0x%08x sp=0x%08x, "
                "memory as the reference walk says\n",
                check.run.cpu.c_str(), check.run.pc, check.run.r0, check.run.r1, check.run.r2, check.run.sp);
    return ExitOk;
  }
  // Only the QEMU path needs qemu-system-arm, so it is looked for only after the unicorn case has
  // returned.
  if (!handoff::qemuAvailable()) return fail(ExitFailure, "qemu-system-arm is not installed");
  handoff::ImageRun run;
  run.options.timeoutSeconds = timeout;
  // Anything still buffered on stdout is written before QEMU starts.
  std::fflush(stdout);
  handoff::QemuResult result = handoff::runImageInQemu(image, run);
  // An exited machine's own status becomes the command's. A time-out exits with 3. Failed leaves
  // the switch and is reported below.
  switch (result.status) {
    case handoff::QemuResult::Status::Exited:
      return result.exitStatus;
    case handoff::QemuResult::Status::TimedOut:
      return fail(ExitTimeout, "qemu: " + result.error);
    case handoff::QemuResult::Status::Failed:
      break;
  }
  return fail(ExitFailure, "qemu: " + result.error);
}

}  // namespace

// The subcommands' arguments are function-local statics, because the callbacks capture only
// `context` and read them when CLI11 runs them after parsing. require_subcommand(1) makes exactly
// one of verify and run required.
void addHandoffCommand(CLI::App& root, CommandContext& context) {
  CLI::App* handoff = root.add_subcommand(
      "handoff", "Check or boot a hand-off image: the machine as the jump to the 2nd bootloader left it.");
  handoff->require_subcommand(1);

  static std::string verifyFile;
  CLI::App* verify = handoff->add_subcommand(
      "verify",
      "Walk the image's chain with the reference model of the 2nd bootloader and check it: every link and "
      "source inside the image's pages, and every destination that covers a page still to be read (reported). "
      "A link, source or destination off a word boundary is walked as the handheld stores words (the aligned "
      "word) and named as a finding. Exit status 0 when the chain can be walked.");
  verify->add_option("FILE", verifyFile, "the hand-off image")->required();
  verify->callback([&context] { context.status = runVerify(verifyFile); });

  static std::string runFile;
  // Defaults when the options are not given: QEMU, and 60 seconds.
  static std::string runner = "qemu";
  static double timeout = 60;
  CLI::App* run = handoff->add_subcommand(
      "run",
      "Boot the image: in qemu-system-arm (collie for SA-11x0, tosa for PXA250/PXA255, akita for PXA270) with "
      "the board's UART on stdout and the kernel's semihosting exit status as the command's (3 at the time "
      "limit), or run the 2nd bootloader in unicorn and compare it with the reference walk.");
  run->add_option("FILE", runFile, "the hand-off image")->required();
  run->add_option("--run", runner, "qemu or unicorn")->check(CLI::IsMember({"qemu", "unicorn"}));
  run->add_option("--timeout", timeout, "seconds before QEMU or unicorn is stopped")->check(positiveSeconds());
  run->callback([&context] { context.status = runRun(runFile, runner, timeout); });
}

}  // namespace kestrel::cli
