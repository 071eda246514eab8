#pragma once
// A scroller ("NSScroller") and the scroller styles. The preferred style is
// a class method sent through the class registry, so a replacement there
// changes it for the whole process; the registered default follows the
// "AppleShowScrollBars" user default ("Always" gives legacy scrollers,
// anything else overlay ones). Main thread only.
#include "platform/ui/View.h"

namespace ui {

enum class ScrollerStyle { Legacy = 0, Overlay = 1 };

class Scroller : public View {
 public:
  using View::View;
  std::string className() const override { return "NSScroller"; }
  // Through the registry (class method "preferredScrollerStyle").
  static ScrollerStyle preferredScrollerStyle();
  // The registered default, from the user default.
  static ScrollerStyle systemPreferredScrollerStyle();
};

}  // namespace ui
