#pragma once
// A text field ("NSTextField"), editable or not; a label is a text field
// that is neither editable nor selectable nor bezeled. Main thread only.
#include <memory>
#include <string>

#include "platform/ui/View.h"

namespace ui {

class TextField : public View {
 public:
  using View::View;
  static std::shared_ptr<TextField> labelWithString(std::string text);

  std::string className() const override { return "NSTextField"; }
  const std::string& stringValue() const { return string_; }
  void setStringValue(std::string s) { string_ = std::move(s); }
  bool isEditable() const { return editable_; }
  void setEditable(bool v) { editable_ = v; }
  bool isSelectable() const { return selectable_; }
  void setSelectable(bool v) { selectable_ = v; }
  bool isBezeled() const { return bezeled_; }
  void setBezeled(bool v) { bezeled_ = v; }
  bool acceptsFirstResponder() const override { return editable_ || selectable_; }

 private:
  std::string string_;
  bool editable_ = true, selectable_ = true, bezeled_ = true;
};

}  // namespace ui
