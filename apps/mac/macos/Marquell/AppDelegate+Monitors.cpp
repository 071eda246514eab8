// The shell's two application-local event monitors: the menu-shortcut bridge
// offers Command and Control key presses to the main menu before the focused
// view sees them, and the title-bar double-click monitor applies the system's
// double-click setting to the main window's title area. Both hold the delegate
// weakly, keep no state between events, and stay installed for the process.
// Main thread only.
#include <cctype>

#include "AppDelegate.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/EventMonitor.h"

namespace {

constexpr uint16_t kReturnKeyCode = 36;
// The title bar and the top of the content layout area that acts as one.
constexpr double kTitleBandHeight = 38.0;

std::string lowercased(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Command shortcuts that the input layer hands to JavaScript: they go their
// normal way wherever the focus is.
bool isExemptShortcut(const ui::Event& event, bool shift) {
  if (event.keyCode() == kReturnKeyCode) return true;
  std::string key = lowercased(event.charactersIgnoringModifiers());
  return (key == "n" && !shift) || key == "r" || (key == "f" && shift) || (key == "a" && !shift) ||
         (key == "z" && !shift);
}

// Whether the focus is in text editing or inside a web view, where Command and
// Control keys belong to the focused view.
bool focusTakesKeys(const std::shared_ptr<ui::Window>& window) {
  auto responder = window ? window->firstResponder() : nullptr;
  auto view = std::dynamic_pointer_cast<ui::View>(responder);
  if (!view) return false;
  if (view->isKindOfClass("NSText") || view->isKindOfClass("NSTextField")) return true;
  for (auto v = view; v; v = v->superview())
    if (v->className().find("WKWebView") != std::string::npos) return true;
  return false;
}

}  // namespace

void AppDelegate::installMenuShortcutBridge() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  ui::EventMonitor::addLocalMonitorForEventsMatchingMask(
      ui::kEventMaskKeyDown, [weak](const std::shared_ptr<ui::Event>& event) -> std::shared_ptr<ui::Event> {
        if (!weak.lock()) return event;
        uint64_t flags = event->modifierFlags();
        bool command = flags & ui::ModifierFlagCommand, control = flags & ui::ModifierFlagControl;
        bool option = flags & ui::ModifierFlagOption, shift = flags & ui::ModifierFlagShift;
        if (!command && !control) return event;
        if (command && !option && !control && isExemptShortcut(*event, shift)) return event;
        // A key event belongs to the key window when it names none.
        auto window = event->window() ? event->window() : ui::Application::shared().keyWindow();
        if (focusTakesKeys(window)) return event;
        auto menu = ui::Application::shared().mainMenu();
        if (menu && menu->performKeyEquivalent(event)) return nullptr;
        return event;
      });
}

void AppDelegate::installTitleBarDoubleClickMonitor() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  ui::EventMonitor::addLocalMonitorForEventsMatchingMask(
      ui::kEventMaskLeftMouseUp, [weak](const std::shared_ptr<ui::Event>& event) -> std::shared_ptr<ui::Event> {
        auto self = weak.lock();
        auto window = self ? self->window() : nullptr;
        if (!window || event->window() != window || event->clickCount() != 2) return event;
        double contentHeight = window->contentLayoutRect().height();
        if (event->locationInWindow().y < contentHeight - kTitleBandHeight) return event;
        if (window->styleMask() & ui::WindowStyleMaskFullScreen) return event;
        std::string action =
            foundation::UserDefaults::standard().stringForKey("AppleActionOnDoubleClick").value_or("Maximize");
        if (action == "Minimize") {
          window->performMiniaturize();
          return nullptr;
        }
        if (action == "None") return event;
        window->performZoom();
        return nullptr;
      });
}
