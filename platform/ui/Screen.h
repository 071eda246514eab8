#pragma once
// Screens: frame and visible frame in global screen coordinates (origin at
// the bottom left of the first screen), the two auxiliary top areas left and
// right of a camera housing (the notch), and the backing scale factor.
// A headless run has one default screen; tests set their own list, which
// posts the did-change-screen-parameters notification. Main thread only.
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/Geometry.h"

namespace ui {

// Height of the menu bar of the default screen and of screens made without
// an explicit visible frame.
inline constexpr double kMenuBarHeight = 24.0;

class Screen {
 public:
  struct Description {
    Rect frame;
    // Defaults to the frame less the menu bar (or less the notch's height
    // when a notch is given).
    std::optional<Rect> visibleFrame;
    double backingScaleFactor = 2.0;
    // Width and height of the notch at the top of the frame; none for a
    // screen without one.
    std::optional<Size> notch;
    // The notch's left edge, relative to the frame's left edge; none: the
    // notch is centred.
    std::optional<double> notchX = std::nullopt;
  };

  explicit Screen(Description description);

  const Rect& frame() const { return frame_; }
  const Rect& visibleFrame() const { return visibleFrame_; }
  double backingScaleFactor() const { return scale_; }
  bool hasNotch() const { return auxiliaryTopLeftArea_.has_value(); }
  // The top strips left and right of the notch; none without a notch.
  std::optional<Rect> auxiliaryTopLeftArea() const { return auxiliaryTopLeftArea_; }
  std::optional<Rect> auxiliaryTopRightArea() const { return auxiliaryTopRightArea_; }
  // Height of the area at the top hidden by the notch (0 without one).
  double safeAreaTopInset() const { return safeTop_; }

  // The first screen holds the menu bar.
  static std::vector<std::shared_ptr<Screen>> screens();
  // The screen of the key window, or the first screen; none when there are
  // no screens.
  static std::shared_ptr<Screen> mainScreen();
  // 1920 × 1080 points, scale 2, menu bar of kMenuBarHeight, no notch.
  static std::shared_ptr<Screen> makeDefault();

  // Replaces the screen list and posts
  // kApplicationDidChangeScreenParametersNotification. An empty list models
  // a machine with no display. For tests.
  static void setScreensForTesting(std::vector<std::shared_ptr<Screen>> screens);
  // Back to the one default screen (posts the notification too).
  static void resetForTesting();

 private:
  Rect frame_, visibleFrame_;
  double scale_;
  std::optional<Rect> auxiliaryTopLeftArea_, auxiliaryTopRightArea_;
  double safeTop_ = 0;
};

}  // namespace ui
