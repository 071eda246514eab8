#include "platform/ui/Window.h"

#include <cstdio>

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"

namespace ui {

namespace {
// The headless main screen until screens are modelled in full.
Rect defaultVisibleFrame() { return Rect(0, 0, 1920, 1080 - 25); }
}  // namespace

std::shared_ptr<Window> Window::create(Rect contentRect, unsigned styleMask) {
  auto window = std::shared_ptr<Window>(new Window(contentRect, styleMask));
  window->setContentView(std::make_shared<View>(Rect(Point{}, contentRect.size)));
  Application::shared().addWindow(window);
  return window;
}

Window::Window(Rect frame, unsigned styleMask) : frame_(frame), styleMask_(styleMask) {}

Window::~Window() = default;

void Window::setFrame(const Rect& frame) {
  frame_ = frame;
  if (contentView_) contentView_->setFrame(Rect(Point{}, frame.size));
  saveFrame();
}

void Window::setContentView(std::shared_ptr<View> view) {
  if (contentView_) contentView_->setWindow(nullptr);
  contentView_ = std::move(view);
  if (contentView_) {
    contentView_->setFrame(Rect(Point{}, frame_.size));
    contentView_->setWindow(shared_from_this());
  }
}

void Window::makeKeyAndOrderFront() { visible_ = true; }
void Window::orderFront() { visible_ = true; }
void Window::orderOut() { visible_ = false; }

void Window::center() {
  Rect vf = defaultVisibleFrame();
  setFrame(Rect(vf.midX() - frame_.width() / 2, vf.midY() - frame_.height() / 2, frame_.width(), frame_.height()));
}

bool Window::setFrameAutosaveName(const std::string& name) {
  autosaveName_ = name;
  if (name.empty()) return false;
  auto saved = foundation::UserDefaults::standard().stringForKey("NSWindow Frame " + name);
  if (saved) {
    double x, y, w, h;
    if (std::sscanf(saved->c_str(), "%lf %lf %lf %lf", &x, &y, &w, &h) == 4 && w > 0 && h > 0) {
      frame_ = Rect(x, y, w, h);
      if (contentView_) contentView_->setFrame(Rect(Point{}, frame_.size));
      return true;
    }
  }
  saveFrame();
  return false;
}

void Window::saveFrame() {
  if (autosaveName_.empty()) return;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%g %g %g %g", frame_.minX(), frame_.minY(), frame_.width(), frame_.height());
  foundation::UserDefaults::standard().set("NSWindow Frame " + autosaveName_, std::string(buf));
}

}  // namespace ui
