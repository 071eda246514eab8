// The default panel driver against a fake file-chooser portal on a private
// bus: what each panel asks, the answers it takes, the modal wait that keeps
// the main queue running, and portals that answer late, leave the bus or are
// asked twice at once.
#include "platform/ui/PortalPanelDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "FakePortal.h"
#include "FilesTestSupport.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/FileURL.h"
#include "platform/ui/OpenPanel.h"
#include "platform/ui/SavePanel.h"
#include "support/HostProcess.h"
#include "support/ScopedDBusDaemon.h"

namespace {

// A panel that is still open after `seconds` is ended by terminating the
// application (reported as hung), so a faulty driver fails the test instead
// of holding it for ever.
struct Bounded {
  long response = -1;
  bool hung = false;
};
Bounded runBounded(const std::function<long()>& runModal, double seconds = 30) {
  auto armed = std::make_shared<std::atomic<bool>>(true);
  auto hung = std::make_shared<bool>(false);
  dispatch::afterSeconds(dispatch::mainQueue(), seconds, [armed, hung] {
    if (!*armed) return;
    *hung = true;
    ui::Application::shared().terminate();
  });
  Bounded out;
  out.response = runModal();
  *armed = false;
  out.hung = *hung;
  if (out.hung) {
    dispatch::MainLoop::run();  // takes the stop that termination asked for
    ui::Application::shared().resetForTesting();
  }
  return out;
}

// Off the main thread: polls `done` for up to 20 s (a bound for a loaded
// machine, never a timing rule).
bool waitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

class PortalDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    ui::PortalPanelDriver::setBusAddressForTesting(bus.address());
    ui::PanelDriver::setCurrent(nullptr);
    a = dir.file("a.pdf");
    b = dir.file("b file.txt");
    std::ofstream(a) << "%PDF-1.4\n%%EOF\n";
    std::ofstream(b) << "text";
  }
  void TearDown() override {
    ui::PortalPanelDriver::setBusAddressForTesting("");
    // A case that failed half way through a termination leaves none behind.
    if (ui::Application::shared().isTerminating()) {
      dispatch::MainLoop::run();
      ui::Application::shared().resetForTesting();
    }
  }

  testsupport::ScopedDBusDaemon bus;
  mqtest::TempDir dir{"mqportal"};
  std::string a, b;
};

TEST_F(PortalDriverTest, OpenAndSavePanelsAskThePortalAndTakeItsUris) {
  filestest::FakePortal portal(bus.address());
  ASSERT_TRUE(portal.ready());
  portal.setAnswer({0, {ui::fileURLWithPath(b), ui::fileURLWithPath(a)}});

  auto open = ui::OpenPanel::openPanel();
  open->setAllowsMultipleSelection(true);
  open->setDirectoryURL(ui::fileURLWithPath(dir.path()));
  EXPECT_EQ(open->runModal(), ui::ModalResponseOK);
  EXPECT_EQ(open->URLs(), (std::vector<std::string>{ui::fileURLWithPath(b), ui::fileURLWithPath(a)}));

  auto filtered = ui::OpenPanel::openPanel();
  filtered->setAllowedContentTypes({*foundation::ContentType::typeWithIdentifier("com.adobe.pdf"),
                                    *foundation::ContentType::typeWithIdentifier("public.image")});
  EXPECT_EQ(filtered->runModal(), ui::ModalResponseOK);
  EXPECT_EQ(filtered->URLs(), (std::vector<std::string>{ui::fileURLWithPath(a)})) << "one file, of an allowed type";

  portal.setAnswer({0, {ui::fileURLWithPath(dir.file("new name.eml"))}});
  auto save = ui::SavePanel::savePanel();
  save->setNameFieldStringValue("draft.eml");
  EXPECT_EQ(save->runModal(), ui::ModalResponseOK);
  EXPECT_EQ(save->URL(), ui::fileURLWithPath(dir.file("new name.eml")));

  auto asked = portal.asked();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].method, "OpenFile");
  EXPECT_EQ(asked[0].title, "Open");
  EXPECT_TRUE(asked[0].multiple);
  EXPECT_EQ(asked[0].currentFolder, dir.path());
  EXPECT_TRUE(asked[0].mimeTypes.empty());
  EXPECT_FALSE(asked[1].multiple);
  EXPECT_EQ(asked[1].mimeTypes, (std::vector<std::string>{"application/pdf", "image/*"}));
  EXPECT_EQ(asked[2].method, "SaveFile");
  EXPECT_EQ(asked[2].currentName, "draft.eml");
}

