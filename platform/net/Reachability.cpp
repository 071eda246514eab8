#include "platform/net/Reachability.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/Queue.h"

namespace net {

namespace {

// Watches the IPv4 and IPv6 route groups on one netlink socket (on a thread of its own)
// and answers route dumps on another (on the caller's thread, the main thread).
// Both sockets are made at construction, so they belong to the network
// namespace of the thread that made the source.
class NetlinkRouteSource final : public RouteSource {
 public:
  static std::unique_ptr<NetlinkRouteSource> make() {
    auto source = std::unique_ptr<NetlinkRouteSource>(new NetlinkRouteSource);
    if (!source->open()) return nullptr;
    return source;
  }

  ~NetlinkRouteSource() override {
    stop();
    for (int fd : {monitorFd_, queryFd_, wakeFd_}) {
      if (fd >= 0) close(fd);
    }
  }

  bool start(std::function<void()> changed) override {
    if (watcher_.joinable()) return false;
    watcher_ = std::thread([this, changed = std::move(changed)] {
      dispatch::nameCurrentThread("net.reachability");
      watch(changed);
    });
    return true;
  }

  void stop() override {
    if (!watcher_.joinable()) return;
    uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof one);
    watcher_.join();
    uint64_t drained;
    (void)!read(wakeFd_, &drained, sizeof drained);
  }

  std::optional<bool> defaultRoutePresent() override {
    struct {
      nlmsghdr header;
      rtmsg route;
    } request;
    std::memset(&request, 0, sizeof request);
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = ++sequence_;
    request.route.rtm_family = AF_UNSPEC;  // both families

    sockaddr_nl kernel;
    std::memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    if (sendto(queryFd_, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) < 0)
      return std::nullopt;

    bool found = false;
    for (;;) {
      ssize_t n = recv(queryFd_, buffer_.data(), buffer_.size(), 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;  // includes the receive timeout
      }
      int left = static_cast<int>(n);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buffer_.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
        // Replies to an earlier dump that timed out are skipped.
        if (h->nlmsg_seq != sequence_) continue;
        if (h->nlmsg_type == NLMSG_DONE) return found;
        if (h->nlmsg_type == NLMSG_ERROR) return std::nullopt;
        if (h->nlmsg_type == RTM_NEWROUTE && isMainDefaultRoute(h)) found = true;
      }
    }
  }

 private:
  NetlinkRouteSource() : buffer_(64 * 1024) {}

