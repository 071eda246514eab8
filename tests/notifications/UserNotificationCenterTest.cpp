// The notification centre against a fake org.freedesktop.Notifications
// server on a private bus: what each request sends, how the server's signals
// become responses, authorisation with and without a server or a bus, and
// calendar requests on the manual clock, kept across a restart.
#include "platform/notifications/UserNotificationCenter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "NotificationTestSupport.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Paths.h"
#include "platform/notifications/PendingRequestStore.h"
#include "platform/ui/Application.h"
#include "platform/ui/Workspace.h"

using namespace notifications;
using namespace std::chrono_literals;
using foundation::Error;
using foundation::Value;
using mqtest::awaitCompletion;
using mqtest::FakeNotificationServer;

namespace {

NotificationRequest immediate(const std::string& identifier, std::optional<NotificationSound> sound = std::nullopt,
                              const std::string& category = "", const std::string& body = "body") {
  NotificationRequest r;
  r.identifier = identifier;
  r.content.title = "Title " + identifier;
  r.content.body = body;
  r.content.sound = std::move(sound);
  r.content.categoryIdentifier = category;
  r.content.userInfo = Value::object({{"id", identifier}});
  return r;
}

NotificationRequest atMoment(const std::string& identifier, dispatch::WallTime moment) {
  NotificationRequest r = immediate(identifier, NotificationSound::defaultSound(), "REMINDER");
  auto components = Calendar::components(kCalendarUnitYear | kCalendarUnitMonth | kCalendarUnitDay |
                                             kCalendarUnitHour | kCalendarUnitMinute | kCalendarUnitSecond,
                                         moment);
  r.trigger = CalendarNotificationTrigger{*components, false};
  return r;
}

std::vector<std::string> identifiersOf(const std::vector<NotificationRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r.identifier);
  return out;
}

class UserNotificationCenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon could not be started";
    server_ = std::make_unique<FakeNotificationServer>(bus_.address());
    ASSERT_TRUE(server_->ok());
    ui::Application::shared().deactivate();
    start();
    center_->setNotificationCategories(
        {NotificationCategory{"MAIL", {{"REPLY", "Reply", kActionOptionForeground}, {"ARCHIVE", "Archive", 2}}, {}, 0},
         NotificationCategory{"REMINDER", {{"snooze-5", "Snooze 5 min", 0}}, {}, 0}});
  }
  void TearDown() override {
    center_.reset();
    dispatch::MainLoop::runUntilIdle();
  }

  // A centre on the private bus over the test's store; a second call is a restart.
  void start() {
    center_.reset();
    center_ = mqtest::makeCenter(bus_.address(), dir_.file("Notifications"));
    center_->setDelegate(delegate_);
    center_->flushForTesting();
  }

  // "ok", or the error the completion reported.
  std::string add(NotificationRequest request) {
    auto error = awaitCompletion<std::optional<Error>>(
        [&](auto done) { center_->addNotificationRequest(std::move(request), done); });
    return error ? "error: " + error->localizedDescription() : "ok";
  }
  std::vector<NotificationRequest> pending() {
    return awaitCompletion<std::vector<NotificationRequest>>(
        [&](auto done) { center_->getPendingNotificationRequestsWithCompletionHandler(done); });
  }
  // The id the server gave the n-th notification it was asked to show.
  uint32_t shownId(size_t n) {
    EXPECT_TRUE(mqtest::waitForNotify(*server_, n + 1));
    auto shown = server_->notifications();
    return n < shown.size() ? shown[n].id : 0;
  }

  dispatch::ManualClock::Scope clock_;
  testsupport::ScopedDBusDaemon bus_;
  mqtest::TempDir dir_;
  std::unique_ptr<FakeNotificationServer> server_;
  std::shared_ptr<UserNotificationCenter> center_;
  std::shared_ptr<mqtest::RecordingNotificationDelegate> delegate_ =
      std::make_shared<mqtest::RecordingNotificationDelegate>();
};

// ---- what a request sends ----

