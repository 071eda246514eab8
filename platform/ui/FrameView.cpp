/*
 * Implements the title-bar buttons and the frame view's button layout and responder chain. A
 * button acts on mouse up by calling the window's perform method for its kind. FrameView keeps the
 * three buttons in an array indexed by the WindowButton value, which both layoutButtons and
 * button() rely on.
 */
#include "platform/ui/FrameView.h"

#include "platform/ui/Window.h"

namespace ui {

TitleBarButton::TitleBarButton(WindowButton kind, Rect frame) : View(frame), kind_(kind) {}

void TitleBarButton::mouseUp(const std::shared_ptr<Event>& event) {
  auto w = window();
  if (!w || !event) return;
  // Only a release inside the button counts as a click.
  Point p = convertPointFromView(event->locationInWindow(), nullptr);
  if (!bounds().contains(p)) return;
  switch (kind_) {
    case WindowButton::Close: w->performClose(); break;
    case WindowButton::Miniaturize: w->performMiniaturize(); break;
    case WindowButton::Zoom: w->performZoom(); break;
  }
}

std::shared_ptr<TitleBarButton> FrameView::button(WindowButton kind) const { return buttons_[int(kind)]; }

void FrameView::layoutButtons(bool titled) {
  for (int i = 0; i < 3; ++i) {
    if (!titled) {
      if (buttons_[i]) buttons_[i]->removeFromSuperview();
      buttons_[i].reset();
      continue;
    }
    // Buttons sit at x = 7, 27 and 47 and are centred vertically in the title-bar strip at the
    // top, because y grows upward from the bottom.
    Rect f(kButtonLeft + i * kButtonSpacing, frame().height() - kTitleBarHeight + (kTitleBarHeight - kButtonHeight) / 2,
           kButtonWidth, kButtonHeight);
    if (!buttons_[i]) {
      // The array index becomes the button's kind, so button(kind) finds it again at
      // buttons_[int(kind)].
      buttons_[i] = std::make_shared<TitleBarButton>(WindowButton(i), f);
      addSubview(buttons_[i]);
    } else {
      buttons_[i]->setFrame(f);
    }
  }
}

std::shared_ptr<Responder> FrameView::nextResponder() const {
  // The window comes next while it is still alive; after that the chain falls back to the view's
  // usual next responder.
  if (auto w = owner_.lock()) return w;
  return View::nextResponder();
}

}  // namespace ui
