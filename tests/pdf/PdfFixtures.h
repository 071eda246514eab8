#pragma once
// PDF documents made at test time with Cairo's PDF surface.
#include <cairo-pdf.h>
#include <cairo.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pdftest {

struct Rgb {
  double r, g, b;
};

// `pages` pages of `width` x `height` points; page i is filled with
// colours[i] (the last colour repeats). The creation date is fixed, so equal
// arguments give equal bytes.
inline void writePdf(const std::string& path, int pages, std::vector<Rgb> colours = {{1, 0, 0}},
                     double width = 300, double height = 400, const char* title = "fixture") {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), width, height);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATE_DATE, "2026-01-01T00:00:00Z");
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title);
  cairo_t* cr = cairo_create(surface);
  for (int i = 0; i < pages; ++i) {
    const Rgb& c = colours[std::min<size_t>(i, colours.size() - 1)];
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
    cairo_paint(cr);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace pdftest
