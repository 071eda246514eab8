// The PDF component's view against real documents drawn with Cairo: every
// source form, the identity key, the layout numbers, the colours, and pixels
// of the rendered view.
#include "MQPdfKitView.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "MQPdfKitViewManager.h"
#include "pdf/PdfFixtures.h"
#include "platform/foundation/Base64.h"
#include "platform/ui/FileURL.h"
#include "platform/ui/ViewDrawing.h"
#include "reactnative/RCTModuleRegistry.h"
#include "support/HostProcess.h"

namespace {

using pdftest::Rgb;

// Each test gets a fresh temporary folder holding four real PDFs: one page, three pages (red, then
// blue, then blue again, since the last colour repeats), ten pages, and three pages under a file
// name containing a space.
class PdfKitViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    one = dir.file("one.pdf");
    three = dir.file("three.pdf");
    ten = dir.file("ten.pdf");
    spaced = dir.file("with space.pdf");
    pdftest::writePdf(one, 1);
    pdftest::writePdf(three, 3, {{1, 0, 0}, {0, 0, 1}});
    pdftest::writePdf(ten, 10);
    pdftest::writePdf(spaced, 3);
  }

  static std::string base64Of(const std::string& path) { return foundation::base64Encode(pdftest::readFile(path)); }
  // Returns -1 when the PDF view holds no document, so each case can state "no document" as a page
  // count.
  static int pages(const MQPdfKitView& view) {
    auto doc = view.pdfView()->document();
    return doc ? doc->pageCount() : -1;
  }

  mqtest::TempDir dir{"mqpdf"};
  std::string one, three, ten, spaced;
};

TEST_F(PdfKitViewTest, OpensFileUrlsAndPathsAndNothingElse) {
  // A FIFO, a folder and a text file, each named like a PDF, so the extension alone never decides.
  // The FIFO must be refused without being opened for reading, or this test would hang.
  ASSERT_EQ(::mkfifo(dir.file("fifo.pdf").c_str(), 0600), 0);
  ::mkdir(dir.file("folder.pdf").c_str(), 0700);
  std::ofstream(dir.file("notes.pdf")) << "not a PDF at all";

  struct Case {
    std::string uri;
    int pages;  // -1: no document
  } cases[] = {
      {three, 3},
      {ui::fileURLWithPath(three), 3},
      {spaced, 3},
      {ui::fileURLWithPath(spaced), 3},
      {"https://example.com/three.pdf", -1},
      {dir.file("missing.pdf"), -1},
      {dir.file("notes.pdf"), -1},
      {dir.file("folder.pdf"), -1},
      {dir.file("fifo.pdf"), -1},  // would block a reader for ever
      {ui::fileURLWithPath(dir.file("fifo.pdf")), -1},
  };
  for (const auto& c : cases) {
    // A fresh view for every case, so a key recorded by an earlier case cannot suppress this load.
    auto view = MQPdfKitView::create(ui::Rect(0, 0, 600, 400));
    view->setSourceUri(c.uri);
    EXPECT_EQ(pages(*view), c.pages) << c.uri;
    // The key is "uri:" plus the exact string, even when nothing opened. A failed source is
    // therefore recorded too, and the next test relies on that.
    EXPECT_EQ(view->loadedSourceKey(), "uri:" + c.uri);
  }

  // A relative path is taken from the current folder.
  auto view = MQPdfKitView::create();
  // getcwd with a null buffer allocates its result, which is freed below. The folder is restored
  // before any EXPECT, so a failure here does not leave later tests running inside the temporary
  // folder.
  char* cwd = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  view->setSourceUri("with space.pdf");
  ASSERT_EQ(::chdir(cwd), 0);
  free(cwd);
  EXPECT_EQ(pages(*view), 3);
}

