// The object runtime: lookup by name, inherited and own methods, adding,
// replacing and setting implementations, and views dispatching through it.
#include "platform/ui/ClassRegistry.h"

#include <vector>

#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "reactnative/RCTView.h"
#include "UiTestFixture.h"

using namespace ui;
using foundation::Value;

namespace {

// A host-like view class of this test, so that replacements made here do not
// leak into other tests' classes.
class TaggedView : public View {
 public:
  using View::View;
  // The name must match the class registered in the test; the test relies on it to find the
  // replacements under MQTestTaggedView while plain NSView instances keep the inherited behaviour.
  std::string className() const override { return "MQTestTaggedView"; }
  Value valueForKey(const std::string& key) const override {
    // An unset tag gives null, which the replacement treats as untagged. Setting tag turns
    // reactTag into a number and routes keys back to the original implementation.
    if (key == "reactTag") return tag ? Value(double(*tag)) : Value::null();
    return View::valueForKey(key);
  }
  // The "own:" prefix tells this handler apart from the parent's "next:" entries in the shared
  // log.
  void handleKeyDown(const std::shared_ptr<Event>& e) override { log->push_back("own:" + e->characters()); }
  std::optional<int> tag;
  // Points at a log owned by the test body, which must outlive every key event sent to the view.
  std::vector<std::string>* log = nullptr;
};

// Becomes the tagged view's next responder through addSubview, so keys forwarded from an untagged
// view show up as "next:".
class Parent : public View {
 public:
  using View::View;
  void handleKeyDown(const std::shared_ptr<Event>& e) override { log->push_back("next:" + e->characters()); }
  std::vector<std::string>* log = nullptr;
};

class ClassRegistryTest : public uitest::UiTest {};

TEST_F(ClassRegistryTest, ReplacingKeyDownOfARegisteredClassPassesUntaggedKeysToTheNextResponder) {
  auto& registry = ClassRegistry::shared();
  // Registered under NSView, so the class has no methods of its own at first and inherits keyDown:
  // and keyUp:.
  auto& cls = registry.registerClass("MQTestTaggedView", "NSView");
  ASSERT_EQ(registry.classNamed("MQTestTaggedView"), &cls);
  EXPECT_EQ(cls.superclass(), registry.classNamed("NSView"));

  std::vector<std::string> log;
  auto parent = std::make_shared<Parent>(Rect(0, 0, 100, 100));
  parent->log = &log;
  auto view = std::make_shared<TaggedView>(Rect(0, 0, 10, 10));
  view->log = &log;
  parent->addSubview(view);
  auto key = [](const char* c) { return Event::keyEvent(EventType::KeyDown, nullptr, 0, c, 0); };

  // The inherited implementation, captured once, as the load-time adjustment does.
  for (const char* sel : {"keyDown:", "keyUp:"}) {
    // instanceMethod resolves the inherited method here, because the class has none of its own
    // yet.
    auto method = cls.instanceMethod(sel);
    ASSERT_TRUE(method) << sel;
    // Captured before replaceMethod, so the closure keeps the inherited behaviour to fall back on
    // for tagged views.
    Implementation original = method->implementation();
    Implementation replaced = cls.replaceMethod(
        sel,
        [original](View* self, const std::string& selector, const MessageArguments& args) {
          // A tagged view runs the captured original. An untagged view forwards to its next
          // responder by selector; with no next responder the event is dropped and an empty Value
          // is returned.
          if (!self->valueForKey("reactTag").isNullish()) return original(self, selector, args);
          if (auto next = self->nextResponder()) {
            if (selector == "keyDown:") next->keyDown(args.event);
            else next->keyUp(args.event);
          }
          return Value();
        },
        "v@:@");
    // replaceMethod returns an empty Implementation when the class had no own method to replace.
    EXPECT_FALSE(replaced) << "the class had no own method, so nothing own is replaced";
  }
  // Untagged, "a" reaches the parent as next:a. After tag = 7, "b" runs the original, which calls
  // the view's own handler, giving own:b.
  view->keyDown(key("a"));
  view->tag = 7;
  view->keyDown(key("b"));
  EXPECT_EQ(log, (std::vector<std::string>{"next:a", "own:b"}));

  // A plain NSView is unaffected by the replacement on the subclass.
  log.clear();
  // A plain View is registered as NSView, not as the tagged class, so its untagged key goes to the
  // parent through the inherited method only.
  auto plain = std::make_shared<View>();
  parent->addSubview(plain);
  plain->keyDown(key("c"));
  EXPECT_EQ(log, (std::vector<std::string>{"next:c"}));

  // setImplementation on the method answers the previous one and applies at once.
  auto method = cls.instanceMethod("keyDown:");
  // The previous implementation returned here is the replacement installed above, so it is
  // non-empty. The block form takes no selector argument.
  Implementation before = method->setImplementation(ClassRegistry::implementationWithBlock(
      [&log](View*, const MessageArguments& a) {
        log.push_back("block:" + a.event->characters());
        return Value();
      }));
  EXPECT_TRUE(before);
  view->keyDown(key("d"));
  // The change reaches an instance created earlier, with no re-registration.
  EXPECT_EQ(log.back(), "block:d");
}

TEST_F(ClassRegistryTest, AddMethodOnlyWhenTheClassDoesNotRespond) {
  // Registers the host view classes so that RCTTextInputComponentView can be found by name.
  rn::RCTRegisterHostViewClasses();
  auto& registry = ClassRegistry::shared();
  auto* textInput = registry.classNamed("RCTTextInputComponentView");
  ASSERT_NE(textInput, nullptr);
  EXPECT_TRUE(textInput->isSubclassOf("RCTViewComponentView"));
  auto view = std::make_shared<rn::RCTTextInputComponentView>();
  // Before any addition, neither the class nor an instance answers the query, and the view's own
  // call yields false.
  EXPECT_FALSE(textInput->instancesRespondToSelector("hasKeyDownEventOrKeyUpEvent:"));
  EXPECT_FALSE(view->hasKeyDownEventOrKeyUpEvent("a"));

  auto answer = [](bool v) {
    return ClassRegistry::implementationWithBlock([v](View*, const MessageArguments&) { return Value(v); });
  };
  // A subclass with its own answer keeps it when the superclass gains one.
  auto& own = registry.registerClass("MQTestOwnKeyQuery", "RCTTextInputComponentView");
  EXPECT_TRUE(own.addMethod("hasKeyDownEventOrKeyUpEvent:", answer(true), "B@:@"));
  // The first addition succeeds. The second is refused because the class now has the method, so
  // the false answer stays.
  EXPECT_TRUE(textInput->addMethod("hasKeyDownEventOrKeyUpEvent:", answer(false), "B@:@"));
  EXPECT_FALSE(textInput->addMethod("hasKeyDownEventOrKeyUpEvent:", answer(true), "B@:@"));
  EXPECT_TRUE(textInput->instancesRespondToSelector("hasKeyDownEventOrKeyUpEvent:"));
  EXPECT_EQ(textInput->instanceMethod("hasKeyDownEventOrKeyUpEvent:")->typeEncoding(), "B@:@");
  EXPECT_FALSE(view->hasKeyDownEventOrKeyUpEvent("a"));
  // The subclass keeps its own true answer. Calling with a null self and empty arguments works
  // because the block ignores both.
  EXPECT_TRUE(own.instanceMethod("hasKeyDownEventOrKeyUpEvent:")->implementation()(nullptr, "", {}).asBool());

  // Adding to a subclass is allowed even when a superclass has the method.
  auto& sub = registry.registerClass("MQTestSubOfTextInput", "RCTTextInputComponentView");
  // This addition succeeds although the superclass answers the selector. Only the class's own
  // method blocks addMethod, as the refused second addition on textInput shows.
  EXPECT_TRUE(sub.addMethod("hasKeyDownEventOrKeyUpEvent:", answer(true), "B@:@"));
  EXPECT_EQ(registry.classNamed("MQTestNoSuchClass"), nullptr);
}

TEST_F(ClassRegistryTest, WantsUpdateLayerAndScrollerStylesGoThroughTheRegistry) {
  auto& registry = ClassRegistry::shared();
  // A local view class that answers wantsUpdateLayer true by default; the registry entry for its
  // name is what the replacement below changes.
  struct SvgRoot : View {
    std::string className() const override { return "MQTestSvgRoot"; }
    bool defaultWantsUpdateLayer() const override { return true; }
  };
  auto& svg = registry.registerClass("MQTestSvgRoot", "NSView");
  auto root = std::make_shared<SvgRoot>();
  EXPECT_TRUE(root->wantsUpdateLayer());
  // Replacing the method on the registered class changes the answer of an instance that already
  // exists.
  svg.replaceMethod("wantsUpdateLayer",
                    ClassRegistry::implementationWithBlock([](View*, const MessageArguments&) { return Value(false); }),
                    "B@:");
  EXPECT_FALSE(root->wantsUpdateLayer());

  // With this setting the style is Legacy before any override. The assertion ensures the later
  // Overlay comes from the overrides, not from the defaults.
  foundation::UserDefaults::standard().set("AppleShowScrollBars", "Always");
  auto sv = std::make_shared<ScrollView>();
  ASSERT_EQ(sv->scrollerStyle(), ScrollerStyle::Legacy);
  // Both callers are expected to read the returned 1.0 as Overlay.
  auto overlay = ClassRegistry::implementationWithBlock([](View*, const MessageArguments&) { return Value(1.0); });
  auto* scroller = registry.classNamed("NSScroller");
  auto* scrollView = registry.classNamed("NSScrollView");
  ASSERT_TRUE(scroller->respondsToClassSelector("preferredScrollerStyle"));
  ASSERT_TRUE(scrollView->instancesRespondToSelector("scrollerStyle"));
  // One class method and one instance method are overridden with the same block, so that both the
  // class-level query and the scroll view's own query change.
  auto m1 = scroller->classMethod("preferredScrollerStyle");
  auto m2 = scrollView->instanceMethod("scrollerStyle");
  // The previous implementations are kept and restored at the end, because the registry is shared
  // and the override would otherwise affect other scroll views afterwards.
  Implementation old1 = m1->setImplementation(overlay);
  Implementation old2 = m2->setImplementation(overlay);
  EXPECT_EQ(Scroller::preferredScrollerStyle(), ScrollerStyle::Overlay);
  EXPECT_EQ(sv->scrollerStyle(), ScrollerStyle::Overlay);
  m1->setImplementation(old1);
  m2->setImplementation(old2);
  EXPECT_EQ(sv->scrollerStyle(), ScrollerStyle::Legacy);
}

TEST_F(ClassRegistryTest, HostViewsCarryNativeIdAndReactTag) {
  rn::RCTRegisterHostViewClasses();
  auto legacy = std::make_shared<rn::RCTView>();
  auto component = std::make_shared<rn::RCTViewComponentView>();
  // Selectors are case-sensitive: the legacy view answers nativeID and the component view answers
  // nativeId, and neither spelling stands in for the other.
  EXPECT_TRUE(legacy->respondsToSelector("nativeID"));
  EXPECT_FALSE(legacy->respondsToSelector("nativeId"));
  EXPECT_TRUE(component->respondsToSelector("nativeId"));
  // reactTag is null until setReactTag is called.
  EXPECT_TRUE(legacy->valueForKey("reactTag").isNull());
  legacy->setReactTag(12);
  legacy->setNativeID("swipe-row:42");
  component->setNativeID("list");
  EXPECT_EQ(legacy->valueForKey("reactTag").asNumber(), 12);
  // send looks up the selector by name through the registry and returns the method's Value.
  EXPECT_EQ(ClassRegistry::shared().send(*legacy, "nativeID").asString(), "swipe-row:42");
  EXPECT_EQ(ClassRegistry::shared().send(*component, "nativeId").asString(), "list");
  EXPECT_TRUE(component->isKindOfClass("NSView"));
}

}  // namespace
