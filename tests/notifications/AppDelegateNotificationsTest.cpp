// The application delegate as the notification centre's delegate: the
// centre on a private bus with the fake server, the delegate made as the
// process entry makes it, and the notification module listening. A response
// reaches JavaScript as one payload with its keys in order; every response but
// a dismissal brings the main window forward. After termination, the centre's
// changes reach the disk before any other step, within a bound.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>

#include "AppDelegate.h"
#include "MarquellNotificationModule.h"
#include "NotificationTestSupport.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/SystemLog.h"
#include "platform/notifications/DeliveredNotificationStore.h"
#include "platform/notifications/PendingRequestStore.h"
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
  // The process's centre, afresh over `folder`, writing its files on `queue`.
  void useCenter(const std::string& folder, dispatch::QueuePtr queue) {
    UserNotificationCenter::setCurrentNotificationCenterForTesting(nullptr);
    center_.reset();
    center_ = mqtest::makeCenter(bus_.address(), folder, std::move(queue));
    UserNotificationCenter::setCurrentNotificationCenterForTesting(center_);
    delegate_->becomeNotificationCenterDelegate();
  }
  // Schedules a reminder an hour ahead as JavaScript would; with `settle`,
  // waits until its promise settles (once it is on disk).
  std::string remind(double occurrenceStartMs, bool settle = true) {
    auto settled = std::make_shared<std::atomic<bool>>(false);
    double fireAt = std::chrono::duration<double, std::milli>((dispatch::wallNow() + std::chrono::hours(1))
                                                                  .time_since_epoch()).count();
    module_->scheduleEventReminder(
        std::string("a"), std::string("e"), occurrenceStartMs, std::string("k"), fireAt, std::string("Standup"),
        std::string("soon"), [settled](const Value&) { *settled = true; },
        [settled](const std::string&, const std::string&, const std::optional<foundation::Error>&) { *settled = true; });
    if (settle) {
      EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return settled->load(); }, 10));
    }
    return *MarquellNotificationModule::reminderIdentifier(std::string("a"), std::string("e"), occurrenceStartMs,
                                                           std::string("k"));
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

// ---- after termination ----

// What an after-termination step found on disk when it ran.
struct OnDisk {
  std::atomic<bool> ran{false};
  std::vector<std::string> pending, delivered;
};

// Stands for the steps that end the process (the relaunch after an update
// replaces it): records what the centre's files hold then.
std::shared_ptr<OnDisk> recordDiskAfterTermination(const std::string& folder) {
  auto seen = std::make_shared<OnDisk>();
  AppDelegate::addAfterTerminationStep([seen, folder] {
    for (const auto& e : PendingRequestStore(folder).load()) seen->pending.push_back(e.request->identifier);
    for (const auto& d : DeliveredNotificationStore(folder).load())
      seen->delivered.push_back(d.notification.request.identifier);
    seen->ran = true;
  });
  return seen;
}

TEST_F(AppDelegateNotificationsTest, ACancelMadeAsJavaScriptFinishesIsOnDiskBeforeAnyOtherStepAfterTermination) {
  struct Case {
    std::string name;
    std::function<void(MarquellNotificationModule&)> cancel;
    std::vector<std::string> pending, delivered;  // on disk once the exit goes on
  };
  const std::string r1 = "marquell-event-a-e-1-k", r2 = "marquell-event-a-e-2-k", r3 = "marquell-event-a-e-3-k";
  std::vector<Case> cases = {
      {"one reminder",
       [](MarquellNotificationModule& m) {
         m.cancelEventReminder(std::string("a"), std::string("e"), 1.0, std::string("k"));
       },
       {r2, r3}, {"new-mail-42"}},
      {"every reminder", [](MarquellNotificationModule& m) { m.cancelAllEventReminders(); }, {}, {"new-mail-42"}},
      {"a mail", [](MarquellNotificationModule& m) { m.cancelMailNotification(std::string("42"), std::nullopt); },
       {r1, r2, r3}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto held = std::make_shared<mqtest::HeldQueue>();
    std::string folder = dir_.file("Notifications-" + std::to_string(&c - cases.data()));
    useCenter(folder, held);
    remind(1);
    remind(2);
    show("new-mail-42", std::nullopt);
    center_->flushForTesting();

    // The disk stops answering: the next write stays in flight, and the
    // cancel made behind it stays pending.
    held->hold();
    remind(3, /*settle*/ false);
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return held->waiting() == 1; }, 10));
    c.cancel(*module_);

    auto seen = recordDiskAfterTermination(folder);
    auto exited = std::async(std::launch::async, [] { AppDelegate::runAfterTerminationSteps(); });
    // Whatever fails below, the disk answers before `exited` is joined.
    std::shared_ptr<void> answering(nullptr, [held](void*) { held->open(); });
    // The exit waits for the write in flight (a second block behind it), or,
    // without that wait, has gone on already.
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return held->waiting() >= 2 || seen->ran; }, 10));
    held->open();
    ASSERT_EQ(exited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_TRUE(seen->ran);
    EXPECT_EQ(seen->pending, c.pending);
    EXPECT_EQ(seen->delivered, c.delivered);
  }
}

TEST_F(AppDelegateNotificationsTest, AWriteThatNeverEndsHoldsTheExitNoLongerThanThreeSeconds) {
  auto held = std::make_shared<mqtest::HeldQueue>();
  std::string folder = dir_.file("Notifications-held");
  useCenter(folder, held);
  std::string r1 = remind(1);
  held->hold();
  remind(2, /*settle*/ false);
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return held->waiting() == 1; }, 10));
  module_->cancelEventReminder(std::string("a"), std::string("e"), 1.0, std::string("k"));

  foundation::SystemLogCapture log;
  auto seen = recordDiskAfterTermination(folder);
  auto exited = std::async(std::launch::async, [] { AppDelegate::runAfterTerminationSteps(); });
  std::shared_ptr<void> answering(nullptr, [held](void*) { held->open(); });
  // The exit is waiting for the write in flight.
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return held->waiting() >= 2; }, 10));
  clock_->advance(AppDelegate::kNotificationWriteWaitAtExit - std::chrono::milliseconds(1));
  EXPECT_NE(exited.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_FALSE(seen->ran);
  clock_->advance(std::chrono::milliseconds(1));
  ASSERT_EQ(exited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_TRUE(seen->ran);
  EXPECT_EQ(seen->pending, std::vector<std::string>{r1});  // what had reached the disk, no more
  EXPECT_TRUE(log.contains("notifications: changes not yet on disk were left unwritten at exit"));

  // The disk answers after all: nothing was lost on the centre's side.
  held->open();
  center_->flushForTesting();
  std::vector<std::string> kept;
  for (const auto& e : PendingRequestStore(folder).load()) kept.push_back(e.request->identifier);
  EXPECT_EQ(kept, std::vector<std::string>{"marquell-event-a-e-2-k"});
}

}  // namespace
