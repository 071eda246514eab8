// The main window after a launch in process: its styling and placement, the
// remembered frame, the empty title, the click-through overlay, the lowered
// title-bar buttons, full screen, and hiding instead of closing.
#include <gtest/gtest.h>

#include "MarquellContextMenuModule.h"
#include "ShellTestFixture.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Screen.h"
#include "support/RecordingEventSink.h"

namespace {

using ui::Application;
using ui::Rect;
using ui::WindowButton;

// The user-defaults key under which the frame autosave name checked below keeps the window frame;
// tests read it and seed it directly.
constexpr const char* kFrameKey = "NSWindow Frame MarquellMainWindow";

// Helpers that read the launched delegate's window, so they must only run after launch() has set
// delegate_.
class MainWindowTest : public shelltest::LaunchedShellTest {
 protected:
  // The frame view is the content view's superview; the overlay is added there, and hit tests
  // start there.
  std::shared_ptr<ui::View> frameView() const { return delegate_->window()->contentView()->superview(); }
  // Collects every direct subview of the frame view tagged "MarquellWindowBorder", so tests can
  // count overlays and prove that installing twice adds only one.
  std::vector<std::shared_ptr<ui::View>> overlays() const {
    std::vector<std::shared_ptr<ui::View>> out;
    for (const auto& v : frameView()->subviews())
      if (v->identifier() == "MarquellWindowBorder") out.push_back(v);
    return out;
  }
  // The bottom y of the close, miniaturise and zoom buttons in that order, so index 0 is always
  // the close button.
  std::vector<double> buttonYs() const {
    std::vector<double> ys;
    for (auto b : {WindowButton::Close, WindowButton::Miniaturize, WindowButton::Zoom})
      ys.push_back(delegate_->window()->standardWindowButton(b)->frame().minY());
    return ys;
  }
  // Takes ys by value so the caller's vector is left as it was; for example, shifted({20, 20, 20},
  // -6) gives {14, 14, 14}.
  static std::vector<double> shifted(std::vector<double> ys, double by) {
    for (double& y : ys) y += by;
    return ys;
  }
};

TEST_F(MainWindowTest, IsStyledAndFirstPlacedCentredInTheVisibleFrame) {
  launch();
  auto w = delegate_->window();
  EXPECT_TRUE(w->titlebarAppearsTransparent());
  EXPECT_EQ(w->titleVisibility(), ui::WindowTitleVisibility::Hidden);
  EXPECT_EQ(w->styleMask(), ui::WindowStyleMaskTitled | ui::WindowStyleMaskClosable | ui::WindowStyleMaskMiniaturizable |
                                ui::WindowStyleMaskResizable | ui::WindowStyleMaskFullSizeContentView);
  EXPECT_TRUE(w->acceptsMouseMovedEvents());
  EXPECT_TRUE(w->collectionBehavior() & ui::WindowCollectionBehaviorFullScreenPrimary);
  EXPECT_EQ(w->delegate(), delegate_);
  Rect visible = ui::Screen::mainScreen()->visibleFrame();
  // The first frame is 1100 by 760 centred in the visible frame. With a visible origin of (0, 25)
  // and a size of 1440 by 875, x = (1440 - 1100) / 2 = 170 and y = 25 + (875 - 760) / 2 = 82.5.
  EXPECT_EQ(w->frame(), Rect(visible.minX() + (visible.width() - 1100) / 2, visible.minY() + (visible.height() - 760) / 2,
                             1100, 760));
  EXPECT_EQ(w->frameAutosaveName(), "MarquellMainWindow");
  EXPECT_EQ(w->minSize(), (ui::Size{800, 600}));
  EXPECT_EQ(w->title(), "");
  // The frame is remembered under the window's own name only.
  auto& defaults = foundation::UserDefaults::standard();
  // The key already exists right after launch, before any move, so the frame is written at launch
  // and not only when it changes.
  EXPECT_TRUE(defaults.hasObjectForKey(kFrameKey));
  w->setFrame(Rect(10, 20, 900, 650));
  // The saved string is "x y width height" of the new frame.
  EXPECT_EQ(defaults.stringForKey(kFrameKey), "10 20 900 650");
}

TEST_F(MainWindowTest, ASavedFrameIsRestoredKeptOnAScreenAndNeverBelowTheMinimum) {
  struct Case {
    const char* name;
    const char* saved;
    Rect expected;
  };
  Rect visible = ui::Screen::mainScreen()->visibleFrame();
  const Case cases[] = {
      {"restored as saved", "100 120 900 700", Rect(100, 120, 900, 700)},
      {"smaller than the minimum grows", "100 120 500 400", Rect(100, 120, 800, 600)},
      {"on a screen no longer present", "5000 4000 900 700",
       Rect(visible.maxX() - 900, visible.maxY() - 700, 900, 700)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case clears the previous launch's platform state and then seeds the key before
    // launching, so the restored frame comes only from that case's string.
    reset();
    foundation::UserDefaults::standard().set(kFrameKey, foundation::Value(c.saved));
    launch();
    EXPECT_EQ(delegate_->window()->frame(), c.expected);
  }
}

TEST_F(MainWindowTest, AnyTitleIsEmptiedOnTheNextTurnAndTheEmptyTitleTriggersNothing) {
  launch();
  // Drains the launch's queued work first, so the counts below measure only what a title change
  // queues.
  dispatch::MainLoop::runUntilIdle();
  auto w = delegate_->window();
  w->setTitle("Inbox (3)");
  EXPECT_EQ(w->title(), "Inbox (3)");
  // The count that runUntilIdle returns is 1, so a title change queues exactly one deferred clear.
  EXPECT_EQ(dispatch::MainLoop::runUntilIdle(), 1u);
  EXPECT_EQ(w->title(), "");
  w->setTitle("");
  // Setting the title that is already empty queues nothing, so the clear does not set off another
  // clear.
  EXPECT_EQ(dispatch::MainLoop::runUntilIdle(), 0u);
  // Another window's title is its own.
  auto other = ui::Window::create(Rect(0, 0, 200, 100), ui::WindowStyleMaskTitled);
  other->setTitle("Other");
  dispatch::MainLoop::runUntilIdle();
  EXPECT_EQ(other->title(), "Other");
}

TEST_F(MainWindowTest, OneClickThroughOverlayCoversTheFrameAndTheButtonsAreLowered) {
  launch();
  auto before = buttonYs();
  // The drain on the next line is the only thing that adds the overlay.
  EXPECT_TRUE(overlays().empty());  // handed to the main queue
  dispatch::MainLoop::runUntilIdle();
  ASSERT_EQ(overlays().size(), 1u);
  auto overlay = overlays()[0];
  // Being the last subview puts the overlay above every other frame-view subview.
  EXPECT_EQ(frameView()->subviews().back(), overlay);
  EXPECT_EQ(overlay->frame(), frameView()->bounds());
  // The autoresizing mask is pinned to the raw value 18.
  EXPECT_EQ(overlay->autoresizingMask(), 18u);
  // A null hit test inside the overlay means clicks on it go to the views beneath.
  EXPECT_EQ(overlay->hitTest(ui::Point{50, 50}), nullptr);
  auto layer = overlay->layer();
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->cornerRadius, 10.0);
  EXPECT_EQ(layer->cornerCurve, ui::CornerCurve::Continuous);
  EXPECT_EQ(layer->borderWidth, 0.0);
  EXPECT_EQ(layer->borderColor, ui::LayerColor::clear());
  EXPECT_EQ(layer->backgroundColor, ui::LayerColor::clear());
  // With masksToBounds off, the layer does not clip its content to the rounded corners.
  EXPECT_FALSE(layer->masksToBounds);
  EXPECT_EQ(layer->contentsScale, delegate_->window()->backingScaleFactor());
  // `before` was read before the drain, so the 6-point lowering also happens on the queued turn.
  EXPECT_EQ(buttonYs(), shifted(before, -6));

  // A click on the title bar reaches the close button below the overlay.
  auto w = delegate_->window();
  auto close = w->standardWindowButton(WindowButton::Close);
  ui::Point inClose{close->frame().midX(), close->frame().midY()};
  // The frame view's hit test gives back the close button itself, even though the overlay lies on
  // top of it.
  EXPECT_EQ(frameView()->hitTest(inClose), close);

  // Again: no second overlay. The frame view's own radius is copied when positive.
  struct Case {
    std::optional<double> frameRadius;
    double expected;
  };
  // Each round removes the current overlay, sets up the frame view, then installs twice and
  // expects one overlay. A missing layer and a zero radius both give the default of 10, and 12.5
  // is copied.
  for (Case c : {Case{std::nullopt, 10.0}, Case{0.0, 10.0}, Case{12.5, 12.5}}) {
    overlays()[0]->removeFromSuperview();
    // The frame view gets a layer only when a radius is given, so the nullopt case covers a frame
    // view with no layer.
    frameView()->setWantsLayer(c.frameRadius.has_value());
    if (c.frameRadius) frameView()->layer()->cornerRadius = *c.frameRadius;
    delegate_->installWindowBorderOverlay();
    delegate_->installWindowBorderOverlay();
    ASSERT_EQ(overlays().size(), 1u);
    EXPECT_EQ(overlays()[0]->layer()->cornerRadius, c.expected);
  }
}

TEST_F(MainWindowTest, FullScreenHidesTheOverlayAndLeavingItShowsItAndRealignsTheButtons) {
  launch();
  dispatch::MainLoop::runUntilIdle();
  auto w = delegate_->window();
  auto before = buttonYs();
  w->toggleFullScreen();
  // The same overlays()[0] is queried after full screen, so full screen hides the overlay rather
  // than removing it.
  EXPECT_TRUE(overlays()[0]->isHidden());
  w->toggleFullScreen();
  EXPECT_FALSE(overlays()[0]->isHidden());
  // Laid out afresh by the platform, then lowered once more.
  EXPECT_EQ(buttonYs(), before);
  // A resize lowers them again from where they are.
  w->setFrame(Rect(w->frame().origin, ui::Size{1000, 700}));
  auto afterResize = buttonYs();
  // The close button's bottom is expected here: the band begins kTitleBarHeight below the frame's
  // height, a 16-point button is centred in it, then lowered by 6. With a height of 700 and a
  // 28-point title bar: 700 - 28 + (28 - 16) / 2 - 6 = 672.
  EXPECT_EQ(afterResize[0], w->frame().height() - ui::kTitleBarHeight + (ui::kTitleBarHeight - 16) / 2 - 6);
}

TEST_F(MainWindowTest, ClosingHidesTheWindowAndAReopenBringsItBack) {
  launch();
  dispatch::MainLoop::runUntilIdle();
  auto w = delegate_->window();
  auto module = MarquellContextMenuModule::create();
  auto sink = std::make_shared<mqtest::RecordingEventSink>();
  module->setEventSink(sink);
  // The listener is added and the queue drained before the close, so the hidden-to-tray event is
  // the only line the sink holds afterwards.
  module->addListener("onWindowHiddenToTray");
  dispatch::MainLoop::runUntilIdle();
  int willClose = 0;
  foundation::NotificationCenter::defaultCenter().addObserver(
      this, ui::kWindowWillCloseNotification, w.get(), [&willClose](const auto&) { ++willClose; });
  w->performClose();
  foundation::NotificationCenter::defaultCenter().removeObserver(this);
  EXPECT_FALSE(w->isVisible());
  // No will-close notification shows that the delegate refused the close rather than letting the
  // window close and hiding it afterwards.
  EXPECT_EQ(willClose, 0);  // refused, never closed
  EXPECT_EQ(sink->lines(), std::vector<std::string>{"onWindowHiddenToTray {}"});
  // Undoes the single addListener above.
  module->removeListeners(1);
  dispatch::MainLoop::runUntilIdle();
  EXPECT_FALSE(Application::shared().isTerminating());
  EXPECT_FALSE(delegate_->applicationShouldTerminateAfterLastWindowClosed());
  // Deactivating first lets the reopen checks prove that reopen itself activates the application.
  Application::shared().deactivate();

  // Reopen answers yes, brings the hidden window back as key window, and activates the
  // application.
  EXPECT_TRUE(Application::shared().reopen());
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->isKeyWindow());
  EXPECT_TRUE(Application::shared().isActive());
  // With the window visible a reopen still answers yes and activates.
  Application::shared().deactivate();
  EXPECT_TRUE(Application::shared().reopen());
  EXPECT_TRUE(Application::shared().isActive());
}

}  // namespace

