// The menu bar controller in the status bar model: installation, the tile's
// day across midnight, wake and a daylight-saving change on the manual clock,
// the imminent colour and the tile's visibility, the unread item's count,
// blink and click, and the popover with its outside clicks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MenuBarTestFixture.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/SystemClockChange.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"
#include "platform/ui/Workspace.h"
#include "reactnative/RCTRootView.h"
#include "reactnative/RCTRootViewFactory.h"

using menubartest::MenuBarTest;
using menubartest::ScopedTimeZone;
using menubartest::utc;

namespace {

class MenuBarControllerTest : public MenuBarTest {
 protected:
  // A mouse event in `window` through the application's dispatch, as a real click.
  static void mouse(ui::EventType type, const std::shared_ptr<ui::Window>& window, ui::Point at = {5, 5}) {
    ui::Application::shared().sendEvent(ui::Event::mouseEvent(type, window, at));
  }
  void clickItem(const std::shared_ptr<ui::StatusItem>& item) {
    auto window = item->button()->window();
    ASSERT_TRUE(window);
    mouse(ui::EventType::LeftMouseDown, window);
    mouse(ui::EventType::LeftMouseUp, window);
  }
  std::string title() const { return unread()->button()->attributedTitle().string(); }
  double alpha() const { return unread()->button()->alphaValue(); }
};

// A view that counts the mouse downs that reach it.
struct ClickView : ui::View {
  using ui::View::View;
  int downs = 0;
  void mouseDown(const std::shared_ptr<ui::Event>&) override { ++downs; }
  void rightMouseDown(const std::shared_ptr<ui::Event>&) override { ++downs; }
};

// ---- installation ----

TEST_F(MenuBarControllerTest, InstallCreatesTheTileThenTheUnreadItemOnce) {
  EXPECT_EQ(controller_->currentDay(), 0);
  controller_->installStatusItem();
  auto items = ui::StatusBar::systemStatusBar().items();
  ASSERT_EQ(items.size(), 2u);
  // The tile is made first, so it takes the place further right.
  EXPECT_EQ(items[0], tile());
  EXPECT_EQ(items[1], unread());
  EXPECT_EQ(tile()->autosaveName(), "MarquellCalendar");
  EXPECT_EQ(unread()->autosaveName(), "MarquellUnread");
  EXPECT_EQ(tile()->length(), ui::kVariableStatusItemLength);
  EXPECT_EQ(unread()->length(), ui::kVariableStatusItemLength);

  auto button = tile()->button();
  EXPECT_EQ(button->title(), "");
  EXPECT_EQ(button->imagePosition(), ui::CellImagePosition::ImageOnly);
  EXPECT_EQ(button->imageScaling(), ui::ImageScaling::ProportionallyDown);
  EXPECT_EQ(button->action(), "togglePopover:");
  EXPECT_EQ(button->target(), controller_);
  ASSERT_TRUE(button->image());
  EXPECT_TRUE(button->image()->isTemplate());
  EXPECT_EQ(controller_->currentDay(), 14);

  auto email = unread()->button();
  EXPECT_EQ(email->imagePosition(), ui::CellImagePosition::ImageLeft);
  EXPECT_EQ(email->imageScaling(), ui::ImageScaling::ProportionallyUpOrDown);
  EXPECT_EQ(email->action(), "openMainWindowFromEmailStatus:");
  // The bundle in tests has no icon: the envelope symbol, not as a template.
  ASSERT_TRUE(email->image());
  EXPECT_EQ(email->image()->symbolName(), "envelope.fill");
  EXPECT_EQ(email->image()->accessibilityDescription(), "Mail");
  EXPECT_FALSE(email->image()->isTemplate());
  EXPECT_FALSE(unread()->isVisible());

  auto image = button->image();
  size_t observers = foundation::NotificationCenter::defaultCenter().observerCount();
  size_t wakeObservers = ui::Workspace::shared().notificationCenter().observerCount();
  controller_->installStatusItem();
  EXPECT_EQ(ui::StatusBar::systemStatusBar().items().size(), 2u);
  EXPECT_EQ(tile()->button()->image(), image);
  EXPECT_EQ(foundation::NotificationCenter::defaultCenter().observerCount(), observers);
  EXPECT_EQ(ui::Workspace::shared().notificationCenter().observerCount(), wakeObservers);
}

TEST_F(MenuBarControllerTest, TheUnreadIconIsTheApplicationIconShrunkWithItsWhiteEdgeRemoved) {
  // A bundle whose icon is a black square on a white background.
  auto& mainBundle = foundation::Bundle::main();
  std::string saved = mainBundle.bundlePath();
  mqtest::TempDir bundle("menubar-icon");
  foundation::createDirectories(bundle.path() + "/Resources");
  foundation::writeFileAtomically(bundle.path() + "/Info.json", R"({"CFBundleIconFile":"icon"})");
  auto icon = ui::Image::imageWithSize(ui::Size{64, 64}, true, [](const ui::Rect& r) {
    ui::Color::white().setFill();
    ui::RectFill(r);
    ui::Color::black().setFill();
    ui::RectFill(ui::Rect(16, 16, 32, 32));
    return true;
  });
  ASSERT_TRUE(icon->writePNG(bundle.path() + "/Resources/icon.png"));
  ASSERT_TRUE(mainBundle.load(bundle.path()));

  auto image = controller_->buildEmailSymbolImage();
  if (!saved.empty()) mainBundle.load(saved);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), (ui::Size{14, 14}));
  auto bitmap = image->renderedBitmap(1.0);
  EXPECT_EQ(bitmap->colorAt(0, 0)->alphaComponent(), 0.0);
  EXPECT_EQ(bitmap->colorAt(13, 13)->alphaComponent(), 0.0);
  EXPECT_NEAR(bitmap->colorAt(7, 7)->alphaComponent(), 1.0, 0.01);
  EXPECT_NEAR(bitmap->colorAt(7, 7)->redComponent(), 0.0, 0.01);

  // Drawn by hand at the screen's scale, 2, so the square's edges stay sharp there.
  ASSERT_EQ(image->representations().size(), 1u);
  EXPECT_EQ(image->representations()[0]->pixelsWide(), 28);
  auto sharp = image->renderedBitmap(2.0);
  for (int y : {8, 14, 20}) {
    EXPECT_EQ(sharp->colorAt(6, y)->alphaComponent(), 0.0) << y;
    EXPECT_NEAR(sharp->colorAt(7, y)->alphaComponent(), 1.0, 0.01) << y;
    EXPECT_NEAR(sharp->colorAt(20, y)->alphaComponent(), 1.0, 0.01) << y;
    EXPECT_EQ(sharp->colorAt(21, y)->alphaComponent(), 0.0) << y;
  }
}

