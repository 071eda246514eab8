#include "platform/ui/Application.h"

#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Window.h"

namespace ui {

Application& Application::shared() {
  static auto* app = new Application;
  return *app;
}

int Application::run() {
  foundation::Notification launch{kApplicationDidFinishLaunchingNotification, this, {}};
  if (delegate_) delegate_->applicationDidFinishLaunching(launch);
  foundation::NotificationCenter::defaultCenter().post(kApplicationDidFinishLaunchingNotification, this);
  return dispatch::MainLoop::run();
}

void Application::terminate() {
  if (terminating_) return;
  TerminateReply reply = delegate_ ? delegate_->applicationShouldTerminate() : TerminateReply::Now;
  switch (reply) {
    case TerminateReply::Now: finishTermination(); break;
    case TerminateReply::Cancel: break;
    case TerminateReply::Later: awaitingReply_ = true; break;
  }
}

void Application::replyToApplicationShouldTerminate(bool shouldTerminate) {
  if (!awaitingReply_) return;
  awaitingReply_ = false;
  if (shouldTerminate) finishTermination();
}

void Application::finishTermination() {
  terminating_ = true;
  foundation::NotificationCenter::defaultCenter().post(kApplicationWillTerminateNotification, this);
  dispatch::MainLoop::stop(0);
}

std::vector<std::shared_ptr<Window>> Application::windows() const {
  std::vector<std::shared_ptr<Window>> out;
  for (const auto& w : windows_)
    if (auto s = w.lock()) out.push_back(s);
  return out;
}

void Application::addWindow(const std::shared_ptr<Window>& window) {
  std::erase_if(windows_, [](const std::weak_ptr<Window>& w) { return w.expired(); });
  windows_.push_back(window);
}

}  // namespace ui
