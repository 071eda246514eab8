/*
 * Gives every event method a default that passes the event to the next responder and drops it when
 * there is none. dispatchEvent sends an event to the method for its type, so an override in a
 * subclass catches it there. tryToPerform walks the same chain for named actions.
 */
#include "platform/ui/Responder.h"

namespace ui {

// Each expansion defines one event method whose whole body is that forwarding step.
#define MQ_FORWARD(method)                                       \
  void Responder::method(const std::shared_ptr<Event>& event) { \
    if (auto next = nextResponder()) next->method(event);        \
  }
MQ_FORWARD(keyDown)
MQ_FORWARD(keyUp)
MQ_FORWARD(flagsChanged)
MQ_FORWARD(mouseDown)
MQ_FORWARD(mouseUp)
MQ_FORWARD(mouseDragged)
MQ_FORWARD(mouseMoved)
MQ_FORWARD(rightMouseDown)
MQ_FORWARD(rightMouseUp)
MQ_FORWARD(otherMouseDown)
MQ_FORWARD(otherMouseUp)
MQ_FORWARD(scrollWheel)
#undef MQ_FORWARD

void Responder::dispatchEvent(const std::shared_ptr<Event>& event) {
  if (!event) return;
  switch (event->type()) {
    case EventType::KeyDown: keyDown(event); break;
    case EventType::KeyUp: keyUp(event); break;
    case EventType::FlagsChanged: flagsChanged(event); break;
    case EventType::LeftMouseDown: mouseDown(event); break;
    case EventType::LeftMouseUp: mouseUp(event); break;
    case EventType::LeftMouseDragged: mouseDragged(event); break;
    case EventType::MouseMoved: mouseMoved(event); break;
    case EventType::RightMouseDown: rightMouseDown(event); break;
    case EventType::RightMouseUp: rightMouseUp(event); break;
    case EventType::OtherMouseDown: otherMouseDown(event); break;
    case EventType::OtherMouseUp: otherMouseUp(event); break;
    case EventType::ScrollWheel: scrollWheel(event); break;
    // Event types not listed here reach no method and go nowhere up the chain.
    default: break;
  }
}

bool Responder::tryToPerform(const std::string& action, ActionSender* sender) {
  // An empty action name is refused before any responder is asked.
  if (action.empty()) return false;
  if (performAction(action, sender)) return true;
  // Recursion: each responder up the chain first tries its own performAction.
  if (auto next = nextResponder()) return next->tryToPerform(action, sender);
  return false;
}

}  // namespace ui
