/*
 * ShellTest points XDG_DATA_HOME and XDG_CONFIG_HOME into a per-test temporary folder and reloads
 * user defaults from there. It installs fake network routes and clears the process-wide singletons
 * before and after each test, then puts the environment back as it was. LaunchedShellTest adds a
 * loaded bundle and a launch() that installs a new AppDelegate and finishes launching the shared
 * application, which can be called again within one test. The helpers read the shutdown journal
 * and the session state file back from the temporary folders.
 */
#pragma once
// A clean shell for each test: the Library and config folders in a temporary
// folder (journals, session state, user defaults), a fresh desktop model, no
// power-module instance, the termination barrier not started, and the manual
// clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "AppDelegate.h"
#include "MarquellJournal.h"
#include "MarquellPowerModule.h"
#include "TerminationBarrier.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AppleEventManager.h"
#include "platform/ui/Application.h"
#include "platform/ui/EventMonitor.h"
#include "platform/ui/Screen.h"
#include "support/FakeRouteSource.h"
#include "support/HostProcess.h"

namespace shelltest {

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saves the current values so TearDown can restore them; a variable that was not set is marked
    // by its absence from saved_.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      if (const char* v = std::getenv(name)) saved_[name] = v;
    }
    setenv("XDG_DATA_HOME", (dir_.path() + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_.path() + "/config").c_str(), 1);
    // Creates the shell's config folder under the new location before defaults are reloaded from
    // it.
    foundation::createDirectories(dir_.path() + "/config/marquell");
    foundation::UserDefaults::standard().reload();
    mqtest::useFakeRoutes(routes_);
    // Resets only after the environment has switched, so work drained by reset runs against the
    // temporary folders.
    reset();
  }
  void TearDown() override {
    // Resets while the temporary environment is still in place, then removes the test route source
    // factory and restores the variables.
    reset();
    net::setRouteSourceFactoryForTesting(nullptr);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      auto it = saved_.find(name);
      if (it != saved_.end()) {
        setenv(name, it->second.c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
    foundation::UserDefaults::standard().reload();
  }
  // Drains the main queue before and after clearing the singletons. Work left by the previous test
  // runs first, and work queued by the resets runs before the next step.
  static void reset() {
    dispatch::MainLoop::runUntilIdle();
    MarquellPowerModule::resetForTesting();
    TerminationBarrier::resetForTesting();
    ui::Application::shared().resetForTesting();
    ui::EventMonitor::removeAllMonitorsForTesting();
    ui::AppleEventManager::shared().removeAllHandlersForTesting();
    ui::Screen::resetForTesting();
    dispatch::MainLoop::runUntilIdle();
  }

  // The shutdown journal's texts, without their timestamps.
  std::vector<std::string> shutdownJournal() const {
    std::vector<std::string> out;
    auto text = foundation::readFile(foundation::joinPath(MarquellLogsDir(), kMarquellShutdownLogName));
    if (!text) return out;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
      // Drops everything up to and including the first space; "<stamp> terminate: x" gives
      // "terminate: x". A line with no space is kept whole, and a missing file gives an empty
      // vector.
      auto space = line.find(' ');
      out.push_back(space == std::string::npos ? line : line.substr(space + 1));
    }
    return out;
  }
  // nullopt when the session state file does not exist.
  std::optional<std::string> sessionState() const { return foundation::readFile(MarquellSessionStatePath()); }

  mqtest::TempDir dir_{"shell"};
  // The manual clock that tests advance by hand; it lives as long as the fixture.
  dispatch::ManualClock::Scope clock_;
  std::shared_ptr<mqtest::FakeRoutes> routes_ = std::make_shared<mqtest::FakeRoutes>();

 private:
  std::map<std::string, std::string> saved_;
};

// A shell launched in process as the platform launches it, with a small
// bundle whose component does nothing.
class LaunchedShellTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    mqtest::makeBundle(bundle_.path(), "AppRegistry.registerComponent('Marquell', () => () => null);");
    // ASSERT here stops the test before launch if the bundle fails to load.
    ASSERT_TRUE(foundation::Bundle::main().load(bundle_.path()));
  }
  void TearDown() override {
    // Invalidates any host before dropping the delegate, then lets the base reset the singletons
    // and restore the environment.
    if (delegate_ && delegate_->host()) delegate_->host()->invalidate();
    delegate_.reset();
    ShellTest::TearDown();
  }

  // Launches a fresh delegate; the main queue is not yet run.
  void launch(bool asLoginItem = false) {
    // A previous launch's host is invalidated before the delegate is replaced, so relaunching
    // within one test leaves a single live host.
    if (delegate_ && delegate_->host()) delegate_->host()->invalidate();
    delegate_ = std::make_shared<AppDelegate>();
    ui::Application::shared().setDelegate(delegate_);
    ui::Application::shared().setLaunchedAsLoginItem(asLoginItem);
    ui::Application::shared().finishLaunching();
  }

  mqtest::TempDir bundle_{"shell-bundle"};
  std::shared_ptr<AppDelegate> delegate_;
};

}  // namespace shelltest
