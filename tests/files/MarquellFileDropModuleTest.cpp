// The drop target: drags injected onto real windows of the in-process
// desktop, the events JavaScript would receive, and the install retries on
// the manual clock.
#include "MarquellFileDropModule.h"

#include <gtest/gtest.h>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/SystemLog.h"
#include "platform/ui/Application.h"
#include "platform/ui/DraggingSession.h"
#include "platform/ui/FileURL.h"
#include "platform/ui/Window.h"
#include "reactnative/RCTModuleRegistry.h"
#include "support/RecordingEventSink.h"

namespace {

using Lines = std::vector<std::string>;

class FileDropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::Application::shared().resetForTesting();
    sink = std::make_shared<mqtest::RecordingEventSink>();
    registry = std::make_unique<rn::RCTModuleRegistry>(sink);
    module = std::static_pointer_cast<MarquellFileDropModule>(registry->moduleForName("MarquellFileDropModule"));
    ASSERT_NE(module, nullptr);
    for (const char* name : {"onFileDrop", "onFileDragEnter", "onFileDragExit"}) module->addListener(name);
  }
  void TearDown() override {
    module.reset();
    registry.reset();
    dispatch::MainLoop::runUntilIdle();
    ui::Application::shared().resetForTesting();
  }

  // A titled window whose content area is 800 x 600, key and in front.
  static std::shared_ptr<ui::Window> makeWindow() {
    auto window = ui::Window::create(ui::Rect(100, 100, 800, 600), ui::WindowStyleMaskTitled);
    window->setContentView(std::make_shared<ui::View>());
    window->makeKeyAndOrderFront();
    return window;
  }
  void enable() {
    module->enable();
    dispatch::MainLoop::runUntilIdle();
  }
  void disable() {
    module->disable();
    dispatch::MainLoop::runUntilIdle();
  }

  dispatch::ManualClock::Scope clock;
  std::shared_ptr<mqtest::RecordingEventSink> sink;
  std::unique_ptr<rn::RCTModuleRegistry> registry;
  std::shared_ptr<MarquellFileDropModule> module;
};

TEST_F(FileDropTest, DroppingTwoFilesSendsTheirPathsAndTheContentPoint) {
  auto window = makeWindow();
  auto content = window->contentView();
  content->addSubview(std::make_shared<ui::View>(ui::Rect(0, 0, 200, 200)));
  enable();
  auto overlay = module->overlay();
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(content->subviews().back(), overlay) << "above every other subview";
  EXPECT_EQ(overlay->frame(), content->bounds());
  EXPECT_EQ(overlay->registeredDraggedTypes(), Lines({ui::kPasteboardTypeFileURL}));

  auto drag = ui::DraggingSession::withFiles(window, {"/tmp/first file.pdf", ui::fileURLWithPath("/tmp/b.txt")});
  drag->moveTo(ui::Point{12, 590});
  drag->moveTo(ui::Point{12.5, 588});
  EXPECT_EQ(drag->lastOperation(), ui::DragOperationCopy);
  EXPECT_TRUE(drag->drop());
  EXPECT_EQ(sink->lines(), Lines({"onFileDragEnter {}",
                                  R"(onFileDrop {"paths":["/tmp/first file.pdf","/tmp/b.txt"],"x":12.5,"y":12})",
                                  "onFileDragExit {}"}));

  // Clicks reach the views beneath; the overlay follows the content's size.
  EXPECT_NE(content->hitTest(ui::Point{50, 50}), overlay);
  window->setFrame(ui::Rect(100, 100, 1000, 700));
  EXPECT_EQ(overlay->frame(), content->bounds());
}

TEST_F(FileDropTest, DragsWithoutFilesNeverEnterButAlwaysEnd) {
  auto window = makeWindow();
  enable();

  // A web link offered as a file-URL item: the overlay is asked and says no.
  auto board = ui::Pasteboard::withUniqueName();
  board->writeItems({ui::PasteboardItem(ui::kPasteboardTypeFileURL, "https://example.com/a.pdf")});
  auto link = std::make_shared<ui::DraggingSession>(window, board);
  link->moveTo(ui::Point{100, 100});
  EXPECT_EQ(link->lastOperation(), ui::DragOperationNone);
  link->leave();
  EXPECT_EQ(sink->lines(), Lines({"onFileDragExit {}"}));

  // Text alone is not offered to the overlay at all.
  sink->clear();
  auto textBoard = ui::Pasteboard::withUniqueName();
  textBoard->writeItems({ui::PasteboardItem(ui::kPasteboardTypeString, "hello")});
  auto text = std::make_shared<ui::DraggingSession>(window, textBoard);
  text->moveTo(ui::Point{100, 100});
  text->leave();
  EXPECT_TRUE(sink->lines().empty());

  // Files that are gone from the pasteboard by the drop: refused, and the
  // drag still ends for JavaScript.
  auto drag = ui::DraggingSession::withFiles(window, {"/tmp/x.pdf"});
  drag->moveTo(ui::Point{100, 100});
  drag->draggingPasteboard()->clearContents();
  drag->draggingPasteboard()->writeItems({ui::PasteboardItem(ui::kPasteboardTypeFileURL, "https://example.com/")});
  EXPECT_FALSE(drag->drop());
  EXPECT_EQ(sink->lines(), Lines({"onFileDragEnter {}", "onFileDragExit {}"}));
}

