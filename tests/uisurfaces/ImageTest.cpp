// Images, bitmaps and drawing: closures run at render time, compositing,
// text, and the bitmap read-modify-write the host's icon processing does.
#include "platform/ui/Image.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/ui/AttributedString.h"
#include "platform/ui/BezierPath.h"
#include "platform/ui/Font.h"
#include "platform/ui/Screen.h"

using namespace ui;

namespace {

// A 22x22 glyph in the style the host draws: a filled body with a bar and
// a number cut out of it with destination-out.
std::shared_ptr<Image> makeGlyph(int day, bool blue, int* runs = nullptr) {
  return Image::imageWithSize(Size{22, 22}, true, [=](const Rect&) {
    if (runs) ++*runs;
    (blue ? Color::sRGB(10 / 255.0, 132 / 255.0, 1.0, 1.0) : Color::black()).setFill();
    BezierPath::withRoundedRect(Rect(2.7, 4.4, 16.6, 15.0), 3.8, 3.8).fill();
    BezierPath::withRoundedRect(Rect(6.68, 2.2, 2.0, 4.2), 1.0, 1.0).fill();
    BezierPath::withRoundedRect(Rect(13.32, 2.2, 2.0, 4.2), 1.0, 1.0).fill();
    GraphicsContext::saveGraphicsState();
    GraphicsContext::current()->setCompositingOperation(CompositingOperation::DestinationOut);
    Color::black().setFill();
    RectFill(Rect(4.9, 7.8, 12.2, 1.3));
    StringAttributes attrs;
    attrs.font = Font::systemFont(day >= 10 ? 10.0 : 11.0, FontWeight::Bold);
    attrs.foregroundColor = Color::black();
    attrs.paragraphStyle = ParagraphStyle{TextAlignment::Center};
    std::string text = std::to_string(day);
    double h = sizeWithAttributes(text, attrs).height;
    drawInRect(text, Rect(2.7, 11.9 - h / 2, 16.6, h), attrs);
    GraphicsContext::restoreGraphicsState();
    return true;
  });
}

double alphaAt(BitmapImageRep& rep, int x, int y) { return rep.colorAt(x, y)->alphaComponent(); }

}  // namespace

TEST(ImageTest, DrawingClosureRunsAtEachRenderAndCompositesFlipped) {
  int runs = 0;
  auto image = makeGlyph(7, false, &runs);
  EXPECT_EQ(runs, 0);  // drawn lazily
  auto rep = image->renderedBitmap(4.0);
  ASSERT_TRUE(rep);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(rep->pixelsWide(), 88);
  EXPECT_EQ(rep->size(), (Size{22, 22}));
  // Flipped: the tabs are at the top (y 2.2..4.4 points), the body below.
  EXPECT_GT(alphaAt(*rep, int(7.5 * 4), int(3.0 * 4)), 0.9);
  EXPECT_EQ(alphaAt(*rep, int(11 * 4), int(3.0 * 4)), 0.0);
  // The bar at y 7.8..9.1 is cut out of the body by destination-out; just above it the body is solid.
  EXPECT_EQ(alphaAt(*rep, int(5.5 * 4), int(8.4 * 4)), 0.0);
  EXPECT_GT(alphaAt(*rep, int(5.5 * 4), int(6.5 * 4)), 0.99);
  // Corners outside the rounded body stay clear.
  EXPECT_EQ(alphaAt(*rep, int(2.8 * 4), int(19.3 * 4)), 0.0);
  // The digit is cut out: some pixels inside the body's text area are clear.
  int cleared = 0;
  for (int y = int(9.5 * 4); y < int(18 * 4); ++y)
    for (int x = int(4 * 4); x < int(18 * 4); ++x)
      if (alphaAt(*rep, x, y) < 0.5) ++cleared;
  EXPECT_GT(cleared, 40);
  image->renderedBitmap(1.0);
  EXPECT_EQ(runs, 2);

  // Unflipped closures see the origin at the bottom left.
  auto up = Image::imageWithSize(Size{10, 10}, false, [](const Rect&) {
    Color::black().setFill();
    RectFill(Rect(0, 0, 10, 2));
    return true;
  });
  auto upRep = up->renderedBitmap(1.0);
  EXPECT_EQ(alphaAt(*upRep, 5, 9), 1.0);
  EXPECT_EQ(alphaAt(*upRep, 5, 0), 0.0);
}

