// The notification centre against a fake org.freedesktop.Notifications
// server on a private bus: what each request sends, how the server's signals
// become responses, authorisation with and without a server or a bus, and
// calendar requests on the manual clock, kept across a restart.
#include "platform/notifications/UserNotificationCenter.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/types.h>

#include <filesystem>

#include "NotificationTestSupport.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/Paths.h"
#include "platform/notifications/DeliveredNotificationStore.h"
#include "platform/notifications/PendingRequestStore.h"
#include "platform/foundation/SystemLog.h"
#include "platform/ui/Application.h"
#include "platform/ui/Workspace.h"
#include "support/ScopedTimeZone.h"

using namespace notifications;
using namespace std::chrono_literals;
using foundation::Error;
using foundation::Value;
using mqtest::awaitCompletion;
using mqtest::FakeNotificationServer;

namespace {

// Builds a request with no trigger, titled "Title " plus the identifier, whose userInfo {"id":
// identifier} lets the response tests check that the request handed back is the one that was sent.
// Without a sound the centre sends a suppress-sound hint, and an empty category gives only the
// default "Open" action.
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

// A calendar request for the whole second of `moment`. Splitting into year to second drops any
// fraction, so a moment at +90.7 s names +90 s. It plays the default sound and carries the
// REMINDER category that SetUp registers. The split is dereferenced without a check, so `moment`
// must be one the calendar can split.
NotificationRequest atMoment(const std::string& identifier, dispatch::WallTime moment) {
  NotificationRequest r = immediate(identifier, NotificationSound::defaultSound(), "REMINDER");
  auto components = Calendar::components(kCalendarUnitYear | kCalendarUnitMonth | kCalendarUnitDay |
                                             kCalendarUnitHour | kCalendarUnitMinute | kCalendarUnitSecond,
                                         moment);
  r.trigger = CalendarNotificationTrigger{*components, false};
  return r;
}

// Identifiers in their order, for comparing what the centre reports with an expected list.
std::vector<std::string> identifiersOf(const std::vector<NotificationRequest>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r.identifier);
  return out;
}
// The same for loaded store entries; each entry's request is dereferenced without a check.
std::vector<std::string> identifiersOf(const std::vector<PendingRequestStore::Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.request->identifier);
  return out;
}

// One private dbus-daemon, a fake server on it, a temporary store folder and a centre with the
// recording delegate, all on the manual clock.
class UserNotificationCenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test talks to this bus, so nothing further can run without it.
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon could not be started";
    server_ = std::make_unique<FakeNotificationServer>(bus_.address());
    ASSERT_TRUE(server_->ok());
    // The shared application outlives a single test, and one test activates it; each test
    // therefore starts from the inactive state.
    ui::Application::shared().deactivate();
    start();
    // MAIL offers REPLY and ARCHIVE, and REMINDER offers snooze-5. They are set after start(), so
    // a later start() in the same test finds them only if the centre kept them; the
    // kept-across-launches test relies on that.
    center_->setNotificationCategories(
        {NotificationCategory{"MAIL", {{"REPLY", "Reply", kActionOptionForeground}, {"ARCHIVE", "Archive", 2}}, {}, 0},
         NotificationCategory{"REMINDER", {{"snooze-5", "Snooze 5 min", 0}}, {}, 0}});
  }
  void TearDown() override {
    // The centre is released first and the loop drained, so no block it queued runs after the
    // server, folder or bus are gone.
    center_.reset();
    dispatch::MainLoop::runUntilIdle();
  }

  // A centre on the private bus over the test's store; a second call is a restart.
  void start() {
    // The old centre is released before the new one opens the same folder, so two centres never
    // hold the store at once.
    center_.reset();
    center_ = mqtest::makeCenter(bus_.address(), dir_.file("Notifications"));
    // delegate_ is shared across restarts, so responses recorded before a start() are still in its
    // lists after it.
    center_->setDelegate(delegate_);
    // Waits until the new centre has read its store, so pending() and Notify counts after start()
    // already include what was kept.
    center_->flushForTesting();
  }

  // "ok", or the error the completion reported.
  std::string add(NotificationRequest request) {
    // The request is moved inside the lambda, which runs while awaitCompletion is still on this
    // stack frame, so the capture by reference is live.
    auto error = awaitCompletion<std::optional<Error>>(
        [&](auto done) { center_->addNotificationRequest(std::move(request), done); });
    // An error's description is kept in the result, so a failing EXPECT_EQ against "ok" shows why.
    return error ? "error: " + error->localizedDescription() : "ok";
  }
  std::vector<NotificationRequest> pending() {
    return awaitCompletion<std::vector<NotificationRequest>>(
        [&](auto done) { center_->getPendingNotificationRequestsWithCompletionHandler(done); });
  }
  // The id the server gave the n-th notification it was asked to show.
  uint32_t shownId(size_t n) {
    // Counts from zero: n = 0 waits for one Notify call. If too few arrive, 0 is returned and the
    // failed EXPECT has already marked the test.
    EXPECT_TRUE(mqtest::waitForNotify(*server_, n + 1));
    auto shown = server_->notifications();
    return n < shown.size() ? shown[n].id : 0;
  }
  // The store's files that were moved aside.
  std::vector<std::string> movedAside() {
    std::vector<std::string> aside;
    // Moved-aside files keep the store's name followed by ".unreadable-", as the FIFO test's
    // prefix check on the full path shows.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.file("Notifications")))
      if (entry.path().filename().string().find(".unreadable-") != std::string::npos) aside.push_back(entry.path());
    return aside;
  }

  // Declared first, so destroyed last: the manual clock stays in place while the centre, server
  // and bus are torn down.
  dispatch::ManualClock::Scope clock_;
  // The bus outlives server_ and center_, which are declared after it and therefore destroyed
  // before it.
  testsupport::ScopedDBusDaemon bus_;
  mqtest::TempDir dir_;
  std::unique_ptr<FakeNotificationServer> server_;
  std::shared_ptr<UserNotificationCenter> center_;
  std::shared_ptr<mqtest::RecordingNotificationDelegate> delegate_ =
      std::make_shared<mqtest::RecordingNotificationDelegate>();
};

// ---- what a request sends ----

