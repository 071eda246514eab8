#pragma once
// Text with drawing attributes (font, colour, kern, paragraph alignment), and
// the string drawing the host's code does: measuring text and drawing it in a
// rectangle of the current graphics context. Values; drawn on the thread whose
// context is current.
#include <optional>
#include <string>

#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"

namespace ui {

enum class TextAlignment { Left = 0, Center = 1, Right = 2, Justified = 3, Natural = 4 };

struct ParagraphStyle {
  TextAlignment alignment = TextAlignment::Natural;
  bool operator==(const ParagraphStyle&) const = default;
};

// Attributes of a run of text; absent ones take their defaults (system font of
// 12 points, black, no kern, natural alignment).
struct StringAttributes {
  std::optional<Font> font;
  std::optional<Color> foregroundColor;
  std::optional<double> kern;
  std::optional<ParagraphStyle> paragraphStyle;
  bool operator==(const StringAttributes&) const = default;
};

// The size `text` takes when drawn with `attrs`: the advance including kern
// after every character, and the font's line height.
Size sizeWithAttributes(const std::string& text, const StringAttributes& attrs);
// Draws `text` on one line in `rect` of the current context: aligned as the
// paragraph style says, the first line's top at the rectangle's top, in the
// foreground colour with the context's compositing operation.
void drawInRect(const std::string& text, const Rect& rect, const StringAttributes& attrs);
void drawAtPoint(const std::string& text, Point point, const StringAttributes& attrs);

class AttributedString {
 public:
  AttributedString() = default;
  AttributedString(std::string string, StringAttributes attributes = {})
      : string_(std::move(string)), attributes_(std::move(attributes)) {}

  const std::string& string() const { return string_; }
  const StringAttributes& attributes() const { return attributes_; }
  size_t length() const;  // in characters (code points)
  bool empty() const { return string_.empty(); }

  Size size() const { return sizeWithAttributes(string_, attributes_); }
  void drawInRect(const Rect& rect) const { ui::drawInRect(string_, rect, attributes_); }

  bool operator==(const AttributedString&) const = default;

 private:
  std::string string_;
  StringAttributes attributes_;
};

}  // namespace ui
