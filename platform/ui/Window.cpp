/*
 * Implements windows on top of the view tree. create turns the content rect into a frame by the
 * style, then setUpViews builds the frame view and content view and registers the window with the
 * Application, which also holds key and main status. Frame changes funnel through setFrame, which
 * clamps to the minimum size, lays out the frame view, saves the autosave frame and posts
 * notifications; zoom, full screen, center, setMinSize and the autosave restore all use it.
 * sendEvent sends key events to the first responder and mouse events to the hit-tested view, with
 * drags staying on the mouse-down view. Delegates and the first responder are held weakly.
 */
#include "platform/ui/Window.h"

#include <cmath>
#include <cstdio>

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/FrameView.h"
#include "platform/ui/Screen.h"

namespace ui {

namespace {
// The user-defaults key is "NSWindow Frame " followed by the autosave name.
std::string autosaveKey(const std::string& name) { return "NSWindow Frame " + name; }
}  // namespace

std::shared_ptr<Window> Window::create(Rect contentRect, unsigned styleMask) {
  // Built with new because make_shared cannot reach the protected constructor. The frame is fixed
  // before setUpViews, which needs an existing shared_ptr for shared_from_this and sizes the frame
  // view from frame_.
  auto window = std::shared_ptr<Window>(new Window(contentRect, styleMask));
  window->frame_ = window->frameRectForContentRect(contentRect);
  window->setUpViews();
  return window;
}

Window::Window(Rect frame, unsigned styleMask) : frame_(frame), styleMask_(styleMask) {}

Window::~Window() = default;

void Window::setUpViews() {
  // Requires the window to be owned by a shared_ptr already, as create ensures.
  auto self = shared_from_this();
  frameView_ = std::make_shared<FrameView>(Rect(Point{}, frame_.size));
  frameView_->setOwner(self);
  frameView_->setWindow(self);
  // setContentView puts the content view under the frame view, and addSubview gives it the frame
  // view's window.
  setContentView(std::make_shared<View>());
  layoutFrameView();
  Application::shared().addWindow(self);
}

Rect Window::contentRectForFrameRect(const Rect& frame) const {
  // Content sits below the title bar only for a titled window that is neither full-size-content
  // nor full screen. Example: a titled frame 400 high gives content 372 high at the same origin;
  // with the origin at the bottom left, the bar is the top 28 points.
  bool underTitleBar = (styleMask_ & WindowStyleMaskTitled) && !(styleMask_ & WindowStyleMaskFullSizeContentView) &&
                       !(styleMask_ & WindowStyleMaskFullScreen);
  if (!underTitleBar) return frame;
  // Clamped so a frame shorter than the title bar yields empty content.
  return Rect(frame.origin, Size{frame.width(), std::max(0.0, frame.height() - kTitleBarHeight)});
}

Rect Window::frameRectForContentRect(const Rect& content) const {
  bool underTitleBar = (styleMask_ & WindowStyleMaskTitled) && !(styleMask_ & WindowStyleMaskFullSizeContentView) &&
                       !(styleMask_ & WindowStyleMaskFullScreen);
  if (!underTitleBar) return content;
  return Rect(content.origin, Size{content.width(), content.height() + kTitleBarHeight});
}

Rect Window::contentLayoutRect() const {
  // Unlike contentRectForFrameRect, this reserves the title bar even with a full-size content
  // view.
  bool titleBar = (styleMask_ & WindowStyleMaskTitled) && !(styleMask_ & WindowStyleMaskFullScreen);
  double h = titleBar ? std::max(0.0, frame_.height() - kTitleBarHeight) : frame_.height();
  return Rect(0, 0, frame_.width(), h);
}

void Window::layoutFrameView() {
  if (!frameView_) return;
  frameView_->setFrame(Rect(Point{}, frame_.size));
  if (contentView_) {
    Rect content = contentRectForFrameRect(Rect(Point{}, frame_.size));
    // Set explicitly, whatever the content view's autoresizing mask did during the frame view's
    // resize.
    contentView_->setFrame(content);
  }
  frameView_->layoutButtons(styleMask_ & WindowStyleMaskTitled);
}

void Window::setFrame(const Rect& requested) {
  Rect f = requested;
  // Each minimum applies only when positive.
  if (minSize_.width > 0) f.size.width = std::max(f.size.width, minSize_.width);
  if (minSize_.height > 0) f.size.height = std::max(f.size.height, minSize_.height);
  // Non-finite or negative frames are ignored entirely: nothing changes, is saved or is posted.
  if (!std::isfinite(f.origin.x) || !std::isfinite(f.origin.y) || !std::isfinite(f.size.width) ||
      !std::isfinite(f.size.height) || f.size.width < 0 || f.size.height < 0)
    return;
  Rect old = frame_;
  frame_ = f;
  bool resized = old.size != f.size;
  if (resized) layoutFrameView();
  // Saves on every accepted call, even when nothing changed.
  saveFrame();
  auto self = shared_from_this();  // observers may drop the last other owner
  // A call that both moves and resizes posts only did-resize.
  if (resized) {
    post(kWindowDidResizeNotification);
    if (auto d = delegate()) d->windowDidResize({kWindowDidResizeNotification, this, {}});
  } else if (old.origin != f.origin) {
    post(kWindowDidMoveNotification);
  }
}

void Window::setStyleMask(unsigned mask) {
  if (mask == styleMask_) return;
  styleMask_ = mask;
  // Style bits decide the title bar and the content rect, so the layout is redone.
  layoutFrameView();
}

void Window::setTitle(std::string title) {
  title_ = std::move(title);
  auto self = shared_from_this();
  // A copy: observers may add or remove observers, or set the title again.
  auto observers = titleObservers_;
  // Every observer in this round receives the title this call set, even if one of them sets
  // another.
  std::string current = title_;
  for (auto& [token, observer] : observers)
    if (titleObservers_.count(token)) observer(*this, current);
}

Window::ObserverToken Window::addTitleObserver(TitleObserver observer) {
  // An empty observer gets token 0, which is never issued, since the counter starts at 1.
  if (!observer) return 0;
  ObserverToken token = nextObserver_++;
  titleObservers_[token] = std::move(observer);
  return token;
}

void Window::removeTitleObserver(ObserverToken token) { titleObservers_.erase(token); }

void Window::setContentView(std::shared_ptr<View> view) {
  if (contentView_) contentView_->removeFromSuperview();
  contentView_ = std::move(view);
  if (contentView_) {
    // The new view is detached from any former superview before being sized to the current content
    // rect.
    contentView_->removeFromSuperview();
    contentView_->setFrame(contentRectForFrameRect(Rect(Point{}, frame_.size)));
    if (frameView_)
      frameView_->addSubview(contentView_, WindowOrderingMode::Below, nullptr);
    else
      contentView_->setWindow(shared_from_this());
  }
}

std::shared_ptr<View> Window::frameView() const { return frameView_; }

std::shared_ptr<View> Window::standardWindowButton(WindowButton button) const {
  return frameView_ ? frameView_->button(button) : nullptr;
}

std::shared_ptr<Screen> Window::screen() const {
  auto list = Screen::screens();
  if (list.empty()) return nullptr;
  std::shared_ptr<Screen> best;
  double bestArea = 0;
  for (const auto& s : list) {
    Rect r = s->frame().intersection(frame_);
    double area = r.width() * r.height();
    // Strictly greater, so ties go to the earlier screen. A window on no screen leaves best null
    // and gets the first screen.
    if (area > bestArea) bestArea = area, best = s;
  }
  return best ? best : list.front();
}

double Window::backingScaleFactor() const {
  auto s = screen();
  return s ? s->backingScaleFactor() : 1.0;
}

bool Window::isKeyWindow() const { return Application::shared().keyWindow().get() == this; }
bool Window::isMainWindow() const { return Application::shared().mainWindow().get() == this; }

void Window::makeKeyAndOrderFront() {
  orderFront();
  makeKeyWindow();
}

void Window::makeKeyWindow() {
  // Already key: nothing is posted again.
  if (isKeyWindow()) return;
  Application::shared().windowDidBecomeKey(shared_from_this());
  post(kWindowDidBecomeKeyNotification);
}

void Window::orderFront() {
  visible_ = true;
  miniaturized_ = false;
}

void Window::orderOut() {
  visible_ = false;
  Application::shared().windowDidOrderOut(*this);
}

void Window::center() {
  auto s = screen();
  Rect vf = s ? s->visibleFrame() : Rect();
  // Example: a window 400 wide on a visible frame with midX 720 gets x = 520. With no screen, it
  // centres on (0,0).
  setFrame(Rect(vf.midX() - frame_.width() / 2, vf.midY() - frame_.height() / 2, frame_.width(), frame_.height()));
}

void Window::miniaturize() {
  if (miniaturized_) return;
  miniaturized_ = true;
  visible_ = false;
  // Tells the application directly rather than calling the virtual orderOut.
  Application::shared().windowDidOrderOut(*this);
  post(kWindowDidMiniaturizeNotification);
}

void Window::deminiaturize() {
  if (!miniaturized_) return;
  miniaturized_ = false;
  // Nothing is posted and the application is not told.
  visible_ = true;
}

void Window::performMiniaturize() {
  if (styleMask_ & WindowStyleMaskMiniaturizable) miniaturize();
}

bool Window::isZoomed() const {
  auto s = screen();
  return s && frame_ == s->visibleFrame();
}

void Window::zoom() {
  if (isFullScreen()) return;
  auto s = screen();
  if (!s) return;
  // Restores only a remembered frame. A window at the visible frame with none remembered stores
  // the current frame and sets the same frame again.
  if (isZoomed() && unzoomedFrame_) {
    Rect back = *unzoomedFrame_;
    unzoomedFrame_.reset();
    setFrame(back);
  } else {
    unzoomedFrame_ = frame_;
    setFrame(s->visibleFrame());
  }
}

void Window::performZoom() {
  if (styleMask_ & WindowStyleMaskResizable) zoom();
}

void Window::toggleFullScreen() {
  auto self = shared_from_this();
  auto d = delegate();
  if (!isFullScreen()) {
    auto s = screen();
    if (!s) return;
    post(kWindowWillEnterFullScreenNotification);
    if (d) d->windowWillEnterFullScreen({kWindowWillEnterFullScreenNotification, this, {}});
    // Remembered before the style change. With the full-screen bit set, saveFrame skips the
    // screen-sized frame set next.
    preFullScreenFrame_ = frame_;
    setStyleMask(styleMask_ | WindowStyleMaskFullScreen);
    setFrame(s->frame());
    post(kWindowDidEnterFullScreenNotification);
    if (d) d->windowDidEnterFullScreen({kWindowDidEnterFullScreenNotification, this, {}});
  } else {
    post(kWindowWillExitFullScreenNotification);
    if (d) d->windowWillExitFullScreen({kWindowWillExitFullScreenNotification, this, {}});
    // The bit is cleared before restoring, so the restored frame is saved again.
    setStyleMask(styleMask_ & ~unsigned(WindowStyleMaskFullScreen));
    if (preFullScreenFrame_) setFrame(*preFullScreenFrame_);
    preFullScreenFrame_.reset();
    // The title bar comes back laid out afresh when the transition ends.
    layoutFrameView();
    post(kWindowDidExitFullScreenNotification);
    if (d) d->windowDidExitFullScreen({kWindowDidExitFullScreenNotification, this, {}});
  }
}

void Window::performClose() {
  // Non-closable windows ignore the request, and the delegate may still veto it.
  if (!(styleMask_ & WindowStyleMaskClosable)) return;
  auto self = shared_from_this();
  if (auto d = delegate(); d && !d->windowShouldClose(*this)) return;
  close();
}

void Window::close() {
  auto self = shared_from_this();
  // Will-close is posted while the window is still visible; then the application is told.
  post(kWindowWillCloseNotification);
  orderOut();
  Application::shared().windowDidClose(*this);
}

void Window::setMinSize(Size size) {
  minSize_ = size;
  // setFrame(frame_) reapplies the clamp, which may grow the window and post did-resize.
  if (frame_.size.width < size.width || frame_.size.height < size.height) setFrame(frame_);
}

namespace {
// A frame saved while another screen was attached comes back where it can be
// seen: unchanged when it meets a present screen, otherwise moved inside the
// main screen's visible frame.
Rect keptOnPresentScreen(Rect frame) {
  auto screens = Screen::screens();
  if (screens.empty()) return frame;
  for (const auto& screen : screens)
    if (screen->visibleFrame().intersects(frame)) return frame;
  Rect visible = screens.front()->visibleFrame();
  // Example: visible x from 0 to 1440 and a frame 800 wide at x = 3000 give min(3000, 640) = 640.
  // For a frame wider than the visible area, max pins it to the left edge.
  frame.origin.x = std::max(visible.minX(), std::min(frame.minX(), visible.maxX() - frame.width()));
  frame.origin.y = std::max(visible.minY(), std::min(frame.minY(), visible.maxY() - frame.height()));
  return frame;
}
}  // namespace

bool Window::setFrameAutosaveName(const std::string& name) {
  autosaveName_ = name;
  // An empty name turns autosaving off.
  if (name.empty()) return false;
  auto saved = foundation::UserDefaults::standard().stringForKey(autosaveKey(name));
  if (saved) {
    double x, y, w, h;
    // The stored text must parse as four finite numbers with a positive size; otherwise the
    // current frame overwrites it below.
    if (std::sscanf(saved->c_str(), "%lf %lf %lf %lf", &x, &y, &w, &h) == 4 && std::isfinite(x) && std::isfinite(y) &&
        std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0) {
      // The name is already set, so setFrame stores the restored frame under it again.
      setFrame(keptOnPresentScreen(Rect(x, y, w, h)));
      return true;
    }
  }
  saveFrame();
  return false;
}

void Window::saveFrame() {
  // A full-screen frame is not the user's placement.
  if (autosaveName_.empty() || isFullScreen()) return;
  char buf[160];
  // Ten significant digits, read back by the sscanf in setFrameAutosaveName.
  std::snprintf(buf, sizeof buf, "%.10g %.10g %.10g %.10g", frame_.minX(), frame_.minY(), frame_.width(),
                frame_.height());
  foundation::UserDefaults::standard().set(autosaveKey(autosaveName_), std::string(buf));
}

std::shared_ptr<Responder> Window::firstResponder() const {
  if (auto r = firstResponder_.lock()) {
    // A view that has left the window is no longer its first responder.
    auto* view = dynamic_cast<View*>(r.get());
    // Responders that are not views are returned as they are.
    if (!view || view->window().get() == this) return r;
  }
  // shared_from_this in a const method yields a pointer to const, hence the cast.
  return std::const_pointer_cast<Window>(shared_from_this());
}

bool Window::makeFirstResponder(const std::shared_ptr<Responder>& responder) {
  // Clearing the weak pointer makes the window its own first responder through firstResponder's
  // fallback.
  if (!responder || responder.get() == this) {
    firstResponder_.reset();
    return true;
  }
  if (auto* view = dynamic_cast<View*>(responder.get())) {
    // A view must be in this window and accept first responder; otherwise nothing changes.
    if (view->window().get() != this || !view->acceptsFirstResponder()) return false;
  }
  firstResponder_ = responder;
  return true;
}

void Window::sendEvent(const std::shared_ptr<Event>& event) {
  if (!event) return;
  auto self = shared_from_this();
  switch (event->type()) {
    case EventType::KeyDown:
    case EventType::KeyUp:
    // Key and modifier events are never hit-tested.
    case EventType::FlagsChanged: firstResponder()->dispatchEvent(event); return;
    case EventType::MouseMoved:
      if (!acceptsMouseMoved_) return;
      break;
    default: break;
  }
  std::shared_ptr<View> target;
  bool continuesDrag = event->type() == EventType::LeftMouseDragged || event->type() == EventType::LeftMouseUp;
  // Drags and the mouse-up go to the mouse-down view even after the pointer leaves it. If that
  // view is gone, the point is hit-tested instead.
  if (continuesDrag) target = mouseDownView_.lock();
  // The frame view's origin is (0,0), so window coordinates serve as its superview coordinates.
  if (!target && frameView_) target = frameView_->hitTest(event->locationInWindow());
  if (event->type() == EventType::LeftMouseDown) {
    mouseDownView_ = target;
    // A click moves focus to the clicked view when it accepts first responder.
    if (target && target->acceptsFirstResponder()) makeFirstResponder(target);
  } else if (event->type() == EventType::LeftMouseUp) {
    mouseDownView_.reset();
  }
  if (target)
    target->dispatchEvent(event);
  else
    dispatchEvent(event);
}

bool Window::respondsToAction(const std::string& action) const {
  // Must name the same actions that performAction dispatches on.
  return action == "performMiniaturize:" || action == "performZoom:" || action == "performClose:" ||
         action == "miniaturize:" || action == "zoom:" || action == "toggleFullScreen:" ||
         action == "makeKeyAndOrderFront:" || action == "orderOut:";
}

bool Window::performAction(const std::string& action, ActionSender*) {
  if (!respondsToAction(action)) return false;
  // Held because an action such as performClose: may drop the application's reference to the
  // window.
  auto self = shared_from_this();
  if (action == "performMiniaturize:") performMiniaturize();
  else if (action == "performZoom:") performZoom();
  else if (action == "performClose:") performClose();
  else if (action == "miniaturize:") miniaturize();
  else if (action == "zoom:") zoom();
  else if (action == "toggleFullScreen:") toggleFullScreen();
  else if (action == "makeKeyAndOrderFront:") makeKeyAndOrderFront();
  else if (action == "orderOut:") orderOut();
  return true;
}

// Posts with the window as the notification's object.
void Window::post(const char* name) { foundation::NotificationCenter::defaultCenter().post(name, this); }

}  // namespace ui
