// The journals: line format and appending, the session-state file, the
// uncaught-exception record, and the fatal-signal record written by real
// signals in child processes.
#include "MarquellJournal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/Paths.h"
#include "platform/ui/Exception.h"

namespace {

using namespace std::chrono_literals;

// Gives "<missing>" for a file that cannot be read, so a failed expectation shows an absent
// journal apart from an empty one.
std::string readAll(const std::string& path) { return foundation::readFile(path).value_or("<missing>"); }

// Reads until end of file (0) or an error (negative) and returns what came before either. It only
// returns once every write end of the descriptor is closed, which is why callers close their own
// write ends first.
std::string readFd(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// A child's outcome: its wait status and what it wrote to the report pipe and to stderr.
struct ChildResult {
  // The raw status from waitpid. Decode it with diedBy and exitCode.
  int status = 0;
  std::string report;
  std::string stderrText;

  bool diedBy(int signalNumber) const { return WIFSIGNALED(status) && WTERMSIG(status) == signalNumber; }
  // Gives -1 for a child ended by a signal, so an expected exit code of 0 fails for a crash
  // instead of matching by accident.
  int exitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// A child starts from the default actions of the fatal signals, as a plain
// process does (sanitizer builds install handlers of their own), and makes no
// core files from the deliberate crashes.
void prepareCrashingChild() {
  for (int sig : kMarquellFatalSignals) signal(sig, SIG_DFL);
  // A core-size limit of zero keeps the deliberate crashes from writing core files. Clearing the
  // dumpable flag does the same through the kernel's dump setting.
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  prctl(PR_SET_DUMPABLE, 0);
}

// Runs `body` in a forked child that never returns into the test runner.
// The child may write to the report descriptor it is given.
ChildResult runInChild(const std::function<void(int reportFd)>& body) {
  // The report pipe carries what the body chooses to tell the parent. The err pipe receives the
  // child's stderr, for example the C++ runtime's "terminate called" line.
  int report[2];
  int err[2];
  if (pipe(report) != 0 || pipe(err) != 0) ADD_FAILURE() << "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    close(err[0]);
    // From here on, stderr output of the child lands in the err pipe rather than in the runner's
    // output.
    dup2(err[1], STDERR_FILENO);
    prepareCrashingChild();
    body(report[1]);
    // _exit skips atexit handlers and static destructors, so a body that returns does not run the
    // test framework's teardown a second time in the child.
    _exit(0);
  }
  // The parent drops its write ends, so both reads end when the child closes its own or dies. The
  // kernel closes a killed child's descriptors too.
  close(report[1]);
  close(err[1]);
  ChildResult result;
  result.report = readFd(report[0]);
  result.stderrText = readFd(err[0]);
  close(report[0]);
  close(err[0]);
  // Reaped only after both pipes are drained, so the status is that of a child that has already
  // ended.
  waitpid(pid, &result.status, 0);
  return result;
}

void faultSegv() {
  // Both the pointer and the target are volatile, so the compiler keeps the store to address 0.
  // That is the fault address the Zero cases expect.
  volatile int* volatile p = nullptr;
  *p = 1;
}

// Each test gets its own mkdtemp folder as XDG_DATA_HOME, so the journals land in
// root_/marquell/Logs. TearDown puts back the earlier value, or unsets it, and deletes the folder.
class MarquellJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept in an optional so that an unset variable and one set to an empty string are restored
    // differently.
    if (const char* old = getenv("XDG_DATA_HOME")) savedDataHome_ = old;
    // mkdtemp rewrites the X's in place, so the template must be a writable array, not a pointer
    // to a literal.
    char tmpl[] = "/tmp/mq-journal-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    if (savedDataHome_) {
      setenv("XDG_DATA_HOME", savedDataHome_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(root_, ec);
  }

  std::string logsDir() const { return root_ + "/marquell/Logs"; }
  std::string logPath(const std::string& name) const { return logsDir() + "/" + name; }

  std::string root_;
  std::optional<std::string> savedDataHome_;
};

TEST_F(MarquellJournalTest, LogsFolderIsTheLibraryFolderJoinedWithLogsWorkedOutAtEveryUse) {
  EXPECT_EQ(MarquellLogsDir(), logsDir());
  EXPECT_EQ(MarquellSessionStatePath(), logsDir() + "/marquell-session-state.txt");
  EXPECT_FALSE(std::filesystem::exists(logsDir())) << "working out the folder creates nothing";

  // The variable is changed after the first calls and the result follows it, so the folder is not
  // cached.
  setenv("XDG_DATA_HOME", (root_ + "/other").c_str(), 1);
  EXPECT_EQ(MarquellLogsDir(), root_ + "/other/marquell/Logs");
}

TEST_F(MarquellJournalTest, FirstLineCreatesFolderAndFileAndLaterLinesAppendInOrder) {
  dispatch::ManualClock::Scope clock;  // 2026-01-01T00:00:00Z
  MarquellAppendLine("marquell-shutdown.log", "launch: breadcrumbs armed");
  clock->advance(1234ms);
  // The literal is split after \x9F because "\x9Fe" would be read as a single hex escape. The
  // embedded line feed is written as it stands, not escaped.
  MarquellAppendLine("marquell-shutdown.log", "two\nlines, Gr\xC3\xBC\xC3\x9F" "e");
  // Worked example: 00:00:01.234 on January 1 plus 59 days is March 1 (31 days of January and 28
  // of February 2026). Adding 999 ms gives 00:00:02.233.
  clock->advance(std::chrono::hours(24 * 59) + 999ms);
  // An empty message still yields the timestamp, a space and the line feed.
  MarquellAppendLine("marquell-shutdown.log", "");

  EXPECT_EQ(readAll(logPath("marquell-shutdown.log")),
            "2026-01-01T00:00:00.000Z launch: breadcrumbs armed\n"
            "2026-01-01T00:00:01.234Z two\nlines, Gr\xC3\xBC\xC3\x9F" "e\n"
            "2026-03-01T00:00:02.233Z \n");
  struct stat st;
  ASSERT_EQ(stat(logPath("marquell-shutdown.log").c_str(), &st), 0);
  // Only the permission bits are compared; the file type bits are masked off.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(MarquellJournalTest, JournalWriteFailuresAreDropped) {
  // The journal's name is taken by a folder: the line is lost, nothing throws.
  ASSERT_TRUE(foundation::createDirectories(logPath("marquell-shutdown.log")));
  MarquellAppendLine("marquell-shutdown.log", "lost");
  EXPECT_TRUE(std::filesystem::is_directory(logPath("marquell-shutdown.log")));

  // The logs folder cannot be made because a file stands in its place.
  std::filesystem::remove_all(root_ + "/marquell");
  ASSERT_TRUE(foundation::createDirectories(root_ + "/marquell"));
  ASSERT_TRUE(foundation::writeFileAtomically(logsDir(), "not a folder"));
  MarquellAppendLine("marquell-crash.log", "lost too");
  MarquellWriteSessionState("running");
  // The file standing in for the folder is unchanged: neither the crash line nor the session-state
  // write replaced it.
  EXPECT_EQ(readAll(logsDir()), "not a folder");
}

TEST_F(MarquellJournalTest, SessionStateWrittenTwiceHoldsOnlyTheSecondWordWithoutLineFeed) {
  MarquellWriteSessionState("running");
  EXPECT_EQ(readAll(MarquellSessionStatePath()), "running");
  MarquellWriteSessionState("clean");
  EXPECT_EQ(readAll(MarquellSessionStatePath()), "clean");

  // directory_iterator skips "." and "..", so exactly one entry means only the state file is
  // there.
  size_t entries = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(logsDir())) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file is left beside the session state";
}

