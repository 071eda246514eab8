#pragma once
// The PDF view: shows a document's pages on a background colour, in one of
// the display modes, scaled to the view's width when it scales
// automatically. Scrolled to its top: the first page starts at the top edge.
// Main thread only.
#include <memory>

#include "platform/pdf/PDFDocument.h"
#include "platform/ui/Color.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewDrawing.h"

namespace pdf {

enum class PDFDisplayMode { SinglePage = 0, SinglePageContinuous = 1, TwoUp = 2, TwoUpContinuous = 3 };
enum class PDFDisplayDirection { Vertical = 0, Horizontal = 1 };

class PDFView : public ui::View, public ui::ViewDrawing {
 public:
  explicit PDFView(ui::Rect frame = ui::Rect());
  std::string className() const override { return "PDFView"; }

  bool autoScales() const { return autoScales_; }
  void setAutoScales(bool v) { autoScales_ = v; }
  PDFDisplayMode displayMode() const { return displayMode_; }
  void setDisplayMode(PDFDisplayMode m) { displayMode_ = m; }
  PDFDisplayDirection displayDirection() const { return displayDirection_; }
  void setDisplayDirection(PDFDisplayDirection d) { displayDirection_ = d; }
  bool displaysPageBreaks() const { return displaysPageBreaks_; }
  void setDisplaysPageBreaks(bool v) { displaysPageBreaks_ = v; }
  const ui::Color& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(const ui::Color& c) { backgroundColor_ = c; }

  std::shared_ptr<PDFDocument> document() const { return document_; }
  // None empties the view.
  void setDocument(std::shared_ptr<PDFDocument> document) { document_ = std::move(document); }

  // Points between pages (and around them) while page breaks show.
  static constexpr double kPageBreakMargin = 8;

  void drawRect(const ui::Rect& dirtyRect) override;

 private:
  bool autoScales_ = false;
  PDFDisplayMode displayMode_ = PDFDisplayMode::SinglePageContinuous;
  PDFDisplayDirection displayDirection_ = PDFDisplayDirection::Vertical;
  bool displaysPageBreaks_ = true;
  ui::Color backgroundColor_ = ui::Color::calibratedWhite(0.5);
  std::shared_ptr<PDFDocument> document_;
};

}  // namespace pdf
