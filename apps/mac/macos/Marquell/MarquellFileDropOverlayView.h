#pragma once
// The drop target laid over a window's whole content view: transparent and
// click-through (every mouse event passes to the views beneath), registered
// for file URLs only, following the content view's size. It turns a drag of
// files into three callbacks; MarquellFileDropModule makes them JavaScript
// events. It draws nothing: drop feedback is JavaScript's.
//
// Main thread only, as every drag callback is.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/DraggingSession.h"
#include "platform/ui/View.h"

class MarquellFileDropOverlayView : public ui::View, public ui::DraggingDestination {
 public:
  // The dropped paths in pasteboard order and the drop location in the
  // window's coordinates (origin bottom left).
  using DropCallback = std::function<void(const std::vector<std::string>& paths, ui::Point location)>;
  using DragCallback = std::function<void()>;

  explicit MarquellFileDropOverlayView(ui::Rect frame);
  std::string className() const override { return "MarquellFileDropOverlayView"; }

  // Each may be absent; an absent callback is skipped.
  DropCallback onDrop;
  DragCallback onDragEnter;
  DragCallback onDragExit;

  std::shared_ptr<ui::View> hitTest(ui::Point point) override { return nullptr; }

  unsigned draggingEntered(ui::DraggingInfo& info) override;
  unsigned draggingUpdated(ui::DraggingInfo& info) override;
  void draggingExited(ui::DraggingInfo* info) override;
  bool prepareForDragOperation(ui::DraggingInfo& info) override;
  bool performDragOperation(ui::DraggingInfo& info) override;
  void concludeDragOperation(ui::DraggingInfo* info) override;
  bool wantsPeriodicDraggingUpdates() override { return false; }

  // Whether the drag's pasteboard can yield file URLs (one pasteboard query).
  static bool canHandleDrag(ui::DraggingInfo& info);

 private:
  // A drop refused after an enter went out: the drag still ends for
  // JavaScript, so a highlight shown on enter does not stick.
  void endRefusedDrop();
  bool entered_ = false;  // an enter callback went out and no exit since
};
