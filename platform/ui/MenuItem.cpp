/*
 * Gives menu items their separator form, submenu linking and key-equivalent matching, and sends an
 * item's action through the application. matchesKeyEquivalent compares only Command, Shift, Option
 * and Control, and needs them exactly, then compares the characters after lower-casing both sides;
 * performAction is what Menu::performKeyEquivalent calls on a match.
 */
#include "platform/ui/MenuItem.h"

#include <cctype>

#include "platform/ui/Application.h"
#include "platform/ui/Menu.h"

namespace ui {

namespace {
// Bits outside these four, in the mask or the event, play no part in matching.
constexpr uint64_t kKeyEquivalentModifiers =
    ModifierFlagCommand | ModifierFlagShift | ModifierFlagOption | ModifierFlagControl;

std::string lower(std::string s) {
  // Going through unsigned char keeps bytes above 127 a valid argument to tolower.
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

std::shared_ptr<MenuItem> MenuItem::create(std::string title, std::string action, std::string keyEquivalent) {
  return std::make_shared<MenuItem>(std::move(title), std::move(action), std::move(keyEquivalent));
}

// A separator is disabled and has no modifiers, and matchesKeyEquivalent rejects it regardless.
std::shared_ptr<MenuItem> MenuItem::separatorItem() {
  auto item = create("");
  item->separator_ = true;
  item->enabled_ = false;
  item->keyEquivalentModifierMask_ = 0;
  return item;
}

MenuItem::MenuItem(std::string title, std::string action, std::string keyEquivalent)
    : title_(std::move(title)), action_(std::move(action)), keyEquivalent_(std::move(keyEquivalent)) {}

void MenuItem::setSubmenu(std::shared_ptr<Menu> submenu) {
  if (submenu_) submenu_->supermenu_.reset();
  submenu_ = std::move(submenu);
  // The new submenu's supermenu is the menu holding this item; an item not yet in a menu leaves it
  // empty until insertItem sets it.
  if (submenu_) submenu_->supermenu_ = menu_;
}

bool MenuItem::matchesKeyEquivalent(const Event& event) const {
  if (separator_ || keyEquivalent_.empty() || event.type() != EventType::KeyDown) return false;
  // Key "N" with the default Command mask requires Command plus Shift; a Command+Shift event whose
  // characters are "n" or "N" then matches, a Command-only event does not.
  uint64_t required = keyEquivalentModifierMask_ & kKeyEquivalentModifiers;
  // An upper-case letter as key equivalent stands for the letter with Shift.
  if (keyEquivalent_.size() == 1 && std::isupper(static_cast<unsigned char>(keyEquivalent_[0])))
    required |= ModifierFlagShift;
  // Exact: an item wanting Command alone does not match Command+Option.
  if ((event.modifierFlags() & kKeyEquivalentModifiers) != required) return false;
  return lower(event.charactersIgnoringModifiers()) == lower(keyEquivalent_);
}

bool MenuItem::performAction() {
  // No action answers false, so the menu search goes on.
  if (action_.empty()) return false;
  return Application::shared().sendAction(action_, target(), this);
}

}  // namespace ui
