#pragma once
// An input event of the in-process desktop model: mouse, key, modifier and
// scroll-wheel events, with the fields the host's handlers read. Events are
// made by the layer's callers (tests inject them, the platform glue feeds
// them) and handed to Application::sendEvent on the main thread; handlers
// share them through std::shared_ptr and never change them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"

namespace ui {

class Window;
class View;

// Type values and the bit of each type in an event mask are the platform's.
enum class EventType : int {
  LeftMouseDown = 1,
  LeftMouseUp = 2,
  RightMouseDown = 3,
  RightMouseUp = 4,
  MouseMoved = 5,
  LeftMouseDragged = 6,
  RightMouseDragged = 7,
  MouseEntered = 8,
  MouseExited = 9,
  KeyDown = 10,
  KeyUp = 11,
  FlagsChanged = 12,
  ScrollWheel = 22,
  OtherMouseDown = 25,
  OtherMouseUp = 26,
  OtherMouseDragged = 27,
};

using EventMask = uint64_t;
constexpr EventMask eventMaskFromType(EventType type) { return EventMask(1) << int(type); }
inline constexpr EventMask kEventMaskLeftMouseDown = eventMaskFromType(EventType::LeftMouseDown);
inline constexpr EventMask kEventMaskLeftMouseUp = eventMaskFromType(EventType::LeftMouseUp);          // 4
inline constexpr EventMask kEventMaskRightMouseDown = eventMaskFromType(EventType::RightMouseDown);
inline constexpr EventMask kEventMaskRightMouseUp = eventMaskFromType(EventType::RightMouseUp);        // 16
inline constexpr EventMask kEventMaskMouseMoved = eventMaskFromType(EventType::MouseMoved);
inline constexpr EventMask kEventMaskLeftMouseDragged = eventMaskFromType(EventType::LeftMouseDragged);  // 64
inline constexpr EventMask kEventMaskRightMouseDragged = eventMaskFromType(EventType::RightMouseDragged);
inline constexpr EventMask kEventMaskKeyDown = eventMaskFromType(EventType::KeyDown);                  // 1024
inline constexpr EventMask kEventMaskKeyUp = eventMaskFromType(EventType::KeyUp);
inline constexpr EventMask kEventMaskFlagsChanged = eventMaskFromType(EventType::FlagsChanged);        // 4096
inline constexpr EventMask kEventMaskScrollWheel = eventMaskFromType(EventType::ScrollWheel);          // 0x400000
inline constexpr EventMask kEventMaskOtherMouseDown = eventMaskFromType(EventType::OtherMouseDown);    // 0x2000000
inline constexpr EventMask kEventMaskOtherMouseUp = eventMaskFromType(EventType::OtherMouseUp);
inline constexpr EventMask kEventMaskAny = ~EventMask(0);

// Modifier flag bits (device-independent part of the flags).
enum ModifierFlag : uint64_t {
  ModifierFlagCapsLock = 1 << 16,
  ModifierFlagShift = 1 << 17,      // 0x20000
  ModifierFlagControl = 1 << 18,    // 0x40000
  ModifierFlagOption = 1 << 19,     // 0x80000
  ModifierFlagCommand = 1 << 20,    // 0x100000
  ModifierFlagNumericPad = 1 << 21,
  ModifierFlagHelp = 1 << 22,
  ModifierFlagFunction = 1 << 23,
  ModifierFlagDeviceIndependentMask = 0xffff0000ULL,
};

// Gesture phases of scroll-wheel events (`phase`, `momentumPhase`).
enum EventPhase : unsigned {
  EventPhaseNone = 0,
  EventPhaseBegan = 1,
  EventPhaseStationary = 2,
  EventPhaseChanged = 4,
  EventPhaseEnded = 8,
  EventPhaseCancelled = 16,
  EventPhaseMayBegin = 32,
};

// Phases of a trackpad touch; `touchesMatchingPhase` takes a mask of them.
enum TouchPhase : unsigned {
  TouchPhaseBegan = 1,
  TouchPhaseMoved = 2,
  TouchPhaseStationary = 4,
  TouchPhaseEnded = 8,
  TouchPhaseCancelled = 16,
  TouchPhaseTouching = TouchPhaseBegan | TouchPhaseMoved | TouchPhaseStationary,  // 7
  TouchPhaseAny = ~0u,
};

struct Touch {
  TouchPhase phase = TouchPhaseBegan;
  // Position on the trackpad, each coordinate from 0 to 1 (origin bottom left).
  Point normalizedPosition;
  uint64_t identity = 0;
};

class Event {
 public:
  // Everything an event carries; fields that do not apply to a type stay at
  // their defaults.
  struct Fields {
    EventType type = EventType::LeftMouseDown;
    std::shared_ptr<Window> window;
    Point locationInWindow;  // window coordinates, origin bottom left
    uint64_t modifierFlags = 0;
    double timestamp = 0;
    // Keys.
    uint16_t keyCode = 0;
    std::string characters;                   // UTF-8
    std::string charactersIgnoringModifiers;  // UTF-8
    bool isARepeat = false;
    // Mouse buttons.
    int clickCount = 0;
    int buttonNumber = 0;
    // Scroll wheel.
    bool hasPreciseScrollingDeltas = false;
    double scrollingDeltaX = 0, scrollingDeltaY = 0;
    double deltaX = 0, deltaY = 0;
    EventPhase phase = EventPhaseNone;
    EventPhase momentumPhase = EventPhaseNone;
    bool directionInvertedFromDevice = false;
    std::vector<Touch> touches;
  };

