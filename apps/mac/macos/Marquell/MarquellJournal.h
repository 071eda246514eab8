#pragma once
// The host's own journals: the shutdown journal, the crash journal and the
// session-state file, all in the logs folder of the user's Library folder.
//
// Threading: the appender and the session-state writer run on the caller's
// thread and take no lock (the start-up and the termination barrier call them
// on the main thread; the uncaught-exception handler on whichever thread the
// exception escaped). The fatal-signal handler runs on the crashing thread and
// touches only the g* state below, which the arming fills once at launch.
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

// Journal file names inside the logs folder.
inline constexpr const char* kMarquellShutdownLogName = "marquell-shutdown.log";
inline constexpr const char* kMarquellCrashLogName = "marquell-crash.log";
inline constexpr const char* kMarquellSessionStateName = "marquell-session-state.txt";

// The Library folder joined with "Logs" (the temporary folder joined with
// "Logs" when there is no Library folder). Worked out at every call; creates nothing.
std::string MarquellLogsDir();
// MarquellLogsDir() joined with "marquell-session-state.txt".
std::string MarquellSessionStatePath();

// Appends "<ISO-8601 UTC millis> <text>\n" to `fileName` in the logs folder,
// creating the folder and the file when missing. Opens and closes the file for
// each line. Failures are dropped.
void MarquellAppendLine(const std::string& fileName, const std::string& text);

// Replaces the session-state file with `word` (no line feed), atomically.
// Failures are dropped.
void MarquellWriteSessionState(const std::string& word);

// What the launch reports of the previous run: the session-state file's text,
// trimmed of white space and line feeds, when it is valid UTF-8, not empty and
// not "clean"; none otherwise (also for a missing or unreadable file).
std::optional<std::string> MarquellPreviousSessionState();

// An exception that escaped, as the crash journal records it. Fields that
// could not be learned stay empty.
struct MarquellUncaughtException {
  std::optional<std::string> name;
  std::optional<std::string> reason;
  std::vector<std::string> callStackSymbols;
};

// The crash-journal state, set once by MarquellArmCrashJournal().
inline constexpr int kMarquellFatalSignalCount = 6;
// SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, in this order.
extern const int kMarquellFatalSignals[kMarquellFatalSignalCount];
// The terminate handler that was installed before ours, or null.
extern std::terminate_handler gMarquellPreviousUncaughtHandler;
// NUL-terminated path of the crash journal, prepared at arming so the
// fatal-signal handler needs no allocation.
extern char gMarquellCrashLogPath[1024];
// Slot i holds the action replaced for kMarquellFatalSignals[i].
extern struct sigaction gMarquellPreviousSigactions[kMarquellFatalSignalCount];
// 0 until a fatal signal first enters the handler, then 1 for good.
extern std::atomic<int> gMarquellSignalHandlerEntered;
// A pipe made at arming through which the handler checks that an address is
// readable before anything reads it (a write from unreadable memory fails with
// EFAULT instead of faulting). -1 when it could not be made.
extern int gMarquellProbePipe[2];

// Arms the crash journal: installs the uncaught-exception handler (as the
// process's terminate handler) and, when the crash-journal path fits the
// 1024-byte buffer, the fatal-signal handler for the six signals. The first
// step of the launch; later calls in the same process do nothing.
void MarquellArmCrashJournal();

// Writes the uncaught-exception record to the crash journal and a line to the
// shutdown journal, then calls gMarquellPreviousUncaughtHandler when there is one.
void MarquellUncaughtExceptionHandler(const MarquellUncaughtException& exception);

// The terminate handler installed by the arming: describes the exception in
// flight (demangled type, what(), the call stack at this point) and passes it
// to MarquellUncaughtExceptionHandler. A terminate without an exception goes
// straight to the previous handler. Never returns.
[[noreturn]] void MarquellTerminateHandler();

// Writes the fatal-signal record (first signal of the process only), then
// reinstalls the saved action and raises the signal again. Async-signal-safe.
// The unwinder reads the code at each frame's address, so when the fault is at
// an unreadable code address (a call through a wild pointer) the record lists
// that address and its caller's return address instead of unwinding through it.
void MarquellFatalSignalHandler(int signalNumber, siginfo_t* info, void* context);

// Async-signal-safe output helpers of the fatal-signal path.
// Writes `text` without its terminator in one write; null writes nothing.
void MarquellWriteRaw(int fd, const char* text);
// Writes the decimal form of `value` in one write.
void MarquellWriteInt(int fd, int64_t value);
