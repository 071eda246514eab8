/*
 * Lays a transparent drop overlay over a window's content on the main thread and forwards its drag
 * callbacks to JavaScript as events. enable and disable record the wanted state, then install or
 * remove the overlay. installOverlay retries on a timer while no window has a content view, and it
 * checks wantEnabled_ first so that a late retry after disable does nothing. The overlay's
 * callbacks and the retry timer hold the module only weakly, and the destructor removes any
 * overlay still installed, on the main thread.
 */
#include "MarquellFileDropModule.h"

#include "platform/dispatch/Queue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace {

rn::RCTModuleRegistrar<MarquellFileDropModule> registrar{
    "MarquellFileDropModule", "", true,
    {rn::RCTMethod("enable", &MarquellFileDropModule::enable),
     rn::RCTMethod("disable", &MarquellFileDropModule::disable)}};

// The key window, else the main window, else the first of the application's windows.
std::shared_ptr<ui::Window> dropWindow() {
  auto& app = ui::Application::shared();
  if (auto key = app.keyWindow()) return key;
  if (auto main = app.mainWindow()) return main;
  auto windows = app.windows();
  return windows.empty() ? nullptr : windows.front();
}

}  // namespace

std::weak_ptr<MarquellFileDropModule> MarquellFileDropModule::weakSelf() {
  // shared_from_this requires the module to be owned by a shared_ptr already.
  return std::static_pointer_cast<MarquellFileDropModule>(shared_from_this());
}

MarquellFileDropModule::~MarquellFileDropModule() {
  if (!overlay_) return;
  // Views change on the main thread only.
  auto overlay = std::move(overlay_);
  auto remove = [overlay] { overlay->removeFromSuperview(); };
  if (dispatch::isMainThread()) {
    remove();
  } else {
    dispatch::mainQueue()->async(remove);
  }
}

void MarquellFileDropModule::enable() {
  // The strong capture keeps the module alive until the main-queue closure has run.
  auto self = std::static_pointer_cast<MarquellFileDropModule>(shared_from_this());
  dispatch::mainQueue()->async([self] {
    self->wantEnabled_ = true;
    // Each enable starts a fresh retry budget.
    self->retryAttempts_ = 0;
    self->installOverlay();
  });
}

void MarquellFileDropModule::disable() {
  auto self = std::static_pointer_cast<MarquellFileDropModule>(shared_from_this());
  dispatch::mainQueue()->async([self] {
    self->wantEnabled_ = false;
    self->removeOverlay();
  });
}

void MarquellFileDropModule::installOverlay() {
  // Either the overlay is already installed or disable came first, as when a retry lands after
  // disable: nothing to do.
  if (enabled_ || !wantEnabled_) return;
  auto window = dropWindow();
  auto content = window ? window->contentView() : nullptr;
  if (content) {
    retryAttempts_ = 0;
    auto overlay = std::make_shared<MarquellFileDropOverlayView>(content->bounds());
    std::weak_ptr<MarquellFileDropModule> weakModule = weakSelf();
    std::weak_ptr<ui::Window> weakWindow = window;
    overlay->onDrop = [weakModule, weakWindow](const std::vector<std::string>& paths, ui::Point location) {
      auto module = weakModule.lock();
      auto window = weakWindow.lock();
      if (!module || !window) return;
      auto contentView = window->contentView();
      // Flips the window's bottom-left y to a top-left one: with a content height of 800, a drop
      // at y 100 is sent as y 700.
      double height = contentView ? contentView->frame().height() : 0;
      rn::Value::Array list(paths.begin(), paths.end());
      rn::Object body;
      body.append("paths", rn::Value(std::move(list)));
      body.append("x", location.x);
      body.append("y", height - location.y);
      module->sendEventWithName("onFileDrop", rn::Value(std::move(body)));
    };
    overlay->onDragEnter = [weakModule] {
      if (auto module = weakModule.lock()) module->sendEventWithName("onFileDragEnter", rn::Value::object());
    };
    overlay->onDragExit = [weakModule] {
      if (auto module = weakModule.lock()) module->sendEventWithName("onFileDragExit", rn::Value::object());
    };
    content->addSubview(overlay, ui::WindowOrderingMode::Above, nullptr);
    overlay_ = std::move(overlay);
    enabled_ = true;
    return;
  }
  // A retry that is already scheduled covers this call, so repeated enables never stack timers.
  if (retryPending_) return;
  // With the limit of 10, at most 11 attempts are made: the first plus ten retries 300 ms apart.
  if (retryAttempts_ < kMaxInstallRetries) {
    retryPending_ = true;
    ++retryAttempts_;
    std::weak_ptr<MarquellFileDropModule> weakModule = weakSelf();
    dispatch::after(dispatch::mainQueue(), dispatch::Nanos(kInstallRetryDelayNs), [weakModule] {
      auto module = weakModule.lock();
      if (!module) return;
      // Cleared before retrying so that this attempt may schedule the next one.
      module->retryPending_ = false;
      module->installOverlay();
    });
    return;
  }
  foundation::systemLogf("[MarquellFileDropModule] giving up after %ld install attempts",
                         static_cast<long>(retryAttempts_));
}

void MarquellFileDropModule::removeOverlay() {
  // Does nothing when no overlay is installed, as with a disable during retries; the pending retry
  // then stops at the wantEnabled_ check.
  if (!enabled_) return;
  if (overlay_) overlay_->removeFromSuperview();
  overlay_.reset();
  enabled_ = false;
}
