// The notification module against the centre on a private bus with the fake
// server: the pending store of responses and its replay, the badge, the
// new-mail and reminder requests it makes, their identifiers and errors, and
// the cancels. One log of what JavaScript would see, per test.
#include "MarquellNotificationModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "NotificationTestSupport.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/SystemLog.h"
#include "platform/notifications/DeliveredNotificationStore.h"
#include "platform/ui/Application.h"
#include "support/RecordingEventSink.h"
#include "support/ScopedTimeZone.h"
#include "support/SettledPromise.h"

using namespace notifications;
using namespace std::chrono_literals;
using foundation::Value;
using mqtest::FakeNotificationServer;

namespace {

using Settled = mqtest::SettledPromise;

// Builds an action response in the shape the module forwards. The tests compare the JSON line it
// produces, so the key order here matters.
Value payload(const std::string& action, const std::string& identifier, int n) {
  return Value::object({{"actionId", action}, {"identifier", identifier}, {"data", Value::object({{"n", n}})}});
}

// MarquellPendingNotificationActionPayloads() is shared by every test in the process. It is read
// under its own recursive lock.
size_t storedCount() {
  auto& store = MarquellPendingNotificationActionPayloads();
  std::lock_guard<std::recursive_mutex> lock(store.lock);
  return store.payloads.size();
}

// Each test gets a private dbus-daemon with the fake server owning the notification name, a centre
// whose files live in a temporary directory, and a module that reports to a recording sink.
// Members are built in declaration order, so the manual clock is in force before anything else
// exists and is the last to go.
class MarquellNotificationModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon could not be started";
    server_ = std::make_unique<FakeNotificationServer>(bus_.address());
    // Without the well-known name, the centre's calls would not reach this server, so the test
    // stops here.
    ASSERT_TRUE(server_->ok());
    center_ = mqtest::makeCenter(bus_.address(), dir_.file("Notifications"));
    UserNotificationCenter::setCurrentNotificationCenterForTesting(center_);
    {
      auto& store = MarquellPendingNotificationActionPayloads();
      std::lock_guard<std::recursive_mutex> lock(store.lock);
      // Clears responses left in the process-wide store by earlier tests, so the counts start at
      // zero.
      store.payloads.clear();
    }
    module_->setEventSink(sink_);
  }
  void TearDown() override {
    // Everything is torn down in this order: module, current centre, centre, then the main queue
    // is drained. The server and the bus go after, when the fixture's members are destroyed.
    module_->invalidate();
    UserNotificationCenter::setCurrentNotificationCenterForTesting(nullptr);
    center_.reset();
    dispatch::MainLoop::runUntilIdle();
  }

  // The title and body are always "Standup" and "in 5 minutes". The main loop runs until the
  // promise settles or the limit of 20 given to runUntil ends, and the result is returned either
  // way, so callers check code and value.
  std::shared_ptr<Settled> schedule(std::optional<std::string> account, std::optional<std::string> event,
                                    std::optional<double> startMs, std::optional<std::string> key,
                                    std::optional<double> fireAtMs) {
    auto settled = mqtest::settleWith([&](auto resolve, auto reject) {
      module_->scheduleEventReminder(account, event, startMs, key, fireAtMs, std::string("Standup"),
                                     std::string("in 5 minutes"), resolve, reject);
    });
    dispatch::MainLoop::runUntil([&] { return settled->done; }, 20);
    return settled;
  }
  // For module methods that take only the resolve and reject blocks, such as requestPermission and
  // getAuthorizationStatus.
  std::shared_ptr<Settled> call(void (MarquellNotificationModule::*method)(rn::RCTPromiseResolveBlock,
                                                                          rn::RCTPromiseRejectBlock)) {
    auto settled = mqtest::settleWith([&](auto resolve, auto reject) { ((*module_).*method)(resolve, reject); });
    dispatch::MainLoop::runUntil([&] { return settled->done; }, 20);
    return settled;
  }
  std::vector<NotificationRequest> pending() {
    return mqtest::awaitCompletion<std::vector<NotificationRequest>>(
        [&](auto done) { center_->getPendingNotificationRequestsWithCompletionHandler(done); });
  }
  std::vector<std::string> pendingIdentifiers() {
    std::vector<std::string> out;
    for (const auto& r : pending()) out.push_back(r.identifier);
    return out;
  }
  // Uses the manual clock's wall time and gives epoch milliseconds as a double, the unit the
  // module takes. For example, with wallNow at epoch plus 10 s, msFromNow(1s) gives 11000.
  double msFromNow(std::chrono::milliseconds ms) {
    auto t = dispatch::wallNow() + ms;
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
  }
  // The host quits and starts again at `at` over the same files.
  void relaunchAt(dispatch::WallTime at) {
    module_->invalidate();
    UserNotificationCenter::setCurrentNotificationCenterForTesting(nullptr);
    center_.reset();
    // The clock is moved before the new centre is made, so the centre starts at `at` and decides
    // then what it has missed.
    clock_->setWallTime(at);
    center_ = mqtest::makeCenter(bus_.address(), dir_.file("Notifications"));
    UserNotificationCenter::setCurrentNotificationCenterForTesting(center_);
    module_ = std::make_shared<MarquellNotificationModule>();
    module_->setEventSink(sink_);
    settle();  // launched at `at`: what it catches up on is shown now
  }
  // Lets the centre's thread and the main queue, which a showing passes
  // through, finish what was handed to them.
  void settle() {
    center_->flushForTesting();
    dispatch::MainLoop::runUntilIdle();
    // The second flush covers work that main-queue callbacks handed back to the centre's thread.
    center_->flushForTesting();
  }

  dispatch::ManualClock::Scope clock_;
  testsupport::ScopedDBusDaemon bus_;
  mqtest::TempDir dir_;
  std::unique_ptr<FakeNotificationServer> server_;
  std::shared_ptr<UserNotificationCenter> center_;
  std::shared_ptr<mqtest::RecordingEventSink> sink_ = std::make_shared<mqtest::RecordingEventSink>();
  std::shared_ptr<MarquellNotificationModule> module_ = std::make_shared<MarquellNotificationModule>();
};

