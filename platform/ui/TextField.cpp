#include "platform/ui/TextField.h"

namespace ui {

std::shared_ptr<TextField> TextField::labelWithString(std::string text) {
  auto label = std::make_shared<TextField>();
  label->setStringValue(std::move(text));
  label->setEditable(false);
  label->setSelectable(false);
  label->setBezeled(false);
  return label;
}

}  // namespace ui
