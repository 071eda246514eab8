// Save and open panels answered by a panel driver.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/ui/Exception.h"
#include "platform/ui/FileURL.h"
#include "platform/ui/OpenPanel.h"
#include "platform/ui/PanelDriver.h"
#include "platform/ui/SavePanel.h"

using namespace ui;
namespace fs = std::filesystem;

namespace {

// The fixture gives each test its own file tree and installs a CallbackPanelDriver as the current
// driver, so every panel created in a test gets its answer from onSave or onOpen.
class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test binaries that run at once from sharing one directory; TearDown
    // removes the whole tree.
    dir_ = fs::path(::testing::TempDir()) / ("panels-" + std::to_string(::getpid()));
    // create_directories also makes dir_ itself. The space in the folder name forces URLs to carry
    // %20.
    fs::create_directories(dir_ / "folder with space");
    // Files of different kinds let the content-type cases of the open-panel test tell them apart.
    write("a.pdf", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n");
    write("b.txt", "hello\n");
    // The 32 zero bytes are appended with a count constructor, because a C string literal would
    // end at its first NUL.
    write("c.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, '\0'));
    // The symlink lets the alias case expect b.txt's URL back instead of the link's.
    fs::create_symlink(dir_ / "b.txt", dir_ / "link-to-b");
    driver_ = std::make_shared<CallbackPanelDriver>();
    // The driver is global, so it must be cleared in TearDown; otherwise later tests would reach
    // callbacks that capture a destroyed fixture.
    PanelDriver::setCurrent(driver_);
  }
  void TearDown() override {
    // Passing nullptr restores the default driver, which the first test shows cancels every panel.
    PanelDriver::setCurrent(nullptr);
    fs::remove_all(dir_);
  }
  // Binary mode keeps the bytes as written; the temporary stream flushes and closes at the end of
  // the statement.
  void write(const std::string& name, const std::string& bytes) { std::ofstream(dir_ / name, std::ios::binary) << bytes; }
  std::string path(const std::string& name) { return (dir_ / name).string(); }

  fs::path dir_;
  std::shared_ptr<CallbackPanelDriver> driver_;
};

}  // namespace

// With no driver, both panel kinds answer ModalResponseCancel and hold no URL.
TEST_F(PanelTest, DefaultDriverCancelsEveryPanel) {
  PanelDriver::setCurrent(nullptr);
  auto save = SavePanel::savePanel();
  EXPECT_EQ(save->runModal(), ModalResponseCancel);
  EXPECT_FALSE(save->URL());
  auto open = OpenPanel::openPanel();
  EXPECT_EQ(open->runModal(), ModalResponseCancel);
  EXPECT_TRUE(open->URLs().empty());
}

TEST_F(PanelTest, SavePanelAnswersOkWithTheChosenUrlAndSeesItsSettings) {
  std::string seenName;
  bool seenCreate = false, seenTags = true;
  // The callback captures by reference, so the settings it reads during runModal can be checked
  // afterwards. seenTags starts true, so the later EXPECT_FALSE proves the value was actually
  // read.
  driver_->onSave = [&](SavePanel& p) {
    seenName = p.nameFieldStringValue();
    seenCreate = p.canCreateDirectories();
    seenTags = p.showsTagField();
    // The driver answers with a plain path, yet URL() returns an encoded file URL, so the panel
    // converts the choices it is given.
    return PanelChoice::ok({path("folder with space") + "/report 1.pdf"});
  };
  auto save = SavePanel::savePanel();
  save->setCanCreateDirectories(true);
  save->setShowsTagField(false);
  save->setNameFieldStringValue("report.pdf");
  ASSERT_EQ(save->runModal(), ModalResponseOK);
  EXPECT_EQ(seenName, "report.pdf");
  EXPECT_TRUE(seenCreate);
  EXPECT_FALSE(seenTags);
  ASSERT_TRUE(save->URL());
  // dir_ appears unencoded here, so this expectation holds only while the temporary directory has
  // no characters that need escaping.
  EXPECT_EQ(*save->URL(), "file://" + path("folder%20with%20space") + "/report%201.pdf");
  EXPECT_EQ(pathFromFileURL(*save->URL()), path("folder with space") + "/report 1.pdf");

  // Reusing the same panel checks that a cancelled run clears the URL left by the earlier OK.
  driver_->onSave = [](SavePanel&) { return PanelChoice::cancel(); };
  EXPECT_EQ(save->runModal(), ModalResponseCancel);
  EXPECT_FALSE(save->URL());
  // OK without a usable URL: OK, but no URL.
  driver_->onSave = [](SavePanel&) { return PanelChoice::ok({"http://example.invalid/x"}); };
  // A non-file URL yields no path, so the response stays OK but URL() is empty.
  EXPECT_EQ(save->runModal(), ModalResponseOK);
  EXPECT_FALSE(save->URL());
}

