#include "AppDelegate.h"

AppDelegate::~AppDelegate() {}

void AppDelegate::styleMainWindow() {}
void AppDelegate::placeMainWindow() {}
void AppDelegate::observeMainWindowTitle() {}
void AppDelegate::installWindowBorderOverlay() {}
void AppDelegate::registerWindowNotifications() {}
void AppDelegate::alignTrafficLights() {}
void AppDelegate::windowWillEnterFullScreen(const foundation::Notification&) {}
void AppDelegate::windowDidExitFullScreen(const foundation::Notification&) {}
bool AppDelegate::windowShouldClose(ui::Window&) { return true; }
