/*
 * Decides which key presses go to the JavaScript application as events and which pass on to the
 * native views, for the input module's key-down monitors. Each handler returns null to swallow a
 * press it has sent on, and returns the event itself to let it continue. A window-less event is
 * always passed on, and most branches also pass on a press aimed at a text view, a text field or
 * anything inside a web view. The shortcut handler tests its cases in a fixed order, so an earlier
 * branch decides before any bound chord is looked up. Key strings are lower-case single
 * characters, with "enter" and "space" named by key code.
 */
#include "MarquellKeyboardRouting.h"

#include <glib.h>

#include <set>

#include "MarquellContextMenuModule.h"
#include "platform/ui/Text.h"
#include "platform/ui/TextField.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace {

using foundation::Value;

constexpr uint16_t kKeyReturn = 36;
constexpr uint16_t kKeySpace = 49;
constexpr uint16_t kKeyDelete = 51;
constexpr uint16_t kKeyEscape = 53;
constexpr uint16_t kKeyHome = 115;
constexpr uint16_t kKeyForwardDelete = 117;
constexpr uint16_t kKeyEnd = 119;
constexpr uint16_t kKeyDownArrow = 125;
constexpr uint16_t kKeyUpArrow = 126;

// The one code unit of `text` when it is exactly one UTF-16 unit long (one
// code point of the basic plane); none for empty, longer or malformed text.
std::optional<gunichar> singleUnit(const std::string& text) {
  // Three bytes is the longest UTF-8 form of a basic-plane code point, so longer text cannot be
  // one unit: "é" (2 bytes) passes this test, a 4-byte emoji fails it.
  if (text.empty() || text.size() > 3) return std::nullopt;
  const char* end = nullptr;
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end)) return std::nullopt;
  if (g_utf8_strlen(text.data(), static_cast<gssize>(text.size())) != 1) return std::nullopt;
  gunichar c = g_utf8_get_char(text.data());
  if (c > 0xFFFF) return std::nullopt;
  return c;
}

// Unicode lower case; malformed text stays as it is.
std::string lowercase(const std::string& text) {
  // g_utf8_strdown needs valid UTF-8, so invalid input is returned unchanged instead of being
  // passed to it.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* lower = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out = lower ? lower : text;
  g_free(lower);
  return out;
}

// The router's key string, or none when the characters ignoring modifiers
// are not exactly one unit.
std::optional<std::string> keyString(const ui::Event& event) {
  // Return and Space are named by key code only after the single-unit test passes; any other key
  // becomes its lower-cased character, so "K" becomes "k".
  if (!singleUnit(event.charactersIgnoringModifiers())) return std::nullopt;
  if (event.keyCode() == kKeyReturn) return "enter";
  if (event.keyCode() == kKeySpace) return "space";
  return lowercase(event.charactersIgnoringModifiers());
}

// Made at the router's first use past its key-string step; main thread only.
const std::set<std::string>& bareLetterWhitelist() {
  // Allocated once and never freed; these letters act as shortcuts with no Command key, e.g. a
  // bare "j".
  static const auto* letters = new std::set<std::string>{"e", "n", "j", "k", "p", "a", "m", "s", "r", "f"};
  return *letters;
}

bool isEditing(const ui::Event& event) { return responderIsTextEditing(event.window()->firstResponder()); }

Value shortcutBody(const std::string& key, bool cmd, bool shift) {
  return Value::object({{"key", key}, {"cmd", cmd}, {"shift", shift}});
}

}  // namespace

bool classNameIndicatesWebView(const std::string& name) {
  return name.starts_with("WK") || name.starts_with("_WK") || name.starts_with(kMarquellWebViewClassPrefix);
}

bool responderIsInsideWebView(const std::shared_ptr<ui::Responder>& responder) {
  if (!responder) return false;
  // The responder chain is walked first; for a view the superview chain is walked as well, and a
  // web-view class on either path counts.
  for (auto r = responder; r; r = r->nextResponder())
    if (classNameIndicatesWebView(r->className())) return true;
  if (auto view = std::dynamic_pointer_cast<ui::View>(responder)) {
    for (auto v = view; v; v = v->superview())
      if (classNameIndicatesWebView(v->className())) return true;
  }
  return false;
}

bool responderIsTextEditing(const std::shared_ptr<ui::Responder>& responder) {
  if (!responder) return false;
  if (auto view = std::dynamic_pointer_cast<ui::View>(responder)) {
    // The typed checks match this library's text classes; the class-name checks match platform
    // text views and fields by name, subclasses included.
    if (dynamic_cast<ui::TextView*>(view.get()) || dynamic_cast<ui::TextField*>(view.get())) return true;
    if (view->isKindOfClass("NSTextView") || view->isKindOfClass("NSTextField")) return true;
  }
  return responderIsInsideWebView(responder);
}

// Cmd and shift with "k" give "cmd+shift+k"; with no modifier the result is just the key.
std::string MarquellSerializeChord(bool cmd, bool shift, bool alt, bool ctrl, const std::string& key) {
  std::string chord;
  if (cmd) chord += "cmd+";
  if (shift) chord += "shift+";
  if (alt) chord += "alt+";
  if (ctrl) chord += "ctrl+";
  return chord + key;
}

