#pragma once
// A scroll view ("NSScrollView") with a document view and vertical and
// horizontal scrollers. Its scroller style is an instance method sent
// through the class registry (registered default: the scroller's preferred
// style, unless set on the view). Main thread only.
#include <memory>
#include <optional>

#include "platform/ui/Scroller.h"
#include "platform/ui/View.h"

namespace ui {

class ScrollView : public View {
 public:
  explicit ScrollView(Rect frame = Rect());
  std::string className() const override { return "NSScrollView"; }

  std::shared_ptr<View> documentView() const { return documentView_; }
  void setDocumentView(std::shared_ptr<View> view);
  std::shared_ptr<Scroller> verticalScroller() const { return vertical_; }
  std::shared_ptr<Scroller> horizontalScroller() const { return horizontal_; }

  // Through the registry (instance method "scrollerStyle").
  ScrollerStyle scrollerStyle();
  void setScrollerStyle(ScrollerStyle style) { style_ = style; }
  // The style set on this view, or the scroller's preferred style.
  ScrollerStyle defaultScrollerStyle() const;

 private:
  std::shared_ptr<View> documentView_;
  std::shared_ptr<Scroller> vertical_, horizontal_;
  std::optional<ScrollerStyle> style_;
};

}  // namespace ui
