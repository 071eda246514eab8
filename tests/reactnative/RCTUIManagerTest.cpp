// NativeModules.UIManager driven as JavaScript drives it: every call goes
// through the module registry (argument checks, the main queue), then the
// main queue is run, and the view tree and the console error lines are read.
#include <gtest/gtest.h>

#include "platform/dispatch/MainLoop.h"
#include "reactnative/RCTModuleRegistry.h"
#include "reactnative/RCTRootViewFactory.h"
#include "reactnative/RCTUIManager.h"
#include "reactnative/RCTView.h"

namespace {

using foundation::Array;
using foundation::Object;
using foundation::Value;

// A component with one property of each kind a view manager declares here.
class TrayView : public ui::View {
 public:
  std::string className() const override { return "TrayView"; }
  std::vector<std::string> titles;  // "none" for a null
  // Each level set is appended, -1 for a value that is not a number.
  std::vector<double> levels;
};

class TrayViewManager : public rn::RCTViewManager {
 public:
  std::shared_ptr<ui::View> view() override { return std::make_shared<TrayView>(); }
};

// Declares title as NSString and level as NSNumber; the setters append instead of assigning, so
// the test sees every call, nulls included.
rn::RCTViewManagerRegistrar<TrayViewManager> trayRegistrar{
    "TrayViewManager", "TrayView",
    {rn::RCTPropConfig{"title", "NSString",
                       [](ui::View& v, const Value& value) {
                         // A null title reaches the setter and is recorded as "none".
                         static_cast<TrayView&>(v).titles.push_back(value.isString() ? value.asString() : "none");
                       }},
     rn::RCTPropConfig{"level", "NSNumber", [](ui::View& v, const Value& value) {
                         // asNumber(-1) gives -1 for a value that is not a number.
                         static_cast<TrayView&>(v).levels.push_back(value.asNumber(-1));
                       }}}};

// Each test gets a registry, a root view from RCTRootViewFactory and the UIManager module, and
// collects the manager's console errors in errors.
class UIManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this fixture, so TearDown removes it before the fixture is destroyed.
    rn::RCTUIManager::setErrorSinkForTesting([this](const std::string& line) { errors.push_back(line); });
    root = rn::RCTRootViewFactory(nullptr).viewWithModuleName("Test");
    // Root tags are assigned by the factory, so tests use rootTag rather than a literal.
    rootTag = root->rootTag();
    manager = std::static_pointer_cast<rn::RCTUIManager>(registry.moduleForName("UIManager"));
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override { rn::RCTUIManager::setErrorSinkForTesting(nullptr); }

  // Calls as JavaScript does; answers the TypeError message when the arguments are refused.
  std::optional<std::string> call(const std::string& method, Array args) {
    // invoke returns a message only when argument types are refused; otherwise the call is queued
    // for the main queue, and runUntilIdle drains it so its effects are visible on return.
    auto typeError = registry.invoke("UIManager", method, std::move(args));
    dispatch::MainLoop::runUntilIdle();
    return typeError;
  }
  // Creates a view in the fixture's root, with empty props by default.
  void create(double tag, const std::string& name, Value props = Value::object()) {
    call("createView", {tag, name, double(rootTag), props});
  }
  std::shared_ptr<ui::View> view(int64_t tag) { return manager->viewForReactTag(tag); }
  // The tags of a view's subviews (0 for a view JavaScript did not make).
  std::vector<int64_t> subviewTags(int64_t tag) {
    std::vector<int64_t> out;
    for (const auto& sub : view(tag)->subviews()) out.push_back(manager->reactTagForView(*sub).value_or(0));
    return out;
  }
  // Props holding only a style object with the four frame keys.
  static Value style(double left, double top, double width, double height) {
    return Value::object({{"style", Value::object({{"left", left}, {"top", top}, {"width", width}, {"height", height}})}});
  }

  rn::RCTModuleRegistry registry;
  std::shared_ptr<rn::RCTUIManager> manager;
  std::shared_ptr<rn::RCTRootView> root;
  int64_t rootTag = 0;
  std::vector<std::string> errors;
};

