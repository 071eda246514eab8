// The real host binary updates itself: a bundle in a temporary application
// folder checks an HTTPS feed, installs a signed build, the host ends through
// the termination barrier, and the new bundle starts in its place. What the
// old run held open (a JavaScript TCP connection) ends with it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "UpdateTestSupport.h"
#include "support/TcpTestServer.h"

namespace {

// Each bundle connects to the peer on `port` and checks for updates once the
// peer says "go"; without a port it checks at once.
std::string bundleSource(const std::string& version, uint16_t port = 0) {
  // The version and port are spliced into the script. With port 0 the bundle checks at once.
  // Otherwise it connects "held" and checks only when the peer's base64 data decodes to "go\n".
  // The terminate handler logs and reports a finished graceful shutdown. The test waits for the
  // logged lines.
  return R"JS(
const U = NativeModules.MarquellUpdaterModule;
const P = NativeModules.MarquellPowerModule;
const T = NativeModules.MarquellTcpModule;
const PORT = )JS" + std::to_string(port) + R"JS(;
new NativeEventEmitter(P).addListener('onPowerEvent', (e) => {
  if (e.kind !== 'terminate') return;
  console.log('terminate reached JavaScript');
  P.notifyGracefulShutdownComplete();
});
new NativeEventEmitter(U).addListener('marquell.update.progress', (e) => console.log('progress ' + e.kind));
const checkAndInstall = () => {
  U.checkForUpdates().then((found) => {
    console.log('found ' + JSON.stringify(found));
    if (found) return U.installUpdate().then((ok) => console.log('installed ' + ok));
  }).catch((err) => console.log('failed ' + err.code + ' ' + err.message));
};
new NativeEventEmitter(T).addListener('onTcpData', (e) => { if (atob(e.data) === 'go\n') checkAndInstall(); });
AppRegistry.registerComponent('Marquell', () => () => {
  console.log('running version )JS" + version + R"JS( updater build ' + U.isUpdaterBuild);
  if (!PORT) checkAndInstall();
  else T.connect('held', '127.0.0.1', PORT, false).then(() => console.log('connected held'),
                                                        (err) => console.log('connect failed ' + err.message));
  return null;
});
)JS";
}

// A peer that holds each connection, sends it "go" when the test releases
// it, and records when its other end closes.
class HoldingPeer {
 public:
  // The server calls hold on each accepted connection. The destructor releases all of them, so no
  // held connection waits out its 60-second limit.
  HoldingPeer()
      : server_([this](mqtest::TcpTestConnection& connection) { hold(connection); }) {}
  ~HoldingPeer() { releaseAll(); }
  uint16_t port() const { return server_.port(); }

  // Releases every connection up to `index`. released_ only grows, so releasing a lower index
  // after a higher one changes nothing.
  void release(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = std::max(released_, index + 1);
    cv_.notify_all();
  }
  // Returns false if connection `index` never arrived or was not seen closed within the given
  // seconds.
  bool waitForClose(int index, double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000)),
                        [&] { return index < static_cast<int>(closed_.size()) && closed_[index]; });
  }
  bool isClosed(int index) {
    std::lock_guard<std::mutex> lock(mutex_);
    return index < static_cast<int>(closed_.size()) && closed_[index];
  }

 private:
  // INT_MAX - 1 keeps `index + 1` in release from overflowing.
  void releaseAll() { release(INT_MAX - 1); }
  // Connections are numbered in the order they arrive, starting at 0. After its release, or after
  // 60 seconds in any case, a connection gets "go". It is then read until readSome returns
  // nothing, and is marked closed.
  void hold(mqtest::TcpTestConnection& connection) {
    int index;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      index = static_cast<int>(closed_.size());
      closed_.push_back(false);
      cv_.wait_for(lock, std::chrono::seconds(60), [&] { return released_ > index; });
    }
    connection.writeAll("go\n");
    while (!connection.readSome().empty()) {
    }
    std::lock_guard<std::mutex> lock(mutex_);
    closed_[index] = true;
    cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  int released_ = 0;
  std::vector<bool> closed_;
  mqtest::TcpTestServer server_;  // last: its threads end before the fields above
};

// The sockets and pipes that process `pid` holds from descriptor 3 up, by
// their kernel identity ("socket:[1234]").
std::set<std::string> heldSocketsAndPipes(pid_t pid) {
  // Entries ".", "..", and descriptors 0 to 2 are skipped. readlink does not null-terminate, so
  // `length` bounds the text. A process whose /proc folder is gone gives an empty set.
  std::set<std::string> held;
  std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return held;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) < 3) continue;
    char target[256];
    ssize_t length = ::readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    std::string text(target, static_cast<size_t>(length));
    if (text.rfind("socket:", 0) == 0 || text.rfind("pipe:", 0) == 0) held.insert(text);
  }
  ::closedir(dir);
  return held;
}