TEST_F(PdfKitViewTest, TheSourceKeyDecidesWhenADocumentIsOpened) {
  auto view = MQPdfKitView::create(ui::Rect(0, 0, 600, 400));
  EXPECT_EQ(view->pdfView()->document(), nullptr);
  // Before any source is set, the key is an empty optional, not an empty string.
  EXPECT_FALSE(view->loadedSourceKey());

  view->setSourceBase64(base64Of(ten));
  EXPECT_EQ(pages(*view), 10);
  view->setSourceUri(three);
  // The URI wins even though the payload was set first and is still set.
  EXPECT_EQ(pages(*view), 3) << "the URI takes precedence over the payload";
  auto fromPath = view->pdfView()->document();
  view->setSourceUri(three);
  EXPECT_EQ(view->pdfView()->document(), fromPath) << "the same key opens nothing";
  // The same file is reached through its file URL, but the key is compared as text, so the
  // document is opened again.
  view->setSourceUri(ui::fileURLWithPath(three));
  EXPECT_NE(view->pdfView()->document(), fromPath) << "a path and its file URL are different keys";
  // An empty URI counts as no URI. The payload, which is still set, becomes the source again, and
  // its key differs from the URI key, so it is reopened.
  view->setSourceUri("");
  EXPECT_EQ(pages(*view), 10) << "with the URI gone the payload shows";
  view->setSourceUri(std::nullopt);
  view->setSourceBase64(std::nullopt);
  // With no source at all, the last document stays on screen rather than being cleared.
  EXPECT_EQ(pages(*view), 10) << "emptying both sources keeps the document";
  view->setSourceBase64("");
  EXPECT_EQ(pages(*view), 10);

  // A source without a document is recorded, so setting it again tries nothing.
  view->setSourceUri(dir.file("missing.pdf"));
  EXPECT_EQ(view->pdfView()->document(), nullptr);
  // The file now exists, but the requested key equals the recorded one, so nothing is tried and
  // the view stays empty.
  pdftest::writePdf(dir.file("missing.pdf"), 1);
  view->setSourceUri(dir.file("missing.pdf"));
  EXPECT_EQ(view->pdfView()->document(), nullptr);
}

TEST_F(PdfKitViewTest, PayloadsAreDecodedOnlyWhenTheirKeyChanges) {
  auto view = MQPdfKitView::create(ui::Rect(0, 0, 600, 400));
  const std::string payload = base64Of(three);
  view->setSourceBase64(payload);
  auto first = view->pdfView()->document();
  ASSERT_NE(first, nullptr);
  // A separate string with equal content shows that the match is made on the key, not on the
  // string object.
  view->setSourceBase64(std::string(payload));
  EXPECT_EQ(view->pdfView()->document(), first) << "the same payload again is not decoded again";

  // Two payloads of one length whose first and last 32 characters agree: the
  // second is a different document and must be the one shown.
  pdftest::writePdf(dir.file("a.pdf"), 2, {{1, 0, 0}}, 300, 400, "first-doc");
  // Both titles are nine characters long, so Cairo's output for the two files has equal length.
  // The ASSERTs below confirm that the case is really the one intended.
  pdftest::writePdf(dir.file("b.pdf"), 2, {{1, 0, 0}}, 300, 400, "other-doc");
  const std::string a = base64Of(dir.file("a.pdf")), b = base64Of(dir.file("b.pdf"));
  ASSERT_EQ(a.size(), b.size());
  ASSERT_NE(a, b);
  ASSERT_EQ(a.substr(0, 32), b.substr(0, 32));
  ASSERT_EQ(a.substr(a.size() - 32), b.substr(b.size() - 32));
  view->setSourceBase64(a);
  auto shownA = view->pdfView()->document();
  view->setSourceBase64(b);
  EXPECT_NE(view->pdfView()->document(), shownA);
  // The keys differ even though the length and both 32-character ends agree, so the key must
  // depend on more than those parts.
  EXPECT_NE(MQPdfKitView::sourceKeyForBase64(a), MQPdfKitView::sourceKeyForBase64(b));

  struct Case {
    std::string payload;
    int pages;
  } cases[] = {
      {payload, 3},
      {payload.substr(0, 40) + "\n" + payload.substr(40), -1},       // a line break
      {"data:application/pdf;base64," + payload, -1},                // a data-URL prefix
      {foundation::base64Encode(std::string("plain text")), -1},     // bytes that are no PDF
      {"%%%%", -1},
  };
  for (const auto& c : cases) {
    auto fresh = MQPdfKitView::create();
    fresh->setSourceBase64(c.payload);
    EXPECT_EQ(pages(*fresh), c.pages) << c.payload.substr(0, 48);
  }
  // No payload and an empty payload both give an empty key, which matches the earlier check that
  // emptying the sources keeps the document.
  EXPECT_EQ(MQPdfKitView::sourceKeyForBase64(std::nullopt), "");
  EXPECT_EQ(MQPdfKitView::sourceKeyForBase64(""), "");
  // rfind from position 0 is a starts-with test. The key starts with the kind, the length 4, then
  // the leading and trailing characters (here the whole payload each time), and more text follows
  // the last colon.
  EXPECT_EQ(MQPdfKitView::sourceKeyForBase64("QUJD").rfind("base64:4:QUJD:QUJD:", 0), 0u);
}

