#pragma once
// Fonts for drawn text. The system font is DejaVu Sans (Debian's
// fonts-dejavu-core), found through fontconfig by Cairo's font API. Weights
// from semibold up draw with the bold face (the package has no semibold).
// DejaVu Sans draws every digit with the same advance, so the
// monospaced-digit variant is the same face. Values; any thread.
#include <cairo.h>

#include <string>

namespace ui {

namespace FontWeight {
inline constexpr double UltraLight = -0.8;
inline constexpr double Thin = -0.6;
inline constexpr double Light = -0.4;
inline constexpr double Regular = 0.0;
inline constexpr double Medium = 0.23;
inline constexpr double Semibold = 0.3;
inline constexpr double Bold = 0.4;
inline constexpr double Heavy = 0.56;
inline constexpr double Black = 0.62;
}  // namespace FontWeight

struct FontMetrics {
  double ascender = 0;   // above the baseline, positive
  double descender = 0;  // below the baseline, positive
  double lineHeight = 0;
};

class Font {
 public:
  static Font systemFont(double size, double weight = FontWeight::Regular);
  static Font monospacedDigitSystemFont(double size, double weight = FontWeight::Regular);

  const std::string& familyName() const { return family_; }
  double pointSize() const { return size_; }
  double weight() const { return weight_; }
  bool isBold() const { return weight_ >= FontWeight::Semibold; }
  bool hasMonospacedDigits() const { return monospacedDigits_; }

  // Selects this font on `cr` at `scale` device pixels per point.
  void applyTo(cairo_t* cr, double scale = 1.0) const;
  FontMetrics metrics() const;
  // The advance of `text` in points, without kerning.
  double widthOfString(const std::string& text) const;

  bool operator==(const Font&) const = default;

 private:
  Font(double size, double weight, bool mono) : size_(size), weight_(weight), monospacedDigits_(mono) {}
  std::string family_ = "DejaVu Sans";
  double size_;
  double weight_;
  bool monospacedDigits_;
};

}  // namespace ui
