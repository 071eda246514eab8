#pragma once
// A clean desktop for each menu bar test: user defaults (where the bar keeps
// the items' places) in a temporary folder, an empty status bar, one default
// screen, no monitors, a fresh pending store, the manual clock, and the
// host's application delegate holding the controller under test, as the
// launch leaves it.
#include <gtest/gtest.h>

#include <time.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "AppDelegate.h"
#include "MarquellMenuBarModule.h"
#include "MenuBarController.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/EventMonitor.h"
#include "platform/ui/Screen.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/StatusBarButton.h"
#include "support/HostProcess.h"
#include "support/ScopedTimeZone.h"

namespace menubartest {

using testsupport::ScopedTimeZone;

// A wall-clock instant from an ISO-8601 UTC text ("2026-10-24T10:00:00Z").
inline dispatch::WallTime utc(const char* iso) {
  std::tm tm{};
  strptime(iso, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return dispatch::WallTime(std::chrono::seconds(timegm(&tm)));
}

class MenuBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* saved = std::getenv("XDG_CONFIG_HOME")) savedConfig_ = saved;
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    foundation::createDirectories(dir_.path() + "/marquell");
    foundation::UserDefaults::standard().reload();
    reset();
    clock_.emplace();
    clock_->get()->setWallTime(utc("2026-03-14T12:00:00Z"));
    delegate_ = std::make_shared<AppDelegate>();
    ui::Application::shared().setDelegate(delegate_);
    controller_ = std::make_shared<MenuBarController>();
    delegate_->setMenuBarController(controller_);
  }
  void TearDown() override {
    if (controller_) controller_->closePopover();
    controller_.reset();
    delegate_.reset();
    reset();
    dispatch::MainLoop::runUntilIdle();
    clock_.reset();
    if (savedConfig_) setenv("XDG_CONFIG_HOME", savedConfig_->c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    foundation::UserDefaults::standard().reload();
  }
  static void reset() {
    ui::StatusBar::systemStatusBar().resetForTesting();
    ui::Application::shared().resetForTesting();
    ui::EventMonitor::removeAllMonitorsForTesting();
    ui::Screen::resetForTesting();
    MarquellMenuBarModule::resetPendingForTesting();
  }

  dispatch::ManualClock& clock() { return **clock_; }
  void advance(double seconds) { clock().advance(dispatch::secondsToNanos(seconds)); }

  std::shared_ptr<ui::StatusItem> tile() const { return controller_->statusItem(); }
  std::shared_ptr<ui::StatusItem> unread() const { return controller_->emailStatusItem(); }
  static ui::Rect frameOf(const std::shared_ptr<ui::StatusItem>& item) {
    auto window = item->button()->window();
    return window ? window->frame() : ui::Rect(-1, -1, -1, -1);
  }

  mqtest::TempDir dir_{"menubar"};
  std::optional<dispatch::ManualClock::Scope> clock_;
  std::shared_ptr<AppDelegate> delegate_;
  std::shared_ptr<MenuBarController> controller_;

 private:
  std::optional<std::string> savedConfig_;
};

}  // namespace menubartest