TEST_F(PdfKitViewTest, LaysOutTheThumbnailColumnAndThePdfView) {
  struct Case {
    double width, height;
    std::string source;
    // The size of the thumbnail view inside the scroll view; pdfWidth is the width expected for
    // the PDF view.
    ui::Size column;
    double pdfWidth;
  } cases[] = {
      {800, 600, "", {112, 600}, 687},
      {800, 600, "three", {112, 600}, 687},
      {800, 600, "ten", {112, 1180}, 687},
      {800, 1300, "ten", {112, 1300}, 687},
      {113, 600, "one", {112, 600}, 0},
      {50, 600, "one", {112, 600}, 0},
      {114, 600, "one", {112, 600}, 1},
  };
  for (const auto& c : cases) {
    auto view = MQPdfKitView::create();
    view->setFrame(ui::Rect(0, 0, c.width, c.height));
    if (c.source == "three") view->setSourceUri(three);
    if (c.source == "ten") view->setSourceUri(ten);
    if (c.source == "one") view->setSourceUri(one);
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.source);
    // The scroll view is always 112 wide and as tall as the component, whatever the document.
    EXPECT_EQ(view->thumbnailScrollView()->frame(), ui::Rect(0, 0, 112, c.height));
    // The PDF view starts at x 113, leaving a one-point gap at 112, and takes the rest of the
    // width: 800 - 113 = 687, and 114 gives 1. Both 113 and 50 give 0, so the width is clamped at
    // zero and never goes negative.
    EXPECT_EQ(view->pdfView()->frame(), ui::Rect(113, 0, c.pdfWidth, c.height));
    // The column is the taller of the view and 118 points per page. Three pages need 354, so 600
    // is used; ten pages give 1180; a 1300-tall view beats 1180.
    EXPECT_EQ(view->thumbnailView()->frame().size, c.column);
    // View y grows upward, so a 1180-tall column in a 600-tall view sits at y = -580, which keeps
    // the first thumbnail at the top of the scroll view.
    EXPECT_EQ(view->thumbnailView()->frame().maxY(), c.height) << "the column shows its top";
  }

  // The column grows when a longer document arrives in a view already sized.
  auto view = MQPdfKitView::create(ui::Rect(0, 0, 800, 600));
  view->setSourceUri(three);
  EXPECT_EQ(view->thumbnailView()->frame().size, ui::Size(112, 600));
  // Loading a longer document re-lays out the column at once, without a new frame being set.
  view->setSourceUri(ten);
  EXPECT_EQ(view->thumbnailView()->frame().size, ui::Size(112, 1180));
}

TEST_F(PdfKitViewTest, ColoursFromHexAndTheirFallback) {
  const ui::Color expected = ui::Color::calibratedRGB(0x2b / 255.0, 0x4c / 255.0, 0xd9 / 255.0, 1.0);
  // Surrounding whitespace is trimmed, letter case is ignored, and one leading # is optional.
  for (const char* text : {"#2b4cd9", "2B4CD9", "  #2b4Cd9\n", "\t2b4cd9 "}) {
    EXPECT_EQ(MQPdfKitView::colorFromHex(std::string(text)), expected) << text;
  }
  // Exactly six hex digits are required. Three-digit shorthand, eight digits with alpha, a doubled
  // #, a space after the #, an empty string and non-hex letters all give none.
  for (const char* text : {"#abc", "##2b4cd9", "", "#", "2b4cd9ff", "# 2b4cd9", "zzzzzz"}) {
    EXPECT_EQ(MQPdfKitView::colorFromHex(std::string(text)), std::nullopt) << text;
  }
  EXPECT_EQ(MQPdfKitView::colorFromHex(std::nullopt), std::nullopt);

  auto view = MQPdfKitView::create();
  EXPECT_EQ(view->backgroundColor(), "#2b2b2b");
  // The default string is reported but not pushed to the layer, whose colour stays transparent
  // until setBackgroundColor runs.
  EXPECT_EQ(view->layer()->backgroundColor.alpha, 0) << "the initial colour is only stored";
  EXPECT_EQ(view->pdfView()->backgroundColor(), ui::Color::calibratedWhite(0.16, 1.0));
  view->setBackgroundColor("#2b4cd9");
  EXPECT_EQ(view->pdfView()->backgroundColor(), expected);
  EXPECT_EQ(view->layer()->backgroundColor, (ui::LayerColor{0x2b / 255.0, 0x4c / 255.0, 0xd9 / 255.0, 1.0}));
  // The thumbnail column keeps its own 0.14 grey whatever colour the component is given.
  EXPECT_EQ(view->thumbnailView()->backgroundColor(), ui::Color::calibratedWhite(0.14, 1.0));
  view->setBackgroundColor(std::nullopt);
  EXPECT_EQ(view->pdfView()->backgroundColor(), ui::Color::calibratedWhite(0.16, 1.0));
  // Reading the red channel of a grey gives the single value used for all three layer channels.
  const double w = ui::Color::calibratedWhite(0.16, 1.0).redComponent();
  EXPECT_EQ(view->layer()->backgroundColor, (ui::LayerColor{w, w, w, 1.0}));
}

