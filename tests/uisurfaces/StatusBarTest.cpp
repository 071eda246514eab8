// The status bar: layout in the menu bar of the first screen, places kept by
// autosave name, hiding and showing, the notch, and clicks on a button.
#include "platform/ui/StatusBar.h"

#include <gtest/gtest.h>

#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/StatusBarButton.h"

using namespace ui;

namespace {

class StatusBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Screen::resetForTesting();
    bar().resetForTesting();
  }
  void TearDown() override {
    bar().resetForTesting();
    Screen::resetForTesting();
  }
  static StatusBar& bar() { return StatusBar::systemStatusBar(); }
  static Rect frameOf(const std::shared_ptr<StatusItem>& item) {
    auto w = item->button()->window();
    return w ? w->frame() : Rect(-1, -1, -1, -1);
  }
  static std::shared_ptr<Image> glyph() {
    return Image::imageWithSize(Size{22, 22}, true, [](const Rect& r) {
      Color::black().setFill();
      RectFill(r);
      return true;
    });
  }
  // A tile (variable length, 22-point image) and an unread item (33 points)
  // right of it, beside 100 points of another application's items.
  void installPair(const std::string& prefix, std::shared_ptr<StatusItem>& tile, std::shared_ptr<StatusItem>& unread) {
    StatusBar::setPreferredPosition(prefix + "Calendar", 20);
    StatusBar::setPreferredPosition(prefix + "Unread", 10);
    tile = bar().statusItemWithLength(kVariableStatusItemLength);
    tile->setAutosaveName(prefix + "Calendar");
    tile->button()->setTitle("");
    tile->button()->setImagePosition(CellImagePosition::ImageOnly);
    tile->button()->setImage(glyph());
    unread = bar().statusItemWithLength(kVariableStatusItemLength);
    unread->setAutosaveName(prefix + "Unread");
    unread->setLength(33.0);
  }
};

struct Recorder : ActionTarget {
  std::vector<std::string> actions;
  ActionSender* lastSender = nullptr;
  bool performAction(const std::string& action, ActionSender* sender) override {
    actions.push_back(action);
    lastSender = sender;
    return true;
  }
  bool respondsToAction(const std::string&) const override { return true; }
};

}  // namespace

TEST_F(StatusBarTest, LaysOutRightToLeftAndHidingAnItemMovesThoseToItsLeft) {
  auto clock = bar().addItemOfOtherApplicationForTesting(100, 0.0);
  std::shared_ptr<StatusItem> tile, unread;
  installPair("LayoutTest", tile, unread);
  // The default screen is 1920 wide with a 24-point menu bar at the top.
  EXPECT_EQ(frameOf(clock), Rect(1820, 1056, 100, 24));
  EXPECT_EQ(frameOf(unread), Rect(1812 - 33, 1056, 33, 24));
  EXPECT_EQ(tile->effectiveWidth(), 30.0);  // 22-point image and 4 points each side
  Rect shown = frameOf(tile);
  EXPECT_EQ(shown, Rect(1779 - 8 - 30, 1056, 30, 24));
  EXPECT_EQ(tile->button()->bounds(), Rect(0, 0, 30, 24));

  unread->setVisible(false);
  EXPECT_EQ(frameOf(tile).minX() - shown.minX(), unread->length() + kStatusItemSpacing);
  EXPECT_FALSE(unread->button()->window()->isVisible());
  unread->setVisible(true);
  EXPECT_EQ(frameOf(tile), shown);

  // A variable-length item follows its content.
  unread->setLength(kVariableStatusItemLength);
  unread->button()->setImagePosition(CellImagePosition::ImageLeft);
  unread->button()->setTitle("1");
  double narrow = unread->effectiveWidth();
  unread->button()->setTitle("1234");
  EXPECT_GT(unread->effectiveWidth(), narrow);
  EXPECT_EQ(frameOf(tile).maxX(), frameOf(unread).minX() - kStatusItemSpacing);
}

TEST_F(StatusBarTest, PlacesAreKeptPerAutosaveNameAndNewItemsGoLeft) {
  auto a = bar().statusItemWithLength(20);
  auto b = bar().statusItemWithLength(20);
  EXPECT_LT(frameOf(b).minX(), frameOf(a).minX());  // the newer one is further left
  b->setAutosaveName("PlaceTestB");
  auto kept = StatusBar::preferredPosition("PlaceTestB");
  ASSERT_TRUE(kept);
  // The user moved B to the right end; a new item named B returns there.
  StatusBar::setPreferredPosition("PlaceTestB", -5);
  bar().removeStatusItem(b);
  auto again = bar().statusItemWithLength(20);
  EXPECT_LT(frameOf(again).minX(), frameOf(a).minX());
  again->setAutosaveName("PlaceTestB");
  EXPECT_GT(frameOf(again).minX(), frameOf(a).minX());
  EXPECT_EQ(bar().items().front(), again);
}

