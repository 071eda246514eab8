// The file panels module as JavaScript calls it, with a panel driver that
// answers in the user's place (confirming, cancelling or failing), and
// revealing through a fake file manager on a private bus.
#include "MarquellFileActionsModule.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FakeBusService.h"
#include "FilesTestSupport.h"
#include "MarquellJournal.h"
#include "platform/ui/Exception.h"
#include "platform/ui/FileURL.h"
#include "platform/ui/OpenPanel.h"
#include "platform/ui/SavePanel.h"
#include "platform/ui/Workspace.h"
#include "support/HostProcess.h"
#include "support/ScopedDBusDaemon.h"

namespace {

using foundation::Value;
using filestest::callAndWait;

// Fixture that installs a fresh callback panel driver as the current driver before each test, so
// every panel the module opens is answered by the test's onSave or onOpen callback; TearDown
// clears it again. Each test also gets two real files in a temporary folder.
class FileActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver = std::make_shared<ui::CallbackPanelDriver>();
    // This must happen before any call. The module's panels consult the current driver when they
    // run, and that driver is what lets the callbacks answer in the user's place.
    ui::PanelDriver::setCurrent(driver);
    pdf = dir.file("my report.pdf");
    text = dir.file("notes.txt");
    std::ofstream(pdf) << "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\ntrailer\n<<>>\n%%EOF\n";
    // "twelve bytes" is exactly 12 characters, which is the size of 12 that the text record
    // expects later. The PDF's size is read from disk instead.
    std::ofstream(text) << "twelve bytes";
  }
  void TearDown() override { ui::PanelDriver::setCurrent(nullptr); }

  // Goes through callAndWait, so the result is one of "resolve <json>", "reject <code> <message>",
  // "TypeError <message>" or "unsettled".
  std::string call(const std::string& method, foundation::Array args) {
    return callAndWait(registry, "MarquellFileActionsModule", method, std::move(args));
  }

  rn::RCTModuleRegistry registry;
  std::shared_ptr<ui::CallbackPanelDriver> driver;
  mqtest::TempDir dir{"mqfiles"};
  std::string pdf, text;
};

// Only the last path component of the suggestion reaches the name field. Null, empty, "/", "." and
// a path ending in ".." fall back to "Untitled". For example, "../../etc/passwd" shows "passwd",
// and "/tmp/exports/" drops its trailing slash to show "exports".
TEST_F(FileActionsTest, SavePanelGetsOnlyANameAndAnswersAPlainPath) {
  struct Case {
    Value suggested;
    std::string nameSeen;
  } cases[] = {
      {nullptr, "Untitled"},
      {"", "Untitled"},
      {"invoice.pdf", "invoice.pdf"},
      {"../../etc/passwd", "passwd"},
      {"/tmp/exports/", "exports"},
      {"folder/..", "Untitled"},
      {"/", "Untitled"},
      {".", "Untitled"},
  };
  for (const auto& c : cases) {
    std::string seenName;
    // seenTags starts true, so the EXPECT_FALSE below only passes if the callback really read the
    // panel.
    bool seenCreate = false, seenTags = true;
    driver->onSave = [&](ui::SavePanel& panel) {
      seenName = panel.nameFieldStringValue();
      seenCreate = panel.canCreateDirectories();
      seenTags = panel.showsTagField();
      EXPECT_TRUE(panel.allowedContentTypes().empty());
      EXPECT_FALSE(panel.directoryURL());
      return ui::PanelChoice::ok({ui::fileURLWithPath(dir.file("out file.pdf"))});
    };
    EXPECT_EQ(call("showSavePanel", {c.suggested}), "resolve \"" + dir.file("out file.pdf") + "\"")
        << c.suggested.toJson();
    EXPECT_EQ(seenName, c.nameSeen) << c.suggested.toJson();
    EXPECT_TRUE(seenCreate);
    EXPECT_FALSE(seenTags);
  }
}