TEST_F(FileDropTest, InstallRetriesEvery300msUntilAWindowExistsOrTenRetriesFail) {
  foundation::SystemLogCapture log;
  enable();
  EXPECT_FALSE(module->isEnabled());
  EXPECT_TRUE(module->isRetryPending());
  enable();  // while waiting: the count restarts, no second retry is scheduled
  EXPECT_EQ(module->retryAttempts(), 0);
  for (int i = 0; i < 4; ++i) clock->advance(std::chrono::milliseconds(300));
  EXPECT_EQ(module->retryAttempts(), 4);
  auto window = makeWindow();
  clock->advance(std::chrono::milliseconds(299));
  EXPECT_FALSE(module->isEnabled());
  clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(module->isEnabled());
  EXPECT_EQ(module->overlay()->superview(), window->contentView());
  EXPECT_EQ(module->retryAttempts(), 0);
  EXPECT_FALSE(module->isRetryPending());
  EXPECT_TRUE(log.lines().empty());

  // No window at all: the first attempt, ten retries, one line, then silence.
  disable();
  window.reset();
  ui::Application::shared().resetForTesting();
  enable();
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(module->isRetryPending()) << i;
    clock->advance(std::chrono::milliseconds(300));
  }
  EXPECT_FALSE(module->isRetryPending());
  EXPECT_EQ(module->retryAttempts(), 10);
  EXPECT_EQ(log.lines(), Lines({"[MarquellFileDropModule] giving up after 10 install attempts"}));
  auto late = makeWindow();
  clock->advance(std::chrono::seconds(10));
  EXPECT_FALSE(module->isEnabled());
  EXPECT_EQ(log.lines().size(), 1u);
  enable();
  EXPECT_TRUE(module->isEnabled()) << "only a further enable starts again";

  // A retry that comes after disable finds the module unwanted.
  disable();
  ui::Application::shared().resetForTesting();
  enable();
  disable();
  auto another = makeWindow();
  clock->advance(std::chrono::milliseconds(300));
  EXPECT_FALSE(module->isEnabled());
}

TEST_F(FileDropTest, TheOverlayStaysWhereItWasInstalledUntilDisabled) {
  auto main = makeWindow();
  enable();
  auto first = module->overlay();
  enable();
  EXPECT_EQ(module->overlay(), first) << "enable twice leaves one overlay";
  EXPECT_EQ(std::count(main->contentView()->subviews().begin(), main->contentView()->subviews().end(), first), 1);

  auto popover = makeWindow();  // another window becomes key
  EXPECT_EQ(module->overlay()->superview(), main->contentView());
  disable();
  EXPECT_EQ(first->superview(), nullptr);
  enable();
  EXPECT_NE(module->overlay(), first);
  EXPECT_EQ(module->overlay()->superview(), popover->contentView()) << "a fresh overlay on the key window";

  // Without a key window the main window, then the first window, is taken.
  disable();
  popover->orderOut();
  main->orderOut();
  enable();
  EXPECT_EQ(module->overlay()->superview(), main->contentView());
}

TEST_F(FileDropTest, EventsWithoutListenersAreDroppedAndDestructionRemovesTheOverlay) {
  auto window = makeWindow();
  enable();
  module->removeListeners(3);
  auto drag = ui::DraggingSession::withFiles(window, {"/tmp/a.pdf"});
  drag->moveTo(ui::Point{10, 10});
  EXPECT_TRUE(drag->drop());
  module->addListener("onFileDrop");
  EXPECT_TRUE(sink->lines().empty()) << "nothing is kept for later";

  auto overlay = module->overlay();
  module.reset();
  registry.reset();
  EXPECT_EQ(overlay->superview(), nullptr);
  // A callback that outlives the module does nothing.
  overlay->onDragEnter();
  overlay->onDrop({"/tmp/a.pdf"}, ui::Point{1, 1});
  EXPECT_TRUE(sink->lines().empty());
}

}  // namespace