TEST_F(UserNotificationCenterTest, NotifyCarriesTheDefaultActionTheCategoryActionsAndTheSoundHint) {
  // Per case: the sound, the category, the actions Notify must carry as identifier/label pairs,
  // and the exact hints JSON.
  struct Case {
    std::optional<NotificationSound> sound;
    std::string category;
    std::vector<std::string> actions;
    std::string hints;
  };
  // Every notification offers "default" labelled "Open"; MAIL appends its pairs in the order
  // registered in SetUp.
  const std::vector<std::string> plain{"default", "Open"};
  const std::vector<std::string> mail{"default", "Open", "REPLY", "Reply", "ARCHIVE", "Archive"};
  // "UNKNOWN" is not registered, so it gets only the plain actions. The path-like name is passed
  // through unchanged as a sound-name hint, not as a file.
  std::vector<Case> cases = {
      {NotificationSound::defaultSound(), "", plain, R"({"sound-name":"message-new-instant"})"},
      {std::nullopt, "MAIL", mail, R"({"suppress-sound":true})"},
      {NotificationSound::soundNamed("bell"), "UNKNOWN", plain, R"({"sound-name":"bell"})"},
      {NotificationSound::soundNamed("../../etc/passwd"), "", plain, R"({"sound-name":"../../etc/passwd"})"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(add(immediate("n" + std::to_string(i), cases[i].sound, cases[i].category)), "ok");
    // Each add is shown at once, so after case i the server has recorded i + 1 calls.
    ASSERT_TRUE(mqtest::waitForNotify(*server_, i + 1));
    auto call = server_->notifications()[i];
    EXPECT_EQ(call.appName, "Marquell Test");
    EXPECT_EQ(call.summary, "Title n" + std::to_string(i));
    EXPECT_EQ(call.actions, cases[i].actions);
    EXPECT_EQ(call.hints.toJson(), cases[i].hints);  // a sound is only ever a name, never a file
    // Each case uses a new identifier, so nothing is replaced.
    EXPECT_EQ(call.replacesId, 0u);
  }
}

TEST_F(UserNotificationCenterTest, BodyIsEscapedOnlyForServersThatReadMarkup) {
  // Holds all five characters that markup escaping touches.
  const std::string text = "Tom & Jerry <b>bold</b> \"q\" 'a'";
  EXPECT_EQ(add(immediate("markup", std::nullopt, "", text)), "ok");
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 1));
  // The server built with default arguments reads markup, so each of the five characters is turned
  // into its entity.
  EXPECT_EQ(server_->notifications()[0].body, "Tom &amp; Jerry &lt;b&gt;bold&lt;/b&gt; &quot;q&quot; &apos;a&apos;");

  server_.reset();
  // This server advertises only "actions" and "body", without markup, so the body is sent as
  // given.
  server_ = std::make_unique<FakeNotificationServer>(bus_.address(), std::vector<std::string>{"actions", "body"});
  ASSERT_TRUE(server_->ok());
  auto summary = text + " in the summary";
  auto request = immediate("plain", std::nullopt, "", text);
  request.content.title = summary;
  EXPECT_EQ(add(request), "ok");
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 1));
  EXPECT_EQ(server_->notifications()[0].body, text);
  // The summary is not escaped; this server checks that it arrives exactly as set.
  EXPECT_EQ(server_->notifications()[0].summary, summary);
}

TEST_F(UserNotificationCenterTest, TextThatIsNotUtf8IsRepairedNotRefused) {
  // Bytes that are not valid UTF-8 in the body and title. Only the ASCII ends are checked, so
  // whatever replaces the bad bytes is left free.
  auto request = immediate("bad", std::nullopt, "", std::string("ok \xff\xfe end"));
  request.content.title = std::string("t\xc3");
  // The request is still accepted rather than refused.
  EXPECT_EQ(add(request), "ok");
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 1));
  auto call = server_->notifications()[0];
  EXPECT_EQ(call.body.substr(0, 3), "ok ");
  EXPECT_EQ(call.body.substr(call.body.size() - 4), " end");
  EXPECT_EQ(call.summary.substr(0, 1), "t");
}

TEST_F(UserNotificationCenterTest, SameIdentifierReplacesTheShownNotification) {
  EXPECT_EQ(add(immediate("same")), "ok");
  // The id the server handed out for the first "same" is what the second Notify must name to
  // replace it.
  uint32_t first = shownId(0);
  EXPECT_EQ(add(immediate("same")), "ok");
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 2));
  EXPECT_EQ(server_->notifications()[1].replacesId, first);
  auto delivered = awaitCompletion<std::vector<Notification>>(
      [&](auto done) { center_->getDeliveredNotificationsWithCompletionHandler(done); });
  // Replacing keeps one delivered record for the identifier, not two.
  ASSERT_EQ(delivered.size(), 1u);
}

TEST_F(UserNotificationCenterTest, WhileTheApplicationIsActiveTheDelegateDecidesHowItShows) {
  // While active, the delegate's options decide per request: none hides it, a banner alone strips
  // the sound, a banner plus sound plays it.
  ui::Application::shared().activateIgnoringOtherApps(true);
  delegate_->presentationOptions = kPresentationOptionNone;
  EXPECT_EQ(add(immediate("hidden", NotificationSound::defaultSound())), "ok");
  delegate_->presentationOptions = kPresentationOptionBanner;  // no sound
  EXPECT_EQ(add(immediate("quiet", NotificationSound::defaultSound())), "ok");
  delegate_->presentationOptions = kPresentationOptionBanner | kPresentationOptionSound;
  EXPECT_EQ(add(immediate("loud", NotificationSound::defaultSound())), "ok");
  // Only two of the three requests are sent, because "hidden" is never handed to the server.
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 2));
  auto shown = server_->notifications();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].summary, "Title quiet");
  EXPECT_EQ(shown[0].hints.toJson(), R"({"suppress-sound":true})");
  EXPECT_EQ(shown[1].summary, "Title loud");
  EXPECT_EQ(shown[1].hints.toJson(), R"({"sound-name":"message-new-instant"})");
  // The delegate is asked for every request, including the one it hid.
  EXPECT_EQ(delegate_->presented(), (std::vector<std::string>{"hidden", "quiet", "loud"}));
  // The application is shared beyond this fixture, so it is put back to inactive.
  ui::Application::shared().deactivate();
}

// ---- responses ----

