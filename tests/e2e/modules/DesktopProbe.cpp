/*
 * Core methods of the desktop probe module: it hands out numeric window ids, turns JSON event
 * descriptions into events sent through the application's dispatch, plants focusable or native-id
 * views in a window's content view, and replaces the screen list. Every method that takes a window
 * id goes through windowForId, which maps null to the key window and rejects the promise itself
 * when nothing matches. Ids come from a process-wide table filled lazily whenever a window is
 * listed or looked up. eventFrom checks every field before building the event, so a bad field
 * rejects with one message that names it.
 */
#include "DesktopProbe.h"

#include <cmath>
#include <utility>
#include <vector>

#include "MarquellKeyboardRouting.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Text.h"
#include "platform/ui/TextField.h"
#include "reactnative/RCTView.h"

namespace {

using foundation::Value;

constexpr const char* kInvalid = "INVALID_ARGUMENT";

// A view that answers the class name it is given: stands in for classes of
// packages the host does not link (the web-view package and its WebKit view).
class NamedView : public ui::View {
 public:
  // Used for views whose class name matters to the code under test; the name and whether it takes
  // focus are fixed at construction.
  NamedView(std::string name, bool acceptsFocus, ui::Rect frame)
      : ui::View(frame), name_(std::move(name)), acceptsFocus_(acceptsFocus) {}
  std::string className() const override { return name_; }
  bool acceptsFirstResponder() const override { return acceptsFocus_; }