// The cases fix the rules. Empty text, white space, "clean" with or without a line feed, and bytes
// that are not UTF-8 are read but report nothing. "running" and "Clean" are reported, since the
// comparison is exact. Other text is reported trimmed. A 5 MiB file reads as 257 bytes and reports
// 256.
TEST_F(MarquellJournalTest, PreviousSessionIsReadFromARegularFileOnlyAndReportsOnlyAnUncleanEnd) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;  // null: no file
    std::optional<std::string> read;                     // what MarquellReadSessionState gives
    std::optional<std::string> line;                     // what the launch reports
  };
  // The returned maker captures t by value because it outlives the call that made it.
  auto text = [](std::string t) {
    return [t](const std::string& path) { ASSERT_TRUE(foundation::writeFileAtomically(path, t)); };
  };
  const std::string huge(5 * 1024 * 1024, 'z');
  const Case cases[] = {
      {"missing", nullptr, std::nullopt, std::nullopt},
      {"empty", text(""), "", std::nullopt},
      {"white space", text(" \n\t "), " \n\t ", std::nullopt},
      {"clean", text("clean"), "clean", std::nullopt},
      {"clean and a line feed", text("clean\n"), "clean\n", std::nullopt},
      {"running", text("running"), "running", "running"},
      {"other text, trimmed", text("  half written\n"), "  half written\n", "half written"},
      {"Clean is not clean", text("Clean"), "Clean", "Clean"},
      {"not UTF-8", text("\xFF\xFEgarbage"), "\xFF\xFEgarbage", std::nullopt},
      {"only the head of a huge file is read", text(huge), std::string(257, 'z'), std::string(256, 'z')},
      // Not regular files: nothing is read, and a FIFO without a writer does
      // not hold the read.
      {"a folder", [](const std::string& path) { ASSERT_TRUE(foundation::createDirectories(path)); }, std::nullopt,
       std::nullopt},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }, std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty Logs folder, so the previous case's state file or FIFO is
    // gone.
    std::filesystem::remove_all(logsDir());
    ASSERT_TRUE(foundation::createDirectories(logsDir()));
    if (c.make) c.make(MarquellSessionStatePath());
    // In a child with an alarm, so that a read that waits fails the case
    // instead of holding the test runner.
    ChildResult child = runInChild([](int reportFd) {
      alarm(20);
      auto read = MarquellReadSessionState();
      // A line is only asked for when the read gave a value, matching the nullopt line in the
      // "missing" and non-regular cases.
      auto line = read ? MarquellPreviousSessionLine(*read) : std::nullopt;
      // The size is included so that an empty read ("R-0:|") differs from no read ("--0:|").
      // Worked example: "running" encodes as "RL7:running|running".
      std::string report = std::string(read ? "R" : "-") + (line ? "L" : "-") + std::to_string(read ? read->size() : 0) +
                           ":" + read.value_or("") + "|" + line.value_or("");
      (void)!write(reportFd, report.data(), report.size());
    });
    ASSERT_EQ(child.exitCode(), 0) << "status " << child.status;
    std::string expected = std::string(c.read ? "R" : "-") + (c.line ? "L" : "-") +
                           std::to_string(c.read ? c.read->size() : 0) + ":" + c.read.value_or("") + "|" +
                           c.line.value_or("");
    EXPECT_EQ(child.report, expected);
  }
}

