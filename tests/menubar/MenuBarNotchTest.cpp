// The unread item giving way to the calendar tile beside a notch: a 1512 x 982
// screen whose 200-point notch spans x 656 to 856 under a 32-point menu bar,
// with another application's items of a chosen width at the bar's right end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MenuBarTestFixture.h"
#include "platform/foundation/SystemLog.h"

using menubartest::MenuBarTest;

namespace {

const std::string kHideLine =
    "[menubar] calendar tile is under the notch (x=833 w=30, notch [656..856]) \u2014 hiding the unread item to "
    "reclaim 41pt.";

class MenuBarNotchTest : public MenuBarTest {
 protected:
  void SetUp() override {
    MenuBarTest::SetUp();
    ui::Screen::setScreensForTesting({notchedScreen()});
  }
  static std::shared_ptr<ui::Screen> notchedScreen() {
    ui::Screen::Description d;
    d.frame = ui::Rect(0, 0, 1512, 982);
    d.notch = ui::Size{200, 32};
    return std::make_shared<ui::Screen>(d);
  }
  // Another application's items, `width` points at the right end of the bar.
  void otherItems(double width) {
    others_ = ui::StatusBar::systemStatusBar().addItemOfOtherApplicationForTesting(width, 0.0);
  }
  // Gives the unread item a place between the tile and the bar's right end.
  static void unreadRightOfTile() {
    ui::StatusBar::setPreferredPosition("MarquellUnread", 0.5);
    ui::StatusBar::setPreferredPosition("MarquellCalendar", 0.7);
  }
  std::vector<std::string> menubarLines() const {
    std::vector<std::string> out;
    for (const auto& line : log_.lines())
      if (line.rfind("[menubar]", 0) == 0) out.push_back(line);
    return out;
  }
  void activate() { ui::Application::shared().activateIgnoringOtherApps(true); }

