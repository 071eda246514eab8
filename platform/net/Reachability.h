#pragma once
// Reachability of the default route: a target that reports, on the main
// thread, whether a default route exists (IPv4 or IPv6, so that a network with
// IPv6 only counts), and calls back when that changes. Backed by the kernel's
// routing tables over a netlink route socket; tests can put a route source of
// their own in place.
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace net {

using ReachabilityFlags = uint32_t;
// The one flag this layer reports.
inline constexpr ReachabilityFlags kReachabilityFlagsReachable = 1u << 1;

// Where knowledge of the routes comes from.
class RouteSource {
 public:
  virtual ~RouteSource() = default;
  // Starts watching: `changed` is called, on any thread and any number of
  // times, whenever the routes may have changed. False when watching cannot start.
  virtual bool start(std::function<void()> changed) = 0;
  // Stops watching; once it returns `changed` is not called any more.
  virtual void stop() = 0;
  // Whether a default route exists now; none when the routes cannot be read.
  virtual std::optional<bool> defaultRoutePresent() = 0;
};

// The kernel's routes over netlink; null when the sockets cannot be made
// (for example where netlink is not permitted).
std::unique_ptr<RouteSource> makeNetlinkRouteSource();

// Replaces how targets get their route source; a null factory restores
// netlink. A factory may answer null to act as a socket that cannot be made.
using RouteSourceFactory = std::function<std::unique_ptr<RouteSource>()>;
void setRouteSourceFactoryForTesting(RouteSourceFactory factory);

class Reachability : public std::enable_shared_from_this<Reachability> {
 public:
  // Called on the main thread, once for each change of the flags.
  using Callback = std::function<void(Reachability& target, ReachabilityFlags flags)>;

  // A target for `address`, which must be the IPv4 any-address (0.0.0.0): the
  // default route. Null for any other address or when no route source can be made.
  static std::shared_ptr<Reachability> createWithAddress(const struct sockaddr* address, socklen_t length);

  ~Reachability();

  // Sets (or with an empty callback clears) the change callback.
  bool setCallback(Callback callback);
  // Starts delivering changes on the main thread. False when the route source
  // cannot watch or the target is already scheduled. Main thread only.
  bool scheduleWithMainRunLoop();
  // Stops delivering; a change already on its way is dropped. Main thread only.
  void unscheduleFromMainRunLoop();
  // The current flags; false when the routes cannot be read. Main thread only.
  bool getFlags(ReachabilityFlags& flags);

  explicit Reachability(std::unique_ptr<RouteSource> source);

 private:
  void deliverChange();

  // Owned by the main thread, except `source_`'s watching, which calls back on its own thread.
  std::unique_ptr<RouteSource> source_;
  Callback callback_;
  bool scheduled_ = false;
  ReachabilityFlags lastFlags_ = 0;
  // Set by the watcher while a delivery waits on the main queue, so that a
  // burst of route messages costs one main-queue turn.
  std::shared_ptr<std::atomic<bool>> deliveryPending_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace net
