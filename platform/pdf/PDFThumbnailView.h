#pragma once
// A column of page thumbnails for a PDF view: one slot per page of the PDF
// view's document, from the top, each page fitted into the thumbnail size
// and centred across the column. Main thread only.
#include <memory>

#include "platform/pdf/PDFView.h"
#include "platform/ui/Color.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewDrawing.h"

namespace pdf {

class PDFThumbnailView : public ui::View, public ui::ViewDrawing {
 public:
  explicit PDFThumbnailView(ui::Rect frame = ui::Rect());
  std::string className() const override { return "PDFThumbnailView"; }

  // Held weakly: the PDF view owns its own life.
  std::shared_ptr<PDFView> pdfView() const { return pdfView_.lock(); }
  void setPDFView(const std::shared_ptr<PDFView>& view) { pdfView_ = view; }
  ui::Size thumbnailSize() const { return thumbnailSize_; }
  void setThumbnailSize(ui::Size size) { thumbnailSize_ = size; }
  const ui::Color& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(const ui::Color& c) { backgroundColor_ = c; }

  // Room around each thumbnail within its slot, vertically.
  static constexpr double kSlotPadding = 20;
  // Where the thumbnail of page `index` is drawn, in the view's coordinates.
  ui::Rect thumbnailRect(int index) const;

  void drawRect(const ui::Rect& dirtyRect) override;

 private:
  std::weak_ptr<PDFView> pdfView_;
  ui::Size thumbnailSize_{64, 64};
  ui::Color backgroundColor_ = ui::Color::calibratedWhite(0.5);
};

}  // namespace pdf
