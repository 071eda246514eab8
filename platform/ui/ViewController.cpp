/*
 * Makes the view lazily: view() calls virtual loadView only while none is set.
 */
#include "platform/ui/ViewController.h"

namespace ui {

std::shared_ptr<View> ViewController::view() {
  if (!view_) loadView();
  return view_;
}

}  // namespace ui
