#pragma once
// Drawing a view tree into a bitmap, as the window server would composite it:
// each view clipped to its frame, its layer's background colour, then its own
// drawing, then its subviews in order. Views that paint content of their own
// implement ViewDrawing. Main thread only.
#include <memory>

#include "platform/ui/Geometry.h"
#include "platform/ui/ImageRep.h"

namespace ui {

class View;

class ViewDrawing {
 public:
  virtual ~ViewDrawing() = default;
  // Draws into the current graphics context, whose coordinates are the
  // view's bounds (origin bottom left).
  virtual void drawRect(const Rect& dirtyRect) = 0;
};

// The view and its subviews drawn at `scale` pixels per point; null for a
// view without area.
std::shared_ptr<BitmapImageRep> renderView(View& view, double scale = 1.0);

}  // namespace ui
