/*
 * On launch, creates the host from bundleURL and makes it current, then starts it, keeping the
 * result and error. It builds the root view of moduleName and shows that view in the main window.
 */
#include "reactnative/RCTAppDelegate.h"

namespace rn {

void RCTAppDelegate::applicationDidFinishLaunching(const foundation::Notification&) {
  host_ = std::make_shared<RCTHost>(bundleURL());
  RCTHost::setCurrent(host_);
  bundleLoaded_ = host_->start(&bundleError_);
  rootViewFactory_ = std::make_shared<RCTRootViewFactory>(host_);
  auto rootView = rootViewFactory_->viewWithModuleName(moduleName, initialProps);

  window_ = ui::Window::create(ui::Rect(0, 0, 1280, 720),
                               ui::WindowStyleMaskTitled | ui::WindowStyleMaskClosable |
                                   ui::WindowStyleMaskMiniaturizable | ui::WindowStyleMaskResizable);
  window_->setTitle(moduleName);
  window_->setContentView(rootView);
  window_->makeKeyAndOrderFront();
  // When no saved frame is restored under this name, the window is centred.
  if (!window_->setFrameAutosaveName("RCTAppDelegateMainWindow")) window_->center();
}

}  // namespace rn
