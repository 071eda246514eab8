// The host's own main-menu items: Settings, Add Account and Check for Updates
// in the application menu, the mail shortcuts in the File menu and the window
// commands in the Window menu. Works on whatever main menu is installed,
// reuses matching items and marks its own File and Window items with tags, so
// that running it again changes nothing. Main thread only.
#include <algorithm>
#include <array>

#include "AppDelegate.h"
#include "MarquellContextMenuModule.h"
#include "platform/ui/Application.h"

namespace {

// Modifier masks used for the key equivalents below; masks are combined with | and tested with &,
// so an item can require Command and Shift together.
constexpr uint64_t kCommand = ui::ModifierFlagCommand;                           // 0x100000
constexpr uint64_t kShift = ui::ModifierFlagShift;                               // 0x20000
// Each tag marks the items this file added to one menu, so finding the tag in that menu means it
// was filled on an earlier run and is left as it is.
constexpr int64_t kFileMenuTag = 87822;
constexpr int64_t kWindowMenuTag = 87823;

// Action names carried by the items; itemAction maps each back to its handler, so performAction
// and respondsToAction recognise exactly these.
constexpr const char* kSettingsAction = "handleMarquellSettingsItem:";
constexpr const char* kAddAccountAction = "handleMarquellAddAccountItem:";
constexpr const char* kCheckForUpdatesAction = "handleMarquellCheckForUpdatesItem:";
constexpr const char* kShortcutAction = "handleMarquellShortcutItem:";
constexpr const char* kShowMainWindowAction = "handleShowMainWindowItem:";

// Matches on the Command-comma shortcut, other modifiers ignored, or on either title, with the
// ellipsis character or three dots, so a Preferences item or one with only the shortcut is taken
// over.
bool isSettingsItem(const ui::MenuItem& item) {
  if (item.keyEquivalent() == "," && (item.keyEquivalentModifierMask() & kCommand)) return true;
  const std::string& t = item.title();
  return t == "Settings\u2026" || t == "Settings..." || t == "Preferences\u2026" || t == "Preferences...";
}

// Returns the first item whose title matches exactly, or null; later items with the same title are
// not looked at.
std::shared_ptr<ui::MenuItem> firstTitled(const ui::Menu& menu, const std::string& title) {
  for (const auto& item : menu.items())
    if (item->title() == title) return item;
  return nullptr;
}

bool hasTag(const ui::Menu& menu, int64_t tag) {
  return std::any_of(menu.items().begin(), menu.items().end(), [tag](const auto& item) { return item->tag() == tag; });
}

bool hasAction(const ui::Menu& menu, const std::string& action) {
  return std::any_of(menu.items().begin(), menu.items().end(),
                     [&](const auto& item) { return item->action() == action; });
}

std::shared_ptr<ui::MenuItem> separatorTagged(int64_t tag) {
  auto separator = ui::MenuItem::separatorItem();
  separator->setTag(tag);
  return separator;
}

// A top-level item with an empty submenu of the same title.
std::shared_ptr<ui::MenuItem> topLevelItem(const std::string& title) {
  auto item = ui::MenuItem::create(title, "", "");
  item->setSubmenu(ui::Menu::create(title));
  return item;
}

}  // namespace

// The application step may install an empty main menu; the File and Window steps return early only
// when there is no main menu at all.
void AppDelegate::ensureMainMenuItems() {
  ensureApplicationMenuItems();
  ensureFileMenuItems();
  ensureWindowMenuItems();
}

