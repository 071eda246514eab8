// The class-load adjustments. The class registry is process-wide and the
// adjustments last for the process, so each case runs the load in a child
// process of its own (a death test), with classes present or absent as it needs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "AppDelegate.h"
#include "ShellTestFixture.h"
#include "platform/ui/ClassRegistry.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Scroller.h"
#include "reactnative/RCTView.h"

namespace {

using foundation::Value;

// Counts the failed checks of the child process. CHILD_CHECK prints the failed condition and its
// line to stderr and goes on rather than aborting, so one run reports every failing check, and
// finishChild turns the count into the exit code that EXPECT_EXIT compares with 0.
int gFailures = 0;
#define CHILD_CHECK(cond)                                                          \
  do {                                                                             \
    if (!(cond)) {                                                                 \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #cond);     \
      ++gFailures;                                                                 \
    }                                                                              \
  } while (0)

// Ends the child with the verdict of its checks.
[[noreturn]] void finishChild() { _exit(gFailures == 0 ? 0 : 1); }

// Builds a method body that ignores the receiver and the arguments and returns v on every call. It
// is used to give a registered method a fixed answer.
ui::Implementation answering(Value v) {
  return ui::ClassRegistry::implementationWithBlock([v](ui::View*, const ui::MessageArguments&) { return v; });
}

// Reports the class name that AppDelegate uses for the SVG root view, so its wantsUpdateLayer
// answer follows whatever the registry holds under that name, before and after load.
class SvgRootView : public ui::View {
 public:
  std::string className() const override { return AppDelegate::kSvgRootViewClassName; }
};

// A responder that records the key events that reach it.
class KeyRecorder : public ui::View {
 public:
  // Stands as the parent view, so any key event it records was passed up to the next responder
  // rather than handled by the child view.
  void handleKeyDown(const std::shared_ptr<ui::Event>&) override { seen.push_back("down"); }
  void handleKeyUp(const std::shared_ptr<ui::Event>&) override { seen.push_back("up"); }
  std::vector<std::string> seen;
};

// The host's legacy view, recording what it handles itself.
class RecordingHostView : public rn::RCTView {
 public:
  // Overrides both handlers, so the test can tell which events the view kept and which went to its
  // parent.
  void handleKeyDown(const std::shared_ptr<ui::Event>&) override { seen.push_back("down"); }
  void handleKeyUp(const std::shared_ptr<ui::Event>&) override { seen.push_back("up"); }
  std::vector<std::string> seen;
};

// Builds a key event with no window and no modifier flags. Only the type changes between calls, so
// every case sends the same characters and code.
std::shared_ptr<ui::Event> key(ui::EventType type) {
  return ui::Event::keyEvent(type, nullptr, 0, "x", 7);
}

class AppDelegateLoadTest : public shelltest::ShellTest {
 protected:
  void SetUp() override {
    // The threadsafe style runs the test binary again for just this test instead of forking the
    // parent, so each child starts with a registry that no earlier load has touched.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ShellTest::SetUp();
  }
  // The child writes the user's scroll-bar setting to this file. Load must rewrite that one key
  // and leave the other keys in place.
  std::string defaultsFile() const { return dir_.path() + "/config/marquell/defaults.json"; }
};

// In the child process.
void childEveryAdjustmentRunsAndOverridesTheUsersScrollBarSetting(const std::string& defaultsFile) {
  auto& registry = ui::ClassRegistry::shared();
  // Registering the class under the SVG name with wantsUpdateLayer answering true stands for the
  // SVG package being present. Load must find the class and turn that answer to false.
  registry.registerClass(AppDelegate::kSvgRootViewClassName, "NSView")
      .addMethod("wantsUpdateLayer", answering(Value(true)), "B@:");
  // The setting is set to "Always" in the file, in the reloaded defaults and as a global, so the
  // check below sees the Legacy style before load runs.
  foundation::writeFileAtomically(defaultsFile, R"({"AppleShowScrollBars":"Always","kept":1})");
  foundation::UserDefaults::standard().reload();
  foundation::UserDefaults::standard().setGlobalForTesting("AppleShowScrollBars", Value("Always"));
  CHILD_CHECK(ui::Scroller::preferredScrollerStyle() == ui::ScrollerStyle::Legacy);
  auto svg = std::make_shared<SvgRootView>();
  CHILD_CHECK(svg->wantsUpdateLayer());

  AppDelegate::load();

  CHILD_CHECK(!svg->wantsUpdateLayer());
  auto input = std::make_shared<rn::RCTTextInputComponentView>();
  CHILD_CHECK(input->respondsToSelector("hasKeyDownEventOrKeyUpEvent:"));
  CHILD_CHECK(!input->hasKeyDownEventOrKeyUpEvent("a"));
  // After load, the user's "Always" is replaced by "WhenScrolling", both in the defaults and in
  // the stored file.
  CHILD_CHECK(foundation::UserDefaults::standard().stringForKey("AppleShowScrollBars") == "WhenScrolling");
  auto stored = foundation::readFile(defaultsFile);
  CHILD_CHECK(stored && stored->find("\"WhenScrolling\"") != std::string::npos);
  CHILD_CHECK(stored && stored->find("\"kept\"") != std::string::npos);
  CHILD_CHECK(ui::Scroller::preferredScrollerStyle() == ui::ScrollerStyle::Overlay);
  auto scrollView = std::make_shared<ui::ScrollView>();
  // Even an explicit request for Legacy leaves the scroll view Overlay after load.
  scrollView->setScrollerStyle(ui::ScrollerStyle::Legacy);
  CHILD_CHECK(scrollView->scrollerStyle() == ui::ScrollerStyle::Overlay);
  finishChild();
}

// The empty pattern accepts any stderr output, so the verdict rests only on exit code 0; failed
// checks still print their lines.
TEST_F(AppDelegateLoadTest, EveryAdjustmentRunsAndOverridesTheUsersScrollBarSetting) {
  EXPECT_EXIT(childEveryAdjustmentRunsAndOverridesTheUsersScrollBarSetting(defaultsFile()), ::testing::ExitedWithCode(0), "");
}

// In the child process.
void childWithoutTheSvgPackageTheOtherStepsStillRunAndAnOwnAnswerIsKept(const std::string& defaultsFile) {
  auto& registry = ui::ClassRegistry::shared();
  CHILD_CHECK(registry.classNamed(AppDelegate::kSvgRootViewClassName) == nullptr);
  // Gives the text input its own answer of true before load, so load must keep an existing method
  // rather than install its own false one.
  registry.classNamed("RCTTextInputComponentView")
      ->addMethod("hasKeyDownEventOrKeyUpEvent:", answering(Value(true)), "B@:@");

  AppDelegate::load();
  AppDelegate::load();  // a second call changes nothing

  // Load neither creates the SVG class when it is missing nor fails on it.
  CHILD_CHECK(registry.classNamed(AppDelegate::kSvgRootViewClassName) == nullptr);
  auto input = std::make_shared<rn::RCTTextInputComponentView>();
  CHILD_CHECK(input->hasKeyDownEventOrKeyUpEvent("a"));
  CHILD_CHECK(foundation::UserDefaults::standard().stringForKey("AppleShowScrollBars") == "WhenScrolling");
  CHILD_CHECK(ui::Scroller::preferredScrollerStyle() == ui::ScrollerStyle::Overlay);
  finishChild();
}

TEST_F(AppDelegateLoadTest, WithoutTheSvgPackageTheOtherStepsStillRunAndAnOwnAnswerIsKept) {
  EXPECT_EXIT(childWithoutTheSvgPackageTheOtherStepsStillRunAndAnOwnAnswerIsKept(defaultsFile()), ::testing::ExitedWithCode(0), "");
}

// In the child process.
void childHostViewKeysGoToTheViewWithATagAndToTheNextResponderWithout(const std::string& defaultsFile) {
  // The legacy view has its own keyDown: and inherits keyUp:; both are
  // captured as they were.
  auto& registry = ui::ClassRegistry::shared();
  int ownKeyDowns = 0;
  // Captures the NSView keyDown: body before RCTView's is replaced, so the wrapper below can count
  // calls and still forward to the inherited behaviour.
  auto inheritedKeyDown = registry.classNamed("NSView")->instanceMethod("keyDown:")->implementation();
  registry.classNamed("RCTView")->replaceMethod(
      "keyDown:",
      [&ownKeyDowns, inheritedKeyDown](ui::View* self, const std::string& sel, const ui::MessageArguments& a) {
        ++ownKeyDowns;
        return inheritedKeyDown(self, sel, a);
      },
      "v@:@");

  AppDelegate::load();

  struct Case {
    std::optional<int> tag;
    ui::EventType type;
    std::vector<std::string> viewSees, parentSees;
    int ownCalls;
  };
  // With tag 42, both events stay on the view, and only key down reaches the captured keyDown:
  // (one call); key up has no own method, so it counts zero. Without a tag, both events go to the
  // parent and the captured method is never called.
  const Case cases[] = {
      {42, ui::EventType::KeyDown, {"down"}, {}, 1},
      {42, ui::EventType::KeyUp, {"up"}, {}, 0},
      {std::nullopt, ui::EventType::KeyDown, {}, {"down"}, 0},
      {std::nullopt, ui::EventType::KeyUp, {}, {"up"}, 0},
  };
  for (const Case& c : cases) {
    // The counter is shared by every case, so it restarts at zero before each case checks its own
    // count.
    ownKeyDowns = 0;
    auto parent = std::make_shared<KeyRecorder>();
    auto view = std::make_shared<RecordingHostView>();
    view->setReactTag(c.tag);
    // Making the recorder the parent makes it the view's next responder, which is where untagged
    // events must arrive.
    parent->addSubview(view);
    if (c.type == ui::EventType::KeyDown) {
      view->keyDown(key(c.type));
    } else {
      view->keyUp(key(c.type));
    }
    CHILD_CHECK(view->seen == c.viewSees);
    CHILD_CHECK(parent->seen == c.parentSees);
    CHILD_CHECK(ownKeyDowns == c.ownCalls);
  }
  finishChild();
}

TEST_F(AppDelegateLoadTest, HostViewKeysGoToTheViewWithATagAndToTheNextResponderWithout) {
  EXPECT_EXIT(childHostViewKeysGoToTheViewWithATagAndToTheNextResponderWithout(defaultsFile()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
