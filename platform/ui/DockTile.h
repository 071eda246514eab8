#pragma once
// The application's Dock tile: only its badge label is modelled (Linux
// docks that show counts read it through the platform glue; tests read it).
// Main thread only.
#include <string>

namespace ui {

class DockTile {
 public:
  const std::string& badgeLabel() const { return badgeLabel_; }
  // An empty label removes the badge.
  void setBadgeLabel(std::string label) { badgeLabel_ = std::move(label); }

 private:
  std::string badgeLabel_;
};

}  // namespace ui