TEST(ImageTest, TextIsMeasuredByFontSizeWeightAndKern) {
  StringAttributes regular;
  regular.font = Font::systemFont(11.0);
  StringAttributes bold = regular;
  bold.font = Font::systemFont(11.0, FontWeight::Bold);
  Size r = sizeWithAttributes("28", regular), b = sizeWithAttributes("28", bold);
  EXPECT_GT(r.width, 8.0);
  EXPECT_LT(r.width, 20.0);
  EXPECT_GT(b.width, r.width);
  EXPECT_NEAR(r.height, 11.0 * 1.16, 1.5);
  StringAttributes kerned = regular;
  kerned.kern = -0.1;
  EXPECT_NEAR(sizeWithAttributes("28", kerned).width, r.width - 0.2, 1e-9);
  // Digits have one advance, as monospaced-digit text relies on.
  auto mono = Font::monospacedDigitSystemFont(11.0, FontWeight::Semibold);
  EXPECT_TRUE(mono.isBold());
  EXPECT_DOUBLE_EQ(mono.widthOfString("1"), mono.widthOfString("8"));
  EXPECT_EQ(sizeWithAttributes("", regular).width, 0.0);
}

// One screen of the given backing scale while it lives; the default one after.
struct ScopedScreenScale {
  explicit ScopedScreenScale(double scale) {
    Screen::Description d;
    d.frame = Rect(0, 0, 1440, 900);
    d.backingScaleFactor = scale;
    Screen::setScreensForTesting({std::make_shared<Screen>(d)});
  }
  ~ScopedScreenScale() { Screen::resetForTesting(); }
};

TEST(ImageTest, AnImageDrawnByHandIsKeptAtTheFinestScaleOfTheScreens) {
  // An edge half-way through a point: sharp only when the pixels are finer than points.
  auto halfFilled = [] {
    auto image = Image::create(Size{14, 14});
    image->lockFocus();
    Color::black().setFill();
    RectFill(Rect(0, 0, 7.5, 14));
    image->unlockFocus();
    return image;
  };
  Screen::resetForTesting();  // one screen at scale 2
  auto image = halfFilled();
  ASSERT_EQ(image->representations().size(), 1u);
  EXPECT_EQ(image->representations()[0]->pixelsWide(), 28);
  auto drawn = image->renderedBitmap(2.0);
  for (int y : {0, 13, 27}) {
    EXPECT_EQ(drawn->colorAt(14, y)->alphaComponent(), 1.0) << y;
    EXPECT_EQ(drawn->colorAt(15, y)->alphaComponent(), 0.0) << y;
  }
  EXPECT_EQ(BitmapImageRep::imageRepWithData(*image->TIFFRepresentation())->pixelsWide(), 28)
      << "its encoded form keeps the density";

  struct Case {
    std::vector<double> scales;
    int pixels;
  };
  for (const Case& c : {Case{{1.0, 3.0}, 42}, Case{{1.0}, 14}, Case{{}, 14}}) {
    std::vector<std::shared_ptr<Screen>> screens;
    for (double scale : c.scales) {
      Screen::Description d;
      d.frame = Rect(1440 * double(screens.size()), 0, 1440, 900);
      d.backingScaleFactor = scale;
      screens.push_back(std::make_shared<Screen>(d));
    }
    Screen::setScreensForTesting(screens);
    EXPECT_EQ(halfFilled()->representations()[0]->pixelsWide(), c.pixels) << c.scales.size();
  }
  Screen::resetForTesting();
}

TEST(ImageTest, BitmapReadModifyWriteRoundTripsThroughEncodedData) {
  ScopedScreenScale oneToOne(1.0);  // one pixel per point, as the letters below count
  // 14x14 icon: white border area, a dark square in the middle.
  auto icon = Image::create(Size{14, 14});
  icon->lockFocus();
  Color::white().setFill();
  RectFill(Rect(0, 0, 14, 14));
  Color::sRGB(239 / 255.0, 1.0, 1.0).setFill();
  RectFill(Rect(0, 13, 1, 1));  // top-left pixel (origin bottom left while focused)
  Color::sRGB(0.2, 0.3, 0.4).setFill();
  RectFill(Rect(4, 4, 6, 6));
  icon->unlockFocus();
  ASSERT_EQ(icon->representations().size(), 1u);

  auto data = icon->TIFFRepresentation();
  ASSERT_TRUE(data);
  auto bitmap = BitmapImageRep::imageRepWithData(*data);
  ASSERT_TRUE(bitmap);
  ASSERT_EQ(bitmap->pixelsWide(), 14);
  ASSERT_EQ(bitmap->pixelsHigh(), 14);

  auto corner = bitmap->colorAt(0, 0)->usingSRGB();
  EXPECT_NEAR(corner.redComponent(), 239 / 255.0, 1e-9);
  EXPECT_LT(corner.redComponent(), 0.94);
  auto white = bitmap->colorAt(1, 0)->usingSRGB();
  EXPECT_GT(white.redComponent(), 0.94);
  auto mid = *bitmap->colorAt(7, 7);
  EXPECT_NEAR(mid.redComponent(), 0.2, 0.003);
  EXPECT_NEAR(mid.blueComponent(), 0.4, 0.003);
  EXPECT_FALSE(bitmap->colorAt(14, 0));
  EXPECT_FALSE(bitmap->colorAt(-1, 3));

  // Clear the white pixels, keep the others.
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 14; ++x) {
      auto c = *bitmap->colorAt(x, y);
      if (c.redComponent() > 0.94 && c.greenComponent() > 0.94 && c.blueComponent() > 0.94) {
        EXPECT_TRUE(bitmap->setColor(Color::sRGB(c.redComponent(), c.greenComponent(), c.blueComponent(), 0), x, y));
      }
    }
  EXPECT_FALSE(bitmap->setColor(Color::black(), 14, 14));
  auto result = Image::create(Size{14, 14});
  result->addRepresentation(bitmap);
  auto back = BitmapImageRep::imageRepWithData(*result->TIFFRepresentation());
  EXPECT_EQ(back->colorAt(1, 1)->alphaComponent(), 0.0);
  EXPECT_EQ(back->colorAt(0, 0)->alphaComponent(), 1.0);
  EXPECT_NEAR(back->colorAt(7, 7)->greenComponent(), 0.3, 0.003);

  EXPECT_FALSE(BitmapImageRep::imageRepWithData({1, 2, 3}));
  EXPECT_FALSE(Image::imageWithData(std::vector<uint8_t>(8, 0x89)));
}

