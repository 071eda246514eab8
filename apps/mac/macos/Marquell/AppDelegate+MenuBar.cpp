#include "AppDelegate.h"

void AppDelegate::installMenuBarExtra() {}
