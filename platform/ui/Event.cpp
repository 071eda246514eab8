/*
 * Builds shared event objects from a Fields bundle. keyEvent and mouseEvent fill only the fields
 * their kind uses and derive the defaults the header promises; all other fields keep their initial
 * values.
 */
#include "platform/ui/Event.h"

namespace ui {

std::shared_ptr<Event> Event::create(Fields fields) { return std::make_shared<Event>(std::move(fields)); }

std::shared_ptr<Event> Event::keyEvent(EventType type, std::shared_ptr<Window> window, uint64_t modifierFlags,
                                       std::string characters, uint16_t keyCode,
                                       std::string charactersIgnoringModifiers) {
  Fields f;
  f.type = type;
  f.window = std::move(window);
  f.modifierFlags = modifierFlags;
  f.keyCode = keyCode;
  // Reads `characters` before the next line moves it out. An empty argument copies it, so a key
  // event for "a" reports "a" both ways.
  f.charactersIgnoringModifiers = charactersIgnoringModifiers.empty() ? characters : std::move(charactersIgnoringModifiers);
  f.characters = std::move(characters);
  return create(std::move(f));
}

std::shared_ptr<Event> Event::mouseEvent(EventType type, std::shared_ptr<Window> window, Point locationInWindow,
                                         uint64_t modifierFlags, int clickCount, int buttonNumber) {
  Fields f;
  f.type = type;
  f.window = std::move(window);
  f.locationInWindow = locationInWindow;
  f.modifierFlags = modifierFlags;
  f.clickCount = clickCount;
  // A negative number means none was given, so it is derived from the type: RightMouseUp gives 1,
  // OtherMouseDragged gives 2, and MouseMoved or a left event gives 0.
  if (buttonNumber < 0) {
    switch (type) {
      case EventType::RightMouseDown:
      case EventType::RightMouseUp:
      case EventType::RightMouseDragged: buttonNumber = 1; break;
      case EventType::OtherMouseDown:
      case EventType::OtherMouseUp:
      case EventType::OtherMouseDragged: buttonNumber = 2; break;
      default: buttonNumber = 0;
    }
  }
  f.buttonNumber = buttonNumber;
  return create(std::move(f));
}

std::vector<Touch> Event::touchesMatchingPhase(unsigned phaseMask, const View*) const {
  std::vector<Touch> out;
  // This is a bit test: the mask TouchPhaseTouching (7) matches Began, Moved and Stationary
  // touches but not Ended (8).
  for (const auto& t : f_.touches)
    if (t.phase & phaseMask) out.push_back(t);
  return out;
}

bool Event::isMouseEvent() const {
  // Every type other than the three key types counts as a mouse event, including ScrollWheel and
  // MouseEntered.
  switch (f_.type) {
    case EventType::KeyDown:
    case EventType::KeyUp:
    case EventType::FlagsChanged: return false;
    default: return true;
  }
}

}  // namespace ui
