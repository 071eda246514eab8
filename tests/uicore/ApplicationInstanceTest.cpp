// The one-instance layer in process, with real sockets, locks and, as root,
// real peers of another user: the message format, the answer and shutdown
// waits and the serving deadline at short timeouts, and who is let in.
#include "platform/ui/ApplicationInstance.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <mutex>

#include "platform/foundation/Paths.h"
#include "platform/foundation/SystemLog.h"
#include "support/HostProcess.h"
#include "support/UnixSocketClient.h"

namespace {

using namespace std::chrono_literals;
using ui::ApplicationInstance;
using ui::Handoff;
using Outcome = ui::InstanceClaim::Outcome;

// Built with an explicit length of 19 so that the trailing NUL after the 18 visible bytes stays in
// the string; the plain C-string constructor would stop at it.
const std::string kHeader("marquell-handoff/1\0", 19);
// Builds a message by hand, unlike encode(): the header, then each part followed by a NUL. For
// example, fields({"open", ""}) is the header, then "open\0", then a lone "\0", so an empty part
// adds only its terminator.
std::string fields(std::initializer_list<std::string_view> parts) {
  std::string out = kHeader;
  for (auto p : parts) {
    out += p;
    out.push_back('\0');
  }
  return out;
}

// Three rules are checked. Each encoded message decodes Complete back to an equal Handoff. Each
// proper prefix decodes Incomplete. Each listed string decodes Malformed instead of being waited
// on.
TEST(Handoff, MessagesReadBackWholeAndEveryOtherByteStringIsIncompleteOrMalformed) {
  // The "%00" here is three plain characters, not a NUL byte, so it must pass through the
  // NUL-separated format unchanged.
  const Handoff messages[] = {
      Handoff::forStart({}, false),
      Handoff::forStart({}, true),
      Handoff::forStart({"mailto:a@example.com"}, false),
      Handoff::forStart({"mailto:a@example.com?subject=x%00y", "mailto:b@example.com", "x-other+scheme.1:z"}, true),
  };
  // As asserted here, forStart with no URLs gives Reopen when the flag is false and Nothing when
  // it is true; with URLs it gives OpenURLs.
  EXPECT_EQ(messages[0].kind, Handoff::Kind::Reopen);
  EXPECT_EQ(messages[1].kind, Handoff::Kind::Nothing);
  EXPECT_EQ(messages[3].kind, Handoff::Kind::OpenURLs);
  for (const auto& message : messages) {
    const std::string bytes = message.encode();
    Handoff read;
    EXPECT_EQ(Handoff::decode(bytes, read), Handoff::Parse::Complete);
    EXPECT_EQ(read, message);
    // n runs from 0 to size-1, so the empty string and every cut short of the last byte must ask
    // for more. A 40-byte encoding yields 40 Incomplete checks.
    for (size_t n = 0; n < bytes.size(); ++n)
      EXPECT_EQ(Handoff::decode(std::string_view(bytes).substr(0, n), read), Handoff::Parse::Incomplete) << n;
  }

  // Each of these may be a full message's worth of bytes, yet none may be accepted. A reader that
  // only waited for more input would hang on them.
  const std::pair<const char*, std::string> malformed[] = {
      {"another protocol", "GET / HTTP/1.0\r\n\r\n"},
      {"another version", std::string("marquell-handoff/2\0", 19)},
      {"unknown kind", fields({"launch", ""})},
      {"open without a URL", fields({"open", ""})},
      {"reopen with a URL", fields({"reopen", "mailto:a@example.com", ""})},
      {"no URL", fields({"open", "not a url", ""})},
      {"option as URL", fields({"open", "--bundle", ""})},
      {"bytes after the end", fields({"reopen", ""}) + "x"},
      {"a second message after the end", fields({"reopen", ""}) + fields({"reopen", ""})},
  };
  for (const auto& [name, bytes] : malformed) {
    Handoff read;
    EXPECT_EQ(Handoff::decode(bytes, read), Handoff::Parse::Malformed) << name;
  }
}

// The instances under test claim a library and runtime folder inside a fresh temporary folder.
// Deliveries and system log lines are recorded so that tests can compare them afterwards.
class ApplicationInstanceTest : public ::testing::Test {
 protected:
  // Deeper than a socket address could name.
  std::string library() const { return root_.path() + "/" + std::string(120, 'd') + "/Library"; }
  // The runtime folder is not created here; the first host's claim makes it, unless a test makes
  // it first.
  std::string runtime() const { return root_.path() + "/run"; }
  // Default timeouts are used unless a test shortens one of answer, shutdown or serve.
  ui::InstanceClaim claim(ApplicationInstance& instance, const Handoff& handoff, ui::HandoffTimeouts timeouts = {}) {
    return instance.claim(library(), runtime(), handoff, timeouts);
  }
  // Serves with a recording delivery.
  void serve(ApplicationInstance& host) {
    // The callback runs on the serving thread, so each push is made under mutex_ to keep it apart
    // from reads by the test thread.
    host.startServing([this](const Handoff& h) {
      std::lock_guard<std::mutex> lock(mutex_);
      delivered_.push_back(h);
    });
  }
  // Returns a copy taken under the lock, so comparisons never race with later deliveries.
  std::vector<Handoff> delivered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return delivered_;
  }
  // The serving thread's word that it got that far; never a timing rule.
  void waitForLog(const std::string& fragment) {
    // The 30 s deadline only bounds a hang; the loop returns as soon as the fragment is logged,
    // polling each millisecond.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!log_.contains(fragment) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(log_.contains(fragment)) << fragment;
  }

