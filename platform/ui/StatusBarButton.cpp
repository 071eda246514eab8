/*
 * Measures, lays out and draws a status item's button, and holds the borderless window the button
 * sits in. Every content setter ends in contentChanged, which asks the bar for a new layout only
 * when the item has variable length. drawnImageSize fits the image to the bar's thickness under
 * the scaling. contentWidth adds the title, gap and padding to it. layoutContent fits both into
 * the button's actual size, and render draws that layout with the button's alpha. The window keeps
 * the button at its own size and passes it only mouse events.
 */
#include "platform/ui/StatusBarButton.h"

#include <algorithm>

#include "platform/ui/Application.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/StatusItem.h"

namespace ui {

namespace {
constexpr double kPadding = 4.0;      // left and right of the content
constexpr double kMinPadding = 1.0;   // what a tight fixed length leaves of it
constexpr double kImageTitleGap = 2.0;
}  // namespace

StatusBarButton::StatusBarButton(std::weak_ptr<StatusItem> item) : item_(std::move(item)) {}

void StatusBarButton::setTitle(const std::string& title) {
  attributedTitle_ = AttributedString(title);
  contentChanged();
}

void StatusBarButton::setAttributedTitle(const AttributedString& title) {
  attributedTitle_ = title;
  contentChanged();
}

void StatusBarButton::setImage(std::shared_ptr<Image> image) {
  image_ = std::move(image);
  contentChanged();
}

void StatusBarButton::setImagePosition(CellImagePosition p) {
  imagePosition_ = p;
  contentChanged();
}

void StatusBarButton::setImageScaling(ImageScaling s) {
  imageScaling_ = s;
  contentChanged();
}

// Clamped so the alpha that render paints with stays between 0 and 1.
void StatusBarButton::setAlphaValue(double alpha) { alpha_ = std::clamp(alpha, 0.0, 1.0); }

void StatusBarButton::contentChanged() {
  auto item = item_.lock();
  // Fixed and square lengths do not depend on content, so they need no relayout. An item removed
  // from its bar has no statusBar and is skipped.
  if (item && item->length() == kVariableStatusItemLength && item->statusBar()) item->statusBar()->layout();
}

bool StatusBarButton::performClick() {
  // With no action, nothing is sent and the click answers false. A target that has gone away comes
  // through lock() as null.
  if (action_.empty()) return false;
  return Application::shared().sendAction(action_, target_.lock(), this);
}

void StatusBarButton::mouseDown(const std::shared_ptr<Event>&) { performClick(); }

Size StatusBarButton::drawnImageSize(double barThickness) const {
  if (!image_ || imagePosition_ == CellImagePosition::NoImage) return Size{};
  Size s = image_->size();
  if (s.width <= 0 || s.height <= 0) return Size{};
  double maxH = barThickness;
  double factor = 1.0;
  switch (imageScaling_) {
    // Example in a 24-point bar: a 32 × 32 image gives factor 0.75 (24 × 24) under
    // ProportionallyDown. ProportionallyUpOrDown then caps the factor at 18/32, giving 18 × 18. A
    // 12-high image under UpOrDown gets factor 2, capped to 1.5.
    case ImageScaling::ProportionallyDown: factor = std::min(1.0, maxH / s.height); break;
    case ImageScaling::ProportionallyUpOrDown: factor = maxH / s.height; break;
    // Only the height is stretched to the bar; the image keeps its own width.
    case ImageScaling::AxesIndependently: return Size{s.width, maxH};
    case ImageScaling::None: break;
  }
  // Status bar images are drawn at most 18 points high when scaled up, as the bar's glyphs are.
  if (imageScaling_ == ImageScaling::ProportionallyUpOrDown) factor = std::min(factor, 18.0 / s.height);
  return Size{s.width * factor, s.height * factor};
}

bool StatusBarButton::showsTitle() const {
  return imagePosition_ != CellImagePosition::ImageOnly && !attributedTitle_.empty();
}

double StatusBarButton::contentWidth(double barThickness) const {
  double imageW = drawnImageSize(barThickness).width;
  double titleW = showsTitle() ? attributedTitle_.size().width : 0;
  double w = imageW + titleW + ((imageW > 0 && titleW > 0) ? kImageTitleGap : 0);
  // With neither image nor title, the button is a square of the bar's thickness with no padding.
  // Otherwise, an 18-wide image and a 40-wide title give 18 + 2 + 40 + 8 = 68.
  if (w <= 0) return barThickness;
  return w + 2 * kPadding;
}

StatusBarButton::ContentLayout StatusBarButton::layoutContent(Size size) const {
  Size img = drawnImageSize(size.height);
  Size title = showsTitle() ? attributedTitle_.size() : Size{};
  double gap = (img.width > 0 && title.width > 0) ? kImageTitleGap : 0;
  // A fixed length too short for the content gives up padding first, then
  // the gap between image and title, then image width where the scaling lets
  // the image shrink: the title is drawn whole, as the item's text is what it
  // is there to show.
  double padding = kPadding;
  double needed = img.width + gap + title.width;
  // Example: width 50, image 18, title 40 and gap 2 give needed 60. Padding becomes max(1, −5) =
  // 1, and the gap becomes max(0, 50 − 2 − 18 − 40) = 0. Room is 8, so a proportionally scaled
  // image shrinks to 8 × 8 and the title keeps its 40.
  if (needed + 2 * kPadding > size.width) padding = std::max(kMinPadding, (size.width - needed) / 2);
  if (needed + 2 * padding > size.width) gap = std::max(0.0, size.width - 2 * padding - img.width - title.width);
  double room = std::max(0.0, size.width - 2 * padding - gap - title.width);
  if (img.width > room) {
    switch (imageScaling_) {
      case ImageScaling::ProportionallyDown:
      case ImageScaling::ProportionallyUpOrDown: img = Size{room, img.height * room / img.width}; break;
      case ImageScaling::AxesIndependently: img.width = room; break;
      // With None, the image keeps its drawn size even when room is short.
      case ImageScaling::None: break;
    }
  }

  ContentLayout layout;
  // Only ImageRight and ImageTrailing put the title first. Every other position, Below, Above and
  // Overlaps included, places the image first, side by side with the title.
  bool titleFirst = imagePosition_ == CellImagePosition::ImageRight || imagePosition_ == CellImagePosition::ImageTrailing;
  double x = padding;
  auto placeImage = [&] {
    if (img.width <= 0 || img.height <= 0) return;
    // Image and title are both centred vertically; each placed part moves x on by its width plus
    // the gap.
    layout.image = Rect(x, (size.height - img.height) / 2, img.width, img.height);
    x += img.width + gap;
  };
  auto placeTitle = [&] {
    if (title.width <= 0) return;
    layout.title = Rect(x, (size.height - title.height) / 2, title.width, title.height);
    x += title.width + gap;
  };
  if (titleFirst) placeTitle(), placeImage();
  else placeImage(), placeTitle();
  return layout;
}

std::shared_ptr<BitmapImageRep> StatusBarButton::render(double scale) const {
  Size size = bounds().size;
  // Pixel sizes are rounded to the nearest whole pixel: a 30 × 24 button at scale 2 gives 60 × 48.
  // A failed bitmap gives null.
  auto rep = BitmapImageRep::create(int(size.width * scale + 0.5), int(size.height * scale + 0.5), size);
  if (!rep) return nullptr;
  cairo_t* cr = cairo_create(rep->surface());
  // Drawing goes into a group that is painted once with alpha_, so the image and title fade
  // together as one layer.
  cairo_push_group(cr);
  {
    // The inner block ends the graphics context scope before the group is popped and painted.
    GraphicsContext ctx(cr, size, scale, scale, false);
    GraphicsContextScope scope(&ctx);
    ContentLayout layout = layoutContent(size);
    if (!layout.image.isEmpty()) image_->drawInRect(layout.image);
    if (!layout.title.isEmpty()) {
      // A point of slack: the text's rectangle is its advance, not its ink.
      Rect t = layout.title;
      attributedTitle_.drawInRect(Rect(t.minX(), t.minY(), t.width() + 1, t.height()));
    }
  }
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, alpha_);
  cairo_destroy(cr);
  // Flushed so the drawn pixels can be read from the surface.
  cairo_surface_flush(rep->surface());
  return rep;
}

std::shared_ptr<StatusBarWindow> StatusBarWindow::create(const std::shared_ptr<StatusBarButton>& button) {
  // The window starts with an empty frame; the bar's layout gives it its real one.
  auto window = std::shared_ptr<StatusBarWindow>(new StatusBarWindow(Rect()));
  window->setContentView(button);
  return window;
}

void StatusBarWindow::setFrame(const Rect& frame) {
  Window::setFrame(frame);
  // The button fills the window from origin zero, so its bounds are the size that layoutContent
  // and render use.
  if (auto content = contentView()) content->setFrame(Rect(Point{}, this->frame().size));
}

void StatusBarWindow::sendEvent(const std::shared_ptr<Event>& event) {
  auto button = contentView();
  // Null events and events that are not mouse events are dropped.
  if (event && button && event->isMouseEvent()) button->dispatchEvent(event);
}

}  // namespace ui
