#include "AppDelegate.h"

void AppDelegate::becomeNotificationCenterDelegate() {}
