// The update driver driven directly: the framework calls it in ways the real
// framework never does (an update without any version, more bytes than
// announced, ready to install with no install in flight), and every
// callback's effect on the promises and the progress events.
#include "MarquellUpdateDriver.h"

#include <gtest/gtest.h>

#include "MarquellUpdaterModule.h"
#include "support/RecordingEventSink.h"

namespace {

using foundation::Value;

// Records how a promise settled. Resolve counts calls and keeps the last value. Reject keeps the
// code, message and error but does not count. Both blocks capture `this`, so each Settled must
// outlive every copy the driver holds.
struct Settled {
  int resolved = 0;
  Value value;
  std::string code, message;
  std::optional<foundation::Error> error;
  rn::RCTPromiseResolveBlock resolve() {
    return [this](const Value& v) {
      ++resolved;
      value = v;
    };
  }
  rn::RCTPromiseRejectBlock reject() {
    return [this](const std::string& c, const std::string& m, const std::optional<foundation::Error>& e) {
      code = c;
      message = m;
      error = e;
    };
  }
};

class MarquellUpdateDriverTest : public ::testing::Test {
 protected:
  // One listener on the progress event lets the module send events to the recording sink. The
  // driver reaches the module through its `module` field.
  void SetUp() override {
    module_->setEventSink(sink_);
    module_->addListener("marquell.update.progress");
    driver_->module = module_;
  }
  std::vector<std::string> events() const { return sink_->lines(); }

  std::shared_ptr<MarquellUpdaterModule> module_ = std::make_shared<MarquellUpdaterModule>();
  std::shared_ptr<mqtest::RecordingEventSink> sink_ = std::make_shared<mqtest::RecordingEventSink>();
  std::shared_ptr<MarquellUpdateDriver> driver_ = std::make_shared<MarquellUpdateDriver>();
};

TEST_F(MarquellUpdateDriverTest, FoundUpdateReportsDisplayVersionElseVersionElseEmpty) {
  struct Case {
    std::optional<std::string> display, version, notes;
    const char* expected;
  };
  // The version is the display version if present, otherwise the build version, otherwise "".
  // Notes are "" when absent.
  const std::vector<Case> cases = {
      {"1.4.0", "7", "notes", R"({"version":"1.4.0","notes":"notes"})"},
      {std::nullopt, "7", std::nullopt, R"({"version":"7","notes":""})"},
      {std::nullopt, std::nullopt, std::nullopt, R"({"version":"","notes":""})"},
  };
  for (const auto& c : cases) {
    Settled check;
    driver_->checkResolve = check.resolve();
    update::AppcastItem item;
    item.displayVersionString = c.display;
    item.versionString = c.version;
    item.itemDescription = c.notes;
    int answers = 0;
    driver_->updateFound(item, {}, [&answers](update::UpdateChoice) { ++answers; });
    EXPECT_EQ(check.resolved, 1);
    EXPECT_EQ(check.value.toJson(), c.expected);
    // The check promise is cleared once resolved, so it can never settle twice. The choice reply
    // is kept unanswered until JavaScript decides.
    EXPECT_FALSE(driver_->checkResolve);
    ASSERT_TRUE(driver_->pendingChoiceReply);
    EXPECT_EQ(answers, 0) << "the choice waits for JavaScript";
  }
}

TEST_F(MarquellUpdateDriverTest, ASecondFoundUpdateReplacesTheKeptReplyUnanswered) {
  std::vector<int> answers;
  driver_->updateFound({}, {}, [&answers](update::UpdateChoice c) { answers.push_back(1000 + static_cast<int>(c)); });
  driver_->updateFound({}, {}, [&answers](update::UpdateChoice c) { answers.push_back(2000 + static_cast<int>(c)); });
  driver_->pendingChoiceReply(update::UpdateChoice::Install);
  // Only the second reply runs. 2001 is 2000 plus Install converted to int.
  EXPECT_EQ(answers, std::vector<int>{2001});
}

TEST_F(MarquellUpdateDriverTest, DownloadFractionGrowsAndStaysAtOneWhenMoreArrivesThanExpected) {
  driver_->downloadStarted([] {});
  driver_->downloadLengthKnown(200);
  for (uint64_t chunk : {50u, 100u, 100u, 30u}) driver_->downloadDataReceived(chunk);
  driver_->extractionStarted();
  driver_->extractionProgress(0.5);
  // 200 bytes are expected, so cumulative bytes of 50, 150, 250 and 280 give 0.25, 0.75, then 1.25
  // and 1.4 clamped to 1. The start event carries no fraction. Extraction sends "installing"
  // without a fraction, even at 0.5.
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"(marquell.update.progress {"kind":"download"})",
                          R"(marquell.update.progress {"kind":"download","fraction":0.25})",
                          R"(marquell.update.progress {"kind":"download","fraction":0.75})",
                          R"(marquell.update.progress {"kind":"download","fraction":1})",
                          R"(marquell.update.progress {"kind":"download","fraction":1})",
                          R"(marquell.update.progress {"kind":"installing"})",
                          R"(marquell.update.progress {"kind":"installing"})",
                      }));
  // The received count keeps the true total, unclamped.
  EXPECT_EQ(driver_->receivedLength, 280u);
}

TEST_F(MarquellUpdateDriverTest, ANewDownloadForgetsTheLengthsOfTheLastOne) {
  driver_->downloadStarted([] {});
  driver_->downloadLengthKnown(10);
  driver_->downloadDataReceived(10);
  sink_->clear();
  driver_->downloadStarted([] {});
  driver_->downloadDataReceived(5);  // no size reported for this one
  // The restart clears the lengths. With no expected length, received data sends no event, so only
  // the start event shows.
  EXPECT_EQ(events(), std::vector<std::string>{R"(marquell.update.progress {"kind":"download"})"});
  EXPECT_EQ(driver_->expectedLength, 0u);
  EXPECT_EQ(driver_->receivedLength, 5u);
}

