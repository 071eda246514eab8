/*
 * Paints the thumbnail column: drawRect fills the background, then asks thumbnailRect where each
 * page of the PDF view's document goes and renders it there.
 */
#include "platform/pdf/PDFThumbnailView.h"

#include <algorithm>

#include "platform/ui/GraphicsContext.h"

namespace pdf {

PDFThumbnailView::PDFThumbnailView(ui::Rect frame) : ui::View(frame) {}

ui::Rect PDFThumbnailView::thumbnailRect(int index) const {
  auto view = pdfView();
  auto doc = view ? view->document() : nullptr;
  if (!doc || index < 0 || index >= doc->pageCount()) return {};
  ui::Size page = doc->pageSize(index);
  if (page.width <= 0 || page.height <= 0) return {};
  // Fits the page into thumbnailSize_: 612x792 in 64x64 gives about 49.5x64, centred in an 84-high
  // slot; slot 0 tops at the view's height since y runs up.
  double fit = std::min(thumbnailSize_.width / page.width, thumbnailSize_.height / page.height);
  double w = page.width * fit, h = page.height * fit;
  double slot = thumbnailSize_.height + kSlotPadding;
  double slotTop = bounds().height() - index * slot;
  return ui::Rect((bounds().width() - w) / 2, slotTop - (slot - h) / 2 - h, w, h);
}

void PDFThumbnailView::drawRect(const ui::Rect&) {
  auto* ctx = ui::GraphicsContext::current();
  if (!ctx) return;
  backgroundColor_.setFill();
  ui::RectFill(bounds());
  auto view = pdfView();
  auto doc = view ? view->document() : nullptr;
  if (!doc) return;
  for (int i = 0; i < doc->pageCount(); ++i) {
    ui::Rect r = thumbnailRect(i);
    // Slots only descend, so the first one wholly below the view ends the loop.
    if (r.maxY() < 0) break;
    if (!r.isEmpty()) doc->drawPage(i, ctx->cairo(), ctx->toDevice(r));
  }
}

}  // namespace pdf
