// The main window's look and behaviour: transparent title bar over full-size
// content, first placement and the remembered frame, the empty title, the
// click-through border overlay, the lowered title-bar buttons, the overlay
// hidden in full screen, and hiding instead of closing. Main thread only.
#include "AppDelegate.h"
#include "MarquellContextMenuModule.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"

namespace {

constexpr const char* kMainWindowAutosaveName = "MarquellMainWindow";
constexpr double kFirstWidth = 1100, kFirstHeight = 760;
constexpr double kMinWidth = 800, kMinHeight = 600;
constexpr double kTrafficLightDrop = 6.0;

}  // namespace

// The overlay is a direct subview of the frame view, the content view's superview; only the first
// view with the overlay identifier changes, and a window lacking either view is left as it is.
void SetWindowBorderOverlayHidden(ui::Window& window, bool hidden) {
  auto content = window.contentView();
  auto frameView = content ? content->superview() : nullptr;
  if (!frameView) return;
  for (const auto& subview : frameView->subviews()) {
    if (subview->identifier() == MQWindowBorderOverlay::kIdentifier) {
      subview->setHidden(hidden);
      return;
    }
  }
}

AppDelegate::~AppDelegate() {
  if (titleObserver_) {
    // The title observer is removed only while the observed window still exists; the notification
    // observers registered under this are removed below.
    if (auto observed = observedWindow_.lock()) observed->removeTitleObserver(*titleObserver_);
  }
  foundation::NotificationCenter::defaultCenter().removeObserver(this);
}

void AppDelegate::styleMainWindow() {
  auto w = window();
  if (!w) return;
  w->setTitlebarAppearsTransparent(true);
  w->setTitleVisibility(ui::WindowTitleVisibility::Hidden);
  // Full-size content is ORed into the existing mask, so content runs under the transparent title
  // bar and other style bits are kept.
  w->setStyleMask(w->styleMask() | ui::WindowStyleMaskFullSizeContentView);
  w->setAcceptsMouseMovedEvents(true);
  w->setCollectionBehavior(w->collectionBehavior() | ui::WindowCollectionBehaviorFullScreenPrimary);
  // Becoming the window's delegate is what routes close requests to windowShouldClose.
  w->setDelegate(shared_from_this());
}

void AppDelegate::placeMainWindow() {
  auto w = window();
  if (!w) return;
  // The user-defaults key under which the frame for this autosave name is kept; its absence means
  // no frame has been saved yet.
  std::string key = std::string("NSWindow Frame ") + kMainWindowAutosaveName;
  if (!foundation::UserDefaults::standard().hasObjectForKey(key)) {
    auto screen = w->screen();
    ui::Rect visible = screen ? screen->visibleFrame() : ui::Rect();
    // First launch only: centres 1100 by 760 in the visible area, e.g. a visible frame at x 0 and
    // 1440 wide gives x (1440 - 1100) * 0.5 = 170.
    ui::Rect frame(visible.origin.x + (visible.size.width - kFirstWidth) * 0.5,
                   visible.origin.y + (visible.size.height - kFirstHeight) * 0.5, kFirstWidth, kFirstHeight);
    w->setFrame(frame, true);
  }
  w->setFrameAutosaveName(kMainWindowAutosaveName);
  w->setMinSize(ui::Size{kMinWidth, kMinHeight});
  w->setTitle("");
}

void AppDelegate::observeMainWindowTitle() {
  auto w = window();
  // Returns early when already observing, so a second call adds no second observer.
  if (!w || titleObserver_) return;
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  titleObserver_ = w->addTitleObserver([weak](ui::Window& changed, const std::string& newTitle) {
    auto self = weak.lock();
    // Empty titles are ignored, so the reset below does not cause another reset; title changes on
    // other windows are ignored too.
    if (!self || newTitle.empty() || self->window().get() != &changed) return;
    // A title set by anyone goes away on the next turn of the main queue.
    dispatch::mainQueue()->async([self] {
      if (auto w = self->window()) w->setTitle("");
    });
  });
  observedWindow_ = w;
}

