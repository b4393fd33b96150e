#include "handoff/interrupt_cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace kestrel::handoff {

namespace {

constexpr int Slots = 256;
constexpr std::size_t PathBytes = 1024;

// A slot is written while `used` is false and published by setting it; the handler reads only
// published slots.
struct Slot {
  std::atomic<bool> used{false};
  char path[PathBytes];
};
Slot slots[Slots];
std::atomic<int> ticketsIssued{0};
std::atomic<pid_t> child{0};
std::atomic<bool> installed{false};

void onInterrupt(int signal) {
  const pid_t running = child.load();
  if (running > 0) ::kill(running, SIGKILL);
  // Newest first: a folder is registered before the files in it.
  const int newest = ticketsIssued.load() - 1;
  for (int k = 0; k < Slots; ++k) {
    Slot& s = slots[((newest - k) % Slots + Slots) % Slots];
    if (!s.used.load()) continue;
    if (::unlink(s.path) != 0) ::rmdir(s.path);
  }
  // Die of the signal, as without the handler, so the caller sees how the run ended.
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  ::sigaction(signal, &plain, nullptr);
  ::raise(signal);
}

}  // namespace

void installInterruptCleanup() {
  if (installed.exchange(true)) return;
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  // One cleanup at a time: the other interrupts wait until the first has died.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGHUP);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

int removeOnInterrupt(const std::filesystem::path& path) {
  const std::string text = path.string();
  if (text.empty() || text.size() >= PathBytes) return -1;
  // Tickets only grow: a slot is reused once its earlier holder has been forgotten.
  for (int attempt = 0; attempt < Slots; ++attempt) {
    const int ticket = ticketsIssued.load();
    Slot& s = slots[ticket % Slots];
    if (s.used.load()) {
      ticketsIssued.fetch_add(1);
      continue;
    }
    std::memcpy(s.path, text.c_str(), text.size() + 1);
    s.used.store(true);
    ticketsIssued.fetch_add(1);
    return ticket % Slots;
  }
  return -1;
}

void forgetOnInterrupt(int ticket) {
  if (ticket >= 0 && ticket < Slots) slots[ticket].used.store(false);
}

void killOnInterrupt(pid_t pid) { child.store(pid); }

}  // namespace kestrel::handoff