// ---- responses and their store ----

TEST_F(MarquellNotificationModuleTest, ResponsesBeforeListeningAreReplayedOnceInOrderThenCategoriesRegistered) {
  // No one is listening yet, so each response is stored. The null one is dropped, which leaves 3
  // entries, and two equal responses are kept as two entries.
  MarquellNotificationModule::enqueuePendingActionPayload(payload("a", "one", 1));
  MarquellNotificationModule::enqueuePendingActionPayload(Value::null());  // ignored
  MarquellNotificationModule::enqueuePendingActionPayload(payload("b", "two", 2));
  MarquellNotificationModule::enqueuePendingActionPayload(payload("a", "one", 1));  // an equal response is its own
  EXPECT_TRUE(sink_->events().empty());
  EXPECT_EQ(storedCount(), 3u);

  // The first listener receives the stored responses in the order they were queued, each once, as
  // "name json" lines, and the store is left empty.
  module_->addListener("MarquellNotificationAction");
  const std::string one = R"(MarquellNotificationAction {"actionId":"a","identifier":"one","data":{"n":1}})";
  const std::string two = R"(MarquellNotificationAction {"actionId":"b","identifier":"two","data":{"n":2}})";
  EXPECT_EQ(sink_->lines(), (std::vector<std::string>{one, two, one}));
  EXPECT_EQ(storedCount(), 0u);

  // Adding the listener also registered the two categories, which are read back through the
  // centre.
  auto categories = mqtest::awaitCompletion<std::vector<NotificationCategory>>(
      [&](auto done) { center_->getNotificationCategoriesWithCompletionHandler(done); });
  ASSERT_EQ(categories.size(), 2u);
  EXPECT_EQ(categories[0].identifier, "MAIL_NEW");
  ASSERT_EQ(categories[0].actions.size(), 3u);
  std::vector<std::tuple<std::string, std::string, unsigned>> mail;
  for (const auto& a : categories[0].actions) mail.emplace_back(a.identifier, a.title, a.options);
  EXPECT_EQ(mail, (std::vector<std::tuple<std::string, std::string, unsigned>>{
                      {"REPLY", "Reply", 4}, {"ARCHIVE", "Archive", 2}, {"SNOOZE", "Snooze", 0}}));
  EXPECT_EQ(categories[1].identifier, "MARQUELL_EVENT_REMINDER");
  ASSERT_EQ(categories[1].actions.size(), 2u);
  EXPECT_EQ(categories[1].actions[0].identifier, "snooze-5");
  EXPECT_EQ(categories[1].actions[0].title, "Snooze 5 min");
  EXPECT_EQ(categories[1].actions[1].identifier, "snooze-15");
  EXPECT_EQ(categories[1].actions[1].title, "Snooze 15 min");

  // A later start of observation, by another instance, has nothing to replay.
  auto later = std::make_shared<MarquellNotificationModule>();
  auto laterSink = std::make_shared<mqtest::RecordingEventSink>();
  later->setEventSink(laterSink);
  later->addListener("MarquellNotificationAction");
  EXPECT_TRUE(laterSink->events().empty());
  later->invalidate();
}

TEST_F(MarquellNotificationModuleTest, LiveResponsesAreSentAtOnceAndKeptWhileNobodyListens) {
  module_->addListener("MarquellNotificationAction");
  MarquellNotificationModule::enqueuePendingActionPayload(payload("live", "x", 1));
  EXPECT_EQ(sink_->count("MarquellNotificationAction"), 1u);
  EXPECT_EQ(storedCount(), 0u);

  // With the listener count back at zero, the next response is stored instead of sent, until a
  // listener is added again.
  module_->removeListeners(1);
  MarquellNotificationModule::enqueuePendingActionPayload(payload("later", "y", 2));
  EXPECT_EQ(sink_->count("MarquellNotificationAction"), 1u);
  EXPECT_EQ(storedCount(), 1u);

  module_->addListener("MarquellNotificationAction");
  ASSERT_EQ(sink_->count("MarquellNotificationAction"), 2u);
  EXPECT_EQ(sink_->events()[1].body["actionId"].asString(), "later");
  EXPECT_EQ(storedCount(), 0u);
}

