#pragma once
// The system status bar: the right part of the menu bar on the first screen.
// Visible items are laid out from the right edge of the screen, right to
// left, in the order of their places, with kStatusItemSpacing between them;
// nothing keeps them out from under a notch, so a crowded bar pushes items
// under it. A new item takes the place left of every item there is; an item
// with an autosave name keeps its place under that name in user defaults
// ("NSStatusItem Preferred Position <name>"), and a smaller place is further
// right. Items of other applications (tests add them) share the bar. Every
// change (visibility, length, content of a variable-length item, screens)
// lays the bar out again at once; each item's button window then has its
// frame in screen coordinates. Without any screen no item has a window.
// Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/StatusItem.h"

namespace ui {

inline constexpr double kStatusItemSpacing = 8.0;
// Room kept free at the right end of the bar (for the clock and system items).
inline constexpr double kStatusBarRightInset = 0.0;

class StatusBar {
 public:
  static StatusBar& systemStatusBar();

  std::shared_ptr<StatusItem> statusItemWithLength(double length);
  void removeStatusItem(const std::shared_ptr<StatusItem>& item);
  // The height of the bar: the menu bar of the first screen.
  double thickness() const;

  // Every item, from the right end of the bar to the left.
  std::vector<std::shared_ptr<StatusItem>> items() const;

  // An item of another application with a set width; `place` as for
  // setPreferredPosition (none: left of every item). For tests.
  std::shared_ptr<StatusItem> addItemOfOtherApplicationForTesting(double width, std::optional<double> place = {});
  // Stores the place of the item saved under `name` (as if the user had
  // moved it there). Takes effect for items named afterwards.
  static void setPreferredPosition(const std::string& name, double place);
  static std::optional<double> preferredPosition(const std::string& name);
  // Forgets every item. For tests.
  void resetForTesting();

  // Places every visible item again. Called by the items on each change.
  void layout();

 private:
  friend class StatusItem;
  StatusBar();
  double nextPlace() const;
  void resort();

  std::vector<std::shared_ptr<StatusItem>> items_;
  bool laying_ = false;
};

}  // namespace ui
