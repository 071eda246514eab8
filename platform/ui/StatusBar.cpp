/*
 * Holds the one system status bar and its items, sorted by place key. It places each visible
 * item's button window along the top of the first screen. Items come from statusItemWithLength or
 * the testing helper: each gets a button, is sorted in and the bar is laid out. After that, the
 * items call layout on every change, and so does the screen-parameters notification. Preferred
 * places are kept in user defaults under a key built from the autosave name.
 */
#include "platform/ui/StatusBar.h"

#include <algorithm>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/StatusBarButton.h"

namespace ui {

namespace {
std::string positionKey(const std::string& name) { return "NSStatusItem Preferred Position " + name; }
}  // namespace

StatusBar& StatusBar::systemStatusBar() {
  // Never deleted, so the `this` captured by the constructor's observer stays valid.
  static auto* bar = new StatusBar;
  return *bar;
}

StatusBar::StatusBar() {
  // Screens changing moves the bar; observed before anyone who reads the
  // items' frames on the same notification, since the bar exists first.
  foundation::NotificationCenter::defaultCenter().addObserver(
      this, kApplicationDidChangeScreenParametersNotification, nullptr,
      [this](const foundation::Notification&) { layout(); });
}

double StatusBar::thickness() const {
  auto screens = Screen::screens();
  if (screens.empty()) return kMenuBarHeight;
  const auto& s = screens.front();
  // Example: the default screen's frame reaches 1080 and its visible frame 1056, giving 24. A
  // visible frame that reaches the top gives 0 and falls back to kMenuBarHeight.
  double top = s->frame().maxY() - s->visibleFrame().maxY();
  return top > 0 ? top : kMenuBarHeight;
}

double StatusBar::nextPlace() const {
  // Starting from 0 gives the first item place 1, and each later item one more than the largest
  // key. Places 1 and 3 give 4, so the new item goes left of all others.
  double maxKey = 0;
  for (const auto& i : items_) maxKey = std::max(maxKey, i->placeKey_);
  return maxKey + 1;
}

std::shared_ptr<StatusItem> StatusBar::statusItemWithLength(double length) {
  auto item = std::shared_ptr<StatusItem>(new StatusItem(this, length, nextPlace(), false));
  item->makeButton();
  items_.push_back(item);
  resort();
  layout();
  return item;
}

std::shared_ptr<StatusItem> StatusBar::addItemOfOtherApplicationForTesting(double width, std::optional<double> place) {
  // Negative widths are clamped to 0, so another application's item never takes the variable or
  // square length markers.
  auto item = std::shared_ptr<StatusItem>(new StatusItem(this, std::max(0.0, width), place.value_or(nextPlace()), true));
  item->makeButton();
  items_.push_back(item);
  resort();
  layout();
  return item;
}

void StatusBar::removeStatusItem(const std::shared_ptr<StatusItem>& item) {
  auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) return;
  // The window is ordered out so the item leaves the screen. bar_ is cleared so the item's later
  // setters no longer lay this bar out.
  if (auto window = (*it)->button()->window()) window->orderOut();
  (*it)->bar_ = nullptr;
  items_.erase(it);
  layout();
}

std::vector<std::shared_ptr<StatusItem>> StatusBar::items() const { return items_; }

void StatusBar::setPreferredPosition(const std::string& name, double place) {
  foundation::UserDefaults::standard().set(positionKey(name), place);
}

std::optional<double> StatusBar::preferredPosition(const std::string& name) {
  auto v = foundation::UserDefaults::standard().objectForKey(positionKey(name));
  if (!v.isNumber()) return std::nullopt;
  return v.asNumber();
}

void StatusBar::resort() {
  // stable_sort keeps items with equal place keys in the order they were added.
  std::stable_sort(items_.begin(), items_.end(),
                   [](const auto& a, const auto& b) { return a->placeKey_ < b->placeKey_; });
}

void StatusBar::layout() {
  // A layout asked for while one is running returns at once instead of recursing.
  if (laying_) return;
  laying_ = true;
  auto screens = Screen::screens();
  if (!screens.empty()) {
    const Rect& sf = screens.front()->frame();
    double h = thickness();
    // Example: on the default 1920-wide screen with thickness 24, y is 1056. A 30-wide first item
    // spans 1890–1920, and the next item's right edge is 1882.
    double y = sf.maxY() - h;
    double right = sf.maxX() - kStatusBarRightInset;
    for (const auto& item : items_) {
      auto button = item->button();
      auto window = std::dynamic_pointer_cast<StatusBarWindow>(button->window());
      // A hidden item keeps its window but orders it out and takes no room in the bar.
      if (!item->isVisible()) {
        if (window) window->orderOut();
        continue;
      }
      double w = item->effectiveWidth();
      if (!window) {
        // The window is made on the item's first visible placement. The item's window_ keeps it
        // alive.
        window = StatusBarWindow::create(button);
        item->window_ = window;
      }
      window->setFrame(Rect(right - w, y, w, h));
      window->orderFront();
      right = right - w - kStatusItemSpacing;
    }
  }
  laying_ = false;
}

void StatusBar::resetForTesting() {
  // Windows are ordered out and bar_ is cleared so surviving item references stop reaching this
  // bar. No layout follows.
  for (const auto& item : items_) {
    if (auto window = item->button()->window()) window->orderOut();
    item->bar_ = nullptr;
  }
  items_.clear();
}

}  // namespace ui