TEST_F(MarquellNotificationModuleTest, ReplayRacingLiveDeliveryNeitherLosesNorDoublesAResponse) {
  // Responses i = 0..399 carry n = i % 3, so n = 0 occurs 134 times (0, 3, …, 399) and n = 1 and n
  // = 2 occur 133 times each. The per-n counts check that no response was lost or sent twice.
  constexpr int kResponses = 400;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    auto module = std::make_shared<MarquellNotificationModule>();
    auto sink = std::make_shared<mqtest::RecordingEventSink>();
    module->setEventSink(sink);
    std::thread responder([] {
      // Equal responses on purpose: one entry stands for one response.
      for (int i = 0; i < kResponses; ++i)
        MarquellNotificationModule::enqueuePendingActionPayload(payload("a", "same", i % 3));
    });
    // The sleep is 0, 50, 100, 150 and then 200 µs, so the listener joins at different points of
    // the responder's run.
    std::this_thread::sleep_for(std::chrono::microseconds(50 * round));  // varies the overlap, asserts no timing
    module->addListener("MarquellNotificationAction");
    responder.join();
    EXPECT_EQ(sink->count("MarquellNotificationAction"), size_t(kResponses));
    std::array<int, 3> seen{};
    for (const auto& e : sink->events()) ++seen[e.body["data"]["n"].asInt()];
    EXPECT_EQ(seen[0], 134);
    EXPECT_EQ(seen[1], 133);
    EXPECT_EQ(seen[2], 133);
    EXPECT_EQ(storedCount(), 0u);
    module->invalidate();
  }
}

TEST_F(MarquellNotificationModuleTest, AResponseWhosePayloadHoldsNaNIsDeliveredOnceWhileListening) {
  module_->addListener("MarquellNotificationAction");
  // NaN compares unequal to itself, so two equal responses holding NaN must still give exactly two
  // events and leave the store empty.
  Value odd = Value::object(
      {{"actionId", "a"}, {"identifier", "nan"}, {"data", Value::object({{"n", NAN}, {"list", Value::array({NAN})}})}});
  MarquellNotificationModule::enqueuePendingActionPayload(odd);
  MarquellNotificationModule::enqueuePendingActionPayload(odd);  // a second response, equal in every way
  ASSERT_EQ(sink_->count("MarquellNotificationAction"), 2u);
  EXPECT_TRUE(std::isnan(sink_->events()[0].body["data"]["n"].asNumber()));
  EXPECT_EQ(storedCount(), 0u);

  // A post of the same name by someone else is no stored response: nothing is sent for it.
  foundation::NotificationCenter::defaultCenter().post(MarquellNotificationActionReceivedNotification, nullptr,
                                                       payload("x", "foreign", 1));
  EXPECT_EQ(sink_->count("MarquellNotificationAction"), 2u);
}

// ---- badge ----

