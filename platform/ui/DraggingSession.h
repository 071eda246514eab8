#pragma once
// Drag and drop onto the application's windows. A drag carries a pasteboard
// and moves over a window; the destination is the topmost view under the
// pointer, or its nearest ancestor, that registered for one of the
// pasteboard's types and implements DraggingDestination (registration counts,
// not hit testing, so click-through overlays still receive drags). The
// session sends entered when the destination changes, updated only when the
// pointer moves (or on a periodic tick, to destinations that want those),
// exited when the pointer leaves the destination or the drag is refused at
// the drop, and at the drop prepare, perform and conclude (each only when the
// previous one agreed). Sessions are injected by tests. Main thread only.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/Pasteboard.h"

namespace ui {

class View;
class Window;

enum DragOperation : unsigned {
  DragOperationNone = 0,
  DragOperationCopy = 1,
  DragOperationLink = 2,
  DragOperationGeneric = 4,
  DragOperationPrivate = 8,
  DragOperationMove = 16,
  DragOperationDelete = 32,
  DragOperationEvery = ~0u,
};

class DraggingInfo {
 public:
  virtual ~DraggingInfo() = default;
  virtual std::shared_ptr<Pasteboard> draggingPasteboard() const = 0;
  // The pointer in the destination window's coordinates (origin bottom left).
  virtual Point draggingLocation() const = 0;
  virtual std::shared_ptr<Window> draggingDestinationWindow() const = 0;
  virtual unsigned draggingSourceOperationMask() const = 0;
  virtual long draggingSequenceNumber() const = 0;
};

// Implemented by views that accept drops (together with registerForDraggedTypes).
class DraggingDestination {
 public:
  virtual ~DraggingDestination() = default;
  virtual unsigned draggingEntered(DraggingInfo& info) { return DragOperationNone; }
  virtual unsigned draggingUpdated(DraggingInfo& info) { return DragOperationNone; }
  virtual void draggingExited(DraggingInfo* info) {}
  virtual bool prepareForDragOperation(DraggingInfo& info) { return true; }
  virtual bool performDragOperation(DraggingInfo& info) { return false; }
  virtual void concludeDragOperation(DraggingInfo* info) {}
  virtual bool wantsPeriodicDraggingUpdates() { return true; }
};

class DraggingSession : public DraggingInfo {
 public:
  DraggingSession(std::shared_ptr<Window> window, std::shared_ptr<Pasteboard> pasteboard,
                  unsigned sourceOperationMask = DragOperationEvery);
  // A drag of files (paths or file URLs), in order.
  static std::shared_ptr<DraggingSession> withFiles(std::shared_ptr<Window> window,
                                                    const std::vector<std::string>& paths);

  // The pointer moves to `locationInWindow`: entered / updated / exited.
  void moveTo(Point locationInWindow);
  // The pointer rests: updated, only to a destination that wants periodic updates.
  void periodicUpdate();
  // The pointer leaves the window (or the drag is cancelled): exited.
  void leave();
  // Releases the drag at the current location; answers whether the
  // destination performed it.
  bool drop();

  std::shared_ptr<View> currentDestination() const { return destination_.lock(); }
  unsigned lastOperation() const { return lastOperation_; }

  std::shared_ptr<Pasteboard> draggingPasteboard() const override { return pasteboard_; }
  Point draggingLocation() const override { return location_; }
  std::shared_ptr<Window> draggingDestinationWindow() const override;
  unsigned draggingSourceOperationMask() const override { return sourceMask_; }
  long draggingSequenceNumber() const override { return sequence_; }

  // The destination view for `locationInWindow` of `window`, or null.
  static std::shared_ptr<View> destinationAt(const std::shared_ptr<Window>& window, Point locationInWindow,
                                             const std::vector<std::string>& types);

 private:
  DraggingDestination* destinationInterface() const;
  std::weak_ptr<Window> window_;
  std::shared_ptr<Pasteboard> pasteboard_;
  unsigned sourceMask_;
  long sequence_;
  Point location_;
  bool hasLocation_ = false;
  bool finished_ = false;
  std::weak_ptr<View> destination_;
  unsigned lastOperation_ = DragOperationNone;
};

}  // namespace ui
