#pragma once
// What the notification tests share: a private bus with the fake server, a
// centre on it, a delegate that records what the centre tells it, and a way
// to wait for the centre's completions while the main loop runs.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FakeNotificationServer.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "support/HostProcess.h"
#include "support/ScopedDBusDaemon.h"

namespace mqtest {

// Runs the main loop until the completion handed to `start` is called; its value.
template <typename T>
T awaitCompletion(const std::function<void(std::function<void(T)>)>& start) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  start([promise](T value) { promise->set_value(std::move(value)); });
  dispatch::MainLoop::runUntil(
      [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20);
  return future.get();
}

class RecordingNotificationDelegate : public notifications::UserNotificationCenterDelegate {
 public:
  unsigned presentationOptions = notifications::kPresentationOptionBanner | notifications::kPresentationOptionSound;

  void userNotificationCenterWillPresentNotification(notifications::UserNotificationCenter&,
                                                     const notifications::Notification& notification,
                                                     std::function<void(unsigned)> completion) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      presented_.push_back(notification.request.identifier);
    }
    completion(presentationOptions);
  }
  void userNotificationCenterDidReceiveNotificationResponse(notifications::UserNotificationCenter&,
                                                            const notifications::NotificationResponse& response,
                                                            std::function<void()> completion) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      responses_.push_back(response);
    }
    completion();
  }
  std::vector<notifications::NotificationResponse> responses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return responses_;
  }
  std::vector<std::string> presented() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return presented_;
  }
  bool waitForResponses(size_t count, double timeoutSeconds = 10) {
    return dispatch::MainLoop::runUntil([&] { return responses().size() >= count; }, timeoutSeconds);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<notifications::NotificationResponse> responses_;
  std::vector<std::string> presented_;
};

// Runs the main loop until the server has recorded `count` Notify calls.
inline bool waitForNotify(FakeNotificationServer& server, size_t count, double timeoutSeconds = 10) {
  return dispatch::MainLoop::runUntil([&] { return server.notifications().size() >= count; }, timeoutSeconds);
}

inline std::shared_ptr<notifications::UserNotificationCenter> makeCenter(
    const std::optional<std::string>& busAddress, const std::string& storeDirectory,
    dispatch::QueuePtr storeQueue = nullptr) {
  notifications::UserNotificationCenter::Options options;
  options.busAddress = busAddress;
  options.storeDirectory = storeDirectory;
  options.applicationName = "Marquell Test";
  options.storeQueue = std::move(storeQueue);
  return notifications::UserNotificationCenter::create(options);
}

// A serial queue that the test can hold, standing for a disk that does not
// answer: while held, the blocks handed to it wait, in order, until it is
// opened again. Its blocks run on a serial queue of its own.
class HeldQueue : public dispatch::Queue {
 public:
  HeldQueue() : dispatch::Queue("test.held-store") {}
  ~HeldQueue() override { open(); }

  void async(dispatch::Block block) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_) {
      inner_->async(std::move(block));
      return;
    }
    waiting_.push_back(std::move(block));
  }
  bool isCurrent() const override { return inner_->isCurrent(); }

  // From now on, blocks wait.
  void hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  // Lets the waiting blocks run, in order, and every later one at once.
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    for (auto& block : waiting_) inner_->async(std::move(block));
    waiting_.clear();
  }
  // How many blocks wait.
  size_t waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_.size();
  }

 private:
  mutable std::mutex mutex_;
  bool open_ = true;
  std::vector<dispatch::Block> waiting_;
  dispatch::QueuePtr inner_ = dispatch::createSerialQueue("test.held-store");
};

}  // namespace mqtest