TEST_F(UserNotificationCenterTest, ServerSignalsBecomeResponsesWithTheRequest) {
  EXPECT_EQ(add(immediate("clicked")), "ok");
  EXPECT_EQ(add(immediate("replied", std::nullopt, "MAIL")), "ok");
  EXPECT_EQ(add(immediate("dismissed")), "ok");
  EXPECT_EQ(add(immediate("expired")), "ok");
  // shownId waits for each index in turn, so all four ids are known before any signal is sent.
  uint32_t clicked = shownId(0), replied = shownId(1), dismissed = shownId(2), expired = shownId(3);

  // A click sends ActionInvoked and then the NotificationClosed that servers send after it; that
  // close must not produce a second response.
  server_->click(clicked);                              // action, then the close servers send after it
  server_->emitActionInvoked(replied, "REPLY");
  // Reason 1 (expiry) produces no response. Reason 2, sent for "dismissed", becomes the dismiss
  // action, which makes three responses in all.
  server_->emitNotificationClosed(expired, 1);          // expiry: no response
  server_->emitNotificationClosed(dismissed, 2);        // closed by the user
  ASSERT_TRUE(delegate_->waitForResponses(3));
  auto responses = delegate_->responses();
  ASSERT_EQ(responses.size(), 3u);
  // A click on "default" is reported as the default action identifier, with the original request
  // and its userInfo.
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
  // Same id and action as a real click, but from another peer on the bus; the flush sends it
  // before the real server's signals below.
  server_->emitActionInvokedFromImpostor(a, "default");
  server_->flush();
  server_->emitActionInvoked(999, "default");
  server_->emitActionInvoked(a, "SNOOZE");        // not an action of its category
  server_->emitActionInvoked(b, "REPLY");         // b has no category
  server_->emitActionInvoked(a, "ARCHIVE");       // the one real response
  // ARCHIVE comes first in the responses, so the impostor signal, unknown id 999, SNOOZE and b's
  // REPLY all produced nothing.
  ASSERT_TRUE(delegate_->waitForResponses(1));
  // A close from the real server for b is still honoured after the ignored signals.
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
  // "never-shown" has no server id, so only one CloseNotification call is made.
  center_->removeDeliveredNotificationsWithIdentifiers({"drop", "never-shown"});
  ASSERT_TRUE(server_->waitForCloseCalls(1));
  EXPECT_EQ(server_->closeCalls(), std::vector<uint32_t>{drop});
  // After the removal the centre has forgotten this id, so the close that follows gives no
  // response; the close for keep still becomes a dismiss.
  server_->emitNotificationClosed(drop, 2);  // too late: forgotten
  server_->emitNotificationClosed(keep, 2);
  ASSERT_TRUE(delegate_->waitForResponses(1));
  // Drains every pending block, so a late response for drop would already be recorded before the
  // count is checked.
  center_->flushForTesting();
  dispatch::MainLoop::runUntilIdle();
  ASSERT_EQ(delegate_->responses().size(), 1u);
  EXPECT_EQ(delegate_->responses()[0].notification.request.identifier, "keep");
}

// ---- authorisation ----

TEST_F(UserNotificationCenterTest, AuthorisedOnlyWhileAServerAnswersAndNeverHangsWithoutOne) {
  // Reads the authorisation status through the settings completion, on the main loop.
  auto status = [&](const std::shared_ptr<UserNotificationCenter>& c) {
    return awaitCompletion<NotificationSettings>(
               [&](auto done) { c->getNotificationSettingsWithCompletionHandler(done); })
        .authorizationStatus;
  };
  // Passes options 7 and folds the two completion arguments into one pair.
  auto request = [&](const std::shared_ptr<UserNotificationCenter>& c) {
    return awaitCompletion<std::pair<bool, std::optional<Error>>>([&](auto done) {
      c->requestAuthorizationWithOptions(7, [done](bool granted, std::optional<Error> e) { done({granted, e}); });
    });
  };
  EXPECT_EQ(status(center_), AuthorizationStatus::Authorized);
  auto granted = request(center_);
  EXPECT_TRUE(granted.first);
  EXPECT_FALSE(granted.second.has_value());

  // The bus stays up with no one owning the notification name.
  server_.reset();  // a bus without a server
  // A centre on a bus address that cannot be reached, with an empty store directory.
  auto noBus = mqtest::makeCenter(std::string("unix:path=/nonexistent/bus"), "");
  // Both the serverless bus and the unreachable one must report Denied, refuse authorisation
  // without an error, and fail an add with a description.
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
    // All three answers, for each centre, within 4 s, so no call waits out a long bus timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  }
}

// ---- calendar requests ----

TEST_F(UserNotificationCenterTest, CalendarRequestFiresAtItsWholeSecondOnTheWallClock) {
  auto start = dispatch::wallNow();
  // +90.7 s is split to +90 s, so the request is due at +90 s and not at +90.7 s.
  auto moment = start + 90s + 700ms;  // the fraction is dropped: fires at +90 s
  EXPECT_EQ(add(atMoment("later", moment)), "ok");
  EXPECT_EQ(add(atMoment("other", start + 3600s)), "ok");
  EXPECT_EQ(identifiersOf(pending()), (std::vector<std::string>{"later", "other"}));

  // At +89.9 s nothing is due yet; the flush and drain make sure an early firing would already
  // show.
  clock_->advance(89900ms);
  center_->flushForTesting();
  dispatch::MainLoop::runUntilIdle();
  EXPECT_TRUE(server_->notifications().empty());
  // +0.1 s more reaches +90 s exactly.
  clock_->advance(100ms);
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 1));
  EXPECT_EQ(server_->notifications()[0].summary, "Title later");
  // The default action plus REMINDER's snooze-5, from the categories set in SetUp.
  EXPECT_EQ(server_->notifications()[0].actions,
            (std::vector<std::string>{"default", "Open", "snooze-5", "Snooze 5 min"}));
  // A fired request leaves the pending list; the later one stays.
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
  // "cancelled" is removed and the first "moved" is replaced by one at +120 s, so nothing is due
  // at +60 s.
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

