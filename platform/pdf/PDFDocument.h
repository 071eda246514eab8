#pragma once
// A PDF document opened with poppler-cpp, from a file or from bytes, with its
// pages' sizes and a page renderer into Cairo. Opening answers no document
// for anything that is not a readable PDF. poppler's own error output is
// discarded: a bad document is an empty answer, not console noise.
// One thread at a time (the main thread for the host's views).
#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"

namespace poppler {
class document;
}

namespace pdf {

class PDFDocument {
 public:
  // Opens the file of a file URL. Only a regular file is read: a FIFO or a
  // device would block the reader for ever. Null when it is not a readable PDF.
  static std::shared_ptr<PDFDocument> initWithURL(const std::string& fileURL);
  // Opens the file at `path` under the same rule.
  static std::shared_ptr<PDFDocument> initWithPath(const std::string& path);
  // Null when the bytes are not a PDF.
  static std::shared_ptr<PDFDocument> initWithData(std::vector<uint8_t> data);
  ~PDFDocument();

  int pageCount() const;
  // The page's size in points as shown (crop box, its rotation applied);
  // empty for an index out of range.
  ui::Size pageSize(int index) const;
  // Renders the page onto `cr` scaled into `deviceRect` (device pixels,
  // y down), on white paper.
  void drawPage(int index, cairo_t* cr, const ui::Rect& deviceRect) const;

 private:
  explicit PDFDocument(std::unique_ptr<poppler::document> doc);
  static std::shared_ptr<PDFDocument> fromBytes(std::vector<char> bytes);
  std::unique_ptr<poppler::document> doc_;
};

}  // namespace pdf
