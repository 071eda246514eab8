// The updater module with the real update framework against an HTTPS server
// on loopback: checks, choices, downloads, verification, extraction and the
// install's folder exchange and terminate request. Every refused update
// leaves the application folder byte-identical.
#include "MarquellUpdaterModule.h"

#include <dirent.h>
#include <algorithm>
#include <gtest/gtest.h>

#include "UpdateTestSupport.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/SystemLog.h"
#include "platform/ui/Application.h"
#include "platform/update/Relaunch.h"
#include "support/RecordingEventSink.h"
#include "support/SettledPromise.h"

namespace {

using foundation::Value;
using mqtest::FeedItem;

using Settled = mqtest::SettledPromise;

class RecordingAppDelegate : public ui::ApplicationDelegate {
 public:
  ui::TerminateReply applicationShouldTerminate() override {
    ++terminateRequests;
    return ui::TerminateReply::Later;
  }
  int terminateRequests = 0;
};

const std::string kProgressDownload = R"(marquell.update.progress {"kind":"download"})";
const std::string kProgressInstalling = R"(marquell.update.progress {"kind":"installing"})";

class MarquellUpdaterModuleTest : public ::testing::Test {
 protected:
  // SetUp writes and loads a build-5 application folder inside the temporary root, connects the
  // module to the recording sink, and registers a progress listener so that progress events reach
  // the sink. The delegate is set here so that any terminate request from an install is counted.
  void SetUp() override {
    appFolder_ = root_.file("Marquell");
    writeApplication(appFolder_, Value::object());
    module_->setEventSink(sink_);
    module_->addListener("marquell.update.progress");
    ui::Application::shared().setDelegate(appDelegate_);
  }
  void TearDown() override {
    // The main loop is drained first, so callbacks still queued by the module run while the shared
    // application and the pending relaunch still exist. Both are then reset, so the next test
    // starts with no delegate and no relaunch recorded.
    dispatch::MainLoop::runUntilIdle();
    ui::Application::shared().resetForTesting();
    update::clearPendingRelaunchForTesting();
  }

  // The running application: build 5, configured for the test server, with
  // `overrides` on top.
  void writeApplication(const std::string& folder, const Value& overrides) {
    // Build 5 is what feed items are compared against. The feed address points at the TLS server,
    // and the public key is key_'s, so items signed with key_.sign verify.
    Value info = Value::object({{"CFBundleVersion", "5"},
                                {"SUFeedURL", server_.url("/appcast.xml")},
                                {"SUPublicEDKey", key_.publicKeyBase64()}});
    // An override replaces the default of the same name, even when its value is an empty string or
    // null; the not-configured test relies on this.
    for (const auto& [k, v] : overrides.asObject()) info.mutableObject().set(k, v);
    mqtest::makeBundle(folder, "console.log('version 5')", info);
    // The folder is loaded as the main bundle again on every call, so a rewrite in the middle of a
    // test changes what the next check reads.
    ASSERT_TRUE(foundation::Bundle::main().load(folder));
  }

  // Serves `archive` as build 6 and a feed that offers it; `adjust` changes the item.
  FeedItem publish(const std::string& archive, const std::function<void(FeedItem&)>& adjust = nullptr,
                   bool chunked = false) {
    server_.set("/Marquell-6.tar.gz", {200, archive, {{"Content-Type", "application/gzip"}}, chunked});
    // The default item offers build 6, one above the running 5, with display version 1.6.0. Its
    // declared length is the archive's exact size, so a 1234-byte archive declares "1234", and its
    // signature covers the exact served bytes.
    FeedItem item{"6", "1.6.0", "Faster search", server_.url("/Marquell-6.tar.gz"), std::to_string(archive.size()),
                  key_.sign(archive)};
    // `adjust` runs on the filled item before the feed is written, so a case can clear or replace
    // any field. The returned item is the one that was served.
    if (adjust) adjust(item);
    setFeed({item});
    return item;
  }
  void setFeed(const std::vector<FeedItem>& items) {
    server_.set("/appcast.xml", {200, mqtest::makeFeed(items), {{"Content-Type", "application/rss+xml"}}});
  }
  std::string goodArchive() { return mqtest::makeTarGz(mqtest::applicationEntries("6", "console.log('version 6')")); }