TEST_F(UIManagerTest, BuildsATreeUnderTheRootWithFramesFromTheTopLeft) {
  create(2, "RCTView", style(10, 20, 300, 200));
  create(3, "TrayView", style(5, 5, 100, 50));
  create(4, "TrayView", Value::object({{"title", "second"}}));
  call("setChildren", {double(rootTag), Value::array({2})});
  call("setChildren", {2, Value::array({3, 4})});
  // The streamed message is evaluated only when the check fails, so errors.front() is read only
  // when errors is not empty.
  EXPECT_TRUE(errors.empty()) << errors.front();

  EXPECT_EQ(subviewTags(rootTag), std::vector<int64_t>({2}));
  EXPECT_EQ(subviewTags(2), std::vector<int64_t>({3, 4}));
  // Frames use a bottom-left origin: y is the parent height less top less height, 720 - 20 - 200 =
  // 500 in the root.
  EXPECT_EQ(view(2)->frame(), ui::Rect(10, 720 - 20 - 200, 300, 200));
  // View 3 is measured in view 2, whose height is 200: 200 - 5 - 50 = 145.
  EXPECT_EQ(view(3)->frame(), ui::Rect(5, 200 - 5 - 50, 100, 50));
  EXPECT_EQ(view(3)->className(), "TrayView");
  EXPECT_EQ(std::dynamic_pointer_cast<rn::RCTView>(view(2))->reactTag(), 2) << "host views carry their tag";
  EXPECT_EQ(static_cast<TrayView&>(*view(4)).titles, std::vector<std::string>({"second"}));

  // A taller root keeps every view at its distance from the top.
  root->setFrameSize(ui::Size(1280, 820));
  // Resizing the root recomputes y from the new height, 820 - 20 - 200 = 600, with x, width and
  // height unchanged.
  EXPECT_EQ(view(2)->frame(), ui::Rect(10, 820 - 20 - 200, 300, 200));

  // Only top is given; left, width and height keep 10, 300 and 200, so y becomes 820 - 0 - 200 =
  // 620.
  call("updateView", {2, "RCTView", Value::object({{"style", Value::object({{"top", 0}})}})});
  EXPECT_EQ(view(2)->frame(), ui::Rect(10, 820 - 200, 300, 200)) << "unnamed style keys keep their values";
}

TEST_F(UIManagerTest, PropsPassThroughTheDeclaredTypesAndABadOneChangesNothing) {
  // The undeclared key is ignored without an error.
  create(2, "TrayView", Value::object({{"title", "a"}, {"level", 3}, {"undeclared", true}}));
  auto& tray = static_cast<TrayView&>(*view(2));
  call("updateView", {2, "TrayView", Value::object({{"title", nullptr}})});
  EXPECT_EQ(tray.titles, std::vector<std::string>({"a", "none"})) << "null reaches the setter as none";
  EXPECT_TRUE(errors.empty());

  // In each case an earlier key is valid and a later one is not; the checks after the loop show
  // the whole update was dropped, e.g. level 9 in the first case never reaches the setter.
  struct Case {
    Value props;
    std::string error;
  } cases[] = {
      {Value::object({{"level", 9}, {"title", 7}}), "UIManager.updateView (tag 2): prop \"title\" of \"TrayView\" must be a string, got number"},
      {Value::object({{"title", "b"}, {"level", "high"}}), "prop \"level\" of \"TrayView\" must be a number, got string"},
      {Value::object({{"title", "b"}, {"style", "wide"}}), "prop \"style\" must be an object, got string"},
      {Value::object({{"title", "b"}, {"style", Value::object({{"width", "9"}})}}), "style \"width\" must be a finite number"},
  };
  for (const auto& c : cases) {
    errors.clear();
    call("updateView", {2, "TrayView", c.props});
    ASSERT_EQ(errors.size(), 1u) << c.props.toJson();
    EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
  }
  EXPECT_EQ(tray.titles, std::vector<std::string>({"a", "none"}));
  EXPECT_EQ(tray.levels, std::vector<double>({3}));
  // No style was ever applied, so the frame stays the default rectangle.
  EXPECT_EQ(view(2)->frame(), ui::Rect());
}

TEST_F(UIManagerTest, TheContainerTakesItsNativeIDFromJavaScript) {
  // nativeID is a prop of the built-in container, readable both through valueForKey and
  // nativeID().
  create(2, "RCTView", Value::object({{"nativeID", "swipe-row:7"}}));
  auto& container = static_cast<rn::RCTView&>(*view(2));
  EXPECT_EQ(container.valueForKey("nativeID"), Value("swipe-row:7"));
  // A number for nativeID is refused with one error and leaves the old value.
  call("updateView", {2, "RCTView", Value::object({{"nativeID", 7}})});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("prop \"nativeID\" of \"RCTView\" must be a string"), std::string::npos) << errors[0];
  EXPECT_EQ(container.nativeID(), "swipe-row:7");
  call("updateView", {2, "RCTView", Value::object({{"nativeID", nullptr}})});
  EXPECT_EQ(container.valueForKey("nativeID"), Value::null()) << "null clears it";
}