// ---- the day ----

TEST_F(MenuBarControllerTest, TheDayTurnsAtOneSecondPastLocalMidnight) {
  ScopedTimeZone tz("UTC");
  clock().setWallTime(utc("2026-03-31T23:59:00Z"));
  controller_->installStatusItem();
  EXPECT_EQ(controller_->currentDay(), 31);
  auto image = tile()->button()->image();
  EXPECT_EQ(controller_->nextMidnightRefresh(), utc("2026-04-01T00:00:01Z"));
  advance(60.999);
  EXPECT_EQ(controller_->currentDay(), 31);
  EXPECT_EQ(tile()->button()->image(), image);
  advance(0.001);
  EXPECT_EQ(controller_->currentDay(), 1);
  EXPECT_NE(tile()->button()->image(), image);
  EXPECT_EQ(controller_->nextMidnightRefresh(), utc("2026-04-02T00:00:01Z"));
  advance(24 * 3600);
  EXPECT_EQ(controller_->currentDay(), 2);

  // The same day with an image already drawn changes nothing.
  image = tile()->button()->image();
  controller_->refreshDate();
  EXPECT_EQ(tile()->button()->image(), image);
}

TEST_F(MenuBarControllerTest, AcrossTheAutumnClockChangeTheDayStillTurnsAtMidnight) {
  // Berlin leaves summer time at 03:00 on 25 October 2026: that day has 25 hours.
  ScopedTimeZone tz("Europe/Berlin");
  clock().setWallTime(utc("2026-10-24T10:00:00Z"));  // 12:00 summer time
  controller_->installStatusItem();
  EXPECT_EQ(controller_->currentDay(), 24);
  EXPECT_EQ(controller_->nextMidnightRefresh(), utc("2026-10-24T22:00:01Z"));
  clock().advance(std::chrono::hours(12) + std::chrono::seconds(1));
  EXPECT_EQ(controller_->currentDay(), 25);
  EXPECT_EQ(controller_->nextMidnightRefresh(), utc("2026-10-25T23:00:01Z"));
  // 24 hours on it is 23:00:01 of the long day: still the 25th.
  clock().advance(std::chrono::hours(24));
  EXPECT_EQ(controller_->currentDay(), 25);
  clock().advance(std::chrono::hours(1));
  EXPECT_EQ(controller_->currentDay(), 26);
  EXPECT_EQ(controller_->nextMidnightRefresh(), utc("2026-10-26T23:00:01Z"));
}