  // The checkForUpdates callbacks fill the returned SettledPromise only when the main loop runs
  // them. Callers therefore pass it to settle() before reading its value or code.
  std::shared_ptr<Settled> check() {
    return mqtest::settleWith([&](auto resolve, auto reject) { module_->checkForUpdates(resolve, reject); });
  }
  std::shared_ptr<Settled> install() {
    return mqtest::settleWith([&](auto resolve, auto reject) { module_->installUpdate(resolve, reject); });
  }
  static void settle(const std::shared_ptr<Settled>& settled) {
    // The main loop runs until the promise is done, with a limit of 20. If the limit is reached,
    // the assertion fails the test.
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return settled->done; }, 20));
  }
  // Runs the main queue until the update session is over.
  void waitForSessionEnd() {
    // A session counts as over when no updater exists (not configured, or a failed start) or when
    // the updater reports none in progress.
    ASSERT_TRUE(dispatch::MainLoop::runUntil(
        [&] { return !module_->updater() || !module_->updater()->sessionInProgress(); }, 20));
  }
  // Collects the entries of the temporary root whose names start with ".Marquell.update-"; rfind
  // with position 0 is a starts-with test. Tests expect this list to be empty after every install,
  // successful or refused.
  std::vector<std::string> stagingFolders() const {
    std::vector<std::string> found;
    DIR* dir = ::opendir(root_.path().c_str());
    while (dirent* entry = ::readdir(dir))
      if (std::string(entry->d_name).rfind(".Marquell.update-", 0) == 0) found.push_back(entry->d_name);
    ::closedir(dir);
    return found;
  }
  std::string installedVersion() const {
    // An Info.json that cannot be parsed gives an empty Value through value_or instead of an empty
    // optional.
    return Value::fromJson(mqtest::readWholeFile(appFolder_ + "/Info.json")).value_or(Value())["CFBundleVersion"].asString();
  }

  // root_ is declared first, so it is destroyed last and outlives everything that works inside it.
  mqtest::TempDir root_{"mqupdate"};
  std::string appFolder_;
  mqtest::TestSigningKey key_;
  mqtest::UpdateServer server_;
  // The plain-HTTP server serves only as a redirect target. Tests assert that it receives no
  // request.
  mqtest::UpdateServer plainServer_{/*tls*/ false};
  // Each test gets a fresh module. The install test replaces it on every round, because an
  // installed update ends its process.
  std::shared_ptr<MarquellUpdaterModule> module_ = std::make_shared<MarquellUpdaterModule>();
  std::shared_ptr<mqtest::RecordingEventSink> sink_ = std::make_shared<mqtest::RecordingEventSink>();
  std::shared_ptr<RecordingAppDelegate> appDelegate_ = std::make_shared<RecordingAppDelegate>();
};

// The module exports only the updater-build flag, is registered under its own name with main-queue
// setup, and supports only the progress event.
TEST_F(MarquellUpdaterModuleTest, ExportsTheUpdaterBuildConstant) {
  EXPECT_EQ(module_->constantsToExport().toJson(), R"({"isUpdaterBuild":true})");
  const rn::RCTModuleClass* moduleClass = rn::RCTFindModuleClass("MarquellUpdaterModule");
  ASSERT_NE(moduleClass, nullptr);
  EXPECT_TRUE(moduleClass->requiresMainQueueSetup);
  EXPECT_EQ(module_->supportedEvents(), std::vector<std::string>{"marquell.update.progress"});
}

