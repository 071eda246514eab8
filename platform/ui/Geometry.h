/*
 * Plain value types for geometry. Rect stores an origin and a size and derives every edge from
 * them, so a negative size puts max below min, and the emptiness test guards the operations that
 * care.
 */
#pragma once
// Points, sizes and rectangles in points. Screen and window coordinates have
// their origin at the bottom left, as the host's code expects.
#include <algorithm>

namespace ui {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Point origin;
  Size size;
  Rect() = default;
  Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
  Rect(Point o, Size s) : origin(o), size(s) {}
  double minX() const { return origin.x; }
  double minY() const { return origin.y; }
  double maxX() const { return origin.x + size.width; }
  double maxY() const { return origin.y + size.height; }
  double midX() const { return origin.x + size.width / 2; }
  double midY() const { return origin.y + size.height / 2; }
  double width() const { return size.width; }
  double height() const { return size.height; }
  // A zero or negative width or height counts as empty.
  bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
  // The rectangle is half-open: Rect(0,0,10,10) contains (0,0) but not (10,5).
  bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
  bool intersects(const Rect& r) const {
    // Empty rectangles never intersect anything, and neither do rectangles that only share an
    // edge.
    return !isEmpty() && !r.isEmpty() && minX() < r.maxX() && r.minX() < maxX() && minY() < r.maxY() && r.minY() < maxY();
  }
  Rect intersection(const Rect& r) const {
    double x0 = std::max(minX(), r.minX()), y0 = std::max(minY(), r.minY());
    double x1 = std::min(maxX(), r.maxX()), y1 = std::min(maxY(), r.maxY());
    // When there is no overlap, or the rectangles only touch, the result is the default zero rect.
    // For example, (0,0,10,10) and (10,0,5,5) give x0 = x1 = 10.
    if (x1 <= x0 || y1 <= y0) return Rect();
    return Rect(x0, y0, x1 - x0, y1 - y0);
  }
  Rect insetBy(double dx, double dy) const {
    // Insets both sides: Rect(0,0,10,10).insetBy(2,3) is (2,3,6,4). A negative inset grows the
    // rect, and an inset of more than half the size leaves a negative size that isEmpty reports.
    return Rect(origin.x + dx, origin.y + dy, size.width - 2 * dx, size.height - 2 * dy);
  }
  bool operator==(const Rect&) const = default;
};

}  // namespace ui
