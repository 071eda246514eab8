/*
 * Records a path as a list of elements (moves, lines, closes and rounded rectangles) in points,
 * and turns it into a cairo path only when it is drawn. A plain rectangle is stored as a rounded
 * rectangle with zero radii. fill and stroke look up the current graphics context and return early
 * when there is none or the path is empty. Otherwise they save the cairo state, build the path in
 * device coordinates through addToCairo, apply the context's paint, draw and restore the state.
 */
#include "platform/ui/BezierPath.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/ui/GraphicsContext.h"

namespace ui {

BezierPath BezierPath::withRect(const Rect& rect) {
  BezierPath p;
  p.appendRect(rect);
  return p;
}

BezierPath BezierPath::withRoundedRect(const Rect& rect, double xRadius, double yRadius) {
  BezierPath p;
  p.appendRoundedRect(rect, xRadius, yRadius);
  return p;
}

void BezierPath::moveTo(Point p) { elements_.push_back({Kind::Move, {}, p}); }
void BezierPath::lineTo(Point p) { elements_.push_back({Kind::Line, {}, p}); }
void BezierPath::closePath() { elements_.push_back({Kind::Close, {}, {}}); }
void BezierPath::appendRect(const Rect& rect) { appendRoundedRect(rect, 0, 0); }

// For example, a 40 × 20 rectangle asked for radii of 15 keeps rx 15 and gets ry 10; a negative
// width or height clamps that radius to 0.
void BezierPath::appendRoundedRect(const Rect& rect, double xRadius, double yRadius) {
  // Radii larger than half the side are clamped, so a pill never overlaps itself.
  double rx = std::clamp(xRadius, 0.0, std::max(0.0, rect.width() / 2));
  double ry = std::clamp(yRadius, 0.0, std::max(0.0, rect.height() / 2));
  elements_.push_back({Kind::RoundedRect, rect, {}, rx, ry});
}

Rect BezierPath::bounds() const {
  // The extremes start inverted, so the first point replaces them; a rounded rectangle adds only
  // its two opposite corners, and the line width is not counted.
  double x0 = std::numeric_limits<double>::max(), y0 = x0, x1 = -x0, y1 = -x0;
  auto add = [&](Point p) {
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  };
  for (const auto& e : elements_) {
    if (e.kind == Kind::RoundedRect) {
      add(e.rect.origin);
      add(Point{e.rect.maxX(), e.rect.maxY()});
    } else if (e.kind != Kind::Close) {
      add(e.point);
    }
  }
  // No Move, Line or RoundedRect element was added (empty, or only closes), so the extremes are
  // still inverted.
  if (x1 < x0) return Rect();
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

void BezierPath::addToCairo() const {
  auto* ctx = GraphicsContext::current();
  cairo_t* cr = ctx->cairo();
  // Drops any path left in the cairo context, so only this path's elements are filled or stroked.
  cairo_new_path(cr);
  for (const auto& e : elements_) {
    switch (e.kind) {
      case Kind::Move: {
        Point d = ctx->toDevice(e.point);
        cairo_move_to(cr, d.x, d.y);
        break;
      }
      case Kind::Line: {
        Point d = ctx->toDevice(e.point);
        cairo_line_to(cr, d.x, d.y);
        break;
      }
      case Kind::Close: cairo_close_path(cr); break;
      case Kind::RoundedRect: {
        Rect d = ctx->toDevice(e.rect);
        // The radii are in points and scale per axis: a radius of 4 at a scale of 2 becomes 8
        // device pixels.
        double rx = e.rx * ctx->scaleX(), ry = e.ry * ctx->scaleY();
        // Zero radii, as appendRect stores them, give a sharp-cornered rectangle.
        if (rx <= 0 || ry <= 0) {
          cairo_rectangle(cr, d.minX(), d.minY(), d.width(), d.height());
          break;
        }
        // Elliptical corners: draw unit arcs under a scaled matrix per corner.
        auto corner = [&](double cx, double cy, double a0, double a1) {
          // Only the matrix is saved and restored; the arc is already in the path in device space,
          // so the unit-circle scaling does not carry over to the next corner.
          cairo_save(cr);
          cairo_translate(cr, cx, cy);
          cairo_scale(cr, rx, ry);
          cairo_arc(cr, 0, 0, 1, a0, a1);
          cairo_restore(cr);
        };
        // Starts a separate sub-path, so the first arc is not joined by a line to the previous
        // element's point.
        cairo_new_sub_path(cr);
        // In device coordinates y grows downward. The corners go top right, bottom right, bottom
        // left, top left, and each arc adds the straight edge from the previous arc's end.
        corner(d.maxX() - rx, d.minY() + ry, -M_PI / 2, 0);
        corner(d.maxX() - rx, d.maxY() - ry, 0, M_PI / 2);
        corner(d.minX() + rx, d.maxY() - ry, M_PI / 2, M_PI);
        corner(d.minX() + rx, d.minY() + ry, M_PI, 3 * M_PI / 2);
        // Adds the remaining top edge, from the top-left arc's end back to the first arc's start.
        cairo_close_path(cr);
        break;
      }
    }
  }
}

void BezierPath::fill() const {
  auto* ctx = GraphicsContext::current();
  if (!ctx || elements_.empty()) return;
  cairo_save(ctx->cairo());
  addToCairo();
  ctx->applyPaint(ctx->fillColor());
  cairo_fill(ctx->cairo());
  cairo_restore(ctx->cairo());
}

void BezierPath::stroke() const {
  auto* ctx = GraphicsContext::current();
  if (!ctx || elements_.empty()) return;
  cairo_save(ctx->cairo());
  addToCairo();
  ctx->applyPaint(ctx->strokeColor());
  // The width in points is scaled by the mean of the two axis scales, so 1 point at scales 1 and 3
  // becomes 2 device pixels.
  cairo_set_line_width(ctx->cairo(), lineWidth_ * (ctx->scaleX() + ctx->scaleY()) / 2);
  cairo_set_line_join(ctx->cairo(), CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(ctx->cairo(), CAIRO_LINE_CAP_ROUND);
  cairo_stroke(ctx->cairo());
  cairo_restore(ctx->cairo());
}

}  // namespace ui