TEST_F(PdfKitViewTest, DrawsRealPagesAndThumbnails) {
  auto view = MQPdfKitView::create(ui::Rect(0, 0, 600, 500));
  // Green is chosen so that gaps and margins stand out from the red and blue pages and from the
  // grey column.
  view->setBackgroundColor("#00ff00");
  view->setSourceUri(three);  // red, then blue pages, 300 x 400 pt
  auto bitmap = ui::renderView(*view);
  ASSERT_NE(bitmap, nullptr);
  // Each channel may differ by less than 0.02. A missing colour counts as a mismatch.
  auto near = [](std::optional<ui::Color> c, Rgb want) {
    return c && std::abs(c->redComponent() - want.r) < 0.02 && std::abs(c->greenComponent() - want.g) < 0.02 &&
           std::abs(c->blueComponent() - want.b) < 0.02;
  };
  // Pixel rows count from the top. Thumbnail slots are 118 pt; each page is
  // fitted into 76 x 98 and centred in its slot.
  auto first = view->thumbnailView()->thumbnailRect(0);
  auto second = view->thumbnailView()->thumbnailRect(1);
  // View y counts upward while bitmap rows count downward, hence the 500 - midY row.
  EXPECT_TRUE(near(bitmap->colorAt(int(first.midX()), int(500 - first.midY())), {1, 0, 0}));
  EXPECT_TRUE(near(bitmap->colorAt(int(second.midX()), int(500 - second.midY())), {0, 0, 1}));
  const double column = 0.14;
  // At (2, 2) no thumbnail is drawn: a 98-tall page in a 118 slot leaves (118 - 98) / 2 = 10
  // points above it, and a 76-wide page in the 112 column leaves 18 points at each side.
  EXPECT_TRUE(near(bitmap->colorAt(2, 2), {column, column, column})) << "the column's own background";
  // Column x = 112 is the one-point gap between the column and the PDF view.
  EXPECT_TRUE(near(bitmap->colorAt(112, 250), {0, 1, 0})) << "the gap shows the component's background";
  // The PDF view scales the first page to its width, at the top.
  EXPECT_TRUE(near(bitmap->colorAt(113 + 487 / 2, 30), {1, 0, 0}));
  // x = 115 is two points into the PDF view, in its margin around the page. The PDF view took the
  // component's green in setBackgroundColor.
  EXPECT_TRUE(near(bitmap->colorAt(113 + 2, 250), {0, 1, 0})) << "the PDF view's margin shows its background";
}

TEST(PdfKitViewManagerTest, MakesTheViewAndDeclaresThreeStringProperties) {
  rn::RCTModuleRegistry registry;
  // The registry creates modules by name; the module is used here through its view-manager
  // interface.
  auto manager = std::dynamic_pointer_cast<rn::RCTViewManager>(registry.moduleForName("MQPdfKitView"));
  ASSERT_NE(manager, nullptr);
  auto view = std::dynamic_pointer_cast<MQPdfKitView>(manager->view());
  ASSERT_NE(view, nullptr);
  // The manager makes the view with an empty frame, and layout sets it later.
  EXPECT_EQ(view->frame(), ui::Rect());
  const auto* props = rn::RCTFindViewProps("MQPdfKitView");
  ASSERT_NE(props, nullptr);
  std::vector<std::string> names;
  for (const auto& p : *props) {
    names.push_back(p.name);
    EXPECT_EQ(p.type, "NSString");
  }
  // The order is fixed because the next lines reach backgroundColor by index 2.
  EXPECT_EQ(names, (std::vector<std::string>{"sourceUri", "sourceBase64", "backgroundColor"}));
  // JavaScript's null reaches the view as none.
  (*props)[2].set(*view, rn::Value("#102030"));
  (*props)[2].set(*view, rn::Value::null());
  EXPECT_EQ(view->backgroundColor(), std::nullopt);
  // Once the colour is cleared, the PDF view falls back to its 0.16 grey.
  EXPECT_EQ(view->pdfView()->backgroundColor(), ui::Color::calibratedWhite(0.16, 1.0));
}

}  // namespace