// Answers that yield no usable file resolve null: cancel, ok with no URLs, and ok with a relative
// name that is not a URL. Anything thrown rejects with a code for each panel and "<panel> failed:
// <reason>". The reason is "unknown" when the exception carries none.
TEST_F(FileActionsTest, PanelsThatCancelOrFailSettleAsJavaScriptExpects) {
  struct Case {
    std::function<ui::PanelChoice()> answer;
    std::string save, open;
  } cases[] = {
      {[] { return ui::PanelChoice::cancel(); }, "resolve null", "resolve null"},
      {[] { return ui::PanelChoice::ok({}); }, "resolve null", "resolve null"},
      {[] { return ui::PanelChoice::ok({"relative/name"}); }, "resolve null", "resolve null"},
      {[]() -> ui::PanelChoice { throw ui::Exception(ui::kInternalInconsistencyException, "the sheet broke"); },
       "reject SAVE_PANEL_ERROR NSSavePanel failed: the sheet broke",
       "reject OPEN_PANEL_ERROR NSOpenPanel failed: the sheet broke"},
      {[]() -> ui::PanelChoice { throw ui::Exception(ui::kInternalInconsistencyException, std::nullopt); },
       "reject SAVE_PANEL_ERROR NSSavePanel failed: unknown", "reject OPEN_PANEL_ERROR NSOpenPanel failed: unknown"},
      {[]() -> ui::PanelChoice { throw std::runtime_error("out of memory"); },
       "reject SAVE_PANEL_ERROR NSSavePanel failed: out of memory",
       "reject OPEN_PANEL_ERROR NSOpenPanel failed: out of memory"},
  };
  for (const auto& c : cases) {
    driver->onSave = [&](ui::SavePanel&) { return c.answer(); };
    driver->onOpen = [&](ui::OpenPanel&) { return c.answer(); };
    EXPECT_EQ(call("showSavePanel", {"a.txt"}), c.save);
    EXPECT_EQ(call("openFilePicker", {nullptr}), c.open);
  }
  // A string where an options object belongs is refused by the registry before the module runs.
  // Only the prefix of the TypeError text is checked.
  EXPECT_EQ(call("openFilePicker", {"not options"}).rfind("TypeError MarquellFileActionsModule.openFilePicker()", 0),
            0u);
}

