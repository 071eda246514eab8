// The one-instance layer in process, with real sockets, locks and, as root,
// real peers of another user: the message format, the answer and shutdown
// waits and the serving deadline at short timeouts, and who is let in.
#include "platform/ui/ApplicationInstance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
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

const std::string kHeader("marquell-handoff/1\0", 19);
std::string fields(std::initializer_list<std::string_view> parts) {
  std::string out = kHeader;
  for (auto p : parts) {
    out += p;
    out.push_back('\0');
  }
  return out;
}

TEST(Handoff, MessagesReadBackWholeAndEveryOtherByteStringIsIncompleteOrMalformed) {
  const Handoff messages[] = {
      Handoff::forStart({}, false),
      Handoff::forStart({}, true),
      Handoff::forStart({"mailto:a@example.com"}, false),
      Handoff::forStart({"mailto:a@example.com?subject=x%00y", "mailto:b@example.com", "x-other+scheme.1:z"}, true),
  };
  EXPECT_EQ(messages[0].kind, Handoff::Kind::Reopen);
  EXPECT_EQ(messages[1].kind, Handoff::Kind::Nothing);
  EXPECT_EQ(messages[3].kind, Handoff::Kind::OpenURLs);
  for (const auto& message : messages) {
    const std::string bytes = message.encode();
    Handoff read;
    EXPECT_EQ(Handoff::decode(bytes, read), Handoff::Parse::Complete);
    EXPECT_EQ(read, message);
    for (size_t n = 0; n < bytes.size(); ++n)
      EXPECT_EQ(Handoff::decode(std::string_view(bytes).substr(0, n), read), Handoff::Parse::Incomplete) << n;
  }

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

class ApplicationInstanceTest : public ::testing::Test {
 protected:
  // Deeper than a socket address could name.
  std::string library() const { return root_.path() + "/" + std::string(120, 'd') + "/Library"; }
  std::string runtime() const { return root_.path() + "/run"; }
  ui::InstanceClaim claim(ApplicationInstance& instance, const Handoff& handoff, ui::HandoffTimeouts timeouts = {}) {
    return instance.claim(library(), runtime(), handoff, timeouts);
  }
  // Serves with a recording delivery.
  void serve(ApplicationInstance& host) {
    host.startServing([this](const Handoff& h) {
      std::lock_guard<std::mutex> lock(mutex_);
      delivered_.push_back(h);
    });
  }
  std::vector<Handoff> delivered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return delivered_;
  }

  mqtest::TempDir root_{"mqinstance"};
  std::mutex mutex_;
  std::vector<Handoff> delivered_;
};

