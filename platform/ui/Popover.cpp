/*
 * Shows a popover's content in a PopoverWindow beside an anchor rect of a host window and closes
 * it on clicks outside. showRelativeToRect turns the rect into screen coordinates, places the
 * frame on the preferred edge, creates or reuses the window and installs event monitors; close
 * orders the window out and removes them. shown_ keeps the delegate's will/did notices to the
 * first show and a real close. The monitor callbacks hold the popover weakly, so they neither keep
 * it alive nor act after it is gone.
 */
#include "platform/ui/Popover.h"

#include <algorithm>

#include "platform/ui/Exception.h"
#include "platform/ui/Screen.h"

namespace ui {

namespace {
// A left, right or other mouse down counts as an outside click.
constexpr EventMask kOutsideClickMask = kEventMaskLeftMouseDown | kEventMaskRightMouseDown | kEventMaskOtherMouseDown;
}  // namespace

std::shared_ptr<PopoverWindow> PopoverWindow::create(Rect frame) {
  auto window = std::shared_ptr<PopoverWindow>(new PopoverWindow(frame));
  window->setUpViews();
  return window;
}

std::shared_ptr<Popover> Popover::create() { return std::shared_ptr<Popover>(new Popover()); }

Popover::~Popover() { removeMonitors(); }

void Popover::setContentSize(Size size) {
  contentSize_ = size;
  // Only a shown popover is resized now, keeping its origin; otherwise the size is used at the
  // next show.
  if (window_ && shown_) {
    Rect f = window_->frame();
    window_->setFrame(Rect(f.origin, size));
  }
}

void Popover::setContentViewController(std::shared_ptr<ViewController> controller) {
  contentViewController_ = std::move(controller);
  // Without a window, the content view is set at the next show.
  if (window_ && contentViewController_) window_->setContentView(contentViewController_->view());
}

void Popover::showRelativeToRect(const Rect& rect, const std::shared_ptr<View>& view, RectEdge preferredEdge) {
  auto hostWindow = view ? view->window() : nullptr;
  if (!hostWindow) throw Exception(kInternalInconsistencyException, std::string("positioning view has no window"));
  bool wasShown = shown_;
  auto delegate = delegate_.lock();
  // Repositioning a shown popover sends no will/did-show notices.
  if (!wasShown && delegate) delegate->popoverWillShow(*this);

  // An empty rect collapses to its origin point; a null view means window coordinates.
  Rect inWindow = view->convertRectToView(rect.isEmpty() ? Rect(rect.origin, Size{0, 0}) : rect, nullptr);
  const Rect& wf = hostWindow->frame();
  // Offsetting by the host window's origin gives the anchor in the same space as window frames.
  anchor_ = Rect(wf.minX() + inWindow.minX(), wf.minY() + inWindow.minY(), inWindow.width(), inWindow.height());
  edge_ = preferredEdge;
  double w = contentSize_.width, h = contentSize_.height;
  Rect frame;
  switch (preferredEdge) {
    // Anchor (100, 200, 40, 20) with content 300 x 100 gives x = 120 - 150 = -30 and y = 200 - 100
    // = 100.
    case RectEdge::MinY: frame = Rect(anchor_.midX() - w / 2, anchor_.minY() - h, w, h); break;
    case RectEdge::MaxY: frame = Rect(anchor_.midX() - w / 2, anchor_.maxY(), w, h); break;
    case RectEdge::MinX: frame = Rect(anchor_.minX() - w, anchor_.midY() - h / 2, w, h); break;
    case RectEdge::MaxX: frame = Rect(anchor_.maxX(), anchor_.midY() - h / 2, w, h); break;
  }
  // Keep the popover on the screen horizontally, as the platform slides it along the edge.
  if (auto screen = hostWindow->screen()) {
    const Rect& sf = screen->frame();
    // On a screen from 0 to 1440 with w = 300, x = -30 becomes 0 and 1300 becomes 1140; the max
    // keeps the upper bound at or above the lower when w is wider than the screen, pinning x to
    // the screen's left edge.
    frame.origin.x = std::clamp(frame.origin.x, sf.minX(), std::max(sf.minX(), sf.maxX() - w));
  }

  // The window is made once and reused by later shows.
  if (!window_) window_ = PopoverWindow::create(frame);
  else window_->setFrame(frame);
  if (contentViewController_) window_->setContentView(contentViewController_->view());
  window_->orderFront();
  shown_ = true;
  // installMonitors adds only monitors not yet present, so repeat shows add none.
  installMonitors();
  if (!wasShown && delegate) delegate->popoverDidShow(*this);
}

void Popover::close() {
  if (!shown_) return;
  auto self = shared_from_this();  // a delegate may drop its last reference
  auto delegate = delegate_.lock();
  if (delegate) delegate->popoverWillClose(*this);
  // Cleared before the monitors go and the window orders out, so later close calls and pending
  // monitor callbacks do nothing.
  shown_ = false;
  removeMonitors();
  if (window_) window_->orderOut();
  if (delegate) delegate->popoverDidClose(*this);
}

void Popover::performClose() {
  if (!shown_) return;
  // The delegate may veto here; close() itself never asks.
  if (auto delegate = delegate_.lock(); delegate && !delegate->popoverShouldClose(*this)) return;
  close();
}

void Popover::installMonitors() {
  std::weak_ptr<Popover> weak = weak_from_this();
  // Any behavior other than ApplicationDefined gets the local monitor; only Transient also gets
  // the global one.
  if (!localMonitor_ && behavior_ != PopoverBehavior::ApplicationDefined) {
    localMonitor_ = EventMonitor::addLocalMonitorForEventsMatchingMask(
        kOutsideClickMask, [weak](const std::shared_ptr<Event>& event) {
          auto self = weak.lock();
          // Clicks inside the popover's own window leave it open; the event is returned so the
          // click is still delivered.
          if (self && self->shown_ && event->window() != std::static_pointer_cast<Window>(self->window_))
            self->performClose();
          return event;
        });
  }
  if (!globalMonitor_ && behavior_ == PopoverBehavior::Transient) {
    globalMonitor_ = EventMonitor::addGlobalMonitorForEventsMatchingMask(
        kOutsideClickMask, [weak](const std::shared_ptr<Event>&) {
          // The global monitor closes the popover on clicks the local one does not see.
          if (auto self = weak.lock(); self && self->shown_) self->performClose();
        });
  }
}

void Popover::removeMonitors() {
  if (localMonitor_) EventMonitor::removeMonitor(localMonitor_);
  if (globalMonitor_) EventMonitor::removeMonitor(globalMonitor_);
  // Reset so the next show installs fresh monitors.
  localMonitor_.reset();
  globalMonitor_.reset();
}

}  // namespace ui
