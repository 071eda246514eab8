// Drag sessions: the destination under the pointer, the callback sequence,
// and reading file URLs from the pasteboard.
#include "platform/ui/DraggingSession.h"

#include <gtest/gtest.h>

#include "platform/ui/View.h"
#include "platform/ui/Window.h"

using namespace ui;

namespace {

// A click-through overlay that accepts file URLs only, recording calls.
struct Overlay : View, DraggingDestination {
  using View::View;
  // Names of the destination callbacks, in the order they arrive.
  std::vector<std::string> calls;
  // Paths of the file URLs read during performDragOperation.
  std::vector<std::string> dropped;
  // The drag location seen in performDragOperation.
  Point dropLocation;

  // Returns null for every point, so ordinary hit testing passes through. Drag destination lookup
  // still finds the view through its registered types.
  std::shared_ptr<View> hitTest(Point) override { return nullptr; }
  bool canHandle(DraggingInfo& info) {
    // The true option limits URL reading to file URLs; the later test shows a web URL counts only
    // without it.
    return info.draggingPasteboard()->canReadObjectForClasses({PasteboardReadingClass::URL}, {true});
  }
  // Copy when file URLs are present, None otherwise; the session reports this as lastOperation.
  unsigned draggingEntered(DraggingInfo& info) override {
    calls.push_back("entered");
    return canHandle(info) ? DragOperationCopy : DragOperationNone;
  }
  unsigned draggingUpdated(DraggingInfo& info) override {
    calls.push_back("updated");
    return canHandle(info) ? DragOperationCopy : DragOperationNone;
  }
  void draggingExited(DraggingInfo*) override { calls.push_back("exited"); }
  bool prepareForDragOperation(DraggingInfo& info) override {
    calls.push_back("prepare");
    return canHandle(info);
  }
  // Keeps only file URLs with a non-empty path, and reports success only if at least one was read.
  bool performDragOperation(DraggingInfo& info) override {
    calls.push_back("perform");
    for (const auto& o : info.draggingPasteboard()->readObjectsForClasses({PasteboardReadingClass::URL}, {true}))
      if (o.isFileURL() && !o.path().empty()) dropped.push_back(o.path());
    dropLocation = info.draggingLocation();
    return !dropped.empty();
  }
  void concludeDragOperation(DraggingInfo*) override { calls.push_back("conclude"); }
  // False, so periodicUpdate adds no updated call.
  bool wantsPeriodicDraggingUpdates() override { return false; }
};

class DraggingSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = Window::create(Rect(0, 0, 400, 300), WindowStyleMaskBorderless);
    auto content = window_->contentView();
    // A plain full-size view is added first, so the overlay must win by being ordered above it.
    content->addSubview(std::make_shared<View>(Rect(0, 0, 400, 300)));  // ordinary content beneath
    overlay_ = std::make_shared<Overlay>(content->bounds());
    overlay_->registerForDraggedTypes({kPasteboardTypeFileURL});
    // Above with a null relative view puts the overlay over every other subview.
    content->addSubview(overlay_, WindowOrderingMode::Above, nullptr);
  }
  std::shared_ptr<Window> window_;
  std::shared_ptr<Overlay> overlay_;
};

}  // namespace

TEST_F(DraggingSessionTest, FileDropRunsTheWholeSequenceOnTheOverlay) {
  auto drag = DraggingSession::withFiles(window_, {"/tmp/one file.pdf", "/tmp/two.txt"});
  // The first move inside the overlay sends entered; y 290 is still within the 300-high content.
  drag->moveTo(Point{10, 290});
  EXPECT_EQ(drag->currentDestination(), overlay_);
  // A move to the same point and the periodic tick add nothing, so the move to (12, 288) sends the
  // only updated.
  drag->moveTo(Point{10, 290});  // no movement: no update
  drag->periodicUpdate();        // the overlay wants no periodic updates
  drag->moveTo(Point{12, 288});
  EXPECT_EQ(drag->lastOperation(), DragOperationCopy);
  // Dropping calls prepare, then perform, then conclude, and returns perform's result.
  EXPECT_TRUE(drag->drop());
  EXPECT_EQ(overlay_->calls, (std::vector<std::string>{"entered", "updated", "prepare", "perform", "conclude"}));
  EXPECT_EQ(overlay_->dropped, (std::vector<std::string>{"/tmp/one file.pdf", "/tmp/two.txt"}));
  // perform sees the location of the last move.
  EXPECT_EQ(overlay_->dropLocation, (Point{12, 288}));
  EXPECT_FALSE(drag->drop());  // a drag drops once
}

