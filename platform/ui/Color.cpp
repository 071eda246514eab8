/*
 * Makes colour values for drawing and sends them to the current graphics context. Every factory
 * that takes components clamps them into 0..1, and the calibrated factories forward to sRGB, so
 * they clamp the same way. setFill and setStroke do nothing when there is no current context.
 */
#include "platform/ui/Color.h"

#include <algorithm>
#include <cstdio>

#include "platform/ui/GraphicsContext.h"

namespace ui {

namespace {
// Out-of-range input is pinned rather than rejected: 1.2 becomes 1.0 and -0.3 becomes 0.0.
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
}  // namespace

Color Color::sRGB(double red, double green, double blue, double alpha) {
  return Color(clamp01(red), clamp01(green), clamp01(blue), clamp01(alpha));
}
Color Color::calibratedRGB(double red, double green, double blue, double alpha) {
  return sRGB(red, green, blue, alpha);
}
Color Color::calibratedWhite(double white, double alpha) { return sRGB(white, white, white, alpha); }
Color Color::clear() { return Color(0, 0, 0, 0); }
Color Color::black() { return Color(0, 0, 0, 1); }
Color Color::white() { return Color(1, 1, 1, 1); }
Color Color::label() { return Color(0, 0, 0, 0.85); }

Color Color::withAlpha(double alpha) const { return Color(r_, g_, b_, clamp01(alpha)); }

void Color::setFill() const {
  if (auto* ctx = GraphicsContext::current()) ctx->setFillColor(*this);
}
void Color::setStroke() const {
  if (auto* ctx = GraphicsContext::current()) ctx->setStrokeColor(*this);
}

std::string Color::description() const {
  char buf[96];
  // Components stay within 0..1, so each prints as five characters such as 0.850, and the text
  // fits easily in the buffer.
  std::snprintf(buf, sizeof buf, "sRGB(%.3f, %.3f, %.3f, %.3f)", r_, g_, b_, a_);
  return buf;
}

}  // namespace ui