TEST_F(MenuBarControllerTest, AfterAWakeOnALaterDayTheTileShowsItAtOnceAndArmsTheComingMidnight) {
  ScopedTimeZone tz("UTC");
  clock().setWallTime(utc("2026-03-14T22:00:00Z"));
  controller_->installStatusItem();
  // Only the wake may tell the controller here, not a change of the clock.
  foundation::NotificationCenter::defaultCenter().removeObserver(controller_.get(),
                                                                 foundation::kSystemClockDidChangeNotification);
  // Asleep for two days: the monotonic clock stood still, the calendar did not.
  clock().setWallTime(utc("2026-03-16T09:30:00Z"));
  EXPECT_EQ(controller_->currentDay(), 14);
  ui::Workspace::shared().notificationCenter().post(ui::kWorkspaceDidWakeNotification);
  EXPECT_EQ(controller_->currentDay(), 16);
  EXPECT_EQ(controller_->nextMidnightRefresh(), utc("2026-03-17T00:00:01Z"));
  // The timer armed before sleeping is gone: two hours on nothing fires.
  advance(2 * 3600 + 1);
  EXPECT_EQ(controller_->currentDay(), 16);
  clock().advance(std::chrono::hours(12) + std::chrono::minutes(30));
  EXPECT_EQ(controller_->currentDay(), 17);
}

TEST_F(MenuBarControllerTest, SettingTheClockArmsTheNewMidnight) {
  ScopedTimeZone tz("UTC");
  clock().setWallTime(utc("2026-03-14T12:00:00Z"));
  controller_->installStatusItem();
  clock().setWallTime(utc("2026-05-20T23:00:00Z"));
  EXPECT_EQ(controller_->currentDay(), 20);
  EXPECT_EQ(controller_->nextMidnightRefresh(), utc("2026-05-21T00:00:01Z"));
  advance(3601);
  EXPECT_EQ(controller_->currentDay(), 21);
}

TEST_F(MenuBarControllerTest, ImminentFlagRecoloursTheTileOnlyWhenItChanges) {
  controller_->installStatusItem();
  auto image = tile()->button()->image();
  controller_->setImminentEventFlag(false);
  EXPECT_EQ(tile()->button()->image(), image);
  controller_->setImminentEventFlag(true);
  auto blue = tile()->button()->image();
  ASSERT_NE(blue, image);
  EXPECT_FALSE(blue->isTemplate());
  // The body's left edge, clear of the day: accent blue.
  auto bitmap = blue->renderedBitmap(2.0);
  auto c = bitmap->colorAt(7, 24);
  ASSERT_TRUE(c);
  EXPECT_NEAR(c->redComponent() * 255, 10, 1);
  EXPECT_NEAR(c->greenComponent() * 255, 132, 1);
  EXPECT_NEAR(c->blueComponent() * 255, 255, 1);
  controller_->setImminentEventFlag(true);
  EXPECT_EQ(tile()->button()->image(), blue);
  controller_->setImminentEventFlag(false);
  EXPECT_TRUE(tile()->button()->image()->isTemplate());
}

TEST_F(MenuBarControllerTest, HidingTheTileClosesThePopoverAndShowingItDoesNotReopenIt) {
  controller_->setCalendarVisible(false);  // before installation: nothing
  controller_->installStatusItem();
  controller_->openPopover();
  ASSERT_TRUE(controller_->popover()->isShown());
  controller_->setCalendarVisible(false);
  EXPECT_FALSE(tile()->isVisible());
  EXPECT_FALSE(controller_->popover()->isShown());
  EXPECT_FALSE(controller_->hasOutsideClickMonitors());
  // A hidden tile has nothing to open under.
  controller_->openPopover();
  EXPECT_FALSE(controller_->popover()->isShown());
  controller_->setCalendarVisible(true);
  EXPECT_TRUE(tile()->isVisible());
  EXPECT_FALSE(controller_->popover()->isShown());
}

// ---- the unread item ----

