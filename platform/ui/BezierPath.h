#pragma once
// A path in the current graphics context's coordinates (points): rectangles,
// rounded rectangles and straight segments, filled or stroked with the
// context's colours and compositing operation. A value; any thread, drawn on
// the thread whose context is current.
#include <vector>

#include "platform/ui/Geometry.h"

namespace ui {

class BezierPath {
 public:
  static BezierPath withRect(const Rect& rect);
  static BezierPath withRoundedRect(const Rect& rect, double xRadius, double yRadius);

  void moveTo(Point p);
  void lineTo(Point p);
  void closePath();
  void appendRect(const Rect& rect);
  void appendRoundedRect(const Rect& rect, double xRadius, double yRadius);

  double lineWidth() const { return lineWidth_; }
  void setLineWidth(double w) { lineWidth_ = w; }
  bool isEmpty() const { return elements_.empty(); }
  Rect bounds() const;

  void fill() const;
  void stroke() const;

 private:
  enum class Kind { Move, Line, Close, RoundedRect };
  struct Element {
    Kind kind;
    Rect rect;  // RoundedRect (a plain rectangle has zero radii)
    Point point;
    double rx = 0, ry = 0;
  };
  void addToCairo() const;
  std::vector<Element> elements_;
  double lineWidth_ = 1.0;
};

}  // namespace ui