// An empty feed address, an empty key and a null feed address each count as not configured. The
// check resolves null, no updater is created, and over all three rounds the feed is never fetched.
TEST_F(MarquellUpdaterModuleTest, NotConfiguredResolvesNullAndMakesNoUpdater) {
  publish(goodArchive());
  for (const Value& overrides : {Value::object({{"SUFeedURL", ""}}), Value::object({{"SUPublicEDKey", ""}}),
                                 Value::object({{"SUFeedURL", Value::null()}})}) {
    writeApplication(appFolder_, overrides);
    auto result = check();
    settle(result);
    EXPECT_TRUE(result->value.isNull()) << overrides.toJson();
    EXPECT_FALSE(module_->updater()) << overrides.toJson();
  }
  EXPECT_EQ(server_.requests("/appcast.xml"), 0);
}

// Settings that are present but invalid make startUpdater fail rather than count as not
// configured. The failure is logged with its reason, the check resolves null, and neither an
// updater nor a driver is kept. The final check with good settings therefore starts anew and finds
// build 6.
TEST_F(MarquellUpdaterModuleTest, AFailedStartIsLoggedResolvesNullAndTheNextCheckStartsAnew) {
  publish(goodArchive());
  foundation::SystemLogCapture log;
  struct Case {
    Value overrides;
    const char* why;
  };
  // Two feed addresses and two key values that each fail the start, with the phrase its log line
  // must contain.
  const std::vector<Case> cases = {
      {Value::object({{"SUFeedURL", "http://localhost/appcast.xml"}}), "is not an https address"},
      {Value::object({{"SUFeedURL", "not a url"}}), "is not an https address"},
      {Value::object({{"SUPublicEDKey", "c2hvcnQ="}}), "not the base64 of 32 bytes"},
      {Value::object({{"SUPublicEDKey", "not base64!"}}), "not the base64 of 32 bytes"},
  };
  for (const auto& c : cases) {
    // The log is cleared for each case, so a reason logged by an earlier case cannot satisfy this
    // case's contains check.
    log.clear();
    writeApplication(appFolder_, c.overrides);
    auto result = check();
    settle(result);
    EXPECT_TRUE(result->value.isNull());
    EXPECT_TRUE(log.contains(std::string("[MarquellUpdater] startUpdater failed: ")));
    EXPECT_TRUE(log.contains(c.why)) << c.overrides.toJson();
    EXPECT_FALSE(module_->updater());
    EXPECT_FALSE(module_->driver());
  }
  EXPECT_EQ(server_.requests("/appcast.xml"), 0) << "a plain-http feed is never fetched";

  // Restoring the defaults shows that a failed start leaves nothing behind: this check reaches the
  // feed.
  writeApplication(appFolder_, Value::object());
  auto result = check();
  settle(result);
  EXPECT_EQ(result->value.toJson(), R"({"version":"1.6.0","notes":"Faster search"})");
  EXPECT_TRUE(module_->updater());
}

// The second check arrives while the first still waits for the feed. It resolves null without a
// request of its own, while the first goes on to find build 6. The feed is requested only once.
TEST_F(MarquellUpdaterModuleTest, TwoChecksInARowAskTheFeedOnce) {
  publish(goodArchive());
  auto first = check();
  auto second = check();
  settle(second);
  EXPECT_TRUE(second->value.isNull());
  EXPECT_FALSE(first->done) << "the earlier check still waits for the feed";
  settle(first);
  EXPECT_EQ(first->value.toJson(), R"({"version":"1.6.0","notes":"Faster search"})");
  EXPECT_EQ(server_.requests("/appcast.xml"), 1);
}