TEST_F(UIManagerTest, FaultyCallsAreOneConsoleErrorEachAndChangeNothing) {
  create(2, "RCTView");
  create(3, "RCTView");
  call("setChildren", {double(rootTag), Value::array({2})});
  call("setChildren", {2, Value::array({3})});
  ASSERT_TRUE(errors.empty());
  // Shadows the fixture's root: here it is the root tag as a double, the way JavaScript passes
  // numbers.
  const double root = double(rootTag);

  // Each case breaks one rule against the tree root → 2 → 3, and must log one error naming the
  // method and tag while leaving the tree unchanged.
  struct Case {
    std::string method;
    Array args;
    std::string error;
  } cases[] = {
      {"createView", {5, "NoSuchView", root, nullptr}, "UIManager.createView (tag 5): unknown view name \"NoSuchView\""},
      {"createView", {2, "RCTView", root, nullptr}, "(tag 2): the tag is already taken"},
      {"createView", {root, "RCTView", root, nullptr}, "the tag is already taken"},
      {"createView", {5, "RCTView", 999999, nullptr}, "unknown root tag 999999"},
      {"createView", {1.5, "RCTView", root, nullptr}, "(tag 1.5): not a valid view tag"},
      {"updateView", {77, "RCTView", Value::object()}, "UIManager.updateView (tag 77): unknown view tag"},
      {"updateView", {2, "TrayView", Value::object()}, "the view is a \"RCTView\", not a \"TrayView\""},
      {"setChildren", {77, Value::array({})}, "UIManager.setChildren (tag 77): unknown view tag"},
      {"setChildren", {3, Value::array({2})}, "child tag 2 would contain its own parent"},
      {"setChildren", {root, Value::array({3})}, "child tag 3 already has a parent"},
      {"setChildren", {3, Value::array({3})}, "child tag 3 would contain its own parent"},
      {"setChildren", {root, Value::array({2, 2})}, "child tag 2 given twice"},
      {"setChildren", {root, Value::array({"2"})}, "unknown child tag string"},
      {"manageChildren", {2, Value::array({1}), Value::array({0}), nullptr, nullptr, nullptr}, "index 1 is out of range"},
      {"manageChildren", {2, Value::array({0}), nullptr, nullptr, nullptr, nullptr}, "moveFrom and moveTo differ in length"},
      {"manageChildren", {2, nullptr, nullptr, nullptr, nullptr, Value::array({0, 0})}, "index 0 is given twice"},
      {"manageChildren", {root, nullptr, nullptr, Value::array({3}), Value::array({1}), nullptr}, "already has a parent"},
      {"manageChildren", {root, nullptr, nullptr, Value::array({}), Value::array({0}), nullptr}, "addChildTags and addAtIndices differ in length"},
      {"manageChildren", {2, nullptr, nullptr, nullptr, nullptr, Value::array({-1})}, "removeAtIndices holds -1"},
      {"removeRootView", {2}, "UIManager.removeRootView (tag 2): unknown root tag"},
  };
  for (const auto& c : cases) {
    errors.clear();
    // These argument types pass the registry's check, so no TypeError comes back; the faults are
    // found when the call runs on the main queue.
    EXPECT_EQ(call(c.method, c.args), std::nullopt) << c.method;
    ASSERT_EQ(errors.size(), 1u) << c.method << " " << Value(c.args).toJson();
    EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
  }
  // The tree is still root → 2 → 3, and tag 5 from the refused createView calls was never made.
  EXPECT_EQ(subviewTags(rootTag), std::vector<int64_t>({2}));
  EXPECT_EQ(subviewTags(2), std::vector<int64_t>({3}));
  EXPECT_EQ(view(5), nullptr);

  // Arguments of the wrong type never reach the module: JavaScript gets a TypeError.
  auto typeError = call("createView", {"6", "RCTView", root, nullptr});
  // A string where the tag number belongs is refused by the registry's argument check before the
  // manager runs.
  ASSERT_TRUE(typeError.has_value());
  EXPECT_NE(typeError->find("UIManager.createView(): argument 0 must be a number"), std::string::npos);
}

