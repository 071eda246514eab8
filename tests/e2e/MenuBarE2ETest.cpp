// The menu bar extra end to end: the packaged sample bundle's components with
// a test "Marquell" on top, driving "MarquellMenuBar" and reading the status
// bar back through the desktop probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/foundation/Paths.h"
#include "platform/ui/AttributedString.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageRep.h"
#include "support/CheckBundle.h"
#include "support/HostProcess.h"

namespace {

// Read from the source tree as text, so the test's checks can be appended to it and both load as a
// single bundle.
std::string packagedBundle() {
  std::ifstream in(std::string(MQ_SOURCE_DIR) + "/resources/Resources/main.jsbundle");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Summed alpha of each pixel column.
std::vector<double> columnInk(const ui::BitmapImageRep& bitmap) {
  // One value per column, summed over every row: a column opaque in all 48 rows of a scale-2 item
  // sums to 48.
  std::vector<double> ink(size_t(bitmap.pixelsWide()), 0.0);
  for (int x = 0; x < bitmap.pixelsWide(); ++x)
    for (int y = 0; y < bitmap.pixelsHigh(); ++y) ink[size_t(x)] += bitmap.colorAt(x, y)->alphaComponent();
  return ink;
}

// A column whose summed alpha is below this counts as holding no ink.
constexpr double kBlank = 0.02;

// The unread item's title for `text`, drawn alone at scale 2 with the item's
// attributes: its ink columns, the blank ones around them left out.
std::vector<double> titleInk(const std::string& text) {
  ui::StringAttributes attrs;
  attrs.font = ui::Font::monospacedDigitSystemFont(11.0, ui::FontWeight::Semibold);
  attrs.foregroundColor = ui::Color::label();
  attrs.kern = -0.1;
  ui::AttributedString title("\u2009" + text, attrs);
  auto image = ui::Image::imageWithSize(ui::Size{80, 24}, false, [&](const ui::Rect&) {
    title.drawInRect(ui::Rect(10, 5, 60, 14));
    return true;
  });
  auto ink = columnInk(*image->renderedBitmap(2.0));
  while (!ink.empty() && ink.back() < kBlank) ink.pop_back();
  auto first = std::find_if(ink.begin(), ink.end(), [](double v) { return v >= kBlank; });
  return std::vector<double>(first, ink.end());
}

// The PNG of the unread item at scale 2 holds the whole title, clear of the
// item's right edge, and the image left of it.
void expectTitleWholeBesideTheImage(const std::string& path, const std::string& text, int length) {
  // length is the item's width in points, so the PNG must be 2 * length by 48 pixels, 24 points at
  // scale 2.
  auto bytes = foundation::readFile(path);
  ASSERT_TRUE(bytes) << path;
  auto bitmap = ui::BitmapImageRep::imageRepWithData(std::vector<uint8_t>(bytes->begin(), bytes->end()));
  ASSERT_TRUE(bitmap);
  ASSERT_EQ(bitmap->pixelsWide(), 2 * length);
  ASSERT_EQ(bitmap->pixelsHigh(), 48);
  auto ink = columnInk(*bitmap);
  auto title = titleInk(text);
  ASSERT_FALSE(title.empty());
  // Scans from the right for the last inked column. The reference title's width then fixes its
  // left edge: left = right - width + 1.
  int right = int(ink.size()) - 1;
  while (right >= 0 && ink[size_t(right)] < kBlank) --right;
  // A title cut off at the edge leaves ink in the last column.
  EXPECT_LT(right, int(ink.size()) - 1) << "the title's ink reaches the item's right edge";
  int left = right - int(title.size()) + 1;
  // At least four columns must lie left of the title for the gap checked below.
  ASSERT_GE(left, 4);
  double drawn = 0, whole = 0;
  for (int x = left; x <= right; ++x) drawn += ink[size_t(x)];
  for (double v : title) whole += v;
  // The same ink as the title alone, with room for where the glyphs fall on the pixels.
  EXPECT_NEAR(drawn / whole, 1.0, 0.05) << "columns " << left << ".." << right;
  // The four columns just before the title must be blank. Everything further left must sum to more
  // than 50 in alpha, and that ink is the image.
  for (int x = left - 4; x < left; ++x) EXPECT_LT(ink[size_t(x)], kBlank) << "the gap before the title, column " << x;
  double image = 0;
  for (int x = 0; x < left - 4; ++x) image += ink[size_t(x)];
  EXPECT_GT(image, 50.0) << "the image left of the title";
}

// The calendar tile sits before the unread item, which stays hidden until a count is set; counts
// above 99 show as "99+". Clicks toggle the 324 x 848 popover, and JavaScript can open and close
// it too. Probe errors come back as coded rejections. Finally, another application's 700-point
// item plus a notched screen push the tile under the notch, which JavaScript hears exactly once.
TEST(MenuBarE2E, TileUnreadItemPopoverAndNotchAsJavaScriptAndTheUserSeeThem) {
  mqtest::TempDir dir;
  // PNG paths are pasted into single-quoted JavaScript strings, so the temporary directory's path
  // must not contain a quote.
  const std::string png = dir.file("tile.png");
  // The sample registers "Marquell" and "MarquellMenuBar"; the test's
  // "Marquell", registered after it, replaces only the first.
  mqtest::makeBundle(dir.path(), packagedBundle() + mqtest::checkBundle(R"JS(
    const D = NativeModules.DesktopProbe;
    const M = NativeModules.MarquellMenuBar;
    const heard = [];
    const emitter = new NativeEventEmitter(M);
    emitter.addListener('MarquellMenuBarEmailStatusClicked', () => heard.push('clicked'));
    emitter.addListener('MarquellMenuBarTileObscured', () => heard.push('obscured'));
    const named = (items, name) => items.find((i) => i.autosaveName === name);
    // The module's methods run on the main queue, as the probe's do: this
    // first answer comes back only after both listeners are counted.
    let items = await D.statusItems();
    check('tile right of the unread item', items.length === 2 && items[0].autosaveName === 'MarquellCalendar' &&
          items[1].autosaveName === 'MarquellUnread', JSON.stringify(items));
    check('tile shows a template glyph', items[0].visible && items[0].isTemplate && items[0].title === '' &&
          items[0].frame && items[0].frame.width === 30, JSON.stringify(items[0]));
    check('unread item hidden', !items[1].visible && items[1].frame === null, JSON.stringify(items[1]));

    // The unread item as drawn at each of its lengths.
    for (const count of [7, 42, 120]) {
      M.setMenuBarBadgeCount(count);
      await D.writeStatusItemPNG('MarquellUnread', ')JS" + dir.path() + R"JS(/unread-' + count + '.png', 2);
    }
    M.setImminentEventFlag(true);
    items = await D.statusItems();
    const unread = named(items, 'MarquellUnread');
    check('count shown', unread.visible && unread.length === 40 && unread.title === '\u200999+' && unread.alpha === 1,
          JSON.stringify(unread));
    check('imminent tile', !named(items, 'MarquellCalendar').isTemplate, JSON.stringify(items));
    await D.writeStatusItemPNG('MarquellCalendar', ')JS" + png + R"JS(', 2);

    check('popover closed at first', !(await D.popover()).shown, 'shown');
    await D.clickStatusItem('MarquellCalendar');
    const pop = await D.popover();
    check('a click opens the popover', pop.shown && pop.width === 324 && pop.height === 848, JSON.stringify(pop));
    await D.clickStatusItem('MarquellCalendar');
    check('a second click closes it', !(await D.popover()).shown, 'still shown');
    M.openPopover();
    check('JavaScript reopens it', (await D.popover()).shown, 'not shown');
    M.closePopover();
    check('and closes it', !(await D.popover()).shown, 'still shown');

    await D.clickStatusItem('MarquellUnread');
    check('unread click heard', await until(() => heard.includes('clicked')), JSON.stringify(heard));
    check('unread item hidden after the click', !named(await D.statusItems(), 'MarquellUnread').visible, 'visible');

    const cases = [
      ['unknown item', () => D.clickStatusItem('Nope'), 'NO_STATUS_ITEM'],
      ['hidden item', () => D.clickStatusItem('MarquellUnread'), 'NOT_ON_SCREEN'],
      ['bad scale', () => D.writeStatusItemPNG('MarquellCalendar', '/tmp/x.png', 0), 'INVALID_ARGUMENT'],
      ['bad width', () => D.addOtherStatusItem(-1, null), 'INVALID_ARGUMENT'],
    ];
    for (const [name, call, code] of cases) {
      const e = await rejection(call());
      check(name, e && e.code === code, e ? e.code + ' ' + e.message : 'resolved');
    }

    // Another application's items push the tile under a notch, with nothing of ours to hide.
    await D.addOtherStatusItem(700, 0);
    await D.setScreens([{frame: {x: 0, y: 0, width: 1512, height: 982}, notch: {x: 656, width: 200, height: 32}}]);
    check('stuck tile heard', await until(() => heard.includes('obscured')), JSON.stringify(heard));
    check('each event once', heard.join() === 'clicked,obscured', JSON.stringify(heard));
  )JS"));
  mqtest::HostProcess host(dir.path());
  mqtest::expectChecksPass(host, 18);
  // The sample's menu bar component must start exactly once even with the test's code appended to
  // the same bundle.
  const auto lines = host.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "MarquellMenuBar started"), 1) << host.transcript();
  // The notch spans x 656 to 856 on the 1512-wide screen. The tile's frame at x 774, 30 wide, ends
  // at 804, inside it.
  EXPECT_TRUE(host.waitForLine("[menubar] calendar tile is stuck under the notch (x=774 w=30")) << host.transcript();

  // The tile as drawn: 30 x 24 points at scale 2, the glyph's body in accent blue.
  auto bytes = foundation::readFile(png);
  ASSERT_TRUE(bytes);
  auto bitmap = ui::BitmapImageRep::imageRepWithData(std::vector<uint8_t>(bytes->begin(), bytes->end()));
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->pixelsWide(), 60);
  EXPECT_EQ(bitmap->pixelsHigh(), 48);
  // Pixel (15, 26) falls in the glyph's body. The corner (0, 0) lies outside it and must be fully
  // transparent.
  auto body = bitmap->colorAt(15, 26);
  ASSERT_TRUE(body);
  EXPECT_NEAR(body->redComponent() * 255, 10, 2);
  EXPECT_NEAR(body->greenComponent() * 255, 132, 2);
  EXPECT_NEAR(body->blueComponent() * 255, 255, 2);
  EXPECT_EQ(bitmap->colorAt(0, 0)->alphaComponent(), 0.0);

  // Widths in points grow with the text: 33 for "7", 36 for "42" and 40 for 120, which shows as
  // "99+". SCOPED_TRACE tags each failure with its count.
  for (const auto& [count, text, length] : {std::tuple{7, "7", 33}, std::tuple{42, "42", 36}, std::tuple{120, "99+", 40}}) {
    SCOPED_TRACE(count);
    expectTitleWholeBesideTheImage(dir.file("unread-" + std::to_string(count) + ".png"), text, length);
  }
}

}  // namespace
