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
#include <cstddef>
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
// each line; the open never waits, and only a regular file is written (a FIFO
// or a device at the path loses the line). Failures are dropped.
void MarquellAppendLine(const std::string& fileName, const std::string& text);

// Replaces the session-state file with `word` (no line feed), atomically.
// Failures are dropped.
void MarquellWriteSessionState(const std::string& word);

// The session-state file is written by this host as one short word; more than
// this is not a state and is never read.
inline constexpr size_t kMarquellSessionStateReadLimit = 256;

// The head of the session-state file as the launch reads it: at most
// kMarquellSessionStateReadLimit + 1 bytes (the one more tells that there was
// more), read only when the path is a regular file and without waiting on the
// open. None when the file is missing, is not a regular file or cannot be read.
std::optional<std::string> MarquellReadSessionState();

// The session-state text as the launch reports it: at most the first 256
// bytes of `fileText`, cut before an incomplete UTF-8 sequence, trimmed of
// white space and newlines (U+0009-000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000); none when that is
// empty, "clean", or not UTF-8. The text is kept up to its first line break
// (LF, CR, U+2028, U+2029), with C0 and C1 control characters and DEL escaped
// by code point ("\x1B", "\x85"), so the file can never add lines to the journal.
std::optional<std::string> MarquellPreviousSessionLine(const std::string& fileText);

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
// flight (the platform's exception by its own name and reason, any other by
// its demangled type and what(); the call stack at this point) and passes it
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
