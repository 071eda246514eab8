/*
 * Keeps one status item's length, visibility, place and autosave name, and asks its bar to lay out
 * again when any of them changes. effectiveWidth turns the length into points for the bar's
 * layout.
 */
#include "platform/ui/StatusItem.h"

#include "platform/ui/StatusBar.h"
#include "platform/ui/StatusBarButton.h"

namespace ui {

StatusItem::StatusItem(StatusBar* bar, double length, double placeKey, bool otherApplication)
    : bar_(bar), length_(length), placeKey_(placeKey), otherApplication_(otherApplication) {}

// weak_from_this is empty until a shared_ptr owns the item, so the bar calls this only after
// wrapping the new item.
void StatusItem::makeButton() { button_ = std::make_shared<StatusBarButton>(weak_from_this()); }

void StatusItem::setLength(double length) {
  // An unchanged value returns early, with no layout.
  if (length == length_) return;
  length_ = length;
  if (bar_) bar_->layout();
}

void StatusItem::setVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  if (bar_) bar_->layout();
}

void StatusItem::setAutosaveName(const std::string& name) {
  autosaveName_ = name;
  if (name.empty()) return;
  // A stored place replaces the current one. Otherwise the current place is stored under the name.
  // Either way the bar re-sorts, since the key may have moved.
  if (auto kept = StatusBar::preferredPosition(name)) {
    placeKey_ = *kept;
  } else {
    StatusBar::setPreferredPosition(name, placeKey_);
  }
  if (bar_) {
    bar_->resort();
    bar_->layout();
  }
}

double StatusItem::effectiveWidth() const {
  double thickness = bar_ ? bar_->thickness() : 24.0;
  // Non-negative lengths are points and −2 is a square of the bar's thickness. Any other negative
  // length measures the button's content.
  if (length_ >= 0) return length_;
  if (length_ == kSquareStatusItemLength) return thickness;
  return button_ ? button_->contentWidth(thickness) : thickness;
}

}  // namespace ui
