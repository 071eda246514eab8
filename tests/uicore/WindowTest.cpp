// Windows: frame and content geometry, frame autosave through user defaults,
// minimum size, title observers, full screen and its notifications, the frame
// view's title-bar buttons, close requests, key and main status.
#include "platform/ui/Window.h"

#include <vector>

#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "UiTestFixture.h"

using namespace ui;

namespace {

constexpr unsigned kStandardStyle =
    WindowStyleMaskTitled | WindowStyleMaskClosable | WindowStyleMaskMiniaturizable | WindowStyleMaskResizable;

class WindowTest : public uitest::UiTest {};

TEST_F(WindowTest, TitledWindowAddsTitleBarAndFullSizeContentRunsUnderIt) {
  // create takes a content rect. The frame adds a 28-point title bar above it, so a height of 300
  // becomes 328 while the origin stays at (10, 20).
  auto w = Window::create(Rect(10, 20, 500, 300), kStandardStyle);
  EXPECT_EQ(w->frame(), Rect(10, 20, 500, 328));
  EXPECT_EQ(w->contentView()->frame(), Rect(0, 0, 500, 300));
  EXPECT_EQ(w->contentLayoutRect(), Rect(0, 0, 500, 300));
  EXPECT_EQ(w->contentView()->superview(), w->frameView());
  EXPECT_EQ(w->frameView()->frame(), Rect(0, 0, 500, 328));

  // With full-size content the content view grows to the whole 328-high frame, while
  // contentLayoutRect still leaves out the title bar.
  w->setStyleMask(w->styleMask() | WindowStyleMaskFullSizeContentView);
  EXPECT_EQ(w->styleMask() & 0x8000u, 0x8000u);
  EXPECT_EQ(w->contentView()->frame(), Rect(0, 0, 500, 328));
  EXPECT_EQ(w->contentLayoutRect(), Rect(0, 0, 500, 300));  // still below the title bar

  // A borderless window has no title bar, so its frame equals the given rect and it has no
  // buttons.
  auto borderless = Window::create(Rect(0, 0, 50, 40), WindowStyleMaskBorderless);
  EXPECT_EQ(borderless->frame(), Rect(0, 0, 50, 40));
  EXPECT_EQ(borderless->standardWindowButton(WindowButton::Close), nullptr);
  // Both windows are counted because the fixture's reset left the application with none.
  EXPECT_EQ(Application::shared().windows().size(), 2u);
}

TEST_F(WindowTest, FrameAutosaveRestoresSavedFrameAndSavesEveryChange) {
  auto& defaults = foundation::UserDefaults::standard();
  {
    auto w = Window::create(Rect(0, 0, 800, 600), kStandardStyle);
    // Returns false because nothing was stored under the name, yet the current frame is written at
    // once under "NSWindow Frame " plus the name.
    EXPECT_FALSE(w->setFrameAutosaveName("MainTest"));
    EXPECT_TRUE(defaults.hasObjectForKey("NSWindow Frame MainTest"));
    // Each resize and each move rewrites the stored frame, so the last write holds the new size
    // and the new origin.
    w->setFrame(Rect(123.5, 45, 1024, 700));  // a resize
    w->setFrameOrigin(Point{130, 50});        // a move
  }
  defaults.reload();  // as a later run reads it from disk
  auto again = Window::create(Rect(0, 0, 300, 200), kStandardStyle);
  // Returns true because a frame was found. It replaces the 300 × 228 window, leaving content of
  // 1024 × (700 − 28) = 672.
  EXPECT_TRUE(again->setFrameAutosaveName("MainTest"));
  EXPECT_EQ(again->frame(), Rect(130, 50, 1024, 700));
  EXPECT_EQ(again->contentView()->frame().size, (Size{1024, 672}));

  // A stored value that is not a frame is ignored and replaced.
  for (const char* bad : {"garbage", "1 2 -3 4", "nan 0 10 10", ""}) {
    // The bad values are words, a negative width, NaN and an empty string. Each time the window
    // keeps its created frame, 200 + 28 = 228 high.
    defaults.set("NSWindow Frame Bad", std::string(bad));
    auto w = Window::create(Rect(0, 0, 300, 200), kStandardStyle);
    EXPECT_FALSE(w->setFrameAutosaveName("Bad")) << bad;
    EXPECT_EQ(w->frame(), Rect(0, 0, 300, 228)) << bad;
  }
}

TEST_F(WindowTest, MinimumSizeIsEnforcedOnResize) {
  auto w = Window::create(Rect(0, 0, 1100, 760), kStandardStyle);
  // Each dimension is clamped on its own, and the origin is kept. A width of 400 rises to 800
  // while the height of 900 stays; a height of 100 rises to 600 while the width of 1000 stays.
  w->setMinSize(Size{800, 600});
  w->setFrame(Rect(5, 5, 400, 900));
  EXPECT_EQ(w->frame(), Rect(5, 5, 800, 900));
  w->setFrame(Rect(5, 5, 1000, 100));
  EXPECT_EQ(w->frame(), Rect(5, 5, 1000, 600));
}

TEST_F(WindowTest, TitleObserverCanResetTheTitleOnTheNextTurnOfTheMainQueue) {
  auto w = Window::create(Rect(0, 0, 300, 200), kStandardStyle);
  std::vector<std::string> seen;
  // The observer runs inside setTitle. It queues the reset rather than calling setTitle again, and
  // it captures a weak reference, so a window gone before the queue runs is skipped.
  auto token = w->addTitleObserver([&](Window& window, const std::string& title) {
    seen.push_back(title);
    if (!title.empty()) {
      auto weak = window.weak_from_this();
      dispatch::mainQueue()->async([weak] {
        if (auto strong = weak.lock()) strong->setTitle("");
      });
    }
  });
  // The title is Inbox straight away. The queued block runs only in runUntilIdle, where it sets
  // the empty title and calls the observer a second time.
  w->setTitle("Inbox");
  EXPECT_EQ(w->title(), "Inbox");
  dispatch::MainLoop::runUntilIdle();
  EXPECT_EQ(w->title(), "");
  EXPECT_EQ(seen, (std::vector<std::string>{"Inbox", ""}));  // the empty title triggers nothing further

  // Once removed, the observer sees no more titles, so nothing clears Kept and seen stays at two
  // entries.
  w->removeTitleObserver(token);
  w->setTitle("Kept");
  dispatch::MainLoop::runUntilIdle();
  EXPECT_EQ(w->title(), "Kept");
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(WindowTest, FullScreenPostsNotificationsInOrderAndRestoresTheFrame) {
  // Overrides only the will-enter and did-exit callbacks, tagging them so their place among the
  // notifications shows in one log.
  struct Delegate : WindowDelegate {
    std::vector<std::string>* log;
    void windowWillEnterFullScreen(const foundation::Notification&) override { log->push_back("delegate:willEnter"); }
    void windowDidExitFullScreen(const foundation::Notification&) override { log->push_back("delegate:didExit"); }
  };
  std::vector<std::string> log;
  auto delegate = std::make_shared<Delegate>();
  delegate->log = &log;
  auto w = Window::create(Rect(100, 100, 600, 400), kStandardStyle);
  w->setFrameAutosaveName("FullScreenTest");
  w->setDelegate(delegate);
  Rect before = w->frame();
  auto& center = foundation::NotificationCenter::defaultCenter();
  // Only owner's address is used, as the key for removing these observers; its value is never
  // read.
  int owner;
  // Each observer is tied to this window and logs the notification name, so the order can be
  // checked against the delegate's entries.
  for (const char* name : {kWindowWillEnterFullScreenNotification, kWindowDidEnterFullScreenNotification,
                           kWindowWillExitFullScreenNotification, kWindowDidExitFullScreenNotification,
                           kWindowDidResizeNotification})
    center.addObserver(&owner, name, w.get(), [&log](const foundation::Notification& n) { log.push_back(n.name); });

  // Entering full screen takes the main screen's whole frame, not its visible frame.
  w->toggleFullScreen();
  EXPECT_TRUE(w->isFullScreen());
  EXPECT_EQ(w->frame(), Screen::mainScreen()->frame());
  ASSERT_NE(w->standardWindowButton(WindowButton::Close), nullptr);
  // Shifting the buttons on every did-resize, as the host does, ends with one
  // shift after leaving full screen: the title bar is laid out afresh first.
  int shifts = 0;
  // Added only after entering full screen, so it reacts just to the exit.
  center.addObserver(&owner, kWindowDidExitFullScreenNotification, w.get(), [&](const foundation::Notification&) {
    auto b = w->standardWindowButton(WindowButton::Close);
    b->setFrame(Rect(b->frame().minX(), b->frame().minY() - 6, 14, 16));
    ++shifts;
  });
  // On exit the frame is restored and the title bar laid out again before did-exit is posted. The
  // shift made in the observer therefore survives: the close button ends at 428 − 22 − 6 = 400.
  w->toggleFullScreen();
  // Removes every observer keyed by owner, both the loggers and the shifter.
  center.removeObserver(&owner);
  EXPECT_FALSE(w->isFullScreen());
  EXPECT_EQ(w->frame(), before);
  EXPECT_EQ(shifts, 1);
  EXPECT_EQ(w->standardWindowButton(WindowButton::Close)->frame().minY(), before.height() - 22 - 6);
  // Each notification comes before the matching delegate call, and a did-resize falls between each
  // will and did.
  EXPECT_EQ(log, (std::vector<std::string>{
                     kWindowWillEnterFullScreenNotification, "delegate:willEnter", kWindowDidResizeNotification,
                     kWindowDidEnterFullScreenNotification, kWindowWillExitFullScreenNotification,
                     kWindowDidResizeNotification, kWindowDidExitFullScreenNotification, "delegate:didExit"}));
  // The full-screen frame was never stored as the user's placement.
  auto saved = foundation::UserDefaults::standard().stringForKey("NSWindow Frame FullScreenTest");
  // The stored text is the frame as "x y width height", so the 600 × 400 content appears with a
  // height of 428.
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, "100 100 600 428");
}

TEST_F(WindowTest, TitleBarButtonsAreLaidOutAgainOnResizeAndActWhenClicked) {
  auto w = Window::create(Rect(0, 0, 600, 400), kStandardStyle);
  w->makeKeyAndOrderFront();
  auto close = w->standardWindowButton(WindowButton::Close);
  auto mini = w->standardWindowButton(WindowButton::Miniaturize);
  auto zoom = w->standardWindowButton(WindowButton::Zoom);
  ASSERT_TRUE(close && mini && zoom);
  EXPECT_EQ(close->superview(), w->frameView());
  Rect closeFrame = close->frame();
  // Close sits 7 in from the left, with its origin 22 below the top of the 428-high frame.
  EXPECT_EQ(closeFrame, Rect(7, 428 - 22, 14, 16));
  EXPECT_LT(close->frame().minX(), mini->frame().minX());
  EXPECT_LT(mini->frame().minX(), zoom->frame().minX());

  // Someone lowers a button; a resize puts it back at the standard place for the new height.
  close->setFrame(Rect(closeFrame.minX(), closeFrame.minY() - 6, 14, 16));
  // A size change lays the buttons out again, so y becomes 500 − 22 = 478 and the manual shift is
  // lost.
  w->setFrame(Rect(0, 0, 700, 500));
  EXPECT_EQ(close->frame(), Rect(7, 500 - 22, 14, 16));
  // A move alone leaves the buttons as they are.
  close->setFrame(Rect(7, 472, 14, 16));
  w->setFrameOrigin(Point{20, 20});
  EXPECT_EQ(close->frame(), Rect(7, 472, 14, 16));

  // A click on the miniaturize button (window coordinates) miniaturises.
  Rect m = mini->frame();
  // The button's midpoint in frame-view coordinates, passed to the event as window coordinates.
  Point p{m.midX(), m.midY()};
  // Both the down and the up over the button are sent before the button acts.
  Application::shared().sendEvent(Event::mouseEvent(EventType::LeftMouseDown, w, p));
  Application::shared().sendEvent(Event::mouseEvent(EventType::LeftMouseUp, w, p));
  EXPECT_TRUE(w->isMiniaturized());
}

TEST_F(WindowTest, CloseRequestAsksTheDelegateAndTheApplicationMayTerminateAfterTheLastWindow) {
  struct Delegate : WindowDelegate {
    bool allow = false;
    int asked = 0;
    // On refusal the delegate hides the window itself, so the click leaves it unseen but still
    // open.
    bool windowShouldClose(Window& window) override {
      ++asked;
      if (!allow) window.orderOut();
      return allow;
    }
  };
  struct AppDelegate : ApplicationDelegate {
    bool quitAfterLast = false;
    int asked = 0;
    bool applicationShouldTerminateAfterLastWindowClosed() override { return quitAfterLast; }
    TerminateReply applicationShouldTerminate() override {
      ++asked;
      return TerminateReply::Cancel;
    }
  };
  auto appDelegate = std::make_shared<AppDelegate>();
  Application::shared().setDelegate(appDelegate);
  auto delegate = std::make_shared<Delegate>();
  auto w = Window::create(Rect(0, 0, 600, 400), kStandardStyle);
  w->setDelegate(delegate);
  w->makeKeyAndOrderFront();
  auto close = w->standardWindowButton(WindowButton::Close);
  Point p{close->frame().midX(), close->frame().midY()};
  Application::shared().sendEvent(Event::mouseEvent(EventType::LeftMouseDown, w, p));
  Application::shared().sendEvent(Event::mouseEvent(EventType::LeftMouseUp, w, p));
  // Refusal means the application is never asked to terminate, and the hidden window is no longer
  // key.
  EXPECT_EQ(delegate->asked, 1);
  EXPECT_FALSE(w->isVisible());  // hidden by the delegate, not closed
  EXPECT_EQ(appDelegate->asked, 0);
  EXPECT_EQ(Application::shared().keyWindow(), nullptr);

  w->makeKeyAndOrderFront();
  delegate->allow = true;
  // With allow set the window closes. The app delegate's applicationShouldTerminate is reached
  // only when applicationShouldTerminateAfterLastWindowClosed returns true.
  w->performClose();
  EXPECT_EQ(appDelegate->asked, 0);  // the delegate does not quit after the last window
  appDelegate->quitAfterLast = true;
  // The same window is shown again and closed. This time the app delegate is asked once, and its
  // Cancel reply is only counted.
  w->makeKeyAndOrderFront();
  w->performClose();
  EXPECT_EQ(appDelegate->asked, 1);
}

TEST_F(WindowTest, KeyAndMainWindowFollowOrderingAndFirstResponderMustAccept) {
  auto a = Window::create(Rect(0, 0, 100, 100), kStandardStyle);
  auto b = Window::create(Rect(0, 0, 100, 100), kStandardStyle);
  a->makeKeyAndOrderFront();
  EXPECT_TRUE(a->isKeyWindow());
  // Making b key takes both key and main status from a.
  b->makeKeyAndOrderFront();
  EXPECT_FALSE(a->isKeyWindow());
  EXPECT_TRUE(b->isMainWindow());
  // Ordering b out leaves no key window rather than passing key status back to a.
  b->orderOut();
  EXPECT_EQ(Application::shared().keyWindow(), nullptr);

  auto plain = std::make_shared<View>(Rect(0, 0, 10, 10));
  a->contentView()->addSubview(plain);
  // Refused, so the first responder stays the window itself.
  EXPECT_FALSE(a->makeFirstResponder(plain));  // a plain view does not accept
  EXPECT_EQ(a->firstResponder().get(), static_cast<Responder*>(a.get()));
  // The responder chain runs from a view to its superview, on to the content, then the frame view,
  // then the window.
  EXPECT_EQ(plain->nextResponder(), a->contentView());
  EXPECT_EQ(a->contentView()->nextResponder(), a->frameView());
  EXPECT_EQ(a->frameView()->nextResponder().get(), static_cast<Responder*>(a.get()));

  struct Accepting : View {
    bool acceptsFirstResponder() const override { return true; }
  };
  auto accepting = std::make_shared<Accepting>();
  // A view that accepts is still refused while it is outside this window's view tree.
  EXPECT_FALSE(a->makeFirstResponder(accepting));  // not in this window
  a->contentView()->addSubview(accepting);
  EXPECT_TRUE(a->makeFirstResponder(accepting));
  EXPECT_EQ(a->firstResponder(), accepting);
  // Taking the first responder out of the tree hands the role back to the window.
  accepting->removeFromSuperview();
  EXPECT_EQ(a->firstResponder().get(), static_cast<Responder*>(a.get()));
}

TEST_F(WindowTest, ScreenAndBackingScaleFollowTheScreens) {
  Screen::Description one;
  one.frame = Rect(0, 0, 1000, 800);
  one.backingScaleFactor = 1;
  Screen::Description two;
  two.frame = Rect(1000, 0, 1500, 1000);
  two.backingScaleFactor = 2;
  Screen::setScreensForTesting({std::make_shared<Screen>(one), std::make_shared<Screen>(two)});
  // The window lies wholly within screen two, which starts at x 1000, so it takes that screen's
  // scale of 2.
  auto w = Window::create(Rect(1100, 100, 300, 200), kStandardStyle);
  EXPECT_EQ(w->screen(), Screen::screens()[1]);
  EXPECT_EQ(w->backingScaleFactor(), 2);
  w->setFrameOrigin(Point{100, 100});
  EXPECT_EQ(w->screen(), Screen::screens()[0]);
  // Centring uses the visible frame: midX is half of 1000, and midY is half of 800 less the menu
  // bar.
  w->center();
  EXPECT_EQ(w->frame().midX(), 500);
  EXPECT_EQ(w->frame().midY(), (800 - kMenuBarHeight) / 2);
  // Zoom fills the visible frame and returns.
  Rect before = w->frame();
  // The first zoom keeps the current frame so the second can return to it.
  w->performZoom();
  EXPECT_EQ(w->frame(), Screen::screens()[0]->visibleFrame());
  w->performZoom();
  EXPECT_EQ(w->frame(), before);

  // With no screens the window has none and falls back to a scale of 1.
  Screen::setScreensForTesting({});
  EXPECT_EQ(w->screen(), nullptr);
  EXPECT_EQ(w->backingScaleFactor(), 1.0);
}

}  // namespace