 private:
  std::string name_;
  bool acceptsFocus_;
};

// Pairs each window seen so far with its id; next starts at 1 and only grows, so an id is not
// handed out twice.
struct WindowIds {
  std::vector<std::pair<std::weak_ptr<ui::Window>, int64_t>> known;
  int64_t next = 1;
};
// The table is heap-allocated and never deleted, so it stays usable during static destruction.
WindowIds& windowIds() {
  static auto* ids = new WindowIds;
  return *ids;
}

// Compares control blocks rather than addresses: two weak pointers match only when they share an
// owner, so a later window at a reused address does not get an old window's id.
bool sameOwner(const std::weak_ptr<ui::Window>& a, const std::weak_ptr<ui::Window>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

// The names accepted in event.type, each mapped to its event type; the names are distinct, so at
// most one matches.
const std::pair<const char*, ui::EventType> kEventTypes[] = {
    {"keyDown", ui::EventType::KeyDown},
    {"keyUp", ui::EventType::KeyUp},
    {"flagsChanged", ui::EventType::FlagsChanged},
    {"leftMouseDown", ui::EventType::LeftMouseDown},
    {"leftMouseUp", ui::EventType::LeftMouseUp},
    {"leftMouseDragged", ui::EventType::LeftMouseDragged},
    {"rightMouseDown", ui::EventType::RightMouseDown},
    {"rightMouseUp", ui::EventType::RightMouseUp},
    {"otherMouseDown", ui::EventType::OtherMouseDown},
    {"otherMouseUp", ui::EventType::OtherMouseUp},
    {"scrollWheel", ui::EventType::ScrollWheel},
};

// Unlike the shell's menu table, this one also accepts capsLock.
const std::pair<const char*, uint64_t> kModifiers[] = {
    {"cmd", ui::ModifierFlagCommand}, {"shift", ui::ModifierFlagShift},       {"alt", ui::ModifierFlagOption},
    {"ctrl", ui::ModifierFlagControl}, {"capsLock", ui::ModifierFlagCapsLock},
};

// Reads an optional field of one JSON type; false (with `error` set) when
// it is present with another type.
bool readNumber(const foundation::Object& o, const char* key, double& out, std::string& error) {
  // An absent, null or undefined field leaves `out` untouched, so the caller's default stands; NaN
  // and infinities are rejected.
  const Value* v = o.find(key);
  if (!v || v->isNullish()) return true;
  if (!v->isNumber() || !std::isfinite(v->asNumber())) {
    error = std::string("event.") + key + " must be a finite number";
    return false;
  }
  out = v->asNumber();
  return true;
}

// Reuses readNumber, then demands a whole number within [lo, hi]: keyCode 43 passes, while 1.5 or
// 70000 fail with "must be an integer from 0 to 65535".
bool readInteger(const foundation::Object& o, const char* key, double lo, double hi, double& out,
                 std::string& error) {
  const Value* v = o.find(key);
  if (!v || v->isNullish()) return true;
  double n = 0;
  if (!readNumber(o, key, n, error)) return false;
  if (n != std::floor(n) || n < lo || n > hi) {
    error = std::string("event.") + key + " must be an integer from " + std::to_string(int64_t(lo)) + " to " +
            std::to_string(int64_t(hi));
    return false;
  }
  out = n;
  return true;
}

bool readBool(const foundation::Object& o, const char* key, bool& out, std::string& error) {
  const Value* v = o.find(key);
  if (!v || v->isNullish()) return true;
  if (!v->isBool()) {
    error = std::string("event.") + key + " must be a boolean";
    return false;
  }
  out = v->asBool();
  return true;
}

// `present` tells an absent field from an empty string, so a caller can fall back only when the
// field is missing.
bool readString(const foundation::Object& o, const char* key, std::string& out, bool& present, std::string& error) {
  const Value* v = o.find(key);
  present = false;
  if (!v || v->isNullish()) return true;
  if (!v->isString()) {
    error = std::string("event.") + key + " must be a string";
    return false;
  }
  out = v->asString();
  present = true;
  return true;
}

// Returns the view to add to the content view and sets `focus` to the view that should become
// first responder. For jsTextInput `focus` is left alone, because the caller focuses it through
// the component's own focus(); for webView the outer view refuses focus and the inner one filling
// its bounds takes it. An unknown kind gives nullptr and leaves `focus` alone.
std::shared_ptr<ui::View> makeFocusView(const std::string& kind, ui::Rect frame, std::shared_ptr<ui::View>& focus) {
  if (kind == "textField") {
    auto v = std::make_shared<ui::TextField>(frame);
    focus = v;
    return v;
  }
  if (kind == "textView") {
    auto v = std::make_shared<ui::TextView>(frame);
    focus = v;
    return v;
  }
  if (kind == "view") {
    auto v = std::make_shared<NamedView>("NSView", true, frame);
    focus = v;
    return v;
  }
  if (kind == "jsTextInput") return std::make_shared<rn::RCTTextInputComponentView>(frame);
  if (kind == "webView") {
    auto outer = std::make_shared<NamedView>(kMarquellWebViewClassPrefix, false, frame);
    auto inner = std::make_shared<NamedView>("WKWebView", true, outer->bounds());
    outer->addSubview(inner);
    focus = inner;
    return outer;
  }
  return nullptr;
}

}  // namespace

int64_t DesktopProbe::idForWindow(const ui::Window& window) {
  auto& ids = windowIds();
  // weak_from_this on a const window would yield a weak pointer to const, which the table does not
  // hold, hence the const_cast.
  std::weak_ptr<ui::Window> weak = const_cast<ui::Window&>(window).weak_from_this();
  // A linear search; a window not found is appended with the next id, e.g. the first two windows
  // seen get 1 and 2.
  for (const auto& [w, id] : ids.known)
    if (sameOwner(w, weak)) return id;
  ids.known.emplace_back(weak, ids.next);
  return ids.next++;
}

// Null or undefined means the key window, a non-number rejects as INVALID_ARGUMENT, and a number
// is matched against the ids of the application's windows, which gives ids to any not seen before.
// Ids compare as doubles, so 2 matches id 2 and 2.5 matches none.
std::shared_ptr<ui::Window> DesktopProbe::windowForId(const Value& windowId, const rn::RCTPromiseRejectBlock& reject) {
  if (windowId.isNullish()) {
    if (auto key = ui::Application::shared().keyWindow()) return key;
    reject("NO_WINDOW", "there is no key window", std::nullopt);
    return nullptr;
  }
  if (!windowId.isNumber()) {
    reject(kInvalid, "a window id is a number or null", std::nullopt);
    return nullptr;
  }
  for (const auto& w : ui::Application::shared().windows())
    if (double(idForWindow(*w)) == windowId.asNumber()) return w;
  reject("NO_WINDOW", "no window has the id " + windowId.toJson(), std::nullopt);
  return nullptr;
}

Value DesktopProbe::rectValue(const ui::Rect& r) {
  return Value::object({{"x", r.minX()}, {"y", r.minY()}, {"width", r.width()}, {"height", r.height()}});
}

// All four keys must be finite numbers; width and height are not checked for sign.
std::optional<ui::Rect> DesktopProbe::rectFrom(const Value& value) {
  if (!value.isObject()) return std::nullopt;
  double f[4];
  const char* keys[] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    const Value& v = value[keys[i]];
    if (!v.isNumber() || !std::isfinite(v.asNumber())) return std::nullopt;
    f[i] = v.asNumber();
  }
  return ui::Rect(f[0], f[1], f[2], f[3]);
}