TEST_F(PortalDriverTest, CancelledRefusedOrMissingPortalsAnswerCancel) {
  {
    filestest::FakePortal portal(bus.address());
    ASSERT_TRUE(portal.ready());
    portal.setAnswer({1, {}});
    EXPECT_EQ(ui::OpenPanel::openPanel()->runModal(), ui::ModalResponseCancel);
    portal.setAnswer({2, {ui::fileURLWithPath(a)}});
    EXPECT_EQ(ui::SavePanel::savePanel()->runModal(), ui::ModalResponseCancel);
    EXPECT_EQ(portal.askedCount(), 2u);
  }
  // No portal on the bus, and no bus at all.
  EXPECT_EQ(ui::OpenPanel::openPanel()->runModal(), ui::ModalResponseCancel);
  ui::PortalPanelDriver::setBusAddressForTesting("unix:path=" + dir.file("no-bus"));
  EXPECT_EQ(ui::SavePanel::savePanel()->runModal(), ui::ModalResponseCancel);
}

TEST_F(PortalDriverTest, AnOpenPanelKeepsTheMainQueueRunningAndQueuesASecondPanel) {
  filestest::FakePortal portal(bus.address());
  ASSERT_TRUE(portal.ready());
  portal.setAnswer({0, {}, /*hold=*/true});

  // While the first panel waits, blocks on the main queue still run. One asks
  // for a second panel, which waits for the first to close; the block it
  // hands over just before, run while the second waits its turn, has the user
  // answer the first. The user answers the second once it reaches the portal.
  std::optional<long> second;
  std::optional<std::string> secondURL;
  std::optional<size_t> askedWhileQueued;
  dispatch::mainQueue()->async([&] {
    dispatch::MainLoop::runUntil([&] { return portal.askedCount() >= 1; }, 20);
    dispatch::mainQueue()->async([&] {
      askedWhileQueued = portal.askedCount();
      EXPECT_TRUE(portal.respond(0, {ui::fileURLWithPath(a)}));
    });
    auto save = ui::SavePanel::savePanel();
    second = save->runModal();
    secondURL = save->URL();
  });
  std::thread user([&] {
    if (waitUntil([&] { return portal.askedCount() >= 2; })) portal.respond(0, {ui::fileURLWithPath(b)});
  });
  auto open = ui::OpenPanel::openPanel();
  auto first = runBounded([&] { return open->runModal(); });
  EXPECT_FALSE(first.hung);
  EXPECT_EQ(first.response, ui::ModalResponseOK);
  EXPECT_EQ(open->URLs(), (std::vector<std::string>{ui::fileURLWithPath(a)}));
  user.join();
  EXPECT_EQ(askedWhileQueued, 1u) << "the second panel waits until the first has closed";
  EXPECT_EQ(second, ui::ModalResponseOK);
  EXPECT_EQ(secondURL, ui::fileURLWithPath(b));
  auto asked = portal.asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].method, "OpenFile");
  EXPECT_EQ(asked[1].method, "SaveFile");
}

