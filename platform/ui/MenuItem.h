#pragma once
// A menu item: title, action by name and a weakly held target, key
// equivalent with its modifier mask, tag, represented object, submenu,
// separator and enabled state. Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/ui/Event.h"
#include "platform/ui/Responder.h"

namespace ui {

class Menu;

class MenuItem : public ActionSender, public std::enable_shared_from_this<MenuItem> {
 public:
  static std::shared_ptr<MenuItem> create(std::string title, std::string action = {}, std::string keyEquivalent = {});
  static std::shared_ptr<MenuItem> separatorItem();

  MenuItem(std::string title, std::string action, std::string keyEquivalent);

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  // The action as a selector name ("performZoom:"); empty for none.
  const std::string& action() const { return action_; }
  void setAction(std::string action) { action_ = std::move(action); }
  // Held weakly: a target that has gone reads as none, and the action then
  // goes up the responder chain.
  std::shared_ptr<ActionTarget> target() const { return target_.lock(); }
  void setTarget(const std::shared_ptr<ActionTarget>& target) { target_ = target; }

  const std::string& keyEquivalent() const { return keyEquivalent_; }
  void setKeyEquivalent(std::string key) { keyEquivalent_ = std::move(key); }
  // Command by default, as for a new item of the platform.
  uint64_t keyEquivalentModifierMask() const { return keyEquivalentModifierMask_; }
  void setKeyEquivalentModifierMask(uint64_t mask) { keyEquivalentModifierMask_ = mask; }

  int64_t tag() const { return tag_; }
  void setTag(int64_t tag) { tag_ = tag; }
  const foundation::Value& representedObject() const { return representedObject_; }
  void setRepresentedObject(foundation::Value value) { representedObject_ = std::move(value); }

  std::shared_ptr<Menu> submenu() const { return submenu_; }
  bool hasSubmenu() const { return submenu_ != nullptr; }
  void setSubmenu(std::shared_ptr<Menu> submenu);

  bool isSeparatorItem() const { return separator_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }

  // The menu that holds this item, if any.
  std::shared_ptr<Menu> menu() const { return menu_.lock(); }

  // Whether `event` (a key down) is this item's key equivalent: the
  // characters ignoring modifiers match the key (letters case-insensitively;
  // an upper-case key asks for Shift) and Command, Shift, Option and Control
  // are exactly those of the mask.
  bool matchesKeyEquivalent(const Event& event) const;
  // Sends the action to the target, or up the key window's responder chain
  // when there is none; answers whether someone performed it.
  bool performAction();

 private:
  friend class Menu;
  std::string title_, action_, keyEquivalent_;
  std::weak_ptr<ActionTarget> target_;
  uint64_t keyEquivalentModifierMask_ = ModifierFlagCommand;
  int64_t tag_ = 0;
  foundation::Value representedObject_;
  std::shared_ptr<Menu> submenu_;
  std::weak_ptr<Menu> menu_;
  bool separator_ = false;
  bool enabled_ = true;
  bool hidden_ = false;
};

}  // namespace ui
