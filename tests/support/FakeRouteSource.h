#pragma once
// A route source for reachability tests: the test sets whether the default
// route exists and announces changes, from another thread as the kernel's
// watcher would.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/net/Reachability.h"

namespace mqtest {

struct FakeRoutes {
  std::mutex mutex;
  std::optional<bool> present = false;  // none: the routes cannot be read
  bool startFails = false;
  std::function<void()> changed;  // set while a source watches
  int starts = 0;
  int stops = 0;

  void setPresent(std::optional<bool> value) {
    std::lock_guard<std::mutex> lock(mutex);
    present = value;
  }
  // Calls the watcher's change callback on a thread of its own and waits for it.
  void announce() {
    std::function<void()> callback;
    {
      std::lock_guard<std::mutex> lock(mutex);
      callback = changed;
    }
    if (callback) std::thread(callback).join();
  }
  bool watched() {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<bool>(changed);
  }
};

class FakeRouteSource final : public net::RouteSource {
 public:
  explicit FakeRouteSource(std::shared_ptr<FakeRoutes> routes) : routes_(std::move(routes)) {}
  bool start(std::function<void()> changed) override {
    std::lock_guard<std::mutex> lock(routes_->mutex);
    if (routes_->startFails) return false;
    routes_->changed = std::move(changed);
    ++routes_->starts;
    return true;
  }
  void stop() override {
    std::lock_guard<std::mutex> lock(routes_->mutex);
    routes_->changed = nullptr;
    ++routes_->stops;
  }
  std::optional<bool> defaultRoutePresent() override {
    std::lock_guard<std::mutex> lock(routes_->mutex);
    return routes_->present;
  }

 private:
  std::shared_ptr<FakeRoutes> routes_;
};

// Makes every new reachability target use `routes` (null: a socket that cannot be made).
inline void useFakeRoutes(const std::shared_ptr<FakeRoutes>& routes) {
  net::setRouteSourceFactoryForTesting([routes]() -> std::unique_ptr<net::RouteSource> {
    if (!routes) return nullptr;
    return std::make_unique<FakeRouteSource>(routes);
  });
}

}  // namespace mqtest