TEST_F(PortalDriverTest, TerminatingWhileAPanelWaitsClosesItsRequestAndAnswersCancel) {
  struct Case {
    const char* when;
    unsigned replyAfterMs;
  };
  const Case cases[] = {
      {"after the portal answered the call", 0},
      {"while the call is still unanswered", 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    filestest::FakePortal portal(bus.address());
    ASSERT_TRUE(portal.ready());
    filestest::FakePortal::Answer answer{0, {}, /*hold=*/true};
    answer.replyAfterMs = c.replyAfterMs;
    portal.setAnswer(answer);
    dispatch::mainQueue()->async([&] {
      dispatch::MainLoop::runUntil(
          [&] { return c.replyAfterMs ? portal.askedCount() >= 1 : portal.repliedCount() >= 1; }, 20);
      ui::Application::shared().terminate();  // no delegate: terminates now
    });
    EXPECT_EQ(ui::OpenPanel::openPanel()->runModal(), ui::ModalResponseCancel);
    EXPECT_TRUE(ui::Application::shared().isTerminating());
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return !portal.closed().empty(); }, 20));
    EXPECT_EQ(portal.closed(), portal.handles()) << "the request the panel made is closed";
    // The stop that termination asked of the main loop is taken here.
    EXPECT_EQ(dispatch::MainLoop::run(), 0);
    ui::Application::shared().resetForTesting();
    // A panel asked for during termination answers cancel without asking.
    ui::Application::shared().terminate();
    EXPECT_EQ(ui::SavePanel::savePanel()->runModal(), ui::ModalResponseCancel);
    EXPECT_EQ(portal.askedCount(), 1u);
    EXPECT_EQ(dispatch::MainLoop::run(), 0);
    ui::Application::shared().resetForTesting();
  }
}

TEST_F(PortalDriverTest, APortalThatAnswersItsCallLateStillGivesTheUsersChoice) {
  // Seconds late, as a portal that D-Bus activation is still starting on a
  // loaded desktop; the user confirms at once after.
  filestest::FakePortal portal(bus.address());
  ASSERT_TRUE(portal.ready());
  filestest::FakePortal::Answer answer{0, {ui::fileURLWithPath(a)}};
  answer.replyAfterMs = 3000;
  portal.setAnswer(answer);
  auto open = ui::OpenPanel::openPanel();
  auto run = runBounded([&] { return open->runModal(); });
  EXPECT_FALSE(run.hung);
  EXPECT_EQ(run.response, ui::ModalResponseOK);
  EXPECT_EQ(open->URLs(), (std::vector<std::string>{ui::fileURLWithPath(a)}));
  EXPECT_TRUE(portal.closed().empty()) << "a panel the user answered is not closed";
}

