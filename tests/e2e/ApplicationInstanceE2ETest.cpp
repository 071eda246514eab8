// One host per Library folder, with the real binary: later starts hand their
// URLs or a reopen to the running host and leave, a start after a crash or
// during a shutdown becomes the next host, and peers that are no start hold
// up nobody. Every host here has its own home; a later start shares it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <tuple>

#include "platform/ui/ApplicationInstance.h"
#include "support/CheckBundle.h"
#include "support/HostProcess.h"
#include "support/UnixSocketClient.h"

using mqtest::HostProcess;
using mqtest::TempDir;

namespace {

// Prints every URL JavaScript hears ("url ..."), the initial one included,
// and "listening" once its listener is in place. A URL "mq-test:windows"
// prints the main window's state ("window visible key").
const char* kUrlLogger = R"JS(
const L = NativeModules.LinkingManager;
const D = NativeModules.DesktopProbe;
async function printWindow() {
  const main = (await D.windows()).find((w) => w.id === globalThis.mainId);
  console.log('window ' + (main && main.visible ? 'visible' : 'hidden') + ' ' + (main && main.key ? 'key' : 'not-key'));
}
new NativeEventEmitter(L).addListener('url', (e) => {
  if (e.url === 'mq-test:windows') printWindow(); else console.log('url ' + e.url);
});
const P = NativeModules.MarquellPowerModule;
new NativeEventEmitter(P).addListener('onPowerEvent', (e) => {
  if (e.kind !== 'terminate') return;
  console.log('terminating');
  // Long enough for a start to arrive while this host goes away.
  setTimeout(() => P.notifyGracefulShutdownComplete(), globalThis.shutdownDelay || 0);
});
AppRegistry.registerComponent('Marquell', () => () => {
  (async () => {
    const initial = await L.getInitialURL();
    if (initial) console.log('url ' + initial);
    // A round trip on the shared module queue: the listeners are registered after it.
    await NativeModules.MarquellTestModule.resolveNothing();
    console.log('listening');
  })().catch((e) => console.log('FAIL ' + e));
  return null;
});
)JS";

std::string bundle(const TempDir& dir, int shutdownDelayMs = 0) {
  return mqtest::makeBundle(dir.path(),
                            "globalThis.shutdownDelay = " + std::to_string(shutdownDelayMs) + ";\n" + kUrlLogger);
}

std::vector<std::string> heardUrls(const HostProcess& host) {
  std::vector<std::string> urls;
  for (const auto& line : host.stdoutLines())
    if (line.rfind("url ", 0) == 0) urls.push_back(line.substr(4));
  return urls;
}

// A later start of the same user as `host`; answers its wait status.
struct Start {
  int status = -1;
  std::vector<std::string> lines;
};
Start startBeside(const std::string& bundleDir, const std::string& home, std::vector<std::string> args,
                  std::map<std::string, std::string> env = {}) {
  HostProcess::Options options;
  options.home = home;
  options.args = std::move(args);
  options.env = std::move(env);
  HostProcess start(bundleDir, options);
  auto status = start.waitForExit(60);
  return {status.value_or(-1), start.lines()};
}

bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// Every file under `root` with what a write would change.
using Snapshot = std::map<std::string, std::tuple<ino_t, off_t, int64_t>>;
Snapshot snapshot(const std::string& root) {
  Snapshot out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    out[entry.path()] = {st.st_ino, st.st_size, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
  }
  return out;
}

std::string socketPathOf(const HostProcess& host) {
  return ui::ApplicationInstance::socketPath(ui::ApplicationInstance::defaultRuntimeFolder(),
                                             std::filesystem::canonical(host.home() + "/.local/share/marquell"));
}

// Waits until all starts but one have left, and checks that each of those
// exited 0 and printed nothing; the one still running, or null when not
// exactly one is.
HostProcess* theOneLeftRunning(const std::vector<std::unique_ptr<HostProcess>>& starts) {
  auto running = [&] {
    std::vector<HostProcess*> out;
    for (auto& start : starts)
      if (!start->waitForExit(0.02)) out.push_back(start.get());
    return out;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (running().size() > 1 && std::chrono::steady_clock::now() < deadline) {
  }
  auto left = running();
  if (left.size() != 1) return nullptr;
  for (auto& start : starts)
    if (start.get() != left.front()) {
      EXPECT_TRUE(exitedWith(*start->waitForExit(0), 0)) << start->transcript();
      EXPECT_TRUE(start->lines().empty()) << start->transcript();
    }
  return left.front();
}

}  // namespace