TEST_F(MarquellNotificationModuleTest, BadgeShowsTheCountAsTextOrNothing) {
  struct Case {
    double count;
    std::string label;
  };
  // Counts below 1, including 0.9, negatives, NaN and minus infinity, clear the label. Other
  // counts are written as numbers, so 2.5 gives "2.5", 1e300 gives "1e+300" and infinity gives
  // "inf".
  std::vector<Case> cases = {{12, "12"},   {2.5, "2.5"},  {0, ""},      {-3, ""},       {0.9, ""},
                             {1e300, "1e+300"}, {NAN, ""}, {INFINITY, "inf"}, {-INFINITY, ""}, {7, "7"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    module_->setBadgeCount(c.count);
    dispatch::MainLoop::runUntilIdle();
    EXPECT_EQ(ui::Application::shared().dockTile().badgeLabel(), c.label);
  }
  // The dock tile belongs to the shared application, so the badge is cleared for the tests that
  // follow.
  module_->setBadgeCount(0);
  dispatch::MainLoop::runUntilIdle();
}

// ---- new mail ----

TEST_F(MarquellNotificationModuleTest, ShowNotificationMapsSoundThreadCategoryAndData) {
  // Action counts are key and label strings, so 8 is four pairs and 2 is one. MAIL_NEW adds its
  // three actions, while an empty or unknown category adds none. No sound name gives
  // message-new-instant, an empty name or "none" gives suppress-sound, and any other name is
  // passed through.
  module_->addListener("MarquellNotificationAction");  // registers the categories
  struct Case {
    std::optional<std::string> sound;
    std::optional<std::string> category;
    std::string hints;
    size_t actionCount;
  };
  std::vector<Case> cases = {
      {std::nullopt, std::string("MAIL_NEW"), R"({"sound-name":"message-new-instant"})", 8},
      {std::string(""), std::string(""), R"({"suppress-sound":true})", 2},
      {std::string("none"), std::nullopt, R"({"suppress-sound":true})", 2},
      {std::string("complete"), std::string("NO_SUCH"), R"({"sound-name":"complete"})", 2},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // Identifier i is "new-mail-i", and the userInfo carries emailId i. The mapping checked below
    // comes from the centre's record of what it delivered.
    module_->showNotification(std::string("From Ann"), std::string("Lunch?"), "new-mail-" + std::to_string(i),
                              std::string(""), foundation::Object{{"emailId", int(i)}}, cases[i].category,
                              cases[i].sound);
    ASSERT_TRUE(mqtest::waitForNotify(*server_, i + 1));
    auto call = server_->notifications()[i];
    EXPECT_EQ(call.summary, "From Ann");
    EXPECT_EQ(call.body, "Lunch?");
    EXPECT_EQ(call.hints.toJson(), cases[i].hints);
    EXPECT_EQ(call.actions.size(), cases[i].actionCount);
  }
  auto delivered = mqtest::awaitCompletion<std::vector<Notification>>(
      [&](auto done) { center_->getDeliveredNotificationsWithCompletionHandler(done); });
  ASSERT_EQ(delivered.size(), 4u);
  EXPECT_EQ(delivered[0].request.content.userInfo.toJson(), R"({"emailId":0})");
  EXPECT_EQ(delivered[0].request.content.threadIdentifier, "");
  EXPECT_EQ(delivered[0].request.content.categoryIdentifier, "MAIL_NEW");
  EXPECT_EQ(delivered[1].request.content.categoryIdentifier, "");

  // No identifier: shown under one of its own, replacing nothing.
  module_->showNotification(std::nullopt, std::nullopt, std::nullopt, std::string("t1"), std::nullopt, std::nullopt,
                            std::nullopt);
  module_->showNotification(std::nullopt, std::nullopt, std::nullopt, std::string("t1"), std::nullopt, std::nullopt,
                            std::nullopt);
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 6));
  EXPECT_EQ(server_->notifications()[4].replacesId, 0u);
  EXPECT_EQ(server_->notifications()[5].replacesId, 0u);
  EXPECT_EQ(server_->notifications()[5].summary, "");
}

TEST_F(MarquellNotificationModuleTest, CancelMailNotificationClosesOnlyThatMail) {
  for (const char* id : {"new-mail-42", "new-mail-43"})
    module_->showNotification(std::string("t"), std::string("b"), std::string(id), std::nullopt, std::nullopt,
                              std::nullopt, std::nullopt);
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 2));
  // An empty email id and a missing one both match nothing. Only "42", with or without an account,
  // matches "new-mail-42".
  module_->cancelMailNotification(std::string(""), std::string("acc"));
  module_->cancelMailNotification(std::nullopt, std::nullopt);
  module_->cancelMailNotification(std::string("42"), std::nullopt);
  ASSERT_TRUE(server_->waitForCloseCalls(1));
  // Gives the centre's thread a turn to send any further close before the list of close calls is
  // compared.
  center_->flushForTesting();
  EXPECT_EQ(server_->closeCalls(), std::vector<uint32_t>{server_->notifications()[0].id});
}