  static std::shared_ptr<Event> create(Fields fields);
  // A key down or key up; `characters` doubles as the characters ignoring
  // modifiers when that is not given.
  static std::shared_ptr<Event> keyEvent(EventType type, std::shared_ptr<Window> window, uint64_t modifierFlags,
                                         std::string characters, uint16_t keyCode,
                                         std::string charactersIgnoringModifiers = {});
  // A mouse button, move or drag event. The button number follows the type
  // (0 left, 1 right, 2 for other) unless given.
  static std::shared_ptr<Event> mouseEvent(EventType type, std::shared_ptr<Window> window, Point locationInWindow,
                                           uint64_t modifierFlags = 0, int clickCount = 1, int buttonNumber = -1);

  explicit Event(Fields fields) : f_(std::move(fields)) {}

  EventType type() const { return f_.type; }
  EventMask mask() const { return eventMaskFromType(f_.type); }
  const std::shared_ptr<Window>& window() const { return f_.window; }
  Point locationInWindow() const { return f_.locationInWindow; }
  uint64_t modifierFlags() const { return f_.modifierFlags; }
  bool hasModifier(ModifierFlag flag) const { return (f_.modifierFlags & flag) != 0; }
  double timestamp() const { return f_.timestamp; }
  uint16_t keyCode() const { return f_.keyCode; }
  const std::string& characters() const { return f_.characters; }
  const std::string& charactersIgnoringModifiers() const { return f_.charactersIgnoringModifiers; }
  bool isARepeat() const { return f_.isARepeat; }
  int clickCount() const { return f_.clickCount; }
  int buttonNumber() const { return f_.buttonNumber; }
  bool hasPreciseScrollingDeltas() const { return f_.hasPreciseScrollingDeltas; }
  double scrollingDeltaX() const { return f_.scrollingDeltaX; }
  double scrollingDeltaY() const { return f_.scrollingDeltaY; }
  double deltaX() const { return f_.deltaX; }
  double deltaY() const { return f_.deltaY; }
  EventPhase phase() const { return f_.phase; }
  EventPhase momentumPhase() const { return f_.momentumPhase; }
  bool isDirectionInvertedFromDevice() const { return f_.directionInvertedFromDevice; }
  // The touches whose phase is in `phaseMask` (the view is accepted for the
  // platform's signature; touches are not tied to views here).
  std::vector<Touch> touchesMatchingPhase(unsigned phaseMask, const View* view = nullptr) const;

  bool isKeyEvent() const { return f_.type == EventType::KeyDown || f_.type == EventType::KeyUp; }
  bool isMouseEvent() const;

  const Fields& fields() const { return f_; }

 private:
  Fields f_;
};

}  // namespace ui
