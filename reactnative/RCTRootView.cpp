/*
 * Constructs a root view on a fixed 1280 by 720 frame, storing its component name, properties and
 * root tag.
 */
#include "reactnative/RCTRootView.h"

namespace rn {

RCTRootView::RCTRootView(std::string moduleName, foundation::Value initialProperties, int rootTag)
    : ui::View(ui::Rect(0, 0, 1280, 720)),
      moduleName_(std::move(moduleName)),
      initialProperties_(std::move(initialProperties)),
      rootTag_(rootTag) {}

}  // namespace rn
