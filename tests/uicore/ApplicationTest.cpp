// The shared application: launch with the current Apple event, termination
// answered now, never or later, reopen, activation notifications, Apple-event
// handlers, the Dock badge and the application icon.
#include "platform/ui/Application.h"

#include <cairo.h>

#include <vector>

#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/AppleEventManager.h"
#include "platform/ui/Image.h"
#include "platform/ui/Window.h"
#include "UiTestFixture.h"

using namespace ui;

namespace {

// Records what the application asks of its delegate: whether the launch carried the login-item
// parameter, how many times termination was asked, and the visible-windows flag of each reopen.
// Tests choose the termination answer by setting reply.
class Delegate : public ApplicationDelegate {
 public:
  void applicationDidFinishLaunching(const foundation::Notification&) override {
    const AppleEvent* e = AppleEventManager::shared().currentAppleEvent();
    // The current Apple event is read inside the launch callback because the launch test expects
    // it to be null again once run returns. A missing event and a missing parameter both give
    // false, through the null check and asBool(false).
    launchedAsLoginItem = e && e->paramForKeyword(keyAELaunchedAsLogInItem).asBool(false);
    // onLaunch is optional, and an empty function is skipped, so tests that never run the
    // application need not set it.
    if (onLaunch) onLaunch();
  }
  TerminateReply applicationShouldTerminate() override {
    // asked counts every consultation, so a test can check that the delegate is not asked again
    // once termination is under way.
    ++asked;
    return reply;
  }
  bool applicationShouldHandleReopen(bool hasVisibleWindows) override {
    // Each call is logged in order, so the reopen test can compare the whole sequence: false
    // before a window is shown, true after.
    reopens.push_back(hasVisibleWindows);
    return true;
  }
  std::function<void()> onLaunch;
  // Now is the default, so a plain terminate() proceeds without waiting unless a test picks Cancel
  // or Later.
  TerminateReply reply = TerminateReply::Now;
  int asked = 0;
  bool launchedAsLoginItem = false;
  std::vector<bool> reopens;
};

class ApplicationTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // A fresh delegate per test keeps asked, reopens and the launch flag from carrying over
    // between tests.
    delegate = std::make_shared<Delegate>();
    Application::shared().setDelegate(delegate);
    // The observer is registered under this, so TearDown can remove it by the same pointer; left
    // registered, a later notification would call the lambda on a destroyed fixture.
    foundation::NotificationCenter::defaultCenter().addObserver(
        this, kApplicationWillTerminateNotification, nullptr, [this](const auto&) { ++willTerminate; });
  }
  void TearDown() override {
    foundation::NotificationCenter::defaultCenter().removeObserver(this);
    UiTest::TearDown();
  }
  std::shared_ptr<Delegate> delegate;
  // Expected to be exactly one after a completed termination and zero when termination is
  // cancelled or refused.
  int willTerminate = 0;
};

TEST_F(ApplicationTest, RunDeliversTheLaunchWithTheLaunchEventAndEndsWithStatusZero) {
  for (bool loginItem : {false, true}) {
    // The shared application is reset between rounds so the second run starts fresh; the delegate
    // is then attached again for that round.
    Application::shared().resetForTesting();
    Application::shared().setDelegate(delegate);
    Application::shared().setLaunchedAsLoginItem(loginItem);
    // With Later, terminate() waits for an answer. The two tasks queued from the launch callback
    // run in order: the first asks, the second replies true while the question is pending. run()
    // then returns 0.
    delegate->reply = TerminateReply::Later;
    delegate->onLaunch = [] {
      dispatch::mainQueue()->async([] { Application::shared().terminate(); });
      dispatch::mainQueue()->async([] { Application::shared().replyToApplicationShouldTerminate(true); });
    };
    // Reset because the count from the first round would otherwise carry into the second.
    willTerminate = 0;
    EXPECT_EQ(Application::shared().run(), 0);
    EXPECT_EQ(delegate->launchedAsLoginItem, loginItem);
    EXPECT_EQ(willTerminate, 1);
    EXPECT_EQ(AppleEventManager::shared().currentAppleEvent(), nullptr);  // only during the launch
  }
}

