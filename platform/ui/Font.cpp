/*
 * Selects and measures fonts with Cairo. Every measurement selects the font on a per-thread 1x1
 * scratch context and reads Cairo's extents back. The two factories differ only in the
 * monospaced-digit flag, which applyTo does not use, so both select the same face.
 */
#include "platform/ui/Font.h"

#include <memory>

namespace ui {

namespace {

// A 1x1 surface to measure on; one per thread, as Cairo contexts are not shared.
cairo_t* measuringContext() {
  struct Holder {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    ~Holder() {
      cairo_destroy(cr);
      cairo_surface_destroy(surface);
    }
  };
  // Built on a thread's first call and destroyed when that thread exits, so each thread measures
  // on its own context.
  thread_local Holder holder;
  return holder.cr;
}

}  // namespace

Font Font::systemFont(double size, double weight) { return Font(size, weight, false); }
Font Font::monospacedDigitSystemFont(double size, double weight) { return Font(size, weight, true); }

void Font::applyTo(cairo_t* cr, double scale) const {
  cairo_select_font_face(cr, family_.c_str(), CAIRO_FONT_SLANT_NORMAL,
                         isBold() ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  // The point size times `scale` gives the Cairo size; for example, 13 points at scale 2 selects
  // 26 device units.
  cairo_set_font_size(cr, size_ * scale);
}

FontMetrics Font::metrics() const {
  cairo_t* cr = measuringContext();
  // The default scale of 1 keeps metrics and widths in points.
  applyTo(cr);
  cairo_font_extents_t fe;
  cairo_font_extents(cr, &fe);
  return FontMetrics{fe.ascent, fe.descent, fe.height};
}

double Font::widthOfString(const std::string& text) const {
  cairo_t* cr = measuringContext();
  applyTo(cr);
  cairo_text_extents_t te;
  cairo_text_extents(cr, text.c_str(), &te);
  // The advance, not the ink width, so trailing spaces count and a run of glyphs can be placed one
  // after another.
  return te.x_advance;
}

}  // namespace ui
