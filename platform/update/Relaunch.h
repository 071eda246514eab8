#pragma once
// The relaunch after an installed update: the updater records the folder to
// run, asks the application to terminate (through the delegate's barrier), and
// the process entry, once the application loop has ended, replaces the
// process with a fresh run of the same binary on that folder.
#include <optional>
#include <string>

namespace update {

// Main thread.
void setPendingRelaunch(std::string bundleFolder);
std::optional<std::string> pendingRelaunch();
void clearPendingRelaunchForTesting();

// When a relaunch is pending, flushes the standard streams, marks every
// descriptor from 3 up close-on-exec (only the standard streams pass on), and
// runs this binary again, in this process, as `<its name> --bundle <folder>`,
// and does not return; otherwise, or when the exec fails (logged), returns.
// Nothing else of the old command line is repeated: a login-item flag or URLs
// would act a second time. Last thing before the process ends.
void relaunchIfPending();

// Marks every descriptor from 3 up close-on-exec: with close_range, else by
// listing /proc/self/fd (kept apart so that it can be tested on any kernel).
void markDescriptorsCloseOnExec();
void markDescriptorsCloseOnExecByListing();

}  // namespace update
