// The default panel driver against a fake file-chooser portal on a private
// bus: what each panel asks, the answers it takes, and the modal wait that
// keeps the main queue running.
#include "platform/ui/PortalPanelDriver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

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
  void TearDown() override { ui::PortalPanelDriver::setBusAddressForTesting(""); }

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

TEST_F(PortalDriverTest, AnOpenPanelKeepsTheMainQueueRunningAndRefusesASecondPanel) {
  filestest::FakePortal portal(bus.address());
  ASSERT_TRUE(portal.ready());
  portal.setAnswer({0, {}, /*hold=*/true});

  // While the first panel waits, blocks on the main queue still run: one asks
  // for a second panel, another has the user answer the first.
  std::optional<long> second;
  dispatch::mainQueue()->async([&] {
    dispatch::MainLoop::runUntil([&] { return portal.askedCount() >= 1; }, 20);
    second = ui::SavePanel::savePanel()->runModal();
    portal.respond(0, {ui::fileURLWithPath(a)});
  });
  auto open = ui::OpenPanel::openPanel();
  EXPECT_EQ(open->runModal(), ui::ModalResponseOK);
  EXPECT_EQ(open->URLs(), (std::vector<std::string>{ui::fileURLWithPath(a)}));
  EXPECT_EQ(second, ui::ModalResponseCancel);
  EXPECT_EQ(portal.askedCount(), 1u) << "the second panel never reached the portal";
}

TEST_F(PortalDriverTest, TerminatingWhileAPanelWaitsClosesItAndAnswersCancel) {
  filestest::FakePortal portal(bus.address());
  ASSERT_TRUE(portal.ready());
  portal.setAnswer({0, {}, /*hold=*/true});
  dispatch::mainQueue()->async([&] {
    dispatch::MainLoop::runUntil([&] { return portal.askedCount() >= 1; }, 20);
    ui::Application::shared().terminate();  // no delegate: terminates now
  });
  EXPECT_EQ(ui::OpenPanel::openPanel()->runModal(), ui::ModalResponseCancel);
  EXPECT_TRUE(ui::Application::shared().isTerminating());
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return !portal.closed().empty(); }, 20));
  EXPECT_EQ(portal.closed().size(), 1u);
  // The stop that termination asked of the main loop is taken here.
  EXPECT_EQ(dispatch::MainLoop::run(), 0);
  ui::Application::shared().resetForTesting();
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
