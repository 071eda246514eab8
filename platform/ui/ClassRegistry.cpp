/*
 * Keeps named runtime classes linked to their superclasses. Method lookups walk that chain from
 * the class upward. Methods are shared objects, so a replaced implementation is seen through every
 * pointer already handed out. The shared registry is built on first use with the base view
 * classes, whose default implementations call the views' C++ methods. send and sendClass look a
 * method up and call a copy of its implementation.
 */
#include "platform/ui/ClassRegistry.h"

#include "platform/ui/ScrollView.h"
#include "platform/ui/Scroller.h"
#include "platform/ui/View.h"

namespace ui {

Implementation Method::setImplementation(Implementation imp) {
  // The swap leaves the previous implementation in `imp`, which is returned.
  std::swap(imp_, imp);
  return imp;
}

bool RuntimeClass::isSubclassOf(const std::string& name) const {
  for (auto* c = this; c; c = c->superclass_)
    if (c->name_ == name) return true;
  return false;
}

std::shared_ptr<Method> RuntimeClass::instanceMethod(const std::string& selector) const {
  // The first class up the chain with its own entry wins; for example, an NSButton gets NSView's
  // keyDown: through NSControl.
  for (auto* c = this; c; c = c->superclass_) {
    auto it = c->instanceMethods_.find(selector);
    if (it != c->instanceMethods_.end()) return it->second;
  }
  return nullptr;
}

std::shared_ptr<Method> RuntimeClass::classMethod(const std::string& selector) const {
  for (auto* c = this; c; c = c->superclass_) {
    auto it = c->classMethods_.find(selector);
    if (it != c->classMethods_.end()) return it->second;
  }
  return nullptr;
}

namespace {
bool addTo(std::map<std::string, std::shared_ptr<Method>>& methods, const std::string& selector, Implementation imp,
           const std::string& types) {
  // An empty implementation or an existing own entry changes nothing and answers false.
  if (!imp || methods.count(selector)) return false;
  methods[selector] = std::make_shared<Method>(selector, types, std::move(imp));
  return true;
}

Implementation replaceIn(std::map<std::string, std::shared_ptr<Method>>& methods, const std::string& selector,
                         Implementation imp, const std::string& types) {
  // An empty implementation is rejected and answers empty, leaving any existing method as it is.
  if (!imp) return {};
  auto it = methods.find(selector);
  if (it == methods.end()) {
    methods[selector] = std::make_shared<Method>(selector, types, std::move(imp));
    return {};
  }
  // The existing Method is changed in place, so callers holding its shared pointer see the new
  // implementation.
  return it->second->setImplementation(std::move(imp));
}
}  // namespace

bool RuntimeClass::addMethod(const std::string& selector, Implementation imp, const std::string& types) {
  return addTo(instanceMethods_, selector, std::move(imp), types);
}
bool RuntimeClass::addClassMethod(const std::string& selector, Implementation imp, const std::string& types) {
  return addTo(classMethods_, selector, std::move(imp), types);
}
Implementation RuntimeClass::replaceMethod(const std::string& selector, Implementation imp, const std::string& types) {
  return replaceIn(instanceMethods_, selector, std::move(imp), types);
}
Implementation RuntimeClass::replaceClassMethod(const std::string& selector, Implementation imp,
                                                const std::string& types) {
  return replaceIn(classMethods_, selector, std::move(imp), types);
}

ClassRegistry& ClassRegistry::shared() {
  // It is heap-allocated and never deleted, so it is not destroyed at exit. Because it is built on
  // the first call, a ClassRegistrar in any translation unit finds it constructed.
  static auto* registry = new ClassRegistry;
  return *registry;
}

// The layer's own classes and the default implementations of the messages
// that go through the registry; they end in the views' C++ methods.
ClassRegistry::ClassRegistry() {
  using foundation::Value;
  registerClass("NSObject", "");
  registerClass("NSResponder", "NSObject");
  auto& view = registerClass("NSView", "NSResponder");
  view.addMethod(
      "keyDown:", [](View* self, const std::string&, const MessageArguments& a) {
        // A null receiver skips the call and answers an undefined Value.
        if (self) self->handleKeyDown(a.event);
        return Value();
      },
      "v@:@");
  view.addMethod(
      "keyUp:", [](View* self, const std::string&, const MessageArguments& a) {
        if (self) self->handleKeyUp(a.event);
        return Value();
      },
      "v@:@");
  view.addMethod(
      "wantsUpdateLayer",
      [](View* self, const std::string&, const MessageArguments&) {
        return Value(self ? self->defaultWantsUpdateLayer() : false);
      },
      "B@:");
  registerClass("NSControl", "NSView");
  registerClass("NSButton", "NSControl");
  registerClass("NSTextField", "NSControl");
  registerClass("NSText", "NSView");
  registerClass("NSTextView", "NSText");
  registerClass("NSFrameView", "NSView");
  auto& scroller = registerClass("NSScroller", "NSControl");
  scroller.addClassMethod(
      "preferredScrollerStyle",
      [](View*, const std::string&, const MessageArguments&) {
        // The style enum travels as its integer value in a double.
        return Value(double(int(Scroller::systemPreferredScrollerStyle())));
      },
      "q@:");
  auto& scrollView = registerClass("NSScrollView", "NSView");
  scrollView.addMethod(
      "scrollerStyle",
      [](View* self, const std::string&, const MessageArguments&) {
        // A receiver that is not a ScrollView gets the process-wide preferred style instead.
        auto* sv = dynamic_cast<ScrollView*>(self);
        ScrollerStyle style = sv ? sv->defaultScrollerStyle() : Scroller::preferredScrollerStyle();
        return Value(double(int(style)));
      },
      "q@:");
}

RuntimeClass& ClassRegistry::registerClass(const std::string& name, const std::string& superclassName) {
  auto it = classes_.find(name);
  // A duplicate name answers the existing class; the superclass given this time is ignored.
  if (it != classes_.end()) return *it->second;
  RuntimeClass* super = nullptr;
  if (!superclassName.empty()) {
    super = classNamed(superclassName);
    // For example, registerClass("A", "B") with B unknown first creates B as a root class, then A
    // under it.
    if (!super) super = &registerClass(superclassName, "");
  }
  auto& slot = classes_[name];
  // Each class is kept behind a unique_ptr, so returned references and superclass pointers stay
  // valid as the map grows.
  slot = std::make_unique<RuntimeClass>(name, super);
  return *slot;
}

RuntimeClass* ClassRegistry::classNamed(const std::string& name) const {
  auto it = classes_.find(name);
  return it == classes_.end() ? nullptr : it->second.get();
}

foundation::Value ClassRegistry::send(View& self, const std::string& selector, const MessageArguments& args) const {
  auto* cls = self.runtimeClass();
  // A view without a runtime class, or a selector that no class in its chain has, answers an
  // undefined Value.
  auto method = cls ? cls->instanceMethod(selector) : nullptr;
  if (!method) return foundation::Value();
  // A copy: the implementation may replace the method while it runs.
  Implementation imp = method->implementation();
  return imp(&self, selector, args);
}

foundation::Value ClassRegistry::sendClass(const std::string& className, const std::string& selector,
                                           const MessageArguments& args) const {
  auto* cls = classNamed(className);
  auto method = cls ? cls->classMethod(selector) : nullptr;
  if (!method) return foundation::Value();
  Implementation imp = method->implementation();
  // A class method has no receiver, so its implementation gets a null self.
  return imp(nullptr, selector, args);
}

Implementation ClassRegistry::implementationWithBlock(
    std::function<foundation::Value(View* self, const MessageArguments& args)> block) {
  // An empty block gives an empty implementation, which addMethod and replaceMethod reject.
  if (!block) return {};
  return [block = std::move(block)](View* self, const std::string&, const MessageArguments& args) {
    return block(self, args);
  };
}

ClassRegistrar::ClassRegistrar(const std::string& name, const std::string& superclassName,
                               const std::function<void(RuntimeClass&)>& setup) {
  auto& cls = ClassRegistry::shared().registerClass(name, superclassName);
  // setup also runs for a name registered before, where addMethod answers false for selectors the
  // class already has.
  if (setup) setup(cls);
}

}  // namespace ui
