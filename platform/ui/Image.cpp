/*
 * Renders images either by running the drawing handler in a temporary graphics context or by
 * scaling the widest bitmap representation, at whatever pixel size is asked for. renderInto is the
 * shared step: renderedBitmap, drawInRect and the PNG exports all render into a fresh bitmap
 * first. lockFocus renders the current content into a bitmap at the screens' finest scale and
 * pushes a context onto it. unlockFocus pops that context and replaces the handler and
 * representations with the bitmap. Both calls must run on the same thread, because the context
 * stack is per-thread.
 */
#include "platform/ui/Image.h"

#include <cmath>

#include "platform/foundation/Paths.h"
#include "platform/ui/BezierPath.h"
#include "platform/ui/Screen.h"

namespace ui {

// ctx draws through cr; focus_'s deleter destroys cr, and rep keeps the surface that cr targets
// alive.
struct Image::Focus {
  std::shared_ptr<BitmapImageRep> rep;
  cairo_t* cr = nullptr;
  std::unique_ptr<GraphicsContext> ctx;
};

namespace {

int pixelsFor(double points, double scale) { return int(std::ceil(points * scale - 1e-9)); }

// The pixel density images drawn by hand are kept at: the finest backing
// scale of the screens, where the bar and the windows draw them, so they are
// never scaled up there (1 without screens).
double focusScale() {
  double scale = 1.0;
  for (const auto& screen : Screen::screens()) scale = std::max(scale, screen->backingScaleFactor());
  return scale;
}

// The envelope: a rounded body with the flap's two edges cut out of it.
bool drawEnvelope(const Rect&) {
  // Drawn in the flipped 18x16 space the symbol image is created with. The body is filled first,
  // then the flap stroke is erased from it.
  Color::black().setFill();
  BezierPath::withRoundedRect(Rect(1.0, 2.5, 16.0, 11.0), 2.0, 2.0).fill();
  // The save lets the restore below bring back the operation in place before, since
  // setCompositingOperation changes the live state.
  GraphicsContext::saveGraphicsState();
  GraphicsContext::current()->setCompositingOperation(CompositingOperation::DestinationOut);
  BezierPath flap;
  flap.moveTo(Point{1.5, 3.5});
  flap.lineTo(Point{9.0, 9.0});
  flap.lineTo(Point{16.5, 3.5});
  flap.setLineWidth(1.3);
  Color::black().setStroke();
  flap.stroke();
  GraphicsContext::restoreGraphicsState();
  return true;
}

}  // namespace

std::shared_ptr<Image> Image::create(Size size) { return std::shared_ptr<Image>(new Image(size)); }

std::shared_ptr<Image> Image::imageWithSize(Size size, bool flipped, DrawingHandler handler) {
  auto image = create(size);
  image->flipped_ = flipped;
  image->handler_ = std::move(handler);
  return image;
}

std::shared_ptr<Image> Image::imageWithData(const std::vector<uint8_t>& data) {
  auto rep = BitmapImageRep::imageRepWithData(data);
  if (!rep) return nullptr;
  auto image = create(rep->size());
  image->addRepresentation(rep);
  return image;
}

std::shared_ptr<Image> Image::imageWithContentsOfFile(const std::string& path) {
  auto bytes = foundation::readFile(path);
  if (!bytes) return nullptr;
  return imageWithData(std::vector<uint8_t>(bytes->begin(), bytes->end()));
}

std::shared_ptr<Image> Image::imageWithSystemSymbolName(const std::string& name,
                                                         const std::string& accessibilityDescription) {
  // Only this one name is drawn.
  if (name != "envelope.fill") return nullptr;
  auto image = imageWithSize(Size{18, 16}, true, drawEnvelope);
  image->symbolName_ = name;
  image->accessibilityDescription_ = accessibilityDescription;
  image->template_ = true;
  return image;
}

void Image::addRepresentation(std::shared_ptr<ImageRep> rep) {
  // Null representations are ignored.
  if (rep) reps_.push_back(std::move(rep));
}

// Removes every entry that is the same pointer as `rep`.
void Image::removeRepresentation(const std::shared_ptr<ImageRep>& rep) { std::erase(reps_, rep); }

// Picks the bitmap with the most pixels across; on a tie the earlier one stays, and non-bitmap
// representations are skipped.
std::shared_ptr<BitmapImageRep> Image::bestBitmap() const {
  std::shared_ptr<BitmapImageRep> best;
  for (const auto& r : reps_)
    if (auto b = std::dynamic_pointer_cast<BitmapImageRep>(r))
      if (!best || b->pixelsWide() > best->pixelsWide()) best = b;
  return best;
}

void Image::renderInto(cairo_t* cr, int pixelW, int pixelH) {
  if (size_.width <= 0 || size_.height <= 0) return;
  // Per-axis pixels per point. An 18x16 image rendered at 36x32 gives 2 and 2.
  double sx = pixelW / size_.width, sy = pixelH / size_.height;
  if (handler_) {
    GraphicsContext ctx(cr, size_, sx, sy, flipped_);
    GraphicsContextScope scope(&ctx);
    // Anything the handler leaves on cr, such as a transform or a clip, is undone after it
    // returns. The handler's result is not used.
    cairo_save(cr);
    handler_(Rect(Point{}, size_));
    cairo_restore(cr);
    return;
  }
  auto bitmap = bestBitmap();
  if (!bitmap) return;
  cairo_save(cr);
  // Maps the bitmap's own pixels onto the target, whatever its point size; a 64-pixel bitmap
  // rendered into 32 pixels scales by 0.5.
  cairo_scale(cr, double(pixelW) / bitmap->pixelsWide(), double(pixelH) / bitmap->pixelsHigh());
  cairo_set_source_surface(cr, bitmap->surface(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  // Pad, so scaling does not fade the edge pixels into transparency.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  cairo_restore(cr);
}

std::shared_ptr<BitmapImageRep> Image::renderedBitmap(double scale) {
  if (scale <= 0) return nullptr;
  // An 18x16 image at scale 1.5 becomes 27x24 pixels.
  auto rep = BitmapImageRep::create(pixelsFor(size_.width, scale), pixelsFor(size_.height, scale), size_);
  if (!rep) return nullptr;
  cairo_t* cr = cairo_create(rep->surface());
  renderInto(cr, rep->pixelsWide(), rep->pixelsHigh());
  cairo_destroy(cr);
  // The flush lets code that reads the surface memory directly see what Cairo drew.
  cairo_surface_flush(rep->surface());
  return rep;
}

void Image::lockFocus() {
  // A second lockFocus while focused does nothing, and one unlockFocus ends it.
  if (focus_) return;
  auto rep = renderedBitmap(focusScale());
  if (!rep) return;
  auto* f = new Focus;
  f->rep = rep;
  f->cr = cairo_create(rep->surface());
  // Scales come from the actual pixel counts; 18 points rendered at 36 pixels gives 2. The context
  // is unflipped, so its origin is at the bottom left.
  f->ctx = std::make_unique<GraphicsContext>(f->cr, size_, rep->pixelsWide() / size_.width,
                                             rep->pixelsHigh() / size_.height, false);
  focus_ = std::unique_ptr<Focus, void (*)(Focus*)>(f, [](Focus* p) {
    cairo_destroy(p->cr);
    delete p;
  });
  GraphicsContext::push(focus_->ctx.get());
}

void Image::unlockFocus() {
  if (!focus_) return;
  // Pops only if the focus context is still on top; otherwise the stack is left as it is.
  if (GraphicsContext::current() == focus_->ctx.get()) GraphicsContext::pop();
  cairo_surface_flush(focus_->rep->surface());
  auto rep = focus_->rep;
  focus_.reset();
  // The handler is dropped so the bitmap drawn while focused becomes the content; otherwise
  // renderInto would run the handler again and ignore it.
  handler_ = nullptr;
  reps_.clear();
  reps_.push_back(rep);
}

void Image::drawInRect(const Rect& rect, const Rect& fromRect, CompositingOperation op, double fraction) {
  auto* ctx = GraphicsContext::current();
  if (!ctx || rect.isEmpty() || size_.width <= 0 || size_.height <= 0) return;
  Rect src = fromRect.isEmpty() ? Rect(Point{}, size_) : fromRect;
  Rect dst = ctx->toDevice(rect);
  // Render the whole image at the pixel density the destination asks for, so a
  // drawing closure draws sharp rather than being scaled afterwards.
  double sx = dst.width() / src.width(), sy = dst.height() / src.height();
  // At least one pixel each way, even for a tiny destination.
  int pw = std::max(1, pixelsFor(size_.width, sx)), ph = std::max(1, pixelsFor(size_.height, sy));
  auto rendered = BitmapImageRep::create(pw, ph, size_);
  if (!rendered) return;
  cairo_t* rcr = cairo_create(rendered->surface());
  renderInto(rcr, pw, ph);
  cairo_destroy(rcr);
  // The source rectangle is in the image's points, origin bottom left unless flipped.
  double srcTop = flipped_ ? src.minY() : size_.height - src.maxY();
  double kx = double(pw) / size_.width, ky = double(ph) / size_.height;
  cairo_t* cr = ctx->cairo();
  cairo_save(cr);
  cairo_rectangle(cr, dst.minX(), dst.minY(), dst.width(), dst.height());
  cairo_clip(cr);
  cairo_translate(cr, dst.minX(), dst.minY());
  // Stretches the source's pixel span onto the destination. For example, src (0,0,9,8) of an 18x16
  // image into 36x32 pixels renders at 72x64, so kx = 4 and the scale is 36/(9*4) = 1.
  cairo_scale(cr, dst.width() / (src.width() * kx), dst.height() / (src.height() * ky));
  cairo_translate(cr, -src.minX() * kx, -srcTop * ky);
  cairo_set_source_surface(cr, rendered->surface(), 0, 0);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_set_operator(cr, cairoOperator(op));
  // The opacity is clamped to the 0 to 1 range.
  cairo_paint_with_alpha(cr, std::clamp(fraction, 0.0, 1.0));
  cairo_restore(cr);
}

std::optional<std::vector<uint8_t>> Image::pngData(double scale) {
  auto rep = renderedBitmap(scale);
  if (!rep) return std::nullopt;
  auto data = rep->pngData();
  // A failed encode comes back as empty data and is reported as none.
  if (data.empty()) return std::nullopt;
  return data;
}

std::optional<std::vector<uint8_t>> Image::TIFFRepresentation() {
  if (!handler_ && reps_.empty()) return std::nullopt;
  // Keep the pixel density of the best bitmap so a read-modify-write loses nothing.
  double scale = 1.0;
  // A 10-point image whose widest bitmap is 20 pixels exports at scale 2. A drawing handler
  // exports at scale 1.
  if (auto b = bestBitmap(); b && !handler_ && size_.width > 0) scale = b->pixelsWide() / size_.width;
  return pngData(scale);
}

bool Image::writePNG(const std::string& path, double scale) {
  auto rep = renderedBitmap(scale);
  // False when the image cannot be rendered or the file cannot be written.
  return rep && rep->writePNG(path);
}

}  // namespace ui
