// The shell's two event monitors, driven with events through the application's
// local monitors: which key presses the shortcut bridge offers to the main menu,
// and what a double click in the main window's title area does.
#include <gtest/gtest.h>

#include "ShellTestFixture.h"
#include "platform/ui/Text.h"
#include "platform/ui/TextField.h"

namespace {

using ui::Application;
using ui::Event;
using ui::EventType;
using ui::Rect;

// Modifier masks combined with | into the flags of test events and menu shortcuts.
constexpr uint64_t kCmd = ui::ModifierFlagCommand, kShift = ui::ModifierFlagShift, kCtrl = ui::ModifierFlagControl,
                   kOpt = ui::ModifierFlagOption;

// Records the menu items whose actions reach it.
class Recorder : public ui::ActionTarget {
 public:
  // The action string is the item's name from addTestMenu; returning true reports the action as
  // handled.
  bool performAction(const std::string& action, ui::ActionSender*) override {
    performed.push_back(action);
    return true;
  }
  // Every action is claimed, so whether an item runs depends only on the bridge and on key
  // matching.
  bool respondsToAction(const std::string&) const override { return true; }
  std::vector<std::string> performed;
};

// The web-view package's view holds the view that takes the focus.
class WebViewHost : public ui::View {
 public:
  // The class name alone makes this host a web view. The focused view is a plain child inside it,
  // so the exemption must look at the focus's ancestors.
  std::string className() const override { return "WKWebView"; }
};
// A plain view that can take the focus, standing for focus outside any text or web view.
class FocusableView : public ui::View {
 public:
  bool acceptsFirstResponder() const override { return true; }
};

class MonitorsTest : public shelltest::LaunchedShellTest {
 protected:
  // The minimal main menu is installed before launch. The queue is drained so that the launch's
  // queued work, the monitors included, is done before each test.
  void SetUp() override {
    LaunchedShellTest::SetUp();
    Application::shared().setMainMenu(AppDelegate::makeMinimalMainMenu());
    launch();
    dispatch::MainLoop::runUntilIdle();
    window_ = delegate_->window();
  }

  // A top-level menu "Test" whose items are named after their shortcuts.
  void addTestMenu() {
    auto item = ui::MenuItem::create("Test");
    auto menu = ui::Menu::create("Test");
    struct Shortcut {
      const char* key;
      uint64_t mask;
    };
    // The menu also holds the exempt shortcuts (cmd-n, cmd-r, shift-cmd-r, shift-cmd-f, cmd-a,
    // cmd-z, cmd-return, shift-cmd-return). A key that passes through therefore shows that the
    // bridge declined it even though an item matches.
    for (Shortcut s : {Shortcut{"n", kCmd | kShift}, Shortcut{"f", kCmd}, Shortcut{"a", kCmd | kShift},
                       Shortcut{"c", kCmd}, Shortcut{"i", kCmd | kOpt}, Shortcut{"x", kCtrl}, Shortcut{"n", kCmd},
                       Shortcut{"r", kCmd}, Shortcut{"r", kCmd | kShift}, Shortcut{"f", kCmd | kShift},
                       Shortcut{"a", kCmd}, Shortcut{"z", kCmd}, Shortcut{"\r", kCmd}, Shortcut{"\r", kCmd | kShift}}) {
      // Title and action are both the shortcut's name, so Recorder::performed names the item
      // directly.
      auto entry = ui::MenuItem::create(name(s.key, s.mask), name(s.key, s.mask), s.key);
      entry->setKeyEquivalentModifierMask(s.mask);
      entry->setTarget(recorder_);
      menu->addItem(entry);
    }
    item->setSubmenu(menu);
    Application::shared().mainMenu()->addItem(item);
  }
  // Prefixes always come in ctrl, opt, shift, cmd order. For example, ("n", kCmd | kShift) gives
  // "shift-cmd-n" and ("\r", kCmd) gives "cmd-return".
  static std::string name(const std::string& key, uint64_t mask) {
    std::string n;
    if (mask & kCtrl) n += "ctrl-";
    if (mask & kOpt) n += "opt-";
    if (mask & kShift) n += "shift-";
    if (mask & kCmd) n += "cmd-";
    return n + (key == "\r" ? "return" : key);
  }