TEST(ApplicationInstanceE2E, LaterStartsHandTheirUrlsToTheRunningHostInOrderAndTouchNoFile) {
  TempDir dir;
  HostProcess host(bundle(dir));
  ASSERT_TRUE(host.waitForLine("listening", 60)) << host.transcript();
  const Snapshot before = snapshot(host.home());

  for (auto args : {std::vector<std::string>{"mailto:one@example.com", "mailto:two@example.com?subject=a%20b"},
                    std::vector<std::string>{"mailto:three@example.com"}}) {
    Start start = startBeside(dir.path(), host.home(), args);
    EXPECT_TRUE(exitedWith(start.status, 0)) << start.status;
    EXPECT_TRUE(start.lines.empty()) << start.lines.front();
  }
  ASSERT_TRUE(host.waitForLine("url mailto:three@example.com", 30)) << host.transcript();
  EXPECT_EQ(heardUrls(host), (std::vector<std::string>{"mailto:one@example.com", "mailto:two@example.com?subject=a%20b",
                                                       "mailto:three@example.com"}));
  // Neither start wrote the session state, a journal or the user defaults.
  EXPECT_EQ(snapshot(host.home()), before);
  // URLs can carry addresses: none reaches the log.
  for (const auto& line : host.stderrLines()) EXPECT_EQ(line.find("example.com"), std::string::npos) << line;
}

TEST(ApplicationInstanceE2E, AStartWithoutUrlsBringsTheHiddenWindowBackAndALoginItemStartBringsNothing) {
  TempDir dir;
  mqtest::makeBundle(dir.path(), std::string(kUrlLogger) + R"JS(
    (async () => {
      while (!(await D.windows()).some((w) => w.key)) await new Promise((r) => setTimeout(r, 10));
      const main = (await D.windows()).find((w) => w.key);
      globalThis.mainId = main.id;
      await D.closeWindow(main.id);
      await printWindow();
    })();
  )JS");
  HostProcess host(dir.path());
  ASSERT_TRUE(host.waitForLine("listening", 60)) << host.transcript();
  ASSERT_TRUE(host.waitForLine("window hidden not-key", 30)) << host.transcript();

  EXPECT_TRUE(exitedWith(startBeside(dir.path(), host.home(), {"--login-item"}).status, 0));
  EXPECT_TRUE(exitedWith(startBeside(dir.path(), host.home(), {"mq-test:windows"}).status, 0));
  ASSERT_TRUE(host.waitForLines("window ", 2, 30)) << host.transcript();
  EXPECT_TRUE(host.waitForLines("window hidden not-key", 2, 1)) << host.transcript();

  EXPECT_TRUE(exitedWith(startBeside(dir.path(), host.home(), {}).status, 0));
  EXPECT_TRUE(exitedWith(startBeside(dir.path(), host.home(), {"mq-test:windows"}).status, 0));
  EXPECT_TRUE(host.waitForLine("window visible key", 30)) << host.transcript();
}

TEST(ApplicationInstanceE2E, AStartAfterTheHostWasKilledBecomesTheHost) {
  TempDir dir;
  bundle(dir);
  TempDir home("mqhome");  // outlives the killed host
  HostProcess::Options options;
  options.home = home.path();
  std::string socket;
  {
    HostProcess first(dir.path(), options);
    ASSERT_TRUE(first.waitForLine("listening", 60)) << first.transcript();
    socket = socketPathOf(first);
    first.sendSignal(SIGKILL);
    ASSERT_TRUE(first.waitForExit(30).has_value());
  }
  struct stat st {};
  ASSERT_EQ(::lstat(socket.c_str(), &st), 0) << "the killed host left no socket behind";

  options.args = {"mailto:after@example.com"};
  HostProcess next(dir.path(), options);
  EXPECT_TRUE(next.waitForLine("url mailto:after@example.com", 60)) << next.transcript();
  EXPECT_FALSE(next.waitForExit(0.2).has_value()) << next.transcript();
}

