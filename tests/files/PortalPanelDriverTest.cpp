// The default panel driver against a fake file-chooser portal on a private
// bus: what each panel asks, the answers it takes, and the modal wait that
// keeps the main queue running.
#include "platform/ui/PortalPanelDriver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "FakeBusService.h"
#include "FilesTestSupport.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/FileURL.h"
#include "platform/ui/OpenPanel.h"
#include "platform/ui/SavePanel.h"
#include "support/HostProcess.h"
#include "support/ScopedDBusDaemon.h"

namespace {

constexpr const char* kChooserXml =
    "<node><interface name='org.freedesktop.portal.FileChooser'>"
    "<method name='OpenFile'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "<method name='SaveFile'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
    "</interface></node>";
constexpr const char* kRequestXml =
    "<node><interface name='org.freedesktop.portal.Request'><method name='Close'/></interface></node>";

// What the portal was asked, in a form a test can compare.
struct Asked {
  std::string method, title;
  bool multiple = false;
  std::string currentName, currentFolder;
  std::vector<std::string> mimeTypes;
};

class FakePortal {
 public:
  // The answer to the next requests: a response code and URIs; `hold`
  // answers nothing until respond() is called.
  struct Answer {
    guint32 code = 0;
    std::vector<std::string> uris;
    bool hold = false;
  };

  explicit FakePortal(const std::string& address) : service_(address) {
    service_.exportObject("/org/freedesktop/portal/desktop", kChooserXml,
                          [this](const std::string& sender, const std::string&, const std::string& method,
                                 GVariant* params, GDBusMethodInvocation* invocation) {
                            onCall(sender, method, params, invocation);
                          });
    owned_ = service_.ownName("org.freedesktop.portal.Desktop");
  }

  bool ready() const { return service_.connected() && owned_; }
  void setAnswer(Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
  }
  std::vector<Asked> asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }
  std::vector<std::string> closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }
  size_t askedCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_.size();
  }
  // Answers the held request.
  void respond(guint32 code, const std::vector<std::string>& uris) {
    service_.run([&] { emitResponse(held_.first, held_.second, code, uris); });
  }

 private:
  void onCall(const std::string& sender, const std::string& method, GVariant* params,
              GDBusMethodInvocation* invocation) {
    const gchar *parent = nullptr, *title = nullptr;
    GVariant* options = nullptr;
    g_variant_get(params, "(&s&s@a{sv})", &parent, &title, &options);
    Asked asked;
    asked.method = method;
    asked.title = title;
    const gchar* token = "t";
    g_variant_lookup(options, "handle_token", "&s", &token);
    gboolean multiple = FALSE;
    if (g_variant_lookup(options, "multiple", "b", &multiple)) asked.multiple = multiple;
    const gchar* name = nullptr;
    if (g_variant_lookup(options, "current_name", "&s", &name)) asked.currentName = name;
    const gchar* folder = nullptr;
    if (g_variant_lookup(options, "current_folder", "^&ay", &folder)) asked.currentFolder = folder;
    if (GVariant* filters = g_variant_lookup_value(options, "filters", G_VARIANT_TYPE("a(sa(us))"))) {
      GVariantIter* outer = nullptr;
      const gchar* label = nullptr;
      GVariantIter* patterns = nullptr;
      g_variant_get(filters, "a(sa(us))", &outer);
      while (g_variant_iter_next(outer, "(&sa(us))", &label, &patterns)) {
        guint32 kind = 0;
        const gchar* pattern = nullptr;
        while (g_variant_iter_next(patterns, "(u&s)", &kind, &pattern)) asked.mimeTypes.push_back(pattern);
        g_variant_iter_free(patterns);
      }
      g_variant_iter_free(outer);
      g_variant_unref(filters);
    }
    g_variant_unref(options);

    std::string unique = sender.substr(1);
    for (char& c : unique)
      if (c == '.') c = '_';
    std::string handle = "/org/freedesktop/portal/desktop/request/" + unique + "/" + token;
    service_.exportObject(handle, kRequestXml,
                          [this, handle](const std::string&, const std::string&, const std::string&, GVariant*,
                                         GDBusMethodInvocation* inv) {
                            {
                              std::lock_guard<std::mutex> lock(mutex_);
                              closed_.push_back(handle);
                            }
                            g_dbus_method_invocation_return_value(inv, nullptr);
                          });
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));
    Answer answer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      asked_.push_back(asked);
      answer = answer_;
    }
    if (answer.hold) {
      held_ = {sender, handle};
      return;
    }
    emitResponse(sender, handle, answer.code, answer.uris);
  }

  void emitResponse(const std::string& sender, const std::string& handle, guint32 code,
                    const std::vector<std::string>& uris) {
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (code == 0) {
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE_STRING_ARRAY);
      for (const auto& u : uris) g_variant_builder_add(&list, "s", u.c_str());
      g_variant_builder_add(&results, "{sv}", "uris", g_variant_builder_end(&list));
    }
    g_dbus_connection_emit_signal(service_.connection(), sender.c_str(), handle.c_str(),
                                  "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", code, &results), nullptr);
    g_dbus_connection_flush_sync(service_.connection(), nullptr, nullptr);
  }

  filestest::FakeBusService service_;
  bool owned_ = false;
  std::mutex mutex_;
  Answer answer_;
  std::vector<Asked> asked_;
  std::vector<std::string> closed_;
  std::pair<std::string, std::string> held_;  // service thread
};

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
  FakePortal portal(bus.address());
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
    FakePortal portal(bus.address());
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
  FakePortal portal(bus.address());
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
  FakePortal portal(bus.address());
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
  FakePortal portal(bus.address());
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