TEST_F(DraggingSessionTest, DragsWithoutFileUrlsAreRefused) {
  struct Case {
    const char* name;
    std::vector<PasteboardItem> items;
    bool reaches;  // whether the overlay is the destination at all
  };
  // The third case registers a web address under the file-URL type. The overlay is found through
  // its registered type, but canHandle rejects the contents.
  std::vector<Case> cases = {
      {"web URL only", {PasteboardItem(kPasteboardTypeURL, "https://example.com/x")}, false},
      {"text only", {PasteboardItem(kPasteboardTypeString, "hello")}, false},
      {"file-url type with a web address", {PasteboardItem(kPasteboardTypeFileURL, "https://example.com/x")}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    overlay_->calls.clear();
    overlay_->dropped.clear();
    auto board = Pasteboard::withUniqueName();
    board->writeItems(c.items);
    EXPECT_FALSE(board->canReadObjectForClasses({PasteboardReadingClass::URL}, {true}));
    DraggingSession drag(window_, board);
    drag.moveTo(Point{50, 50});
    // Finding a destination depends on matching pasteboard types with registered types, not on
    // what the items contain.
    EXPECT_EQ(drag.currentDestination() != nullptr, c.reaches);
    EXPECT_FALSE(drag.drop());
    // The refused entry makes the drop fail, and the session sends exited instead of prepare.
    if (c.reaches) EXPECT_EQ(overlay_->calls, (std::vector<std::string>{"entered", "exited"}));
    else EXPECT_TRUE(overlay_->calls.empty());
    EXPECT_TRUE(overlay_->dropped.empty());
  }
  // Without the file-URLs-only option a web URL is a URL.
  auto board = Pasteboard::withUniqueName();
  board->writeItems({PasteboardItem(kPasteboardTypeURL, "https://example.com/x"), PasteboardItem::fileURL("/tmp/a")});
  auto all = board->readObjectsForClasses({PasteboardReadingClass::URL});
  ASSERT_EQ(all.size(), 2u);
  EXPECT_FALSE(all[0].isFileURL());
  EXPECT_EQ(all[1].path(), "/tmp/a");
  // With the file-only option the web URL drops out, leaving one URL.
  EXPECT_EQ(board->readObjectsForClasses({PasteboardReadingClass::URL}, {true}).size(), 1u);
}

TEST_F(DraggingSessionTest, LeavingTheDestinationSendsExitedAndTheTopmostRegisteredViewWins) {
  auto drag = DraggingSession::withFiles(window_, {"/tmp/a"});
  drag->moveTo(Point{50, 50});
  // Moving out clears the destination and sends exited once.
  drag->moveTo(Point{500, 50});  // outside the window's content
  EXPECT_EQ(drag->currentDestination(), nullptr);
  EXPECT_EQ(overlay_->calls, (std::vector<std::string>{"entered", "exited"}));
  // leave after the exit sends no second exited.
  drag->leave();
  EXPECT_EQ(overlay_->calls.size(), 2u);

  // A hidden overlay is no destination; a registered view beneath it then is.
  auto beneath = std::make_shared<Overlay>(Rect(0, 0, 100, 100));
  beneath->registerForDraggedTypes({kPasteboardTypeFileURL});
  // beneath is ordered under the overlay and covers (50, 50).
  window_->contentView()->addSubview(beneath, WindowOrderingMode::Below, overlay_);
  overlay_->setHidden(true);
  // destinationAt skips hidden views and returns the topmost visible view registered for one of
  // the given types.
  EXPECT_EQ(DraggingSession::destinationAt(window_, Point{50, 50}, {kPasteboardTypeFileURL}), beneath);
  overlay_->setHidden(false);
  EXPECT_EQ(DraggingSession::destinationAt(window_, Point{50, 50}, {kPasteboardTypeFileURL}), overlay_);
  // No view registers the string type.
  EXPECT_EQ(DraggingSession::destinationAt(window_, Point{50, 50}, {kPasteboardTypeString}), nullptr);
  // Where only unregistered views are under the pointer there is no destination.
  overlay_->setHidden(true);
  // beneath ends at 100, so at (150, 150) only the hidden overlay and the unregistered plain view
  // lie under the pointer.
  EXPECT_EQ(DraggingSession::destinationAt(window_, Point{150, 150}, {kPasteboardTypeFileURL}), nullptr);
}