// Version 5 starts, connects, and its held sockets are noted; releasing connection 0 makes it find
// and install build 6. Termination passes through JavaScript, and version 6 starts and connects
// again. Releasing connection 1 makes it check and find nothing above 6. The old connection must
// then be closed, the host still running, the new connection open, and no socket or pipe of the
// old run still held.
TEST(UpdateEndToEnd, TheHostInstallsASignedUpdateEndsThroughTheBarrierAndRunsTheNewBundle) {
  mqtest::UpdateServer server;
  mqtest::TestSigningKey key;
  mqtest::TempDir root("mqupdate-e2e");
  HoldingPeer peer;
  const std::string app = root.file("Marquell");
  mqtest::makeBundle(app, bundleSource("5", peer.port()),
                     foundation::Value::object({{"CFBundleVersion", "5"},
                                                {"SUFeedURL", server.url("/appcast.xml")},
                                                {"SUPublicEDKey", key.publicKeyBase64()}}));
  std::string archive = mqtest::makeTarGz(mqtest::applicationEntries("6", bundleSource("6", peer.port())));
  server.set("/Marquell-6.tar.gz", {200, archive});
  server.set("/appcast.xml", {200, mqtest::makeFeed({{"6", "1.6.0", "Faster search", server.url("/Marquell-6.tar.gz"),
                                                      std::to_string(archive.size()), key.sign(archive)}})});

  mqtest::HostProcess::Options options;
  options.binary = mqtest::hostPath();
  options.args = {"--login-item"};  // not repeated by the relaunch
  mqtest::HostProcess host(app, options);
  ASSERT_TRUE(host.waitForLine("running version 5 updater build true")) << host.transcript();
  // JavaScript holds a connection; the old run's sockets and pipes are noted
  // before it updates.
  ASSERT_TRUE(host.waitForLine("connected held")) << host.transcript();
  // Taken after "connected held", so the set includes the JavaScript connection.
  const std::set<std::string> oldRun = heldSocketsAndPipes(host.pid());
  ASSERT_FALSE(oldRun.empty());
  peer.release(0);
  ASSERT_TRUE(host.waitForLine(R"(found {"version":"1.6.0","notes":"Faster search"})")) << host.transcript();
  ASSERT_TRUE(host.waitForLine("installed true")) << host.transcript();
  ASSERT_TRUE(host.waitForLine("terminate reached JavaScript")) << host.transcript();
  ASSERT_TRUE(host.waitForLine("running version 6 updater build true")) << host.transcript();
  // Counts two occurrences, one per run.
  ASSERT_TRUE(host.waitForLines("connected held", 2)) << host.transcript();
  peer.release(1);
  // Build 6 is running and the feed offers only 6, so the check finds nothing.
  ASSERT_TRUE(host.waitForLine("found null")) << host.transcript();

  // The old connection ended with the old run, while the new one runs.
  EXPECT_TRUE(peer.waitForClose(0, 20)) << "the relaunched process still holds the old connection";
  EXPECT_FALSE(host.waitForExit(0)) << host.transcript();
  EXPECT_FALSE(peer.isClosed(1)) << "the new run's own connection is open";
  std::set<std::string> inherited;
  for (const auto& held : heldSocketsAndPipes(host.pid()))
    if (oldRun.count(held)) inherited.insert(held);
  // gtest evaluates the streamed message only on failure, when `inherited` is not empty, so
  // begin() is then dereferenceable.
  EXPECT_TRUE(inherited.empty()) << "held over from the old run: " << *inherited.begin();

  EXPECT_TRUE(host.hasLine("progress download"));
  EXPECT_TRUE(host.hasLine("progress installing"));
  EXPECT_EQ(mqtest::readWholeFile(app + "/Resources/main.jsbundle"), bundleSource("6", peer.port()));
  for (const auto& entry : std::filesystem::directory_iterator(root.path()))
    EXPECT_EQ(entry.path().filename().string().find(".Marquell.update-"), std::string::npos) << entry.path();

  // The shutdown journal must show the clean JavaScript shutdown followed by the YES reply. It
  // must not contain the unclean-shutdown warning, which would mean the relaunched run did not
  // read the earlier run as clean.
  const std::string logs = host.home() + "/.local/share/marquell/Logs/";
  std::string journal = mqtest::readWholeFile(logs + "marquell-shutdown.log");
  size_t complete = journal.find("terminate: JS shutdown complete (clean)");
  ASSERT_NE(complete, std::string::npos) << journal;
  EXPECT_NE(journal.find("terminate: replyToApplicationShouldTerminate:YES", complete), std::string::npos) << journal;
  EXPECT_EQ(journal.find("PREVIOUS SESSION DID NOT SHUT DOWN CLEANLY"), std::string::npos)
      << "the relaunched run found \"clean\" from the one before:\n" << journal;
  // The archive is downloaded once: the relaunched run found nothing new.
  EXPECT_EQ(server.requests("/Marquell-6.tar.gz"), 1);

  // The relaunched host is an ordinary run: it ends through its own barrier.
  host.sendSignal(SIGTERM);
  auto status = host.waitForExit(20);
  ASSERT_TRUE(status) << host.transcript();
  EXPECT_TRUE(WIFEXITED(*status)) << host.transcript();
  EXPECT_TRUE(peer.waitForClose(1, 20));
}

