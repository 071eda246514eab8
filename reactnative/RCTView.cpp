/*
 * Registers the host view classes with the UI class registry and answers their key-value reads.
 * Each registered getter method forwards to valueForKey, which these classes override to report
 * the JavaScript identifier and view tag (null when unset); other keys fall through to the base
 * view. The text input builds an inner text view on first use, and focus hands it to its window as
 * first responder.
 */
#include "reactnative/RCTView.h"

#include "platform/ui/ClassRegistry.h"
#include "platform/ui/Window.h"

namespace rn {

namespace {
// A getter that reads the receiver's key-value property of the same name.
ui::Implementation getter(const std::string& key) {
  return ui::ClassRegistry::implementationWithBlock(
      [key](ui::View* self, const ui::MessageArguments&) { return self ? self->valueForKey(key) : foundation::Value(); });
}

// Runs registration during this file's static initialisation; the value itself is never read.
const bool registeredAtLoad = (RCTRegisterHostViewClasses(), true);
}  // namespace

void RCTRegisterHostViewClasses() {
  auto& registry = ui::ClassRegistry::shared();
  // Returning when RCTView already exists makes repeated calls, the static one included, harmless.
  if (registry.classNamed("RCTView")) return;
  auto& view = registry.registerClass("RCTView", "NSView");
  view.addMethod("nativeID", getter("nativeID"), "@@:");
  view.addMethod("reactTag", getter("reactTag"), "@@:");
  auto& component = registry.registerClass("RCTViewComponentView", "NSView");
  component.addMethod("nativeId", getter("nativeId"), "@@:");
  component.addMethod("reactTag", getter("reactTag"), "@@:");
  registry.registerClass("RCTTextInputComponentView", "RCTViewComponentView");
}

foundation::Value RCTHostView::tagValue() const {
  // Tests for presence, not value: a tag of 0 still reads as the number 0.
  return reactTag_ ? foundation::Value(double(*reactTag_)) : foundation::Value::null();
}

foundation::Value RCTHostView::nativeIDValue() const {
  return nativeID_.empty() ? foundation::Value::null() : foundation::Value(nativeID_);
}

foundation::Value RCTView::valueForKey(const std::string& key) const {
  if (key == "nativeID") return nativeIDValue();
  if (key == "reactTag") return tagValue();
  return RCTHostView::valueForKey(key);
}

foundation::Value RCTViewComponentView::valueForKey(const std::string& key) const {
  if (key == "nativeId") return nativeIDValue();
  if (key == "reactTag") return tagValue();
  return RCTHostView::valueForKey(key);
}

std::shared_ptr<ui::TextView> RCTTextInputComponentView::backedTextInputView() {
  if (!editor_) {
    // Made with the input's current bounds and resizing with it afterwards.
    editor_ = std::make_shared<ui::TextView>(bounds());
    editor_->setAutoresizingMask(ui::ViewWidthSizable | ui::ViewHeightSizable);
    addSubview(editor_);
  }
  return editor_;
}

bool RCTTextInputComponentView::focus() {
  auto editor = backedTextInputView();
  auto w = window();
  return w && w->makeFirstResponder(editor);
}

}  // namespace rn