// With the display version and notes cleared, the result falls back to build "6" and empty notes.
// While a choice is pending, a check resolves null without fetching. dismissUpdate ends the
// session, and a second dismiss with nothing pending has no effect. Only then does a check fetch
// again, for two feed requests in all, and the archive is never requested.
TEST_F(MarquellUpdaterModuleTest, FoundUpdateWaitsForAChoiceUntilDismissed) {
  publish(goodArchive(), [](FeedItem& item) {
    item.notes.clear();
    item.shortVersion.clear();
  });
  auto found = check();
  settle(found);
  EXPECT_EQ(found->value.toJson(), R"({"version":"6","notes":""})") << "the build version stands in for the display one";

  auto whilePending = check();
  settle(whilePending);
  EXPECT_TRUE(whilePending->value.isNull());
  EXPECT_EQ(server_.requests("/appcast.xml"), 1) << "no new check while a choice is pending";

  module_->dismissUpdate();
  waitForSessionEnd();
  module_->dismissUpdate();  // nothing pending: nothing happens
  dispatch::MainLoop::runUntilIdle();
  auto after = check();
  settle(after);
  EXPECT_EQ(after->value.toJson(), R"({"version":"6","notes":""})");
  EXPECT_EQ(server_.requests("/appcast.xml"), 2);
  EXPECT_EQ(server_.requests("/Marquell-6.tar.gz"), 0) << "a dismissed update is never downloaded";
  // Neither checking nor dismissing sends a progress event.
  EXPECT_TRUE(sink_->lines().empty());
}

// Three feeds with nothing above build 5: an empty feed; builds 4 and 5, where 5 equals the
// running build; and "5.0.0", "beta" and "", none of which counts as above 5. Each check resolves
// null, and the archive is never requested.
TEST_F(MarquellUpdaterModuleTest, NoUpdateWhenNothingIsAboveTheRunningBuild) {
  std::string archive = goodArchive();
  server_.set("/old.tar.gz", {200, archive});
  auto item = [&](std::string version) {
    // Every item points at the same validly signed archive, so only its version decides whether it
    // is an update.
    return FeedItem{version, "", "", server_.url("/old.tar.gz"), "", key_.sign(archive)};
  };
  for (const auto& items : std::vector<std::vector<FeedItem>>{
           {}, {item("4"), item("5")}, {item("5.0.0"), item("beta"), item("")}}) {
    setFeed(items);
    auto result = check();
    settle(result);
    EXPECT_TRUE(result->value.isNull());
    // Waiting for the session to end keeps the next round's check from being turned away as
    // overlapping.
    waitForSessionEnd();
  }
  EXPECT_EQ(server_.requests("/old.tar.gz"), 0);
  // After checks that found nothing, no choice is pending, so install is refused.
  auto early = install();
  settle(early);
  EXPECT_EQ(early->code, "NO_PENDING_UPDATE");
}

// Before any check no session exists; the exact refusal text is part of what is checked.
TEST_F(MarquellUpdaterModuleTest, InstallWithoutAFoundUpdateIsRefused) {
  auto beforeStart = install();
  settle(beforeStart);
  EXPECT_EQ(beforeStart->code, "NO_PENDING_UPDATE");
  EXPECT_EQ(beforeStart->message, "no update session awaiting a choice");

  // The second install after the first took the choice.
  publish(goodArchive());
  settle(check());
  // The first install takes the pending choice. The second, issued before the first settles, finds
  // none and is refused at once, while the first still completes with true.
  auto first = install();
  auto second = install();
  settle(second);
  EXPECT_EQ(second->code, "NO_PENDING_UPDATE");
  settle(first);
  EXPECT_EQ(first->value.toJson(), "true");
}