TEST_F(ApplicationInstanceTest, TheFirstClaimIsTheHostAndLaterOnesHandOverInOrder) {
  ApplicationInstance host;
  ASSERT_EQ(claim(host, Handoff::forStart({}, false)).outcome, Outcome::Host);
  struct stat st {};
  ASSERT_EQ(::stat(runtime().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(host.socketPathForTesting().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  serve(host);

  const Handoff sent[] = {Handoff::forStart({"mailto:a@example.com", "mailto:b@example.com"}, false),
                          Handoff::forStart({}, false), Handoff::forStart({}, true)};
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
  const std::string library = std::filesystem::canonical(this->library());

  // Listening, but nobody reads: the start gives up after the answer time.
  ApplicationInstance unanswered;
  auto claimed = claim(unanswered, Handoff::forStart({"mailto:a@example.com"}, false), {.answer = 100ms});
  EXPECT_EQ(claimed.outcome, Outcome::Failed);
  EXPECT_EQ(claimed.message, "Marquell is already running for " + library + " but does not answer");

  // Terminating: the start waits for the lock, which is still held after the shutdown time.
  serve(host);
  host.setAccepting(false);
  ApplicationInstance late;
  claimed = claim(late, Handoff::forStart({"mailto:a@example.com"}, false), {.shutdown = 100ms});
  EXPECT_EQ(claimed.outcome, Outcome::Failed);
  EXPECT_EQ(claimed.message, "Marquell is still shutting down for " + library);
  EXPECT_FALSE(late.isHost());
  EXPECT_TRUE(delivered().empty());

  // Once the host is gone, a start that waits becomes the host.
  ApplicationInstance next;
  ui::InstanceClaim nextClaim;
  std::thread starting([&] { nextClaim = claim(next, Handoff::forStart({"mailto:a@example.com"}, false)); });
  host.stop();
  starting.join();
  EXPECT_EQ(nextClaim.outcome, Outcome::Host);
  EXPECT_TRUE(next.isHost());
}

TEST_F(ApplicationInstanceTest, PeersWithNothingCompleteAreClosedAtTheirDeadlineWithoutHoldingUpAStart) {
  foundation::SystemLogCapture log;
  ApplicationInstance host;
  ASSERT_EQ(claim(host, Handoff::forStart({}, false), {.serve = 100ms}).outcome, Outcome::Host);
  serve(host);
  int silent = mqtest::connectUnixSocket(host.socketPathForTesting(), 10);
  int partial = mqtest::connectUnixSocket(host.socketPathForTesting(), 10);
  ASSERT_GE(silent, 0);
  ASSERT_GE(partial, 0);
  std::string half = Handoff::forStart({"mailto:a@example.com"}, false).encode();
  half.resize(half.size() / 2);
  ASSERT_EQ(::send(partial, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));

  ApplicationInstance start;
  EXPECT_EQ(claim(start, Handoff::forStart({"mailto:b@example.com"}, false)).outcome, Outcome::HandedOver);
  EXPECT_EQ(delivered(), std::vector<Handoff>{Handoff::forStart({"mailto:b@example.com"}, false)});

  char byte;
  EXPECT_EQ(::recv(silent, &byte, 1, 0), 0);
  EXPECT_EQ(::recv(partial, &byte, 1, 0), 0);
  ::close(silent);
  ::close(partial);
  host.stop();
  size_t closed = 0;
  for (const auto& line : log.lines()) {
    if (line.find("handoff: a connection sent nothing complete within 0.1 s and was closed") != std::string::npos) ++closed;
    EXPECT_EQ(line.find("example.com"), std::string::npos) << line;
  }
  EXPECT_EQ(closed, 2u);
}

TEST_F(ApplicationInstanceTest, WhatADeadHostLeftAtTheSocketPathIsReplaced) {
  std::string path;
  {
    ApplicationInstance first;
    ASSERT_EQ(claim(first, Handoff::forStart({}, false)).outcome, Outcome::Host);
    path = first.socketPathForTesting();
  }
  for (const char* left : {"socket", "file"}) {
    SCOPED_TRACE(left);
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
    ASSERT_EQ(claim(host, Handoff::forStart({}, false)).outcome, Outcome::Host);
    serve(host);
    ApplicationInstance start;
    EXPECT_EQ(claim(start, Handoff::forStart({"mailto:a@example.com"}, false)).outcome, Outcome::HandedOver);
  }
}

TEST_F(ApplicationInstanceTest, APeerOfAnotherUserIsDroppedAndASocketAnotherUserOwnsIsNeverUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  foundation::SystemLogCapture log;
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
    _exit(::recv(fd, reply, sizeof reply, 0) <= 0 ? 0 : 12);  // closed, never answered
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
  EXPECT_TRUE(delivered().empty());
  EXPECT_TRUE(log.contains("handoff: a connection from another user (uid 65534) was dropped"));

  ASSERT_EQ(::chmod(runtime().c_str(), 0700), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  ApplicationInstance start;
  auto claimed = claim(start, Handoff::forStart({"mailto:a@example.com"}, false));
  EXPECT_EQ(claimed.outcome, Outcome::Failed);
  EXPECT_EQ(claimed.message, path + " belongs to another user; it is not used for handing over to a running Marquell");
  EXPECT_TRUE(delivered().empty());
}

}  // namespace
