#pragma once
// The shared application: its delegate, its windows, and termination that
// asks the delegate first.
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"

namespace ui {

class Window;

enum class TerminateReply { Cancel = 0, Now = 1, Later = 2 };

// Notification names posted on the default notification centre.
inline constexpr const char* kApplicationWillTerminateNotification = "NSApplicationWillTerminateNotification";
inline constexpr const char* kApplicationDidFinishLaunchingNotification = "NSApplicationDidFinishLaunchingNotification";

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual void applicationDidFinishLaunching(const foundation::Notification& note) {}
  virtual TerminateReply applicationShouldTerminate() { return TerminateReply::Now; }
  virtual bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
};

class Application {
 public:
  static Application& shared();

  std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }

  // Delivers the launch to the delegate and runs the main loop until the
  // application terminates; answers the exit status.
  int run();
  // Asks the delegate; terminates now, never, or when the delegate replies.
  void terminate();
  void replyToApplicationShouldTerminate(bool shouldTerminate);
  bool isTerminating() const { return terminating_; }

  std::vector<std::shared_ptr<Window>> windows() const;
  void addWindow(const std::shared_ptr<Window>& window);

 private:
  Application() = default;
  void finishTermination();

  std::shared_ptr<ApplicationDelegate> delegate_;
  std::vector<std::weak_ptr<Window>> windows_;
  bool awaitingReply_ = false;
  bool terminating_ = false;
};

}  // namespace ui
