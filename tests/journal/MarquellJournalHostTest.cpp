// The journals of the running host: a fatal signal sent from outside leaves
// its record in "marquell-crash.log", and the session state stays "running"
// for the next launch to report; FIFOs planted at the journal paths neither
// hold the launch nor its end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "platform/foundation/Paths.h"
#include "support/HostProcess.h"

namespace {

TEST(MarquellJournalHostTest, KillSegvOfTheRunningHostLeavesTheRecord) {
  mqtest::TempDir dir;
  mqtest::makeBundle(dir.path(), R"JS(
AppRegistry.registerComponent('Marquell', () => () => { console.log('ready'); return null; });
)JS");
  // Under the address sanitizer its own fatal-signal handling would stand in
  // for the host's; leave the signal to the host.
  mqtest::HostProcess::Options options;
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":handle_segv=0";
  mqtest::HostProcess host(dir.path(), options);
  ASSERT_TRUE(host.waitForLine("ready", 60)) << host.transcript();
  host.sendSignal(SIGSEGV);
  auto status = host.waitForExit(30);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGSEGV) << "status " << *status;

  std::string logs = host.home() + "/.local/share/marquell/Logs";
  std::string crash = foundation::readFile(logs + "/marquell-crash.log").value_or("<missing>");
  EXPECT_TRUE(std::regex_match(
      crash, std::regex("FATAL SIGNAL SIGSEGV \\(11\\) epoch=\\d+ addr=0x[0-9a-f]+\n  backtrace:\n(.+\n)+\n")))
      << crash;
  EXPECT_EQ(foundation::readFile(logs + "/marquell-session-state.txt").value_or("<missing>"), "running");
}

TEST(MarquellJournalHostTest, FifosAtTheJournalPathsHoldNeitherTheLaunchNorItsEnd) {
  struct Case {
    const char* name;
    bool readerOnShutdownLog;  // the test holds the shutdown FIFO open for reading
    int signal;                // how the run ends
  };
  const Case cases[] = {
      {"ended by SIGTERM", false, SIGTERM},
      {"a reader on the shutdown journal, ended by SIGTERM", true, SIGTERM},
      {"ended by a crash", false, SIGSEGV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mqtest::TempDir bundle("journal-fifo");
    mqtest::makeBundle(bundle.path(), R"JS(
AppRegistry.registerComponent('Marquell', () => () => { console.log('ready'); return null; });
)JS");
    mqtest::TempDir data("journal-fifo-data");
    std::string logs = data.path() + "/marquell/Logs";
    ASSERT_TRUE(foundation::createDirectories(logs));
    for (const char* name : {"marquell-session-state.txt", "marquell-shutdown.log", "marquell-crash.log"})
      ASSERT_EQ(mkfifo((logs + "/" + name).c_str(), 0644), 0) << name;
    int reader = -1;
    if (c.readerOnShutdownLog) {
      reader = open((logs + "/marquell-shutdown.log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
    }

    mqtest::HostProcess::Options options;
    options.env["XDG_DATA_HOME"] = data.path();
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":handle_segv=0";
    mqtest::HostProcess host(bundle.path(), options);
    ASSERT_TRUE(host.waitForLine("ready", 60)) << "the launch did not reach JavaScript\n" << host.transcript();
    host.sendSignal(c.signal);
    auto status = host.waitForExit(30);
    ASSERT_TRUE(status.has_value()) << "the host did not end\n" << host.transcript();
    if (c.signal == SIGTERM) {
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
      // The state's FIFO was replaced by the session-state file.
      EXPECT_EQ(foundation::readFile(logs + "/marquell-session-state.txt").value_or("<missing>"), "clean");
    } else {
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << "status " << *status;
      EXPECT_EQ(foundation::readFile(logs + "/marquell-session-state.txt").value_or("<missing>"), "running");
    }
    if (reader >= 0) {
      char buffer[256];
      ssize_t n = read(reader, buffer, sizeof buffer);
      EXPECT_LE(n, 0) << "written into the FIFO: " << std::string(buffer, n > 0 ? size_t(n) : 0);
      close(reader);
    }
    for (const char* name : {"marquell-shutdown.log", "marquell-crash.log"}) {
      struct stat st {};
      ASSERT_EQ(lstat((logs + "/" + name).c_str(), &st), 0);
      EXPECT_TRUE(S_ISFIFO(st.st_mode)) << name << " was replaced";
    }
  }
}

}  // namespace
