#pragma once
// Images with a size in points: bitmap representations, or a drawing closure
// that runs each time the image is rendered (at the pixel size it is rendered
// at), plus the template flag and the symbol images the layer draws itself.
// Used on one thread at a time (the main thread for the host's images).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/ImageRep.h"

namespace ui {

class Image : public std::enable_shared_from_this<Image> {
 public:
  // Draws into the current graphics context, whose coordinates span the
  // image's size (origin top left when flipped); answers whether it drew.
  using DrawingHandler = std::function<bool(const Rect& dstRect)>;

  // An empty image of `size` (draw into it with lockFocus/unlockFocus).
  static std::shared_ptr<Image> create(Size size);
  static std::shared_ptr<Image> imageWithSize(Size size, bool flipped, DrawingHandler handler);
  // Decodes PNG data; null when it is no image.
  static std::shared_ptr<Image> imageWithData(const std::vector<uint8_t>& data);
  static std::shared_ptr<Image> imageWithContentsOfFile(const std::string& path);
  // The symbol images the layer draws ("envelope.fill"); null for other names.
  // Symbol images start as templates.
  static std::shared_ptr<Image> imageWithSystemSymbolName(const std::string& name,
                                                          const std::string& accessibilityDescription);

  Size size() const { return size_; }
  void setSize(Size size) { size_ = size; }
  bool isTemplate() const { return template_; }
  void setTemplate(bool value) { template_ = value; }
  const std::string& accessibilityDescription() const { return accessibilityDescription_; }
  void setAccessibilityDescription(std::string d) { accessibilityDescription_ = std::move(d); }
  const std::string& symbolName() const { return symbolName_; }
  bool isFlipped() const { return flipped_; }
  bool hasDrawingHandler() const { return bool(handler_); }

  const std::vector<std::shared_ptr<ImageRep>>& representations() const { return reps_; }
  void addRepresentation(std::shared_ptr<ImageRep> rep);
  void removeRepresentation(const std::shared_ptr<ImageRep>& rep);

  // Makes a graphics context on this image current until unlockFocus. The
  // image's content so far is the starting point; afterwards the image holds
  // the result as its only representation, a bitmap at the finest backing
  // scale factor of the screens (one pixel per point without screens), the
  // scale it is drawn at there.
  void lockFocus();
  void unlockFocus();

  // Draws the part `fromRect` of the image (empty: all of it, in the image's
  // points) into `rect` of the current context with `op` and opacity `fraction`.
  void drawInRect(const Rect& rect, const Rect& fromRect, CompositingOperation op, double fraction);
  void drawInRect(const Rect& rect) { drawInRect(rect, Rect(), CompositingOperation::SourceOver, 1.0); }

  // Renders the image to a new bitmap at `scale` pixels per point.
  std::shared_ptr<BitmapImageRep> renderedBitmap(double scale = 1.0);
  // The image encoded losslessly (PNG), readable by BitmapImageRep::imageRepWithData;
  // none for an image without size or content.
  std::optional<std::vector<uint8_t>> TIFFRepresentation();
  std::optional<std::vector<uint8_t>> pngData(double scale = 1.0);
  bool writePNG(const std::string& path, double scale = 1.0);

 private:
  explicit Image(Size size) : size_(size) {}
  // Draws the content into `cr`, which covers pixelW x pixelH for the image's size.
  void renderInto(cairo_t* cr, int pixelW, int pixelH);
  std::shared_ptr<BitmapImageRep> bestBitmap() const;

  Size size_;
  bool flipped_ = false;
  bool template_ = false;
  DrawingHandler handler_;
  std::vector<std::shared_ptr<ImageRep>> reps_;
  std::string accessibilityDescription_;
  std::string symbolName_;

  struct Focus;
  std::unique_ptr<Focus, void (*)(Focus*)> focus_{nullptr, nullptr};
};

}  // namespace ui