TEST_F(UserNotificationCenterTest, ARequestDueWhileNoServerAnswersIsKeptAndShownWhenOneAppears) {
  // With no server, adds are still accepted and kept.
  server_.reset();
  auto start = dispatch::wallNow();
  EXPECT_EQ(add(atMoment("kept", start + 60s)), "ok");
  EXPECT_EQ(add(atMoment("later", start + 7200s)), "ok");
  EXPECT_EQ(identifiersOf(pending()), (std::vector<std::string>{"kept", "later"}));
  // At +60 s "kept" falls due with no server, so it stays pending both in memory and on disk.
  clock_->advance(60s);  // due, and nobody to show it
  center_->flushForTesting();
  dispatch::MainLoop::runUntilIdle();
  EXPECT_EQ(identifiersOf(pending()), (std::vector<std::string>{"kept", "later"}));
  auto kept = PendingRequestStore(dir_.file("Notifications")).load();
  EXPECT_EQ(identifiersOf(kept), (std::vector<std::string>{"kept", "later"}));  // still on disk

  // "kept" is now one hour overdue, within the 24-hour window, so the new server shows it as soon
  // as it appears.
  clock_->advance(3600s);  // an hour later a server appears on the bus
  server_ = std::make_unique<FakeNotificationServer>(bus_.address());
  ASSERT_TRUE(server_->ok());
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 1));
  EXPECT_EQ(server_->notifications()[0].summary, "Title kept");
  EXPECT_EQ(identifiersOf(pending()), std::vector<std::string>{"later"});
  center_->flushForTesting();
  // Once it is shown, the entry is also gone from the file after the flush.
  EXPECT_EQ(identifiersOf(PendingRequestStore(dir_.file("Notifications")).load()), std::vector<std::string>{"later"});
}

TEST_F(UserNotificationCenterTest, ARequestWaitingForAServerIsDroppedOnceItsMomentIsMoreThan24HoursAgo) {
  server_.reset();
  foundation::SystemLogCapture log;
  auto start = dispatch::wallNow();
  // Due at +60 s with no server, so it waits.
  EXPECT_EQ(add(atMoment("stale", start + 60s)), "ok");
  clock_->advance(60s);
  center_->flushForTesting();
  dispatch::MainLoop::runUntilIdle();
  EXPECT_EQ(identifiersOf(pending()), std::vector<std::string>{"stale"});
  // It is now 24 h 1 s overdue when the server appears, one second past the window.
  clock_->advance(24h + 1s);
  server_ = std::make_unique<FakeNotificationServer>(bus_.address());
  ASSERT_TRUE(server_->ok());
  // The drop is only seen in the log; the wait ends as soon as the line appears.
  ASSERT_TRUE(dispatch::MainLoop::runUntil(
      [&] { return log.contains("stale was dropped: it fell due more than 24 hours ago"); }, 10));
  center_->flushForTesting();
  dispatch::MainLoop::runUntilIdle();
  // A dropped request is neither shown nor kept pending.
  EXPECT_TRUE(server_->notifications().empty());
  EXPECT_TRUE(pending().empty());
}