TEST_F(PanelTest, OpenPanelKeepsWhatThePanelWouldHaveLetTheUserChoose) {
  struct Case {
    const char* name;
    bool multiple;
    std::vector<std::string> allowed;
    std::vector<std::string> chosen;
    std::vector<std::string> expected;
  };
  // Each case chooses names through the driver and expects only the ones an open panel limited to
  // files would allow, in the chosen order.
  std::vector<Case> cases = {
      {"single selection keeps the first", false, {}, {"a.pdf", "b.txt"}, {"a.pdf"}},
      {"multiple keeps the order", true, {}, {"b.txt", "a.pdf"}, {"b.txt", "a.pdf"}},
      {"type filter", true, {"com.adobe.pdf"}, {"b.txt", "a.pdf"}, {"a.pdf"}},
      {"abstract type", true, {"public.image"}, {"c.png", "a.pdf"}, {"c.png"}},
      {"folders cannot be chosen", true, {}, {"folder with space", "b.txt"}, {"b.txt"}},
      {"missing files are not offered", true, {}, {"nope.txt", "b.txt"}, {"b.txt"}},
      {"alias resolves to its target", true, {}, {"link-to-b"}, {"b.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto open = OpenPanel::openPanel();
    open->setCanChooseFiles(true);
    open->setCanChooseDirectories(false);
    open->setResolvesAliases(true);
    open->setAllowsMultipleSelection(c.multiple);
    std::vector<foundation::ContentType> types;
    // Dereferencing assumes both identifiers are known to typeWithIdentifier.
    for (const auto& id : c.allowed) types.push_back(*foundation::ContentType::typeWithIdentifier(id));
    open->setAllowedContentTypes(types);
    // The reference to c is used only inside runModal, within the same loop iteration.
    driver_->onOpen = [&](OpenPanel&) {
      std::vector<std::string> urls;
      // The driver offers every name, including folders and missing files, so all filtering is
      // done by the panel.
      for (const auto& n : c.chosen) urls.push_back(fileURLWithPath(path(n)));
      return PanelChoice::ok(urls);
    };
    ASSERT_EQ(open->runModal(), ModalResponseOK);
    std::vector<std::string> expected;
    // Expected URLs come from the same fileURLWithPath, so their encoding matches the panel's.
    for (const auto& n : c.expected) expected.push_back(fileURLWithPath(path(n)));
    EXPECT_EQ(open->URLs(), expected);
  }
}

TEST_F(PanelTest, ExceptionsInsideAPanelReachTheCallerWithNameAndReason) {
  // A ui::Exception thrown by the driver reaches the caller with its name and reason unchanged.
  driver_->onOpen = [](OpenPanel&) -> PanelChoice { throw Exception("NSGenericException", std::string("broken")); };
  auto open = OpenPanel::openPanel();
  try {
    open->runModal();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.name(), "NSGenericException");
    EXPECT_EQ(e.reason(), "broken");
  }
  // A std::exception comes out as an Exception named kInternalInconsistencyException, with what()
  // as the reason.
  driver_->onSave = [](SavePanel&) -> PanelChoice { throw std::runtime_error("disk gone"); };
  try {
    SavePanel::savePanel()->runModal();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.name(), kInternalInconsistencyException);
    EXPECT_EQ(e.reason(), "disk gone");
  }
  // A thrown non-exception value still arrives as an Exception, but without a reason.
  driver_->onSave = [](SavePanel&) -> PanelChoice { throw 42; };
  try {
    SavePanel::savePanel()->runModal();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_FALSE(e.reason().has_value());
  }
}
