#pragma once
// The object runtime for view classes: classes by name with a superclass,
// instance and class methods by selector, each with a type encoding and a
// replaceable implementation. Only the selectors that the host adjusts at
// load time go through it (keyDown:, keyUp:, wantsUpdateLayer,
// hasKeyDownEventOrKeyUpEvent:, scrollerStyle, preferredScrollerStyle, and
// the host views' property getters); everything else is ordinary C++.
// Classes are registered at static-initialisation time or on the main
// thread; lookups and replacements happen on the main thread.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/ui/Event.h"

namespace ui {

class View;

// The arguments of a message: an event for keyDown:/keyUp:, a value for the
// others that take one.
struct MessageArguments {
  std::shared_ptr<Event> event;
  foundation::Value value;
};

// `self` is the receiving view, or nullptr for a class method.
using Implementation =
    std::function<foundation::Value(View* self, const std::string& selector, const MessageArguments& args)>;

class Method {
 public:
  Method(std::string selector, std::string types, Implementation imp)
      : selector_(std::move(selector)), types_(std::move(types)), imp_(std::move(imp)) {}
  const std::string& selector() const { return selector_; }
  const std::string& typeEncoding() const { return types_; }
  const Implementation& implementation() const { return imp_; }
  // Answers the previous implementation.
  Implementation setImplementation(Implementation imp);

 private:
  std::string selector_, types_;
  Implementation imp_;
};

class RuntimeClass {
 public:
  RuntimeClass(std::string name, RuntimeClass* superclass) : name_(std::move(name)), superclass_(superclass) {}

  const std::string& name() const { return name_; }
  RuntimeClass* superclass() const { return superclass_; }
  bool isSubclassOf(const std::string& name) const;  // true for the class itself

  // The method for `selector` of this class or the nearest superclass that
  // has one.
  std::shared_ptr<Method> instanceMethod(const std::string& selector) const;
  std::shared_ptr<Method> classMethod(const std::string& selector) const;
  bool instancesRespondToSelector(const std::string& selector) const { return instanceMethod(selector) != nullptr; }
  bool respondsToClassSelector(const std::string& selector) const { return classMethod(selector) != nullptr; }

  // Adds a method to this class; false when the class itself already has
  // one for the selector (an inherited one does not count).
  bool addMethod(const std::string& selector, Implementation imp, const std::string& types);
  bool addClassMethod(const std::string& selector, Implementation imp, const std::string& types);
  // Sets this class's own method for `selector`, adding it when the class
  // has none of its own; answers the class's own previous implementation
  // (empty when it had none, even if a superclass has one).
  Implementation replaceMethod(const std::string& selector, Implementation imp, const std::string& types);
  Implementation replaceClassMethod(const std::string& selector, Implementation imp, const std::string& types);

 private:
  std::string name_;
  RuntimeClass* superclass_;
  std::map<std::string, std::shared_ptr<Method>> instanceMethods_, classMethods_;
};

class ClassRegistry {
 public:
  static ClassRegistry& shared();

  // Registers `name` under `superclassName` (empty for a root class); a
  // name registered before answers its existing class. An unknown
  // superclass name is registered as a root class first.
  RuntimeClass& registerClass(const std::string& name, const std::string& superclassName);
  // The class of that name, or nullptr (looking a class up by its name).
  RuntimeClass* classNamed(const std::string& name) const;

  // Sends `selector` to a view through its class (or the nearest registered
  // class on its C++ side); answers undefined when no class has the method.
  foundation::Value send(View& self, const std::string& selector, const MessageArguments& args = {}) const;
  // Sends a class method to the class of that name.
  foundation::Value sendClass(const std::string& className, const std::string& selector,
                              const MessageArguments& args = {}) const;

  // Makes an implementation from a closure over the receiver and the
  // message's arguments, leaving out the selector.
  static Implementation implementationWithBlock(
      std::function<foundation::Value(View* self, const MessageArguments& args)> block);

 private:
  ClassRegistry();
  std::map<std::string, std::unique_ptr<RuntimeClass>> classes_;
};

// Registers a class with its methods at static-initialisation time:
//   static ui::ClassRegistrar reg("RCTView", "NSView", [](ui::RuntimeClass& c) { ... });
struct ClassRegistrar {
  ClassRegistrar(const std::string& name, const std::string& superclassName,
                 const std::function<void(RuntimeClass&)>& setup = {});
};

}  // namespace ui
