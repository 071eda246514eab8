#include "platform/ui/ViewDrawing.h"

#include <cmath>

#include "platform/ui/GraphicsContext.h"
#include "platform/ui/View.h"

namespace ui {

namespace {

// Draws `view` with the device origin at its top left (the caller translated
// there); `scale` is pixels per point.
void drawTree(cairo_t* cr, View& view, double scale) {
  const Size size = view.frame().size;
  cairo_save(cr);
  cairo_rectangle(cr, 0, 0, size.width * scale, size.height * scale);
  cairo_clip(cr);
  if (auto layer = view.layer(); layer && layer->backgroundColor.alpha > 0) {
    const auto& c = layer->backgroundColor;
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
    cairo_paint(cr);
  }
  if (auto* drawing = dynamic_cast<ViewDrawing*>(&view)) {
    GraphicsContext ctx(cr, size, scale, scale, /*flipped=*/false);
    GraphicsContextScope scope(&ctx);
    drawing->drawRect(view.bounds());
  }
  for (const auto& sub : view.subviews()) {
    if (sub->isHidden()) continue;
    const Rect& f = sub->frame();
    cairo_save(cr);
    // The subview's top left, in this view's device space (y down).
    cairo_translate(cr, f.minX() * scale, (size.height - f.maxY()) * scale);
    drawTree(cr, *sub, scale);
    cairo_restore(cr);
  }
  cairo_restore(cr);
}

}  // namespace

std::shared_ptr<BitmapImageRep> renderView(View& view, double scale) {
  const Size size = view.frame().size;
  int w = static_cast<int>(std::lround(size.width * scale));
  int h = static_cast<int>(std::lround(size.height * scale));
  auto bitmap = BitmapImageRep::create(w, h, size);
  if (!bitmap) return nullptr;
  cairo_t* cr = cairo_create(bitmap->surface());
  drawTree(cr, view, scale);
  cairo_destroy(cr);
  cairo_surface_flush(bitmap->surface());
  return bitmap;
}

}  // namespace ui