namespace {

// Records, with each event, whether the main window was shown and key and
// the application active at the moment the event was sent.
struct WindowAtEachEvent : mqtest::RecordingEventSink {
  // Looked up at send time rather than captured, so the check sees the delegate's window as it is
  // at that moment.
  std::function<std::shared_ptr<ui::Window>()> window;
  std::vector<bool> shownWhenSent;
  void emit(const std::string& name, const foundation::Value& body) override {
    auto w = window();
    // A null window counts as not shown. The flag needs the window visible, key and not
    // miniaturised, and the application active, all at once.
    shownWhenSent.push_back(w && w->isVisible() && w->isKeyWindow() && !w->isMiniaturized() &&
                            Application::shared().isActive());
    // Forwarding after taking the flag keeps lines() in step with shownWhenSent.
    RecordingEventSink::emit(name, body);
  }
};

TEST_F(MainWindowTest, TheCommandsThatOpenAScreenShowTheWindowBeforeTellingJavaScript) {
  // Item 0 of this main menu is the application menu that holds the three commands.
  Application::shared().setMainMenu(AppDelegate::makeMinimalMainMenu());  // as main() installs it
  launch();
  dispatch::MainLoop::runUntilIdle();
  auto w = delegate_->window();
  auto module = MarquellContextMenuModule::create();
  auto sink = std::make_shared<WindowAtEachEvent>();
  sink->window = [this] { return delegate_->window(); };
  module->setEventSink(sink);
  module->addListener("onOpenSettings");
  dispatch::MainLoop::runUntilIdle();
  auto appMenu = Application::shared().mainMenu()->itemAtIndex(0)->submenu();

  // Each pair is a menu item title, ending in an ellipsis character, and the one line its action
  // must send.
  const std::pair<const char*, const char*> commands[] = {{"Settings\u2026", "onOpenSettings {}"},
                                                          {"Add Account\u2026", "onOpenAddAccount {}"},
                                                          {"Check for Updates\u2026", "onCheckForUpdates {}"}};
  // Each command runs once from a miniaturised window and once from an ordered-out window, each
  // time with the application deactivated. A true flag then proves that the window was restored,
  // made key and the application activated before the event went out.
  for (bool miniaturise : {false, true}) {
    for (const auto& [title, event] : commands) {
      SCOPED_TRACE(std::string(title) + (miniaturise ? " when miniaturised" : " when hidden"));
      if (miniaturise) w->miniaturize();
      else w->orderOut();
      Application::shared().deactivate();
      sink->clear();
      // Both records are cleared each round, so each round sees exactly one event and one flag.
      sink->shownWhenSent.clear();
      ASSERT_TRUE(appMenu->itemWithTitle(title)->performAction());
      EXPECT_EQ(sink->lines(), std::vector<std::string>{event});
      EXPECT_EQ(sink->shownWhenSent, std::vector<bool>{true});
    }
  }
  module->removeListeners(1);
  dispatch::MainLoop::runUntilIdle();
}

}  // namespace
