// The "MarquellMenuBar" module as JavaScript reaches it through the module
// registry: its methods on the main queue, the controller found through the
// application's delegate, and the pending store that keeps unread-item clicks
// and the stuck tile until JavaScript listens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MenuBarTestFixture.h"
#include "reactnative/RCTModuleRegistry.h"
#include "support/RecordingEventSink.h"

using menubartest::MenuBarTest;

namespace {

// Each event the module sends reaches the sink as one line of its name and body; both events here
// carry an empty object, so the tests compare whole lines.
const std::string kClicked = "MarquellMenuBarEmailStatusClicked {}";
const std::string kObscured = "MarquellMenuBarTileObscured {}";
using Lines = std::vector<std::string>;

class MarquellMenuBarModuleTest : public MenuBarTest {
 protected:
  // The registry and its module are destroyed first, while the controller and delegate of the base
  // fixture still exist.
  void TearDown() override {
    registry_.reset();
    MenuBarTest::TearDown();
  }
  // Calls a method as JavaScript would and lets the main queue run it.
  std::optional<std::string> call(const std::string& method, std::vector<foundation::Value> args = {}) {
    auto error = registry_->invoke("MarquellMenuBar", method, std::move(args));
    dispatch::MainLoop::runUntilIdle();
    return error;
  }
  // Adds one listener per event, two in all.
  void listen() {
    ASSERT_FALSE(call("addListener", {"MarquellMenuBarEmailStatusClicked"}));
    ASSERT_FALSE(call("addListener", {"MarquellMenuBarTileObscured"}));
  }
  // The count of 2 undoes both listeners that listen() added.
  void stopListening() { ASSERT_FALSE(call("removeListeners", {2})); }
  // The count is set first because the unread item is shown only for a positive count (7 shows it,
  // -5 hides it below), and a click needs a visible button.
  void clickUnread() {
    controller_->setMenuBarBadgeCount(2);
    ASSERT_TRUE(unread()->button()->performClick());
  }
  // A screen whose notch the tile sits under, with nothing to hide.
  void stickTheTile() {
    // A single 1512 by 982 screen with a 200 by 32 notch, plus an item of another application,
    // then 0.35 s of fixture time, is the setup after which the module reports the tile as
    // obscured.
    ui::Screen::Description d;
    d.frame = ui::Rect(0, 0, 1512, 982);
    d.notch = ui::Size{200, 32};
    ui::Screen::setScreensForTesting({std::make_shared<ui::Screen>(d)});
    ui::StatusBar::systemStatusBar().addItemOfOtherApplicationForTesting(700, 0.0);
    advance(0.35);
  }

