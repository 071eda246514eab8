/*
 * Follows one drag over one window and drives the destination view's DraggingDestination
 * callbacks. moveTo finds the destination through destinationAt: a frame-based search down from
 * the content view, then a climb up the superviews to the first view that registered a pasteboard
 * type and implements the interface. When the destination changes, the old one gets exited and the
 * new one gets entered; an unchanged destination gets updated only when the point moved.
 * lastOperation_ holds the destination's latest answer, and drop checks it against the source
 * mask. After drop the session is finished and every call returns early; weak pointers keep the
 * session from holding views or the window alive.
 */
#include "platform/ui/DraggingSession.h"

#include <algorithm>
#include <atomic>

#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace ui {

namespace {

// Starts at 1 and is bumped once per session, so sequence numbers are distinct within the process.
std::atomic<long> gNextSequence{1};

// The topmost, deepest visible view whose bounds hold `p` (in `view`'s
// superview coordinates), ignoring hitTest overrides.
std::shared_ptr<View> deepestViewAt(const std::shared_ptr<View>& view, Point p) {
  // A hidden view hides its whole subtree, because no child is searched.
  if (!view || view->isHidden() || !view->frame().contains(p)) return nullptr;
  // Shifts the point by the frame origin: with the frame at (10,20), the point (15,25) becomes
  // (5,5) for the subviews.
  Point local{p.x - view->frame().minX(), p.y - view->frame().minY()};
  const auto& subs = view->subviews();
  // Searches the subviews from last to first, so the topmost of two overlapping siblings wins.
  for (auto it = subs.rbegin(); it != subs.rend(); ++it)
    if (auto hit = deepestViewAt(*it, local)) return hit;
  return view;
}

bool accepts(const View& view, const std::vector<std::string>& types) {
  for (const auto& t : view.registeredDraggedTypes())
    if (std::find(types.begin(), types.end(), t) != types.end()) return true;
  return false;
}

}  // namespace

DraggingSession::DraggingSession(std::shared_ptr<Window> window, std::shared_ptr<Pasteboard> pasteboard,
                                 unsigned sourceOperationMask)
    : window_(window), pasteboard_(std::move(pasteboard)), sourceMask_(sourceOperationMask), sequence_(gNextSequence++) {
  // A null pasteboard is replaced, so pasteboard_ is never null; moveTo relies on this when it
  // reads its types.
  if (!pasteboard_) pasteboard_ = Pasteboard::withUniqueName();
}

std::shared_ptr<DraggingSession> DraggingSession::withFiles(std::shared_ptr<Window> window,
                                                            const std::vector<std::string>& paths) {
  auto board = Pasteboard::withUniqueName();
  std::vector<PasteboardItem> items;
  for (const auto& p : paths) items.push_back(PasteboardItem::fileURL(p));
  board->writeItems(std::move(items));
  return std::make_shared<DraggingSession>(std::move(window), board, DragOperationCopy | DragOperationLink |
                                                                         DragOperationGeneric);
}

std::shared_ptr<Window> DraggingSession::draggingDestinationWindow() const { return window_.lock(); }

std::shared_ptr<View> DraggingSession::destinationAt(const std::shared_ptr<Window>& window, Point locationInWindow,
                                                     const std::vector<std::string>& types) {
  if (!window) return nullptr;
  auto content = window->contentView();
  if (!content) return nullptr;
  // The content view's frame is in window coordinates.
  for (auto view = deepestViewAt(content, locationInWindow); view; view = view->superview())
    if (accepts(*view, types) && dynamic_cast<DraggingDestination*>(view.get())) return view;
  return nullptr;
}

DraggingDestination* DraggingSession::destinationInterface() const {
  return dynamic_cast<DraggingDestination*>(destination_.lock().get());
}

void DraggingSession::moveTo(Point locationInWindow) {
  if (finished_) return;
  bool moved = !hasLocation_ || !(locationInWindow == location_);
  location_ = locationInWindow;
  hasLocation_ = true;
  // The window may already be gone; destinationAt then answers null, and the session treats that
  // as leaving the destination.
  auto next = destinationAt(window_.lock(), location_, pasteboard_->types());
  auto current = destination_.lock();
  // exited must go out before destination_ is replaced, because destinationInterface reads
  // destination_. The early return means the entered answer stands in for updated on that move.
  if (next != current) {
    if (auto* d = destinationInterface()) d->draggingExited(this);
    destination_ = next;
    lastOperation_ = DragOperationNone;
    if (auto* d = dynamic_cast<DraggingDestination*>(next.get())) lastOperation_ = d->draggingEntered(*this);
    return;
  }
  // The same destination at the same point gets no updated call.
  if (!moved) return;
  if (auto* d = destinationInterface()) lastOperation_ = d->draggingUpdated(*this);
}

void DraggingSession::periodicUpdate() {
  if (finished_) return;
  if (auto* d = destinationInterface(); d && d->wantsPeriodicDraggingUpdates())
    lastOperation_ = d->draggingUpdated(*this);
}

void DraggingSession::leave() {
  if (finished_) return;
  if (auto* d = destinationInterface()) d->draggingExited(this);
  destination_.reset();
  lastOperation_ = DragOperationNone;
}

bool DraggingSession::drop() {
  if (finished_) return false;
  // The session is marked finished before any callback runs, so a callback that calls back into
  // the session finds it already finished.
  finished_ = true;
  auto keep = destination_.lock();  // the destination stays alive through its callbacks
  auto* d = destinationInterface();
  if (!d) return false;
  // For example, a destination that answered Move (16) under a source mask of Copy|Link|Generic
  // (7) gives 16 & 7 = 0, so the drop is refused with exited.
  if ((lastOperation_ & sourceMask_) == DragOperationNone) {
    d->draggingExited(this);
    return false;
  }
  if (!d->prepareForDragOperation(*this)) return false;
  if (!d->performDragOperation(*this)) return false;
  d->concludeDragOperation(this);
  return true;
}

}  // namespace ui