TEST_F(UserNotificationCenterTest, NotifyCarriesTheDefaultActionTheCategoryActionsAndTheSoundHint) {
  struct Case {
    std::optional<NotificationSound> sound;
    std::string category;
    std::vector<std::string> actions;
    std::string hints;
  };
  const std::vector<std::string> plain{"default", "Open"};
  const std::vector<std::string> mail{"default", "Open", "REPLY", "Reply", "ARCHIVE", "Archive"};
  std::vector<Case> cases = {
      {NotificationSound::defaultSound(), "", plain, R"({"sound-name":"message-new-instant"})"},
      {std::nullopt, "MAIL", mail, R"({"suppress-sound":true})"},
      {NotificationSound::soundNamed("bell"), "UNKNOWN", plain, R"({"sound-name":"bell"})"},
      {NotificationSound::soundNamed("../../etc/passwd"), "", plain, R"({"sound-name":"../../etc/passwd"})"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(add(immediate("n" + std::to_string(i), cases[i].sound, cases[i].category)), "ok");
    ASSERT_TRUE(mqtest::waitForNotify(*server_, i + 1));
    auto call = server_->notifications()[i];
    EXPECT_EQ(call.appName, "Marquell Test");
    EXPECT_EQ(call.summary, "Title n" + std::to_string(i));
    EXPECT_EQ(call.actions, cases[i].actions);
    EXPECT_EQ(call.hints.toJson(), cases[i].hints);  // a sound is only ever a name, never a file
    EXPECT_EQ(call.replacesId, 0u);
  }
}

TEST_F(UserNotificationCenterTest, BodyIsEscapedOnlyForServersThatReadMarkup) {
  const std::string text = "Tom & Jerry <b>bold</b> \"q\" 'a'";
  EXPECT_EQ(add(immediate("markup", std::nullopt, "", text)), "ok");
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 1));
  EXPECT_EQ(server_->notifications()[0].body, "Tom &amp; Jerry &lt;b&gt;bold&lt;/b&gt; &quot;q&quot; &apos;a&apos;");

  server_.reset();
  server_ = std::make_unique<FakeNotificationServer>(bus_.address(), std::vector<std::string>{"actions", "body"});
  ASSERT_TRUE(server_->ok());
  auto summary = text + " in the summary";
  auto request = immediate("plain", std::nullopt, "", text);
  request.content.title = summary;
  EXPECT_EQ(add(request), "ok");
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 1));
  EXPECT_EQ(server_->notifications()[0].body, text);
  EXPECT_EQ(server_->notifications()[0].summary, summary);
}

TEST_F(UserNotificationCenterTest, TextThatIsNotUtf8IsRepairedNotRefused) {
  auto request = immediate("bad", std::nullopt, "", std::string("ok \xff\xfe end"));
  request.content.title = std::string("t\xc3");
  EXPECT_EQ(add(request), "ok");
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 1));
  auto call = server_->notifications()[0];
  EXPECT_EQ(call.body.substr(0, 3), "ok ");
  EXPECT_EQ(call.body.substr(call.body.size() - 4), " end");
  EXPECT_EQ(call.summary.substr(0, 1), "t");
}

TEST_F(UserNotificationCenterTest, SameIdentifierReplacesTheShownNotification) {
  EXPECT_EQ(add(immediate("same")), "ok");
  uint32_t first = shownId(0);
  EXPECT_EQ(add(immediate("same")), "ok");
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 2));
  EXPECT_EQ(server_->notifications()[1].replacesId, first);
  auto delivered = awaitCompletion<std::vector<Notification>>(
      [&](auto done) { center_->getDeliveredNotificationsWithCompletionHandler(done); });
  ASSERT_EQ(delivered.size(), 1u);
}

TEST_F(UserNotificationCenterTest, WhileTheApplicationIsActiveTheDelegateDecidesHowItShows) {
  ui::Application::shared().activateIgnoringOtherApps(true);
  delegate_->presentationOptions = kPresentationOptionNone;
  EXPECT_EQ(add(immediate("hidden", NotificationSound::defaultSound())), "ok");
  delegate_->presentationOptions = kPresentationOptionBanner;  // no sound
  EXPECT_EQ(add(immediate("quiet", NotificationSound::defaultSound())), "ok");
  delegate_->presentationOptions = kPresentationOptionBanner | kPresentationOptionSound;
  EXPECT_EQ(add(immediate("loud", NotificationSound::defaultSound())), "ok");
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 2));
  auto shown = server_->notifications();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].summary, "Title quiet");
  EXPECT_EQ(shown[0].hints.toJson(), R"({"suppress-sound":true})");
  EXPECT_EQ(shown[1].summary, "Title loud");
  EXPECT_EQ(shown[1].hints.toJson(), R"({"sound-name":"message-new-instant"})");
  EXPECT_EQ(delegate_->presented(), (std::vector<std::string>{"hidden", "quiet", "loud"}));
  ui::Application::shared().deactivate();
}

