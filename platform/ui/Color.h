#pragma once
// Colours as the drawing code names them. Every colour is held as sRGB
// components with alpha in 0..1: the calibrated (device-independent) colours
// the host asks for are treated as sRGB, which is what the Cairo surfaces
// behind images are. Immutable values; any thread.
#include <string>

namespace ui {

class Color {
 public:
  constexpr Color() = default;

  static Color sRGB(double red, double green, double blue, double alpha = 1.0);
  static Color calibratedRGB(double red, double green, double blue, double alpha = 1.0);
  static Color calibratedWhite(double white, double alpha = 1.0);
  static Color clear();
  static Color black();
  static Color white();
  // The colour of primary text (light appearance: black at 85%).
  static Color label();

  double redComponent() const { return r_; }
  double greenComponent() const { return g_; }
  double blueComponent() const { return b_; }
  double alphaComponent() const { return a_; }
  // The same colour with its components in sRGB; always possible here.
  Color usingSRGB() const { return *this; }
  Color withAlpha(double alpha) const;

  // Makes this the fill colour of the current graphics context (no effect
  // without one).
  void setFill() const;
  void setStroke() const;
  void set() const { setFill(); setStroke(); }

  bool operator==(const Color&) const = default;
  std::string description() const;

 private:
  constexpr Color(double r, double g, double b, double a) : r_(r), g_(g), b_(b), a_(a) {}
  double r_ = 0, g_ = 0, b_ = 0, a_ = 0;
};

}  // namespace ui
