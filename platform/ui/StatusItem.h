#pragma once
// A status item in the system status bar: a length (variable, square or set
// in points), visibility, an autosave name under which its place in the bar
// is kept, and its button. Made by StatusBar::statusItemWithLength.
// Main thread only.
#include <memory>
#include <string>

namespace ui {

class StatusBar;
class StatusBarButton;
class Window;

inline constexpr double kVariableStatusItemLength = -1.0;
inline constexpr double kSquareStatusItemLength = -2.0;

class StatusItem : public std::enable_shared_from_this<StatusItem> {
 public:
  double length() const { return length_; }
  void setLength(double length);
  bool isVisible() const { return visible_; }
  void setVisible(bool visible);
  const std::string& autosaveName() const { return autosaveName_; }
  // Restores the place kept under the name, or keeps the current one under it.
  void setAutosaveName(const std::string& name);
  std::shared_ptr<StatusBarButton> button() const { return button_; }
  StatusBar* statusBar() const { return bar_; }

  // The width the bar gives the item now (its set length, or what the
  // button's content needs for a variable length).
  double effectiveWidth() const;
  // Whether the item belongs to another application (added by a test).
  bool isOfOtherApplication() const { return otherApplication_; }
  double placeKey() const { return placeKey_; }

 private:
  friend class StatusBar;
  StatusItem(StatusBar* bar, double length, double placeKey, bool otherApplication);
  void makeButton();

  StatusBar* bar_;
  double length_;
  double placeKey_;
  bool otherApplication_;
  bool visible_ = true;
  std::string autosaveName_;
  std::shared_ptr<StatusBarButton> button_;
  // The window holding the button, made when the bar first places the item.
  std::shared_ptr<Window> window_;
};

}  // namespace ui
