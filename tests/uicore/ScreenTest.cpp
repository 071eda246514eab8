// Screens: the default headless screen, screens with and without a notch,
// and the screen-parameters notification when tests change them.
#include "platform/ui/Screen.h"

#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "UiTestFixture.h"

using namespace ui;

namespace {

class ScreenTest : public uitest::UiTest {};

TEST_F(ScreenTest, DefaultScreenNotchAndNotification) {
  auto main = Screen::mainScreen();
  ASSERT_TRUE(main);
  EXPECT_EQ(main->frame(), Rect(0, 0, 1920, 1080));
  EXPECT_EQ(main->visibleFrame(), Rect(0, 0, 1920, 1080 - kMenuBarHeight));
  EXPECT_FALSE(main->auxiliaryTopLeftArea());
  EXPECT_EQ(main->backingScaleFactor(), 2);

  int changes = 0;
  foundation::NotificationCenter::defaultCenter().addObserver(
      &changes, kApplicationDidChangeScreenParametersNotification, nullptr, [&](const auto&) { ++changes; });
  Screen::Description notched;
  notched.frame = Rect(0, 0, 1512, 982);
  notched.notch = Size{200, 32};
  Screen::Description external;
  external.frame = Rect(1512, 0, 2560, 1440);
  external.backingScaleFactor = 1;
  Screen::setScreensForTesting({std::make_shared<Screen>(notched), std::make_shared<Screen>(external)});
  EXPECT_EQ(changes, 1);
  auto s = Screen::screens()[0];
  ASSERT_TRUE(s->hasNotch());
  EXPECT_EQ(*s->auxiliaryTopLeftArea(), Rect(0, 950, 656, 32));
  EXPECT_EQ(*s->auxiliaryTopRightArea(), Rect(856, 950, 656, 32));
  EXPECT_EQ(s->visibleFrame(), Rect(0, 0, 1512, 950));  // the menu bar is as tall as the notch
  EXPECT_EQ(s->safeAreaTopInset(), 32);
  EXPECT_FALSE(Screen::screens()[1]->hasNotch());
  // A notch placed off centre; one at the frame's left edge leaves no left strip.
  Screen::Description offCentre = notched;
  offCentre.notchX = 1100;
  auto shifted = std::make_shared<Screen>(offCentre);
  EXPECT_EQ(*shifted->auxiliaryTopLeftArea(), Rect(0, 950, 1100, 32));
  EXPECT_EQ(*shifted->auxiliaryTopRightArea(), Rect(1300, 950, 212, 32));
  offCentre.notchX = 0;
  EXPECT_EQ(std::make_shared<Screen>(offCentre)->auxiliaryTopLeftArea()->width(), 0);

  // The main screen is the key window's screen, else the first.
  EXPECT_EQ(Screen::mainScreen(), s);
  auto w = Window::create(Rect(2000, 100, 300, 200), WindowStyleMaskTitled);
  w->makeKeyAndOrderFront();
  EXPECT_EQ(Screen::mainScreen(), Screen::screens()[1]);

  Screen::resetForTesting();
  EXPECT_EQ(changes, 2);
  foundation::NotificationCenter::defaultCenter().removeObserver(&changes);
}

}  // namespace
