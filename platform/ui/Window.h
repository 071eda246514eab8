#pragma once
// A window of the in-process desktop model: a frame in screen coordinates
// (title bar included), a style mask, a title with observers, a frame view
// that holds the three title-bar buttons and the content view, visibility,
// key and main status, miniaturise, zoom and full screen, a delegate and the
// window notifications, and a frame kept in user defaults under an autosave
// name. A window is a responder: key events go to its first responder, mouse
// events to the view under the point. Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Responder.h"
#include "platform/ui/View.h"

namespace ui {

class Screen;
class FrameView;

enum WindowStyleMask : unsigned {
  WindowStyleMaskBorderless = 0,
  WindowStyleMaskTitled = 1 << 0,
  WindowStyleMaskClosable = 1 << 1,
  WindowStyleMaskMiniaturizable = 1 << 2,
  WindowStyleMaskResizable = 1 << 3,
  WindowStyleMaskFullScreen = 1 << 14,
  WindowStyleMaskFullSizeContentView = 1 << 15,  // 0x8000
};

enum WindowCollectionBehavior : unsigned {
  WindowCollectionBehaviorDefault = 0,
  WindowCollectionBehaviorCanJoinAllSpaces = 1 << 0,
  WindowCollectionBehaviorMoveToActiveSpace = 1 << 1,
  WindowCollectionBehaviorManaged = 1 << 2,
  WindowCollectionBehaviorTransient = 1 << 3,
  WindowCollectionBehaviorStationary = 1 << 4,
  WindowCollectionBehaviorFullScreenPrimary = 1 << 7,  // 0x80
  WindowCollectionBehaviorFullScreenAuxiliary = 1 << 8,
};

enum class WindowTitleVisibility { Visible = 0, Hidden = 1 };
enum class WindowButton { Close = 0, Miniaturize = 1, Zoom = 2 };

// Height of the title bar of a titled window.
inline constexpr double kTitleBarHeight = 28.0;

// Window notifications, posted on the default notification centre with the
// window as object.
inline constexpr const char* kWindowDidResizeNotification = "NSWindowDidResizeNotification";
inline constexpr const char* kWindowDidMoveNotification = "NSWindowDidMoveNotification";
inline constexpr const char* kWindowWillEnterFullScreenNotification = "NSWindowWillEnterFullScreenNotification";
inline constexpr const char* kWindowDidEnterFullScreenNotification = "NSWindowDidEnterFullScreenNotification";
inline constexpr const char* kWindowWillExitFullScreenNotification = "NSWindowWillExitFullScreenNotification";
inline constexpr const char* kWindowDidExitFullScreenNotification = "NSWindowDidExitFullScreenNotification";
inline constexpr const char* kWindowWillCloseNotification = "NSWindowWillCloseNotification";
inline constexpr const char* kWindowDidBecomeKeyNotification = "NSWindowDidBecomeKeyNotification";
inline constexpr const char* kWindowDidResignKeyNotification = "NSWindowDidResignKeyNotification";
inline constexpr const char* kWindowDidMiniaturizeNotification = "NSWindowDidMiniaturizeNotification";

class Window;

// Called after the notification of the same name has been posted; held
// weakly by the window.
class WindowDelegate {
 public:
  virtual ~WindowDelegate() = default;
  // A close request (close button, performClose:) asks first.
  virtual bool windowShouldClose(Window& window) { return true; }
  virtual void windowDidResize(const foundation::Notification& note) {}
  virtual void windowWillEnterFullScreen(const foundation::Notification& note) {}
  virtual void windowDidEnterFullScreen(const foundation::Notification& note) {}
  virtual void windowWillExitFullScreen(const foundation::Notification& note) {}
  virtual void windowDidExitFullScreen(const foundation::Notification& note) {}
};

class Window : public Responder, public std::enable_shared_from_this<Window> {
 public:
  using ObserverToken = uint64_t;
  using TitleObserver = std::function<void(Window& window, const std::string& newTitle)>;

  // A window whose content area is `contentRect` (screen coordinates): a
  // titled window's frame adds the title bar above it, unless its content
  // runs under the title bar (full-size content view).
  static std::shared_ptr<Window> create(Rect contentRect, unsigned styleMask);
  ~Window() override;

  std::string className() const override { return "NSWindow"; }

  const Rect& frame() const { return frame_; }
  // Keeps the size at or above the minimum size, lays out the frame view
  // and content view, saves the frame under the autosave name and posts
  // did-resize when the size changed (did-move when only the origin did).
  virtual void setFrame(const Rect& frame);
  void setFrame(const Rect& frame, bool display) { setFrame(frame); }
  void setFrameOrigin(Point origin) { setFrame(Rect(origin, frame_.size)); }
  Size minSize() const { return minSize_; }
  // A window smaller than the new minimum grows to it.
  void setMinSize(Size size);
  // Frame and content rectangles of this window's style.
  Rect contentRectForFrameRect(const Rect& frame) const;
  Rect frameRectForContentRect(const Rect& content) const;
  // The area below the title bar, in window coordinates.
  Rect contentLayoutRect() const;

