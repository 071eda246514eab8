// The menu bar extra end to end: the packaged sample bundle's components with
// a test "Marquell" on top, driving "MarquellMenuBar" and reading the status
// bar back through the desktop probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/foundation/Paths.h"
#include "platform/ui/ImageRep.h"
#include "support/CheckBundle.h"
#include "support/HostProcess.h"

namespace {

std::string packagedBundle() {
  std::ifstream in(std::string(MQ_SOURCE_DIR) + "/resources/Resources/main.jsbundle");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(MenuBarE2E, TileUnreadItemPopoverAndNotchAsJavaScriptAndTheUserSeeThem) {
  mqtest::TempDir dir;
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
    const until = async (cond) => {
      for (let i = 0; i < 300 && !cond(); i++) await new Promise((r) => setTimeout(r, 10));
      return cond();
    };

    let items = await D.statusItems();
    check('tile right of the unread item', items.length === 2 && items[0].autosaveName === 'MarquellCalendar' &&
          items[1].autosaveName === 'MarquellUnread', JSON.stringify(items));
    check('tile shows a template glyph', items[0].visible && items[0].isTemplate && items[0].title === '' &&
          items[0].frame && items[0].frame.width === 30, JSON.stringify(items[0]));
    check('unread item hidden', !items[1].visible && items[1].frame === null, JSON.stringify(items[1]));

    M.setMenuBarBadgeCount(120);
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
  const auto lines = host.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "MarquellMenuBar started"), 1) << host.transcript();
  EXPECT_TRUE(host.waitForLine("[menubar] calendar tile is stuck under the notch (x=774 w=30")) << host.transcript();

  // The tile as drawn: 30 x 24 points at scale 2, the glyph's body in accent blue.
  auto bytes = foundation::readFile(png);
  ASSERT_TRUE(bytes);
  auto bitmap = ui::BitmapImageRep::imageRepWithData(std::vector<uint8_t>(bytes->begin(), bytes->end()));
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->pixelsWide(), 60);
  EXPECT_EQ(bitmap->pixelsHigh(), 48);
  auto body = bitmap->colorAt(15, 26);
  ASSERT_TRUE(body);
  EXPECT_NEAR(body->redComponent() * 255, 10, 2);
  EXPECT_NEAR(body->greenComponent() * 255, 132, 2);
  EXPECT_NEAR(body->blueComponent() * 255, 255, 2);
  EXPECT_EQ(bitmap->colorAt(0, 0)->alphaComponent(), 0.0);
}

}  // namespace
