#pragma once
// One running application per Library folder, as the desktop platform keeps
// it: the first start holds an exclusive lock on the Library folder (the
// kernel drops it however the process ends, an execv included, since the
// descriptor is close-on-exec) and is the host; a later start hands its URLs,
// or a reopen, to the host over a Unix-domain socket and exits. The host
// turns each URL into the URL-open event a launch URL becomes and a reopen
// into the application's reopen, on the main queue.
//
// The channel: a socket in a folder only this user can reach (mode 0700,
// owned by the user), under the runtime folder ($XDG_RUNTIME_DIR/marquell,
// else /tmp/marquell-<uid>), named after a digest of the Library folder's
// path. Hosts of different Library folders therefore stay apart, and a deep
// Library folder still fits the ~108 bytes of a socket address. A folder or
// socket that another user owns or can write is never used, and either end
// drops a peer of another user.
//
// Threading: claim() runs on the process entry's thread, before anything else
// of the host. startServing() starts one thread ("handoff") that serves every
// connection from one poll loop, each with its own deadline, so a peer that
// says nothing holds up nobody. setAccepting() runs on the main thread;
// `mutex_` orders it against a delivery, so once termination has begun no
// message is accepted, and every message accepted before has its events on
// the main queue already.
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ui {

// A URL as the desktop hands one over on the command line: a scheme (a
// letter, then letters, digits, "+", "-" or "."), then a colon.
bool looksLikeURLArgument(std::string_view arg);

// What a start hands to the running host.
struct Handoff {
  enum class Kind { Reopen, OpenURLs, Nothing };
  Kind kind = Kind::Reopen;
  std::vector<std::string> urls;

  // A start's message: its URLs in order; with none, a reopen, or nothing
  // for a launch as a login item.
  static Handoff forStart(std::vector<std::string> urls, bool launchedAsLoginItem);

  // The bytes on the socket: a header, the kind, the URLs, each field ended
  // by NUL (which no argument can hold), and an empty field closing it.
  std::string encode() const;
  enum class Parse { Incomplete, Complete, Malformed };
  // Reads a message from the bytes received so far; Complete fills `out`.
  static Parse decode(std::string_view bytes, Handoff& out);

  bool operator==(const Handoff&) const = default;
};

inline constexpr size_t kHandoffMaxBytes = 1 << 20;

struct HandoffTimeouts {
  // A running host that does not accept a message by then "does not answer".
  std::chrono::milliseconds answer{10'000};
  // A host that is terminating: how long a start waits for the lock (the
  // barrier's 5.5 s, the modules' teardown and the last writes).
  std::chrono::milliseconds shutdown{20'000};
  // A connection with no complete message by then is closed.
  std::chrono::milliseconds serve{5'000};
};

struct InstanceClaim {
  enum class Outcome { Host, HandedOver, Failed };
  Outcome outcome = Outcome::Failed;
  // For Failed: what the start prints on stderr after "marquell: ".
  std::string message;
};

class ApplicationInstance {
 public:
  // Runs on the server thread for each message accepted, under the
  // acceptance lock, before the start is told so. A message whose start has
  // already closed its end (it gave up waiting) is dropped instead.
  using Delivery = std::function<void(const Handoff&)>;

  ApplicationInstance();
  ~ApplicationInstance();  // stops serving and releases the lock
  ApplicationInstance(const ApplicationInstance&) = delete;
  ApplicationInstance& operator=(const ApplicationInstance&) = delete;

  // The process's instance, which the application stops at termination.
  static ApplicationInstance& shared();

  // $XDG_RUNTIME_DIR/marquell when that is set, absolute and the socket path
  // in it fits a socket address, else /tmp/marquell-<uid>.
  static std::string defaultRuntimeFolder();
  // The socket for `libraryFolder` (already resolved to a real path).
  static std::string socketPath(const std::string& runtimeFolder, const std::string& libraryFolder);

  // Makes this process the host of `libraryFolder` (creating the folder),
  // or hands `handoff` to the host that is. Host: the lock is held and the
  // socket listens (serving starts with startServing). Failed: nothing is
  // held, and the message says why. A host that answers it is terminating is
  // waited for: this start becomes the next host when the lock comes free,
  // or hands over to the next host should another start become it first.
  // Only handing over is bounded in size; a start that becomes the host
  // keeps URLs of any length.
  InstanceClaim claim(const std::string& libraryFolder, const std::string& runtimeFolder, const Handoff& handoff,
                      const HandoffTimeouts& timeouts = {});

  // Host only: serves later starts on the "handoff" thread. Each message
  // accepted goes to `delivery` (default: its URL-open events, or the
  // application's reopen, on the main queue).
  void startServing(Delivery delivery = {});
  // Whether messages are accepted; a start told no waits for the lock.
  void setAccepting(bool accepting);
  bool isHost() const { return lockFd_ >= 0; }
  const std::string& socketPathForTesting() const { return socketPath_; }
  // Stops the thread and closes the socket and the lock. For tests.
  void stop();

 private:
  bool becomeHost(InstanceClaim& claim);
  void serve(Delivery delivery);

  HandoffTimeouts timeouts_;
  std::string socketPath_;
  int lockFd_ = -1;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  bool accepting_ = true;  // guarded by mutex_
};

}  // namespace ui