  std::shared_ptr<mqtest::RecordingEventSink> sink_ = std::make_shared<mqtest::RecordingEventSink>();
  std::unique_ptr<rn::RCTModuleRegistry> registry_ = std::make_unique<rn::RCTModuleRegistry>(sink_);
};

// Three clicks become a pending count of 3, and the tile becomes a pending flag. All of them reach
// the sink only once listen() has run, clicks first, and the pending store is then empty.
TEST_F(MarquellMenuBarModuleTest, EventsRaisedBeforeJavaScriptListensArriveWhenItStarts) {
  controller_->installStatusItem();
  for (int i = 0; i < 3; ++i) clickUnread();
  stickTheTile();
  EXPECT_EQ(MarquellMenuBarModule::pendingEmailStatusClickCount(), 3);
  EXPECT_TRUE(MarquellMenuBarModule::pendingTileObscured());
  // The module exists but nobody listens yet: still nothing.
  ASSERT_TRUE(registry_->moduleForName("MarquellMenuBar"));
  EXPECT_TRUE(sink_->lines().empty());

  listen();
  EXPECT_EQ(sink_->lines(), (Lines{kClicked, kClicked, kClicked, kObscured}));
  EXPECT_EQ(MarquellMenuBarModule::pendingEmailStatusClickCount(), 0);
  EXPECT_FALSE(MarquellMenuBarModule::pendingTileObscured());

  // Listening again later replays nothing.
  stopListening();
  listen();
  // Still the four lines from the replay, because the pending store was emptied when it was
  // delivered.
  EXPECT_EQ(sink_->lines().size(), 4u);
}

TEST_F(MarquellMenuBarModuleTest, EventsRaisedWhileListeningArriveAtOnceAndLeaveNothingBehind) {
  controller_->installStatusItem();
  listen();
  clickUnread();
  EXPECT_EQ(sink_->lines(), Lines{kClicked});
  EXPECT_EQ(MarquellMenuBarModule::pendingEmailStatusClickCount(), 0);
  stickTheTile();
  EXPECT_EQ(sink_->lines(), (Lines{kClicked, kObscured}));
  EXPECT_FALSE(MarquellMenuBarModule::pendingTileObscured());

  // After JavaScript stops listening clicks wait again.
  stopListening();
  clickUnread();
  EXPECT_EQ(sink_->lines().size(), 2u);
  EXPECT_EQ(MarquellMenuBarModule::pendingEmailStatusClickCount(), 1);
  listen();
  EXPECT_EQ(sink_->lines(), (Lines{kClicked, kObscured, kClicked}));
}

// The steps run in order and some checks depend on earlier steps: the -5 step expects the blink
// started just before it to stop, and closePopover dereferences the popover that openPopover
// created.
TEST_F(MarquellMenuBarModuleTest, MethodsDriveTheControllerOnTheMainQueue) {
  controller_->installStatusItem();
  struct Step {
    const char* method;
    std::vector<foundation::Value> args;
    std::function<bool()> done;
  };
  for (const Step& s : std::vector<Step>{
           {"setMenuBarBadgeCount", {7}, [&] { return unread()->isVisible() && controller_->emailBadgeCount() == 7; }},
           {"blinkMenuBarBadge", {}, [&] { return controller_->isBlinking(); }},
           {"setMenuBarBadgeCount", {-5}, [&] { return !unread()->isVisible() && !controller_->isBlinking(); }},
           {"setImminentEventFlag", {true}, [&] { return !tile()->button()->image()->isTemplate(); }},
           {"openPopover", {}, [&] { return controller_->popover() && controller_->popover()->isShown(); }},
           {"closePopover", {}, [&] { return !controller_->popover()->isShown(); }},
           {"setCalendarVisible", {false}, [&] { return !tile()->isVisible(); }},
           {"setCalendarVisible", {true}, [&] { return tile()->isVisible(); }},
           {"openMainWindow", {}, [&] { return ui::Application::shared().isActive(); }},
       }) {
    EXPECT_FALSE(call(s.method, s.args)) << s.method;
    EXPECT_TRUE(s.done()) << s.method;
  }
}

TEST_F(MarquellMenuBarModuleTest, WithoutAControllerOnlyTheMainWindowAndQuitDoAnything) {
  controller_->installStatusItem();
  // Once the delegate no longer reaches the controller, each method still returns no error, but
  // the controller keeps its initial zero count, its unset flag and no popover.
  delegate_->setMenuBarController(nullptr);
  for (const char* method : {"setImminentEventFlag", "setCalendarVisible"})
    EXPECT_FALSE(call(method, {true})) << method;
  EXPECT_FALSE(call("setMenuBarBadgeCount", {4}));
  for (const char* method : {"blinkMenuBarBadge", "openPopover", "closePopover"}) EXPECT_FALSE(call(method)) << method;
  EXPECT_EQ(controller_->emailBadgeCount(), 0);
  EXPECT_FALSE(controller_->imminentFlag());
  EXPECT_FALSE(controller_->popover());
  EXPECT_FALSE(call("openMainWindow"));
  EXPECT_TRUE(ui::Application::shared().isActive());
}

// A delegate that records the terminate request and refuses it.
struct RecordingDelegate : ui::ApplicationDelegate {
  int terminateRequests = 0;
  ui::TerminateReply applicationShouldTerminate() override {
    ++terminateRequests;
    return ui::TerminateReply::Cancel;
  }
};

TEST_F(MarquellMenuBarModuleTest, QuitAsksTheApplicationToTerminateThroughItsDelegate) {
  auto recording = std::make_shared<RecordingDelegate>();
  ui::Application::shared().setDelegate(recording);
  EXPECT_FALSE(call("quitApp"));
  EXPECT_EQ(recording->terminateRequests, 1);
  EXPECT_FALSE(ui::Application::shared().isTerminating());
  // Nor does anything else need a controller or an application delegate of the host.
  EXPECT_FALSE(call("setMenuBarBadgeCount", {3}));
  EXPECT_FALSE(call("openMainWindow"));
}

// Each wrongly typed argument gives an error whose text contains the method's name, and the checks
// after the loop show that the badge, the flag and the tile were left untouched.
TEST_F(MarquellMenuBarModuleTest, WronglyTypedArgumentsAreTypeErrorsAndCallNothing) {
  controller_->installStatusItem();
  struct Case {
    const char* method;
    std::vector<foundation::Value> args;
  };
  for (const Case& c : std::vector<Case>{{"setMenuBarBadgeCount", {"5"}},
                                         {"setMenuBarBadgeCount", {foundation::Value::null()}},
                                         {"setImminentEventFlag", {1}},
                                         {"setCalendarVisible", {"no"}}}) {
    auto error = call(c.method, c.args);
    ASSERT_TRUE(error) << c.method;
    EXPECT_NE(error->find(c.method), std::string::npos) << *error;
  }
  EXPECT_EQ(controller_->emailBadgeCount(), 0);
  EXPECT_FALSE(controller_->imminentFlag());
  EXPECT_TRUE(tile()->isVisible());
}

}  // namespace
