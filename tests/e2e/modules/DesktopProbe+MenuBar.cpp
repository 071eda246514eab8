// The desktop probe's view of the menu bar (test host only):
//   statusItems()                            -> [{autosaveName, visible, length, frame, title, alpha,
//                                                 isTemplate}] in bar order, right to left
//   clickStatusItem(autosaveName)            -> undefined (a left mouse down and up in the item's
//                                                window, through the application's dispatch)
//   writeStatusItemPNG(autosaveName, path, scale) -> undefined (the button as drawn)
//   addOtherStatusItem(width, place)         -> undefined (another application's item; place null:
//                                                left of every item)
//   popover()                                -> {shown, width, height}
// An autosave name that names no item rejects with "NO_STATUS_ITEM"; clicking
// an item that is not on screen rejects with "NOT_ON_SCREEN". Main queue.
#include <cmath>
#include <optional>
#include <string>

#include "AppDelegate.h"
#include "DesktopProbe.h"
#include "MenuBarController.h"
#include "platform/ui/Application.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/StatusBarButton.h"

namespace {

using foundation::Value;

constexpr const char* kInvalid = "INVALID_ARGUMENT";
constexpr const char* kNoStatusItem = "NO_STATUS_ITEM";

// Scans the bar's items in order and returns the first whose autosave name matches; an empty name
// matches no item. On a miss it rejects the promise itself, so callers only return on nullptr.
std::shared_ptr<ui::StatusItem> itemNamed(const std::string& name, const rn::RCTPromiseRejectBlock& reject) {
  for (const auto& item : ui::StatusBar::systemStatusBar().items())
    if (!name.empty() && item->autosaveName() == name) return item;
  reject(kNoStatusItem, "no status item is saved as \"" + name + "\"", std::nullopt);
  return nullptr;
}

void statusItems(DesktopProbe&, rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock) {
  Value::Array list;
  for (const auto& item : ui::StatusBar::systemStatusBar().items()) {
    auto button = item->button();
    auto window = button->window();
    // An item counts as on screen only when its button has a window and that window is visible;
    // otherwise its frame is reported as null.
    bool onScreen = window && window->isVisible();
    auto image = button->image();
    list.push_back(Value::object({{"autosaveName", item->autosaveName()},
                             {"visible", item->isVisible()},
                             {"length", item->length()},
                             {"frame", onScreen ? DesktopProbe::rectValue(window->frame()) : Value::null()},
                             {"title", button->attributedTitle().string()},
                             {"alpha", button->alphaValue()},
                             {"isTemplate", image && image->isTemplate()}}));
  }
  resolve(Value(std::move(list)));
}

void clickStatusItem(DesktopProbe&, std::string autosaveName, rn::RCTPromiseResolveBlock resolve,
                     rn::RCTPromiseRejectBlock reject) {
  auto item = itemNamed(autosaveName, reject);
  if (!item) return;
  auto window = item->button()->window();
  // Both the item and its button's window have to be visible before any event is sent.
  if (!item->isVisible() || !window || !window->isVisible())
    return reject("NOT_ON_SCREEN", "the status item \"" + autosaveName + "\" is not on screen", std::nullopt);
  // The click lands at the window's centre in window coordinates: a 24 by 22 window gives (12,
  // 11).
  ui::Point centre{window->frame().width() / 2, window->frame().height() / 2};
  auto& app = ui::Application::shared();
  // Down then up through Application::sendEvent, the same dispatch a real click takes, so the
  // button's own handling runs.
  app.sendEvent(ui::Event::mouseEvent(ui::EventType::LeftMouseDown, window, centre));
  app.sendEvent(ui::Event::mouseEvent(ui::EventType::LeftMouseUp, window, centre));
  resolve(Value());
}

void writeStatusItemPNG(DesktopProbe&, std::string autosaveName, std::string path, double scale,
                        rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject) {
  // Scale must lie in (0, 8]; NaN and infinities fail isfinite, so 0, -1 and 9 are rejected while
  // 0.5 and 2 pass.
  if (!std::isfinite(scale) || scale <= 0 || scale > 8)
    return reject(kInvalid, "scale must be above 0 and at most 8", std::nullopt);
  auto item = itemNamed(autosaveName, reject);
  if (!item) return;
  // A render that yields nothing and a write that fails both reject as WRITE_FAILED.
  auto bitmap = item->button()->render(scale);
  if (!bitmap || !bitmap->writePNG(path))
    return reject("WRITE_FAILED", "could not write the status item's image to " + path, std::nullopt);
  resolve(Value());
}

void addOtherStatusItem(DesktopProbe&, double width, std::optional<double> place, rn::RCTPromiseResolveBlock resolve,
                        rn::RCTPromiseRejectBlock reject) {
  // Width must lie in [0, 10000]; a place, when one is given, must be finite.
  if (!std::isfinite(width) || width < 0 || width > 10000)
    return reject(kInvalid, "width must be between 0 and 10000", std::nullopt);
  if (place && !std::isfinite(*place)) return reject(kInvalid, "place must be a finite number", std::nullopt);
  ui::StatusBar::systemStatusBar().addItemOfOtherApplicationForTesting(width, place);
  resolve(Value());
}

void popover(DesktopProbe&, rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock) {
  // Any link may be missing (a delegate that is not an AppDelegate, no controller, no popover);
  // each gap gives shown false with a default-constructed size.
  auto delegate = std::dynamic_pointer_cast<AppDelegate>(ui::Application::shared().delegate());
  auto controller = delegate ? delegate->menuBarController() : nullptr;
  auto shown = controller ? controller->popover() : nullptr;
  ui::Size size = shown ? shown->contentSize() : ui::Size{};
  resolve(Value::object(
      {{"shown", shown && shown->isShown()}, {"width", size.width}, {"height", size.height}}));
}

// Lists these five methods under the module name DesktopProbe, the same name the registrar in
// DesktopProbe.cpp uses.
rn::RCTModuleMethods methods{"DesktopProbe",
                             {rn::RCTMethod("statusItems", &statusItems),
                              rn::RCTMethod("clickStatusItem", &clickStatusItem),
                              rn::RCTMethod("writeStatusItemPNG", &writeStatusItemPNG),
                              rn::RCTMethod("addOtherStatusItem", &addOtherStatusItem),
                              rn::RCTMethod("popover", &popover)}};

}  // namespace
