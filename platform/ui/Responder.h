#pragma once
// The responder chain. Views, windows and the application are responders:
// key and mouse events not handled by one go to its next responder, and an
// action (named like a selector, "performZoom:") sent with no target goes up
// the chain to the first responder that performs it. Main thread only.
#include <memory>
#include <string>

#include "platform/ui/Event.h"

namespace ui {

// What sends an action: a menu item, a button, any responder. Receivers that
// need the sender's details dynamic_cast to the kind they expect.
class ActionSender {
 public:
  virtual ~ActionSender() = default;
};

// What receives actions by name.
class ActionTarget {
 public:
  virtual ~ActionTarget() = default;
  // Performs `action`; answers false when this object has no such action.
  virtual bool performAction(const std::string& action, ActionSender* sender) { return false; }
  virtual bool respondsToAction(const std::string& action) const { return false; }
};

class Responder : public ActionTarget, public ActionSender {
 public:
  ~Responder() override = default;

  virtual std::string className() const { return "NSResponder"; }

  // The explicitly set next responder, held weakly; views and windows answer
  // their own (superview, window).
  virtual std::shared_ptr<Responder> nextResponder() const { return next_.lock(); }
  void setNextResponder(const std::shared_ptr<Responder>& next) { next_ = next; }

  virtual bool acceptsFirstResponder() const { return false; }

  // Unhandled events go to the next responder; at the end of the chain they
  // are dropped.
  virtual void keyDown(const std::shared_ptr<Event>& event);
  virtual void keyUp(const std::shared_ptr<Event>& event);
  virtual void flagsChanged(const std::shared_ptr<Event>& event);
  virtual void mouseDown(const std::shared_ptr<Event>& event);
  virtual void mouseUp(const std::shared_ptr<Event>& event);
  virtual void mouseDragged(const std::shared_ptr<Event>& event);
  virtual void mouseMoved(const std::shared_ptr<Event>& event);
  virtual void rightMouseDown(const std::shared_ptr<Event>& event);
  virtual void rightMouseUp(const std::shared_ptr<Event>& event);
  virtual void otherMouseDown(const std::shared_ptr<Event>& event);
  virtual void otherMouseUp(const std::shared_ptr<Event>& event);
  virtual void scrollWheel(const std::shared_ptr<Event>& event);

  // Hands a mouse or key event to the method of its type.
  void dispatchEvent(const std::shared_ptr<Event>& event);

  // Performs `action` here or at the first responder up the chain that has
  // it; answers whether one did.
  bool tryToPerform(const std::string& action, ActionSender* sender);

 private:
  std::weak_ptr<Responder> next_;
};

}  // namespace ui