TEST_F(MenuBarControllerTest, CountsSetTitleAndLength) {
  controller_->installStatusItem();
  struct Case {
    int64_t count;
    const char* text;
    double length;
  };
  for (const Case& c : {Case{9, "9", 33.0}, Case{10, "10", 36.0}, Case{99, "99", 36.0}, Case{100, "99+", 40.0},
                        Case{1000, "99+", 40.0}, Case{1, "1", 33.0}}) {
    controller_->setMenuBarBadgeCount(c.count);
    SCOPED_TRACE(c.count);
    EXPECT_EQ(controller_->emailBadgeCount(), c.count);
    EXPECT_EQ(title(), std::string("\u2009") + c.text);
    EXPECT_EQ(unread()->length(), c.length);
    EXPECT_TRUE(unread()->isVisible());
    auto attrs = unread()->button()->attributedTitle().attributes();
    ASSERT_TRUE(attrs.font);
    EXPECT_EQ(*attrs.font, ui::Font::monospacedDigitSystemFont(11.0, ui::FontWeight::Semibold));
    EXPECT_EQ(attrs.foregroundColor, ui::Color::label());
    EXPECT_EQ(attrs.kern, -0.1);
    EXPECT_EQ(unread()->button()->image(), controller_->emailSymbolImage());
  }
  controller_->setMenuBarBadgeCount(5);
  for (int64_t none : {int64_t(0), int64_t(-5)}) {
    controller_->setMenuBarBadgeCount(none);
    EXPECT_EQ(controller_->emailBadgeCount(), 0);
    EXPECT_FALSE(unread()->isVisible());
    EXPECT_EQ(title(), "");
    EXPECT_EQ(unread()->length(), 33.0);  // the last length stays
  }
}

TEST_F(MenuBarControllerTest, BlinkAlternatesForTwentyTicksAndEndsBright) {
  controller_->installStatusItem();
  controller_->blinkMenuBarBadge();  // no count: nothing
  EXPECT_FALSE(controller_->isBlinking());
  controller_->setMenuBarBadgeCount(3);
  controller_->blinkMenuBarBadge();
  EXPECT_EQ(alpha(), 0.35);
  EXPECT_EQ(controller_->emailBlinkTicksRemaining(), 20);
  std::vector<double> seen;
  for (int tick = 1; tick <= 20; ++tick) {
    advance(0.15);
    seen.push_back(alpha());
  }
  std::vector<double> expected;
  for (int tick = 1; tick <= 19; ++tick) expected.push_back(tick % 2 ? 1.0 : 0.35);
  expected.push_back(1.0);
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(controller_->isBlinking());
  EXPECT_EQ(controller_->emailBlinkTicksRemaining(), 0);
  advance(1.0);
  EXPECT_EQ(alpha(), 1.0);
}

TEST_F(MenuBarControllerTest, BlinkRestartsAndSurvivesACountChangeButNotAZeroCount) {
  controller_->installStatusItem();
  controller_->setMenuBarBadgeCount(3);
  controller_->blinkMenuBarBadge();
  advance(0.15 * 5);
  EXPECT_EQ(controller_->emailBlinkTicksRemaining(), 15);
  controller_->blinkMenuBarBadge();
  EXPECT_EQ(alpha(), 0.35);
  EXPECT_EQ(controller_->emailBlinkTicksRemaining(), 20);
  advance(0.15);
  EXPECT_EQ(alpha(), 1.0);

  // A new count brightens the item; the blink goes on from there.
  advance(0.15);
  EXPECT_EQ(alpha(), 0.35);
  controller_->setMenuBarBadgeCount(4);
  EXPECT_EQ(alpha(), 1.0);
  EXPECT_EQ(controller_->emailBlinkTicksRemaining(), 18);
  advance(0.15);
  EXPECT_EQ(alpha(), 0.35);
  advance(0.15 * 17);
  EXPECT_FALSE(controller_->isBlinking());
  EXPECT_EQ(alpha(), 1.0);

  // The same count again leaves a running blink alone; zero stops it where it is.
  controller_->blinkMenuBarBadge();
  controller_->setMenuBarBadgeCount(4);
  EXPECT_EQ(alpha(), 0.35);
  EXPECT_TRUE(controller_->isBlinking());
  controller_->setMenuBarBadgeCount(0);
  EXPECT_FALSE(controller_->isBlinking());
  EXPECT_EQ(alpha(), 0.35);
  advance(1.0);
  EXPECT_EQ(alpha(), 0.35);
}

