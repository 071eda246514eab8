#include "platform/ui/ApplicationInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/SystemLog.h"
#include "platform/ui/AppleEventManager.h"
#include "platform/ui/Application.h"

namespace ui {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kHeader = "marquell-handoff/1";
constexpr std::string_view kAccepted = "accepted\n";
constexpr std::string_view kTerminating = "terminating\n";
// Connections served at once; more wait in the listen backlog.
constexpr size_t kMaxConnections = 64;
constexpr auto kRetryPause = std::chrono::milliseconds(2);
// While a host ends, a waiting start hands over again at once to a socket that
// is new there (the next host's), and now and then to the same one (in case
// the termination was cancelled).
constexpr auto kTerminatingRetry = std::chrono::milliseconds(250);

const char* kindWord(Handoff::Kind kind) {
  switch (kind) {
    case Handoff::Kind::Reopen: return "reopen";
    case Handoff::Kind::OpenURLs: return "open";
    case Handoff::Kind::Nothing: return "none";
  }
  return "";
}

std::optional<Handoff::Kind> kindFromWord(std::string_view word) {
  for (auto kind : {Handoff::Kind::Reopen, Handoff::Kind::OpenURLs, Handoff::Kind::Nothing})
    if (word == kindWord(kind)) return kind;
  return std::nullopt;
}

std::string errnoText(int error) { return std::strerror(error); }

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int millisUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Waits for `events` on `fd` until `deadline`; false when the time ran out.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, millisUntil(deadline));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true;  // the next call on the socket reports it
  }
}

std::optional<uid_t> peerUid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

bool fitsSocketAddress(const std::string& path) { return path.size() < sizeof(sockaddr_un{}.sun_path); }

sockaddr_un socketAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

const char* kNotUsed = "; it is not used for handing over to a running Marquell";

// Creates the runtime folder when missing and checks that only this user can
// reach it; answers why not otherwise.
std::optional<std::string> prepareRuntimeFolder(const std::string& folder) {
  struct stat st {};
  if (::mkdir(folder.c_str(), 0700) != 0 && ::lstat(folder.c_str(), &st) != 0) {
    // Nothing there that could be used: make the parents, then the folder.
    auto slash = folder.rfind('/');
    if (errno != ENOENT || slash == std::string::npos || slash == 0 ||
        !foundation::createDirectories(folder.substr(0, slash), 0700) ||
        (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST))
      return "cannot create " + folder + ": " + errnoText(errno);
  }
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return folder + " is a symbolic link" + kNotUsed;
    if (error == ENOTDIR) return folder + " is not a folder" + kNotUsed;
    return "cannot open " + folder + ": " + errnoText(error) + kNotUsed;
  }
  std::optional<std::string> problem;
  if (::fstat(fd, &st) != 0)
    problem = "cannot read " + folder + ": " + errnoText(errno);
  else if (st.st_uid != ::geteuid())
    problem = folder + " belongs to another user" + kNotUsed;
  else if (st.st_mode & (S_IWGRP | S_IWOTH))
    problem = folder + " can be written by other users" + kNotUsed;
  else if ((st.st_mode & 0777) != 0700)
    ::fchmod(fd, 0700);
  ::close(fd);
  return problem;
}

std::string hexDigest(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  // 128 bits tell Library folders apart and keep the address short.
  for (unsigned i = 0; i < 16 && i < size; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

enum class Attempt { Accepted, Terminating, NoAnswer, Unreachable, Refused };

// What is at a path, told apart from what was there before: a host that binds
// anew makes a new node.
struct NodeIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec changed{};
  bool operator==(const NodeIdentity& o) const {
    return dev == o.dev && ino == o.ino && changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

NodeIdentity identityOf(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_ctim}; }

NodeIdentity identityAt(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? identityOf(st) : NodeIdentity{};
}

// One try at handing `message` to the host listening at `path`; `tried` is
// what was at the path when it began. Giving up closes the connection, and
// the host acts on no message whose start has gone.
Attempt handOffOnce(const std::string& path, const std::string& message, Clock::time_point deadline,
                    std::string& refusal, NodeIdentity& tried) {
  struct stat st {};
  tried = {};
  if (::lstat(path.c_str(), &st) != 0) return Attempt::Unreachable;
  tried = identityOf(st);
  if (!S_ISSOCK(st.st_mode)) return Attempt::Unreachable;
  if (st.st_uid != ::geteuid()) {
    refusal = path + " belongs to another user" + kNotUsed;
    return Attempt::Refused;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    refusal = path + " can be written by other users" + kNotUsed;
    return Attempt::Refused;
  }
  struct Socket {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ~Socket() { closeFd(fd); }
  } socket;
  const int fd = socket.fd;
  if (fd < 0) return Attempt::Unreachable;
  sockaddr_un addr = socketAddress(path);
  // A full backlog answers EAGAIN at once; anything else means no host there.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Attempt::Unreachable;
  auto uid = peerUid(fd);
  if (!uid) return Attempt::Unreachable;
  if (*uid != ::geteuid()) {
    refusal = "the process listening at " + path + " belongs to another user" + kNotUsed;
    return Attempt::Refused;
  }
  for (size_t sent = 0; sent < message.size();) {
    ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!waitFor(fd, POLLOUT, deadline)) return Attempt::NoAnswer;
    } else {
      return Attempt::Unreachable;  // the host went away mid-message
    }
  }
  std::string reply;
  char buf[64];
  while (reply.find('\n') == std::string::npos && reply.size() < sizeof buf) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      reply.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!waitFor(fd, POLLIN, deadline)) return Attempt::NoAnswer;
    } else {
      return Attempt::Unreachable;
    }
  }
  if (reply == kAccepted) return Attempt::Accepted;
  if (reply == kTerminating) return Attempt::Terminating;
  return Attempt::Unreachable;
}

