#pragma once
// A text field ("NSTextField"), editable or not, that takes first responder
// when editable or selectable; as a label (labelWithString) it shows one line
// of text, neither editable nor selectable, without border or background.
// Main thread only.
#include <memory>
#include <string>

#include "platform/ui/AttributedString.h"
#include "platform/ui/View.h"

namespace ui {

class TextField : public View {
 public:
  explicit TextField(Rect frame = Rect()) : View(frame), font_(Font::systemFont(13.0)) {}
  static std::shared_ptr<TextField> labelWithString(const std::string& text);
  std::string className() const override { return "NSTextField"; }

  const std::string& stringValue() const { return text_; }
  void setStringValue(std::string text) { text_ = std::move(text); }
  TextAlignment alignment() const { return alignment_; }
  void setAlignment(TextAlignment a) { alignment_ = a; }
  Font font() const { return font_; }
  void setFont(const Font& f) { font_ = f; }
  Color textColor() const { return textColor_; }
  void setTextColor(const Color& c) { textColor_ = c; }
  bool isEditable() const { return editable_; }
  void setEditable(bool v) { editable_ = v; }
  bool isSelectable() const { return selectable_; }
  void setSelectable(bool v) { selectable_ = v; }
  bool isBordered() const { return bordered_; }
  void setBordered(bool v) { bordered_ = v; }
  bool isBezeled() const { return bezeled_; }
  void setBezeled(bool v) { bezeled_ = v; }
  bool drawsBackground() const { return drawsBackground_; }
  void setDrawsBackground(bool v) { drawsBackground_ = v; }
  bool acceptsFirstResponder() const override { return editable_ || selectable_; }

  // Draws the text in the view's bounds into the current graphics context.
  void draw() const;

 private:
  std::string text_;
  TextAlignment alignment_ = TextAlignment::Natural;
  Font font_;
  Color textColor_ = Color::label();
  bool editable_ = true;
  bool selectable_ = true;
  bool bordered_ = true;
  bool bezeled_ = true;
  bool drawsBackground_ = true;
};

}  // namespace ui
