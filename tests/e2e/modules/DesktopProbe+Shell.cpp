// The probe's shell methods: the main menu as it stands, choosing a menu item
// as a user would, the close button, the Dock reopen, and the stored user
// defaults.
//   menu()                 -> [{title, items: [item]}], item = {title, key, modifiers, tag, action,
//                             enabled, separator, submenu: {title, items} | null}
//   performMenuItem(path)  -> {performed}   path: titles from the top level down
//   closeWindow(windowId)  -> undefined     the window's close button
//   reopen()               -> {handled}
//   defaults(domain)       -> object        domain "app" or "global"
#include "DesktopProbe.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MenuItem.h"

namespace {

using rn::Value;

// Words come out in the table's fixed order, not in the mask's bit order: Command plus Shift gives
// ["cmd","shift"]. Bits outside these four are dropped.
Value modifierWords(uint64_t mask) {
  Value words = Value::array();
  const std::pair<const char*, uint64_t> names[] = {{"cmd", ui::ModifierFlagCommand},
                                                    {"shift", ui::ModifierFlagShift},
                                                    {"alt", ui::ModifierFlagOption},
                                                    {"ctrl", ui::ModifierFlagControl}};
  for (const auto& [word, bit] : names)
    if (mask & bit) words.mutableArray().push_back(Value(word));
  return words;
}

// Declared ahead because itemValue and menuValue call each other to walk nested submenus.
Value menuValue(const ui::Menu& menu);

Value itemValue(const ui::MenuItem& item) {
  auto submenu = item.submenu();
  return Value::object({{"title", item.title()},
                        {"key", item.keyEquivalent()},
                        {"modifiers", modifierWords(item.keyEquivalentModifierMask())},
                        {"tag", double(item.tag())},
                        {"action", item.action()},
                        {"enabled", item.isEnabled()},
                        {"separator", item.isSeparatorItem()},
                        {"submenu", submenu ? menuValue(*submenu) : Value::null()}});
}

Value menuValue(const ui::Menu& menu) {
  Value items = Value::array();
  for (const auto& item : menu.items()) items.mutableArray().push_back(itemValue(*item));
  return Value::object({{"title", menu.title()}, {"items", items}});
}

// Each top-level item is reported by its own title with its submenu's items; a top-level item
// without a submenu gives an empty list, and no main menu gives [].
void menu(DesktopProbe&, rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock) {
  Value out = Value::array();
  if (auto main = ui::Application::shared().mainMenu()) {
    for (const auto& top : main->items()) {
      auto sub = top->submenu();
      Value items = sub ? menuValue(*sub)["items"] : Value::array();
      out.mutableArray().push_back(Value::object({{"title", top->title()}, {"items", items}}));
    }
  }
  resolve(out);
}

void performMenuItem(DesktopProbe&, foundation::Array path, rn::RCTPromiseResolveBlock resolve,
                     rn::RCTPromiseRejectBlock reject) {
  auto menu = ui::Application::shared().mainMenu();
  std::shared_ptr<ui::MenuItem> item;
  // Each title is looked up in the current menu, then the walk descends into that item's submenu:
  // ["File", "Reply to All"] finds File in the main menu, then Reply to All in File's submenu, and
  // ends with menu null.
  for (size_t i = 0; i < path.size(); ++i) {
    // A non-string entry, or a title that reaches past a leaf item (menu is null there), rejects.
    if (!path[i].isString() || !menu) return reject("INVALID_ARGUMENT", "no menu item at that path", std::nullopt);
    item = menu->itemWithTitle(path[i].asString());
    if (!item) return reject("INVALID_ARGUMENT", "no menu item titled " + path[i].asString(), std::nullopt);
    menu = item->submenu();
  }
  // Only an empty path leaves item unset after the loop.
  if (!item) return reject("INVALID_ARGUMENT", "an empty path", std::nullopt);
  // A disabled item resolves {performed: false} rather than rejecting, and the short-circuit keeps
  // its action from running.
  bool performed = item->isEnabled() && item->performAction();
  resolve(Value::object({{"performed", performed}}));
}

void closeWindow(DesktopProbe&, rn::Value windowId, rn::RCTPromiseResolveBlock resolve,
                 rn::RCTPromiseRejectBlock reject) {
  auto window = DesktopProbe::windowForId(windowId, reject);
  if (!window) return;
  window->performClose();
  resolve(Value());
}

void reopen(DesktopProbe&, rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock) {
  resolve(Value::object({{"handled", ui::Application::shared().reopen()}}));
}

// Reads defaults.json for "app" or global.json for "global" in the defaults directory; a missing
// directory or file, text that is not JSON, and JSON that is not an object all resolve {}.
void defaults(DesktopProbe&, std::string domain, rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject) {
  if (domain != "app" && domain != "global") {
    return reject("INVALID_ARGUMENT", "domain is \"app\" or \"global\"", std::nullopt);
  }
  auto dir = foundation::defaultsDirectory();
  auto text = dir ? foundation::readFile(foundation::joinPath(*dir, domain == "app" ? "defaults.json" : "global.json"))
                  : std::nullopt;
  auto parsed = text ? Value::fromJson(*text) : std::nullopt;
  resolve(parsed && parsed->isObject() ? *parsed : Value::object());
}

rn::RCTModuleMethods methods{"DesktopProbe",
                             {rn::RCTMethod("menu", &menu), rn::RCTMethod("performMenuItem", &performMenuItem),
                              rn::RCTMethod("closeWindow", &closeWindow), rn::RCTMethod("reopen", &reopen),
                              rn::RCTMethod("defaults", &defaults)}};

}  // namespace