TEST_F(UIManagerTest, ManageChildrenMovesAddsAndRemovesInOneStep) {
  for (int tag : {2, 3, 4, 5, 6}) create(tag, "RCTView");
  create(7, "RCTView");
  call("setChildren", {double(rootTag), Value::array({2})});
  call("setChildren", {2, Value::array({3, 4, 5})});
  call("setChildren", {4, Value::array({7})});
  // [3 4 5]: 3 moves to the end, 4 (with its child 7) is removed, 6 comes first.
  call("manageChildren", {2, Value::array({0}), Value::array({2}), Value::array({6}), Value::array({0}),
                          Value::array({1})});
  EXPECT_TRUE(errors.empty()) << errors.front();
  // manageChildren indices refer to the children before the change: from [3 4 5], index 1 (4) is
  // removed, index 0 (3) moves to index 2, and 6 is added at index 0, giving [6 5 3].
  EXPECT_EQ(subviewTags(2), std::vector<int64_t>({6, 5, 3}));
  EXPECT_EQ(view(4), nullptr);
  EXPECT_EQ(view(7), nullptr) << "a removed view's children go with it";

  // A removed tag may be made again.
  create(4, "TrayView");
  // The re-created 4, now a TrayView, is added at index 3, the end of [6 5 3].
  call("manageChildren", {2, nullptr, nullptr, Value::array({4}), Value::array({3}), nullptr});
  EXPECT_EQ(subviewTags(2), std::vector<int64_t>({6, 5, 3, 4}));
}

TEST_F(UIManagerTest, ChainsDeeperThanTheNestingLimitAreRefused) {
  // Even tags never meet the root tags (1, 11, 21, ...).
  const size_t limit = rn::RCTUIManager::kMaxNestingDepth;
  std::vector<double> tags;
  for (size_t i = 0; i < limit + 1; ++i) tags.push_back(double(2 * (i + 1)));
  for (double tag : tags) create(tag, "RCTView");
  // A chain of `limit` views hangs under the root; the next level is refused.
  call("setChildren", {double(rootTag), Value::array({tags[0]})});
  // Links tags[i] to tags[i + 1] for i up to limit − 2, so the chain under the root is limit views
  // deep.
  for (size_t i = 0; i + 1 < limit; ++i) call("setChildren", {tags[i], Value::array({tags[i + 1]})});
  EXPECT_TRUE(errors.empty()) << errors.front();
  // Hanging tags[limit] under the last link would make limit + 1 levels and is refused.
  call("setChildren", {tags[limit - 1], Value::array({tags[limit]})});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("would nest views deeper than 1000 levels"), std::string::npos) << errors[0];
  // A whole chain attached at once is measured too.
  errors.clear();
  // Detaching tags[0] from the root leaves the limit-deep chain free-standing.
  call("setChildren", {double(rootTag), Value::array({})});
  call("setChildren", {double(rootTag), Value::array({tags[limit]})});
  // Putting that chain under tags[limit], which hangs from the root, would again reach limit + 1
  // levels; the refused call leaves tags[limit] without children.
  call("setChildren", {tags[limit], Value::array({tags[0]})});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(view(int64_t(tags[limit]))->subviews().empty());
}

TEST_F(UIManagerTest, ViewsTheHostAddsToTheRootStayAboveJavaScriptsViews) {
  // A view the host adds directly; it has no react tag and shows as 0 in subviewTags.
  auto overlay = std::make_shared<ui::View>(root->bounds());
  root->addSubview(overlay);
  create(2, "RCTView");
  create(3, "RCTView");
  create(4, "RCTView");
  call("setChildren", {double(rootTag), Value::array({2, 3})});
  // Index 1 counts only JavaScript's children, so 4 lands between 2 and 3 while the overlay stays
  // last.
  call("manageChildren", {double(rootTag), nullptr, nullptr, Value::array({4}), Value::array({1}), nullptr});
  ASSERT_EQ(root->subviews().size(), 4u);
  EXPECT_EQ(subviewTags(rootTag), std::vector<int64_t>({2, 4, 3, 0}));
  EXPECT_EQ(root->subviews().back(), overlay);
}

TEST_F(UIManagerTest, RemovingTheRootViewEmptiesItAndRetiresItsTag) {
  create(2, "RCTView");
  create(3, "RCTView");  // made, never attached
  call("setChildren", {double(rootTag), Value::array({2})});
  // Removing the root drops every view made in it, attached or not.
  call("removeRootView", {double(rootTag)});
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(root->subviews().empty());
  EXPECT_EQ(view(2), nullptr);
  EXPECT_EQ(view(3), nullptr);

  // The root's tag is retired, so this createView and the second removeRootView are both refused
  // with an unknown root tag error.
  create(8, "RCTView");
  call("removeRootView", {double(rootTag)});
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_NE(errors[0].find("unknown root tag"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("unknown root tag"), std::string::npos) << errors[1];
}

}  // namespace