  bool open() {
    monitorFd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    queryFd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (monitorFd_ < 0 || queryFd_ < 0 || wakeFd_ < 0) return false;

    sockaddr_nl groups;
    std::memset(&groups, 0, sizeof groups);
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (bind(monitorFd_, reinterpret_cast<sockaddr*>(&groups), sizeof groups) != 0) return false;

    // The kernel answers a dump at once; the timeout only bounds a broken socket.
    timeval timeout{2, 0};
    setsockopt(queryFd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return true;
  }

  // A unicast route of prefix length 0 in the main table. An IPv6 default
  // route counts as well, so that a network with IPv6 only is reachable.
  static bool isMainDefaultRoute(nlmsghdr* h) {
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return false;
    auto* route = static_cast<rtmsg*>(NLMSG_DATA(h));
    if (route->rtm_family != AF_INET && route->rtm_family != AF_INET6) return false;
    if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return false;
    uint32_t table = route->rtm_table;
    int attrLength = static_cast<int>(RTM_PAYLOAD(h));
    for (rtattr* a = RTM_RTA(route); RTA_OK(a, attrLength); a = RTA_NEXT(a, attrLength)) {
      if (a->rta_type == RTA_TABLE && RTA_PAYLOAD(a) >= sizeof(uint32_t)) std::memcpy(&table, RTA_DATA(a), 4);
    }
    return table == RT_TABLE_MAIN;
  }

  // The watcher thread: every readable burst of route messages (or an
  // overflow, which means messages were lost) counts as one possible change.
  void watch(const std::function<void()>& changed) {
    std::vector<char> scratch(64 * 1024);
    for (;;) {
      pollfd fds[2] = {{monitorFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!fds[0].revents) continue;
      bool any = false;
      bool broken = (fds[0].revents & POLLNVAL) != 0;
      while (!broken) {
        ssize_t n = recv(monitorFd_, scratch.data(), scratch.size(), MSG_DONTWAIT);
        if (n > 0 || (n < 0 && errno == ENOBUFS)) {
          any = true;
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Anything but "drained" would make poll report the socket forever.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) broken = true;
        break;
      }
      if (any) changed();
      if (broken) return;
    }
  }

  int monitorFd_ = -1;
  int queryFd_ = -1;
  int wakeFd_ = -1;
  uint32_t sequence_ = 0;
  std::vector<char> buffer_;  // dump replies; used on the querying thread only
  std::thread watcher_;
};

std::mutex& factoryMutex() {
  static auto* m = new std::mutex;
  return *m;
}

RouteSourceFactory& factorySlot() {
  static auto* slot = new RouteSourceFactory;
  return *slot;
}

std::unique_ptr<RouteSource> makeRouteSource() {
  RouteSourceFactory factory;
  {
    std::lock_guard<std::mutex> lock(factoryMutex());
    factory = factorySlot();
  }
  return factory ? factory() : makeNetlinkRouteSource();
}

}  // namespace

std::unique_ptr<RouteSource> makeNetlinkRouteSource() { return NetlinkRouteSource::make(); }

void setRouteSourceFactoryForTesting(RouteSourceFactory factory) {
  std::lock_guard<std::mutex> lock(factoryMutex());
  factorySlot() = std::move(factory);
}

std::shared_ptr<Reachability> Reachability::createWithAddress(const struct sockaddr* address, socklen_t length) {
  if (!address || length < static_cast<socklen_t>(sizeof(sockaddr_in)) || address->sa_family != AF_INET)
    return nullptr;
  sockaddr_in inet;
  std::memcpy(&inet, address, sizeof inet);
  if (inet.sin_addr.s_addr != htonl(INADDR_ANY)) return nullptr;
  auto source = makeRouteSource();
  if (!source) return nullptr;
  return std::make_shared<Reachability>(std::move(source));
}

Reachability::Reachability(std::unique_ptr<RouteSource> source) : source_(std::move(source)) {}

Reachability::~Reachability() {
  if (scheduled_) source_->stop();
}

bool Reachability::setCallback(Callback callback) {
  callback_ = std::move(callback);
  return true;
}

bool Reachability::scheduleWithMainRunLoop() {
  if (scheduled_) return false;
  ReachabilityFlags flags = 0;
  lastFlags_ = getFlags(flags) ? flags : 0;
  std::weak_ptr<Reachability> weak = weak_from_this();
  auto pending = deliveryPending_;
  // The watcher holds the target only weakly, so the target's last owner is
  // never the watcher thread (whose stop() the destructor joins).
  bool started = source_->start([weak, pending] {
    if (pending->exchange(true)) return;
    dispatch::mainQueue()->async([weak, pending] {
      pending->store(false);
      if (auto self = weak.lock()) self->deliverChange();
    });
  });
  if (!started) return false;
  scheduled_ = true;
  return true;
}

void Reachability::unscheduleFromMainRunLoop() {
  if (!scheduled_) return;
  scheduled_ = false;
  source_->stop();
}

bool Reachability::getFlags(ReachabilityFlags& flags) {
  auto present = source_->defaultRoutePresent();
  if (!present) return false;
  flags = *present ? kReachabilityFlagsReachable : 0;
  return true;
}

void Reachability::deliverChange() {
  if (!scheduled_ || !callback_) return;
  ReachabilityFlags flags = 0;
  if (!getFlags(flags) || flags == lastFlags_) return;
  lastFlags_ = flags;
  Callback callback = callback_;  // the callback may replace itself
  callback(*this, flags);
}

}  // namespace net