// Four rounds: a declared length, an unknown length, no progress listener, and a zip archive. Each
// round must install build 6 with its filler file intact, request termination exactly once, record
// the application folder as the pending relaunch, and leave no staging folder. Progress events are
// checked only when a listener exists.
TEST_F(MarquellUpdaterModuleTest, InstallsASignedUpdateAndAsksToTerminateForTheRelaunch) {
  struct Case {
    const char* name;
    bool knownLength;
    bool listening;
    mqtest::ArchiveFormat format = mqtest::ArchiveFormat::TarGz;
  };
  for (const Case& c : std::vector<Case>{{"known length", true, true},
                                         {"unknown length", false, true},
                                         {"nobody listening", true, false},
                                         {"zip", true, true, mqtest::ArchiveFormat::Zip}}) {
    SCOPED_TRACE(c.name);
    // Each round rewrites build 5 and resets the relaunch state, the shared application, its
    // delegate, the terminate counter and the sink. The previous round left build 6 installed,
    // which the feed would not offer as an update.
    writeApplication(appFolder_, Value::object());
    update::clearPendingRelaunchForTesting();
    ui::Application::shared().resetForTesting();
    ui::Application::shared().setDelegate(appDelegate_);
    appDelegate_->terminateRequests = 0;
    sink_->clear();
    // An installed update ends its process; each round starts as a new one.
    module_ = std::make_shared<MarquellUpdaterModule>();
    module_->setEventSink(sink_);
    // Without a registered listener the module sends nothing, which the round checks as an empty
    // sink.
    if (c.listening) module_->addListener("marquell.update.progress");

    // A large file that does not pack, so that the download comes in several pieces.
    auto entries = mqtest::applicationEntries("6", "console.log('version 6')");
    // 300000 bytes, each taken from a value stirred by three shift-and-xor steps. The bytes vary,
    // so compression cannot shrink them and the archive stays large.
    std::string filler(300000, '\0');
    uint64_t noise = 88172645463325252ull;
    for (char& byte : filler) {
      noise ^= noise << 13, noise ^= noise >> 7, noise ^= noise << 17;
      byte = static_cast<char>(noise);
    }
    entries.push_back(mqtest::fileEntry("Resources/filler.bin", filler));
    std::string archive = mqtest::makeArchive(entries, c.format);
    // For the unknown-length round, the item's length is cleared and the response is served
    // chunked, so neither the feed nor the response states a size.
    publish(archive, [&](FeedItem& item) { if (!c.knownLength) item.length.clear(); }, /*chunked*/ !c.knownLength);

    settle(check());
    auto result = install();
    settle(result);
    EXPECT_EQ(result->value.toJson(), "true");
    EXPECT_EQ(installedVersion(), "6");
    EXPECT_TRUE(mqtest::readWholeFile(appFolder_ + "/Resources/filler.bin") == filler);
    EXPECT_EQ(appDelegate_->terminateRequests, 1);
    EXPECT_EQ(update::pendingRelaunch(), appFolder_);
    EXPECT_TRUE(stagingFolders().empty()) << "the old copy is gone";

    auto events = sink_->lines();
    if (!c.listening) {
      EXPECT_TRUE(events.empty());
      continue;
    }
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front(), kProgressDownload);
    EXPECT_EQ(events.back(), kProgressInstalling);
    std::vector<double> fractions;
    size_t downloads = 0;
    // Download events that carry a number are progress steps. With a known length, the fractions
    // must not decrease, the first must be above 0 and the last must be exactly 1.0. There is one
    // more download event than fractions, because the starting event has no fraction: fractions
    // 0.4, 0.8 and 1.0 mean four download events.
    for (const auto& e : sink_->events()) {
      if (e.body["kind"].asString() == "download") ++downloads;
      if (e.body["fraction"].isNumber()) fractions.push_back(e.body["fraction"].asNumber());
    }
    if (c.knownLength) {
      ASSERT_FALSE(fractions.empty());
      EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
      EXPECT_GT(fractions.front(), 0.0);
      EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
      EXPECT_EQ(downloads, fractions.size() + 1);
    } else {
      EXPECT_TRUE(fractions.empty());
      EXPECT_EQ(downloads, 1u) << "only the start of a download of unknown size";
    }
  }
}

