#include "MarquellJournal.h"


#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/foundation/Iso8601.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Utf8.h"
#include "platform/ui/Exception.h"

const int kMarquellFatalSignals[kMarquellFatalSignalCount] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
std::terminate_handler gMarquellPreviousUncaughtHandler = nullptr;
char gMarquellCrashLogPath[1024] = {0};
struct sigaction gMarquellPreviousSigactions[kMarquellFatalSignalCount];
std::atomic<int> gMarquellSignalHandlerEntered{0};
int gMarquellProbePipe[2] = {-1, -1};

static_assert(std::atomic<int>::is_always_lock_free, "the fatal-signal path needs a lock-free flag");

namespace {

std::atomic<bool> gArmed{false};

// Writes all of `data`, going on after partial writes and interruptions.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Length of `text` without a UTF-8 sequence that the cut at the read limit
// left incomplete.
size_t withoutCutSequence(const std::string& text) {
  size_t n = text.size();
  // A sequence is at most 4 bytes: look back at most 3 for its lead byte.
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    unsigned char c = static_cast<unsigned char>(text[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return need > back ? n - back : n;
  }
  return n;
}

// The code point at `i` of valid UTF-8 `s` and its length in bytes.
char32_t codePointAt(const std::string& s, size_t i, size_t* length) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = byte(0);
  if (c < 0x80) {
    *length = 1;
    return c;
  }
  if ((c & 0xE0) == 0xC0) {
    *length = 2;
    return (char32_t(c & 0x1F) << 6) | (byte(1) & 0x3F);
  }
  if ((c & 0xF0) == 0xE0) {
    *length = 3;
    return (char32_t(c & 0x0F) << 12) | (char32_t(byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
  }
  *length = 4;
  return (char32_t(c & 0x07) << 18) | (char32_t(byte(1) & 0x3F) << 12) | (char32_t(byte(2) & 0x3F) << 6) |
         (byte(3) & 0x3F);
}

// White space and newlines, as the trim of the session state counts them.
bool isWhiteSpaceOrNewline(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isLineBreak(char32_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string demangle(const char* mangled) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(mangled);
}

// Describes the exception in flight inside the terminate handler.
MarquellUncaughtException describeCurrentException(const std::exception_ptr& current) {
  MarquellUncaughtException exception;
  if (const std::type_info* type = abi::__cxa_current_exception_type()) exception.name = demangle(type->name());
  try {
    std::rethrow_exception(current);
  } catch (const ui::Exception& e) {
    // The platform's exception carries its own name and a reason that may be absent.
    exception.name = e.name();
    exception.reason = e.reason();
  } catch (const std::exception& e) {
    exception.reason = std::string(e.what());
  } catch (...) {
  }
  void* frames[128];
  int count = backtrace(frames, 128);
  if (count > 0) {
    if (char** symbols = backtrace_symbols(frames, count)) {
      for (int i = 0; i < count; ++i) exception.callStackSymbols.emplace_back(symbols[i]);
      std::free(symbols);
    }
  }
  return exception;
}

// True when `size` bytes at `address` can be read: the kernel copies them into
// the probe pipe or answers EFAULT. Async-signal-safe; the pipe is drained again.
bool readableMemory(const void* address, size_t size) {
  if (gMarquellProbePipe[0] < 0 || size > 64) return false;
  ssize_t written;
  do {
    written = write(gMarquellProbePipe[1], address, size);
  } while (written < 0 && errno == EINTR);
  char sink[64];
  if (written > 0) (void)!read(gMarquellProbePipe[0], sink, static_cast<size_t>(written));
  return written == static_cast<ssize_t>(size);
}

// The interrupted code address and stack pointer of a signal's context.
bool interruptedPcAndSp(void* context, uintptr_t* pc, uintptr_t* sp) {
  if (!context) return false;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  *pc = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
  *sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
  return true;
#elif defined(__aarch64__)
  *pc = static_cast<uintptr_t>(uc->uc_mcontext.pc);
  *sp = static_cast<uintptr_t>(uc->uc_mcontext.sp);
  return true;
#else
  (void)uc;
  (void)pc;
  (void)sp;
  return false;
#endif
}

// Fills `frames` with the call stack at the fault; answers how many.
int collectFrames(void* context, void** frames, int capacity) {
  uintptr_t pc = 0, sp = 0;
  if (!interruptedPcAndSp(context, &pc, &sp) || readableMemory(reinterpret_cast<void*>(pc), 1))
    return backtrace(frames, capacity);
  // A jump to unreadable code: the faulting address, then the return address
  // the call left where the stack pointer is (on x86-64 the call pushed it; on
  // AArch64 it is in the link register, kept for the same purpose).
  int count = 0;
  frames[count++] = reinterpret_cast<void*>(pc);
#if defined(__aarch64__)
  const auto* uc = static_cast<const ucontext_t*>(context);
  frames[count++] = reinterpret_cast<void*>(uc->uc_mcontext.regs[30]);
#else
  uintptr_t returnAddress = 0;
  if (readableMemory(reinterpret_cast<void*>(sp), sizeof returnAddress)) {
    std::memcpy(&returnAddress, reinterpret_cast<void*>(sp), sizeof returnAddress);
    if (returnAddress != 0 && count < capacity) frames[count++] = reinterpret_cast<void*>(returnAddress);
  }
#endif
  return count;
}

const char* signalName(int signalNumber) {
  switch (signalNumber) {
    case SIGILL: return "SIGILL";
    case SIGTRAP: return "SIGTRAP";
    case SIGABRT: return "SIGABRT";
    case SIGFPE: return "SIGFPE";
    case SIGBUS: return "SIGBUS";
    case SIGSEGV: return "SIGSEGV";
    default: return "SIGNAL";
  }
}

}  // namespace

std::string MarquellLogsDir() {
  auto library = foundation::libraryDirectory();
  return foundation::joinPath(library ? *library : foundation::temporaryDirectory(), "Logs");
}

std::string MarquellSessionStatePath() { return foundation::joinPath(MarquellLogsDir(), kMarquellSessionStateName); }

void MarquellAppendLine(const std::string& fileName, const std::string& text) {
  try {
    std::string dir = MarquellLogsDir();
    foundation::createDirectories(dir);
    std::string path = foundation::joinPath(dir, fileName);
    std::string line = foundation::iso8601UtcMillisNow() + " " + text + "\n";
    // Appending and creating in one open: a missing journal is created, an
    // existing one is never replaced, and a journal that exists but cannot be
    // opened for writing loses the line. The open does not wait (a FIFO
    // without a reader would hold it for ever) and only a regular file,
    // checked on the open descriptor, is written.
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) writeAll(fd, line.data(), line.size());
    close(fd);
  } catch (...) {
  }
}

void MarquellWriteSessionState(const std::string& word) {
  try {
    foundation::createDirectories(MarquellLogsDir());
    foundation::removeLeftoverTemporaryFiles(MarquellSessionStatePath());
    foundation::writeFileAtomically(MarquellSessionStatePath(), word);
  } catch (...) {
  }
}

std::optional<std::string> MarquellReadSessionState() {
  try {
    std::string text;
    if (foundation::readRegularFileHead(MarquellSessionStatePath(), text, kMarquellSessionStateReadLimit + 1) !=
        foundation::RegularFileRead::Ok)
      return std::nullopt;
    return text;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> MarquellPreviousSessionLine(const std::string& fileText) {
  std::string text = fileText.substr(0, std::min(fileText.size(), kMarquellSessionStateReadLimit));
  if (fileText.size() > kMarquellSessionStateReadLimit) text.resize(withoutCutSequence(text));
  if (!foundation::isValidUtf8(text)) return std::nullopt;

  // The code points, each with the byte offset where it starts.
  std::vector<std::pair<char32_t, size_t>> points;
  for (size_t i = 0; i < text.size();) {
    size_t length = 0;
    points.emplace_back(codePointAt(text, i, &length), i);
    i += length;
  }
  size_t first = 0, last = points.size();
  while (first < last && isWhiteSpaceOrNewline(points[first].first)) ++first;
  while (last > first && isWhiteSpaceOrNewline(points[last - 1].first)) --last;
  size_t begin = first < points.size() ? points[first].second : text.size();
  size_t end = last < points.size() ? points[last].second : text.size();
  if (begin >= end || text.compare(begin, end - begin, "clean") == 0) return std::nullopt;

  std::string line;
  for (size_t p = first; p < last; ++p) {
    char32_t c = points[p].first;
    if (isLineBreak(c)) break;
    size_t at = points[p].second;
    size_t length = (p + 1 < points.size() ? points[p + 1].second : text.size()) - at;
    if (isControl(c)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
      line += escaped;
    } else {
      line.append(text, at, length);
    }
  }
  return line;
}

void MarquellArmCrashJournal() {
  if (gArmed.exchange(true)) return;

  gMarquellPreviousUncaughtHandler = std::set_terminate(MarquellTerminateHandler);

  std::string path = foundation::joinPath(MarquellLogsDir(), kMarquellCrashLogName);
  if (path.size() + 1 > sizeof gMarquellCrashLogPath || path.find('\0') != std::string::npos) return;
  std::memcpy(gMarquellCrashLogPath, path.c_str(), path.size() + 1);

  // glibc loads its unwinder on the first backtrace(), which allocates; doing
  // that now keeps the fatal-signal path free of allocation.
  void* warmUp[1];
  backtrace(warmUp, 1);
  if (pipe2(gMarquellProbePipe, O_CLOEXEC | O_NONBLOCK) != 0) gMarquellProbePipe[0] = gMarquellProbePipe[1] = -1;

  for (int i = 0; i < kMarquellFatalSignalCount; ++i) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = MarquellFatalSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigaction(kMarquellFatalSignals[i], &action, &gMarquellPreviousSigactions[i]);
  }
}

void MarquellUncaughtExceptionHandler(const MarquellUncaughtException& exception) {
  try {
    std::string symbols;
    for (size_t i = 0; i < exception.callStackSymbols.size(); ++i) {
      if (i > 0) symbols += "\n    ";
      symbols += exception.callStackSymbols[i];
    }
    std::string text = "UNCAUGHT " + (exception.name ? *exception.name : std::string("(no name)")) + ": " +
                       (exception.reason ? *exception.reason : std::string("(no reason)")) + "\n  callStack:\n    " +
                       (exception.callStackSymbols.empty() ? std::string("(no symbols)") : symbols);
    MarquellAppendLine(kMarquellCrashLogName, text);
    MarquellAppendLine(kMarquellShutdownLogName, "FATAL uncaught NSException (see marquell-crash.log)");
  } catch (...) {
  }
  if (gMarquellPreviousUncaughtHandler) gMarquellPreviousUncaughtHandler();
}

void MarquellTerminateHandler() {
  if (std::exception_ptr current = std::current_exception()) {
    std::optional<MarquellUncaughtException> exception;
    try {
      exception = describeCurrentException(current);
    } catch (...) {
    }
    if (exception) {
      MarquellUncaughtExceptionHandler(*exception);
    } else if (gMarquellPreviousUncaughtHandler) {
      gMarquellPreviousUncaughtHandler();
    }
  } else if (gMarquellPreviousUncaughtHandler) {
    gMarquellPreviousUncaughtHandler();
  }
  // A terminate handler must not return.
  std::abort();
}

void MarquellWriteRaw(int fd, const char* text) {
  if (!text) return;
  size_t length = strlen(text);
  if (length > 0) (void)!write(fd, text, length);
}

void MarquellWriteInt(int fd, int64_t value) {
  char buffer[24];
  char* end = buffer + sizeof buffer;
  char* p = end;
  // Unsigned arithmetic so that the most negative value has a magnitude.
  uint64_t magnitude = value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--p = '-';
  (void)!write(fd, p, static_cast<size_t>(end - p));
}

void MarquellFatalSignalHandler(int signalNumber, siginfo_t* info, void* context) {
  if (gMarquellSignalHandlerEntered.exchange(1) == 0) {
    // O_NONBLOCK: a FIFO without a reader at the path fails the open (ENXIO)
    // instead of holding the crashing process for ever.
    int fd = open(gMarquellCrashLogPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd >= 0) {
      // The one buffer: the address text is built in it, then it holds the frames.
      void* frames[64];
      char* text = reinterpret_cast<char*>(frames);

      MarquellWriteRaw(fd, "FATAL SIGNAL ");
      MarquellWriteRaw(fd, signalName(signalNumber));
      MarquellWriteRaw(fd, " (");
      MarquellWriteInt(fd, signalNumber);
      MarquellWriteRaw(fd, ") epoch=");
      MarquellWriteInt(fd, static_cast<int64_t>(time(nullptr)));
      if (info) {
        MarquellWriteRaw(fd, " addr=0x");
        // A signal sent by a process (kill, tkill, abort: si_code <= 0) has no
        // fault address; that union member holds the sender's pid and uid.
        uintptr_t address = info->si_code > 0 ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
        char* end = text + 2 * sizeof(uintptr_t) + 1;
        char* p = end;
        *p = '\0';
        do {
          *--p = "0123456789abcdef"[address & 0xF];
          address >>= 4;
        } while (address != 0);
        MarquellWriteRaw(fd, p);
      }
      MarquellWriteRaw(fd, "\n  backtrace:\n");
      int count = collectFrames(context, frames, 64);
      if (count > 0) {
        backtrace_symbols_fd(frames, count, fd);
      } else {
        MarquellWriteRaw(fd, "  (no frames)\n");
      }
      MarquellWriteRaw(fd, "\n");
      close(fd);
    }
  }

  int slot = -1;
  for (int i = 0; i < kMarquellFatalSignalCount; ++i) {
    if (kMarquellFatalSignals[i] == signalNumber) slot = i;
  }
  if (slot >= 0) {
    sigaction(signalNumber, &gMarquellPreviousSigactions[slot], nullptr);
  } else {
    signal(signalNumber, SIG_DFL);
  }
  // Blocked while this handler runs; delivered to the reinstalled action on return.
  raise(signalNumber);
}