std::shared_ptr<ui::Event> DesktopProbe::eventFrom(const foundation::Object& d, const std::shared_ptr<ui::Window>& window,
                                                   std::string& error) {
  ui::Event::Fields f;
  const Value& type = d["type"];
  bool known = false;
  for (const auto& [name, t] : kEventTypes) {
    if (type.isString() && type.asString() == name) {
      f.type = t;
      known = true;
    }
  }
  if (!known) {
    error = "event.type must be one of keyDown, keyUp, flagsChanged, leftMouseDown, leftMouseUp, leftMouseDragged, "
            "rightMouseDown, rightMouseUp, otherMouseDown, otherMouseUp, scrollWheel";
    return nullptr;
  }
  f.window = window;
  // The timestamp is seconds since the dispatch clock's epoch, as a double.
  f.timestamp = std::chrono::duration<double>(dispatch::now().time_since_epoch()).count();

  double x = 0, y = 0, keyCode = 0, phase = 0, momentum = 0, deltaX = 0, deltaY = 0;
  // LeftMouseDragged counts as a mouse-button type here, so its click count defaults to 1; key,
  // flags and scroll events default to 0, and a clickCount field overrides either default.
  bool isMouseButton = f.type != ui::EventType::KeyDown && f.type != ui::EventType::KeyUp &&
                       f.type != ui::EventType::FlagsChanged && f.type != ui::EventType::ScrollWheel;
  double clickCount = isMouseButton ? 1 : 0;
  // -1 marks "not given", since readInteger accepts only 0 to 31; the button is then chosen from
  // the event type below.
  double button = -1;
  // Fields are read in this order and the first bad one stops the chain with its message in
  // `error`.
  if (!readNumber(d, "x", x, error) || !readNumber(d, "y", y, error) ||
      !readInteger(d, "keyCode", 0, 65535, keyCode, error) ||
      !readInteger(d, "clickCount", 0, 1000, clickCount, error) || !readInteger(d, "button", 0, 31, button, error) ||
      !readInteger(d, "phase", 0, 255, phase, error) || !readInteger(d, "momentumPhase", 0, 255, momentum, error) ||
      !readNumber(d, "deltaX", deltaX, error) || !readNumber(d, "deltaY", deltaY, error) ||
      !readBool(d, "precise", f.hasPreciseScrollingDeltas, error) ||
      !readBool(d, "inverted", f.directionInvertedFromDevice, error))
    return nullptr;
  bool hasChars = false, hasIgnoring = false;
  if (!readString(d, "characters", f.characters, hasChars, error) ||
      !readString(d, "charactersIgnoringModifiers", f.charactersIgnoringModifiers, hasIgnoring, error))
    return nullptr;
  // Without charactersIgnoringModifiers the event uses `characters` for both.
  if (!hasIgnoring) f.charactersIgnoringModifiers = f.characters;

  // Each entry must name a known modifier and its bit is ORed in, so ["cmd", "shift"] sets both
  // and a repeated name changes nothing.
  if (const Value* mods = d.find("modifiers"); mods && !mods->isNullish()) {
    if (!mods->isArray()) {
      error = "event.modifiers must be an array";
      return nullptr;
    }
    for (const Value& m : mods->asArray()) {
      bool matched = false;
      for (const auto& [name, bit] : kModifiers) {
        if (m.isString() && m.asString() == name) {
          f.modifierFlags |= bit;
          matched = true;
        }
      }
      if (!matched) {
        error = "event.modifiers holds " + m.toJson() + ", not one of cmd, shift, alt, ctrl, capsLock";
        return nullptr;
      }
    }
  }

  // Each {x, y} becomes a moved touch with identities 1, 2, 3 in array order; the positions are
  // used as given, with no range check.
  if (const Value* touches = d.find("touches"); touches && !touches->isNullish()) {
    if (!touches->isArray()) {
      error = "event.touches must be an array";
      return nullptr;
    }
    uint64_t identity = 1;
    for (const Value& t : touches->asArray()) {
      const Value& tx = t["x"];
      const Value& ty = t["y"];
      if (!t.isObject() || !tx.isNumber() || !ty.isNumber()) {
        error = "event.touches holds {x, y} numbers";
        return nullptr;
      }
      ui::Touch touch;
      touch.phase = ui::TouchPhaseMoved;
      touch.normalizedPosition = ui::Point{tx.asNumber(), ty.asNumber()};
      touch.identity = identity++;
      f.touches.push_back(touch);
    }
  }

  f.locationInWindow = ui::Point{x, y};
  f.keyCode = static_cast<uint16_t>(keyCode);
  f.clickCount = static_cast<int>(clickCount);
  // Without a button field: right-button events get 1, other-button events 2, and every other type
  // 0.
  if (button >= 0) {
    f.buttonNumber = static_cast<int>(button);
  } else {
    switch (f.type) {
      case ui::EventType::RightMouseDown:
      case ui::EventType::RightMouseUp: f.buttonNumber = 1; break;
      case ui::EventType::OtherMouseDown:
      case ui::EventType::OtherMouseUp: f.buttonNumber = 2; break;
      default: f.buttonNumber = 0;
    }
  }
  // Both phases were limited to 0 to 255 above, so these casts take only those values.
  f.phase = static_cast<ui::EventPhase>(unsigned(phase));
  f.momentumPhase = static_cast<ui::EventPhase>(unsigned(momentum));
  // The scrolling deltas and the plain deltas are set to the same values.
  f.scrollingDeltaX = f.deltaX = deltaX;
  f.scrollingDeltaY = f.deltaY = deltaY;
  return ui::Event::create(std::move(f));
}