// In every case the check finds 1.6.0, but the install rejects it with UPDATE_FAILED and a message
// containing the case's phrase. Afterwards the application folder must match the snapshot taken
// before all cases, nothing may exist at `outside`, the staging folder must be gone, and there
// must be no terminate request and no pending relaunch.
TEST_F(MarquellUpdaterModuleTest, RefusedUpdatesLeaveTheApplicationFolderAsItWas) {
  const std::string archive = goodArchive();
  // The archive holds a complete build-6 application plus `extra`, so the added entries are the
  // only reason for a refusal.
  auto hostile = [](std::vector<mqtest::ArchiveEntry> extra,
                    mqtest::ArchiveFormat format = mqtest::ArchiveFormat::TarGz) {
    auto entries = mqtest::applicationEntries("6", "console.log('version 6')");
    entries.insert(entries.end(), extra.begin(), extra.end());
    return mqtest::makeArchive(entries, format);
  };
  constexpr auto zip = mqtest::ArchiveFormat::Zip;
  // Builds an archive whose Info.json is exactly `info`; the case without a build version uses it.
  auto withInfo = [](const Value& info) {
    return mqtest::makeTarGz({mqtest::folderEntry("Resources"), mqtest::fileEntry("Info.json", info.toJson()),
                              mqtest::fileEntry("Resources/main.jsbundle", "console.log('version 3')")});
  };
  struct Case {
    const char* name;
    std::string archive;
    std::function<void(FeedItem&)> adjust;
    const char* error;  // the install's rejection
  };
  // A path beside the application folder that the dot-dot, absolute and link entries aim at. Its
  // absence after each case shows that nothing was written outside.
  const std::string outside = root_.file("escaped");
  // The signature cases keep the good archive and change only the signature. "More bytes than
  // declared" declares 100 bytes for a larger download. "Incomplete" holds only an empty
  // Info.json. A build either below or above the announced 6 is refused, and a missing version is
  // reported as "". 4 MiB of zeros compresses to a small archive, so it unpacks to more than
  // twenty times its size.
  const std::vector<Case> cases = {
      {"wrong signature", archive, [&](FeedItem& i) { i.signature = key_.sign(archive + "x"); }, "does not match"},
      {"signed by another key", archive, [&](FeedItem& i) { i.signature = mqtest::TestSigningKey().sign(archive); },
       "does not match"},
      {"missing signature", archive, [](FeedItem& i) { i.withSignature = false; }, "carries no signature"},
      {"dot-dot entry", hostile({mqtest::fileEntry("../escaped", "x")}), nullptr, "outside its folder"},
      {"absolute entry", hostile({mqtest::fileEntry(outside, "x")}), nullptr, "outside its folder"},
      {"symlink out", hostile({mqtest::linkEntry("Resources/out", "../../escaped")}), nullptr, "link out"},
      {"more bytes than declared", archive, [](FeedItem& i) { i.length = "100"; }, "larger than its feed declared"},
      {"incomplete", mqtest::makeTarGz({mqtest::fileEntry("Info.json", "{}")}), nullptr, "lacks"},
      {"download redirected to http", archive,
       [&](FeedItem& i) { i.url = server_.url("/redirect-to-http"); }, "not https"},
      {"older build than the feed announced", mqtest::makeTarGz(mqtest::applicationEntries("3", "console.log(3)")),
       nullptr, "holds build \"3\", not build 6 that its feed announced"},
      {"newer build than the feed announced", mqtest::makeTarGz(mqtest::applicationEntries("7", "console.log(7)")),
       nullptr, "holds build \"7\", not build 6"},
      {"no build version", withInfo(Value::object({{"CFBundleIdentifier", "com.marquell.app"}})), nullptr,
       "holds build \"\", not build 6"},
      {"unpacks to more than 20 times its size",
       hostile({mqtest::fileEntry("Resources/zeros", std::string(4 << 20, '\0'))}), nullptr, "unpacks to more than"},
      {"zip dot-dot entry", hostile({mqtest::fileEntry("Resources/../../escaped", "x")}, zip), nullptr,
       "outside its folder"},
      {"zip absolute entry", hostile({mqtest::fileEntry(outside, "x")}, zip), nullptr, "outside its folder"},
      {"zip symlink out", hostile({mqtest::linkEntry("Resources/out", "../../escaped")}, zip), nullptr, "link out"},
  };
  // The redirect leads to the plain server, which serves the archive. A followed redirect would
  // therefore show up as a request there, and the end of the test asserts there was none.
  server_.set("/redirect-to-http", {302, "", {{"Location", plainServer_.url("/Marquell-6.tar.gz")}}});
  plainServer_.set("/Marquell-6.tar.gz", {200, archive});
  const auto before = mqtest::snapshotTree(appFolder_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink_->clear();
    // A case with its own archive is re-signed with key_, so the planted defect is the only cause
    // of refusal. The signature cases use the original archive, so their altered or missing
    // signature stands.
    FeedItem item = publish(c.archive, [&](FeedItem& i) {
      if (c.adjust) c.adjust(i);
      if (c.archive != archive) i.signature = key_.sign(c.archive);
    });
    auto found = check();
    settle(found);
    ASSERT_EQ(found->value["version"].asString(), "1.6.0");
    auto result = install();
    settle(result);
    EXPECT_EQ(result->code, "UPDATE_FAILED");
    EXPECT_NE(result->message.find(c.error), std::string::npos) << result->message;
    waitForSessionEnd();
    // Removing the staging folder may finish after the session ends, so the loop runs until it is
    // gone, with a limit of 10. The expectations below decide the outcome.
    dispatch::MainLoop::runUntil([&] { return stagingFolders().empty(); }, 10);
    EXPECT_EQ(mqtest::snapshotTree(appFolder_), before);
    EXPECT_FALSE(std::filesystem::exists(outside));
    EXPECT_TRUE(stagingFolders().empty());
    EXPECT_EQ(appDelegate_->terminateRequests, 0);
    EXPECT_FALSE(update::pendingRelaunch());
    auto events = sink_->lines();
    // For the signature cases, no installing event may appear, since extraction only starts after
    // the signature matched.
    bool extracted = std::find(events.begin(), events.end(), kProgressInstalling) != events.end();
    if (std::string(c.name).find("signature") != std::string::npos) {
      EXPECT_FALSE(extracted) << "nothing is extracted before the signature matched";
    }
  }
  EXPECT_EQ(plainServer_.requests("/Marquell-6.tar.gz"), 0) << "no plain request follows a redirect";
}

