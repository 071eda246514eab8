/*
 * Makes label-style text fields and draws a field's text with its font, colour and alignment in
 * its bounds.
 */
#include "platform/ui/TextField.h"

namespace ui {

std::shared_ptr<TextField> TextField::labelWithString(const std::string& text) {
  auto field = std::make_shared<TextField>();
  field->text_ = text;
  // A label is neither editable nor selectable, so acceptsFirstResponder answers false.
  field->editable_ = false;
  field->selectable_ = false;
  field->bordered_ = false;
  field->bezeled_ = false;
  field->drawsBackground_ = false;
  return field;
}

void TextField::draw() const {
  StringAttributes attrs;
  attrs.font = font_;
  attrs.foregroundColor = textColor_;
  attrs.paragraphStyle = ParagraphStyle{alignment_};
  ui::drawInRect(text_, bounds(), attrs);
}

}  // namespace ui