bool tryLock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

// Whether the peer has closed its end (a start closes only when it gives up).
bool startGaveUp(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// Delivers a message the way the platform delivers its events: each URL as a
// URL-open event, in order, and a reopen through the application.
void deliverOnMainQueue(const Handoff& handoff) {
  if (handoff.kind == Handoff::Kind::Nothing) return;
  dispatch::mainQueue()->async([handoff] {
    if (handoff.kind == Handoff::Kind::Reopen) {
      Application::shared().reopen();
      return;
    }
    for (const auto& url : handoff.urls) AppleEventManager::shared().dispatch(AppleEventManager::urlEvent(url));
  });
}

}  // namespace

bool looksLikeURLArgument(std::string_view arg) {
  if (arg.empty() || !std::isalpha(static_cast<unsigned char>(arg[0]))) return false;
  for (size_t i = 1; i < arg.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(arg[i]);
    if (c == ':') return true;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

Handoff Handoff::forStart(std::vector<std::string> urls, bool launchedAsLoginItem) {
  Handoff h;
  h.kind = !urls.empty() ? Kind::OpenURLs : launchedAsLoginItem ? Kind::Nothing : Kind::Reopen;
  h.urls = std::move(urls);
  return h;
}

std::string Handoff::encode() const {
  std::string out(kHeader);
  out.push_back('\0');
  out += kindWord(kind);
  out.push_back('\0');
  for (const auto& url : urls) {
    out += url;
    out.push_back('\0');
  }
  out.push_back('\0');
  return out;
}

Handoff::Parse Handoff::decode(std::string_view bytes, Handoff& out) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (size_t nul; (nul = bytes.find('\0', start)) != std::string_view::npos; start = nul + 1) {
    std::string_view field = bytes.substr(start, nul - start);
    const size_t index = fields.size();
    fields.push_back(field);
    if (index == 0 && field != kHeader) return Parse::Malformed;
    if (index == 1 && !kindFromWord(field)) return Parse::Malformed;
    if (index >= 2 && !field.empty() && !looksLikeURLArgument(field)) return Parse::Malformed;
    if (index >= 2 && field.empty()) {
      // The closing empty field: the message ends here, exactly.
      if (nul + 1 != bytes.size()) return Parse::Malformed;
      Handoff h;
      h.kind = *kindFromWord(fields[1]);
      for (size_t i = 2; i < index; ++i) h.urls.emplace_back(fields[i]);
      if ((h.kind == Kind::OpenURLs) != !h.urls.empty()) return Parse::Malformed;
      out = std::move(h);
      return Parse::Complete;
    }
  }
  // What is left is the start of a field: the header can already be told.
  std::string_view rest = bytes.substr(start);
  if (fields.empty() && kHeader.substr(0, std::min(rest.size(), kHeader.size())) != rest) return Parse::Malformed;
  return Parse::Incomplete;
}

ApplicationInstance::ApplicationInstance() = default;

ApplicationInstance::~ApplicationInstance() { stop(); }

ApplicationInstance& ApplicationInstance::shared() {
  // Never destroyed: the process leaves by _exit or execv, and the kernel
  // releases the lock and the socket then.
  static auto* instance = new ApplicationInstance;
  return *instance;
}

std::string ApplicationInstance::defaultRuntimeFolder() {
  // Every socket name has the same length, so the folder decides whether
  // the path fits a socket address; the fallback always does.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    std::string folder = std::string(runtime) + "/marquell";
    if (fitsSocketAddress(socketPath(folder, ""))) return folder;
  }
  return "/tmp/marquell-" + std::to_string(::geteuid());
}