// The server holds the download while a check arrives. That check resolves null without fetching
// the feed, and the install still finishes once the server releases the download.
TEST_F(MarquellUpdaterModuleTest, ACheckDuringAnInstallSettlesAndTheInstallGoesOn) {
  std::string archive = goodArchive();
  publish(archive);
  server_.set("/Marquell-6.tar.gz", {200, archive, {{"Content-Type", "application/gzip"}}, false, /*held*/ true});
  settle(check());
  auto result = install();
  // Waiting until the download request has arrived places the following check inside the install.
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return server_.requests("/Marquell-6.tar.gz") == 1; }, 20));
  auto during = check();
  settle(during);
  EXPECT_TRUE(during->value.isNull());
  EXPECT_FALSE(result->done);
  server_.releaseHeld();
  settle(result);
  EXPECT_EQ(result->value.toJson(), "true");
  EXPECT_EQ(installedVersion(), "6");
  EXPECT_EQ(server_.requests("/appcast.xml"), 1);
}

// The application folder is moved away after the update was found. The install fails with a
// message naming the folder, nothing is terminated or relaunched, the folder is not recreated, and
// the staging folder is removed. The session is over, so after the folder is moved back, the next
// check is the second feed request.
TEST_F(MarquellUpdaterModuleTest, AnExchangeThatCannotWorkFailsTheInstallBeforeItIsReported) {
  publish(goodArchive());
  auto found = check();
  settle(found);
  ASSERT_FALSE(found->value.isNull());
  // The folder goes away before the install, so the exchange has nothing to swap with.
  std::filesystem::rename(appFolder_, root_.file("moved-away"));
  auto result = install();
  settle(result);
  EXPECT_EQ(result->code, "UPDATE_FAILED");
  EXPECT_NE(result->message.find("the update cannot be installed: the application folder " + appFolder_ +
                                 " cannot be read"),
            std::string::npos)
      << result->message;
  waitForSessionEnd();
  EXPECT_EQ(appDelegate_->terminateRequests, 0);
  EXPECT_FALSE(update::pendingRelaunch());
  EXPECT_FALSE(std::filesystem::exists(appFolder_));
  dispatch::MainLoop::runUntil([&] { return stagingFolders().empty(); }, 10);
  EXPECT_TRUE(stagingFolders().empty());

  // The session is over: the next check asks the feed again.
  std::filesystem::rename(root_.file("moved-away"), appFolder_);
  auto again = check();
  settle(again);
  EXPECT_EQ(again->value["version"].asString(), "1.6.0");
  EXPECT_EQ(server_.requests("/appcast.xml"), 2);
}