void DesktopProbe::windows(rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock) {
  foundation::Array out;
  for (const auto& w : ui::Application::shared().windows()) {
    auto content = w->contentView();
    // Listing a window gives it an id if it had none, so ids seen here work in later calls.
    out.push_back(Value::object({{"id", idForWindow(*w)},
                                 {"title", w->title()},
                                 {"className", w->className()},
                                 {"visible", w->isVisible()},
                                 {"key", w->isKeyWindow()},
                                 {"main", w->isMainWindow()},
                                 {"miniaturized", w->isMiniaturized()},
                                 {"fullScreen", w->isFullScreen()},
                                 {"frame", rectValue(w->frame())},
                                 {"contentHeight", content ? content->frame().height() : 0.0}}));
  }
  resolve(Value(std::move(out)));
}

void DesktopProbe::injectEvent(Value windowId, foundation::Object description, rn::RCTPromiseResolveBlock resolve,
                               rn::RCTPromiseRejectBlock reject) {
  // "none": an event of no window, as a key press is while no window is key.
  std::shared_ptr<ui::Window> window;
  // The string "none" sends the event with no window; any other string reaches windowForId and is
  // rejected there as not a number, and null takes the key window.
  if (!windowId.isString() || windowId.asString() != "none") {
    window = windowForId(windowId, reject);
    if (!window) return;
  }
  std::string error;
  auto event = eventFrom(description, window, error);
  if (!event) return reject(kInvalid, error, std::nullopt);
  bool delivered = ui::Application::shared().sendEvent(event);
  resolve(Value::object({{"delivered", delivered}}));
}