TEST(ApplicationInstanceE2E, StartsAtTheSameMomentLeaveOneHostThatHearsEveryUrl) {
  TempDir dir;
  bundle(dir);
  TempDir home("mqhome");
  std::vector<std::unique_ptr<HostProcess>> starts;
  for (const char* url : {"mailto:a@example.com", "mailto:b@example.com", "mailto:c@example.com"}) {
    HostProcess::Options options;
    options.home = home.path();
    options.args = {url};
    starts.push_back(std::make_unique<HostProcess>(dir.path(), options));
  }
  // All but one hand over and leave; the one left is the host.
  HostProcess* host = theOneLeftRunning(starts);
  ASSERT_NE(host, nullptr) << "hosts running for one Library folder";
  ASSERT_TRUE(host->waitForLine("listening", 60)) << host->transcript();
  ASSERT_TRUE(host->waitForLines("url ", 3, 30)) << host->transcript();
  auto urls = heardUrls(*host);
  std::sort(urls.begin(), urls.end());
  EXPECT_EQ(urls, (std::vector<std::string>{"mailto:a@example.com", "mailto:b@example.com", "mailto:c@example.com"}));
}

TEST(ApplicationInstanceE2E, AStartWhileTheHostTerminatesBecomesTheNextHostWithItsUrl) {
  TempDir dir;
  bundle(dir, 1500);
  HostProcess first(dir.path());
  ASSERT_TRUE(first.waitForLine("listening", 60)) << first.transcript();
  first.sendSignal(SIGTERM);
  ASSERT_TRUE(first.waitForLine("terminating", 30)) << first.transcript();

  HostProcess::Options options;
  options.home = first.home();
  options.args = {"mailto:during@example.com"};
  HostProcess next(dir.path(), options);
  auto status = first.waitForExit(30);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(exitedWith(*status, 0)) << first.transcript();
  EXPECT_TRUE(heardUrls(first).empty()) << first.transcript();
  EXPECT_TRUE(next.waitForLine("url mailto:during@example.com", 60)) << next.transcript();
  EXPECT_FALSE(next.waitForExit(0.2).has_value()) << next.transcript();
}

TEST(ApplicationInstanceE2E, PeersThatSendGarbageTooMuchOrNothingHoldUpNoStart) {
  TempDir dir;
  HostProcess host(bundle(dir));
  ASSERT_TRUE(host.waitForLine("listening", 60)) << host.transcript();
  const std::string path = socketPathOf(host);

  int silent = mqtest::connectUnixSocket(path);
  int garbage = mqtest::connectUnixSocket(path);
  int flood = mqtest::connectUnixSocket(path);
  ASSERT_GE(silent, 0);
  ASSERT_GE(garbage, 0);
  ASSERT_GE(flood, 0);
  ASSERT_EQ(::send(garbage, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL), 18);
  std::thread floodWriter([flood] {
    // A well-formed start of a message that never ends: 2 MiB of one URL.
    std::string bytes = ui::Handoff::forStart({"mailto:x"}, false).encode();
    bytes.resize(bytes.size() - 2);
    bytes += std::string(2 << 20, 'a');
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(flood, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  });

  Start start = startBeside(dir.path(), host.home(), {"mailto:through@example.com"});
  EXPECT_TRUE(exitedWith(start.status, 0)) << start.status;
  EXPECT_TRUE(host.waitForLine("url mailto:through@example.com", 30)) << host.transcript();

  // The garbage and the flood are closed by the host; the silent peer waits
  // for its deadline, which this test does not sit out.
  char byte;
  EXPECT_LE(::recv(garbage, &byte, 1, 0), 0);
  floodWriter.join();
  EXPECT_LE(::recv(flood, &byte, 1, 0), 0);
  EXPECT_TRUE(host.waitForLine("handoff: a message that is no handoff was dropped", 30)) << host.transcript();
  EXPECT_TRUE(host.waitForLine("handoff: a message over 1 MiB was dropped", 30)) << host.transcript();
  for (int fd : {silent, garbage, flood}) ::close(fd);
}

TEST(ApplicationInstanceE2E, AHandoffFolderAnotherUserOwnsOrCanWriteIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  TempDir dir;
  bundle(dir);
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    const char* says;
  } cases[] = {
      {"owned by another user", 65534, 0700, "belongs to another user"},
      {"writable by others", 0, 0777, "can be written by other users"},
      {"writable by the group", 0, 0770, "can be written by other users"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir runtime("mqruntime");
    const std::string folder = runtime.path() + "/marquell";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), c.owner, 0), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    TempDir home("mqhome");
    Start start = startBeside(dir.path(), home.path(), {"mailto:x@example.com"}, {{"XDG_RUNTIME_DIR", runtime.path()}});
    EXPECT_TRUE(exitedWith(start.status, 1)) << start.status;
    ASSERT_EQ(start.lines.size(), 1u);
    EXPECT_EQ(start.lines[0], "marquell: " + folder + " " + c.says + "; it is not used for handing over to a running Marquell");
    // Refused before anything of the host's was made.
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/.local/share/marquell"));
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/.config/marquell"));
  }
}