TEST_F(MarquellJournalTest, JournalsAtPathsThatAreNoRegularFilesAreDroppedWithoutWaiting) {
  ASSERT_TRUE(foundation::createDirectories(logsDir()));
  const std::string shutdownLog = logPath("marquell-shutdown.log");
  const std::string crashLog = logPath("marquell-crash.log");
  ASSERT_EQ(mkfifo(shutdownLog.c_str(), 0644), 0);
  ASSERT_EQ(mkfifo(crashLog.c_str(), 0644), 0);
  // Children with an alarm, so that an open that waits fails the test
  // instead of holding the runner.
  {
    SCOPED_TRACE("FIFOs without a reader");
    ChildResult child = runInChild([](int reportFd) {
      alarm(20);
      MarquellAppendLine("marquell-shutdown.log", "into a FIFO without a reader");
      // The uncaught-exception record appends to both journals.
      gMarquellPreviousUncaughtHandler = nullptr;
      MarquellUncaughtExceptionHandler({"E", "why", {}});
      (void)!write(reportFd, "appended", 8);
      close(reportFd);
      // The record is dropped and the signal still ends the process.
      MarquellArmCrashJournal();
      faultSegv();
    });
    EXPECT_EQ(child.report, "appended");
    EXPECT_TRUE(child.diedBy(SIGSEGV)) << "status " << child.status;
  }
  {
    SCOPED_TRACE("a FIFO with a reader");
    // The reader lets an open for writing succeed; the line must still not
    // be written into the FIFO.
    int reader = open(shutdownLog.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ChildResult child = runInChild([](int) {
      alarm(20);
      MarquellAppendLine("marquell-shutdown.log", "into a FIFO with a reader");
    });
    EXPECT_EQ(child.exitCode(), 0) << "status " << child.status;
    char buffer[256];
    ssize_t n = read(reader, buffer, sizeof buffer);
    // The buffer is only turned into text when the read returned bytes.
    EXPECT_LE(n, 0) << "written into the FIFO: " << std::string(buffer, n > 0 ? size_t(n) : 0);
    close(reader);
  }
  for (const std::string& path : {shutdownLog, crashLog}) {
    struct stat st {};
    // lstat examines the path itself, so the check shows the FIFOs were neither replaced by
    // regular files nor followed.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << path;
  }
}

int gPreviousHandlerCalls = 0;
// Stands in for the previous terminate handler, so chaining is counted without ending the runner.
void countingPreviousHandler() { ++gPreviousHandlerCalls; }

TEST_F(MarquellJournalTest, UncaughtExceptionRecordNamesWhatIsKnownAndCallsThePreviousHandler) {
  struct Case {
    MarquellUncaughtException exception;
    std::string expectedText;
  };
  // A missing name gives "(no name)", a missing reason "(no reason)", and an empty stack "(no
  // symbols)". Empty strings are kept empty, and each frame is indented four spaces.
  const Case cases[] = {
      {{"std::runtime_error", "disk full", {"0 marquell 0x1 main", "1 libc 0x2 start"}},
       "UNCAUGHT std::runtime_error: disk full\n  callStack:\n    0 marquell 0x1 main\n    1 libc 0x2 start"},
      {{std::nullopt, std::nullopt, {}}, "UNCAUGHT (no name): (no reason)\n  callStack:\n    (no symbols)"},
      {{"E", std::nullopt, {"only"}}, "UNCAUGHT E: (no reason)\n  callStack:\n    only"},
      {{std::nullopt, "why", {}}, "UNCAUGHT (no name): why\n  callStack:\n    (no symbols)"},
      {{"", "", {}}, "UNCAUGHT : \n  callStack:\n    (no symbols)"},
  };
  dispatch::ManualClock::Scope clock;
  std::terminate_handler saved = gMarquellPreviousUncaughtHandler;
  for (const Case& c : cases) {
    // Removed for each case, so each journal holds only this case's lines.
    std::filesystem::remove_all(logsDir());
    gPreviousHandlerCalls = 0;
    gMarquellPreviousUncaughtHandler = countingPreviousHandler;
    MarquellUncaughtExceptionHandler(c.exception);
    EXPECT_EQ(readAll(logPath("marquell-crash.log")), "2026-01-01T00:00:00.000Z " + c.expectedText + "\n");
    // The shutdown journal gets one pointer line per record, naming the crash journal.
    EXPECT_EQ(readAll(logPath("marquell-shutdown.log")),
              "2026-01-01T00:00:00.000Z FATAL uncaught NSException (see marquell-crash.log)\n");
    EXPECT_EQ(gPreviousHandlerCalls, 1);
  }
  // Without a previous handler the record is still written and nothing is called.
  gMarquellPreviousUncaughtHandler = nullptr;
  // Only checks that a default-constructed exception with no previous handler returns.
  MarquellUncaughtExceptionHandler({});
  // Restores the global so later tests see the handler they started with.
  gMarquellPreviousUncaughtHandler = saved;
}

// ---- the armed process: children only, so the runner keeps its own handlers ----

TEST_F(MarquellJournalTest, EscapingExceptionIsRecordedThenPassedToThePreviousTerminateHandler) {
  struct Case {
    std::function<void()> thrower;
    std::string expectedHead;
    std::string expectedStderr;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("boom"); }, "UNCAUGHT std::runtime_error: boom",
       "terminate called after throwing an instance of 'std::runtime_error'"},
      {[] { throw 42; }, "UNCAUGHT int: (no reason)", "terminate called after throwing an instance of 'int'"},
      // The platform's exception is recorded by its own name and reason.
      {[] { throw ui::Exception(ui::kInternalInconsistencyException, "bridge busy"); },
       "UNCAUGHT NSInternalInconsistencyException: bridge busy",
       "terminate called after throwing an instance of 'ui::Exception'"},
      {[] { throw ui::Exception(ui::kInvalidArgumentException, std::nullopt); },
       "UNCAUGHT NSInvalidArgumentException: (no reason)",
       "terminate called after throwing an instance of 'ui::Exception'"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(logsDir());
    ChildResult child = runInChild([&](int) {
      MarquellArmCrashJournal();
      // Escapes a thread function, which ends in the terminate handler.
      std::thread(c.thrower).join();
    });
    EXPECT_TRUE(child.diedBy(SIGABRT)) << "status " << child.status;
    EXPECT_NE(child.stderrText.find(c.expectedStderr), std::string::npos) << child.stderrText;

    std::string crash = readAll(logPath("marquell-crash.log"));
    std::smatch m;
    // regex_search rather than match, because the signal record's backtrace follows the matched
    // head.
    ASSERT_TRUE(std::regex_search(crash, m,
                                  std::regex("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z (.*)\n"
                                             "  callStack:\n(    .+\n)+FATAL SIGNAL SIGABRT \\(6\\)")))
        << crash;
    // Group 1 is the head after the timestamp. A thrown int has no what(), so it has no reason,
    // and ui::Exception is recorded by its own name constant.
    EXPECT_EQ(m[1].str(), c.expectedHead);
    EXPECT_NE(readAll(logPath("marquell-shutdown.log")).find(" FATAL uncaught NSException (see marquell-crash.log)\n"),
              std::string::npos);
  }
}