// A cancel made after its show, in the same turn or later, wherever the show
// has got by then: nothing stays on screen or in the delivered store. The
// host gives up on a server that has not answered after five seconds (real
// time, as every wait on the server: that case runs once); the notification
// the server then shows after all is closed too.
TEST_F(MarquellNotificationModuleTest, ACancelAfterItsShowLeavesNothingOnScreenWhereverTheShowHasGot) {
  auto show = [&](const std::string& identifier) {
    module_->showNotification(identifier, std::string("b"), identifier, std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt);
  };
  auto cancel = [&](const std::string& emailId) { module_->cancelMailNotification(emailId, std::string("acc")); };
  struct Case {
    std::string name;
    std::function<void(int round)> run;
    int rounds = 2;
  };
  // Each case runs twice by default. The third waits out the host's real five-second limit, so it
  // runs once.
  std::vector<Case> cases = {
      {"five shows each cancelled in the same turn",
       [&](int round) {
         for (int i = 0; i < 5; ++i) {
           // Email ids are round * 10 + i, so round 1 uses 10..14 and never reuses an identifier
           // from round 0.
           std::string emailId = std::to_string(round * 10 + i);
           show("new-mail-" + emailId);
           cancel(emailId);
         }
       }},
      {"cancelled while the server has not answered yet",
       [&](int round) {
         std::string emailId = std::to_string(round);
         size_t before = server_->notifications().size();
         // The server records the Notify but does not answer it, so the cancel comes while the
         // show is still in flight.
         server_->holdNotifyReplies();
         show("new-mail-" + emailId);
         ASSERT_TRUE(mqtest::waitForNotify(*server_, before + 1));
         cancel(emailId);
         server_->answerHeldNotifies();
       }},
      {"answered only after the host gave up",
       [&](int round) {
         foundation::SystemLogCapture log;
         size_t before = server_->notifications().size();
         server_->holdNotifyReplies();
         show("new-mail-" + std::to_string(round));
         ASSERT_TRUE(mqtest::waitForNotify(*server_, before + 1));
         // The logged error marks the point where the host gave up on the held call. Only then is
         // the server allowed to answer, and the late notification must still end up closed.
         ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return log.contains("MarquellNotification error: "); }, 20));
         server_->answerHeldNotifies();
       },
       1},
      {"a due reminder cancelled while it waits behind a mail the server has not answered for",
       [&](int round) {
         std::string emailId = "r" + std::to_string(round);
         // The start of each round is its round number, which keeps the identifier different from
         // the other round's. The reminder falls due 1 s later, while the centre is blocked behind
         // the held mail.
         ASSERT_EQ(schedule(std::string("a"), std::string("e"), round, std::string("k"), msFromNow(1s))->code, "");
         size_t before = server_->notifications().size();
         server_->holdNotifyReplies();
         show("new-mail-" + emailId);
         ASSERT_TRUE(mqtest::waitForNotify(*server_, before + 1));
         clock_->advance(1s);  // the reminder is due, and is on its way
         module_->cancelEventReminder(std::string("a"), std::string("e"), double(round), std::string("k"));
         cancel(emailId);
         server_->answerHeldNotifies();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(round);
      c.run(round);
      // An ASSERT inside the lambda returns only from the lambda, so the test stops here.
      if (HasFatalFailure()) return;
      // A mail shown after all that stays: the only one on screen.
      std::string kept = "new-mail-kept-" + std::to_string(round);
      show(kept);
      ASSERT_TRUE(dispatch::MainLoop::runUntil(
          [&] { return !server_->notifications().empty() && server_->notifications().back().summary == kept; }, 10));
      settle();
      auto shown = server_->notifications();
      // Every id shown earlier has had a close call, so only the kept mail is still open.
      EXPECT_EQ(server_->openIds(), std::vector<uint32_t>{shown.back().id});
      auto delivered = mqtest::awaitCompletion<std::vector<Notification>>(
          [&](auto done) { center_->getDeliveredNotificationsWithCompletionHandler(done); });
      std::vector<std::string> onDisk;
      // Reading the delivered store straight from its file checks what is on disk, separately from
      // the centre's answer in memory.
      for (const auto& d : DeliveredNotificationStore(dir_.file("Notifications")).load())
        onDisk.push_back(d.notification.request.identifier);
      ASSERT_EQ(delivered.size(), 1u);
      EXPECT_EQ(delivered[0].request.identifier, kept);
      EXPECT_EQ(onDisk, std::vector<std::string>{kept});
      EXPECT_TRUE(pending().empty());
      size_t closes = server_->closeCalls().size();
      // Removing the kept mail leaves nothing open for the next round.
      center_->removeDeliveredNotificationsWithIdentifiers({kept});
      ASSERT_TRUE(server_->waitForCloseCalls(closes + 1));
    }
  }
}

TEST_F(MarquellNotificationModuleTest, AFailedNotificationIsOnlyLogged) {
  // With the server gone, no one owns the notification name, so the show can only fail. The
  // failure is logged and no event reaches JavaScript.
  server_.reset();
  foundation::SystemLogCapture log;
  module_->showNotification(std::string("t"), std::string("b"), std::string("new-mail-1"), std::nullopt, std::nullopt,
                            std::nullopt, std::nullopt);
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return log.contains("MarquellNotification error: "); }, 10));
  EXPECT_TRUE(sink_->events().empty());
}

// ---- permission ----

TEST_F(MarquellNotificationModuleTest, PermissionAndStatusFollowTheServer) {
  auto granted = call(&MarquellNotificationModule::requestPermission);
  EXPECT_EQ(granted->value, Value(true));
  EXPECT_EQ(call(&MarquellNotificationModule::getAuthorizationStatus)->value, Value("authorized"));
  server_.reset();
  // Without a server, the promise resolves to false instead of rejecting, so code stays empty.
  auto refused = call(&MarquellNotificationModule::requestPermission);
  EXPECT_EQ(refused->value, Value(false));
  EXPECT_EQ(refused->code, "");
  EXPECT_EQ(call(&MarquellNotificationModule::getAuthorizationStatus)->value, Value("denied"));
}

// ---- event reminders ----

