// The crash journal of the running host: a fatal signal sent from outside
// leaves its record in "marquell-crash.log", and the session state stays
// "running" for the next launch to report.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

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

}  // namespace