void faultBus(int reportFd) {
  // mkstemp makes an empty file, and unlink removes its name while the descriptor keeps it open
  // for the mapping.
  char path[] = "/tmp/mq-sigbus-XXXXXX";
  int fd = mkstemp(path);
  unlink(path);
  auto* mem = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  char hex[32];
  // Formatted with %lx, lowercase hex without 0x, which is the form the record's addr field takes.
  int n = snprintf(hex, sizeof hex, "%lx", reinterpret_cast<unsigned long>(mem));
  (void)!write(reportFd, hex, static_cast<size_t>(n));
  close(reportFd);
  // The mapping is a page of a zero-length shared file, so the store faults with SIGBUS at the
  // mapping's address. The report is closed before the store, since nothing runs after it.
  mem[0] = 1;  // beyond the end of the empty file
}

// A call through a function pointer to unmapped memory: the fault is at the
// call's target, and the only trace of the caller is the pushed return address.
void faultWildCall(int reportFd) {
  constexpr uintptr_t kWild = 0xdead0000;
  (void)!write(reportFd, "dead0000", 8);
  close(reportFd);
  // The volatile pointer makes the compiler emit a real indirect call, so the fault happens at
  // kWild itself.
  void (*volatile target)() = reinterpret_cast<void (*)()>(kWild);
  target();
}

