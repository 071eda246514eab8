#pragma once
// The text classes. `Text` is the base of editable text objects ("NSText");
// `TextView` the multi-line text view ("NSTextView"). Text fields and labels
// are in TextField.h. They hold their string and accept first responder.
// Main thread only.
#include <string>

#include "platform/ui/View.h"

namespace ui {

class Text : public View {
 public:
  using View::View;
  std::string className() const override { return "NSText"; }
  const std::string& string() const { return string_; }
  void setString(std::string s) { string_ = std::move(s); }
  bool isEditable() const { return editable_; }
  void setEditable(bool editable) { editable_ = editable; }
  bool acceptsFirstResponder() const override { return true; }

 private:
  std::string string_;
  bool editable_ = true;
};

class TextView : public Text {
 public:
  using Text::Text;
  std::string className() const override { return "NSTextView"; }
};

}  // namespace ui
