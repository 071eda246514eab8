// Keyboard routing: which key presses JavaScript receives, with which body,
// and which go on to the focused view, for each kind of focus.
#include "MarquellKeyboardRouting.h"

#include <gtest/gtest.h>

#include "InputTestFixture.h"
#include "platform/ui/Text.h"
#include "platform/ui/TextField.h"
#include "reactnative/RCTView.h"

namespace {

using Lines = std::vector<std::string>;
using namespace ui;

// These are short names for the four modifier bits used in the press tables.
constexpr uint64_t kCmd = ModifierFlagCommand, kShift = ModifierFlagShift, kAlt = ModifierFlagOption,
                   kCtrl = ModifierFlagControl;

// A view of a named class the host does not link (web views).
class NamedView : public View {
 public:
  // The frame is fixed at 50 by 20. className is overridden so that the routing's class-name
  // checks see the given name, and acceptsFirstResponder lets a case decide whether the view can
  // hold focus.
  NamedView(std::string name, bool focusable) : View(Rect(0, 0, 50, 20)), name_(std::move(name)), focusable_(focusable) {}
  std::string className() const override { return name_; }
  bool acceptsFirstResponder() const override { return focusable_; }

 private:
  std::string name_;
  bool focusable_;
};

// There is one kind of focus for each routing path the press tables exercise.
enum class Focus { None, TextField, TextView, JsTextInput, WebView, WKInside, PlainView };

// This gives a label for failure messages. The return after the switch covers values outside the
// enum.
const char* focusName(Focus f) {
  switch (f) {
    case Focus::None: return "no focus";
    case Focus::TextField: return "text field";
    case Focus::TextView: return "text view";
    case Focus::JsTextInput: return "JavaScript text input";
    case Focus::WebView: return "web view";
    case Focus::WKInside: return "inside a WK view";
    case Focus::PlainView: return "plain view";
  }
  return "?";
}

class KeyboardRoutingTest : public inputtest::InputTest {
 public:
  // Each call adds a new target to the content view and makes it first responder. Views from
  // earlier presses stay in place; only the first responder changes.
  void setFocus(Focus f) {
    auto content = window->contentView();
    std::shared_ptr<Responder> target;
    switch (f) {
      // For no focus the target stays null, and the final makeFirstResponder(nullptr) must still
      // report success.
      case Focus::None: break;
      case Focus::TextField: target = add(std::make_shared<TextField>(Rect(0, 0, 50, 20))); break;
      case Focus::TextView: target = add(std::make_shared<TextView>(Rect(0, 0, 50, 20))); break;
      // The JavaScript text input takes focus through its own focus() call, so this case returns
      // before the shared makeFirstResponder call.
      case Focus::JsTextInput: {
        auto input = std::make_shared<rn::RCTTextInputComponentView>(Rect(0, 0, 50, 20));
        add(input);
        // ASSERT_TRUE inside a void helper returns from setFocus only. The surrounding test
        // carries on and fails at its own checks.
        ASSERT_TRUE(input->focus());
        return;
      }
      case Focus::WebView: {
        // The outer view carries the web-view class prefix but cannot take focus. Focus goes to
        // its "WKWebView" child, so the check has to look at the focused view's ancestors.
        auto outer = std::make_shared<NamedView>(kMarquellWebViewClassPrefix, false);
        auto inner = std::make_shared<NamedView>("WKWebView", true);
        outer->addSubview(inner);
        add(outer);
        target = inner;
        break;
      }
      case Focus::WKInside: {
        // Any class whose name starts with "WK" counts, however deep.
        auto outer = std::make_shared<NamedView>("WKSomethingElse", false);
        auto middle = std::make_shared<NamedView>("NSView", false);
        auto inner = std::make_shared<NamedView>("NSView", true);
        middle->addSubview(inner);
        outer->addSubview(middle);
        add(outer);
        target = inner;
        break;
      }
      case Focus::PlainView: target = add(std::make_shared<NamedView>("NSView", true)); break;
    }
    ASSERT_TRUE(window->makeFirstResponder(target));
  }
  // add returns its argument, so a case can assign the new view to target in one expression.
  std::shared_ptr<View> add(std::shared_ptr<View> v) {
    window->contentView()->addSubview(v);
    return v;
  }
};

// Each row describes one key press: the focus it starts from, the event fields, and the expected
// outcome on both sides.
struct Press {
  const char* name;
  Focus focus;
  uint16_t keyCode;
  const char* chars;
  const char* ignoring;  // nullptr: the same as chars
  uint64_t flags;
  const char* expected;  // the body JavaScript receives, or nullptr for none
  bool delivered;        // whether the focused view receives the press
};

void runPresses(KeyboardRoutingTest& t, const std::vector<Press>& presses) {
  for (const auto& p : presses) {
    t.setFocus(p.focus);
    // A null ignoring string is passed as an empty string, which the field comment above treats as
    // the same as chars.
    bool delivered = t.send(t.key(p.keyCode, p.chars, p.flags, p.ignoring ? p.ignoring : ""));
    Lines expected;
    if (p.expected) expected.push_back(p.expected);
    // Both checks stream the row name and the focus kind, because the same press appears under
    // several focuses.
    EXPECT_EQ(t.take(), expected) << p.name << " (" << focusName(p.focus) << ")";
    EXPECT_EQ(delivered, p.delivered) << p.name << " (" << focusName(p.focus) << ")";
  }
}

TEST_F(KeyboardRoutingTest, DeleteAndArrowKeys) {
  // Delete is matched by key code 51 or 117 or by character (the rows with key codes 0 and 9).
  // Command or option does not change the match, and the body echoes whatever key code the event
  // had. With a text field, text view or JavaScript input focused, the press passes and nothing is
  // reported.
  runPresses(*this, {
      {"backspace", Focus::None, 51, "\x7f", nullptr, 0, R"(onDeleteKey {"keyCode":51})", false},
      {"forward delete", Focus::None, 117, "\xef\x9c\xa8", nullptr, 0, R"(onDeleteKey {"keyCode":117})", false},
      {"command-backspace", Focus::None, 51, "\x7f", nullptr, kCmd, R"(onDeleteKey {"keyCode":51})", false},
      {"option-backspace", Focus::PlainView, 51, "\x7f", nullptr, kAlt, R"(onDeleteKey {"keyCode":51})", false},
      {"U+0008 by character", Focus::None, 0, "\x08", nullptr, 0, R"(onDeleteKey {"keyCode":0})", false},
      {"U+F728 by character", Focus::None, 9, "\xef\x9c\xa8", nullptr, 0, R"(onDeleteKey {"keyCode":9})", false},
      {"backspace by key code, long text", Focus::None, 51, "ab", nullptr, 0, R"(onDeleteKey {"keyCode":51})", false},
      {"backspace", Focus::TextField, 51, "\x7f", nullptr, 0, nullptr, true},
      {"backspace", Focus::TextView, 51, "\x7f", nullptr, 0, nullptr, true},
      {"backspace", Focus::JsTextInput, 51, "\x7f", nullptr, 0, nullptr, true},
      {"up", Focus::None, 126, "\xef\x9c\x80", nullptr, 0, R"(onArrowKey {"direction":"up","shift":false})", false},
      {"shift-down", Focus::PlainView, 125, "\xef\x9c\x81", nullptr, kShift,
       R"(onArrowKey {"direction":"down","shift":true})", false},
      {"command-up", Focus::None, 126, "\xef\x9c\x80", nullptr, kCmd, R"(onArrowKey {"direction":"up","shift":false})",
       false},
      {"home", Focus::None, 115, "\xef\x9c\xa9", nullptr, 0, nullptr, true},
      {"shift-home", Focus::None, 115, "\xef\x9c\xa9", nullptr, kShift,
       R"(onArrowKey {"direction":"home","shift":true})", false},
      {"shift-option-end", Focus::None, 119, "\xef\x9c\xab", nullptr, kShift | kAlt,
       R"(onArrowKey {"direction":"end","shift":true})", false},
      {"up", Focus::TextView, 126, "\xef\x9c\x80", nullptr, 0, nullptr, true},
      {"shift-end", Focus::WebView, 119, "\xef\x9c\xab", nullptr, kShift, nullptr, true},
  });
}

TEST_F(KeyboardRoutingTest, FixedShortcuts) {
  // One body is shared by three rows. The command-option-n press matches even though its
  // characters differ, because the characters ignoring modifiers are "n".
  const char* cmdN = R"(onKeyShortcut {"key":"n","cmd":true,"shift":false})";
  runPresses(*this, {
      // The arrow-key monitor runs before the router and takes these four without an editing test.
      {"command-n", Focus::TextField, 45, "n", nullptr, kCmd, cmdN, false},
      {"command-n", Focus::WebView, 45, "n", nullptr, kCmd, cmdN, false},
      {"command-option-n", Focus::None, 45, "\xcb\x9c", "n", kCmd | kAlt, cmdN, false},
      {"command-r", Focus::None, 15, "r", nullptr, kCmd, R"(onKeyShortcut {"key":"r","cmd":true,"shift":false})", false},
      {"command-shift-r", Focus::TextView, 15, "R", nullptr, kCmd | kShift,
       R"(onKeyShortcut {"key":"r","cmd":true,"shift":true})", false},
      {"command-shift-f", Focus::None, 3, "F", nullptr, kCmd | kShift,
       R"(onKeyShortcut {"key":"f","cmd":true,"shift":true})", false},
      // The router's own fixed keys.
      {"escape", Focus::TextField, 53, "\x1b", nullptr, 0, R"(onKeyShortcut {"key":"escape","cmd":false,"shift":false})",
       true},
      {"escape", Focus::None, 53, "\x1b", nullptr, 0, R"(onKeyShortcut {"key":"escape","cmd":false,"shift":false})",
       true},
      {"shift-escape", Focus::None, 53, "\x1b", nullptr, kShift, nullptr, true},
      {"command-return", Focus::TextField, 36, "\r", nullptr, kCmd,
       R"(onKeyShortcut {"key":"enter","cmd":true,"shift":false})", false},
      {"command-shift-return", Focus::None, 36, "\r", nullptr, kCmd | kShift,
       R"(onKeyShortcut {"key":"enter","cmd":true,"shift":true})", false},
      {"shift-e", Focus::None, 14, "E", nullptr, kShift, R"(onKeyShortcut {"key":"e","cmd":false,"shift":true})", false},
      {"j", Focus::PlainView, 38, "j", nullptr, 0, R"(onKeyShortcut {"key":"j","cmd":false,"shift":false})", false},
      {"e", Focus::TextField, 14, "e", nullptr, 0, nullptr, true},
      {"e", Focus::JsTextInput, 14, "e", nullptr, 0, nullptr, true},
      {"e", Focus::WebView, 14, "e", nullptr, 0, nullptr, true},
      {"e", Focus::WKInside, 14, "e", nullptr, 0, nullptr, true},
      {"?", Focus::None, 44, "?", nullptr, kShift, R"(onKeyShortcut {"key":"?","cmd":false,"shift":true})", false},
      {"? by characters", Focus::None, 44, "?", "/", kShift, R"(onKeyShortcut {"key":"?","cmd":false,"shift":true})",
       false},
      {"?", Focus::TextView, 44, "?", nullptr, kShift, nullptr, true},
      {"command-a", Focus::None, 0, "a", nullptr, kCmd, R"(onKeyShortcut {"key":"a","cmd":true,"shift":false})", false},
      {"command-a", Focus::TextView, 0, "a", nullptr, kCmd, nullptr, true},
      {"command-z", Focus::None, 6, "z", nullptr, kCmd, R"(onKeyShortcut {"key":"z","cmd":true,"shift":false})", false},
      {"command-shift-m", Focus::TextField, 46, "M", nullptr, kCmd | kShift,
       R"(onKeyShortcut {"key":"m","cmd":true,"shift":true,"alt":false})", false},
      {"command-shift-k", Focus::None, 40, "K", nullptr, kCmd | kShift,
       R"(onKeyShortcut {"key":"k","cmd":true,"shift":true,"alt":false})", false},
      {"x, not bound", Focus::None, 7, "x", nullptr, 0, nullptr, true},
      {"command-shift-n, not bound", Focus::None, 45, "N", nullptr, kCmd | kShift, nullptr, true},
      {"option-x, no chords yet", Focus::None, 7, "\xe2\x89\x88", "x", kAlt, nullptr, true},
      {"return, no chords yet", Focus::None, 36, "\r", nullptr, 0, nullptr, true},
  });
}

TEST_F(KeyboardRoutingTest, BoundChords) {
  bind({"x", "cmd+shift+n", "alt+x", "shift+ctrl+k", "enter", "space", "cmd+space", "cmd+shift+a", "shift+\xc3\xa9",
        "cmd+alt+ctrl+x", "\xf0\x9f\x98\x80", "ctrl+ab"});
  // five builds the five-field body by string concatenation. The key is inserted unescaped, which
  // is enough for these keys.
  auto five = [](const char* key, bool cmd, bool shift, bool alt, bool ctrl) {
    return std::string(R"(onKeyShortcut {"key":")") + key + R"(","cmd":)" + (cmd ? "true" : "false") +
           R"(,"shift":)" + (shift ? "true" : "false") + R"(,"alt":)" + (alt ? "true" : "false") + R"(,"ctrl":)" +
           (ctrl ? "true" : "false") + "}";
  };
  // The expected keys are lower-cased ("N" becomes "n"), and return and space are named "enter"
  // and "space", as the bound chord strings spell them.
  const std::string x = five("x", false, false, false, false), cmdShiftN = five("n", true, true, false, false),
                    altX = five("x", false, false, true, false), ctrlShiftK = five("k", false, true, false, true),
                    enter = five("enter", false, false, false, false), space = five("space", false, false, false, false),
                    cmdSpace = five("space", true, false, false, false), cmdShiftA = five("a", true, true, false, false),
                    eAcute = five("\xc3\xa9", false, true, false, false), all = five("x", true, false, true, true);
  runPresses(*this, {
      {"x", Focus::None, 7, "x", nullptr, 0, x.c_str(), false},
      {"x", Focus::TextField, 7, "x", nullptr, 0, nullptr, true},
      {"y, not bound", Focus::None, 16, "y", nullptr, 0, nullptr, true},
      {"command-shift-n", Focus::None, 45, "N", nullptr, kCmd | kShift, cmdShiftN.c_str(), false},
      {"command-shift-n", Focus::TextView, 45, "N", nullptr, kCmd | kShift, nullptr, true},
      {"option-x", Focus::None, 7, "\xe2\x89\x88", "x", kAlt, altX.c_str(), false},
      {"option-x", Focus::TextField, 7, "\xe2\x89\x88", "x", kAlt, nullptr, true},
      {"control-shift-k", Focus::None, 40, "\x0b", "K", kCtrl | kShift, ctrlShiftK.c_str(), false},
      {"command-option-control-x", Focus::None, 7, "x", nullptr, kCmd | kAlt | kCtrl, all.c_str(), false},
      {"return", Focus::None, 36, "\r", nullptr, 0, enter.c_str(), false},
      {"space", Focus::None, 49, " ", nullptr, 0, space.c_str(), false},
      {"command-space", Focus::None, 49, " ", nullptr, kCmd, cmdSpace.c_str(), false},
      {"command-shift-a", Focus::None, 0, "A", nullptr, kCmd | kShift, cmdShiftA.c_str(), false},
      {"shift-É, lower-cased by Unicode", Focus::None, 0, "\xc3\x89", nullptr, kShift, eAcute.c_str(), false},
      {"emoji: two UTF-16 units", Focus::None, 0, "\xf0\x9f\x98\x80", nullptr, 0, nullptr, true},
      {"two characters with control", Focus::None, 0, "ab", nullptr, kCtrl, nullptr, true},
      {"malformed UTF-8", Focus::None, 0, "\xc3", nullptr, 0, nullptr, true},
      {"empty characters", Focus::None, 0, "", nullptr, kAlt, nullptr, true},
  });
}

TEST_F(KeyboardRoutingTest, KeyEventsWithoutAWindowPass) {
  auto windowless = Event::keyEvent(EventType::KeyDown, nullptr, 0, "\x7f", 51);
  ui::Application::shared().resetForTesting();  // no key window either
  // With neither an event window nor a key window, send reports false and nothing reaches
  // JavaScript.
  EXPECT_FALSE(send(windowless));
  EXPECT_TRUE(take().empty());
}

// Modifiers are always written in the order cmd, shift, alt, ctrl, each followed by "+", and then
// the key. A "+" key is not escaped, which gives the trailing "++"; with no modifiers only the key
// is left.
TEST(KeyboardRoutingFunctions, ChordStrings) {
  struct Case {
    bool cmd, shift, alt, ctrl;
    const char* key;
    const char* chord;
  } cases[] = {
      {true, true, false, false, "k", "cmd+shift+k"}, {false, false, true, false, "x", "alt+x"},
      {true, false, true, true, "x", "cmd+alt+ctrl+x"}, {false, false, false, false, "enter", "enter"},
      {false, true, false, false, "space", "shift+space"}, {true, true, true, true, "+", "cmd+shift+alt+ctrl++"},
  };
  for (const auto& c : cases) EXPECT_EQ(MarquellSerializeChord(c.cmd, c.shift, c.alt, c.ctrl, c.key), c.chord);
}

TEST(KeyboardRoutingFunctions, WebViewClassNames) {
  struct Case {
    std::string name;
    bool webView;
  } cases[] = {
      {"WKWebView", true},         {"_WKSomething", true}, {"WK", true},          {"RNCWebView", true},
      {"RNCWebViewImpl", true},    {"wkWebView", false},   {"NSWKWebView", false}, {"RNCWeb", false},
      {"NSView", false},           {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(classNameIndicatesWebView(c.name), c.webView) << c.name;
}

TEST(KeyboardRoutingFunctions, TextEditingResponders) {
  // A null responder counts neither as text editing nor as inside a web view.
  EXPECT_FALSE(responderIsTextEditing(nullptr));
  EXPECT_FALSE(responderIsInsideWebView(nullptr));
  EXPECT_TRUE(responderIsTextEditing(std::make_shared<TextView>()));
  EXPECT_TRUE(responderIsTextEditing(std::make_shared<TextField>()));
  EXPECT_FALSE(responderIsTextEditing(std::make_shared<View>()));
  // A responder that is not a view: only its chain is looked at.
  auto web = std::make_shared<NamedView>("WKWebView", true);
  // A bare Responder is not a view, so only its chain decides. A WK-named view as its next
  // responder makes it count as text editing, and with no chain it does not count.
  auto plain = std::make_shared<Responder>();
  plain->setNextResponder(web);
  EXPECT_TRUE(responderIsTextEditing(plain));
  EXPECT_FALSE(responderIsTextEditing(std::make_shared<Responder>()));
}

}  // namespace