TEST_F(FileActionsTest, OpenPanelSettingsFollowTheOptions) {
  ::setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
  struct Seen {
    // Every default is the opposite of what the module should set, so each check proves the panel
    // was actually read.
    bool multiple = true, files = false, folders = true, aliases = false;
    std::vector<std::string> types;
    std::optional<std::string> folder;
  };
  // Only a true boolean enables multiple selection, so "yes" is ignored. allowedTypes must be an
  // array: unknown identifiers and non-strings are dropped. Only "diagnosticReports" sets a
  // starting folder; any other value, such as "/tmp", leaves it unset.
  struct Case {
    Value options;
    bool multiple;
    std::vector<std::string> types;
    std::optional<std::string> folder;
  } cases[] = {
      {nullptr, false, {}, std::nullopt},
      {Value::object(), false, {}, std::nullopt},
      {Value::object({{"allowMultiSelection", true}}), true, {}, std::nullopt},
      {Value::object({{"allowMultiSelection", "yes"}}), false, {}, std::nullopt},
      {Value::object({{"allowedTypes", Value::array({"com.example.no-such-type", "com.adobe.pdf", 7})}}),
       false, {"com.adobe.pdf"}, std::nullopt},
      {Value::object({{"allowedTypes", Value::array({"com.example.no-such-type"})}}), false, {}, std::nullopt},
      {Value::object({{"allowedTypes", "com.adobe.pdf"}}), false, {}, std::nullopt},
      {Value::object({{"initialDirectory", "diagnosticReports"}}), false, {}, ui::fileURLWithPath(MarquellLogsDir())},
      {Value::object({{"initialDirectory", "/tmp"}}), false, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    Seen seen;
    driver->onOpen = [&](ui::OpenPanel& panel) {
      seen.multiple = panel.allowsMultipleSelection();
      seen.files = panel.canChooseFiles();
      seen.folders = panel.canChooseDirectories();
      seen.aliases = panel.resolvesAliases();
      for (const auto& t : panel.allowedContentTypes()) seen.types.push_back(t.identifier());
      seen.folder = panel.directoryURL();
      return ui::PanelChoice::cancel();
    };
    EXPECT_EQ(call("openFilePicker", {c.options}), "resolve null");
    // Placed after the call, so it labels only the panel checks that follow.
    SCOPED_TRACE(c.options.toJson());
    EXPECT_EQ(seen.multiple, c.multiple);
    EXPECT_TRUE(seen.files);
    EXPECT_FALSE(seen.folders);
    EXPECT_TRUE(seen.aliases);
    EXPECT_EQ(seen.types, c.types);
    EXPECT_EQ(seen.folder, c.folder);
  }
  EXPECT_NE(MarquellLogsDir().find(dir.file("data")), std::string::npos);
  ::unsetenv("XDG_DATA_HOME");
}

TEST_F(FileActionsTest, PickedFilesBecomeRecordsInThePanelsOrder) {
  const std::string pdfURL = ui::fileURLWithPath(pdf), textURL = ui::fileURLWithPath(text);
  const std::string pdfRecord = "{\"uri\":\"" + pdfURL + "\",\"name\":\"my report.pdf\",\"size\":" +
                                std::to_string(std::filesystem::file_size(pdf)) + ",\"type\":\"application/pdf\"}";
  const std::string textRecord =
      "{\"uri\":\"" + textURL + "\",\"name\":\"notes.txt\",\"size\":12,\"type\":\"text/plain\"}";
  EXPECT_NE(pdfURL.find("my%20report.pdf"), std::string::npos) << "the URI is percent-encoded";

  // The driver answers with a plain path and then a file URL. Both become records in that order,
  // and the plain path comes out as a percent-encoded file URL.
  driver->onOpen = [&](ui::OpenPanel&) { return ui::PanelChoice::ok({text, pdfURL}); };
  EXPECT_EQ(call("openFilePicker", {Value::object({{"allowMultiSelection", true}})}),
            "resolve [" + textRecord + "," + pdfRecord + "]");
  // Without multiple selection, only the first answered file is kept.
  EXPECT_EQ(call("openFilePicker", {nullptr}), "resolve [" + textRecord + "]") << "one file without multiple selection";
  // With a PDF-only filter, the text file is dropped even though the panel returned it.
  EXPECT_EQ(call("openFilePicker", {Value::object({{"allowMultiSelection", true},
                                                   {"allowedTypes", Value::array({"com.adobe.pdf"})}})}),
            "resolve [" + pdfRecord + "]")
      << "only files of an allowed type can be chosen";

  // A file that cannot be read any more gives the fallbacks.
  EXPECT_EQ(MarquellPickedFileRecord(ui::fileURLWithPath(dir.file("gone.bin"))).toJson(),
            "{\"uri\":\"" + ui::fileURLWithPath(dir.file("gone.bin")) +
                "\",\"name\":\"gone.bin\",\"size\":0,\"type\":\"application/octet-stream\"}");
  // A URL that is not a file URL still gives a record, with an empty name, size 0 and the generic
  // type.
  EXPECT_EQ(MarquellPickedFileRecord("https://example.com/x").toJson(),
            "{\"uri\":\"https://example.com/x\",\"name\":\"\",\"size\":0,\"type\":\"application/octet-stream\"}");
}

// Runs a private dbus-daemon with a fake file manager that records the URI list of each ShowItems
// call.
TEST(FileActionsRevealTest, RevealsThroughTheFileManagerAndIgnoresEmptyPaths) {
  testsupport::ScopedDBusDaemon bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  filestest::FakeBusService fileManager(bus.address());
  ASSERT_TRUE(fileManager.connected());
  std::mutex mutex;
  std::vector<std::vector<std::string>> shown;
  fileManager.exportObject(
      "/org/freedesktop/FileManager1",
      "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
      "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
      [&](const std::string&, const std::string&, const std::string& method, GVariant* params,
          GDBusMethodInvocation* invocation) {
        // The handler runs on the fake service's side, so `shown` is guarded by the mutex. "^as"
        // allocates a string vector, which g_strfreev releases, and returning an empty value
        // completes the call.
        gchar** uris = nullptr;
        const gchar* startup = nullptr;
        g_variant_get(params, "(^as&s)", &uris, &startup);
        std::lock_guard<std::mutex> lock(mutex);
        shown.emplace_back(uris, uris + g_strv_length(uris));
        g_strfreev(uris);
        g_dbus_method_invocation_return_value(invocation, nullptr);
      });
  ASSERT_TRUE(fileManager.ownName("org.freedesktop.FileManager1"));
  auto& workspace = ui::Workspace::shared();
  workspace.useBusAddressesForTesting("", bus.address());
  // Workspace is a process-wide singleton, so the test checks the growth of its reveal count
  // rather than the absolute value.
  const size_t before = workspace.revealedForTesting().size();

  rn::RCTModuleRegistry registry;
  for (Value path : {Value(nullptr), Value(""), Value("/tmp/some folder/report.pdf")})
    ASSERT_EQ(registry.invoke("MarquellFileActionsModule", "revealInFinder", {path}), std::nullopt);
  auto count = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return shown.size();
  };
  // Waits for the one expected call. The flush then lets any extra call from null or "" arrive
  // before the exact comparison below.
  ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return count() >= 1; }, 20));
  workspace.flushBusForTesting();
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The space in the path is percent-encoded in the URI handed to the file manager.
    EXPECT_EQ(shown, (std::vector<std::vector<std::string>>{{"file:///tmp/some%20folder/report.pdf"}}));
  }
  EXPECT_EQ(workspace.revealedForTesting().size(), before + 1) << "null and the empty string reach nothing";
  workspace.useBusAddressesForTesting("", "");
  workspace.flushBusForTesting();
}

}  // namespace
