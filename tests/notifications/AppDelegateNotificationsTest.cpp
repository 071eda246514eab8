// The application delegate as the notification centre's delegate: the
// centre on a private bus with the fake server, the delegate made as the
// process entry makes it, and the notification module listening. A response
// reaches JavaScript as one payload with its keys in order; every response but
// a dismissal brings the main window forward.
#include <gtest/gtest.h>

#include <cmath>

#include "AppDelegate.h"
#include "MarquellNotificationModule.h"
#include "NotificationTestSupport.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "support/RecordingEventSink.h"

using namespace notifications;
using foundation::Value;
using mqtest::FakeNotificationServer;

namespace {

// The host's delegate with a main window of the test's own, in place of the
// one the JavaScript host would make.
class DelegateWithWindow : public AppDelegate {
 public:
  void useWindow(std::shared_ptr<ui::Window> window) { window_ = std::move(window); }
};

class AppDelegateNotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon could not be started";
    server_ = std::make_unique<FakeNotificationServer>(bus_.address());
    ASSERT_TRUE(server_->ok());
    center_ = mqtest::makeCenter(bus_.address(), dir_.file("Notifications"));
    UserNotificationCenter::setCurrentNotificationCenterForTesting(center_);
    {
      auto& store = MarquellPendingNotificationActionPayloads();
      std::lock_guard<std::recursive_mutex> lock(store.lock);
      store.payloads.clear();
    }
    ui::Application::shared().resetForTesting();
    window_ = ui::Window::create(ui::Rect(0, 0, 400, 300), 0);
    delegate_->useWindow(window_);
    delegate_->becomeNotificationCenterDelegate();
    module_->setEventSink(sink_);
  }
  void TearDown() override {
    module_->invalidate();
    UserNotificationCenter::setCurrentNotificationCenterForTesting(nullptr);
    center_.reset();
    ui::Application::shared().resetForTesting();
    dispatch::MainLoop::runUntilIdle();
  }

  // Shows a notification through the module and answers the server's id.
  uint32_t show(const std::string& identifier, std::optional<foundation::Object> data) {
    size_t before = server_->notifications().size();
    module_->showNotification(std::string("t"), std::string("b"), identifier, std::nullopt, std::move(data),
                              std::string("MAIL_NEW"), std::nullopt);
    EXPECT_TRUE(mqtest::waitForNotify(*server_, before + 1));
    return server_->notifications().back().id;
  }
  bool waitForEvents(size_t n) {
    return dispatch::MainLoop::runUntil([&] { return sink_->count("MarquellNotificationAction") >= n; }, 10);
  }

  dispatch::ManualClock::Scope clock_;
  testsupport::ScopedDBusDaemon bus_;
  mqtest::TempDir dir_;
  std::unique_ptr<FakeNotificationServer> server_;
  std::shared_ptr<UserNotificationCenter> center_;
  std::shared_ptr<DelegateWithWindow> delegate_ = std::make_shared<DelegateWithWindow>();
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<mqtest::RecordingEventSink> sink_ = std::make_shared<mqtest::RecordingEventSink>();
  std::shared_ptr<MarquellNotificationModule> module_ = std::make_shared<MarquellNotificationModule>();
};

TEST_F(AppDelegateNotificationsTest, ClickAndActionsBringTheWindowForwardADismissalDoesNot) {
  module_->addListener("MarquellNotificationAction");
  struct Case {
    std::string name;
    std::function<void(FakeNotificationServer&, uint32_t)> respond;
    std::string actionId;
    bool fronts;
  };
  std::vector<Case> cases = {
      {"click", [](FakeNotificationServer& s, uint32_t id) { s.click(id); },
       "com.apple.UNNotificationDefaultActionIdentifier", true},
      {"dismiss", [](FakeNotificationServer& s, uint32_t id) { s.emitNotificationClosed(id, 2); },
       "com.apple.UNNotificationDismissActionIdentifier", false},
      {"archive", [](FakeNotificationServer& s, uint32_t id) { s.emitActionInvoked(id, "ARCHIVE"); }, "ARCHIVE",
       true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    window_->orderOut();
    ui::Application::shared().deactivate();
    uint32_t id = show("new-mail-" + c.name, foundation::Object{{"emailId", c.name}, {"n", int(i)}});
    c.respond(*server_, id);
    ASSERT_TRUE(waitForEvents(i + 1));
    EXPECT_EQ(sink_->lines()[i], "MarquellNotificationAction {\"actionId\":\"" + c.actionId +
                                     "\",\"identifier\":\"new-mail-" + c.name + "\",\"data\":{\"emailId\":\"" +
                                     c.name + "\",\"n\":" + std::to_string(i) + "}}");
    EXPECT_EQ(ui::Application::shared().isActive(), c.fronts);
    EXPECT_EQ(window_->isVisible(), c.fronts);
    EXPECT_EQ(window_->isKeyWindow(), c.fronts);
  }
}

TEST_F(AppDelegateNotificationsTest, AClickBeforeJavaScriptListensIsDeliveredWhenItDoes) {
  uint32_t id = show("new-mail-7", std::nullopt);  // posted without user information
  server_->click(id);
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return window_->isVisible(); }, 10));
  EXPECT_TRUE(sink_->events().empty());
  module_->addListener("MarquellNotificationAction");
  ASSERT_EQ(sink_->lines(), std::vector<std::string>{
                                R"(MarquellNotificationAction {"actionId":"com.apple.UNNotificationDefaultActionIdentifier","identifier":"new-mail-7","data":{}})"});
}