TEST_F(UserNotificationCenterTest, PendingRequestsSurviveARestartAndOneDueMeanwhileFiresOnce) {
  auto t0 = dispatch::wallNow();
  auto request = atMoment("kept", t0 + 600s);
  // A thread identifier and userInfo with a number and an array, so the round trip through the
  // file covers more than strings.
  request.content.threadIdentifier = "thread-1";
  request.content.userInfo = Value::object({{"kind", "calendar"}, {"n", 1.5}, {"list", Value::array({"x"})}});
  EXPECT_EQ(add(request), "ok");
  EXPECT_EQ(add(atMoment("due-while-down", t0 + 300s)), "ok");

  // The folder is readable only by its owner (0700) and the store file likewise (0600).
  struct stat st;
  ASSERT_EQ(stat(dir_.file("Notifications").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(center_->storePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  center_.reset();
  // The wall clock is set to +400 s while no centre runs, so "due-while-down" at +300 s is missed
  // and caught up at launch.
  clock_->setWallTime(t0 + 400s);  // the host was not running
  start();
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 1));
  EXPECT_EQ(server_->notifications()[0].summary, "Title due-while-down");
  auto kept = pending();
  ASSERT_EQ(identifiersOf(kept), std::vector<std::string>{"kept"});
  // The kept request encodes exactly as the one that was added, so every field survived the file.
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
  // Cut off in the middle of an object, so the file does not parse at all.
  std::string damaged = R"([{"identifier":"x","title":)";
  ASSERT_TRUE(foundation::writeFileAtomically(path, damaged, 0600));
  start();
  EXPECT_TRUE(pending().empty());
  // A later write goes to a new file; the damaged one was moved aside first, byte for byte.
  EXPECT_EQ(add(atMoment("fresh", dispatch::wallNow() + 60s)), "ok");

  auto aside = movedAside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(foundation::readFile(aside[0]), damaged);
  // The new file is read back after a restart.
  start();
  EXPECT_EQ(identifiersOf(pending()), std::vector<std::string>{"fresh"});

  // One entry of two unreadable: the other is kept, and written afresh even
  // when nothing changes before the next launch.
  center_.reset();
  // One valid entry and one object that is no request. The readable one is kept, and the second
  // start still finds it, because the file was rewritten at launch.
  foundation::Value mixed = foundation::Value::array(
      {PendingRequestStore::encode(atMoment("readable", dispatch::wallNow() + 3600s)), Value::object({{"x", 1}})});
  ASSERT_TRUE(foundation::writeFileAtomically(path, mixed.toJson(), 0600));
  start();
  EXPECT_EQ(identifiersOf(pending()), std::vector<std::string>{"readable"});
  start();
  EXPECT_EQ(identifiersOf(pending()), std::vector<std::string>{"readable"});
}

TEST_F(UserNotificationCenterTest, ACalendarTriggerThatNamesNoDateIsRefused) {
  NotificationRequest r = immediate("bad");
  // April has 30 days, so the 31st names no date.
  r.trigger = CalendarNotificationTrigger{DateComponents{2026, 4, 31, 9, 0, 0}, false};
  EXPECT_NE(add(r), "ok");
  // Only a time of day, with no year, month or day.
  r.trigger = CalendarNotificationTrigger{DateComponents{std::nullopt, std::nullopt, std::nullopt, 9, 0, 0}, false};
  EXPECT_NE(add(r), "ok");
  // A date the calendar names but the wall clock cannot hold.
  r.trigger = CalendarNotificationTrigger{DateComponents{3000, 1, 1, 9, 0, 0}, false};
  EXPECT_NE(add(r), "ok");
  // Refused requests are not kept either.
  EXPECT_TRUE(pending().empty());
}

// The wall clock counts nanoseconds in 64 bits: about 292 years either side
// of 1970, to the second from 1677-09-21T00:12:44Z to 2262-04-11T23:47:16Z.
TEST(CalendarTest, ComponentsNameOnlyMomentsTheWallClockCanHold) {
  // Fixes the time zone so the components read as UTC seconds.
  testsupport::ScopedTimeZone utc("UTC");
  struct Case {
    DateComponents components;
    std::optional<int64_t> seconds;
  };
  // 2^63 − 1 ns is 9223372036.85… s, so the last whole second is 9223372036 (23:47:16) and one
  // more is out. −2^63 ns is −9223372036.85… s, so −9223372036 is the earliest second and the one
  // before it is out.
  const Case cases[] = {
      {{2262, 4, 11, 23, 47, 16}, 9223372036},
      {{2262, 4, 11, 23, 47, 17}, std::nullopt},
      {{1677, 9, 21, 0, 12, 44}, -9223372036},
      {{1677, 9, 21, 0, 12, 43}, std::nullopt},
      {{3000, 1, 1, 0, 0, 0}, std::nullopt},
      {{1000000, 1, 1, 0, 0, 0}, std::nullopt},
      {{-1000000, 1, 1, 0, 0, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Every case has a year, so the dereference always has a value.
    SCOPED_TRACE(*c.components.year);
    auto date = Calendar::dateFromComponents(c.components);
    // A date exists exactly when the case expects seconds.
    ASSERT_EQ(date.has_value(), c.seconds.has_value());
    if (date) {
      EXPECT_EQ(date->time_since_epoch(), std::chrono::seconds(*c.seconds));
    }
  }
}

}  // namespace

namespace {

// ---- kept across launches ----

TEST_F(UserNotificationCenterTest, ARequestShownAtLaunchCarriesTheActionsOfTheCategoriesKeptFromTheLastRun) {
  auto t0 = dispatch::wallNow();
  // Due at +300 s; the wall clock is moved to +400 s while no centre runs.
  EXPECT_EQ(add(atMoment("caught-up", t0 + 300s)), "ok");
  center_.reset();
  clock_->setWallTime(t0 + 400s);  // the host was not running
  // No categories are set in this run, so the actions below can only come from the ones kept in
  // the last run.
  start();                         // nothing registers categories this time
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 1));
  EXPECT_EQ(server_->notifications()[0].summary, "Title caught-up");
  EXPECT_EQ(server_->notifications()[0].actions,
            (std::vector<std::string>{"default", "Open", "snooze-5", "Snooze 5 min"}));

  // A later registration replaces the kept set, for this run and the next.
  center_->setNotificationCategories({NotificationCategory{"REMINDER", {{"snooze-1", "Snooze 1 min", 0}}, {}, 0}});
  start();
  auto categories = awaitCompletion<std::vector<NotificationCategory>>(
      [&](auto done) { center_->getNotificationCategoriesWithCompletionHandler(done); });
  ASSERT_EQ(categories.size(), 1u);
  ASSERT_EQ(categories[0].actions.size(), 1u);
  EXPECT_EQ(categories[0].actions[0].identifier, "snooze-1");
  EXPECT_EQ(categories[0].actions[0].title, "Snooze 1 min");
}

TEST_F(UserNotificationCenterTest, ResponsesToAnEarlierRunsNotificationsArriveOnlyFromTheServerThatShowedThem) {
  EXPECT_EQ(add(immediate("earlier", std::nullopt, "MAIL")), "ok");
  EXPECT_EQ(add(immediate("gone-with-server")), "ok");
  uint32_t earlier = shownId(0), goneWithServer = shownId(1);

  // The restart keeps the server and its on-screen notifications; the centre finds "earlier" again
  // from what it kept, userInfo included.
  start();  // the host restarts; the notifications stay on screen
  server_->emitActionInvoked(earlier, "REPLY");
  ASSERT_TRUE(delegate_->waitForResponses(1));
  auto first = delegate_->responses()[0];
  EXPECT_EQ(first.actionIdentifier, "REPLY");
  EXPECT_EQ(first.notification.request.identifier, "earlier");
  EXPECT_EQ(first.notification.request.content.userInfo.toJson(), R"({"id":"earlier"})");

  // The server restarts and hands out its ids afresh: its id for "gone-with-server" is not ours.
  server_.reset();
  server_ = std::make_unique<FakeNotificationServer>(bus_.address());
  ASSERT_TRUE(server_->ok());
  EXPECT_EQ(add(immediate("new")), "ok");
  uint32_t fresh = shownId(0);
  // Signals for goneWithServer come from the new server, not the one that showed it, so neither is
  // answered.
  server_->emitActionInvoked(goneWithServer, "default");
  server_->emitNotificationClosed(goneWithServer, 2);
  server_->click(fresh);
  // Only the click on "new" adds a response, making two with the REPLY before.
  ASSERT_TRUE(delegate_->waitForResponses(2));
  center_->flushForTesting();
  dispatch::MainLoop::runUntilIdle();
  auto responses = delegate_->responses();
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(responses[1].notification.request.identifier, "new");
  auto delivered = awaitCompletion<std::vector<Notification>>(
      [&](auto done) { center_->getDeliveredNotificationsWithCompletionHandler(done); });
  // Both of the first server's notifications are forgotten, and "new" leaves the delivered list
  // once answered.
  EXPECT_TRUE(delivered.empty());  // the first server's are forgotten, "new" was answered
}

TEST_F(UserNotificationCenterTest, AKeptNotificationIsAnsweredOnlyOnItsBusAndByItsServer) {
  EXPECT_EQ(add(immediate("probe")), "ok");
  shownId(0);
  center_->flushForTesting();
  // The flush made the delivered record reach disk; it names this bus and the server's unique
  // name.
  auto kept = DeliveredNotificationStore(dir_.file("Notifications")).load();
  ASSERT_EQ(kept.size(), 1u);
  const std::string busId = kept[0].busId, server = kept[0].server;
  EXPECT_FALSE(busId.empty());
  EXPECT_EQ(server, server_->uniqueName());

  struct Case {
    std::string identifier, busId, server;
    uint32_t id;
    bool answered;
  };
  // Three records differ from the real one in only one place: another bus id, a unique name no one
  // holds, or the impostor's name. Only "ours" matches bus and server.
  std::vector<Case> cases = {
      {"other-bus", "0123456789abcdef0123456789abcdef", server, 11, false},
      {"gone-server", busId, ":1.4242", 12, false},
      {"other-peer", busId, server_->impostorUniqueName(), 14, false},  // on the bus, but not the server
      {"ours", busId, server, 13, true},
  };
  center_.reset();
  std::vector<DeliveredNotification> planted;
  for (const auto& c : cases) {
    DeliveredNotification d;
    d.busId = c.busId;
    d.server = c.server;
    d.id = c.id;
    d.notification.request = immediate(c.identifier);
    planted.push_back(d);
  }
  // The centre is released before planting, so it cannot overwrite the file before the restart.
  ASSERT_TRUE(DeliveredNotificationStore(dir_.file("Notifications")).save(planted));
  start();
  // The real server sends all four ids, but only the record naming this bus and this server gets a
  // response.
  for (const auto& c : cases) server_->emitActionInvoked(c.id, "default");
  ASSERT_TRUE(delegate_->waitForResponses(1));
  center_->flushForTesting();
  dispatch::MainLoop::runUntilIdle();
  ASSERT_EQ(delegate_->responses().size(), 1u);
  EXPECT_EQ(delegate_->responses()[0].notification.request.identifier, "ours");
}

TEST_F(UserNotificationCenterTest, SomethingOtherThanARegularFileAtAStoreIsMovedAsideAndTheCentreGoesOn) {
  for (const char* name : {"pending-notifications.json", "notification-categories.json",
                           "delivered-notifications.json"}) {
    SCOPED_TRACE(name);
    center_.reset();
    // Each name starts from an empty folder, so one moved-aside file is counted per name.
    std::filesystem::remove_all(dir_.file("Notifications"));
    foundation::createDirectories(dir_.file("Notifications"), 0700);
    std::string path = dir_.file("Notifications/") + name;
    // A FIFO at the store's name; opening it for reading would block until a writer appeared.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    start();
    // The centre still answers, accepts a calendar request, categories and a shown request, and
    // each of these writes one of the three stores.
    auto settings = awaitCompletion<NotificationSettings>(
        [&](auto done) { center_->getNotificationSettingsWithCompletionHandler(done); });
    EXPECT_EQ(settings.authorizationStatus, AuthorizationStatus::Authorized);
    EXPECT_EQ(add(atMoment("after-fifo", dispatch::wallNow() + 60s)), "ok");
    center_->setNotificationCategories({NotificationCategory{"REMINDER", {}, {}, 0}});
    EXPECT_EQ(add(immediate("shown-after-fifo")), "ok");
    center_->flushForTesting();

    auto aside = movedAside();
    ASSERT_EQ(aside.size(), 1u);
    // The moved-aside path starts with the store's full path, and a regular file now stands at
    // that path.
    EXPECT_EQ(aside[0].rfind(path, 0), 0u);
    EXPECT_TRUE(std::filesystem::is_fifo(aside[0]));
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
  }
}

TEST_F(UserNotificationCenterTest, ABurstOfAddsIsOneWriteAndEachCompletesOnlyOnceItIsOnDisk) {
  constexpr int kAdds = 300;
  std::string folder = dir_.file("Notifications");
  ASSERT_TRUE(foundation::createDirectories(folder, 0700));
  // Non-blocking, so draining the events ends when the queue is empty instead of waiting.
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Each write makes a temporary file of its own (renames of equal names would be merged).
  ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
  // Counts the temporary files created for the pending store since the last drain; read returns −1
  // once empty, which ends the loop.
  auto writesOfTheStore = [&] {
    int writes = 0;
    alignas(inotify_event) char buffer[65536];
    for (;;) {
      ssize_t n = read(watch, buffer, sizeof buffer);
      if (n <= 0) return writes;
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        if (event->len && std::string(event->name).rfind("pending-notifications.json.tmp-", 0) == 0) ++writes;
        // Each event is the fixed header followed by len bytes of name, which gives the step to
        // the next one.
        p += sizeof(inotify_event) + event->len;
      }
    }
  };

  struct Completion {
    std::string identifier;
    bool ok = false;
    bool onDisk = false;
  };
  struct Completions {
    std::mutex mutex;
    std::vector<Completion> list;
  };
  auto completions = std::make_shared<Completions>();
  auto start = dispatch::wallNow();
  std::string path = center_->storePath();
  // Handed over from the centre's own thread, so that all of them wait behind one another.
  center_->getPendingNotificationRequestsWithCompletionHandler([&, completions](std::vector<NotificationRequest>) {
    for (int i = 0; i < kAdds; ++i) {
      std::string identifier = "burst-" + std::to_string(i);
      center_->addNotificationRequest(
          atMoment(identifier, start + std::chrono::seconds(3600 + i)),
          [completions, identifier, path](std::optional<Error> error) {
            std::string text;
            // Each completion reads the file at once; finding its identifier there shows the
            // completion came only after the write.
            foundation::readRegularFile(path, text);
            std::lock_guard<std::mutex> lock(completions->mutex);
            completions->list.push_back({identifier, !error, text.find("\"" + identifier + "\"") != std::string::npos});
          });
    }
  });
  ASSERT_TRUE(dispatch::MainLoop::runUntil(
      [&] {
        std::lock_guard<std::mutex> lock(completions->mutex);
        return completions->list.size() == size_t(kAdds);
      },
      20));
  center_->flushForTesting();
  for (const auto& c : completions->list) {
    SCOPED_TRACE(c.identifier);
    EXPECT_TRUE(c.ok);
    EXPECT_TRUE(c.onDisk);
  }
  // One temporary file for 300 adds, so the burst was written once.
  EXPECT_EQ(writesOfTheStore(), 1);
  EXPECT_EQ(PendingRequestStore(folder).load().size(), size_t(kAdds));

  // A cancel of them all is one more write.
  std::vector<std::string> all;
  for (int i = 0; i < kAdds; ++i) all.push_back("burst-" + std::to_string(i));
  // 300 removals in one call; the drain after it counts only this write.
  center_->removePendingNotificationRequestsWithIdentifiers(all);
  center_->flushForTesting();
  EXPECT_EQ(writesOfTheStore(), 1);
  EXPECT_TRUE(PendingRequestStore(folder).load().empty());
  close(watch);
}