void faultFpe() {
#if defined(__x86_64__) || defined(__i386__)
  volatile int zero = 0;
  // On x86 an integer division by zero traps with SIGFPE before raise is reached. Elsewhere raise
  // alone delivers the signal.
  volatile int result = 1 / zero;
  (void)result;
#endif
  raise(SIGFPE);
}

void faultIll() {
#if defined(__x86_64__) || defined(__i386__)
  // On x86 this emits ud2, which ends in SIGILL. Other targets only raise it.
  __builtin_trap();  // ud2
#endif
  raise(SIGILL);
}

struct FatalRecord {
  std::string name;
  int number = 0;
  long long epoch = 0;
  // Absent when the record has no addr field, as for a handler called without signal information.
  std::optional<std::string> address;
  // The number of backtrace lines, counted by their line feeds.
  size_t frameLines = 0;
};

// Parses one whole fatal-signal record; fails the test when it is malformed.
std::optional<FatalRecord> parseRecord(const std::string& text) {
  std::smatch m;
  // regex_match requires the whole file to be exactly one record: name, number, epoch, optional
  // addr, "  backtrace:", one or more non-empty lines, then a blank line. A second record fails
  // the match. The regex is static, so it is compiled once.
  static const std::regex re(
      "FATAL SIGNAL ([A-Z]+) \\((\\d+)\\) epoch=(\\d+)(?: addr=0x([0-9a-f]+))?\n  backtrace:\n((?:.+\n)+)\n");
  if (!std::regex_match(text, m, re)) {
    ADD_FAILURE() << "not a fatal-signal record:\n" << text;
    return std::nullopt;
  }
  FatalRecord r;
  r.name = m[1];
  r.number = std::stoi(m[2]);
  r.epoch = std::stoll(m[3]);
  if (m[4].matched) r.address = m[4];
  std::string frames = m[5];
  // Each frame line ends in a line feed, so counting them in group 5 counts the frames.
  r.frameLines = static_cast<size_t>(std::count(frames.begin(), frames.end(), '\n'));
  return r;
}