TEST_F(MarquellNotificationModuleTest, ReminderIdentifiersAndTheirUserInformation) {
  struct Case {
    std::optional<std::string> account, event;
    std::optional<double> start;
    std::optional<std::string> key;
    std::string identifier;
  };
  // An identifier is "marquell-event-" followed by account, event, rounded start and key, joined
  // by '-'. A missing string gives "(null)", 1.5 rounds to 2 and -2.4 to -2, so the separator and
  // the minus sign make "--2". The userInfo stores missing strings as "".
  std::vector<Case> cases = {
      {"a1", "e7", 86400000, "15", "marquell-event-a1-e7-86400000-15"},
      {std::nullopt, std::nullopt, 5, std::nullopt, "marquell-event-(null)-(null)-5-(null)"},
      {"", "e", 1.5, "", "marquell-event--e-2-"},
      {"a", "e", -2.4, "k", "marquell-event-a-e--2-k"},
  };
  double fireAt = msFromNow(3600s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    auto settled = schedule(c.account, c.event, c.start, c.key, fireAt);
    EXPECT_EQ(settled->code, "");
    EXPECT_EQ(settled->value, Value(c.identifier));
  }
  auto kept = pending();
  ASSERT_EQ(kept.size(), cases.size());
  EXPECT_EQ(kept[0].content.userInfo.toJson(),
            R"({"kind":"calendar","accountId":"a1","eventId":"e7","reminderKey":"15","occurrenceStartMs":86400000})");
  EXPECT_EQ(kept[1].content.userInfo.toJson(),
            R"({"kind":"calendar","accountId":"","eventId":"","reminderKey":"","occurrenceStartMs":5})");
  EXPECT_EQ(kept[0].content.title, "Standup");
  EXPECT_EQ(kept[0].content.categoryIdentifier, "MARQUELL_EVENT_REMINDER");
  ASSERT_TRUE(kept[0].content.sound.has_value());
  EXPECT_TRUE(kept[0].content.sound->isDefault());

  // Cancelling with the same values, nulls included, finds each one.
  module_->cancelEventReminder(std::nullopt, std::nullopt, 5.0, std::nullopt);
  module_->cancelEventReminder(std::string("a1"), std::string("e7"), 86400000.0, std::string("15"));
  module_->cancelEventReminder(std::string("a1"), std::string("e7"), NAN, std::string("15"));
  EXPECT_EQ(pendingIdentifiers(), (std::vector<std::string>{cases[2].identifier, cases[3].identifier}));
}

TEST_F(MarquellNotificationModuleTest, RemindersWithUnusableNumbersAreRejected) {
  struct Case {
    std::optional<double> start, fireAt;
  };
  // A start that is NaN, infinite or missing, and a fire time that is NaN, infinite, missing or
  // ±1e300, are all rejected with EVENT_REMINDER_ERROR and nothing is scheduled.
  std::vector<Case> cases = {{NAN, 0}, {std::nullopt, 0}, {INFINITY, 0}, {1, NAN}, {1, std::nullopt},
                             {1, INFINITY}, {1, 1e300}, {1, -1e300}};
  for (const auto& c : cases) {
    auto settled = schedule(std::string("a"), std::string("e"), c.start, std::string("k"), c.fireAt);
    EXPECT_EQ(settled->code, "EVENT_REMINDER_ERROR");
    EXPECT_FALSE(settled->message.empty());
  }
  EXPECT_TRUE(pending().empty());
}

TEST_F(MarquellNotificationModuleTest, ReminderFiresOnTheWallClockAtTheWholeSecondWithItsActions) {
  module_->addListener("MarquellNotificationAction");
  // The fire time is 30999 ms ahead. The reminder does not show at 29999 ms but does once 30000 ms
  // have passed, so the odd 999 ms are dropped.
  auto settled = schedule(std::string("a"), std::string("e"), 1000, std::string("k"), msFromNow(30999ms));
  ASSERT_EQ(settled->code, "");
  clock_->advance(29999ms);
  // The centre and the main queue are drained first, so the empty check cannot pass just because a
  // showing is still under way.
  center_->flushForTesting();
  dispatch::MainLoop::runUntilIdle();
  EXPECT_TRUE(server_->notifications().empty());
  clock_->advance(1ms);
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 1));
  auto call = server_->notifications()[0];
  EXPECT_EQ(call.summary, "Standup");
  // The default "Open" pair comes first, then the reminder category's two snooze actions.
  EXPECT_EQ(call.actions,
            (std::vector<std::string>{"default", "Open", "snooze-5", "Snooze 5 min", "snooze-15", "Snooze 15 min"}));
  EXPECT_EQ(call.hints.toJson(), R"({"sound-name":"message-new-instant"})");
}