void DesktopProbe::focus(Value windowId, std::optional<std::string> kind, rn::RCTPromiseResolveBlock resolve,
                         rn::RCTPromiseRejectBlock reject) {
  auto window = windowForId(windowId, reject);
  if (!window) return;
  // Without a kind, focus is cleared by making no view first responder.
  if (!kind) {
    window->makeFirstResponder(nullptr);
    return resolve(Value());
  }
  auto content = window->contentView();
  if (!content) return reject("NO_CONTENT_VIEW", "the window has no content view", std::nullopt);
  std::shared_ptr<ui::View> focusView;
  // Each call adds a new 120 by 22 view at the content view's origin; views added by earlier calls
  // stay.
  auto view = makeFocusView(*kind, ui::Rect(0, 0, 120, 22), focusView);
  if (!view) {
    return reject(kInvalid, "kind must be textField, textView, jsTextInput, webView, view or null", std::nullopt);
  }
  // The view is added before focus is asked for, so it is already in the window when it should
  // become first responder.
  content->addSubview(view);
  bool focused = false;
  if (auto input = std::dynamic_pointer_cast<rn::RCTTextInputComponentView>(view)) {
    focused = input->focus();
  } else {
    focused = window->makeFirstResponder(focusView);
  }
  if (!focused) return reject("FOCUS_REFUSED", "the window did not make the view first responder", std::nullopt);
  resolve(Value());
}

void DesktopProbe::setNativeIdAt(Value windowId, double x, double y, double width, double height,
                                 std::string nativeId, rn::RCTPromiseResolveBlock resolve,
                                 rn::RCTPromiseRejectBlock reject) {
  auto window = windowForId(windowId, reject);
  if (!window) return;
  auto content = window->contentView();
  if (!content) return reject("NO_CONTENT_VIEW", "the window has no content view", std::nullopt);
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) {
    return reject(kInvalid, "the rectangle must be finite", std::nullopt);
  }
  // The rectangle is converted with no source view into the content view's coordinates before the
  // view is made.
  auto view = std::make_shared<rn::RCTViewComponentView>(
      content->convertRectFromView(ui::Rect(x, y, width, height), nullptr));
  view->setNativeID(std::move(nativeId));
  content->addSubview(view);
  resolve(Value());
}

void DesktopProbe::setScreens(foundation::Array screens, rn::RCTPromiseResolveBlock resolve,
                              rn::RCTPromiseRejectBlock reject) {
  std::vector<std::shared_ptr<ui::Screen>> made;
  // Every entry is checked before any screen is installed: a bad entry rejects and leaves the
  // current screens as they were, and an empty array installs an empty list.
  for (const Value& s : screens) {
    ui::Screen::Description d;
    auto frame = rectFrom(s["frame"]);
    if (!frame) return reject(kInvalid, "each screen needs frame {x, y, width, height}", std::nullopt);
    d.frame = *frame;
    if (const Value& visible = s["visibleFrame"]; !visible.isNullish()) {
      auto rect = rectFrom(visible);
      if (!rect) return reject(kInvalid, "visibleFrame must be {x, y, width, height}", std::nullopt);
      d.visibleFrame = *rect;
    }
    // A notch needs finite x, width and height; it has no y field.
    if (const Value& notch = s["notch"]; !notch.isNullish()) {
      const Value &nx = notch["x"], &nw = notch["width"], &nh = notch["height"];
      if (!nx.isNumber() || !nw.isNumber() || !nh.isNumber() || !std::isfinite(nx.asNumber()) ||
          !std::isfinite(nw.asNumber()) || !std::isfinite(nh.asNumber())) {
        return reject(kInvalid, "notch must be {x, width, height}", std::nullopt);
      }
      d.notch = ui::Size{nw.asNumber(), nh.asNumber()};
      d.notchX = nx.asNumber();
    }
    made.push_back(std::make_shared<ui::Screen>(d));
  }
  ui::Screen::setScreensForTesting(std::move(made));
  resolve(Value());
}

namespace {
// Registers DesktopProbe with these five member methods; the other probe files declare their
// method tables under the same module name.
rn::RCTModuleRegistrar<DesktopProbe> registrar{"DesktopProbe",
                                               "",
                                               true,
                                               {rn::RCTMethod("windows", &DesktopProbe::windows),
                                                rn::RCTMethod("injectEvent", &DesktopProbe::injectEvent),
                                                rn::RCTMethod("focus", &DesktopProbe::focus),
                                                rn::RCTMethod("setNativeIdAt", &DesktopProbe::setNativeIdAt),
                                                rn::RCTMethod("setScreens", &DesktopProbe::setScreens)}};
}  // namespace
