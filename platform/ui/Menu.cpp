/*
 * Keeps a menu's ordered item list and the back-links that tie each item, and its submenu, to the
 * menu that holds it. In this file, insertItem and removeItemAtIndex are the only places that set
 * or clear those links, and the other add and remove calls go through them, so the links follow
 * items_. The lookups scan linearly, first match first, and answer -1 or null when nothing
 * matches. performKeyEquivalent walks the items depth first through enabled submenus and stops at
 * the first item whose action gets performed.
 */
#include "platform/ui/Menu.h"

#include <algorithm>

namespace ui {

std::shared_ptr<Menu> Menu::create(std::string title) { return std::make_shared<Menu>(std::move(title)); }

std::shared_ptr<MenuItem> Menu::itemAtIndex(int index) const {
  if (index < 0 || index >= numberOfItems()) return nullptr;
  return items_[size_t(index)];
}

void Menu::insertItem(const std::shared_ptr<MenuItem>& item, int index) {
  if (!item) return;
  // Detaching from the previous menu first keeps an item in at most one menu; when that menu is
  // this one, numberOfItems below already counts one item fewer.
  if (auto old = item->menu()) old->removeItem(item);
  // With 3 items, 7 becomes 3 (append) and -2 becomes 0; moving an item of a 3-item menu to index
  // 3 within the same menu clamps to 2, still the end.
  index = std::clamp(index, 0, numberOfItems());
  items_.insert(items_.begin() + index, item);
  // weak_from_this is empty for a Menu not owned by a shared_ptr, so menus made through create get
  // a usable link.
  item->menu_ = weak_from_this();
  if (item->submenu_) item->submenu_->supermenu_ = weak_from_this();
}

void Menu::addItem(const std::shared_ptr<MenuItem>& item) { insertItem(item, numberOfItems()); }

std::shared_ptr<MenuItem> Menu::addItem(std::string title, std::string action, std::string keyEquivalent) {
  auto item = MenuItem::create(std::move(title), std::move(action), std::move(keyEquivalent));
  addItem(item);
  return item;
}

// An absent or null item gives -1, which itemAtIndex turns into null, so removing an item of
// another menu does nothing.
void Menu::removeItem(const std::shared_ptr<MenuItem>& item) { removeItemAtIndex(indexOfItem(item)); }

void Menu::removeItemAtIndex(int index) {
  auto item = itemAtIndex(index);
  if (!item) return;
  items_.erase(items_.begin() + index);
  item->menu_.reset();
  // The submenu loses its supermenu together with its item, matching what insertItem set.
  if (item->submenu_) item->submenu_->supermenu_.reset();
}

// Each pass goes through removeItemAtIndex so every removed item also has its links cleared.
void Menu::removeAllItems() {
  while (!items_.empty()) removeItemAtIndex(numberOfItems() - 1);
}

int Menu::indexOfItem(const std::shared_ptr<MenuItem>& item) const {
  auto it = std::find(items_.begin(), items_.end(), item);
  // A null item answers -1 even though find compared it.
  return it == items_.end() || !item ? -1 : int(it - items_.begin());
}

int Menu::indexOfItemWithTitle(const std::string& title) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->title() == title) return int(i);
  return -1;
}

// Tags default to 0, so a search for 0 also finds the first item never given a tag.
int Menu::indexOfItemWithTag(int64_t tag) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->tag() == tag) return int(i);
  return -1;
}

std::shared_ptr<MenuItem> Menu::itemWithTitle(const std::string& title) const { return itemAtIndex(indexOfItemWithTitle(title)); }
std::shared_ptr<MenuItem> Menu::itemWithTag(int64_t tag) const { return itemAtIndex(indexOfItemWithTag(tag)); }

bool Menu::performKeyEquivalent(const std::shared_ptr<Event>& event) {
  // Only key-down events can match a key equivalent.
  if (!event || event->type() != EventType::KeyDown) return false;
  // A copy: an action may change the menu.
  auto items = items_;
  for (const auto& item : items) {
    // A hidden item hides its whole submenu from the search as well.
    if (item->isHidden()) continue;
    if (item->submenu_) {
      // A disabled submenu item shuts off every key equivalent below it, and an item with a
      // submenu never has its own key equivalent tested.
      if (item->isEnabled() && item->submenu_->performKeyEquivalent(event)) return true;
      continue;
    }
    // An item whose action nobody performs counts as disabled, and the search goes on.
    if (item->isEnabled() && item->matchesKeyEquivalent(*event) && item->performAction()) return true;
  }
  // Reached when nothing matched or every matching item's action went unperformed.
  return false;
}

}  // namespace ui
