/*
 * Resolves the preferred scroller style by asking the registry first and then reading the user
 * default.
 */
#include "platform/ui/Scroller.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ClassRegistry.h"

namespace ui {

ScrollerStyle Scroller::preferredScrollerStyle() {
  auto v = ClassRegistry::shared().sendClass("NSScroller", "preferredScrollerStyle");
  // A non-number answer falls back to the user default. A number 0 means Legacy and any other
  // number Overlay.
  if (!v.isNumber()) return systemPreferredScrollerStyle();
  return v.asNumber() == 0 ? ScrollerStyle::Legacy : ScrollerStyle::Overlay;
}

ScrollerStyle Scroller::systemPreferredScrollerStyle() {
  auto setting = foundation::UserDefaults::standard().stringForKey("AppleShowScrollBars");
  // A missing key, or any value other than "Always", gives Overlay.
  return setting && *setting == "Always" ? ScrollerStyle::Legacy : ScrollerStyle::Overlay;
}

}  // namespace ui