  // "none" leaves target null, so makeFirstResponder(nullptr) clears the focus.
  void focus(const std::string& kind) {
    auto content = window_->contentView();
    std::shared_ptr<ui::View> target;
    if (kind == "textField") {
      auto field = std::make_shared<ui::TextField>(Rect(0, 0, 100, 20));
      field->setEditable(true);
      target = field;
    } else if (kind == "textView") {
      target = std::make_shared<ui::TextView>(Rect(0, 0, 100, 20));
    } else if (kind == "webView") {
      auto host = std::make_shared<WebViewHost>();
      // The host goes into the content view and the focusable view goes inside it. The check below
      // then sees a superview and does not add the target a second time.
      content->addSubview(host);
      target = std::make_shared<FocusableView>();
      host->addSubview(target);
    } else if (kind == "view") {
      target = std::make_shared<FocusableView>();
    }
    // Views already in a hierarchy are not added again.
    if (target && !target->superview()) content->addSubview(target);
    window_->makeFirstResponder(target);
  }

  // A key-down in the main window; keyCode defaults to 0 when it is not given.
  std::shared_ptr<Event> key(uint64_t flags, const std::string& chars, uint16_t keyCode = 0) {
    return Event::keyEvent(EventType::KeyDown, window_, flags, chars, keyCode);
  }
  // A left mouse-up at x = 300 with the given click count, in the main window unless another
  // window is given.
  std::shared_ptr<Event> doubleClickAt(double y, int clicks = 2, std::shared_ptr<ui::Window> in = nullptr) {
    return Event::mouseEvent(EventType::LeftMouseUp, in ? in : window_, ui::Point{300, y}, 0, clicks);
  }

  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

TEST_F(MonitorsTest, TheShortcutBridgeOffersCommandAndControlKeysToTheMenuOutsideTextAndWebViews) {
  addTestMenu();
  struct Case {
    const char* focus;
    uint64_t flags;
    std::string chars;
    uint16_t keyCode;
    std::optional<std::string> performed;  // the item the bridge performed, if any
  };
  const Case cases[] = {
      // Offered to the main menu.
      {"none", kCmd | kShift, "n", 45, "shift-cmd-n"},
      {"view", kCmd, "f", 3, "cmd-f"},
      {"none", kCmd | kShift, "a", 0, "shift-cmd-a"},
      {"view", kCmd | kOpt, "i", 34, "opt-cmd-i"},
      {"none", kCtrl, "x", 7, "ctrl-x"},
      {"none", kCmd, "C", 8, "cmd-c"},  // upper case read as the key itself
      // Exempt wherever the focus is.
      {"none", kCmd, "n", 45, std::nullopt},
      {"none", kCmd, "r", 15, std::nullopt},
      {"none", kCmd | kShift, "r", 15, std::nullopt},
      {"none", kCmd | kShift, "f", 3, std::nullopt},
      {"view", kCmd, "a", 0, std::nullopt},
      {"view", kCmd, "z", 6, std::nullopt},
      {"none", kCmd, "\r", 36, std::nullopt},
      {"none", kCmd | kShift, "\r", 36, std::nullopt},
      // Neither Command nor Control.
      {"none", kOpt, "x", 7, std::nullopt},
      {"none", 0, "f", 3, std::nullopt},
      // The focus takes its own keys.
      {"textField", kCmd, "c", 8, std::nullopt},
      {"textView", kCmd | kShift, "n", 45, std::nullopt},
      {"webView", kCmd, "f", 3, std::nullopt},
      {"webView", kCtrl, "x", 7, std::nullopt},
      // Nobody claims it.
      {"none", kCmd, "k", 40, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.focus) + " " + name(c.chars, c.flags));
    focus(c.focus);
    recorder_->performed.clear();
    auto event = key(c.flags, c.chars, c.keyCode);
    // Null means a monitor consumed the event; otherwise the event goes on. Null must therefore
    // match exactly the cases in which an item was performed.
    auto passed = ui::EventMonitor::dispatchToLocalMonitors(event);
    EXPECT_EQ(passed == nullptr, c.performed.has_value());
    if (passed) {
      EXPECT_EQ(passed, event);  // unchanged
    }
    EXPECT_EQ(recorder_->performed, c.performed ? std::vector<std::string>{*c.performed} : std::vector<std::string>{});
    // Clears the focus after each case; the views added stay in the content view.
    window_->makeFirstResponder(nullptr);
  }
}

TEST_F(MonitorsTest, ADoubleClickInTheTitleAreaFollowsTheSystemSetting) {
  auto other = ui::Window::create(Rect(0, 0, 400, 300), ui::WindowStyleMaskTitled | ui::WindowStyleMaskResizable);
  struct Case {
    const char* name;
    std::optional<std::string> appSetting, globalSetting;
    double yFromBandLine;  // the band starts 38 points below the content layout top
    int clicks;
    bool otherWindow, fullScreen;
    const char* result;  // "zoom", "miniaturize" or "pass"
  };
  const Case cases[] = {
      {"no setting zooms", std::nullopt, std::nullopt, 0, 2, false, false, "zoom"},
      {"in the title bar", std::nullopt, std::nullopt, 50, 2, false, false, "zoom"},
      {"Maximize", "Maximize", std::nullopt, 10, 2, false, false, "zoom"},
      {"Minimize", "Minimize", std::nullopt, 10, 2, false, false, "miniaturize"},
      {"None", "None", std::nullopt, 10, 2, false, false, "pass"},
      {"an unknown value zooms", "Fill", std::nullopt, 10, 2, false, false, "zoom"},
      {"lower case is not Minimize", "minimize", std::nullopt, 10, 2, false, false, "zoom"},
      {"the global domain", std::nullopt, "Minimize", 10, 2, false, false, "miniaturize"},
      {"the application's domain first", "None", "Minimize", 10, 2, false, false, "pass"},
      {"just below the band", std::nullopt, std::nullopt, -0.5, 2, false, false, "pass"},
      {"a single click", std::nullopt, std::nullopt, 10, 1, false, false, "pass"},
      {"a triple click", std::nullopt, std::nullopt, 10, 3, false, false, "pass"},
      {"another window", std::nullopt, std::nullopt, 10, 2, true, false, "pass"},
      {"full screen", std::nullopt, std::nullopt, 10, 2, false, true, "pass"},
  };
  auto& defaults = foundation::UserDefaults::standard();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty Value stands for no setting in that domain, and each case writes both domains.
    defaults.set("AppleActionOnDoubleClick", c.appSetting ? foundation::Value(*c.appSetting) : foundation::Value());
    defaults.setGlobalForTesting("AppleActionOnDoubleClick",
                                 c.globalSetting ? foundation::Value(*c.globalSetting) : foundation::Value());
    // Each case starts from the same frame, so a change of frame can only come from a zoom.
    window_->setFrame(Rect(100, 100, 1100, 760));
    if (c.fullScreen) window_->toggleFullScreen();
    Rect before = window_->frame();
    // With a content layout height of 732, bandLine is 694. The +10 cases click at 704, and the
    // "just below the band" case clicks at 693.5, which passes.
    double bandLine = window_->contentLayoutRect().height() - 38.0;
    auto event = doubleClickAt(bandLine + c.yFromBandLine, c.clicks, c.otherWindow ? other : nullptr);
    auto passed = ui::EventMonitor::dispatchToLocalMonitors(event);
    // Each result maps to one observable effect: "zoom" changes the frame, "miniaturize" sets
    // isMiniaturized, and "pass" returns the event with neither effect.
    EXPECT_EQ(passed == nullptr, std::string(c.result) != "pass");
    EXPECT_EQ(window_->isMiniaturized(), std::string(c.result) == "miniaturize");
    EXPECT_EQ(window_->frame() != before, std::string(c.result) == "zoom");
    // Undoes any effect, so the next case starts from a plain, windowed, unzoomed window.
    if (window_->isMiniaturized()) window_->deminiaturize();
    if (window_->isFullScreen()) window_->toggleFullScreen();
    if (window_->isZoomed()) window_->zoom();
  }
}

}  // namespace