TEST_F(MenuBarControllerTest, AClickOnTheUnreadItemHidesItRecordsTheClickAndOpensTheMainWindow) {
  controller_->installStatusItem();
  controller_->setMenuBarBadgeCount(12);
  controller_->blinkMenuBarBadge();
  ASSERT_FALSE(ui::Application::shared().isActive());
  clickItem(unread());
  EXPECT_FALSE(unread()->isVisible());
  EXPECT_EQ(controller_->emailBadgeCount(), 0);
  EXPECT_FALSE(controller_->isBlinking());
  EXPECT_EQ(MarquellMenuBarModule::pendingEmailStatusClickCount(), 1);
  EXPECT_TRUE(ui::Application::shared().isActive());
}

// ---- the popover ----

TEST_F(MenuBarControllerTest, PopoverHostsTheMenuBarComponentOnceBelowTheTile) {
  controller_->setRootViewFactory(std::make_shared<rn::RCTRootViewFactory>(nullptr));
  controller_->installStatusItem();
  controller_->openPopover();
  auto popover = controller_->popover();
  ASSERT_TRUE(popover && popover->isShown());
  EXPECT_EQ(popover->behavior(), ui::PopoverBehavior::Transient);
  EXPECT_TRUE(popover->animates());
  EXPECT_EQ(popover->contentSize(), (ui::Size{324, 848}));
  EXPECT_EQ(popover->delegate(), controller_);
  EXPECT_EQ(popover->preferredEdge(), ui::RectEdge::MinY);
  EXPECT_EQ(popover->positioningRectOnScreen(), frameOf(tile()));
  auto root = std::dynamic_pointer_cast<rn::RCTRootView>(controller_->popoverRootView());
  ASSERT_TRUE(root);
  EXPECT_EQ(root->moduleName(), "MarquellMenuBar");
  EXPECT_EQ(root->appProperties(), foundation::Value::object());
  EXPECT_EQ(root->frame(), ui::Rect(0, 0, 324, 848));
  EXPECT_EQ(controller_->popoverContentVC()->view(), root);
  EXPECT_EQ(popover->window()->contentView(), root);

  // Reopening reuses the popover and its surface; the monitors are not doubled.
  size_t local = ui::EventMonitor::localMonitorCount(), global = ui::EventMonitor::globalMonitorCount();
  controller_->openPopover();
  EXPECT_EQ(ui::EventMonitor::localMonitorCount(), local);
  EXPECT_EQ(ui::EventMonitor::globalMonitorCount(), global);
  controller_->closePopover();
  controller_->openPopover();
  EXPECT_EQ(controller_->popover(), popover);
  EXPECT_EQ(controller_->popoverRootView(), root);
  EXPECT_EQ(root->rootTag(),
            std::dynamic_pointer_cast<rn::RCTRootView>(controller_->popoverContentVC()->view())->rootTag());
}

TEST_F(MenuBarControllerTest, WithoutAHostThePopoverKeepsTheLoadingLabel) {
  controller_->installStatusItem();
  controller_->openPopover();
  auto label = std::dynamic_pointer_cast<ui::TextField>(controller_->popoverContentVC()->view());
  ASSERT_TRUE(label);
  EXPECT_EQ(label->stringValue(), "Marquell menu bar loading\u2026");
  EXPECT_EQ(label->alignment(), ui::TextAlignment::Center);
  EXPECT_EQ(label->frame(), ui::Rect(0, 0, 324, 848));
  EXPECT_FALSE(controller_->popoverRootView());
  // A factory given later does not replace the label.
  controller_->closePopover();
  controller_->setRootViewFactory(std::make_shared<rn::RCTRootViewFactory>(nullptr));
  controller_->openPopover();
  EXPECT_EQ(controller_->popoverContentVC()->view(), label);
}

TEST_F(MenuBarControllerTest, OutsideClicksCloseThePopoverAndStillReachTheirWindow) {
  controller_->installStatusItem();
  auto other = ui::Window::create(ui::Rect(100, 100, 400, 300), ui::WindowStyleMaskTitled);
  auto view = std::make_shared<ClickView>(ui::Rect(0, 0, 400, 300));
  other->contentView()->addSubview(view);
  other->orderFront();

  struct Case {
    const char* what;
    std::function<void()> click;
    bool closes;
    int reachesOther;
  };
  auto popoverWindow = [this] { return controller_->popover()->window(); };
  for (const Case& c : std::vector<Case>{
           {"left in another window", [&] { mouse(ui::EventType::LeftMouseDown, other); }, true, 1},
           {"right in another window", [&] { mouse(ui::EventType::RightMouseDown, other); }, true, 1},
           {"inside the popover", [&] { mouse(ui::EventType::LeftMouseDown, popoverWindow()); }, false, 0},
           {"right on the tile", [&] { mouse(ui::EventType::RightMouseDown, tile()->button()->window()); }, true, 0},
           {"in another application",
            [&] {
              ui::EventMonitor::deliverEventOfOtherApplication(
                  ui::Event::mouseEvent(ui::EventType::LeftMouseDown, nullptr, ui::Point{1, 1}));
            },
            true, 0},
       }) {
    SCOPED_TRACE(c.what);
    controller_->openPopover();
    ASSERT_TRUE(controller_->popover()->isShown());
    int before = view->downs;
    c.click();
    EXPECT_EQ(controller_->popover()->isShown(), !c.closes);
    EXPECT_EQ(view->downs - before, c.reachesOther);
    controller_->closePopover();
  }
}