// ---- times ----

TEST_F(UserNotificationCenterTest, AMomentBeforeTheCurrentSecondIsNeverShownNorKept) {
  foundation::SystemLogCapture log;
  // The manual clock starts on a whole second, so now − 1 ms lies in the second before.
  auto now = dispatch::wallNow();  // a whole second
  EXPECT_EQ(add(atMoment("replaced-by-past", now + 60s)), "ok");
  EXPECT_EQ(add(atMoment("a-second-ago", now - 1ms)), "ok");  // the second before
  // A past moment for an existing identifier removes the pending one and is itself not kept, so
  // both end up logged and absent.
  EXPECT_EQ(add(atMoment("replaced-by-past", now - 3600s)), "ok");  // replaces, and is not kept either
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(log.contains("a-second-ago was not kept: its time has passed"));
  EXPECT_TRUE(log.contains("replaced-by-past was not kept: its time has passed"));

  clock_->advance(500ms);
  // After +500 ms, now + 200 ms splits to now, the current second, so it is due at once and shown.
  EXPECT_EQ(add(atMoment("this-second", now + 200ms)), "ok");  // the current second: due now
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 1));
  // An hour later nothing else has appeared, and neither memory nor the file holds the shown
  // request.
  clock_->advance(3600s);
  center_->flushForTesting();
  dispatch::MainLoop::runUntilIdle();
  ASSERT_EQ(server_->notifications().size(), 1u);
  EXPECT_EQ(server_->notifications()[0].summary, "Title this-second");
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(PendingRequestStore(dir_.file("Notifications")).load().empty());
}