TEST(ApplicationInstanceE2E, StartsWhileTheHostEndsAreEachHeardOnceByTheNextHost) {
  TempDir dir;
  bundle(dir, 2500);
  HostProcess first(dir.path());
  ASSERT_TRUE(first.waitForLine("listening", 60)) << first.transcript();
  first.sendSignal(SIGTERM);
  ASSERT_TRUE(first.waitForLine("terminating", 30)) << first.transcript();

  // Each is told the host is terminating; one becomes the next host.
  std::vector<std::string> urls;
  std::vector<std::unique_ptr<HostProcess>> starts;
  for (int i = 0; i < 5; ++i) {
    HostProcess::Options options;
    options.home = first.home();
    urls.push_back("mailto:during" + std::to_string(i) + "@example.com");
    options.args = {urls.back()};
    starts.push_back(std::make_unique<HostProcess>(dir.path(), options));
  }
  auto status = first.waitForExit(30);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(exitedWith(*status, 0)) << first.transcript();
  EXPECT_TRUE(heardUrls(first).empty()) << first.transcript();

  // All but one hand over and leave; the one left is the next host.
  HostProcess* host = theOneLeftRunning(starts);
  ASSERT_NE(host, nullptr) << "hosts running for one Library folder";
  // One more URL, after every other: whatever was delivered twice would be heard before it.
  Start last = startBeside(dir.path(), first.home(), {"mailto:last@example.com"});
  EXPECT_TRUE(exitedWith(last.status, 0)) << last.status;
  ASSERT_TRUE(host->waitForLine("url mailto:last@example.com", 30)) << host->transcript();
  auto heard = heardUrls(*host);
  EXPECT_EQ(heard.back(), "mailto:last@example.com");
  heard.pop_back();
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard, urls);
}

TEST(ApplicationInstanceE2E, AStartThatGaveUpOnAStoppedHostIsNeverHeardAndTheSameUrlAgainIsHeardOnce) {
  TempDir dir;
  HostProcess host(bundle(dir));
  ASSERT_TRUE(host.waitForLine("listening", 60)) << host.transcript();
  const std::string library = std::filesystem::canonical(host.home() + "/.local/share/marquell");
  const std::string url = "mailto:gave-up@example.com";

  // The start's own claim, with an answer time short enough for a test: its
  // whole message is in the socket when it gives up.
  host.sendSignal(SIGSTOP);
  ui::ApplicationInstance gaveUp;
  auto claimed = gaveUp.claim(library, ui::ApplicationInstance::defaultRuntimeFolder(),
                              ui::Handoff::forStart({url}, false), {.answer = std::chrono::milliseconds(200)});
  EXPECT_EQ(claimed.outcome, ui::InstanceClaim::Outcome::Failed);
  EXPECT_EQ(claimed.message, "Marquell is already running for " + library + " but does not answer");
  host.sendSignal(SIGCONT);

  // The user tries again.
  Start again = startBeside(dir.path(), host.home(), {url});
  EXPECT_TRUE(exitedWith(again.status, 0)) << again.status;
  ASSERT_TRUE(host.waitForLine("url " + url, 30)) << host.transcript();
  EXPECT_TRUE(host.waitForLine("handoff: a start that no longer waited was dropped without acting on it", 30))
      << host.transcript();
  Start last = startBeside(dir.path(), host.home(), {"mailto:last@example.com"});
  ASSERT_TRUE(host.waitForLine("url mailto:last@example.com", 30)) << host.transcript();
  EXPECT_EQ(heardUrls(host), (std::vector<std::string>{url, "mailto:last@example.com"}));
}