TEST_F(MarquellNotificationModuleTest, CancelAllRemovesOnlyPendingReminders) {
  module_->cancelAllEventReminders();  // nothing pending: nothing to do
  ASSERT_EQ(schedule(std::string("a"), std::string("e"), 1, std::string("k"), msFromNow(1000ms))->code, "");
  ASSERT_EQ(schedule(std::string("a"), std::string("e"), 2, std::string("k"), msFromNow(60000ms))->code, "");
  ASSERT_EQ(schedule(std::string("a"), std::string("e"), 3, std::string("k"), msFromNow(90000ms))->code, "");
  NotificationRequest other;
  other.identifier = "someone-else";
  // A calendar trigger two minutes ahead that does not repeat, under an identifier that does not
  // belong to the module.
  other.trigger = CalendarNotificationTrigger{
      *Calendar::components(kCalendarUnitYear | kCalendarUnitMonth | kCalendarUnitDay | kCalendarUnitHour |
                                kCalendarUnitMinute | kCalendarUnitSecond,
                            dispatch::wallNow() + 120s),
      false};
  center_->addNotificationRequest(other);
  clock_->advance(1s);  // the first reminder is delivered
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 1));

  // The two reminders still pending go. The foreign request stays, and the reminder already shown
  // is not closed.
  module_->cancelAllEventReminders();
  center_->flushForTesting();
  center_->flushForTesting();
  EXPECT_EQ(pendingIdentifiers(), std::vector<std::string>{"someone-else"});
  EXPECT_TRUE(server_->closeCalls().empty());  // the delivered reminder stays
}

// JavaScript clears its reminders and schedules them afresh in one turn, as
// after a sync: the new reminders stay, even when the centre is busy.
TEST_F(MarquellNotificationModuleTest, CancelAllThenRescheduleInOneTurnKeepsTheNewReminders) {
  ASSERT_EQ(schedule(std::string("a"), std::string("e"), 1, std::string("k"), msFromNow(3600s))->code, "");
  ASSERT_EQ(schedule(std::string("a"), std::string("e"), 2, std::string("k"), msFromNow(3600s))->code, "");
  // A mail the server has not answered for yet keeps the centre busy.
  server_->holdNotifyReplies();
  module_->showNotification(std::string("t"), std::string("b"), std::string("new-mail-1"), std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 1));

  module_->cancelAllEventReminders();
  // The new reminder reuses the identifier of the first old one, with a new title and a time two
  // hours ahead.
  auto again = mqtest::settleWith([&](auto resolve, auto reject) {
    module_->scheduleEventReminder(std::string("a"), std::string("e"), 1.0, std::string("k"), msFromNow(7200s),
                                   std::string("Moved"), std::string("later"), resolve, reject);
  });
  // The held mail is answered only after both calls were made. After that, only the new reminder
  // may remain, with its new title.
  server_->answerHeldNotifies();
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return again->done; }, 20));
  EXPECT_EQ(again->value, Value("marquell-event-a-e-1-k"));
  settle();
  auto kept = pending();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].identifier, "marquell-event-a-e-1-k");
  EXPECT_EQ(kept[0].content.title, "Moved");
}

}  // namespace