  unsigned styleMask() const { return styleMask_; }
  void setStyleMask(unsigned mask);
  unsigned collectionBehavior() const { return collectionBehavior_; }
  void setCollectionBehavior(unsigned behavior) { collectionBehavior_ = behavior; }

  const std::string& title() const { return title_; }
  // Every set notifies the title observers, after the change, in the order
  // they were added.
  virtual void setTitle(std::string title);
  ObserverToken addTitleObserver(TitleObserver observer);
  void removeTitleObserver(ObserverToken token);
  WindowTitleVisibility titleVisibility() const { return titleVisibility_; }
  void setTitleVisibility(WindowTitleVisibility v) { titleVisibility_ = v; }
  bool titlebarAppearsTransparent() const { return titlebarTransparent_; }
  void setTitlebarAppearsTransparent(bool v) { titlebarTransparent_ = v; }
  bool acceptsMouseMovedEvents() const { return acceptsMouseMoved_; }
  void setAcceptsMouseMovedEvents(bool v) { acceptsMouseMoved_ = v; }

  std::shared_ptr<WindowDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<WindowDelegate>& delegate) { delegate_ = delegate; }

  std::shared_ptr<View> contentView() const { return contentView_; }
  void setContentView(std::shared_ptr<View> view);
  // The view above the content view that spans the whole frame and holds
  // the title-bar buttons; the content view's superview.
  std::shared_ptr<View> frameView() const;
  // The close, miniaturize or zoom button of a titled window; nullptr for a
  // window without a title bar.
  std::shared_ptr<View> standardWindowButton(WindowButton button) const;

  // The screen holding most of the window (the main screen when it is on
  // none); nullptr when there are no screens.
  std::shared_ptr<Screen> screen() const;
  double backingScaleFactor() const;

  bool isVisible() const { return visible_; }
  bool isKeyWindow() const;
  bool isMainWindow() const;
  virtual void makeKeyAndOrderFront();
  virtual void makeKeyWindow();
  virtual void orderFront();
  virtual void orderOut();
  // Centres the window in the visible frame of its screen.
  void center();

  bool isMiniaturized() const { return miniaturized_; }
  void miniaturize();
  void deminiaturize();
  // Miniaturises a miniaturizable window (the title-bar button and the menu command).
  void performMiniaturize();
  bool isZoomed() const;
  // Toggles between the visible frame of the screen and the frame before.
  void zoom();
  void performZoom();
  // Enters or leaves full screen: will-enter, the full-screen style bit and
  // the screen's frame, did-enter; leaving restores the frame before.
  void toggleFullScreen();
  bool isFullScreen() const { return (styleMask_ & WindowStyleMaskFullScreen) != 0; }
  // Asks the delegate's windowShouldClose, then closes.
  void performClose();
  // Orders out, posts will-close, and may end the application when it
  // terminates after its last window closed.
  void close();

  // Restores the frame stored under "NSWindow Frame <name>" (answering
  // whether there was one), moved onto the main screen when it lies on no
  // present screen, and from now on stores the frame on every change.
  bool setFrameAutosaveName(const std::string& name);
  const std::string& frameAutosaveName() const { return autosaveName_; }

  // The window itself when no view is first responder.
  std::shared_ptr<Responder> firstResponder() const;
  // Views must accept first responder; nullptr makes the window first
  // responder. Answers whether the change was made.
  bool makeFirstResponder(const std::shared_ptr<Responder>& responder);

  // Key events to the first responder, mouse events to the view under the
  // point (mouse-moved only when accepted).
  virtual void sendEvent(const std::shared_ptr<Event>& event);

  bool performAction(const std::string& action, ActionSender* sender) override;
  bool respondsToAction(const std::string& action) const override;

 protected:
  Window(Rect frame, unsigned styleMask);
  // Makes the frame view, the title-bar buttons and an empty content view,
  // and adds the window to the application. Factories of subclasses call it
  // once, right after making the shared pointer.
  void setUpViews();
  void saveFrame();
  void layoutFrameView();
  void post(const char* name);

 private:
  Rect frame_;
  unsigned styleMask_;
  unsigned collectionBehavior_ = WindowCollectionBehaviorDefault;
  std::string title_;
  std::map<ObserverToken, TitleObserver> titleObservers_;
  ObserverToken nextObserver_ = 1;
  WindowTitleVisibility titleVisibility_ = WindowTitleVisibility::Visible;
  bool titlebarTransparent_ = false;
  bool acceptsMouseMoved_ = false;
  std::weak_ptr<WindowDelegate> delegate_;
  std::shared_ptr<FrameView> frameView_;
  std::shared_ptr<View> contentView_;
  std::weak_ptr<Responder> firstResponder_;
  std::weak_ptr<View> mouseDownView_;
  bool visible_ = false;
  bool miniaturized_ = false;
  Size minSize_;
  std::optional<Rect> unzoomedFrame_, preFullScreenFrame_;
  std::string autosaveName_;
};

}  // namespace ui
