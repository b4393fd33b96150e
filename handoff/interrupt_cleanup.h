// What a run leaves in the temporary directory, removed also when the run is interrupted: a
// hand-off image written only for an emulator, QEMU's RAM and ROM files. A handler for
// SIGINT, SIGTERM and SIGHUP ends the emulator child, removes every registered path (files
// first, then the folders, in the reverse order of registration) and dies of the signal as it
// would have without the handler. Only async-signal-safe calls run in the handler, on paths
// kept in fixed storage.
#pragma once
#include <sys/types.h>

#include <filesystem>

namespace kestrel::handoff {

// Installs the handler once per process; later calls do nothing.
void installInterruptCleanup();

// A path to remove on interrupt; the returned ticket forgets it again (after the run removed it
// itself). -1 when the table is full or the path too long: nothing is registered.
int removeOnInterrupt(const std::filesystem::path& path);
void forgetOnInterrupt(int ticket);

// The emulator child to end with SIGKILL on interrupt; 0 for none.
void killOnInterrupt(pid_t child);

}  // namespace kestrel::handoff
