#include "AppDelegate.h"

void AppDelegate::installTitleBarDoubleClickMonitor() {}

void AppDelegate::installMenuShortcutBridge() {}
