#pragma once
// The host's view classes as the class registry knows them:
//   RCTView                    (superclass NSView): the legacy host view,
//                              carrying "nativeID" and "reactTag";
//   RCTViewComponentView       (superclass NSView): the component view,
//                              carrying "nativeId" and "reactTag";
//   RCTTextInputComponentView  (superclass RCTViewComponentView): the text
//                              input; it has no hasKeyDownEventOrKeyUpEvent:.
// The property getters are registered as instance methods so that
// respondsToSelector answers as for the host's views. A reactTag is set only
// on views that belong to a JavaScript component; otherwise it reads as null.
// Main thread only.
#include <optional>
#include <string>

#include "platform/ui/Text.h"
#include "platform/ui/View.h"

namespace rn {

// Registers the three classes and their getters; idempotent. It also runs at
// static initialisation; code that adjusts these classes before main calls
// it first so that the order of static initialisers does not matter.
void RCTRegisterHostViewClasses();

// What the host views share: the identifier from JavaScript and the view tag.
class RCTHostView : public ui::View {
 public:
  using ui::View::View;
  const std::string& nativeID() const { return nativeID_; }
  void setNativeID(std::string id) { nativeID_ = std::move(id); }
  std::optional<int> reactTag() const { return reactTag_; }
  void setReactTag(std::optional<int> tag) { reactTag_ = tag; }

 protected:
  foundation::Value tagValue() const;
  foundation::Value nativeIDValue() const;

 private:
  std::string nativeID_;
  std::optional<int> reactTag_;
};

class RCTView : public RCTHostView {
 public:
  using RCTHostView::RCTHostView;
  std::string className() const override { return "RCTView"; }
  // "nativeID", "reactTag", and the view's own keys.
  foundation::Value valueForKey(const std::string& key) const override;
};

class RCTViewComponentView : public RCTHostView {
 public:
  using RCTHostView::RCTHostView;
  std::string className() const override { return "RCTViewComponentView"; }
  // "nativeId", "reactTag", and the view's own keys.
  foundation::Value valueForKey(const std::string& key) const override;
};

// The text input edits through a text view of its own, as on the platform:
// focusing the input makes that editor (an NSTextView) the first responder,
// so everything that asks whether text is being edited sees a text view.
class RCTTextInputComponentView : public RCTViewComponentView {
 public:
  using RCTViewComponentView::RCTViewComponentView;
  std::string className() const override { return "RCTTextInputComponentView"; }
  bool acceptsFirstResponder() const override { return true; }
  // The editor, made on first use as a subview filling the input.
  std::shared_ptr<ui::TextView> backedTextInputView();
  // Makes the editor its window's first responder; false outside a window.
  bool focus();

 private:
  std::shared_ptr<ui::TextView> editor_;
};

}  // namespace rn
