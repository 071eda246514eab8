/*
 * Builds a scroll view whose two scrollers are sized from its frame, and swaps document views in
 * and out. The scroller style is asked of the class registry first, then comes from the style set
 * on the view, then from the scrollers' preferred style.
 */
#include "platform/ui/ScrollView.h"

#include "platform/ui/ClassRegistry.h"

namespace ui {

namespace {
constexpr double kScrollerWidth = 15;
}

ScrollView::ScrollView(Rect frame) : View(frame) {
  // The vertical scroller sits flush right at full height. Its mask keeps it on the right edge and
  // stretches it with the view's height.
  vertical_ = std::make_shared<Scroller>(Rect(frame.width() - kScrollerWidth, 0, kScrollerWidth, frame.height()));
  vertical_->setAutoresizingMask(ViewMinXMargin | ViewHeightSizable);
  horizontal_ = std::make_shared<Scroller>(Rect(0, 0, frame.width(), kScrollerWidth));
  horizontal_->setAutoresizingMask(ViewWidthSizable | ViewMaxYMargin);
}

void ScrollView::setDocumentView(std::shared_ptr<View> view) {
  // The old document view leaves the view hierarchy first, so only one document view is a subview
  // at a time.
  if (documentView_) documentView_->removeFromSuperview();
  documentView_ = std::move(view);
  if (documentView_) addSubview(documentView_, WindowOrderingMode::Below, nullptr);
}

ScrollerStyle ScrollView::scrollerStyle() {
  auto v = ClassRegistry::shared().send(*this, "scrollerStyle");
  // Any registry answer that is not a number falls back. A number 0 means Legacy and any other
  // number Overlay.
  if (!v.isNumber()) return defaultScrollerStyle();
  return v.asNumber() == 0 ? ScrollerStyle::Legacy : ScrollerStyle::Overlay;
}

ScrollerStyle ScrollView::defaultScrollerStyle() const {
  return style_ ? *style_ : Scroller::preferredScrollerStyle();
}

}  // namespace ui
