// The menu bar's drawn images: the calendar glyph against a reference drawing
// of its geometry, the white-edge removal of the unread item's icon, and the
// notch rectangle of a screen.
#include <gtest/gtest.h>

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MenuBarController.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Screen.h"

namespace {

constexpr double kScale = 2.0;
constexpr int kPixels = 44;  // 22 points at scale 2

struct Pixel {
  int r, g, b, a;  // 0..255, premultiplied as the surface holds them
};

Pixel pixelAt(cairo_surface_t* s, int x, int y) {
  const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  uint32_t v;
  std::memcpy(&v, row + 4 * x, 4);
  return Pixel{int((v >> 16) & 0xff), int((v >> 8) & 0xff), int(v & 0xff), int(v >> 24)};
}

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// The glyph's shapes without the day: body and tabs filled, the bar cleared.
// Drawn straight with Cairo, top-left origin, at scale 2.
cairo_surface_t* referenceShapes() {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kPixels, kPixels);
  cairo_t* cr = cairo_create(s);
  cairo_scale(cr, kScale, kScale);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  roundedRect(cr, 2.7, 4.4, 16.6, 15.0, 3.8);
  cairo_fill(cr);
  roundedRect(cr, 6.68, 2.2, 2.0, 4.2, 1.0);
  cairo_fill(cr);
  roundedRect(cr, 13.32, 2.2, 2.0, 4.2, 1.0);
  cairo_fill(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OUT);
  cairo_rectangle(cr, 4.9, 7.8, 12.2, 1.3);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  return s;
}

// Where the day may cut into the body: the body's inside, between the bar's
// top and a little above the body's bottom.
bool inDigitBand(int px, int py) {
  double x = (px + 0.5) / kScale, y = (py + 0.5) / kScale;
  return x > 3.4 && x < 18.6 && y > 6.8 && y < 17.8;
}

struct Cut {
  int pixels = 0;
  double minY = 1e9, maxY = -1e9, minX = 1e9, maxX = -1e9, sumX = 0, sumY = 0;
};

// Compares the glyph with the reference and answers the part of the body the
// day cut out (outside the bar).
Cut checkGlyph(int64_t day, bool imminent, int expectR, int expectG, int expectB) {
  auto image = MQMakeCalendarImage(day, imminent);
  EXPECT_EQ(image->size(), (ui::Size{22, 22}));
  EXPECT_TRUE(image->isFlipped());
  auto bitmap = image->renderedBitmap(kScale);
  EXPECT_EQ(bitmap->pixelsWide(), kPixels);
  EXPECT_EQ(bitmap->pixelsHigh(), kPixels);
  cairo_surface_t* ref = referenceShapes();
  Cut cut;
  for (int y = 0; y < kPixels; ++y) {
    for (int x = 0; x < kPixels; ++x) {
      Pixel got = pixelAt(bitmap->surface(), x, y), want = pixelAt(ref, x, y);
      SCOPED_TRACE("day " + std::to_string(day) + " pixel " + std::to_string(x) + "," + std::to_string(y));
      // Nothing outside the shapes, and the fill colour wherever ink is.
      EXPECT_LE(got.a, want.a + 1);
      if (got.a == 255) {
        EXPECT_EQ(got.r, expectR);
        EXPECT_EQ(got.g, expectG);
        EXPECT_EQ(got.b, expectB);
      }
      if (!inDigitBand(x, y)) {
        EXPECT_NEAR(got.a, want.a, 1);
      } else if (want.a >= 250 && got.a <= 5) {
        double cx = (x + 0.5) / kScale, cy = (y + 0.5) / kScale;
        ++cut.pixels;
        cut.sumX += cx;
        cut.sumY += cy;
        cut.minX = std::min(cut.minX, cx), cut.maxX = std::max(cut.maxX, cx);
        cut.minY = std::min(cut.minY, cy), cut.maxY = std::max(cut.maxY, cy);
      }
    }
  }
  cairo_surface_destroy(ref);
  return cut;
}

