#include "platform/ui/View.h"

#include <algorithm>

#include "platform/ui/Window.h"

namespace ui {

View::View(Rect frame) : frame_(frame) {}

View::~View() = default;

void View::setFrame(const Rect& frame) { frame_ = frame; }

std::shared_ptr<Window> View::window() const { return window_.lock(); }

void View::addSubview(std::shared_ptr<View> view) {
  if (!view || view.get() == this) return;
  view->removeFromSuperview();
  view->superview_ = weak_from_this();
  subviews_.push_back(view);
  view->setWindow(window());
}

void View::removeFromSuperview() {
  auto parent = superview_.lock();
  if (!parent) return;
  auto self = shared_from_this();
  auto& siblings = parent->subviews_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
  superview_.reset();
  setWindow(nullptr);
}

void View::setWindow(const std::shared_ptr<Window>& window) {
  bool changed = window_.lock() != window;
  window_ = window;
  for (auto& sub : subviews_) sub->setWindow(window);
  if (changed) viewDidMoveToWindow();
}

}  // namespace ui