// Runs the host in a mount namespace of its own in which the application
// folder is made a mount point first (`MQ_MOUNT`: "bind" or "tmpfs").
const char* kMountingLauncher = R"SH(#!/bin/sh
exec unshare --mount --propagation private sh -c '
  case "$MQ_MOUNT" in
    bind) mount --bind "$MQ_APP" "$MQ_APP" ;;
    tmpfs) cp -a "$MQ_APP" "$MQ_APP.copy" && mount -t tmpfs tmpfs "$MQ_APP" && cp -a "$MQ_APP.copy/." "$MQ_APP/" ;;
  esac || { echo "launcher: cannot mount" >&2; exit 97; }
  exec "$MQ_HOST" "$@"' sh "$@"
)SH";

TEST(UpdateEndToEnd, AnApplicationFolderThatIsAMountPointFailsTheInstallAndNothingRelaunches) {
  {
    mqtest::TempDir probe("mqupdate-probe");
    std::string command = "unshare --mount --propagation private mount --bind " + probe.path() + " " + probe.path() +
                          " >/dev/null 2>&1";
    if (::geteuid() != 0 || std::system(command.c_str()) != 0)
      GTEST_SKIP() << "a private mount namespace needs root, unshare and mount";
  }
  // For each kind of mount, version 5, started without a port, checks at once, and the install
  // fails with a message naming the application folder. There is no termination and the host keeps
  // running. After SIGTERM it exits normally without ever running version 6, and it leaves the
  // folder unchanged with no staging folder.
  for (const char* mount : {"bind", "tmpfs"}) {
    SCOPED_TRACE(mount);
    mqtest::UpdateServer server;
    mqtest::TestSigningKey key;
    mqtest::TempDir root("mqupdate-mount");
    const std::string app = root.file("Marquell");
    mqtest::makeBundle(app, bundleSource("5"),
                       foundation::Value::object({{"CFBundleVersion", "5"},
                                                  {"SUFeedURL", server.url("/appcast.xml")},
                                                  {"SUPublicEDKey", key.publicKeyBase64()}}));
    std::string archive = mqtest::makeTarGz(mqtest::applicationEntries("6", bundleSource("6")));
    server.set("/Marquell-6.tar.gz", {200, archive});
    server.set("/appcast.xml", {200, mqtest::makeFeed({{"6", "1.6.0", "", server.url("/Marquell-6.tar.gz"),
                                                        std::to_string(archive.size()), key.sign(archive)}})});
    const std::string launcher = root.file("launch.sh");
    {
      std::ofstream out(launcher);
      out << kMountingLauncher;
    }
    ::chmod(launcher.c_str(), 0755);
    const auto before = mqtest::snapshotTree(app);

    mqtest::HostProcess::Options options;
    options.binary = launcher;
    options.env = {{"MQ_MOUNT", mount}, {"MQ_APP", app}, {"MQ_HOST", mqtest::hostPath()}};
    mqtest::HostProcess host(app, options);
    ASSERT_TRUE(host.waitForLine("running version 5 updater build true")) << host.transcript();
    ASSERT_TRUE(host.waitForLine("failed UPDATE_FAILED the update cannot be installed: the application folder " + app))
        << host.transcript();
    EXPECT_FALSE(host.hasLine("installed true")) << host.transcript();
    EXPECT_FALSE(host.hasLine("terminate reached JavaScript")) << host.transcript();
    EXPECT_FALSE(host.waitForExit(0)) << "nothing ended the host";

    host.sendSignal(SIGTERM);
    auto status = host.waitForExit(20);
    ASSERT_TRUE(status) << host.transcript();
    EXPECT_TRUE(WIFEXITED(*status)) << host.transcript();
    EXPECT_FALSE(host.hasLine("running version 6")) << host.transcript();
    EXPECT_EQ(mqtest::snapshotTree(app), before);
    for (const auto& entry : std::filesystem::directory_iterator(root.path()))
      EXPECT_EQ(entry.path().filename().string().find(".Marquell.update-"), std::string::npos) << entry.path();
  }
}

}  // namespace