TEST(CalendarGlyphTest, BodyTabsAndBarAreExactAndTheDayIsCutOutCentred) {
  // The digits depend on the font's version, so they are checked by where
  // and how large the cut is, not pixel by pixel.
  struct Case {
    int64_t day;
    double minHeight, maxHeight, minWidth, maxWidth;
  };
  // Bold digits are about 0.73 em high, 8.0 points at 11 pt and 7.3 at 10 pt;
  // their tops fall into the bar, so what is cut below it is shorter.
  for (const Case& c : {Case{7, 5.8, 7.6, 4.0, 8.0}, Case{28, 5.2, 7.0, 9.5, 15.0}}) {
    Cut cut = checkGlyph(c.day, false, 0, 0, 0);
    ASSERT_GT(cut.pixels, 20) << c.day;
    double height = cut.maxY - cut.minY + 1 / kScale, width = cut.maxX - cut.minX + 1 / kScale;
    EXPECT_NEAR(cut.sumX / cut.pixels, 11.0, 0.75) << c.day;
    EXPECT_NEAR((cut.minY + cut.maxY) / 2, 11.9, 1.0) << c.day;
    EXPECT_GE(height, c.minHeight) << c.day;
    EXPECT_LE(height, c.maxHeight) << c.day;
    EXPECT_GE(width, c.minWidth) << c.day;
    EXPECT_LE(width, c.maxWidth) << c.day;
  }
}

// The glyph as it must be for `day`, drawn here with the day in a bold
// system font of `fontSize` points cut out at the centre of the body.
std::shared_ptr<ui::Image> referenceGlyph(int64_t day, double fontSize) {
  return ui::Image::imageWithSize(ui::Size{22, 22}, true, [day, fontSize](const ui::Rect&) {
    auto* ctx = ui::GraphicsContext::current();
    cairo_t* cr = ctx->cairo();
    cairo_surface_t* shapes = referenceShapes();
    cairo_save(cr);
    cairo_scale(cr, ctx->scaleX() / kScale, ctx->scaleY() / kScale);
    cairo_set_source_surface(cr, shapes, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(shapes);
    ctx->setCompositingOperation(ui::CompositingOperation::DestinationOut);
    ui::StringAttributes attrs;
    attrs.font = ui::Font::systemFont(fontSize, ui::FontWeight::Bold);
    attrs.foregroundColor = ui::Color::black();
    attrs.paragraphStyle = ui::ParagraphStyle{ui::TextAlignment::Center};
    std::string text = std::to_string(day);
    double h = ui::sizeWithAttributes(text, attrs).height;
    ui::drawInRect(text, ui::Rect(2.7, 11.9 - h / 2, 16.6, h), attrs);
    return true;
  });
}

// The largest difference in alpha between two bitmaps of one size.
int largestAlphaDifference(const ui::BitmapImageRep& a, const ui::BitmapImageRep& b) {
  int largest = 0;
  for (int y = 0; y < kPixels; ++y)
    for (int x = 0; x < kPixels; ++x)
      largest = std::max(largest, std::abs(pixelAt(a.surface(), x, y).a - pixelAt(b.surface(), x, y).a));
  return largest;
}

TEST(CalendarGlyphTest, DaysBelowTenAreCutInElevenPointsAndTheOthersInTen) {
  for (int64_t day : {1, 7, 9, 10, 19, 28, 31}) {
    SCOPED_TRACE(day);
    const double expected = day < 10 ? 11.0 : 10.0, other = day < 10 ? 10.0 : 11.0;
    auto glyph = MQMakeCalendarImage(day, false)->renderedBitmap(kScale);
    EXPECT_LE(largestAlphaDifference(*glyph, *referenceGlyph(day, expected)->renderedBitmap(kScale)), 1);
    // The comparison tells the two sizes apart.
    EXPECT_GT(largestAlphaDifference(*glyph, *referenceGlyph(day, other)->renderedBitmap(kScale)), 128);
  }
}

TEST(CalendarGlyphTest, ImminentGlyphIsAccentBlue) {
  Cut cut = checkGlyph(15, true, 10, 132, 255);
  EXPECT_GT(cut.pixels, 20);
}

// ---- white-edge removal ----

// One letter per pixel: W white, K black, g a near white that is not near
// enough (239 in red), h the least white that counts (240 in each component),
// t white at half opacity.
std::shared_ptr<ui::Image> fixtureImage(const std::vector<std::string>& rows) {
  int w = int(rows[0].size()), h = int(rows.size());
  auto rep = ui::BitmapImageRep::create(w, h, ui::Size{double(w), double(h)});
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      ui::Color c;
      switch (rows[y][x]) {
        case 'W': c = ui::Color::sRGB(1, 1, 1); break;
        case 'K': c = ui::Color::sRGB(0, 0, 0); break;
        case 'g': c = ui::Color::sRGB(239 / 255.0, 1, 1); break;
        case 'h': c = ui::Color::sRGB(240 / 255.0, 240 / 255.0, 240 / 255.0); break;
        case 't': c = ui::Color::sRGB(1, 1, 1, 0.5); break;
      }
      rep->setColor(c, x, y);
    }
  }
  auto image = ui::Image::create(ui::Size{double(w), double(h)});
  image->addRepresentation(rep);
  return image;
}

