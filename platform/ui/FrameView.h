#pragma once
// The view at the top of a window's view tree: it spans the whole frame and
// holds the content view and, for a titled window, the close, miniaturize
// and zoom buttons at the left of the title bar. The buttons are laid out
// again whenever the window's size or style changes. Its next responder is
// the window. Main thread only.
#include <memory>

#include "platform/ui/View.h"

namespace ui {

class Window;
enum class WindowButton;

// A title-bar button: a release of the left button inside it performs the
// window's close, miniaturise or zoom.
class TitleBarButton : public View {
 public:
  TitleBarButton(WindowButton kind, Rect frame);
  std::string className() const override { return "NSButton"; }
  WindowButton kind() const { return kind_; }
  void mouseDown(const std::shared_ptr<Event>& event) override {}
  void mouseUp(const std::shared_ptr<Event>& event) override;

 private:
  WindowButton kind_;
};

class FrameView : public View {
 public:
  // Buttons are 14 × 16 points, 20 points apart from x = 7, centred in the
  // title bar.
  static constexpr double kButtonWidth = 14, kButtonHeight = 16, kButtonLeft = 7, kButtonSpacing = 20;

  explicit FrameView(Rect frame) : View(frame) {}
  std::string className() const override { return "NSFrameView"; }

  std::shared_ptr<TitleBarButton> button(WindowButton kind) const;
  // Puts the buttons (creating them for a titled window, removing them
  // otherwise) at their standard places for the current size.
  void layoutButtons(bool titled);
  std::shared_ptr<Responder> nextResponder() const override;

  void setOwner(const std::shared_ptr<Window>& window) { owner_ = window; }

 private:
  std::shared_ptr<TitleBarButton> buttons_[3];
  std::weak_ptr<Window> owner_;
};

}  // namespace ui