// ---- responses ----

TEST_F(UserNotificationCenterTest, ServerSignalsBecomeResponsesWithTheRequest) {
  EXPECT_EQ(add(immediate("clicked")), "ok");
  EXPECT_EQ(add(immediate("replied", std::nullopt, "MAIL")), "ok");
  EXPECT_EQ(add(immediate("dismissed")), "ok");
  EXPECT_EQ(add(immediate("expired")), "ok");
  uint32_t clicked = shownId(0), replied = shownId(1), dismissed = shownId(2), expired = shownId(3);

  server_->click(clicked);                              // action, then the close servers send after it
  server_->emitActionInvoked(replied, "REPLY");
  server_->emitNotificationClosed(expired, 1);          // expiry: no response
  server_->emitNotificationClosed(dismissed, 2);        // closed by the user
  ASSERT_TRUE(delegate_->waitForResponses(3));
  auto responses = delegate_->responses();
  ASSERT_EQ(responses.size(), 3u);
  EXPECT_EQ(responses[0].actionIdentifier, kNotificationDefaultActionIdentifier);
  EXPECT_EQ(responses[0].notification.request.identifier, "clicked");
  EXPECT_EQ(responses[0].notification.request.content.userInfo.toJson(), R"({"id":"clicked"})");
  EXPECT_EQ(responses[1].actionIdentifier, "REPLY");
  EXPECT_EQ(responses[1].notification.request.identifier, "replied");
  EXPECT_EQ(responses[2].actionIdentifier, kNotificationDismissActionIdentifier);
  EXPECT_EQ(responses[2].notification.request.identifier, "dismissed");
}

TEST_F(UserNotificationCenterTest, SignalsFromOtherPeersUnknownIdsAndUnofferedActionsAreIgnored) {
  EXPECT_EQ(add(immediate("a", std::nullopt, "MAIL")), "ok");
  EXPECT_EQ(add(immediate("b")), "ok");
  uint32_t a = shownId(0), b = shownId(1);
  server_->emitActionInvokedFromImpostor(a, "default");
  server_->flush();
  server_->emitActionInvoked(999, "default");
  server_->emitActionInvoked(a, "SNOOZE");        // not an action of its category
  server_->emitActionInvoked(b, "REPLY");         // b has no category
  server_->emitActionInvoked(a, "ARCHIVE");       // the one real response
  ASSERT_TRUE(delegate_->waitForResponses(1));
  server_->emitNotificationClosed(b, 2);
  ASSERT_TRUE(delegate_->waitForResponses(2));
  auto responses = delegate_->responses();
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[0].notification.request.identifier, "a");
  EXPECT_EQ(responses[0].actionIdentifier, "ARCHIVE");
  EXPECT_EQ(responses[1].notification.request.identifier, "b");
  EXPECT_EQ(responses[1].actionIdentifier, kNotificationDismissActionIdentifier);
}

TEST_F(UserNotificationCenterTest, RemovingDeliveredNotificationsClosesThemWithoutAResponse) {
  EXPECT_EQ(add(immediate("keep")), "ok");
  EXPECT_EQ(add(immediate("drop")), "ok");
  uint32_t keep = shownId(0), drop = shownId(1);
  center_->removeDeliveredNotificationsWithIdentifiers({"drop", "never-shown"});
  ASSERT_TRUE(server_->waitForCloseCalls(1));
  EXPECT_EQ(server_->closeCalls(), std::vector<uint32_t>{drop});
  server_->emitNotificationClosed(drop, 2);  // too late: forgotten
  server_->emitNotificationClosed(keep, 2);
  ASSERT_TRUE(delegate_->waitForResponses(1));
  center_->flushForTesting();
  dispatch::MainLoop::runUntilIdle();
  ASSERT_EQ(delegate_->responses().size(), 1u);
  EXPECT_EQ(delegate_->responses()[0].notification.request.identifier, "keep");
}