TEST_F(MarquellJournalTest, RealFatalSignalsLeaveOneRecordAndEndInTheSignal) {
  struct Case {
    const char* name;
    int signalNumber;
    std::function<void(int)> crash;
    // The expected fault address: "0" for the null write and for signals a
    // process sent (raise, abort), the report for the mapping and the wild call,
    // any for the faulting instructions.
    enum { Zero, Reported, Any } address;
    // Text the frames must hold, when the case knows one.
    const char* frame = nullptr;
  };
  const Case cases[] = {
      {"SIGSEGV", SIGSEGV, [](int) { faultSegv(); }, Case::Zero},
      {"SIGSEGV", SIGSEGV, faultWildCall, Case::Reported, "[0xdead0000]\n"},
      {"SIGBUS", SIGBUS, faultBus, Case::Reported},
      {"SIGILL", SIGILL, [](int) { faultIll(); }, Case::Any},
      {"SIGFPE", SIGFPE, [](int) { faultFpe(); }, Case::Any},
      {"SIGABRT", SIGABRT, [](int) { abort(); }, Case::Zero},
      {"SIGTRAP", SIGTRAP, [](int) { raise(SIGTRAP); }, Case::Zero},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.frame ? " through a wild pointer" : ""));
    std::filesystem::remove_all(logsDir());
    ASSERT_TRUE(foundation::createDirectories(logsDir()));
    // The record's epoch must fall between these two clock reads, taken around the child's whole
    // run.
    long long before = time(nullptr);
    ChildResult child = runInChild([&](int reportFd) {
      MarquellArmCrashJournal();
      c.crash(reportFd);
    });
    long long after = time(nullptr);
    EXPECT_TRUE(child.diedBy(c.signalNumber)) << "status " << child.status;

    std::string crash = readAll(logPath("marquell-crash.log"));
    auto record = parseRecord(crash);
    if (!record) continue;
    EXPECT_EQ(record->name, c.name);
    EXPECT_EQ(record->number, c.signalNumber);
    EXPECT_GE(record->epoch, before);
    EXPECT_LE(record->epoch, after);
    // Every real signal here comes with signal information, so every case expects an address.
    ASSERT_TRUE(record->address.has_value());
    if (c.address == Case::Zero) {
      EXPECT_EQ(*record->address, "0");
      std::string firstLine = crash.substr(0, crash.find('\n'));
      // Also checks that addr is the last field on the first line and is printed as plain 0x0.
      EXPECT_TRUE(firstLine.ends_with(" addr=0x0")) << firstLine;
    } else if (c.address == Case::Reported) {
      EXPECT_EQ(*record->address, child.report);
    }
    EXPECT_GE(record->frameLines, 1u);
    if (c.frame) {
      EXPECT_NE(crash.find(c.frame), std::string::npos) << crash;
      // The caller that made the wild call follows the faulting address.
      EXPECT_GE(record->frameLines, 2u) << crash;
    }
  }
}