TEST_F(ApplicationTest, TerminateHonoursCancelAndLater) {
  auto& app = Application::shared();
  // Cancel: terminate() asks and is refused. The reply that follows finds no pending question, so
  // the application still does not terminate.
  delegate->reply = TerminateReply::Cancel;
  app.terminate();
  EXPECT_FALSE(app.isTerminating());
  app.replyToApplicationShouldTerminate(true);  // no question pending: ignored
  EXPECT_FALSE(app.isTerminating());

  // Later followed by a refusing reply: no termination and no will-terminate notification.
  delegate->reply = TerminateReply::Later;
  app.terminate();
  EXPECT_TRUE(app.isAwaitingTerminationReply());
  app.replyToApplicationShouldTerminate(false);
  EXPECT_FALSE(app.isTerminating());
  EXPECT_EQ(willTerminate, 0);

  // The third question is answered true, so termination starts and the notification is posted
  // once.
  app.terminate();
  app.replyToApplicationShouldTerminate(true);
  EXPECT_TRUE(app.isTerminating());
  EXPECT_EQ(willTerminate, 1);
  app.terminate();  // once terminating, the delegate is not asked again
  // The three questions are the Cancel, the refused Later and the accepted Later; the fourth
  // terminate() is not counted.
  EXPECT_EQ(delegate->asked, 3);
  EXPECT_EQ(dispatch::MainLoop::run(), 0);  // the stop asked for ends the loop
}

TEST_F(ApplicationTest, ReopenActivationAndDockBadge) {
  auto& app = Application::shared();
  int active = 0;
  // The observer's owner is the local counter's address, so it can be removed before the counter
  // goes out of scope.
  foundation::NotificationCenter::defaultCenter().addObserver(&active, kApplicationDidBecomeActiveNotification, nullptr,
                                                              [&](const auto&) { ++active; });
  app.activateIgnoringOtherApps(true);
  // A second activation while already active must not post again; the count rises to 2 only after
  // deactivate().
  app.activateIgnoringOtherApps(true);
  EXPECT_TRUE(app.isActive());
  EXPECT_EQ(active, 1);
  app.deactivate();
  EXPECT_FALSE(app.isActive());
  app.activateIgnoringOtherApps(true);
  EXPECT_EQ(active, 2);
  foundation::NotificationCenter::defaultCenter().removeObserver(&active);

  auto w = Window::create(Rect(0, 0, 100, 100), WindowStyleMaskTitled);
  // This reopen happens before any window is shown, so the delegate is told false; the one after
  // makeKeyAndOrderFront is told true.
  EXPECT_TRUE(app.reopen());
  w->makeKeyAndOrderFront();
  EXPECT_TRUE(app.reopen());
  EXPECT_EQ(delegate->reopens, (std::vector<bool>{false, true}));

  app.dockTile().setBadgeLabel("3");
  EXPECT_EQ(app.dockTile().badgeLabel(), "3");
}

TEST_F(ApplicationTest, AppleEventHandlersByClassAndId) {
  auto& manager = AppleEventManager::shared();
  std::vector<std::string> urls;
  manager.setEventHandler(kInternetEventClass, kAEGetURL, [&](const AppleEvent& e, AppleEvent*) {
    urls.push_back(e.paramForKeyword(keyDirectObject).asString());
    EXPECT_EQ(manager.currentAppleEvent()->eventClass, kInternetEventClass);
  });
  EXPECT_TRUE(manager.dispatch(AppleEventManager::urlEvent("mailto:a@example.com")));
  AppleEvent other;
  other.eventClass = kCoreEventClass;
  other.eventID = fourCharCode("odoc");
  EXPECT_FALSE(manager.dispatch(other));
  EXPECT_EQ(urls, std::vector<std::string>{"mailto:a@example.com"});
  EXPECT_EQ(manager.currentAppleEvent(), nullptr);
  EXPECT_EQ(kInternetEventClass, 0x4755524Cu);  // 'GURL'
  EXPECT_TRUE(AppleEventManager::launchEvent(false).paramForKeyword(keyAELaunchedAsLogInItem).isUndefined());
}

TEST_F(ApplicationTest, ApplicationIconComesFromTheBundleWhenPresent) {
  auto& bundle = foundation::Bundle::main();
  std::string saved = bundle.bundlePath();
  mqtest::TempDir b("uicore-bundle");
  foundation::createDirectories(b.path() + "/Resources");
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 16);
  ASSERT_EQ(cairo_surface_write_to_png(surface, (b.path() + "/Resources/AppIcon.png").c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(surface);
  struct Case {
    const char* info;
    bool found;
  };
  for (Case c : {Case{R"({"CFBundleIconFile":"AppIcon"})", true}, Case{R"({"CFBundleIconFile":"AppIcon.png"})", true},
                 Case{R"({"CFBundleIconFile":"Missing"})", false}, Case{R"({"CFBundleIconFile":"../Resources/AppIcon.png"})", false},
                 Case{R"({})", false}}) {
    foundation::writeFileAtomically(b.path() + "/Info.json", c.info);
    ASSERT_TRUE(bundle.load(b.path()));
    auto path = Application::shared().applicationIconPath();
    EXPECT_EQ(path.has_value(), c.found) << c.info;
    if (path) {
      EXPECT_EQ(*path, b.path() + "/Resources/AppIcon.png");
    }
    auto image = Application::shared().applicationIconImage();
    EXPECT_EQ(image != nullptr, c.found) << c.info;
  }
  if (!saved.empty()) bundle.load(saved);
}

}  // namespace
