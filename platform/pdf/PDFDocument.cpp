/*
 * Wraps a poppler document loaded from a file path, a file URL or bytes, and draws its pages with
 * cairo. Each page is fetched from poppler on demand. pageSize reports the crop box in points,
 * with the page's rotation applied. drawPage renders the page at the resolution that fills the
 * destination rectangle, copies the pixels into a cairo image surface, and paints that surface
 * scaled into the rectangle.
 */
#include "platform/pdf/PDFDocument.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/foundation/Paths.h"
#include "platform/ui/FileURL.h"

namespace pdf {

namespace {

void silencePoppler() {
  static std::once_flag once;
  // Installs a do-nothing handler once per process, so poppler's debug and error messages are
  // discarded.
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

}  // namespace

PDFDocument::PDFDocument(std::unique_ptr<poppler::document> doc) : doc_(std::move(doc)) {}
PDFDocument::~PDFDocument() = default;

std::shared_ptr<PDFDocument> PDFDocument::fromBytes(std::vector<char> bytes) {
  silencePoppler();
  // Empty input yields null before poppler sees it.
  if (bytes.empty()) return nullptr;
  // The document takes the bytes over (it swaps them out of the vector).
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_data(&bytes));
  if (!doc) return nullptr;
  return std::shared_ptr<PDFDocument>(new PDFDocument(std::move(doc)));
}

std::shared_ptr<PDFDocument> PDFDocument::initWithURL(const std::string& fileURL) {
  auto path = ui::pathFromFileURL(fileURL);
  if (!path) return nullptr;
  return initWithPath(*path);
}

std::shared_ptr<PDFDocument> PDFDocument::initWithPath(const std::string& path) {
  std::vector<char> bytes;
  // An empty path, or any read outcome other than Ok such as a missing file or a folder, gives
  // null.
  if (path.empty() || foundation::readRegularFile(path, bytes) != foundation::RegularFileRead::Ok) return nullptr;
  return fromBytes(std::move(bytes));
}

std::shared_ptr<PDFDocument> PDFDocument::initWithData(std::vector<uint8_t> data) {
  std::vector<char> bytes(data.begin(), data.end());
  // data is this function's own copy, so releasing it here leaves only the char copy alive while
  // poppler parses.
  data.clear();
  data.shrink_to_fit();
  return fromBytes(std::move(bytes));
}

// No document, or a negative count from poppler, gives 0.
int PDFDocument::pageCount() const { return doc_ ? std::max(doc_->pages(), 0) : 0; }

ui::Size PDFDocument::pageSize(int index) const {
  if (index < 0 || index >= pageCount()) return {};
  std::unique_ptr<poppler::page> page(doc_->create_page(index));
  if (!page) return {};
  poppler::rectf box = page->page_rect(poppler::crop_box);
  // abs keeps a box whose corners are stored in reverse order from giving a negative size.
  double w = std::abs(box.width()), h = std::abs(box.height());
  auto o = page->orientation();
  // Quarter-turn orientations swap the sides: a 595×842 box on a landscape page is reported as
  // 842×595.
  if (o == poppler::page::landscape || o == poppler::page::seascape) std::swap(w, h);
  return ui::Size(w, h);
}

void PDFDocument::drawPage(int index, cairo_t* cr, const ui::Rect& deviceRect) const {
  ui::Size size = pageSize(index);
  if (size.width <= 0 || size.height <= 0 || deviceRect.isEmpty()) return;
  std::unique_ptr<poppler::page> page(doc_->create_page(index));
  if (!page) return;
  // One pixel of output per pixel of the destination.
  double xres = 72.0 * deviceRect.width() / size.width;
  double yres = 72.0 * deviceRect.height() / size.height;
  poppler::page_renderer renderer;
  renderer.set_render_hint(poppler::page_renderer::antialiasing);
  renderer.set_render_hint(poppler::page_renderer::text_antialiasing);
  renderer.set_image_format(poppler::image::format_argb32);
  renderer.set_paper_color(0xffffffff);
  poppler::image image = renderer.render_page(page.get(), xres, yres);
  // Any other format would break the 4-bytes-per-pixel copy below, so the page is not drawn.
  if (!image.is_valid() || image.format() != poppler::image::format_argb32) return;

  int w = image.width(), h = image.height();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return;
  }
  // cairo requires a flush before writing the surface's memory directly and mark_dirty afterwards.
  cairo_surface_flush(surface);
  unsigned char* dst = cairo_image_surface_get_data(surface);
  int dstStride = cairo_image_surface_get_stride(surface);
  const char* src = image.const_data();
  int srcStride = image.bytes_per_row();
  // Copied row by row because poppler's and cairo's row strides can differ; each row copies w
  // pixels of 4 bytes.
  for (int y = 0; y < h; ++y) std::memcpy(dst + y * dstStride, src + y * srcStride, static_cast<size_t>(w) * 4);
  cairo_surface_mark_dirty(surface);

  cairo_save(cr);
  cairo_rectangle(cr, deviceRect.minX(), deviceRect.minY(), deviceRect.width(), deviceRect.height());
  cairo_clip(cr);
  cairo_translate(cr, deviceRect.minX(), deviceRect.minY());
  // Scales by the rendered size, not the requested one, so an image that rounding left a pixel
  // short or long still covers exactly the clipped rectangle.
  cairo_scale(cr, deviceRect.width() / w, deviceRect.height() / h);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(surface);
}

}  // namespace pdf