TEST(ImageTest, DrawingOneImageIntoAnotherScalesWithOperationAndFraction) {
  auto src = Image::create(Size{4, 4});
  src->lockFocus();
  Color::sRGB(1, 0, 0).setFill();
  RectFill(Rect(0, 0, 4, 4));
  src->unlockFocus();

  auto dst = Image::create(Size{14, 14});
  dst->lockFocus();
  src->drawInRect(Rect(0, 0, 14, 14), Rect(), CompositingOperation::SourceOver, 1.0);
  dst->unlockFocus();
  auto rep = std::dynamic_pointer_cast<BitmapImageRep>(dst->representations()[0]);
  EXPECT_EQ(rep->colorAt(0, 0)->alphaComponent(), 1.0);
  EXPECT_EQ(rep->colorAt(13, 13)->redComponent(), 1.0);

  auto half = Image::create(Size{2, 2});
  half->lockFocus();
  src->drawInRect(Rect(0, 0, 2, 2), Rect(), CompositingOperation::SourceOver, 0.5);
  half->unlockFocus();
  auto hrep = half->renderedBitmap();
  EXPECT_NEAR(hrep->colorAt(1, 1)->alphaComponent(), 0.5, 0.01);

  // Destination-out with an opaque source clears the destination.
  dst->lockFocus();
  src->drawInRect(Rect(0, 0, 7, 14), Rect(), CompositingOperation::DestinationOut, 1.0);
  dst->unlockFocus();
  auto cut = dst->renderedBitmap();
  EXPECT_EQ(cut->colorAt(2, 5)->alphaComponent(), 0.0);
  EXPECT_EQ(cut->colorAt(10, 5)->alphaComponent(), 1.0);
}

TEST(ImageTest, EnvelopeSymbolIsDrawnByTheLayer) {
  auto env = Image::imageWithSystemSymbolName("envelope.fill", "Mail");
  ASSERT_TRUE(env);
  EXPECT_TRUE(env->isTemplate());
  EXPECT_EQ(env->accessibilityDescription(), "Mail");
  auto rep = env->renderedBitmap(2.0);
  int opaque = 0;
  for (int y = 0; y < rep->pixelsHigh(); ++y)
    for (int x = 0; x < rep->pixelsWide(); ++x)
      if (rep->colorAt(x, y)->alphaComponent() > 0.5) ++opaque;
  EXPECT_GT(opaque, rep->pixelsWide() * rep->pixelsHigh() / 3);
  EXPECT_FALSE(Image::imageWithSystemSymbolName("no.such.symbol", ""));
}

TEST(ImageTest, PngExportOfADrawnImage) {
  auto dir = std::string(::testing::TempDir());
  auto path = dir + "/uisurfaces-glyph.png";
  auto image = makeGlyph(28, true);
  ASSERT_TRUE(image->writePNG(path, 8.0));
  auto loaded = Image::imageWithContentsOfFile(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->size(), (Size{176, 176}));
  if (const char* keep = std::getenv("MQ_KEEP_PNG")) {
    image->writePNG(std::string(keep) + "/glyph28.png", 8.0);
    makeGlyph(7, false)->writePNG(std::string(keep) + "/glyph7.png", 8.0);
    Image::imageWithSystemSymbolName("envelope.fill", "Mail")->writePNG(std::string(keep) + "/envelope.png", 8.0);
  }
  std::remove(path.c_str());
}