// ---- authorisation ----

TEST_F(UserNotificationCenterTest, AuthorisedOnlyWhileAServerAnswersAndNeverHangsWithoutOne) {
  auto status = [&](const std::shared_ptr<UserNotificationCenter>& c) {
    return awaitCompletion<NotificationSettings>(
               [&](auto done) { c->getNotificationSettingsWithCompletionHandler(done); })
        .authorizationStatus;
  };
  auto request = [&](const std::shared_ptr<UserNotificationCenter>& c) {
    return awaitCompletion<std::pair<bool, std::optional<Error>>>([&](auto done) {
      c->requestAuthorizationWithOptions(7, [done](bool granted, std::optional<Error> e) { done({granted, e}); });
    });
  };
  EXPECT_EQ(status(center_), AuthorizationStatus::Authorized);
  auto granted = request(center_);
  EXPECT_TRUE(granted.first);
  EXPECT_FALSE(granted.second.has_value());

  server_.reset();  // a bus without a server
  auto noBus = mqtest::makeCenter(std::string("unix:path=/nonexistent/bus"), "");
  for (auto c : {center_, noBus}) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(status(c), AuthorizationStatus::Denied);
    auto answer = request(c);
    EXPECT_FALSE(answer.first);
    EXPECT_FALSE(answer.second.has_value());
    auto error = awaitCompletion<std::optional<Error>>(
        [&](auto done) { c->addNotificationRequest(immediate("unseen"), done); });
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->localizedDescription().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  }
}

// ---- calendar requests ----

TEST_F(UserNotificationCenterTest, CalendarRequestFiresAtItsWholeSecondOnTheWallClock) {
  auto start = dispatch::wallNow();
  auto moment = start + 90s + 700ms;  // the fraction is dropped: fires at +90 s
  EXPECT_EQ(add(atMoment("later", moment)), "ok");
  EXPECT_EQ(add(atMoment("other", start + 3600s)), "ok");
  EXPECT_EQ(identifiersOf(pending()), (std::vector<std::string>{"later", "other"}));

  clock_->advance(89900ms);
  center_->flushForTesting();
  dispatch::MainLoop::runUntilIdle();
  EXPECT_TRUE(server_->notifications().empty());
  clock_->advance(100ms);
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 1));
  EXPECT_EQ(server_->notifications()[0].summary, "Title later");
  EXPECT_EQ(server_->notifications()[0].actions,
            (std::vector<std::string>{"default", "Open", "snooze-5", "Snooze 5 min"}));
  EXPECT_EQ(identifiersOf(pending()), std::vector<std::string>{"other"});
}

TEST_F(UserNotificationCenterTest, WallClockJumpsAndWakesArmTheTriggersAgain) {
  auto start = dispatch::wallNow();
  EXPECT_EQ(add(atMoment("jump", start + 3600s)), "ok");
  EXPECT_EQ(add(atMoment("wake", start + 7200s)), "ok");

  // The wall clock jumps forward past the first moment; monotonic time did not move.
  clock_->setWallTime(start + 3601s);
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 1));
  EXPECT_EQ(server_->notifications()[0].summary, "Title jump");

  // Asleep past the second moment: only the wake tells the centre.
  clock_->sleep(3700s);
  center_->flushForTesting();
  dispatch::MainLoop::runUntilIdle();
  EXPECT_EQ(server_->notifications().size(), 1u);
  ui::Workspace::shared().notificationCenter().post(ui::kWorkspaceDidWakeNotification);
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 2));
  EXPECT_EQ(server_->notifications()[1].summary, "Title wake");
  EXPECT_TRUE(pending().empty());
}