void AppDelegate::ensureApplicationMenuItems() {
  auto& app = ui::Application::shared();
  auto mainMenu = app.mainMenu();
  // A freshly created main menu has no first item, so this step stops at the next check while File
  // and Window still fill the new menu.
  if (!mainMenu) {
    mainMenu = ui::Menu::create();
    app.setMainMenu(mainMenu);
  }
  auto first = mainMenu->itemAtIndex(0);
  auto appMenu = first ? first->submenu() : nullptr;
  if (!appMenu) return;
  // Each item's target is this delegate, whose performAction handles the action names above.
  std::shared_ptr<ui::ActionTarget> target = shared_from_this();

  // The first match is the Settings item; later matches go.
  std::shared_ptr<ui::MenuItem> settings;
  // Duplicates are collected and removed only after the loop, so the menu is not changed while its
  // items are being walked.
  std::vector<std::shared_ptr<ui::MenuItem>> duplicates;
  for (const auto& item : appMenu->items()) {
    if (!isSettingsItem(*item)) continue;
    if (settings) {
      duplicates.push_back(item);
    } else {
      settings = item;
    }
  }
  for (const auto& item : duplicates) appMenu->removeItem(item);
  if (!settings) {
    settings = ui::MenuItem::create("Settings\u2026", kSettingsAction, ",");
    // Example with the minimal menu [Quit]: Settings goes to min(2,1)=1, giving [Quit, Settings];
    // Add Account then lands at Settings' index 1, and Check for Updates at min(1,3)=1, ending
    // with [Quit, Check for Updates, Add Account, Settings].
    appMenu->insertItem(settings, std::min(2, appMenu->numberOfItems()));
  }
  // Found and created items are treated alike: action, target, Command-comma and enabled state are
  // set again every run.
  settings->setAction(kSettingsAction);
  settings->setTarget(target);
  settings->setKeyEquivalent(",");
  settings->setKeyEquivalentModifierMask(kCommand);
  settings->setEnabled(true);

  auto addAccount = firstTitled(*appMenu, "Add Account\u2026");
  if (!addAccount) {
    addAccount = ui::MenuItem::create("Add Account\u2026", kAddAccountAction, "");
    // Add Account goes just above Settings, pushing Settings down one; a negative index, meaning
    // Settings is not in this menu, appends it at the end instead.
    int at = appMenu->indexOfItem(settings);
    appMenu->insertItem(addAccount, at < 0 ? appMenu->numberOfItems() : at);
  }
  addAccount->setAction(kAddAccountAction);
  addAccount->setTarget(target);
  addAccount->setEnabled(true);

  auto checkForUpdates = firstTitled(*appMenu, "Check for Updates\u2026");
  if (!checkForUpdates) {
    checkForUpdates = ui::MenuItem::create("Check for Updates\u2026", kCheckForUpdatesAction, "");
    appMenu->insertItem(checkForUpdates, std::min(1, appMenu->numberOfItems()));
  }
  checkForUpdates->setAction(kCheckForUpdatesAction);
  checkForUpdates->setTarget(target);
  checkForUpdates->setEnabled(true);
}

void AppDelegate::ensureFileMenuItems() {
  auto mainMenu = ui::Application::shared().mainMenu();
  if (!mainMenu) return;
  auto fileItem = firstTitled(*mainMenu, "File");
  if (!fileItem) {
    fileItem = topLevelItem("File");
    // A missing File menu goes right after the application menu, or first when the main menu is
    // empty.
    mainMenu->insertItem(fileItem, mainMenu->numberOfItems() >= 1 ? 1 : 0);
  }
  auto fileMenu = fileItem->submenu();
  // A File item without a submenu is left alone.
  if (!fileMenu || hasTag(*fileMenu, kFileMenuTag)) return;

  struct Shortcut {
    const char* title;
    const char* key;
    uint64_t mask;
  };
  // Reply and Reply to All share the key r and differ only by Shift, which
  // handleMarquellShortcutItem reads back from the item's mask.
  static constexpr std::array<Shortcut, 4> kShortcuts{{
      {"New Message", "n", kCommand},
      {"Reply", "r", kCommand},
      {"Reply to All", "r", kCommand | kShift},
      {"Forward", "f", kCommand | kShift},
  }};
  std::shared_ptr<ui::ActionTarget> target = shared_from_this();
  int index = 0;
  for (const Shortcut& s : kShortcuts) {
    auto item = ui::MenuItem::create(s.title, kShortcutAction, s.key);
    item->setKeyEquivalentModifierMask(s.mask);
    // The key is stored as the represented object; the handler reads it from there, not from the
    // key equivalent.
    item->setRepresentedObject(foundation::Value(s.key));
    item->setTarget(target);
    item->setTag(kFileMenuTag);
    // Items take indexes 0 to 3 and the separator index 4, so the shortcuts lead the File menu
    // above whatever it already holds.
    fileMenu->insertItem(item, index++);
  }
  fileMenu->insertItem(separatorTagged(kFileMenuTag), index);
}