  foundation::SystemLogCapture log_;
  std::shared_ptr<ui::StatusItem> others_;
};

TEST_F(MenuBarNotchTest, HidesTheUnreadItemWhenThatFreesTheTileAndKeepsItHiddenOnRecheck) {
  otherItems(600);
  unreadRightOfTile();
  controller_->installStatusItem();
  controller_->setMenuBarBadgeCount(5);
  EXPECT_EQ(frameOf(tile()), ui::Rect(833, 950, 30, 32));
  EXPECT_TRUE(menubarLines().empty());
  advance(0.349);
  EXPECT_TRUE(menubarLines().empty());
  advance(0.001);
  EXPECT_EQ(menubarLines(), std::vector<std::string>{kHideLine});
  EXPECT_TRUE(controller_->emailNotchSuppressed());
  EXPECT_FALSE(unread()->isVisible());
  EXPECT_EQ(frameOf(tile()), ui::Rect(874, 950, 30, 32));
  // The rechecks that follow see that moving back would meet the notch again.
  advance(5.0);
  EXPECT_EQ(menubarLines(), std::vector<std::string>{kHideLine});
  EXPECT_FALSE(unread()->isVisible());
  EXPECT_FALSE(controller_->obscuredNotified());

  // Counts still change while the item is hidden.
  controller_->setMenuBarBadgeCount(120);
  EXPECT_EQ(unread()->length(), 40.0);
  EXPECT_FALSE(unread()->isVisible());

  // Under the notch again while suppressed: nothing is logged or raised.
  others_->setLength(650);
  activate();
  EXPECT_EQ(menubarLines().size(), 1u);
  EXPECT_FALSE(controller_->obscuredNotified());
}

TEST_F(MenuBarNotchTest, RestoresTheUnreadItemWhenThereIsRoomAgain) {
  otherItems(600);
  unreadRightOfTile();
  controller_->installStatusItem();
  controller_->setMenuBarBadgeCount(5);
  advance(0.35);
  ASSERT_TRUE(controller_->emailNotchSuppressed());
  log_.clear();
  ui::StatusBar::systemStatusBar().removeStatusItem(others_);
  // Activation checks at once, without the delay.
  activate();
  EXPECT_EQ(menubarLines(),
            std::vector<std::string>{"[menubar] room again (tile x=1482) \u2014 restoring the unread item."});
  EXPECT_FALSE(controller_->emailNotchSuppressed());
  EXPECT_TRUE(unread()->isVisible());
  advance(0.35);
  EXPECT_EQ(menubarLines().size(), 1u);
}

TEST_F(MenuBarNotchTest, AScreenWithoutANotchShowsASuppressedItemAgainSilently) {
  otherItems(600);
  unreadRightOfTile();
  controller_->installStatusItem();
  controller_->setMenuBarBadgeCount(5);
  advance(0.35);
  ASSERT_FALSE(unread()->isVisible());
  log_.clear();
  ui::Screen::resetForTesting();  // a screen change checks at once
  EXPECT_FALSE(controller_->emailNotchSuppressed());
  EXPECT_TRUE(unread()->isVisible());
  advance(2.0);
  EXPECT_TRUE(menubarLines().empty());
}

TEST_F(MenuBarNotchTest, WithNothingToHideTheTileIsStuckAndJavaScriptIsToldOnce) {
  otherItems(700);
  controller_->installStatusItem();
  EXPECT_EQ(frameOf(tile()), ui::Rect(774, 950, 30, 32));
  advance(0.35);
  const std::string stuck =
      "[menubar] calendar tile is stuck under the notch (x=774 w=30, notch [656..856]); reclaiming our own slot "
      "would only reach x=774. The menu bar is full.";
  EXPECT_EQ(menubarLines(), std::vector<std::string>{stuck});
  EXPECT_TRUE(controller_->obscuredNotified());
  EXPECT_TRUE(MarquellMenuBarModule::pendingTileObscured());
  EXPECT_FALSE(unread()->isVisible());

  // Later stuck states log again but raise nothing more.
  MarquellMenuBarModule::resetPendingForTesting();
  activate();
  EXPECT_EQ(menubarLines(), (std::vector<std::string>{stuck, stuck}));
  EXPECT_FALSE(MarquellMenuBarModule::pendingTileObscured());
}

TEST_F(MenuBarNotchTest, AnUnreadItemLeftOfTheTileIsNotHiddenForNothing) {
  // By default the unread item, made second, stands left of the tile: hiding
  // it would not move the tile.
  otherItems(700);
  controller_->installStatusItem();
  controller_->setMenuBarBadgeCount(5);
  EXPECT_EQ(frameOf(tile()), ui::Rect(774, 950, 30, 32));
  advance(0.35);
  EXPECT_TRUE(unread()->isVisible());
  EXPECT_FALSE(controller_->emailNotchSuppressed());
  // Two checks were due (installation, then the count): each logs.
  ASSERT_EQ(menubarLines().size(), 2u);
  EXPECT_NE(menubarLines()[0].find("is stuck under the notch (x=774 w=30"), std::string::npos);
  EXPECT_NE(menubarLines()[0].find("would only reach x=774."), std::string::npos);
  EXPECT_TRUE(MarquellMenuBarModule::pendingTileObscured());
}

TEST_F(MenuBarNotchTest, HidingTooLittleIsStuckTooWithTheFartherReach) {
  // The tile would still touch the notch after moving 41 points right.
  otherItems(640);
  unreadRightOfTile();
  controller_->installStatusItem();
  controller_->setMenuBarBadgeCount(5);
  EXPECT_EQ(frameOf(tile()), ui::Rect(793, 950, 30, 32));
  advance(0.35);
  const std::string stuck =
      "[menubar] calendar tile is stuck under the notch (x=793 w=30, notch [656..856]); reclaiming our own slot "
      "would only reach x=834. The menu bar is full.";
  // Two checks were due (installation, then the count): each logs.
  EXPECT_EQ(menubarLines(), (std::vector<std::string>{stuck, stuck}));
  EXPECT_TRUE(unread()->isVisible());
}

TEST_F(MenuBarNotchTest, ATileClearOfTheNotchChangesNothing) {
  otherItems(100);
  unreadRightOfTile();
  controller_->installStatusItem();
  controller_->setMenuBarBadgeCount(5);
  advance(1.0);
  activate();
  EXPECT_TRUE(menubarLines().empty());
  EXPECT_TRUE(unread()->isVisible());
  EXPECT_FALSE(controller_->obscuredNotified());
}

}  // namespace