void AppDelegate::installWindowBorderOverlay() {
  // The buttons are aligned on every call, even when the overlay already exists and the rest
  // returns early.
  alignTrafficLights();
  auto w = window();
  auto content = w ? w->contentView() : nullptr;
  auto frameView = content ? content->superview() : nullptr;
  if (!frameView) return;
  for (const auto& subview : frameView->subviews()) {
    // An existing overlay ends the install, so repeated calls leave one overlay.
    if (subview->identifier() == MQWindowBorderOverlay::kIdentifier) return;
  }
  auto overlay = std::make_shared<MQWindowBorderOverlay>(frameView->bounds());
  overlay->setIdentifier(MQWindowBorderOverlay::kIdentifier);
  overlay->setWantsLayer(true);
  overlay->setAutoresizingMask(ui::ViewWidthSizable | ui::ViewHeightSizable);
  auto& layer = *overlay->layer();
  auto frameLayer = frameView->layer();
  // Follows the frame layer's corner radius when it is positive, otherwise 10 points.
  layer.cornerRadius = frameLayer && frameLayer->cornerRadius > 0 ? frameLayer->cornerRadius : 10.0;
  layer.cornerCurve = ui::CornerCurve::Continuous;
  // With zero border width and clear colours, the overlay as set up here draws nothing of its own.
  layer.borderWidth = 0.0;
  layer.borderColor = ui::LayerColor::clear();
  layer.backgroundColor = ui::LayerColor::clear();
  layer.masksToBounds = false;
  // w is non-null here because the frame view was reached through it.
  layer.contentsScale = w->backingScaleFactor();
  frameView->addSubview(overlay, ui::WindowOrderingMode::Above, nullptr);
}

void AppDelegate::registerWindowNotifications() {
  auto w = window();
  if (!w) return;
  auto& center = foundation::NotificationCenter::defaultCenter();
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  // Wraps a member function so each observer holds the delegate weakly and does nothing once it is
  // gone.
  auto call = [weak](void (AppDelegate::*method)(const foundation::Notification&)) {
    return [weak, method](const foundation::Notification& note) {
      if (auto self = weak.lock()) ((*self).*method)(note);
    };
  };
  auto align = [weak](const foundation::Notification&) {
    if (auto self = weak.lock()) self->alignTrafficLights();
  };
  center.addObserver(this, ui::kWindowDidResizeNotification, w.get(), align);
  // Leaving full screen has two observers: this one realigns the buttons, the one below shows the
  // overlay again.
  center.addObserver(this, ui::kWindowDidExitFullScreenNotification, w.get(), align);
  center.addObserver(this, ui::kWindowWillEnterFullScreenNotification, w.get(),
                     call(&AppDelegate::windowWillEnterFullScreen));
  center.addObserver(this, ui::kWindowDidExitFullScreenNotification, w.get(),
                     call(&AppDelegate::windowDidExitFullScreen));
}

void AppDelegate::alignTrafficLights() {
  auto w = window();
  if (!w) return;
  for (auto kind : {ui::WindowButton::Close, ui::WindowButton::Miniaturize, ui::WindowButton::Zoom}) {
    auto button = w->standardWindowButton(kind);
    if (!button) continue;
    ui::Rect frame = button->frame();
    // Subtracts 6 points from the button's current y; buttons the window lacks are skipped.
    frame.origin.y -= kTrafficLightDrop;
    button->setFrame(frame);
  }
}

namespace {
ui::Window* windowOf(const foundation::Notification& note) {
  // The observers above were registered with the main window as object, so the notification's
  // object is that window.
  return static_cast<ui::Window*>(const_cast<void*>(note.object));
}
}  // namespace

void AppDelegate::windowWillEnterFullScreen(const foundation::Notification& note) {
  if (auto* w = windowOf(note)) SetWindowBorderOverlayHidden(*w, true);
}

void AppDelegate::windowDidExitFullScreen(const foundation::Notification& note) {
  if (auto* w = windowOf(note)) SetWindowBorderOverlayHidden(*w, false);
}

bool AppDelegate::windowShouldClose(ui::Window& window) {
  // Returning false keeps the window open but hidden; as the application does not quit after its
  // last window closes, it keeps running.
  window.orderOut();
  MarquellContextMenuModule::dispatchWindowHiddenToTray();
  return false;
}