TEST(ApplicationInstanceE2E, AFirstStartWithMoreUrlsThanAHandoffHoldsHearsThemAll) {
  TempDir dir;
  bundle(dir);
  // 1.2 MB of arguments, within what the kernel passes to a program.
  std::vector<std::string> urls;
  for (int i = 0; i < 12; ++i)
    urls.push_back("mailto:big" + std::to_string(i) + "@example.com?body=" + std::string(100'000, 'a' + i));
  HostProcess::Options options;
  options.args = urls;
  HostProcess host(dir.path(), options);
  ASSERT_TRUE(host.waitForLine("listening", 60)) << host.transcript().substr(0, 2000);
  ASSERT_TRUE(host.waitForLines("url ", urls.size(), 30));
  // The first is the initial URL, which this bundle prints after its
  // listener has heard the others.
  auto expected = urls;
  std::rotate(expected.begin(), expected.begin() + 1, expected.end());
  auto heard = heardUrls(host);
  ASSERT_EQ(heard.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(heard[i] == expected[i]) << i << ": " << heard[i].size() << " bytes, " << heard[i].substr(0, 40);

  // A later start of that size has nothing to hand them over with.
  Start later = startBeside(dir.path(), host.home(), urls);
  EXPECT_TRUE(exitedWith(later.status, 1)) << later.status;
  EXPECT_EQ(later.lines, std::vector<std::string>{"marquell: the URLs are too long to hand over to a running Marquell"});
}

TEST(ApplicationInstanceE2E, AUrlHandedOverAfterJavaScriptReadTheInitialUrlComesAsAnEventWhenItListens) {
  TempDir dir;
  // Reads the initial URL, then listens only once a later start has brought
  // the closed window back, which comes after the URL handed over before it.
  mqtest::makeBundle(dir.path(), R"JS(
const L = NativeModules.LinkingManager;
const D = NativeModules.DesktopProbe;
const pause = () => new Promise((r) => setTimeout(r, 10));
AppRegistry.registerComponent('Marquell', () => () => {
  (async () => {
    while (!(await D.windows()).some((w) => w.key)) await pause();
    const main = (await D.windows()).find((w) => w.key);
    await D.closeWindow(main.id);
    console.log('initial ' + (await L.getInitialURL()));
    while (!(await D.windows()).some((w) => w.id === main.id && w.visible)) await pause();
    console.log('initial ' + (await L.getInitialURL()));
    new NativeEventEmitter(L).addListener('url', (e) => console.log('url ' + e.url));
    await NativeModules.MarquellTestModule.resolveNothing();
    console.log('listening');
  })().catch((e) => console.log('FAIL ' + e));
  return null;
});
)JS");
  HostProcess host(dir.path());
  ASSERT_TRUE(host.waitForLine("initial null", 60)) << host.transcript();
  EXPECT_TRUE(exitedWith(startBeside(dir.path(), host.home(), {"mailto:between@example.com"}).status, 0));
  EXPECT_TRUE(exitedWith(startBeside(dir.path(), host.home(), {}).status, 0));
  ASSERT_TRUE(host.waitForLine("listening", 30)) << host.transcript();
  ASSERT_TRUE(host.waitForLine("url mailto:between@example.com", 30)) << host.transcript();
  EXPECT_TRUE(host.waitForLines("initial null", 2, 1)) << host.transcript();
  EXPECT_EQ(heardUrls(host), std::vector<std::string>{"mailto:between@example.com"});
}

TEST(ApplicationInstanceE2E, ARuntimeFolderAsLongAsASocketAddressAllowsStillServes) {
  TempDir dir;
  bundle(dir);
  TempDir runtime("mqrt");
  // 64 bytes: the socket path under it would not fit a socket address.
  std::string folder = runtime.path() + "/";
  folder += std::string(64 - folder.size(), 'r');
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  HostProcess::Options options;
  options.env = {{"XDG_RUNTIME_DIR", folder}};
  HostProcess host(dir.path(), options);
  ASSERT_TRUE(host.waitForLine("listening", 60)) << host.transcript();
  Start start = startBeside(dir.path(), host.home(), {"mailto:short@example.com"}, options.env);
  EXPECT_TRUE(exitedWith(start.status, 0)) << start.status;
  EXPECT_TRUE(host.waitForLine("url mailto:short@example.com", 30)) << host.transcript();
}
