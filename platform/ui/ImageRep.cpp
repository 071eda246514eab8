/*
 * Holds bitmaps as Cairo ARGB32 image surfaces, which store premultiplied alpha in native-endian
 * 32-bit pixels. Each rep owns one reference to its surface and releases it in the destructor.
 * create allocates a new surface, withSurface takes an extra reference on a caller's surface, and
 * imageRepWithData decodes PNG bytes into a new surface. Pixel access reads and writes the surface
 * memory directly, flushing before and marking dirty after, so that Cairo's own drawing stays in
 * step with it.
 */
#include "platform/ui/ImageRep.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ui {

namespace {

// Bitmaps above this many pixels per side are refused rather than allocated.
constexpr int kMaxPixels = 16384;

// Clamps, then rounds: 0.5 gives 127.5 and then 128, and -0.2 gives 0.
uint8_t toByte(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// Appends each chunk Cairo hands over and never reports an error.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

struct Reader {
  const std::vector<uint8_t>* data;
  size_t offset = 0;
};

cairo_status_t readBytes(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<Reader*>(closure);
  // A request past the end fails the decode instead of reading beyond the buffer. offset never
  // exceeds the size, so the subtraction cannot wrap.
  if (r->data->size() - r->offset < length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, r->data->data() + r->offset, length);
  r->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

BitmapImageRep::BitmapImageRep(cairo_surface_t* surface, Size size) : ImageRep(size), surface_(surface) {}

BitmapImageRep::~BitmapImageRep() { cairo_surface_destroy(surface_); }

std::shared_ptr<BitmapImageRep> BitmapImageRep::create(int pixelsWide, int pixelsHigh, Size size) {
  // Zero, negative or over-16384 sides give null before anything is allocated.
  if (pixelsWide <= 0 || pixelsHigh <= 0 || pixelsWide > kMaxPixels || pixelsHigh > kMaxPixels) return nullptr;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelsWide, pixelsHigh);
  // Cairo returns an error surface rather than null on failure, so it is checked and destroyed.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  return std::shared_ptr<BitmapImageRep>(new BitmapImageRep(s, size));
}

std::shared_ptr<BitmapImageRep> BitmapImageRep::withSurface(cairo_surface_t* surface, Size size) {
  if (!surface || cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32)
    return nullptr;
  // An extra reference is taken, so the caller still owns its own reference.
  return std::shared_ptr<BitmapImageRep>(new BitmapImageRep(cairo_surface_reference(surface), size));
}

std::shared_ptr<BitmapImageRep> BitmapImageRep::imageRepWithData(const std::vector<uint8_t>& data) {
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Data without the PNG signature is refused before Cairo sees it.
  if (data.size() < 8 || std::memcmp(data.data(), kPngSignature, 8) != 0) return nullptr;
  Reader reader{&data};
  cairo_surface_t* png = cairo_image_surface_create_from_png_stream(readBytes, &reader);
  if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(png);
    return nullptr;
  }
  int w = cairo_image_surface_get_width(png), h = cairo_image_surface_get_height(png);
  // PNGs without alpha decode as RGB24; bring every bitmap to ARGB32.
  auto rep = create(w, h, Size{double(w), double(h)});
  if (rep) {
    cairo_t* cr = cairo_create(rep->surface_);
    cairo_set_source_surface(cr, png, 0, 0);
    // SOURCE copies the pixels, alpha included, instead of blending them onto the new surface.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  cairo_surface_destroy(png);
  // Null when the decoded dimensions are outside the accepted range.
  return rep;
}

int BitmapImageRep::pixelsWide() const { return cairo_image_surface_get_width(surface_); }
int BitmapImageRep::pixelsHigh() const { return cairo_image_surface_get_height(surface_); }

std::optional<Color> BitmapImageRep::colorAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= pixelsWide() || y >= pixelsHigh()) return std::nullopt;
  cairo_surface_flush(surface_);
  // Rows are addressed by stride, which can exceed four bytes times the width.
  const unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
  uint32_t px;
  // Read as a native uint32 so the shifts match Cairo's layout, with alpha in the top byte.
  std::memcpy(&px, row + 4 * x, 4);
  double a = ((px >> 24) & 0xFF) / 255.0;
  if (a == 0) return Color::sRGB(0, 0, 0, 0);
  double r = ((px >> 16) & 0xFF) / 255.0, g = ((px >> 8) & 0xFF) / 255.0, b = (px & 0xFF) / 255.0;
  // Undoes premultiplication: stored red 64 with alpha 128 gives about 0.5 red. Fully transparent
  // pixels report all zeros, since their colour is not kept.
  return Color::sRGB(r / a, g / a, b / a, a);
}

bool BitmapImageRep::setColor(const Color& color, int x, int y) {
  if (x < 0 || y < 0 || x >= pixelsWide() || y >= pixelsHigh()) return false;
  cairo_surface_flush(surface_);
  unsigned char* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
  // Converted to sRGB, then premultiplied: red 1 at alpha 0.5 stores alpha 128 and red 128.
  Color c = color.usingSRGB();
  double a = c.alphaComponent();
  uint32_t px = (uint32_t(toByte(a)) << 24) | (uint32_t(toByte(c.redComponent() * a)) << 16) |
                (uint32_t(toByte(c.greenComponent() * a)) << 8) | uint32_t(toByte(c.blueComponent() * a));
  std::memcpy(row + 4 * x, &px, 4);
  // Marking the surface dirty makes Cairo take the changed memory into account in later drawing.
  cairo_surface_mark_dirty(surface_);
  return true;
}

std::vector<uint8_t> BitmapImageRep::pngData() const {
  std::vector<uint8_t> out;
  // On failure the partial output is dropped and empty data is returned.
  if (cairo_surface_write_to_png_stream(surface_, appendBytes, &out) != CAIRO_STATUS_SUCCESS) out.clear();
  return out;
}

bool BitmapImageRep::writePNG(const std::string& path) const {
  return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

}  // namespace ui