namespace {

TEST_F(MarquellNotificationModuleTest, AReminderCaughtUpAtLaunchCarriesItsActionsBeforeJavaScriptListens) {
  module_->addListener("MarquellNotificationAction");  // registers the categories
  auto t0 = dispatch::wallNow();
  ASSERT_EQ(schedule(std::string("a"), std::string("e"), 1, std::string("k"), msFromNow(300s))->code, "");
  // Nothing listens after this. The relaunched module never calls addListener, yet the reminder it
  // catches up on must still carry the category's actions.
  module_->invalidate();

  // The host quits and starts again after the reminder's moment; nothing listens yet.
  UserNotificationCenter::setCurrentNotificationCenterForTesting(nullptr);
  center_.reset();
  // 400 s after t0 is past the reminder's 300 s, so the new centre has a missed reminder to show
  // as soon as it starts.
  clock_->setWallTime(t0 + 400s);
  center_ = mqtest::makeCenter(bus_.address(), dir_.file("Notifications"));
  UserNotificationCenter::setCurrentNotificationCenterForTesting(center_);
  module_ = std::make_shared<MarquellNotificationModule>();
  module_->setEventSink(sink_);
  ASSERT_TRUE(mqtest::waitForNotify(*server_, 1));
  EXPECT_EQ(server_->notifications()[0].summary, "Standup");
  EXPECT_EQ(server_->notifications()[0].actions,
            (std::vector<std::string>{"default", "Open", "snooze-5", "Snooze 5 min", "snooze-15", "Snooze 15 min"}));
}

TEST_F(MarquellNotificationModuleTest, AReminderForATimeAlreadyPastResolvesAndIsNeverShown) {
  foundation::SystemLogCapture log;
  // The fire time is one second in the past. The promise still resolves with the identifier, but
  // nothing is kept, nothing is shown an hour later, and the log names the identifier exactly
  // once.
  auto settled = schedule(std::string("a1"), std::string("e7"), 86400000, std::string("15"), msFromNow(-1000ms));
  EXPECT_EQ(settled->code, "");
  EXPECT_EQ(settled->value, Value("marquell-event-a1-e7-86400000-15"));
  EXPECT_TRUE(pending().empty());
  clock_->advance(3600s);
  center_->flushForTesting();
  dispatch::MainLoop::runUntilIdle();
  EXPECT_TRUE(server_->notifications().empty());
  size_t lines = 0;
  for (const auto& line : log.lines()) lines += line.find("marquell-event-a1-e7-86400000-15") != std::string::npos;
  EXPECT_EQ(lines, 1u);
}

TEST_F(MarquellNotificationModuleTest, InTheRepeatedAutumnHourAReminderFiresAtTheNextMatchAfterItsAddUnlessItsTimeHasPassed) {
  testsupport::ScopedTimeZone berlin("Europe/Berlin");
  // 2026-10-25: at 03:00 CEST the clocks go back to 02:00 CET, so local 02:00
  // to 03:00 passes twice: 00:00 to 01:00 UTC (CEST), then 01:00 to 02:00 UTC (CET).
  const int64_t midnightUtc = 1792886400;  // 2026-10-25T00:00:00Z, 02:00 CEST
  // cest(h, m) counts from 02:00 on the first pass and cet(h, m) from 01:00 on the second. For
  // example, cest(2, 30) is midnightUtc + 1800 s and cet(2, 30) is midnightUtc + 5400 s, the same
  // local time one hour apart.
  auto cest = [&](int h, int m) {
    return dispatch::WallTime(std::chrono::seconds(midnightUtc + (h - 2) * 3600 + m * 60));
  };
  auto cet = [&](int h, int m) {
    return dispatch::WallTime(std::chrono::seconds(midnightUtc + (h - 1) * 3600 + m * 60));
  };
  struct Case {
    std::string name;
    dispatch::WallTime addedAt, fireAt;
    std::optional<dispatch::WallTime> relaunchAt;  // the host quits after the add and starts then
    std::optional<dispatch::WallTime> shownAt;     // none: never kept
  };
  std::vector<Case> cases = {
      {"first pass, added before the hour", cest(1, 0), cest(2, 30), std::nullopt, cest(2, 30)},
      {"first pass, added in it", cest(2, 40), cest(2, 50), std::nullopt, cest(2, 50)},
      // The components match first in the first pass, as the trigger does.
      {"second pass, added before the hour", cest(1, 0), cet(2, 30), std::nullopt, cest(2, 30)},
      {"second pass, added in the first after that time", cest(2, 40), cet(2, 20), std::nullopt, cet(2, 20)},
      {"second pass, added in it", cet(2, 10), cet(2, 20), std::nullopt, cet(2, 20)},
      // Its own time has passed: never kept, though its components name a moment ahead.
      {"first pass, ten minutes ago", cest(2, 40), cest(2, 30), std::nullopt, std::nullopt},
      {"first pass, added in the second", cet(2, 10), cest(2, 50), std::nullopt, std::nullopt},
      {"both passes over", cet(3, 10), cet(2, 30), std::nullopt, std::nullopt},
      // The moment chosen at the add is kept: a launch in the second pass does not choose again.
      {"second pass, launched in it before that time", cest(2, 40), cet(2, 20), cet(2, 10), cet(2, 20)},
      {"first pass, missed, launched in the second", cest(1, 0), cest(2, 20), cet(2, 10), cet(2, 10)},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    size_t shown = server_->notifications().size();
    clock_->setWallTime(c.addedAt);
    double fireAtMs = std::chrono::duration<double, std::milli>(c.fireAt.time_since_epoch()).count();
    // The start is the case index, which gives each case its own identifier.
    auto settled = schedule(std::string("a"), std::string("e"), double(i), std::string("k"), fireAtMs);
    std::string identifier = "marquell-event-a-e-" + std::to_string(i) + "-k";
    EXPECT_EQ(settled->value, Value(identifier));
    // A reminder whose time has already passed is not kept at all.
    EXPECT_EQ(pendingIdentifiers(), c.shownAt ? std::vector<std::string>{identifier} : std::vector<std::string>{});
    if (c.relaunchAt) relaunchAt(*c.relaunchAt);
    // The clock stops one second short of the expected moment, to check that nothing is shown
    // early, and then takes the last second.
    if (c.shownAt && *c.shownAt > dispatch::wallNow()) {
      clock_->advance(*c.shownAt - dispatch::wallNow() - 1s);
      settle();
      EXPECT_EQ(server_->notifications().size(), shown);
      clock_->advance(1s);
    }
    if (c.shownAt) {
      ASSERT_TRUE(mqtest::waitForNotify(*server_, shown + 1));
      // After a relaunch past a missed moment, the reminder is shown at launch time, such as
      // cet(2, 10).
      EXPECT_EQ(dispatch::wallNow(), *c.shownAt);
    }
    // Two hours covers both passes of the repeated hour, so a second showing would be counted
    // here.
    clock_->advance(2h);  // past every match
    settle();
    EXPECT_EQ(server_->notifications().size(), shown + (c.shownAt ? 1 : 0));
    EXPECT_TRUE(pending().empty());
  }
}

}  // namespace