TEST_F(UserNotificationCenterTest, AtLaunchOnlyRemindersThatFellDueWithinTheLast24HoursAreShown) {
  foundation::SystemLogCapture log;
  auto t0 = dispatch::wallNow();
  EXPECT_EQ(add(atMoment("a-second-too-old", t0 + 100s)), "ok");
  EXPECT_EQ(add(atMoment("exactly-24-hours", t0 + 101s)), "ok");
  EXPECT_EQ(add(atMoment("an-hour-ago", t0 + 82901s)), "ok");
  EXPECT_EQ(add(atMoment("to-come", t0 + 86501s + 60s)), "ok");
  center_.reset();
  // Now is t0 + 86501 s. t0 + 100 s is 24 h 1 s ago and dropped; t0 + 101 s is exactly 24 h ago
  // and shown; t0 + 82901 s is 3600 s ago; "to-come" is 60 s ahead.
  clock_->setWallTime(t0 + 101s + 24h);
  start();
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 2));
  center_->flushForTesting();
  dispatch::MainLoop::runUntilIdle();
  auto shown = server_->notifications();
  ASSERT_EQ(shown.size(), 2u);
  // The two caught-up reminders are shown oldest first.
  EXPECT_EQ(shown[0].summary, "Title exactly-24-hours");
  EXPECT_EQ(shown[1].summary, "Title an-hour-ago");
  EXPECT_TRUE(log.contains("a-second-too-old was dropped: it fell due more than 24 hours ago"));
  EXPECT_EQ(identifiersOf(pending()), std::vector<std::string>{"to-come"});
}

TEST_F(UserNotificationCenterTest, AfterAWakeOrAJumpOfTheClockOnlyTheLast24HoursAreShown) {
  struct Case {
    std::string name;
    std::function<void(dispatch::WallTime start)> passTime;
  };
  // Each case passes 26 h: by sleeping and then posting the wake, or by a wall-clock jump. A
  // request due at +1 h is then 25 h overdue, one due at +3 h is 23 h overdue.
  std::vector<Case> cases = {
      {"wake",
       [&](dispatch::WallTime) {
         clock_->sleep(26h);
         ui::Workspace::shared().notificationCenter().post(ui::kWorkspaceDidWakeNotification);
       }},
      {"jump", [&](dispatch::WallTime start) { clock_->setWallTime(start + 26h); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    foundation::SystemLogCapture log;
    // The fake server keeps its calls across cases, so counts start from what the earlier case
    // left.
    size_t before = server_->notifications().size();
    auto start = dispatch::wallNow();
    EXPECT_EQ(add(atMoment(c.name + "-25h-ago", start + 1h)), "ok");
    EXPECT_EQ(add(atMoment(c.name + "-23h-ago", start + 3h)), "ok");
    c.passTime(start);
    ASSERT_TRUE(mqtest::waitForNotify(*server_, before + 1));
    center_->flushForTesting();
    dispatch::MainLoop::runUntilIdle();
    ASSERT_EQ(server_->notifications().size(), before + 1);
    EXPECT_EQ(server_->notifications()[before].summary, "Title " + c.name + "-23h-ago");
    EXPECT_TRUE(log.contains(c.name + "-25h-ago was dropped: it fell due more than 24 hours ago"));
    EXPECT_TRUE(pending().empty());
  }
}

TEST_F(UserNotificationCenterTest, InTheRepeatedAutumnHourAReminderFiresOnceAtTheEarlierOccurrence) {
  // On 2026-10-25, 02:30 local is both 00:30 UTC (CEST) and 01:30 UTC (CET); dateFromComponents
  // takes the earlier one.
  testsupport::ScopedTimeZone berlin("Europe/Berlin");
  // 2026-10-25: clocks go back from 03:00 CEST to 02:00 CET (01:00 UTC), so
  // 02:30 is both 00:30 UTC and 01:30 UTC.
  const auto utc = [](int64_t seconds) { return dispatch::WallTime(std::chrono::seconds(seconds)); };
  const int64_t midnightUtc = 1792886400;  // 2026-10-25T00:00:00Z
  // Starts an hour before midnight UTC, so advancing 5399 s ends one second before the first
  // 02:30.
  clock_->setWallTime(utc(midnightUtc - 3600));
  EXPECT_EQ(Calendar::dateFromComponents(DateComponents{2026, 10, 25, 2, 30, 0}), utc(midnightUtc + 1800));
  EXPECT_EQ(Calendar::dateFromComponents(DateComponents{2026, 10, 25, 3, 30, 0}), utc(midnightUtc + 9000));
  EXPECT_EQ(Calendar::dateFromComponents(DateComponents{2026, 3, 29, 1, 30, 0}), utc(1774744200));  // CET

  // Scheduled for the later 02:30, as a split of that moment gives the same components.
  EXPECT_EQ(add(atMoment("autumn", utc(midnightUtc + 5400))), "ok");
  clock_->advance(5399s);
  center_->flushForTesting();
  dispatch::MainLoop::runUntilIdle();
  EXPECT_TRUE(server_->notifications().empty());
  clock_->advance(1s);  // 00:30 UTC, the first 02:30
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 1));
  // midnight + 9000 s is past the second 02:30, and it does not fire a second time.
  clock_->advance(7200s);  // past the second 02:30
  center_->flushForTesting();
  dispatch::MainLoop::runUntilIdle();
  EXPECT_EQ(server_->notifications().size(), 1u);
  EXPECT_TRUE(pending().empty());
}