TEST_F(StatusBarTest, ACrowdedBarPushesAnItemUnderTheNotch) {
  // 1512 x 982 with a 200 x 32 notch centred at the top: the areas beside it
  // end at 656 and start at 856.
  Screen::setScreensForTesting({std::make_shared<Screen>(Screen::Description{
      Rect(0, 0, 1512, 982), std::nullopt, 2.0, Size{200, 32}})});
  auto screen = Screen::screens().front();
  ASSERT_TRUE(screen->auxiliaryTopLeftArea() && screen->auxiliaryTopRightArea());
  Rect left = *screen->auxiliaryTopLeftArea(), right = *screen->auxiliaryTopRightArea();
  Rect notch(left.maxX(), left.minY(), right.minX() - left.maxX(), left.height());
  EXPECT_EQ(bar().thickness(), 32.0);

  // Other applications fill the bar from the right up to 930.
  bar().addItemOfOtherApplicationForTesting(1512 - 930, 0.0);
  std::shared_ptr<StatusItem> tile, unread;
  installPair("NotchTest", tile, unread);
  Rect t = frameOf(tile);
  EXPECT_EQ(t.maxY(), 982.0);
  EXPECT_EQ(t.height(), 32.0);
  EXPECT_TRUE(t.intersects(notch)) << t.minX();
  unread->setVisible(false);
  EXPECT_FALSE(frameOf(tile).intersects(notch)) << frameOf(tile).minX();
  EXPECT_EQ(frameOf(tile).minX(), t.minX() + 33 + kStatusItemSpacing);

  // Changing screens lays the bar out again at once.
  Screen::resetForTesting();
  EXPECT_EQ(frameOf(tile).maxY(), 1080.0);
}

TEST_F(StatusBarTest, ClickingTheButtonSendsItsActionToItsTarget) {
  auto item = bar().statusItemWithLength(kVariableStatusItemLength);
  auto target = std::make_shared<Recorder>();
  item->button()->setTarget(target);
  item->button()->setAction("togglePopover:");
  auto window = item->button()->window();
  ASSERT_TRUE(window);
  Application::shared().sendEvent(Event::mouseEvent(EventType::LeftMouseDown, window, Point{5, 5}));
  ASSERT_EQ(target->actions, std::vector<std::string>{"togglePopover:"});
  EXPECT_EQ(target->lastSender, item->button().get());
  EXPECT_TRUE(item->button()->performClick());
  EXPECT_EQ(target->actions.size(), 2u);
  // The target is held weakly.
  target.reset();
  EXPECT_FALSE(item->button()->target());
  // Status windows are not the application's document windows.
  for (const auto& w : Application::shared().windows()) EXPECT_NE(w, window);
}

TEST_F(StatusBarTest, WithoutAScreenNoItemHasAWindow) {
  Screen::setScreensForTesting({});
  auto item = bar().statusItemWithLength(30);
  EXPECT_FALSE(item->button()->window());
  Screen::resetForTesting();
  EXPECT_TRUE(item->button()->window());
}

TEST_F(StatusBarTest, ButtonRendersImageTitleAndAlpha) {
  auto item = bar().statusItemWithLength(40);
  auto button = item->button();
  button->setImage(glyph());
  button->setImagePosition(CellImagePosition::ImageLeft);
  button->setImageScaling(ImageScaling::ProportionallyUpOrDown);
  StringAttributes attrs;
  attrs.font = Font::monospacedDigitSystemFont(11.0, FontWeight::Semibold);
  attrs.foregroundColor = Color::label();
  attrs.kern = -0.1;
  button->setAttributedTitle(AttributedString("\u20095", attrs));
  EXPECT_EQ(button->title(), "\u20095");
  button->setAlphaValue(0.35);
  auto rep = button->render(1.0);
  ASSERT_TRUE(rep);
  // The image (scaled to 18 points) sits at the left, dimmed to 35%.
  auto px = rep->colorAt(8, 12);
  ASSERT_TRUE(px);
  EXPECT_NEAR(px->alphaComponent(), 0.35, 0.01);
  EXPECT_EQ(rep->colorAt(1, 12)->alphaComponent(), 0.0);
  button->setTitle("");
  EXPECT_TRUE(button->attributedTitle().empty());
}

TEST_F(StatusBarTest, AFixedLengthKeepsTheTitleWholeAndShrinksTheImageToMakeRoom) {
  auto item = bar().statusItemWithLength(kVariableStatusItemLength);
  auto button = item->button();
  button->setImage(Image::imageWithSize(Size{14, 14}, false, [](const Rect& r) {
    Color::black().setFill();
    RectFill(r);
    return true;
  }));
  button->setImagePosition(CellImagePosition::ImageLeft);
  button->setImageScaling(ImageScaling::ProportionallyUpOrDown);
  StringAttributes attrs;
  attrs.font = Font::monospacedDigitSystemFont(11.0, FontWeight::Semibold);
  attrs.kern = -0.1;

  // With a length of its own the content is laid out as it needs: 4 points
  // of padding, the image scaled up to 18 points, 2 points before the title.
  button->setAttributedTitle(AttributedString("\u200942", attrs));
  const double thickness = bar().thickness();
  EXPECT_EQ(button->bounds().size.width, button->contentWidth(thickness));
  auto natural = button->layoutContent(button->bounds().size);
  EXPECT_EQ(natural.image, Rect(4, (thickness - 18) / 2, 18, 18));
  EXPECT_EQ(natural.title.minX(), 24);
  EXPECT_EQ(natural.title.maxX(), button->bounds().size.width - 4);

  for (const auto& [text, length] : {std::pair{"7", 33.0}, std::pair{"42", 36.0}, std::pair{"99+", 40.0}}) {
    SCOPED_TRACE(text);
    button->setAttributedTitle(AttributedString(std::string("\u2009") + text, attrs));
    item->setLength(length);
    ASSERT_EQ(button->bounds().size, (Size{length, thickness}));
    auto layout = button->layoutContent(button->bounds().size);
    EXPECT_EQ(layout.title.size, button->attributedTitle().size()) << "the title is never squeezed";
    EXPECT_LE(layout.title.maxX(), length - 1.0);
    EXPECT_GE(layout.title.minX(), layout.image.maxX());
    EXPECT_GE(layout.image.minX(), 1.0);
    EXPECT_DOUBLE_EQ(layout.image.width(), layout.image.height()) << "scaled in proportion";
    EXPECT_LE(layout.image.height(), 18.0);
    EXPECT_GT(layout.image.height(), 10.0);
  }
}
