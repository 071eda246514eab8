/*
 * Implements the per-thread context stack, the saved drawing state and the rectangle fills. Each
 * context keeps a vector of State whose last entry is live. saveState copies that entry and pairs
 * the copy with cairo_save; restoreState pops both, so the two stacks move together. The fill
 * helpers take the top context of the calling thread, convert points to device pixels with
 * toDevice and paint through Cairo.
 */
#include "platform/ui/GraphicsContext.h"

namespace ui {

namespace {
// The stack holds raw pointers and owns nothing, so a context has to be popped before it is
// destroyed; GraphicsContextScope does this by scope.
thread_local std::vector<GraphicsContext*> tStack;
}  // namespace

cairo_operator_t cairoOperator(CompositingOperation op) {
  switch (op) {
    case CompositingOperation::Clear: return CAIRO_OPERATOR_CLEAR;
    case CompositingOperation::Copy: return CAIRO_OPERATOR_SOURCE;
    case CompositingOperation::SourceOver: return CAIRO_OPERATOR_OVER;
    case CompositingOperation::SourceIn: return CAIRO_OPERATOR_IN;
    case CompositingOperation::SourceOut: return CAIRO_OPERATOR_OUT;
    case CompositingOperation::SourceAtop: return CAIRO_OPERATOR_ATOP;
    case CompositingOperation::DestinationOver: return CAIRO_OPERATOR_DEST_OVER;
    case CompositingOperation::DestinationIn: return CAIRO_OPERATOR_DEST_IN;
    case CompositingOperation::DestinationOut: return CAIRO_OPERATOR_DEST_OUT;
    case CompositingOperation::DestinationAtop: return CAIRO_OPERATOR_DEST_ATOP;
    case CompositingOperation::XOR: return CAIRO_OPERATOR_XOR;
    // PlusLighter maps to Cairo's saturating add.
    case CompositingOperation::PlusLighter: return CAIRO_OPERATOR_ADD;
  }
  // Reached only for a value cast from a number without an enumerator, such as 11 or 12.
  return CAIRO_OPERATOR_OVER;
}

GraphicsContext::GraphicsContext(cairo_t* cr, Size sizeInPoints, double scaleX, double scaleY, bool flipped)
    : cr_(cr), size_(sizeInPoints), sx_(scaleX), sy_(scaleY), flipped_(flipped) {}

GraphicsContext* GraphicsContext::current() { return tStack.empty() ? nullptr : tStack.back(); }
void GraphicsContext::push(GraphicsContext* ctx) { tStack.push_back(ctx); }
void GraphicsContext::pop() {
  // Popping an empty stack does nothing.
  if (!tStack.empty()) tStack.pop_back();
}
void GraphicsContext::saveGraphicsState() {
  if (auto* c = current()) c->saveState();
}
void GraphicsContext::restoreGraphicsState() {
  if (auto* c = current()) c->restoreState();
}

void GraphicsContext::saveState() {
  // state_ starts with one entry, so back() is valid here.
  state_.push_back(state_.back());
  cairo_save(cr_);
}

void GraphicsContext::restoreState() {
  // An unbalanced restore keeps the base state instead of corrupting Cairo's stack.
  if (state_.size() <= 1) return;
  state_.pop_back();
  cairo_restore(cr_);
}

Point GraphicsContext::toDevice(Point p) const {
  // Unflipped, y is measured down from the top. With height 100 and scale 2, (10,30) becomes
  // (20,140).
  double y = flipped_ ? p.y : size_.height - p.y;
  return Point{p.x * sx_, y * sy_};
}

Rect GraphicsContext::toDevice(const Rect& r) const {
  // Unflipped, the device top is the rect's maxY. Rect(10,20,30,40) in a 100-point-high context at
  // scale 2 gives top 40 and device rect (20,80,60,80).
  double top = flipped_ ? r.minY() : size_.height - r.maxY();
  return Rect(r.minX() * sx_, top * sy_, r.width() * sx_, r.height() * sy_);
}

void GraphicsContext::applyPaint(const Color& color) const {
  cairo_set_operator(cr_, cairoOperator(compositingOperation()));
  cairo_set_source_rgba(cr_, color.redComponent(), color.greenComponent(), color.blueComponent(),
                        color.alphaComponent());
}

void RectFill(const Rect& rect) {
  auto* ctx = GraphicsContext::current();
  if (!ctx) return;
  // Passes the state's current operation, so a caller-set DestinationOut also applies here.
  RectFillUsingOperation(rect, ctx->compositingOperation());
}

void RectFillUsingOperation(const Rect& rect, CompositingOperation op) {
  auto* ctx = GraphicsContext::current();
  if (!ctx || rect.isEmpty()) return;
  cairo_t* cr = ctx->cairo();
  Rect d = ctx->toDevice(rect);
  // The save and restore keep this fill's operator, source and path out of the context's ongoing
  // Cairo state.
  cairo_save(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, d.minX(), d.minY(), d.width(), d.height());
  cairo_set_operator(cr, cairoOperator(op));
  const Color& c = ctx->fillColor();
  cairo_set_source_rgba(cr, c.redComponent(), c.greenComponent(), c.blueComponent(), c.alphaComponent());
  cairo_fill(cr);
  cairo_restore(cr);
}

}  // namespace ui
