#pragma once
// The backing layer of a view that wants one: the appearance settings the
// host's code sets (corners, border, background, clipping, contents scale).
// Nothing is composited; the settings are kept for drawing code and tests.
// Main thread only.

namespace ui {

// A colour in sRGB components from 0 to 1, as a layer stores it.
struct LayerColor {
  double red = 0, green = 0, blue = 0, alpha = 0;
  static LayerColor clear() { return {}; }
  bool operator==(const LayerColor&) const = default;
};

enum class CornerCurve { Circular, Continuous };

class Layer {
 public:
  double cornerRadius = 0;
  CornerCurve cornerCurve = CornerCurve::Circular;
  double borderWidth = 0;
  LayerColor borderColor{0, 0, 0, 1};
  LayerColor backgroundColor = LayerColor::clear();
  bool masksToBounds = false;
  double contentsScale = 1.0;
  double opacity = 1.0;
};

}  // namespace ui
