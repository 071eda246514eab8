#include "AppDelegate.h"

void AppDelegate::ensureMainMenuItems() {
  ensureApplicationMenuItems();
  ensureFileMenuItems();
  ensureWindowMenuItems();
}

void AppDelegate::ensureApplicationMenuItems() {}
void AppDelegate::ensureFileMenuItems() {}
void AppDelegate::ensureWindowMenuItems() {}

void AppDelegate::handleMarquellShortcutItem(ui::ActionSender*) {}
void AppDelegate::handleMarquellSettingsItem(ui::ActionSender*) {}
void AppDelegate::handleMarquellAddAccountItem(ui::ActionSender*) {}
void AppDelegate::handleMarquellCheckForUpdatesItem(ui::ActionSender*) {}
void AppDelegate::handleShowMainWindowItem(ui::ActionSender*) { openMainWindow(); }

bool AppDelegate::performAction(const std::string& action, ui::ActionSender* sender) { return false; }
bool AppDelegate::respondsToAction(const std::string& action) const { return false; }