TEST_F(UserNotificationCenterTest, RemovedOrReplacedCalendarRequestsDoNotFire) {
  auto start = dispatch::wallNow();
  EXPECT_EQ(add(atMoment("cancelled", start + 60s)), "ok");
  EXPECT_EQ(add(atMoment("moved", start + 60s)), "ok");
  EXPECT_EQ(add(atMoment("moved", start + 120s)), "ok");  // replaces the first "moved"
  center_->removePendingNotificationRequestsWithIdentifiers({"cancelled"});
  EXPECT_EQ(identifiersOf(pending()), std::vector<std::string>{"moved"});
  clock_->advance(60s);
  center_->flushForTesting();
  dispatch::MainLoop::runUntilIdle();
  EXPECT_TRUE(server_->notifications().empty());
  clock_->advance(60s);
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 1));
  EXPECT_EQ(server_->notifications()[0].summary, "Title moved");
}

TEST_F(UserNotificationCenterTest, CalendarRequestsAreKeptWithoutAServerAndCheckedWhenTheyFire) {
  server_.reset();
  auto start = dispatch::wallNow();
  EXPECT_EQ(add(atMoment("kept", start + 60s)), "ok");
  EXPECT_EQ(add(atMoment("past", start - 60s)), "ok");  // past at once: nobody to show it
  EXPECT_EQ(identifiersOf(pending()), std::vector<std::string>{"kept"});
  server_ = std::make_unique<FakeNotificationServer>(bus_.address());
  clock_->advance(60s);
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 1));
  EXPECT_EQ(server_->notifications()[0].summary, "Title kept");
}

TEST_F(UserNotificationCenterTest, PendingRequestsSurviveARestartAndOneDueMeanwhileFiresOnce) {
  auto t0 = dispatch::wallNow();
  auto request = atMoment("kept", t0 + 600s);
  request.content.threadIdentifier = "thread-1";
  request.content.userInfo = Value::object({{"kind", "calendar"}, {"n", 1.5}, {"list", Value::array({"x"})}});
  EXPECT_EQ(add(request), "ok");
  EXPECT_EQ(add(atMoment("due-while-down", t0 + 300s)), "ok");

  struct stat st;
  ASSERT_EQ(stat(dir_.file("Notifications").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(center_->storePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  center_.reset();
  clock_->setWallTime(t0 + 400s);  // the host was not running
  start();
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 1));
  EXPECT_EQ(server_->notifications()[0].summary, "Title due-while-down");
  auto kept = pending();
  ASSERT_EQ(identifiersOf(kept), std::vector<std::string>{"kept"});
  EXPECT_EQ(PendingRequestStore::encode(kept[0]).toJson(), PendingRequestStore::encode(request).toJson());

  // A second restart shows nothing again.
  start();
  center_->flushForTesting();
  dispatch::MainLoop::runUntilIdle();
  EXPECT_EQ(server_->notifications().size(), 1u);
  clock_->advance(200s);
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 2));
  EXPECT_EQ(server_->notifications()[1].summary, "Title kept");
}

TEST_F(UserNotificationCenterTest, AnUnreadableStoreIsMovedAsideAndNeverOverwritten) {
  center_.reset();
  std::string path = dir_.file("Notifications/pending-notifications.json");
  foundation::createDirectories(dir_.file("Notifications"), 0700);
  std::string damaged = R"([{"identifier":"x","title":)";
  ASSERT_TRUE(foundation::writeFileAtomically(path, damaged, 0600));
  start();
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(add(atMoment("fresh", dispatch::wallNow() + 60s)), "ok");

  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.file("Notifications")))
    if (entry.path().filename().string().find(".unreadable-") != std::string::npos) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(foundation::readFile(aside[0]), damaged);
  start();
  EXPECT_EQ(identifiersOf(pending()), std::vector<std::string>{"fresh"});
}

TEST_F(UserNotificationCenterTest, ACalendarTriggerThatNamesNoDateIsRefused) {
  NotificationRequest r = immediate("bad");
  r.trigger = CalendarNotificationTrigger{DateComponents{2026, 4, 31, 9, 0, 0}, false};
  EXPECT_NE(add(r), "ok");
  r.trigger = CalendarNotificationTrigger{DateComponents{std::nullopt, std::nullopt, std::nullopt, 9, 0, 0}, false};
  EXPECT_NE(add(r), "ok");
  EXPECT_TRUE(pending().empty());
}

}  // namespace
