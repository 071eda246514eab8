#pragma once
// Image representations. A bitmap representation is a Cairo ARGB32 image
// surface (premultiplied alpha, sRGB) with a size in points; pixel (0, 0) is
// the top left. Not thread-safe: one thread at a time (the main thread for
// everything the host draws).
#include <cairo.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace ui {

class ImageRep {
 public:
  virtual ~ImageRep() = default;
  Size size() const { return size_; }
  void setSize(Size s) { size_ = s; }
  virtual int pixelsWide() const = 0;
  virtual int pixelsHigh() const = 0;

 protected:
  explicit ImageRep(Size size) : size_(size) {}

 private:
  Size size_;
};

class BitmapImageRep : public ImageRep {
 public:
  // A transparent bitmap of pixelsWide x pixelsHigh covering `size` points;
  // null for a non-positive or too large pixel size.
  static std::shared_ptr<BitmapImageRep> create(int pixelsWide, int pixelsHigh, Size size);
  // Decodes encoded image data (PNG); null when it is not an image. Its size
  // in points equals its pixel size.
  static std::shared_ptr<BitmapImageRep> imageRepWithData(const std::vector<uint8_t>& data);
  // Takes a reference to `surface` (must be an ARGB32 image surface).
  static std::shared_ptr<BitmapImageRep> withSurface(cairo_surface_t* surface, Size size);
  ~BitmapImageRep() override;

  int pixelsWide() const override;
  int pixelsHigh() const override;
  cairo_surface_t* surface() const { return surface_; }

  // The colour at pixel (x, y), unpremultiplied sRGB; none outside the bitmap.
  std::optional<Color> colorAt(int x, int y) const;
  // Writes `color` at pixel (x, y); answers false outside the bitmap.
  bool setColor(const Color& color, int x, int y);

  std::vector<uint8_t> pngData() const;
  bool writePNG(const std::string& path) const;

 private:
  BitmapImageRep(cairo_surface_t* surface, Size size);
  cairo_surface_t* surface_;
};

}  // namespace ui
