/*
 * Keeps the process-wide screen list and works out each screen's geometry from its description:
 * the visible frame, the top safe-area inset and the strips beside a notch. The list is made on
 * first use with one default screen. setScreensForTesting replaces the list and posts the
 * screen-parameters notification, so observers such as the status bar lay out again. mainScreen
 * prefers the key window's screen to the first one.
 */
#include "platform/ui/Screen.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace ui {

namespace {
std::vector<std::shared_ptr<Screen>>& screenList() {
  // Allocated and never deleted, so the list stays usable during static destruction.
  static auto* list = new std::vector<std::shared_ptr<Screen>>{Screen::makeDefault()};
  return *list;
}
}  // namespace

Screen::Screen(Description d) : frame_(d.frame), scale_(d.backingScaleFactor) {
  double menuBar = kMenuBarHeight;
  // A notch with zero width or height counts as none: the menu bar stays kMenuBarHeight, safeTop_
  // stays 0 and hasNotch() is false.
  if (d.notch && d.notch->width > 0 && d.notch->height > 0) {
    // The menu bar grows to the notch's height; the strips beside the notch
    // are the auxiliary areas.
    menuBar = std::max(menuBar, d.notch->height);
    safeTop_ = d.notch->height;
    // Example: a frame 1512 wide at x 0 with a 200-wide notch and no notchX gives notchLeft 656
    // and notchRight 856, so the strips are 0–656 and 856–1512.
    double notchLeft = d.notchX ? frame_.minX() + *d.notchX : frame_.midX() - d.notch->width / 2;
    double notchRight = notchLeft + d.notch->width;
    double y = frame_.maxY() - d.notch->height;
    auxiliaryTopLeftArea_ = Rect(frame_.minX(), y, notchLeft - frame_.minX(), d.notch->height);
    auxiliaryTopRightArea_ = Rect(notchRight, y, frame_.maxX() - notchRight, d.notch->height);
  }
  // The menu bar comes off the top only. The default 1920 × 1080 frame gives a visible frame 1056
  // high at the same origin.
  visibleFrame_ = d.visibleFrame ? *d.visibleFrame
                                 : Rect(frame_.minX(), frame_.minY(), frame_.width(), frame_.height() - menuBar);
}

std::vector<std::shared_ptr<Screen>> Screen::screens() { return screenList(); }

std::shared_ptr<Screen> Screen::mainScreen() {
  const auto& list = screenList();
  if (list.empty()) return nullptr;
  // A key window that reports no screen falls back to the first screen in the list.
  if (auto key = Application::shared().keyWindow()) {
    if (auto s = key->screen()) return s;
  }
  return list.front();
}

std::shared_ptr<Screen> Screen::makeDefault() {
  Description d;
  d.frame = Rect(0, 0, 1920, 1080);
  return std::make_shared<Screen>(d);
}

void Screen::setScreensForTesting(std::vector<std::shared_ptr<Screen>> screens) {
  screenList() = std::move(screens);
  foundation::NotificationCenter::defaultCenter().post(kApplicationDidChangeScreenParametersNotification,
                                                       &Application::shared());
}

void Screen::resetForTesting() { setScreensForTesting({makeDefault()}); }

}  // namespace ui