TEST_F(MenuBarControllerTest, AClickOnTheTileTogglesThePopoverAndAClosingClickLeavesItClosed) {
  controller_->installStatusItem();
  clickItem(tile());
  ASSERT_TRUE(controller_->popover());
  EXPECT_TRUE(controller_->popover()->isShown());
  EXPECT_TRUE(controller_->hasOutsideClickMonitors());
  clickItem(tile());
  EXPECT_FALSE(controller_->popover()->isShown());
  EXPECT_FALSE(controller_->hasOutsideClickMonitors());
  clickItem(tile());
  EXPECT_TRUE(controller_->popover()->isShown());
}

// A popover delegate that never lets the popover close itself.
struct RefusingDelegate : ui::PopoverDelegate {
  bool popoverShouldClose(ui::Popover&) override { return false; }
};

TEST_F(MenuBarControllerTest, OnlyALeftMouseDownOnTheTileIsLeftToTheTile) {
  controller_->installStatusItem();
  controller_->openPopover();
  auto popover = controller_->popover();
  auto tileWindow = tile()->button()->window();
  auto other = ui::Window::create(ui::Rect(100, 100, 400, 300), ui::WindowStyleMaskTitled);
  other->orderFront();

  // What the delegate answers the popover's own closing, for the event being dispatched.
  std::vector<bool> answers;
  auto recorder = ui::EventMonitor::addLocalMonitorForEventsMatchingMask(
      ui::kEventMaskLeftMouseDown | ui::kEventMaskRightMouseDown, [&](const std::shared_ptr<ui::Event>& event) {
        answers.push_back(controller_->popoverShouldClose(*popover));
        return event;
      });
  mouse(ui::EventType::LeftMouseDown, tileWindow);
  mouse(ui::EventType::RightMouseDown, tileWindow);
  mouse(ui::EventType::LeftMouseDown, other);
  ui::EventMonitor::removeMonitor(recorder);
  EXPECT_EQ(answers, (std::vector<bool>{false, true, true}));

  // The controller's own monitor closes on a right mouse down on the tile,
  // even when the popover would not close itself.
  auto refusing = std::make_shared<RefusingDelegate>();
  for (auto type : {ui::EventType::RightMouseDown, ui::EventType::LeftMouseDown}) {
    controller_->openPopover();
    popover->setDelegate(refusing);
    mouse(type, tileWindow);
    EXPECT_FALSE(popover->isShown()) << (type == ui::EventType::LeftMouseDown ? "left: the tile's toggle" : "right");
    EXPECT_FALSE(controller_->hasOutsideClickMonitors());
  }
}

TEST_F(MenuBarControllerTest, ClosingAPopoverThatIsNotShownOnlyDropsLeftoverMonitors) {
  controller_->installStatusItem();
  controller_->closePopover();  // never built
  EXPECT_FALSE(controller_->popover());
  controller_->openPopover();
  // The popover closes itself (as a transient one does) without the controller.
  controller_->popover()->close();
  EXPECT_TRUE(controller_->hasOutsideClickMonitors());
  controller_->closePopover();
  EXPECT_FALSE(controller_->hasOutsideClickMonitors());
  EXPECT_FALSE(controller_->popover()->isShown());
}

TEST_F(MenuBarControllerTest, WithoutScreensTheTileHasNoWindowAndThePopoverDoesNotOpen) {
  ui::Screen::setScreensForTesting({});
  controller_->installStatusItem();
  EXPECT_FALSE(tile()->button()->window());
  controller_->openPopover();
  EXPECT_FALSE(controller_->popover());
  advance(1.0);  // the notch check finds no window and does nothing
  EXPECT_FALSE(controller_->obscuredNotified());
}

}  // namespace
