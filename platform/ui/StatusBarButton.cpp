#include "platform/ui/StatusBarButton.h"

#include <algorithm>

#include "platform/ui/Application.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/StatusItem.h"

namespace ui {

namespace {
constexpr double kPadding = 4.0;      // left and right of the content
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

void StatusBarButton::setAlphaValue(double alpha) { alpha_ = std::clamp(alpha, 0.0, 1.0); }

void StatusBarButton::contentChanged() {
  auto item = item_.lock();
  if (item && item->length() == kVariableStatusItemLength && item->statusBar()) item->statusBar()->layout();
}

bool StatusBarButton::performClick() {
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
    case ImageScaling::ProportionallyDown: factor = std::min(1.0, maxH / s.height); break;
    case ImageScaling::ProportionallyUpOrDown: factor = maxH / s.height; break;
    case ImageScaling::AxesIndependently: return Size{s.width, maxH};
    case ImageScaling::None: break;
  }
  // Status bar images are drawn at most 18 points high when scaled up, as the bar's glyphs are.
  if (imageScaling_ == ImageScaling::ProportionallyUpOrDown) factor = std::min(factor, 18.0 / s.height);
  return Size{s.width * factor, s.height * factor};
}

double StatusBarButton::contentWidth(double barThickness) const {
  double imageW = drawnImageSize(barThickness).width;
  bool showsTitle = imagePosition_ != CellImagePosition::ImageOnly && !attributedTitle_.empty();
  double titleW = showsTitle ? attributedTitle_.size().width : 0;
  double w = imageW + titleW + ((imageW > 0 && titleW > 0) ? kImageTitleGap : 0);
  if (w <= 0) return barThickness;
  return w + 2 * kPadding;
}

std::shared_ptr<BitmapImageRep> StatusBarButton::render(double scale) const {
  Size size = bounds().size;
  auto rep = BitmapImageRep::create(int(size.width * scale + 0.5), int(size.height * scale + 0.5), size);
  if (!rep) return nullptr;
  cairo_t* cr = cairo_create(rep->surface());
  cairo_push_group(cr);
  {
    GraphicsContext ctx(cr, size, scale, scale, false);
    GraphicsContextScope scope(&ctx);
    Size img = drawnImageSize(size.height);
    double x = kPadding;
    bool showsTitle = imagePosition_ != CellImagePosition::ImageOnly && !attributedTitle_.empty();
    bool titleFirst = imagePosition_ == CellImagePosition::ImageRight || imagePosition_ == CellImagePosition::ImageTrailing;
    Size title = showsTitle ? attributedTitle_.size() : Size{};
    auto drawImage = [&] {
      if (img.width <= 0) return;
      image_->drawInRect(Rect(x, (size.height - img.height) / 2, img.width, img.height));
      x += img.width + kImageTitleGap;
    };
    auto drawTitle = [&] {
      if (!showsTitle) return;
      attributedTitle_.drawInRect(Rect(x, (size.height - title.height) / 2, title.width + 1, title.height));
      x += title.width + kImageTitleGap;
    };
    if (titleFirst) drawTitle(), drawImage();
    else drawImage(), drawTitle();
  }
  cairo_pop_group_to_source(cr);
  cairo_paint_with_alpha(cr, alpha_);
  cairo_destroy(cr);
  cairo_surface_flush(rep->surface());
  return rep;
}

std::shared_ptr<StatusBarWindow> StatusBarWindow::create(const std::shared_ptr<StatusBarButton>& button) {
  auto window = std::shared_ptr<StatusBarWindow>(new StatusBarWindow(Rect()));
  window->setContentView(button);
  return window;
}

void StatusBarWindow::setFrame(const Rect& frame) {
  Window::setFrame(frame);
  if (auto content = contentView()) content->setFrame(Rect(Point{}, this->frame().size));
}

void StatusBarWindow::sendEvent(const std::shared_ptr<Event>& event) {
  auto button = contentView();
  if (event && button && event->isMouseEvent()) button->dispatchEvent(event);
}

}  // namespace ui
