// Popovers: placement under a status item, the popover's own window, and the
// transient close on clicks outside it.
#include "platform/ui/Popover.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/ui/Application.h"
#include "platform/ui/EventMonitor.h"
#include "platform/ui/Exception.h"
#include "platform/ui/Screen.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/StatusBarButton.h"
#include "platform/ui/TextField.h"

using namespace ui;

namespace {

// A view that counts left and right mouse-downs, so tests can see whether a click was delivered.
struct ClickView : View {
  using View::View;
  int downs = 0;
  void mouseDown(const std::shared_ptr<Event>&) override { ++downs; }
  void rightMouseDown(const std::shared_ptr<Event>&) override { ++downs; }
};

// Records each delegate callback in order; allowClose is the answer popoverShouldClose gives.
struct Delegate : PopoverDelegate {
  std::vector<std::string> calls;
  bool allowClose = true;
  bool popoverShouldClose(Popover&) override {
    calls.push_back("shouldClose");
    return allowClose;
  }
  void popoverWillShow(Popover&) override { calls.push_back("willShow"); }
  void popoverDidShow(Popover&) override { calls.push_back("didShow"); }
  void popoverWillClose(Popover&) override { calls.push_back("willClose"); }
  void popoverDidClose(Popover&) override { calls.push_back("didClose"); }
};

// Builds a 30-point status item and a transient, animated popover whose 324 by 848 content view is
// a ClickView.
class PopoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Screen and status bar are process-wide, so both are reset here, and the bar again in
    // TearDown.
    Screen::resetForTesting();
    StatusBar::systemStatusBar().resetForTesting();
    item_ = StatusBar::systemStatusBar().statusItemWithLength(30);
    popover_ = Popover::create();
    popover_->setBehavior(PopoverBehavior::Transient);
    popover_->setAnimates(true);
    // The content size equals the view frame, which is what makes the popover window 324 by 848.
    popover_->setContentSize(Size{324, 848});
    auto vc = std::make_shared<ViewController>();
    content_ = std::make_shared<ClickView>(Rect(0, 0, 324, 848));
    vc->setView(content_);
    popover_->setContentViewController(vc);
    delegate_ = std::make_shared<Delegate>();
    popover_->setDelegate(delegate_);
  }
  void TearDown() override {
    // Closing removes the local event monitor the popover installs while shown, so monitor counts
    // in later tests start from the same value.
    popover_->close();
    StatusBar::systemStatusBar().resetForTesting();
  }
  // Anchors the popover to the whole button on its MinY edge, so it opens below the status item.
  void show() { popover_->showRelativeToRect(item_->button()->bounds(), item_->button(), RectEdge::MinY); }

  std::shared_ptr<StatusItem> item_;
  std::shared_ptr<Popover> popover_;
  std::shared_ptr<ClickView> content_;
  std::shared_ptr<Delegate> delegate_;
};

}  // namespace

TEST_F(PopoverTest, ShowsBelowTheStatusItemInItsOwnWindow) {
  // The count before showing is taken so the test measures the change rather than an absolute
  // number.
  size_t monitors = EventMonitor::localMonitorCount();
  show();
  ASSERT_TRUE(popover_->isShown());
  auto window = popover_->window();
  ASSERT_TRUE(window);
  Rect tile = item_->button()->window()->frame();
  // Centred under the tile, slid left to stay on the 1920-point screen.
  EXPECT_EQ(window->frame(), Rect(std::min(tile.midX() - 162, 1920.0 - 324), tile.minY() - 848, 324, 848));
  // The anchor rect is the button's full bounds, so on screen it equals the tile window's frame.
  EXPECT_EQ(popover_->positioningRectOnScreen(), tile);
  EXPECT_EQ(window->contentView(), content_);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(content_->window(), window);
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"willShow", "didShow"}));
  EXPECT_EQ(EventMonitor::localMonitorCount(), monitors + 1);

  // Showing again moves it and installs nothing more.
  show();
  // A second show while shown moves the window but adds no second monitor.
  EXPECT_EQ(EventMonitor::localMonitorCount(), monitors + 1);
  popover_->close();
  EXPECT_FALSE(popover_->isShown());
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(EventMonitor::localMonitorCount(), monitors);
  EXPECT_EQ(delegate_->calls.back(), "didClose");
}

TEST_F(PopoverTest, TransientPopoverClosesOnAClickOutsideAndTheClickGoesOn) {
  // A second application window whose ClickView receives any click that gets past the popover.
  auto other = Window::create(Rect(100, 100, 400, 300), WindowStyleMaskTitled);
  auto target = std::make_shared<ClickView>(Rect(0, 0, 400, 300));
  other->contentView()->addSubview(target);
  other->orderFront();

  show();
  // Inside the popover: stays open.
  Application::shared().sendEvent(Event::mouseEvent(EventType::LeftMouseDown, popover_->window(), Point{10, 10}));
  EXPECT_TRUE(popover_->isShown());
  EXPECT_EQ(content_->downs, 1);

  // A delegate may keep it open.
  delegate_->allowClose = false;
  // A right mouse-down also asks the delegate; allowClose false keeps the popover shown.
  Application::shared().sendEvent(Event::mouseEvent(EventType::RightMouseDown, other, Point{50, 50}));
  EXPECT_TRUE(popover_->isShown());
  delegate_->allowClose = true;

  // Another window of the application: closes, and the click still arrives.
  int before = target->downs;
  // The click both closes the popover and is still dispatched to the other window's view.
  Application::shared().sendEvent(Event::mouseEvent(EventType::LeftMouseDown, other, Point{50, 50}));
  EXPECT_FALSE(popover_->isShown());
  EXPECT_EQ(target->downs, before + 1);

  // Another application: closes too.
  show();
  // Clicks in another application arrive with no window and close a transient popover too.
  EventMonitor::deliverEventOfOtherApplication(Event::mouseEvent(EventType::LeftMouseDown, nullptr, Point{5, 5}));
  EXPECT_FALSE(popover_->isShown());

  // An application-defined popover stays open.
  popover_->setBehavior(PopoverBehavior::ApplicationDefined);
  // With ApplicationDefined behaviour, outside clicks are ignored and only close() hides it.
  show();
  Application::shared().sendEvent(Event::mouseEvent(EventType::LeftMouseDown, other, Point{50, 50}));
  EXPECT_TRUE(popover_->isShown());
  // Ordering the window out keeps it from staying visible in later tests.
  other->orderOut();
}

TEST_F(PopoverTest, ShowingFromAViewOutsideAnyWindowRaises) {
  auto loose = std::make_shared<View>(Rect(0, 0, 10, 10));
  // The anchor view must be in a window; otherwise showRelativeToRect throws an Exception and
  // nothing is shown.
  EXPECT_THROW(popover_->showRelativeToRect(loose->bounds(), loose, RectEdge::MinY), Exception);
  EXPECT_FALSE(popover_->isShown());
  // A label as content, as a fallback view.
  auto label = TextField::labelWithString("loading\u2026");
  label->setAlignment(TextAlignment::Center);
  EXPECT_FALSE(label->isEditable());
  EXPECT_EQ(label->stringValue(), "loading\u2026");
}