  // Captures log lines while the fixture lives; tests count these lines and also check that none
  // carries a URL.
  foundation::SystemLogCapture log_;

  // Holds the library and runtime folders of each test.
  mqtest::TempDir root_{"mqinstance"};
  std::mutex mutex_;
  // Guarded by mutex_; read only through delivered().
  std::vector<Handoff> delivered_;
};

TEST_F(ApplicationInstanceTest, TheFirstClaimIsTheHostAndLaterOnesHandOverInOrder) {
  ApplicationInstance host;
  // The host claim itself creates the runtime folder with mode 0700 and the socket with 0600,
  // before any serving starts.
  ASSERT_EQ(claim(host, Handoff::forStart({}, false)).outcome, Outcome::Host);
  struct stat st {};
  ASSERT_EQ(::stat(runtime().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(host.socketPathForTesting().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  serve(host);

  const Handoff sent[] = {Handoff::forStart({"mailto:a@example.com", "mailto:b@example.com"}, false),
                          Handoff::forStart({}, false), Handoff::forStart({}, true)};
  // The starts run one after another and each waits for its answer, so delivery order must equal
  // sending order. That includes the Nothing kind, which is still delivered.
  for (const auto& h : sent) {
    ApplicationInstance start;
    EXPECT_EQ(claim(start, h).outcome, Outcome::HandedOver);
    EXPECT_FALSE(start.isHost());
  }
  EXPECT_EQ(delivered(), std::vector<Handoff>(std::begin(sent), std::end(sent)));
}

TEST_F(ApplicationInstanceTest, AHostThatAcceptsNothingDoesNotAnswerAndOneThatTerminatesIsWaitedFor) {
  ApplicationInstance host;
  ASSERT_EQ(claim(host, Handoff::forStart({}, false)).outcome, Outcome::Host);
  // Failure messages name the library by its canonical path, so the expected text is built from
  // it. The claim above has already made the folder, so canonical() can resolve it.
  const std::string library = std::filesystem::canonical(this->library());

  // Listening, but nobody reads: the start gives up after the answer time.
  ApplicationInstance unanswered;
  // The socket exists and listens, but serve() has not been called. The start's message sits
  // unread until the 100 ms answer time runs out.
  auto claimed = claim(unanswered, Handoff::forStart({"mailto:a@example.com"}, false), {.answer = 100ms});
  EXPECT_EQ(claimed.outcome, Outcome::Failed);
  EXPECT_EQ(claimed.message, "Marquell is already running for " + library + " but does not answer");

  // Terminating: the start waits for the lock, which is still held after the shutdown time.
  serve(host);
  // The message the start gave up on goes first, and is dropped.
  waitForLog("handoff: a start that no longer waited was dropped without acting on it");
  // The leftover message has already been dropped (see the log wait above). With accepting turned
  // off, the late start is answered as terminating and waits up to 100 ms for a lock that the host
  // still holds.
  host.setAccepting(false);
  ApplicationInstance late;
  claimed = claim(late, Handoff::forStart({"mailto:a@example.com"}, false), {.shutdown = 100ms});
  EXPECT_EQ(claimed.outcome, Outcome::Failed);
  EXPECT_EQ(claimed.message, "Marquell is still shutting down for " + library);
  EXPECT_FALSE(late.isHost());
  // Neither message is delivered: the first was dropped as stale, and the second met a host that
  // was not accepting.
  EXPECT_TRUE(delivered().empty());

  // Once the host is gone, a start that waits becomes the host.
  ApplicationInstance next;
  ui::InstanceClaim nextClaim;
  // This claim uses the default timeouts, so it keeps waiting for the lock until stop() below
  // releases it, whether the thread begins before or after stop().
  std::thread starting([&] { nextClaim = claim(next, Handoff::forStart({"mailto:a@example.com"}, false)); });
  host.stop();
  starting.join();
  EXPECT_EQ(nextClaim.outcome, Outcome::Host);
  EXPECT_TRUE(next.isHost());
}

TEST_F(ApplicationInstanceTest, AStartThatGaveUpIsNeverActedOnAndTheSameUrlStartedAgainArrivesOnce) {
  ApplicationInstance host;
  ASSERT_EQ(claim(host, Handoff::forStart({}, false)).outcome, Outcome::Host);
  const Handoff url = Handoff::forStart({"mailto:once@example.com"}, false);
  // The host reads nothing yet: the whole message waits in the socket when
  // the start gives up.
  for (int i = 0; i < 3; ++i) {
    ApplicationInstance gaveUp;
    EXPECT_EQ(claim(gaveUp, url, {.answer = 50ms}).outcome, Outcome::Failed);
  }
  // Serving now reads the three stale messages first and logs each as dropped; only the live start
  // that follows is delivered.
  serve(host);
  ApplicationInstance again;
  EXPECT_EQ(claim(again, url).outcome, Outcome::HandedOver);
  // Stopping first ensures the serving thread is finished before the recorded deliveries and log
  // lines are read.
  host.stop();
  EXPECT_EQ(delivered(), std::vector<Handoff>{url});
  size_t dropped = 0;
  for (const auto& line : log_.lines()) {
    if (line.find("handoff: a start that no longer waited was dropped without acting on it") != std::string::npos)
      ++dropped;
    // No log line may contain any part of a URL.
    EXPECT_EQ(line.find("example.com"), std::string::npos) << line;
  }
  EXPECT_EQ(dropped, 3u);
}

TEST_F(ApplicationInstanceTest, StartsWaitingOnAHostThatEndsMeetOneNextHostAndEachHandsOverOnce) {
  // The ending host, played by the test so that it knows each start has been
  // told: it holds the lock, answers every start "terminating", then goes.
  ASSERT_EQ(::mkdir(runtime().c_str(), 0700), 0);
  ASSERT_TRUE(foundation::createDirectories(library()));
  const std::string path = ApplicationInstance::socketPath(runtime(), std::filesystem::canonical(library()));
  int lock = ::open(library().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::fchmod(listening, 0600), 0);
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The backlog of 16 exceeds the four starts, so none is refused while the test accepts them one
  // by one.
  ASSERT_EQ(::listen(listening, 16), 0);

  std::vector<std::unique_ptr<ApplicationInstance>> starts;
  std::vector<ui::InstanceClaim> claims(4);
  // Made before any thread starts, and held by pointer, so that each thread's instance stays in
  // place and outlives its thread.
  for (size_t i = 0; i < claims.size(); ++i) starts.push_back(std::make_unique<ApplicationInstance>());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < claims.size(); ++i) {
    threads.emplace_back([&, i] {
      claims[i] = claim(*starts[i], Handoff::forStart({"mailto:" + std::to_string(i) + "@example.com"}, false));
      // Exactly one claim is expected to win Host after the lock is released; that instance serves
      // the others' handoffs into delivered_.
      if (claims[i].outcome == Outcome::Host) serve(*starts[i]);
    });
  }
  // Accepts exactly four connections, one per start. Each is read until its message is no longer
  // Incomplete; a peer that closes early fails the ASSERT_GT. Each is then answered
  // "terminating\n" (12 bytes) and closed.
  for (size_t told = 0; told < claims.size(); ++told) {
    int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string bytes;
    Handoff read;
    char buf[4096];
    while (Handoff::decode(bytes, read) == Handoff::Parse::Incomplete) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      ASSERT_GT(n, 0);
      bytes.append(buf, static_cast<size_t>(n));
    }
    // MSG_NOSIGNAL turns a write to a start that has already gone into an error instead of a
    // SIGPIPE.
    ASSERT_EQ(::send(fd, "terminating\n", 12, MSG_NOSIGNAL), 12);
    ::close(fd);
  }
  ::unlink(path.c_str());
  ::close(listening);
  ::close(lock);
  // Unlinking the socket and closing the lock above ends the test's host. The waiting starts then
  // race for the lock: one wins and serves, and the rest hand over to it.
  for (auto& t : threads) t.join();

  std::vector<std::string> handedOver;
  size_t hosts = 0;
  for (size_t i = 0; i < claims.size(); ++i) {
    if (claims[i].outcome == Outcome::Host) {
      ++hosts;
      continue;
    }
    EXPECT_EQ(claims[i].outcome, Outcome::HandedOver) << claims[i].message;
    handedOver.push_back("mailto:" + std::to_string(i) + "@example.com");
  }
  EXPECT_EQ(hosts, 1u);
  // stop() on every instance, host or not, ends serving before the deliveries are read.
  for (auto& start : starts) start->stop();
  std::vector<std::string> heard;
  for (const auto& h : delivered()) heard.insert(heard.end(), h.urls.begin(), h.urls.end());
  // Sorted because the order in which the handed-over starts reach the new host is not fixed.
  std::sort(heard.begin(), heard.end());
  EXPECT_EQ(heard, handedOver);
}

TEST_F(ApplicationInstanceTest, OnlyHandingOverIsBoundedInSize) {
  // 1.2 MB of URLs, as a start's arguments can hold.
  std::vector<std::string> urls(12, "mailto:big@example.com?body=" + std::string(100'000, 'x'));
  const Handoff big = Handoff::forStart(urls, false);
  ASSERT_GT(big.encode().size(), ui::kHandoffMaxBytes);
  ApplicationInstance host;
  // The same oversized start still becomes the host: only the handoff message is limited to
  // kHandoffMaxBytes.
  ASSERT_EQ(claim(host, big).outcome, Outcome::Host);
  serve(host);
  ApplicationInstance later;
  auto claimed = claim(later, big);
  EXPECT_EQ(claimed.outcome, Outcome::Failed);
  EXPECT_EQ(claimed.message, "the URLs are too long to hand over to a running Marquell");
  EXPECT_FALSE(later.isHost());
  // The oversized start fails with its own message and sends nothing, so the host receives
  // nothing.
  EXPECT_TRUE(delivered().empty());
}

TEST_F(ApplicationInstanceTest, TheSocketIsTheOwnersAloneFromItsFirstMomentWhateverTheUmask) {
  ASSERT_EQ(::mkdir(runtime().c_str(), 0700), 0);
  // Non-blocking, so that the drain loop below ends when no events are left rather than waiting
  // for one.
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, runtime().c_str(), IN_CREATE | IN_ATTRIB), 0);
  // With umask 0, any mode left to defaults would be open to everyone, so a 0600 result must come
  // from the code itself. The umask is process-wide, so it is restored right after the claim.
  const mode_t old = ::umask(0);
  ApplicationInstance host;
  auto claimed = claim(host, Handoff::forStart({}, false));
  ::umask(old);
  ASSERT_EQ(claimed.outcome, Outcome::Host) << claimed.message;
  struct stat st {};
  ASSERT_EQ(::lstat(host.socketPathForTesting().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Made once with its mode, never changed by path after (a change by path
  // would follow whatever had been put at the path meanwhile).
  const std::string name = host.socketPathForTesting().substr(runtime().size() + 1);
  std::vector<std::string> events;
  alignas(inotify_event) char buf[4096];
  // Reads until read() stops returning bytes, which happens with EAGAIN once the queue is empty.
  for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;)
    for (char* p = buf; p < buf + n;) {
      auto* e = reinterpret_cast<inotify_event*>(p);
      // Events with len 0 concern the watched folder itself and have no name. Any event on the
      // socket that is not a create is counted as an attribute change.
      if (e->len && name == e->name) events.push_back(e->mask & IN_CREATE ? "create" : "attrib");
      // Each record is a fixed header followed by len bytes of padded name.
      p += sizeof(inotify_event) + e->len;
    }
  ::close(watch);
  // Exactly one create and no attribute change means that the mode was never set afterwards by
  // path.
  EXPECT_EQ(events, std::vector<std::string>{"create"});
}

TEST_F(ApplicationInstanceTest, ARuntimeFolderOfAnyLengthServes) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // The variable is saved so that the original value (or its absence) can be restored after the
  // loop.
  const std::string savedValue = saved ? saved : "";
  const std::string base = root_.path() + "/r";
  // Around the longest folder whose socket path fits: 60 bytes, here.
  for (size_t length = 56; length <= 68; ++length) {
    SCOPED_TRACE(length);
    // Lengths that cannot hold base plus "-" and at least one 'x' are skipped.
    if (base.size() + 1 >= length) continue;
    const std::string folder = base + "-" + std::string(length - base.size() - 1, 'x');
    ASSERT_EQ(folder.size(), length);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    const std::string chosen = ApplicationInstance::defaultRuntimeFolder();
    ApplicationInstance host;
    // Both this host and the start below ask defaultRuntimeFolder() separately, so they must agree
    // for the handoff to meet.
    auto claimed = host.claim(library(), chosen, Handoff::forStart({}, false));
    EXPECT_EQ(claimed.outcome, Outcome::Host) << claimed.message;
    serve(host);
    ApplicationInstance start;
    EXPECT_EQ(start.claim(library(), ApplicationInstance::defaultRuntimeFolder(), Handoff::forStart({}, false)).outcome,
              Outcome::HandedOver);
    // The runtime folder is used whenever the socket fits in it.
    if (length + std::string("/marquell/").size() + 32 + std::string(".sock").size() < 108) {
      EXPECT_EQ(chosen, folder + "/marquell");
    }
  }
  if (saved)
    ::setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(ApplicationInstanceTest, ARuntimeFolderThatCannotBeUsedSaysWhatFailed) {
  const std::string folder = runtime();
  const std::string notUsed = "; it is not used for handing over to a running Marquell";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string says;
  } cases[] = {
      {"a file", [&] { ASSERT_TRUE(foundation::writeFileAtomically(folder, "", 0600)); }, folder + " is not a folder"},
      {"a symbolic link to a folder",
       [&] {
         ASSERT_EQ(::mkdir((folder + "-real").c_str(), 0700), 0);
         ASSERT_EQ(::symlink((folder + "-real").c_str(), folder.c_str()), 0);
       },
       folder + " is a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's file or link (remove does not follow the link) and its target. On
    // the first pass nothing exists, and both calls just return.
    std::filesystem::remove(folder);
    std::filesystem::remove_all(folder + "-real");
    c.make();
    ApplicationInstance start;
    auto claimed = claim(start, Handoff::forStart({}, false));
    EXPECT_EQ(claimed.outcome, Outcome::Failed);
    EXPECT_EQ(claimed.message, c.says + notUsed);
    EXPECT_FALSE(start.isHost());
  }
  // The rest needs root, to switch to uid 65534 in a child.
  if (::geteuid() != 0) return;
  // A folder this user may not open: as another user, at root's folder.
  std::filesystem::remove(folder);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // The root folder is made 0711 so that the child can pass through it, while the 0700 runtime
  // folder owned by root stays closed to it.
  ASSERT_EQ(::chmod(root_.path().c_str(), 0711), 0);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  pid_t child = fork();
  if (child == 0) {
    // Exit status 10 means the child could not switch user. The pipe then carries no message, and
    // the expectation below fails.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(10);
    ApplicationInstance start;
    auto claimed = start.claim("/nonexistent-library", folder, Handoff::forStart({}, false));
    (void)!::write(pipeFds[1], claimed.message.data(), claimed.message.size());
    _exit(0);
  }
  ::close(pipeFds[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(said, "cannot open " + folder + ": Permission denied" + notUsed);
}

TEST_F(ApplicationInstanceTest, PeersWithNothingCompleteAreClosedAtTheirDeadlineWithoutHoldingUpAStart) {
  ApplicationInstance host;
  // Peers now get 100 ms to send a complete message, matching the "0.1 s" in the log line checked
  // below.
  ASSERT_EQ(claim(host, Handoff::forStart({}, false), {.serve = 100ms}).outcome, Outcome::Host);
  serve(host);
  int silent = mqtest::connectUnixSocket(host.socketPathForTesting(), 10);
  int partial = mqtest::connectUnixSocket(host.socketPathForTesting(), 10);
  ASSERT_GE(silent, 0);
  ASSERT_GE(partial, 0);
  std::string half = Handoff::forStart({"mailto:a@example.com"}, false).encode();
  // Half of an encoding is a proper prefix, which decode() reports as Incomplete, so the host
  // keeps waiting on it until the deadline.
  half.resize(half.size() / 2);
  ASSERT_EQ(::send(partial, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));

  ApplicationInstance start;
  // The silent and partial peers are still open when this start is served, so a host that waited
  // on them in turn would not deliver it.
  EXPECT_EQ(claim(start, Handoff::forStart({"mailto:b@example.com"}, false)).outcome, Outcome::HandedOver);
  EXPECT_EQ(delivered(), std::vector<Handoff>{Handoff::forStart({"mailto:b@example.com"}, false)});

  char byte;
  // recv returning 0 shows that the host closed both connections at their deadline.
  EXPECT_EQ(::recv(silent, &byte, 1, 0), 0);
  EXPECT_EQ(::recv(partial, &byte, 1, 0), 0);
  ::close(silent);
  ::close(partial);
  host.stop();
  size_t closed = 0;
  for (const auto& line : log_.lines()) {
    if (line.find("handoff: a connection sent nothing complete within 0.1 s and was closed") != std::string::npos) ++closed;
    EXPECT_EQ(line.find("example.com"), std::string::npos) << line;
  }
  // Exactly one closing line per stalled peer, and none for the start that completed.
  EXPECT_EQ(closed, 2u);
}

TEST_F(ApplicationInstanceTest, WhatADeadHostLeftAtTheSocketPathIsReplaced) {
  std::string path;
  {
    ApplicationInstance first;
    ASSERT_EQ(claim(first, Handoff::forStart({}, false)).outcome, Outcome::Host);
    // Only the path is kept; this host is destroyed at the end of its block, before anything is
    // left at the path.
    path = first.socketPathForTesting();
  }
  for (const char* left : {"socket", "file"}) {
    SCOPED_TRACE(left);
    // Two kinds of leftover are tried at the same path: a bound socket with no listener, and a
    // plain file. Either must be replaced by the next host.
    if (std::string(left) == "socket") {
      // Bound and closed without unlinking, as by a host that was killed.
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ::close(fd);
    } else {
      ASSERT_TRUE(foundation::writeFileAtomically(path, "stray", 0600));
    }
    ApplicationInstance host;
    // The new host's claim replaces whatever lies at the path; the handoff that follows shows it
    // is reachable.
    ASSERT_EQ(claim(host, Handoff::forStart({}, false)).outcome, Outcome::Host);
    serve(host);
    ApplicationInstance start;
    EXPECT_EQ(claim(start, Handoff::forStart({"mailto:a@example.com"}, false)).outcome, Outcome::HandedOver);
  }
}

TEST_F(ApplicationInstanceTest, APeerOfAnotherUserIsDroppedAndASocketAnotherUserOwnsIsNeverUsed) {
  // Acting as uid 65534 requires root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ApplicationInstance host;
  ASSERT_EQ(claim(host, Handoff::forStart({}, false)).outcome, Outcome::Host);
  serve(host);
  const std::string path = host.socketPathForTesting();
  // Opened up by hand, so that another user reaches the socket at all.
  ASSERT_EQ(::chmod(root_.path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(runtime().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);

  pid_t child = fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(10);
    int fd = mqtest::connectUnixSocket(path, 10);
    if (fd < 0) _exit(11);
    std::string message = Handoff::forStart({"mailto:a@example.com"}, false).encode();
    (void)!::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    char reply[32];
    // Exit codes: 0 if the host closed without answering, 12 if it sent any reply, 11 if the
    // connect failed, and 10 if the switch of user failed.
    _exit(::recv(fd, reply, sizeof reply, 0) <= 0 ? 0 : 12);  // closed, never answered
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit code is printed so that a failure shows which case the child hit.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
  EXPECT_TRUE(delivered().empty());
  EXPECT_TRUE(log_.contains("handoff: a connection from another user (uid 65534) was dropped"));

  // The owner-only modes are restored, so that owner is the one thing that differs: the socket now
  // belongs to uid 65534.
  ASSERT_EQ(::chmod(runtime().c_str(), 0700), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ApplicationInstance start;
  // Finding a socket owned by another user, the start refuses it instead of handing over or
  // becoming host, and nothing reaches the running host.
  auto claimed = claim(start, Handoff::forStart({"mailto:a@example.com"}, false));
  EXPECT_EQ(claimed.outcome, Outcome::Failed);
  EXPECT_EQ(claimed.message, path + " belongs to another user; it is not used for handing over to a running Marquell");
  EXPECT_TRUE(delivered().empty());
}

}  // namespace