TEST_F(MarquellUpdaterModuleTest, InsecureOrBrokenFeedsFindNothing) {
  std::string archive = goodArchive();
  server_.set("/Marquell-6.tar.gz", {200, archive});
  // The plain server offers a valid build-6 feed, so a followed redirect would find an update. Its
  // zero request count shows that the redirect was not followed.
  plainServer_.set("/appcast.xml", {200, mqtest::makeFeed({FeedItem{"6", "1.6.0", "", server_.url("/Marquell-6.tar.gz"),
                                                                    "", key_.sign(archive)}})});
  struct Case {
    const char* name;
    mqtest::UpdateServer::Response feed;
  };
  FeedItem httpEnclosure{"6", "1.6.0", "", "http://localhost/Marquell-6.tar.gz", "", key_.sign(archive)};
  // The body of "larger than 1 MiB" is (1 << 20) + 10 = 1048586 bytes, ten bytes over the limit.
  // Each case resolves null, ends its session, and leaves install refused.
  const std::vector<Case> cases = {
      {"feed redirected to http", {302, "", {{"Location", plainServer_.url("/appcast.xml")}}}},
      {"download address is http", {200, mqtest::makeFeed({httpEnclosure}), {}}},
      {"not found", {404, "no feed", {}}},
      {"not a feed", {200, "<html><body>hello</body></html>", {}}},
      {"larger than 1 MiB", {200, std::string((1 << 20) + 10, ' '), {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.set("/appcast.xml", c.feed);
    auto result = check();
    settle(result);
    EXPECT_TRUE(result->value.isNull());
    waitForSessionEnd();
    auto early = install();
    settle(early);
    EXPECT_EQ(early->code, "NO_PENDING_UPDATE");
  }
  EXPECT_EQ(server_.requests("/Marquell-6.tar.gz"), 0);
  EXPECT_EQ(plainServer_.requests("/appcast.xml"), 0) << "no plain request follows a redirect";
}

// A prefixed staging folder holding build 9 and an unrelated ".Other.update-" folder sit beside
// the application. The first check, against an empty feed, deletes only the prefixed folder and
// leaves build 5 installed.
TEST_F(MarquellUpdaterModuleTest, StagingLeftByAnEarlierRunIsDeletedAtTheFirstCheck) {
  std::string left = root_.file(".Marquell.update-left1");
  std::filesystem::create_directories(left + "/app/Resources");
  mqtest::makeBundle(left + "/app", "console.log('version 9')", Value::object({{"CFBundleVersion", "9"}}));
  std::string unrelated = root_.file(".Other.update-keep");
  std::filesystem::create_directories(unrelated);
  setFeed({});
  settle(check());
  EXPECT_FALSE(std::filesystem::exists(left)) << "nothing is resumed from an earlier run";
  EXPECT_TRUE(std::filesystem::exists(unrelated));
  EXPECT_EQ(installedVersion(), "5");
}

}  // namespace
