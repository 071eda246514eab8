/*
 * Paints the PDF view: background, then pages one after another from the top (or the left) at one
 * shared scale, each centred across the view, until a page starts past the far edge.
 */
#include "platform/pdf/PDFView.h"

#include <algorithm>

#include "platform/ui/GraphicsContext.h"

namespace pdf {

PDFView::PDFView(ui::Rect frame) : ui::View(frame) {}

void PDFView::drawRect(const ui::Rect&) {
  auto* ctx = ui::GraphicsContext::current();
  if (!ctx) return;
  backgroundColor_.setFill();
  ui::RectFill(bounds());
  if (!document_ || document_->pageCount() == 0) return;

  const int count = document_->pageCount();
  const bool continuous =
      displayMode_ == PDFDisplayMode::SinglePageContinuous || displayMode_ == PDFDisplayMode::TwoUpContinuous;
  // Continuous modes lay out every page, the others only the first.
  const int shown = continuous ? count : 1;
  const double margin = displaysPageBreaks_ ? kPageBreakMargin : 0;
  double widest = 0, tallest = 0;
  for (int i = 0; i < shown; ++i) {
    widest = std::max(widest, document_->pageSize(i).width);
    tallest = std::max(tallest, document_->pageSize(i).height);
  }
  if (widest <= 0 || tallest <= 0) return;
  const bool horizontal = displayDirection_ == PDFDisplayDirection::Horizontal;
  double scale = 1;
  if (autoScales_) {
    // Autoscale fits the widest (or, horizontally, tallest) shown page between the margins: a
    // 628-wide view with 8-point margins and a 612-wide page gives 1; no room draws nothing.
    scale = horizontal ? (bounds().height() - 2 * margin) / tallest : (bounds().width() - 2 * margin) / widest;
    if (scale <= 0) return;
  }

  // Pages run from the top (or the left), each centred across the view.
  double along = margin;
  for (int i = 0; i < shown; ++i) {
    ui::Size page = document_->pageSize(i);
    double w = page.width * scale, h = page.height * scale;
    ui::Rect r = horizontal ? ui::Rect(along, (bounds().height() - h) / 2, w, h)
                            : ui::Rect((bounds().width() - w) / 2, bounds().height() - along - h, w, h);
    if (horizontal ? r.minX() > bounds().width() : r.maxY() < 0) break;
    document_->drawPage(i, ctx->cairo(), ctx->toDevice(r));
    along += (horizontal ? w : h) + margin;
  }
}

}  // namespace pdf