// A kept moment is read only where the wall clock can hold it; beyond, its
// entry is unreadable like any other damaged one: left out, and the file
// moved aside.
TEST(PendingRequestStoreTest, AKeptMomentIsReadOnlyWhereTheWallClockCanHoldIt) {
  mqtest::TempDir dir;
  struct Case {
    const char* identifier;
    double fireAtMs;
    bool readable;
  };
  // 9223372036854 ms is 9223372036.854 s, within the 9223372036.85… s limit, and 9223372036855 ms
  // is past it; the same holds below zero. The other values are all further out.
  const Case cases[] = {
      {"latest", 9223372036854.0, true},   {"earliest", -9223372036854.0, true},
      {"after-latest", 9223372036855.0, false}, {"before-earliest", -9223372036855.0, false},
      {"in-1680", 9.3e12, false},           {"in-2092", 1e15, false},
      {"far-before", -1e15, false},         {"largest-once-taken", 9.2e15, false},
  };
  // A calendar request with a moment of its own; its components do not matter here.
  NotificationRequest request = immediate("x");
  request.trigger = CalendarNotificationTrigger{DateComponents{2026, 1, 1, 9, 0, 0}, false};
  Value file = Value::array();
  for (const auto& c : cases) {
    request.identifier = c.identifier;
    Value entry = PendingRequestStore::encode(request);
    // The kept moment is overwritten after encoding, so only fireAtMs decides whether an entry can
    // be read.
    entry.mutableObject().set("fireAtMs", c.fireAtMs);
    file.mutableArray().push_back(entry);
    auto decoded = PendingRequestStore::decode(entry);
    EXPECT_EQ(decoded.has_value(), c.readable) << c.identifier;
  }
  foundation::createDirectories(dir.file("Notifications"), 0700);
  ASSERT_TRUE(
      foundation::writeFileAtomically(dir.file("Notifications/pending-notifications.json"), file.toJson(), 0600));

  PendingRequestStore store(dir.file("Notifications"));
  auto kept = store.load();
  // Of the eight entries only the two at the limits load; the rest are left out.
  EXPECT_EQ(identifiersOf(kept), (std::vector<std::string>{"latest", "earliest"}));
  for (const auto& e : kept) {
    ASSERT_TRUE(e.fireAt.has_value());
    // The kept moment is read back to the millisecond, and encoding the request again writes the
    // same number.
    double readBack = double(std::chrono::duration_cast<std::chrono::milliseconds>(e.fireAt->time_since_epoch()).count());
    EXPECT_EQ(readBack, e.request->identifier == "latest" ? 9223372036854.0 : -9223372036854.0);
    EXPECT_EQ(PendingRequestStore::encode(*e.request, e.fireAt)["fireAtMs"].asNumber(), readBack);
  }
  // The file with unreadable entries was moved aside while loading.
  EXPECT_FALSE(store.movedAsidePath().empty());
}

TEST_F(UserNotificationCenterTest, AtLaunchAKeptMomentHoldsAndAnEntryWrittenBeforeMomentsWereKeptTakesTheFirstMatch) {
  testsupport::ScopedTimeZone berlin("Europe/Berlin");
  // 2026-10-25, 02:20 local: 00:20 UTC (CEST), then 01:20 UTC (CET).
  const auto utc = [](int64_t seconds) { return dispatch::WallTime(std::chrono::seconds(seconds)); };
  const int64_t midnightUtc = 1792886400;  // 2026-10-25T00:00:00Z
  // midnight + 4800 is 01:20 UTC, the second 02:20 (CET); its kept moment is stored as
  // (midnightUtc + 4800) × 1000 ms.
  auto secondPass = utc(midnightUtc + 4800);
  center_.reset();
  foundation::createDirectories(dir_.file("Notifications"), 0700);
  Value kept = PendingRequestStore::encode(atMoment("second-pass", secondPass), secondPass);
  EXPECT_EQ(kept["fireAtMs"].asNumber(), (midnightUtc + 4800) * 1000.0);
  // fireAtMs holds a string, so this entry cannot be read: it is left out and the file moved
  // aside.
  Value unreadable = PendingRequestStore::encode(atMoment("unreadable-moment", secondPass));
  unreadable.mutableObject().set("fireAtMs", "soon");
  // "written-before" carries no kept moment, only its components, so at launch it is read as the
  // first 02:20, at midnight + 1200.
  Value file = Value::array({kept, PendingRequestStore::encode(atMoment("written-before", secondPass)), unreadable});
  ASSERT_TRUE(
      foundation::writeFileAtomically(dir_.file("Notifications/pending-notifications.json"), file.toJson(), 0600));

  // At midnight + 4200 the first 02:20 passed 3000 s ago and is caught up, while the kept second
  // pass is 600 s ahead.
  clock_->setWallTime(utc(midnightUtc + 4200));  // 02:10 CET, in the second pass
  start();
  // Read as it was written: the first 02:20, missed while the host was down.
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 1));
  center_->flushForTesting();
  dispatch::MainLoop::runUntilIdle();
  center_->flushForTesting();
  ASSERT_EQ(server_->notifications().size(), 1u);
  EXPECT_EQ(server_->notifications()[0].summary, "Title written-before");
  EXPECT_EQ(identifiersOf(pending()), std::vector<std::string>{"second-pass"});
  EXPECT_EQ(movedAside().size(), 1u);

  // One second before the kept moment nothing fires, and one second later it does.
  clock_->advance(599s);
  center_->flushForTesting();
  dispatch::MainLoop::runUntilIdle();
  center_->flushForTesting();
  EXPECT_EQ(server_->notifications().size(), 1u);
  clock_->advance(1s);
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 2));
  EXPECT_EQ(server_->notifications()[1].summary, "Title second-pass");
}

}  // namespace