TEST_F(AppDelegateNotificationsTest, WhileActiveANotificationShowsAsABannerWithSound) {
  ui::Application::shared().activateIgnoringOtherApps(true);
  show("new-mail-1", std::nullopt);
  EXPECT_EQ(server_->notifications()[0].hints.toJson(), R"({"sound-name":"message-new-instant"})");
  unsigned options = 0;
  delegate_->userNotificationCenterWillPresentNotification(*center_, Notification{},
                                                           [&](unsigned o) { options = o; });
  EXPECT_EQ(options, 18u);
}

TEST_F(AppDelegateNotificationsTest, AClickWhosePayloadHoldsNaNReachesJavaScriptOnce) {
  module_->addListener("MarquellNotificationAction");
  uint32_t id = show("new-mail-nan", foundation::Object{{"score", NAN}});
  server_->click(id);
  ASSERT_TRUE(waitForEvents(1));
  center_->flushForTesting();
  dispatch::MainLoop::runUntilIdle();
  ASSERT_EQ(sink_->count("MarquellNotificationAction"), 1u);
  EXPECT_EQ(sink_->events()[0].body["identifier"].asString(), "new-mail-nan");
  EXPECT_TRUE(window_->isVisible());
}

TEST_F(AppDelegateNotificationsTest, AClickOnTheLastRunsNotificationReachesJavaScriptButNotOneFromARestartedServer) {
  uint32_t earlier = show("new-mail-earlier", foundation::Object{{"emailId", "earlier"}});
  uint32_t other = show("new-mail-other", foundation::Object{{"emailId", "other"}});
  module_->invalidate();

  // The host quits, leaving its notifications on screen, and starts again.
  UserNotificationCenter::setCurrentNotificationCenterForTesting(nullptr);
  center_.reset();
  center_ = mqtest::makeCenter(bus_.address(), dir_.file("Notifications"));
  UserNotificationCenter::setCurrentNotificationCenterForTesting(center_);
  delegate_->becomeNotificationCenterDelegate();
  center_->flushForTesting();
  window_->orderOut();
  ui::Application::shared().deactivate();
  module_ = std::make_shared<MarquellNotificationModule>();
  module_->setEventSink(sink_);

  server_->click(earlier);
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return window_->isVisible(); }, 10));
  EXPECT_TRUE(ui::Application::shared().isActive());
  EXPECT_TRUE(window_->isKeyWindow());
  module_->addListener("MarquellNotificationAction");
  ASSERT_EQ(sink_->lines(), std::vector<std::string>{
                                R"(MarquellNotificationAction {"actionId":"com.apple.UNNotificationDefaultActionIdentifier","identifier":"new-mail-earlier","data":{"emailId":"earlier"}})"});

  // The server restarts; its ids start again, and the one it gives a new
  // notification is the id the last run's other notification had.
  server_.reset();
  server_ = std::make_unique<FakeNotificationServer>(bus_.address());
  ASSERT_TRUE(server_->ok());
  window_->orderOut();
  ui::Application::shared().deactivate();
  server_->click(other);  // from the new server: not the notification we showed under that id
  uint32_t fresh = show("new-mail-fresh", std::nullopt);
  EXPECT_EQ(fresh, earlier);
  server_->emitNotificationClosed(fresh, 2);
  ASSERT_TRUE(waitForEvents(2));
  center_->flushForTesting();
  dispatch::MainLoop::runUntilIdle();
  ASSERT_EQ(sink_->count("MarquellNotificationAction"), 2u);
  EXPECT_EQ(sink_->events()[1].body["identifier"].asString(), "new-mail-fresh");
  EXPECT_EQ(sink_->events()[1].body["actionId"].asString(), "com.apple.UNNotificationDismissActionIdentifier");
  EXPECT_FALSE(window_->isVisible());
  EXPECT_FALSE(ui::Application::shared().isActive());
}

}  // namespace