TEST_F(MarquellJournalTest, SignalSentByAnotherProcessLeavesTheRecord) {
  ASSERT_TRUE(foundation::createDirectories(logsDir()));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    prepareCrashingChild();
    MarquellArmCrashJournal();
    (void)!write(ready[1], "r", 1);
    // pause returns after each caught signal, so the loop keeps the child waiting until the fatal
    // one.
    for (;;) pause();
  }
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  kill(pid, SIGSEGV);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << "status " << status;
  auto record = parseRecord(readAll(logPath("marquell-crash.log")));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->name, "SIGSEGV");
  ASSERT_TRUE(record->address.has_value()) << "the kernel gives signal information for a sent signal too";
  // kill fills the signal information with the sender, not a fault address, and the record prints
  // the zero address field.
  EXPECT_EQ(*record->address, "0") << "a sent signal carries the sender, not a fault address";
}

TEST_F(MarquellJournalTest, SecondFatalSignalAddsNothingAndEndsInTheReinstalledAction) {
  // The launch's session-state write makes the folder; the arming does not.
  ASSERT_TRUE(foundation::createDirectories(logsDir()));
  ChildResult child = runInChild([](int) {
    // The action replaced for SIGTRAP ignores it, so the process survives the first signal.
    signal(SIGTRAP, SIG_IGN);
    MarquellArmCrashJournal();
    raise(SIGTRAP);
    faultSegv();
  });
  EXPECT_TRUE(child.diedBy(SIGSEGV)) << "status " << child.status;
  // regex_match over the whole file proves the later SIGSEGV added no second record.
  auto record = parseRecord(readAll(logPath("marquell-crash.log")));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->name, "SIGTRAP");
}

TEST_F(MarquellJournalTest, UnopenableCrashJournalWritesNothingButStillEndsInTheSignal) {
  // A folder stands at the crash journal's path, so the handler cannot open it for writing.
  ASSERT_TRUE(foundation::createDirectories(logPath("marquell-crash.log")));
  ChildResult child = runInChild([](int) {
    MarquellArmCrashJournal();
    raise(SIGFPE);
  });
  EXPECT_TRUE(child.diedBy(SIGFPE)) << "status " << child.status;
  // The folder stays empty: the handler wrote nothing into or beside it.
  EXPECT_TRUE(std::filesystem::is_empty(logPath("marquell-crash.log")));
}