std::string ApplicationInstance::socketPath(const std::string& runtimeFolder, const std::string& libraryFolder) {
  return runtimeFolder + "/" + hexDigest(libraryFolder) + ".sock";
}

InstanceClaim ApplicationInstance::claim(const std::string& libraryFolder, const std::string& runtimeFolder,
                                         const Handoff& handoff, const HandoffTimeouts& timeouts) {
  InstanceClaim claim;
  timeouts_ = timeouts;
  // Nothing is held after a failure.
  auto fail = [&](std::string message) {
    closeFd(lockFd_);
    claim.message = std::move(message);
    return claim;
  };
  if (auto problem = prepareRuntimeFolder(runtimeFolder)) return fail(*problem);
  if (!foundation::createDirectories(libraryFolder)) {
    const int error = errno;
    struct stat st {};
    if (::lstat(libraryFolder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      return fail(libraryFolder + " is not a folder");
    return fail("cannot create " + libraryFolder + ": " + errnoText(error));
  }
  // The folder's real path names it, so every way of spelling it meets one host.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(libraryFolder.c_str(), nullptr), &std::free);
  const std::string library = real ? real.get() : libraryFolder;
  socketPath_ = socketPath(runtimeFolder, library);
  if (!fitsSocketAddress(socketPath_)) return fail("the socket path " + socketPath_ + " is too long for a socket address");
  lockFd_ = ::open(library.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (lockFd_ < 0) return fail("cannot open " + library + ": " + errnoText(errno));
  const std::string message = handoff.encode();
  // Only handing over is bounded: a start that becomes the host takes its
  // URLs, however many, as launch URLs.
  const bool fitsHandoff = message.size() <= kHandoffMaxBytes;

  const std::string notAnswering = "Marquell is already running for " + library + " but does not answer";
  const auto answerBy = Clock::now() + timeouts.answer;
  // Set once a host answered that it is terminating: until then this start
  // waits for the lock, and meanwhile hands over to the next host, should
  // another start become that first.
  std::optional<Clock::time_point> shutdownBy;
  NodeIdentity tried;
  Clock::time_point triedAt{};
  for (;;) {
    if (tryLock(lockFd_)) {
      becomeHost(claim);
      return claim;
    }
    if (!fitsHandoff) return fail("the URLs are too long to hand over to a running Marquell");
    const auto now = Clock::now();
    if (!shutdownBy || !(identityAt(socketPath_) == tried) || now - triedAt >= kTerminatingRetry) {
      std::string refusal;
      triedAt = now;
      switch (handOffOnce(socketPath_, message, shutdownBy ? now + timeouts.answer : answerBy, refusal, tried)) {
        case Attempt::Accepted:
          closeFd(lockFd_);
          claim.outcome = InstanceClaim::Outcome::HandedOver;
          return claim;
        case Attempt::Terminating:
          if (!shutdownBy) shutdownBy = Clock::now() + timeouts.shutdown;
          break;
        case Attempt::NoAnswer: return fail(notAnswering);
        case Attempt::Refused: return fail(refusal);
        case Attempt::Unreachable:
          // The host has the lock but no socket yet, or has just gone.
          if (!shutdownBy && Clock::now() >= answerBy) return fail(notAnswering);
          break;
      }
    }
    if (shutdownBy && Clock::now() >= *shutdownBy) return fail("Marquell is still shutting down for " + library);
    std::this_thread::sleep_for(kRetryPause);
  }
}

bool ApplicationInstance::becomeHost(InstanceClaim& claim) {
  // Whatever is at the path was left by a host that has gone: the lock says
  // no other host of this Library folder runs.
  if (::unlink(socketPath_.c_str()) != 0 && errno != ENOENT) {
    claim.message = "cannot replace " + socketPath_ + ": " + errnoText(errno);
  } else if ((listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) < 0) {
    claim.message = "cannot make a socket: " + errnoText(errno);
  } else {
    sockaddr_un addr = socketAddress(socketPath_);
    // The node bind makes takes the socket's own mode less the umask, so it
    // is the owner's alone from its first moment, whatever the umask; no mode
    // is ever changed by path.
    if (::fchmod(listenFd_, 0600) != 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, SOMAXCONN) != 0) {
      claim.message = "cannot listen at " + socketPath_ + ": " + errnoText(errno);
    } else {
      claim.outcome = InstanceClaim::Outcome::Host;
      return true;
    }
  }
  closeFd(listenFd_);
  closeFd(lockFd_);
  return false;
}

void ApplicationInstance::startServing(Delivery delivery) {
  if (listenFd_ < 0 || thread_.joinable()) return;
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (!delivery) delivery = deliverOnMainQueue;
  thread_ = std::thread([this, delivery = std::move(delivery)] {
    dispatch::nameCurrentThread("handoff");
    serve(delivery);
  });
}

void ApplicationInstance::setAccepting(bool accepting) {
  std::lock_guard<std::mutex> lock(mutex_);
  accepting_ = accepting;
}

void ApplicationInstance::serve(Delivery delivery) {
  struct Connection {
    int fd;
    std::string bytes;
    Clock::time_point deadline;
  };
  std::vector<Connection> connections;
  const uid_t self = ::geteuid();
  const double serveSeconds = std::chrono::duration<double>(timeouts_.serve).count();

  auto finish = [&](Connection& c, const char* why) {
    if (why) foundation::systemLogf("[Marquell] handoff: %s", why);
    closeFd(c.fd);
  };
  auto answer = [&](Connection& c, const Handoff& handoff) {
    bool accepted;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A start that has closed its end gave up and told its user so: what
      // it asked for is never done behind its back.
      if (startGaveUp(c.fd)) return finish(c, "a start that no longer waited was dropped without acting on it");
      accepted = accepting_;
      if (accepted) delivery(handoff);
    }
    std::string_view reply = accepted ? kAccepted : kTerminating;
    // A fresh socket takes a few bytes without waiting; a peer that left
    // misses its answer, and nothing else is lost.
    (void)!::send(c.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    finish(c, nullptr);
  };
  auto readFrom = [&](Connection& c) {
    char buf[16384];
    for (;;) {
      ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      if (n <= 0) return finish(c, "a connection ended before a whole message and was closed");
      if (c.bytes.size() + static_cast<size_t>(n) > kHandoffMaxBytes)
        return finish(c, "a message over 1 MiB was dropped");
      c.bytes.append(buf, static_cast<size_t>(n));
      Handoff handoff;
      switch (Handoff::decode(c.bytes, handoff)) {
        case Handoff::Parse::Incomplete: break;
        case Handoff::Parse::Malformed: return finish(c, "a message that is no handoff was dropped");
        case Handoff::Parse::Complete: return answer(c, handoff);
      }
    }
  };

  for (;;) {
    std::vector<pollfd> fds;
    fds.push_back({wakeFd_, POLLIN, 0});
    fds.push_back({connections.size() < kMaxConnections ? listenFd_ : -1, POLLIN, 0});
    auto next = Clock::time_point::max();
    for (const auto& c : connections) {
      fds.push_back({c.fd, POLLIN, 0});
      next = std::min(next, c.deadline);
    }
    int n = ::poll(fds.data(), fds.size(), connections.empty() ? -1 : millisUntil(next));
    if (n < 0 && errno != EINTR) {
      foundation::systemLogf("[Marquell] handoff: poll failed: %s", std::strerror(errno));
      break;
    }
    if (n > 0 && fds[0].revents) break;
    for (size_t i = 0; n > 0 && i < connections.size(); ++i)
      if (fds[i + 2].revents) readFrom(connections[i]);
    const auto now = Clock::now();
    for (auto& c : connections)
      if (c.fd >= 0 && now >= c.deadline) {
        foundation::systemLogf("[Marquell] handoff: a connection sent nothing complete within %g s and was closed",
                               serveSeconds);
        closeFd(c.fd);
      }
    std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
    if (n > 0 && fds[1].revents) {
      while (connections.size() < kMaxConnections) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        auto uid = peerUid(fd);
        if (!uid || *uid != self) {
          foundation::systemLogf("[Marquell] handoff: a connection from another user (uid %ld) was dropped",
                                 uid ? static_cast<long>(*uid) : -1L);
          ::close(fd);
          continue;
        }
        connections.push_back({fd, {}, Clock::now() + timeouts_.serve});
      }
    }
  }
  for (auto& c : connections) closeFd(c.fd);
}

void ApplicationInstance::stop() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  closeFd(wakeFd_);
  // Unlinked while the lock is still held: no other host can have bound it.
  if (listenFd_ >= 0) ::unlink(socketPath_.c_str());
  closeFd(listenFd_);
  closeFd(lockFd_);
}

}  // namespace ui
