/*
 * Gives each UI test a fresh desktop model. SetUp points XDG_CONFIG_HOME at a per-test temporary
 * folder, creates its marquell subfolder, reloads the standard user defaults and then clears
 * application, event-monitor, Apple-event and screen state. TearDown clears that state again and
 * only then restores the variable, so the defaults reload reads the earlier configuration. The
 * PrintTo overloads let gtest show rects, points and sizes in failure messages.
 */
#pragma once
// A clean desktop model for each test: user defaults in a temporary folder,
// no windows, menus, monitors or Apple-event handlers, one default screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AppleEventManager.h"
#include "platform/ui/Application.h"
#include "platform/ui/EventMonitor.h"
#include "platform/ui/Screen.h"
#include "support/HostProcess.h"

namespace ui {
inline void PrintTo(const Rect& r, std::ostream* os) {
  *os << "(" << r.minX() << ", " << r.minY() << ", " << r.width() << ", " << r.height() << ")";
}
inline void PrintTo(const Point& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
inline void PrintTo(const Size& s, std::ostream* os) { *os << s.width << " x " << s.height; }
}  // namespace ui

namespace uitest {

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string at once, because a pointer returned by getenv may be
    // invalidated by the setenv call that follows.
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    hadConfig_ = saved != nullptr;
    if (saved) savedConfig_ = saved;
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    foundation::createDirectories(dir_.path() + "/marquell");
    foundation::UserDefaults::standard().reload();
    reset();
  }
  void TearDown() override {
    reset();
    if (hadConfig_)
      setenv("XDG_CONFIG_HOME", savedConfig_.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    foundation::UserDefaults::standard().reload();
  }
  // Static, so it can run from both SetUp and TearDown.
  static void reset() {
    ui::Application::shared().resetForTesting();
    ui::EventMonitor::removeAllMonitorsForTesting();
    ui::AppleEventManager::shared().removeAllHandlersForTesting();
    ui::Screen::resetForTesting();
  }

  mqtest::TempDir dir_{"uicore"};

 private:
  bool hadConfig_ = false;
  std::string savedConfig_;
};

}  // namespace uitest