TEST_F(MarquellJournalTest, RecordWithoutSignalInformationHasNoAddressAndUnknownSignalsAreNamedSignal) {
  struct Case {
    int signalNumber;
    const char* name;
  };
  // SIGUSR1 is outside the known fatal signals and is named "SIGNAL". The handler still ends the
  // child by that signal number.
  const Case cases[] = {{SIGILL, "SIGILL"}, {SIGUSR1, "SIGNAL"}};
  for (const Case& c : cases) {
    std::filesystem::remove_all(logsDir());
    ASSERT_TRUE(foundation::createDirectories(logsDir()));
    ChildResult child = runInChild([&](int) {
      MarquellArmCrashJournal();
      // Called directly with null signal information, so the record carries no addr field.
      MarquellFatalSignalHandler(c.signalNumber, nullptr, nullptr);
    });
    EXPECT_TRUE(child.diedBy(c.signalNumber)) << "status " << child.status;
    auto record = parseRecord(readAll(logPath("marquell-crash.log")));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, c.name);
    EXPECT_EQ(record->number, c.signalNumber);
    EXPECT_FALSE(record->address.has_value());
  }
}

TEST_F(MarquellJournalTest, CrashPathThatDoesNotFit1024BytesInstallsNoSignalHandler) {
  // The path is the data home plus "/marquell/Logs/marquell-crash.log" (33 bytes).
  struct Case {
    size_t pathLength;
    bool handlersExpected;
  };
  const Case cases[] = {{1023, true}, {1024, false}};
  for (const Case& c : cases) {
    // Worked example for 1023: "/" plus 989 'd' is 990 bytes. "/marquell/Logs" adds 14 and
    // "/marquell-crash.log" adds 19, giving 1023. For 1024 the data home is one byte longer.
    std::string dataHome = "/" + std::string(c.pathLength - 33 - 1, 'd');
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    ASSERT_EQ(MarquellLogsDir().size() + strlen("/marquell-crash.log"), c.pathLength);
    ChildResult child = runInChild([](int) {
      MarquellArmCrashJournal();
      int installed = 0;
      for (int sig : kMarquellFatalSignals) {
        struct sigaction current;
        sigaction(sig, nullptr, &current);
        // A handler only counts when it is the journal's three-argument handler and it runs on the
        // alternate stack.
        if (current.sa_sigaction == MarquellFatalSignalHandler &&
            (current.sa_flags & (SA_SIGINFO | SA_ONSTACK)) == (SA_SIGINFO | SA_ONSTACK))
          ++installed;
      }
      bool terminateInstalled = std::get_terminate() == MarquellTerminateHandler;
      // Encodes the count of installed handlers times two, plus one when the terminate handler is
      // set. The exit code is therefore 13 with all six handlers and 1 without.
      _exit(installed * 2 + (terminateInstalled ? 1 : 0));
    });
    // The terminate handler is expected in both cases; only the signal handlers depend on the path
    // length.
    EXPECT_EQ(child.exitCode(), (c.handlersExpected ? 6 * 2 : 0) + 1) << "path length " << c.pathLength;
  }
}

TEST(MarquellWriteTest, IntegersAndStringsAreWrittenExactly) {
  struct Case {
    std::function<void(int)> write;
    std::string expected;
  };
  // INT64_MIN cannot be negated in 64 bits, so its case checks the digits are written exactly. A
  // null string writes nothing, like an empty one.
  const Case cases[] = {
      {[](int fd) { MarquellWriteInt(fd, -42); }, "-42"},
      {[](int fd) { MarquellWriteInt(fd, 0); }, "0"},
      {[](int fd) { MarquellWriteInt(fd, 7); }, "7"},
      {[](int fd) { MarquellWriteInt(fd, INT64_MIN); }, "-9223372036854775808"},
      {[](int fd) { MarquellWriteInt(fd, INT64_MAX); }, "9223372036854775807"},
      {[](int fd) { MarquellWriteRaw(fd, "FATAL SIGNAL "); }, "FATAL SIGNAL "},
      {[](int fd) { MarquellWriteRaw(fd, ""); }, ""},
      {[](int fd) { MarquellWriteRaw(fd, nullptr); }, ""},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    c.write(fds[1]);
    // The write end is closed so readFd sees end of file instead of waiting.
    close(fds[1]);
    EXPECT_EQ(readFd(fds[0]), c.expected);
    close(fds[0]);
  }
}

}  // namespace