std::shared_ptr<ui::Event> MarquellContextMenuModule::handleDeleteKey(const std::shared_ptr<ui::Event>& event) {
  // With no window there is no first responder to test, so the event is passed on untouched.
  if (!event->window()) return event;
  uint16_t code = event->keyCode();
  bool isDelete = code == kKeyDelete || code == kKeyForwardDelete;
  if (!isDelete) {
    auto unit = singleUnit(event->charactersIgnoringModifiers());
    // When the key code is neither delete key, the typed unit still counts as delete when it is
    // DEL (0x7F), backspace (0x08) or 0xF728.
    isDelete = unit && (*unit == 0x7F || *unit == 0x08 || *unit == 0xF728);
  }
  // In a text editor or web view the delete key belongs to the editor, so it is passed on.
  if (!isDelete || isEditing(*event)) return event;
  sendEventWithName("onDeleteKey", Value::object({{"keyCode", code}}));
  return nullptr;
}

std::shared_ptr<ui::Event> MarquellContextMenuModule::handleArrowKey(const std::shared_ptr<ui::Event>& event) {
  if (!event->window()) return event;
  bool shift = event->hasModifier(ui::ModifierFlagShift);
  // Command with n (no Shift), with r, or with Shift and f is taken here before the arrow test and
  // is consumed even while a text editor has focus.
  if (event->hasModifier(ui::ModifierFlagCommand)) {
    std::string k = lowercase(event->charactersIgnoringModifiers());
    if ((k == "n" && !shift) || k == "r" || (k == "f" && shift)) {
      dispatchShortcutWithKey(k, true, shift);
      return nullptr;
    }
  }
  const char* direction = nullptr;
  switch (event->keyCode()) {
    case kKeyUpArrow: direction = "up"; break;
    case kKeyDownArrow: direction = "down"; break;
    // Home and End count only with Shift; without it they pass on.
    case kKeyHome: direction = shift ? "home" : nullptr; break;
    case kKeyEnd: direction = shift ? "end" : nullptr; break;
    default: break;
  }
  if (!direction || isEditing(*event)) return event;
  sendEventWithName("onArrowKey", Value::object({{"direction", direction}, {"shift", shift}}));
  return nullptr;
}

std::shared_ptr<ui::Event> MarquellContextMenuModule::handleShortcut(const std::shared_ptr<ui::Event>& event) {
  if (!event->window()) return event;
  const bool cmd = event->hasModifier(ui::ModifierFlagCommand);
  const bool shift = event->hasModifier(ui::ModifierFlagShift);
  const bool alt = event->hasModifier(ui::ModifierFlagOption);
  const bool ctrl = event->hasModifier(ui::ModifierFlagControl);

  // Escape goes to JavaScript and on to the native views as well.
  if (!cmd && !shift && !alt && !ctrl && event->keyCode() == kKeyEscape) {
    sendEventWithName("onKeyShortcut", shortcutBody("escape", false, false));
    return event;
  }

  // With Option or Control only bound chords count.
  if (alt || ctrl) {
    // With no bound chords every Option or Control press passes on; otherwise the lower-cased key
    // is serialized and looked up, so Control+Shift+X looks up "shift+ctrl+x".
    if (!_boundChords || !singleUnit(event->charactersIgnoringModifiers())) return event;
    std::string k = lowercase(event->charactersIgnoringModifiers());
    if (!_boundChords->contains(MarquellSerializeChord(cmd, shift, alt, ctrl, k)) || isEditing(*event)) return event;
    sendEventWithName("onKeyShortcut",
                      Value::object({{"key", k}, {"cmd", cmd}, {"shift", shift}, {"alt", alt}, {"ctrl", ctrl}}));
    return nullptr;
  }

  // Command+Return is sent as "enter" with no editing test, so it is consumed inside text fields
  // too.
  if (cmd && event->keyCode() == kKeyReturn) {
    sendEventWithName("onKeyShortcut", shortcutBody("enter", true, shift));
    return nullptr;
  }

  auto key = keyString(*event);
  if (!key) return event;
  const auto& whitelist = bareLetterWhitelist();

  if (!cmd) {
    // Both the typed characters and the key string are compared, so "?" matches whichever one
    // carries it.
    if (event->characters() == "?" || *key == "?") {
      if (isEditing(*event)) return event;
      sendEventWithName("onKeyShortcut", shortcutBody("?", false, shift));
      return nullptr;
    }
    if (whitelist.contains(*key)) {
      if (isEditing(*event)) return event;
      sendEventWithName("onKeyShortcut", shortcutBody(*key, false, shift));
      return nullptr;
    }
  } else {
    if (!shift && (*key == "a" || *key == "z")) {
      if (isEditing(*event)) return event;
      sendEventWithName("onKeyShortcut", shortcutBody(*key, true, false));
      return nullptr;
    }
    // These Command chords are sent with no editing test: Command+Shift+K sends "k" with shift
    // true, while Command+K falls through to the bound-chord lookup.
    bool fixed = shift ? (*key == "r" || *key == "f" || *key == "m" || *key == "k") : (*key == "n" || *key == "r");
    if (fixed) {
      sendEventWithName("onKeyShortcut",
                        Value::object({{"key", *key}, {"cmd", true}, {"shift", shift}, {"alt", false}}));
      return nullptr;
    }
  }

  // Anything not settled above needs a bound chord with no Option or Control; Command+L, for
  // example, looks up "cmd+l".
  if (!_boundChords || !_boundChords->contains(MarquellSerializeChord(cmd, shift, false, false, *key)) ||
      isEditing(*event))
    return event;
  sendEventWithName("onKeyShortcut",
                    Value::object({{"key", *key}, {"cmd", cmd}, {"shift", shift}, {"alt", false}, {"ctrl", false}}));
  return nullptr;
}
