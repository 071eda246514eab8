#include "platform/ui/AttributedString.h"

#include <vector>

#include "platform/ui/GraphicsContext.h"

namespace ui {

namespace {

constexpr double kDefaultFontSize = 12.0;

Font fontOf(const StringAttributes& a) { return a.font ? *a.font : Font::systemFont(kDefaultFontSize); }

size_t codePoints(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Glyphs of `text` laid out from x = 0 on the baseline y = 0, at `scale`
// device pixels per point, with `kern` points added after each character.
// Answers the total advance in device pixels.
double layoutGlyphs(cairo_t* cr, const Font& font, double scale, const std::string& text, double kern,
                    std::vector<cairo_glyph_t>& out) {
  font.applyTo(cr, scale);
  cairo_scaled_font_t* sf = cairo_get_scaled_font(cr);
  cairo_glyph_t* glyphs = nullptr;
  int count = 0;
  cairo_text_cluster_t* clusters = nullptr;
  int clusterCount = 0;
  cairo_text_cluster_flags_t flags;
  out.clear();
  if (cairo_scaled_font_text_to_glyphs(sf, 0, 0, text.data(), int(text.size()), &glyphs, &count, &clusters,
                                       &clusterCount, &flags) != CAIRO_STATUS_SUCCESS)
    return 0;
  // Each cluster is one character here (DejaVu has no ligatures in the basic
  // Latin range), so the kern shifts every following cluster.
  int glyphIndex = 0;
  double shift = 0;
  for (int c = 0; c < clusterCount; ++c) {
    for (int g = 0; g < clusters[c].num_glyphs && glyphIndex < count; ++g, ++glyphIndex) {
      cairo_glyph_t gl = glyphs[glyphIndex];
      gl.x += shift;
      out.push_back(gl);
    }
    shift += kern * scale;
  }
  cairo_text_extents_t te;
  cairo_scaled_font_text_extents(sf, text.c_str(), &te);
  cairo_glyph_free(glyphs);
  cairo_text_cluster_free(clusters);
  return te.x_advance + shift;
}

}  // namespace

size_t AttributedString::length() const { return codePoints(string_); }

Size sizeWithAttributes(const std::string& text, const StringAttributes& attrs) {
  Font font = fontOf(attrs);
  double kern = attrs.kern.value_or(0.0);
  double width = text.empty() ? 0 : font.widthOfString(text) + kern * double(codePoints(text));
  return Size{width, font.metrics().lineHeight};
}

void drawInRect(const std::string& text, const Rect& rect, const StringAttributes& attrs) {
  auto* ctx = GraphicsContext::current();
  if (!ctx || text.empty()) return;
  cairo_t* cr = ctx->cairo();
  Font font = fontOf(attrs);
  double scale = ctx->scaleY();
  cairo_save(cr);
  std::vector<cairo_glyph_t> glyphs;
  double advance = layoutGlyphs(cr, font, scale, text, attrs.kern.value_or(0.0), glyphs);
  Rect d = ctx->toDevice(rect);
  TextAlignment align = attrs.paragraphStyle ? attrs.paragraphStyle->alignment : TextAlignment::Natural;
  double x = d.minX();
  if (align == TextAlignment::Center) x = d.minX() + (d.width() - advance) / 2;
  if (align == TextAlignment::Right) x = d.maxX() - advance;
  cairo_font_extents_t fe;
  cairo_font_extents(cr, &fe);
  double baseline = d.minY() + fe.ascent;
  for (auto& g : glyphs) {
    g.x += x;
    g.y += baseline;
  }
  ctx->applyPaint(attrs.foregroundColor.value_or(Color::black()));
  cairo_show_glyphs(cr, glyphs.data(), int(glyphs.size()));
  cairo_restore(cr);
}

void drawAtPoint(const std::string& text, Point point, const StringAttributes& attrs) {
  // The point is the origin of the text's rectangle: its top left in a
  // flipped context, its bottom left otherwise.
  drawInRect(text, Rect(point, sizeWithAttributes(text, attrs)), attrs);
}

}  // namespace ui