void AppDelegate::ensureWindowMenuItems() {
  auto& app = ui::Application::shared();
  auto mainMenu = app.mainMenu();
  if (!mainMenu) return;
  auto windowsMenu = app.windowsMenu();
  std::shared_ptr<ui::Menu> windowMenu;
  for (const auto& item : mainMenu->items()) {
    auto submenu = item->submenu();
    if (!submenu) continue;
    // The first submenu in menu order that is the application's windows menu or is titled Window
    // is taken.
    if ((windowsMenu && submenu == windowsMenu) || item->title() == "Window") {
      windowMenu = submenu;
      break;
    }
  }
  if (!windowMenu) {
    auto windowItem = topLevelItem("Window");
    int help = mainMenu->indexOfItemWithTitle("Help");
    // Inserted before Help when the main menu has it, otherwise appended.
    mainMenu->insertItem(windowItem, help < 0 ? mainMenu->numberOfItems() : help);
    windowMenu = windowItem->submenu();
  }
  if (hasTag(*windowMenu, kWindowMenuTag)) return;

  // Existing Minimize and Zoom items are found by action, not title, so items under other titles
  // are reused and not doubled.
  bool hasMinimize = hasAction(*windowMenu, "performMiniaturize:");
  bool hasZoom = hasAction(*windowMenu, "performZoom:");
  int next = 0;
  if (!hasMinimize) {
    auto minimize = ui::MenuItem::create("Minimize", "performMiniaturize:", "m");
    minimize->setKeyEquivalentModifierMask(kCommand);
    minimize->setTag(kWindowMenuTag);
    windowMenu->insertItem(minimize, next++);
  }
  if (!hasZoom) {
    auto zoom = ui::MenuItem::create("Zoom", "performZoom:", "");
    zoom->setTag(kWindowMenuTag);
    windowMenu->insertItem(zoom, next++);
  }
  // The separator follows what was added: with both items added next is 2, giving Minimize, Zoom
  // and the separator at 0 to 2; with none added there is no separator.
  if (next > 0) windowMenu->insertItem(separatorTagged(kWindowMenuTag), next);

  // Appended last with Command-0 and always tagged, so even when Minimize and Zoom already existed
  // the menu carries the tag that stops a rerun.
  auto show = ui::MenuItem::create("Marquell Window", kShowMainWindowAction, "0");
  show->setKeyEquivalentModifierMask(kCommand);
  show->setTarget(std::shared_ptr<ui::ActionTarget>(shared_from_this()));
  show->setTag(kWindowMenuTag);
  windowMenu->addItem(show);
}

// ---- item actions ----

namespace {
// Brings the application and the main window forward, as each command that
// opens a screen of the JavaScript application does before telling it.
void bringMainWindowForward(const std::shared_ptr<ui::Window>& window) {
  ui::Application::shared().activateIgnoringOtherApps(true);
  if (window) window->makeKeyAndOrderFront();
}
}  // namespace

void AppDelegate::handleMarquellShortcutItem(ui::ActionSender* sender) {
  // A sender that is not a menu item, or has no string represented object, leaves the key empty
  // and nothing is dispatched.
  auto* item = dynamic_cast<ui::MenuItem*>(sender);
  std::string key;
  if (item && item->representedObject().isString()) key = item->representedObject().asString();
  if (key.empty()) return;
  // Shift comes from the item's own mask: Reply to All (Command-Shift-R) sends r with shift true,
  // Reply sends r with shift false; Command is always passed as held.
  bool shift = (item->keyEquivalentModifierMask() & kShift) != 0;
  MarquellContextMenuModule::dispatchShortcutWithKey(key, true, shift);
}

void AppDelegate::handleMarquellSettingsItem(ui::ActionSender*) {
  bringMainWindowForward(window());
  MarquellContextMenuModule::dispatchOpenSettings();
}

void AppDelegate::handleMarquellAddAccountItem(ui::ActionSender*) {
  bringMainWindowForward(window());
  MarquellContextMenuModule::dispatchOpenAddAccount();
}

void AppDelegate::handleMarquellCheckForUpdatesItem(ui::ActionSender*) {
  bringMainWindowForward(window());
  MarquellContextMenuModule::dispatchCheckForUpdates();
}

void AppDelegate::handleShowMainWindowItem(ui::ActionSender*) { openMainWindow(); }

namespace {
using ItemAction = void (AppDelegate::*)(ui::ActionSender*);
// One table serves performAction and respondsToAction, so an action is reported as handled exactly
// when it can be performed.
ItemAction itemAction(const std::string& action) {
  if (action == kShortcutAction) return &AppDelegate::handleMarquellShortcutItem;
  if (action == kSettingsAction) return &AppDelegate::handleMarquellSettingsItem;
  if (action == kAddAccountAction) return &AppDelegate::handleMarquellAddAccountItem;
  if (action == kCheckForUpdatesAction) return &AppDelegate::handleMarquellCheckForUpdatesItem;
  if (action == kShowMainWindowAction) return &AppDelegate::handleShowMainWindowItem;
  return nullptr;
}
}  // namespace

bool AppDelegate::performAction(const std::string& action, ui::ActionSender* sender) {
  ItemAction handler = itemAction(action);
  if (!handler) return false;
  // The strong reference held across the call keeps the delegate alive while its handler runs.
  auto keepAlive = shared_from_this();
  (this->*handler)(sender);
  // Unknown actions returned false above without running anything.
  return true;
}

bool AppDelegate::respondsToAction(const std::string& action) const { return itemAction(action) != nullptr; }
