#pragma once
// A menu: a title and an ordered list of items. The application's main menu
// is a menu whose items carry the submenus (application menu, File, Window...).
// Main thread only.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Event.h"
#include "platform/ui/MenuItem.h"

namespace ui {

class Menu : public std::enable_shared_from_this<Menu> {
 public:
  static std::shared_ptr<Menu> create(std::string title = {});
  explicit Menu(std::string title) : title_(std::move(title)) {}

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }

  const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
  int numberOfItems() const { return int(items_.size()); }
  std::shared_ptr<MenuItem> itemAtIndex(int index) const;
  // An item already in a menu is moved; an index past the end appends, a
  // negative one inserts at the start.
  void insertItem(const std::shared_ptr<MenuItem>& item, int index);
  void addItem(const std::shared_ptr<MenuItem>& item);
  std::shared_ptr<MenuItem> addItem(std::string title, std::string action, std::string keyEquivalent);
  void removeItem(const std::shared_ptr<MenuItem>& item);
  void removeItemAtIndex(int index);
  void removeAllItems();
  // -1 when absent.
  int indexOfItem(const std::shared_ptr<MenuItem>& item) const;
  int indexOfItemWithTitle(const std::string& title) const;
  int indexOfItemWithTag(int64_t tag) const;
  std::shared_ptr<MenuItem> itemWithTitle(const std::string& title) const;
  std::shared_ptr<MenuItem> itemWithTag(int64_t tag) const;

  // The menu holding the item whose submenu this menu is, if any.
  std::shared_ptr<Menu> supermenu() const { return supermenu_.lock(); }

  // Searches the enabled items, depth first through submenus, for an item
  // whose key equivalent matches `event` and sends its action; answers true
  // once one was performed. An item whose action no one performs counts as
  // disabled and the search goes on; no match answers false.
  bool performKeyEquivalent(const std::shared_ptr<Event>& event);

 private:
  friend class MenuItem;
  std::string title_;
  std::vector<std::shared_ptr<MenuItem>> items_;
  std::weak_ptr<Menu> supermenu_;
};

}  // namespace ui
