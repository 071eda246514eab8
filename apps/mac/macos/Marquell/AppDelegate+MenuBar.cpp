/*
 * Start-up step 10: the controller is stored first, then given the root-view factory and bridge,
 * and only then installs its status item.
 */
#include "AppDelegate.h"
#include "MenuBarController.h"

void AppDelegate::installMenuBarExtra() {
  setMenuBarController(std::make_shared<MenuBarController>());
  auto controller = menuBarController();
  controller->setRootViewFactory(rootViewFactory());
  controller->setBridge(bridge());
  controller->installStatusItem();
}
