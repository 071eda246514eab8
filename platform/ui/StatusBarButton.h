#pragma once
// The button of a status item and the window that holds it in the menu bar.
// The button shows an image and a title (plain or attributed), sends its
// action to its target through the application when clicked (a left mouse
// down on it, or performClick), and reports the width its content needs.
// Main thread only.
#include <memory>
#include <string>

#include "platform/ui/AttributedString.h"
#include "platform/ui/Event.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace ui {

class StatusItem;

enum class CellImagePosition {
  NoImage = 0,
  ImageOnly = 1,
  ImageLeft = 2,
  ImageRight = 3,
  ImageBelow = 4,
  ImageAbove = 5,
  ImageOverlaps = 6,
  ImageLeading = 7,
  ImageTrailing = 8,
};

enum class ImageScaling {
  ProportionallyDown = 0,
  AxesIndependently = 1,
  None = 2,
  ProportionallyUpOrDown = 3,
};

class StatusBarButton : public View {
 public:
  explicit StatusBarButton(std::weak_ptr<StatusItem> item);
  std::string className() const override { return "NSStatusBarButton"; }

  const std::string& title() const { return attributedTitle_.string(); }
  // Setting the title replaces the attributed title with the plain string.
  void setTitle(const std::string& title);
  const AttributedString& attributedTitle() const { return attributedTitle_; }
  void setAttributedTitle(const AttributedString& title);
  std::shared_ptr<Image> image() const { return image_; }
  void setImage(std::shared_ptr<Image> image);
  CellImagePosition imagePosition() const { return imagePosition_; }
  void setImagePosition(CellImagePosition p);
  ImageScaling imageScaling() const { return imageScaling_; }
  void setImageScaling(ImageScaling s);
  double alphaValue() const { return alpha_; }
  void setAlphaValue(double alpha);

  std::shared_ptr<ActionTarget> target() const { return target_.lock(); }
  // Held weakly, as the platform holds targets.
  void setTarget(const std::shared_ptr<ActionTarget>& target) { target_ = target; }
  const std::string& action() const { return action_; }
  void setAction(std::string action) { action_ = std::move(action); }
  // Sends the action to the target (or up the responder chain without one);
  // answers whether someone performed it.
  bool performClick();
  void mouseDown(const std::shared_ptr<Event>& event) override;

  // The width the image and title need, padding included (variable length).
  double contentWidth(double barThickness) const;
  // The image's size as drawn in a bar of `barThickness` under the scaling,
  // when the item's length leaves room for it.
  Size drawnImageSize(double barThickness) const;
  // Where the image and the title go in a button of `size` (empty rectangles
  // for what is not shown), origin bottom left. A fixed length shorter than
  // the content needs takes the padding down to a point a side, then the gap
  // between image and title, then shrinks an image that may scale, so that
  // the title is drawn whole.
  struct ContentLayout {
    Rect image;
    Rect title;
  };
  ContentLayout layoutContent(Size size) const;
  // Draws the button (image, title, alpha) into a bitmap. For tests and
  // anyone who wants to look at the bar.
  std::shared_ptr<BitmapImageRep> render(double scale = 2.0) const;

  std::shared_ptr<StatusItem> statusItem() const { return item_.lock(); }

 private:
  void contentChanged();
  bool showsTitle() const;
  std::weak_ptr<StatusItem> item_;
  AttributedString attributedTitle_;
  std::shared_ptr<Image> image_;
  CellImagePosition imagePosition_ = CellImagePosition::ImageLeft;
  ImageScaling imageScaling_ = ImageScaling::ProportionallyDown;
  double alpha_ = 1.0;
  std::weak_ptr<ActionTarget> target_;
  std::string action_;
};

// The borderless window of one status item, in screen coordinates, in the
// menu bar. Not part of the application's window list (it is no document
// window); mouse events sent to it go to its button.
class StatusBarWindow : public Window {
 public:
  static std::shared_ptr<StatusBarWindow> create(const std::shared_ptr<StatusBarButton>& button);
  std::string className() const override { return "NSStatusBarWindow"; }
  void setFrame(const Rect& frame) override;
  void sendEvent(const std::shared_ptr<Event>& event) override;

 private:
  explicit StatusBarWindow(Rect frame) : Window(frame, WindowStyleMaskBorderless) {}
};

}  // namespace ui
