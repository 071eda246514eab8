#pragma once
// The graphics context that drawing code draws into: a Cairo context on an
// image surface, seen in points with the origin at the bottom left (or at the
// top left when flipped). Contexts form a per-thread stack; drawing calls use
// the top one (`current()`). A context belongs to the thread that pushed it.
#include <cairo.h>

#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace ui {

// Porter-Duff and related operations, numbered as the host's code gives them.
enum class CompositingOperation {
  Clear = 0,
  Copy = 1,
  SourceOver = 2,
  SourceIn = 3,
  SourceOut = 4,
  SourceAtop = 5,
  DestinationOver = 6,
  DestinationIn = 7,
  DestinationOut = 8,
  DestinationAtop = 9,
  XOR = 10,
  PlusLighter = 13,
};

cairo_operator_t cairoOperator(CompositingOperation op);

class GraphicsContext {
 public:
  // `cr` draws on a surface whose pixels cover `sizeInPoints` scaled by
  // scaleX/scaleY. The context does not take ownership of `cr`.
  GraphicsContext(cairo_t* cr, Size sizeInPoints, double scaleX, double scaleY, bool flipped);
  GraphicsContext(const GraphicsContext&) = delete;
  GraphicsContext& operator=(const GraphicsContext&) = delete;

  // The top of this thread's stack, or null.
  static GraphicsContext* current();
  static void push(GraphicsContext* ctx);
  static void pop();
  // Save and restore the current context's state (fill and stroke colours,
  // compositing operation, clip). No effect without a current context.
  static void saveGraphicsState();
  static void restoreGraphicsState();

  cairo_t* cairo() const { return cr_; }
  bool isFlipped() const { return flipped_; }
  Size size() const { return size_; }
  double scaleX() const { return sx_; }
  double scaleY() const { return sy_; }

  void saveState();
  void restoreState();
  CompositingOperation compositingOperation() const { return state_.back().op; }
  void setCompositingOperation(CompositingOperation op) { state_.back().op = op; }
  const Color& fillColor() const { return state_.back().fill; }
  void setFillColor(const Color& c) { state_.back().fill = c; }
  const Color& strokeColor() const { return state_.back().stroke; }
  void setStrokeColor(const Color& c) { state_.back().stroke = c; }

  // Points in this context's coordinates to device pixels (y down).
  Point toDevice(Point p) const;
  Rect toDevice(const Rect& r) const;
  // Sets Cairo's operator and source to the current operation and `color`.
  void applyPaint(const Color& color) const;

 private:
  struct State {
    Color fill = Color::black();
    Color stroke = Color::black();
    CompositingOperation op = CompositingOperation::SourceOver;
  };
  cairo_t* cr_;
  Size size_;
  double sx_, sy_;
  bool flipped_;
  std::vector<State> state_{State{}};
};

// Pushes a context for the lifetime of the scope.
class GraphicsContextScope {
 public:
  explicit GraphicsContextScope(GraphicsContext* ctx) { GraphicsContext::push(ctx); }
  ~GraphicsContextScope() { GraphicsContext::pop(); }
  GraphicsContextScope(const GraphicsContextScope&) = delete;
  GraphicsContextScope& operator=(const GraphicsContextScope&) = delete;
};

// Fills `rect` with the fill colour using the current compositing operation.
void RectFill(const Rect& rect);
void RectFillUsingOperation(const Rect& rect, CompositingOperation op);

}  // namespace ui