TEST_F(MarquellUpdateDriverTest, WithoutListenerNoProgressIsSentAndNothingElseChanges) {
  // Drops the one listener added in SetUp.
  module_->removeListeners(1);
  EXPECT_FALSE(module_->hasListeners());
  driver_->downloadStarted([] {});
  driver_->downloadLengthKnown(4);
  driver_->downloadDataReceived(4);
  EXPECT_TRUE(events().empty());
  // Without a listener, the counters still advance.
  EXPECT_EQ(driver_->receivedLength, 4u);
  // A driver whose module is gone sends nothing either.
  driver_->module.reset();
  module_->addListener("marquell.update.progress");
  driver_->extractionStarted();
  // Even with a listener back on the module, a driver whose module field is empty sends nothing.
  EXPECT_TRUE(events().empty());
}

TEST_F(MarquellUpdateDriverTest, ReadyToInstallAnswersInstallWithOrWithoutAnInstallInFlight) {
  for (bool installInFlight : {true, false}) {
    Settled install;
    if (installInFlight) {
      driver_->installResolve = install.resolve();
      driver_->installReject = install.reject();
    }
    std::vector<update::UpdateChoice> answers;
    int resolvedAtAnswer = -1;
    driver_->readyToInstall([&](update::UpdateChoice c) {
      resolvedAtAnswer = install.resolved;
      answers.push_back(c);
    });
    // The reply records `resolved` at the moment it runs. A value of 1 there shows that the
    // install promise resolved before Install was answered.
    EXPECT_EQ(resolvedAtAnswer, installInFlight ? 1 : 0) << "the install settles before the relaunch starts";
    EXPECT_EQ(answers, std::vector<update::UpdateChoice>{update::UpdateChoice::Install}) << installInFlight;
    EXPECT_EQ(install.resolved, installInFlight ? 1 : 0);
    if (installInFlight) {
      EXPECT_EQ(install.value.toJson(), "true");
    }
    // Both install blocks are cleared either way, so a later callback cannot settle them.
    EXPECT_FALSE(driver_->installResolve);
    EXPECT_FALSE(driver_->installReject);
  }
}

TEST_F(MarquellUpdateDriverTest, UpdaterErrorRejectsTheInstallResolvesTheCheckAndDropsTheChoice) {
  struct Case {
    std::string description;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{{"the update's signature does not match", "the update's signature does not match"},
                                         {"", "update failed"}}) {
    Settled install, check;
    driver_->installResolve = install.resolve();
    driver_->installReject = install.reject();
    driver_->checkResolve = check.resolve();
    driver_->pendingChoiceReply = [](update::UpdateChoice) { ADD_FAILURE() << "a dropped reply is never answered"; };
    int acknowledged = 0;
    // Error code 7 passes through to the rejection. The description becomes the message, and an
    // empty description becomes "update failed". The check resolves with null. All four held
    // callbacks are cleared, and the dropped reply must never run. The acknowledgement is called
    // once.
    driver_->updaterError(foundation::Error{"MQUpdaterErrorDomain", 7, c.description}, [&] { ++acknowledged; });
    EXPECT_EQ(acknowledged, 1);
    EXPECT_EQ(install.code, "UPDATE_FAILED");
    EXPECT_EQ(install.message, c.message);
    ASSERT_TRUE(install.error);
    EXPECT_EQ(install.error->code, 7);
    EXPECT_EQ(install.resolved, 0);
    EXPECT_EQ(check.resolved, 1);
    EXPECT_TRUE(check.value.isNull());
    EXPECT_FALSE(driver_->installResolve || driver_->installReject || driver_->checkResolve ||
                 driver_->pendingChoiceReply);
  }
}

TEST_F(MarquellUpdateDriverTest, AcknowledgementsAndRepliesOfTheQuietCallbacks) {
  Settled check;
  driver_->checkResolve = check.resolve();
  int acknowledged = 0;
  // updateNotFound resolves a held check with null and acknowledges.
  driver_->updateNotFound({}, [&] { ++acknowledged; });
  EXPECT_EQ(acknowledged, 1);
  EXPECT_EQ(check.resolved, 1);
  EXPECT_TRUE(check.value.isNull());
  driver_->updateNotFound({}, [&] { ++acknowledged; });  // no check held: nothing to settle
  EXPECT_EQ(check.resolved, 1);

  std::optional<update::UpdatePermissionResponse> permission;
  // The permission reply turns off both automatic checks and sending the system profile.
  driver_->permissionRequested({}, [&](update::UpdatePermissionResponse r) { permission = r; });
  ASSERT_TRUE(permission);
  EXPECT_FALSE(permission->automaticUpdateChecks);
  EXPECT_FALSE(permission->sendSystemProfile);

  driver_->installedAndRelaunched(true, [&] { ++acknowledged; });
  // Three acknowledgements: two from updateNotFound and one from installedAndRelaunched.
  EXPECT_EQ(acknowledged, 3);

  driver_->pendingChoiceReply = [](update::UpdateChoice) { ADD_FAILURE() << "dropped, not answered"; };
  // Dismissal drops the kept choice reply without calling it.
  driver_->installationDismissed();
  EXPECT_FALSE(driver_->pendingChoiceReply);

  driver_->checkStarted([] {});
  driver_->releaseNotesReceived({});
  driver_->releaseNotesFailed({});
  driver_->installerStarted(false, [] {});
  // None of these callbacks sends a progress event.
  EXPECT_TRUE(events().empty());
}

}  // namespace