TEST_F(PortalDriverTest, APortalThatLeavesTheBusEndsItsPanelAsACancelAndTheNextPanelAsksAgain) {
  struct Case {
    const char* what;
    bool successorWaits;
  };
  const Case cases[] = {
      {"a waiting portal takes the name at once", true},
      {"no portal is left", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    filestest::FakePortal crashing(bus.address());
    ASSERT_TRUE(crashing.ready());
    filestest::FakePortal::Answer answer{0, {}, /*hold=*/true};
    answer.vanish = true;
    crashing.setAnswer(answer);
    std::optional<filestest::FakePortal> successor;
    if (c.successorWaits) {
      successor.emplace(bus.address(), /*wait=*/true);
      ASSERT_TRUE(successor->ready());
      successor->setAnswer({0, {ui::fileURLWithPath(b)}});
    }

    auto first = runBounded([] { return ui::OpenPanel::openPanel()->runModal(); });
    EXPECT_FALSE(first.hung) << "the panel outlived its portal";
    EXPECT_EQ(first.response, ui::ModalResponseCancel);
    EXPECT_EQ(crashing.askedCount(), 1u);

    auto save = ui::SavePanel::savePanel();
    auto next = runBounded([&] { return save->runModal(); });
    EXPECT_FALSE(next.hung);
    if (c.successorWaits) {
      EXPECT_EQ(next.response, ui::ModalResponseOK);
      EXPECT_EQ(save->URL(), ui::fileURLWithPath(b));
      EXPECT_EQ(successor->askedCount(), 1u) << "the next panel reached the portal's new owner";
    } else {
      EXPECT_EQ(next.response, ui::ModalResponseCancel);
    }
  }
}

TEST_F(PortalDriverTest, PanelsJavaScriptAsksForTogetherOpenInTurnAndEachSettlesWithItsOwnAnswer) {
  filestest::FakePortal portal(bus.address());
  ASSERT_TRUE(portal.ready());
  portal.setAnswer({0, {}, /*hold=*/true});
  rn::RCTModuleRegistry registry;

  // The user answers each panel once it has reached the portal; when the
  // second one does, the first promise has already settled.
  std::atomic<bool> firstSettled{false};
  std::atomic<bool> firstSettledBeforeSecondAsked{false};
  std::thread user([&] {
    auto waitAsked = [&](size_t n) { return waitUntil([&] { return portal.askedCount() >= n; }); };
    if (!waitAsked(1)) return;
    portal.respond(0, {ui::fileURLWithPath(a)});
    if (!waitAsked(2)) return;
    firstSettledBeforeSecondAsked = firstSettled.load();
    portal.respond(0, {ui::fileURLWithPath(b)});
  });

  std::optional<std::string> saved, picked;
  registry.invoke(
      "MarquellFileActionsModule", "showSavePanel", {foundation::Value("x.txt")},
      [&](const foundation::Value& v) {
        firstSettled = true;
        dispatch::mainQueue()->async([&, v] { saved = "resolve " + v.toJson(); });
      },
      [&](const std::string& code, const std::string&, const std::optional<foundation::Error>&) {
        firstSettled = true;
        dispatch::mainQueue()->async([&, code] { saved = "reject " + code; });
      });
  registry.invoke(
      "MarquellFileActionsModule", "openFilePicker", {foundation::Value::null()},
      [&](const foundation::Value& v) { dispatch::mainQueue()->async([&, v] { picked = "resolve " + v.toJson(); }); },
      [&](const std::string& code, const std::string&, const std::optional<foundation::Error>&) {
        dispatch::mainQueue()->async([&, code] { picked = "reject " + code; });
      });
  bool settled = dispatch::MainLoop::runUntil([&] { return saved && picked; }, 60);
  user.join();
  ASSERT_TRUE(settled);
  EXPECT_EQ(*saved, "resolve \"" + a + "\"");
  EXPECT_EQ(*picked, "resolve [{\"uri\":\"" + ui::fileURLWithPath(b) +
                         "\",\"name\":\"b file.txt\",\"size\":4,\"type\":\"text/plain\"}]");
  EXPECT_TRUE(firstSettledBeforeSecondAsked) << "the second panel opens only after the first has settled";
  auto asked = portal.asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].method, "SaveFile");
  EXPECT_EQ(asked[1].method, "OpenFile");
}

TEST_F(PortalDriverTest, OpenFilePickerRecordsComeThroughThePortal) {
  filestest::FakePortal portal(bus.address());
  ASSERT_TRUE(portal.ready());
  portal.setAnswer({0, {ui::fileURLWithPath(a), ui::fileURLWithPath(b)}});
  rn::RCTModuleRegistry registry;
  std::string result = filestest::callAndWait(registry, "MarquellFileActionsModule", "openFilePicker",
                                              {foundation::Value::object({{"allowMultiSelection", true}})});
  EXPECT_EQ(result, "resolve [{\"uri\":\"" + ui::fileURLWithPath(a) +
                        "\",\"name\":\"a.pdf\",\"size\":15,\"type\":\"application/pdf\"},{\"uri\":\"" +
                        ui::fileURLWithPath(b) + "\",\"name\":\"b file.txt\",\"size\":4,\"type\":\"text/plain\"}]");
}

}  // namespace