TEST(EdgeWhiteRemovalTest, ClearsOnlyNearWhiteReachingTheBorderThroughNearWhite) {
  auto image = fixtureImage({
      "WWWgWWh",
      "WKKWKKW",
      "WKWWWKW",
      "WKKKKKt",
      "WWWWWWW",
  });
  // c: cleared. The white inside the ring reaches the border only through the
  // 239 pixel, which stops the clearing; the half-transparent pixel stays.
  const std::vector<std::string> cleared = {
      "ccc.ccc",
      "c.....c",
      "c.....c",
      "c......",
      "ccccccc",
  };
  auto result = MQImageByRemovingEdgeWhiteBackground(image);
  ASSERT_TRUE(result);
  EXPECT_NE(result, image);
  EXPECT_EQ(result->size(), image->size());
  ASSERT_EQ(result->representations().size(), 1u);
  auto bitmap = std::dynamic_pointer_cast<ui::BitmapImageRep>(result->representations()[0]);
  ASSERT_TRUE(bitmap);
  auto source = std::dynamic_pointer_cast<ui::BitmapImageRep>(image->representations()[0]);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) {
      auto got = bitmap->colorAt(x, y);
      auto was = source->colorAt(x, y);
      ASSERT_TRUE(got && was);
      if (cleared[y][x] == 'c') {
        EXPECT_EQ(got->alphaComponent(), 0.0) << x << "," << y;
      } else {
        EXPECT_NEAR(got->alphaComponent(), was->alphaComponent(), 0.01) << x << "," << y;
        EXPECT_NEAR(got->redComponent(), was->redComponent(), 0.01) << x << "," << y;
      }
    }
  }
}

TEST(EdgeWhiteRemovalTest, AnImageWithoutPixelsComesBackUnchanged) {
  auto empty = ui::Image::create(ui::Size{14, 14});
  EXPECT_EQ(MQImageByRemovingEdgeWhiteBackground(empty), empty);
  auto sizeless = ui::Image::create(ui::Size{0, 0});
  EXPECT_EQ(MQImageByRemovingEdgeWhiteBackground(sizeless), sizeless);
  EXPECT_EQ(MQImageByRemovingEdgeWhiteBackground(nullptr), nullptr);
}

// ---- the notch ----

TEST(NotchRectTest, GapBetweenTheAuxiliaryAreas) {
  ui::Screen::Description d;
  d.frame = ui::Rect(0, 0, 1512, 982);
  EXPECT_TRUE(MQNotchRectOfScreen(ui::Screen(d)).isEmpty());
  d.notch = ui::Size{200, 32};
  EXPECT_EQ(MQNotchRectOfScreen(ui::Screen(d)), ui::Rect(656, 950, 200, 32));
  d.notchX = 300;
  EXPECT_EQ(MQNotchRectOfScreen(ui::Screen(d)), ui::Rect(300, 950, 200, 32));
  // At the left edge there is no left area, so no notch is recognised.
  d.notchX = 0;
  EXPECT_TRUE(MQNotchRectOfScreen(ui::Screen(d)).isEmpty());
  d.frame = ui::Rect(1512, 0, 1000, 800);
  d.notchX = 400;
  EXPECT_EQ(MQNotchRectOfScreen(ui::Screen(d)), ui::Rect(1912, 768, 200, 32));
}

}  // namespace
