#include "AppDelegate.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "MarquellJournal.h"
#include "TerminationBarrier.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Utf8.h"
#include "platform/ui/AppleEventManager.h"
#include "platform/ui/ClassRegistry.h"
#include "reactnative/RCTLinkingManager.h"
#include "reactnative/RCTView.h"

using foundation::Value;

// ---- class-load adjustments ----

namespace {

ui::Implementation answering(Value value) {
  return ui::ClassRegistry::implementationWithBlock([value](ui::View*, const ui::MessageArguments&) { return value; });
}

// Keys that no JavaScript view owns go to the next responder instead of the
// host's legacy view, which would swallow them. `original` is the class's
// implementation from before the adjustment, its own or inherited.
ui::Implementation passUntaggedKeysOn(ui::Implementation original, bool keyDown) {
  return [original = std::move(original), keyDown](ui::View* self, const std::string& selector,
                                                    const ui::MessageArguments& args) {
    if (!self) return Value();
    Value tag = self->valueForKey("reactTag");
    if (!tag.isUndefined() && !tag.isNull()) return original(self, selector, args);
    if (auto next = self->nextResponder()) {
      if (keyDown) {
        next->keyDown(args.event);
      } else {
        next->keyUp(args.event);
      }
    }
    return Value();
  };
}

}  // namespace

void AppDelegate::load() {
  static bool loaded = false;
  if (loaded) return;
  loaded = true;
  rn::RCTRegisterHostViewClasses();
  auto& registry = ui::ClassRegistry::shared();

  // The SVG package's root view draws through its ordinary path.
  if (auto* svg = registry.classNamed(kSvgRootViewClassName)) {
    svg->replaceMethod("wantsUpdateLayer", answering(Value(false)), "B@:");
  }

  // The text input gains the key query it lacks; its own answer is kept.
  if (auto* textInput = registry.classNamed("RCTTextInputComponentView")) {
    if (!textInput->instancesRespondToSelector("hasKeyDownEventOrKeyUpEvent:")) {
      textInput->addMethod("hasKeyDownEventOrKeyUpEvent:", answering(Value(false)), "B@:@");
    }
  }

  if (auto* view = registry.classNamed("RCTView")) {
    for (const char* selector : {"keyDown:", "keyUp:"}) {
      auto method = view->instanceMethod(selector);
      if (!method || !method->implementation()) continue;
      bool keyDown = std::string(selector) == "keyDown:";
      view->replaceMethod(selector, passUntaggedKeysOn(method->implementation(), keyDown), "v@:@");
    }
  }

  foundation::UserDefaults::standard().set("AppleShowScrollBars", Value("WhenScrolling"));

  // Overlay scrollers everywhere, whatever the user's setting.
  constexpr double kOverlayStyle = 1;
  if (auto* scroller = registry.classNamed("NSScroller")) {
    if (auto method = scroller->classMethod("preferredScrollerStyle")) {
      method->setImplementation(answering(Value(kOverlayStyle)));
    }
  }
  if (auto* scrollView = registry.classNamed("NSScrollView")) {
    if (auto method = scrollView->instanceMethod("scrollerStyle")) {
      method->setImplementation(answering(Value(kOverlayStyle)));
    }
  }
}

std::shared_ptr<ui::Menu> AppDelegate::makeMinimalMainMenu() {
  auto mainMenu = ui::Menu::create("Main Menu");
  auto appItem = ui::MenuItem::create("Marquell");
  auto appMenu = ui::Menu::create("Marquell");
  appMenu->addItem("Quit Marquell", "terminate:", "q");
  appItem->setSubmenu(appMenu);
  mainMenu->addItem(appItem);
  return mainMenu;
}

// ---- bundle ----

std::optional<std::string> AppDelegate::bundleURL() {
  return foundation::Bundle::main().pathForResource("main", "jsbundle");
}

// ---- start-up ----

void AppDelegate::applicationDidFinishLaunching(const foundation::Notification& note) {
  // 1-3: the crash journal, how the previous run ended, this run's state.
  MarquellArmCrashJournal();
  reportPreviousSession();
  recordThisSession();
  // 4: read now, while the launch event is current; used by step 15.
  bool loginItem = launchedAsLoginItem();
  // 5
  becomeNotificationCenterDelegate();
  // 6: URL-open events go to the linking module, which hands them to JavaScript.
  ui::AppleEventManager::shared().setEventHandler(
      ui::kInternetEventClass, ui::kAEGetURL,
      [](const ui::AppleEvent& event, ui::AppleEvent* reply) { rn::RCTLinkingManager::getUrlEventHandler(event, reply); });
  // 7-8: configure and start the JavaScript host, which makes the main window.
  moduleName = "Marquell";
  initialProps = Value::object();
  dependencyProvider = std::make_shared<rn::RCTAppDependencyProvider>();
  rn::RCTAppDelegate::applicationDidFinishLaunching(note);
  // 9
  ensureMainMenuItems();
  // 10
  installMenuBarExtra();
  // 11
  styleMainWindow();
  placeMainWindow();
  observeMainWindowTitle();
  // 12: after the launch method has returned.
  auto self = shared_from_this();
  dispatch::mainQueue()->async([self] { self->installWindowBorderOverlay(); });
  // 13
  registerWindowNotifications();
  // 14
  installTitleBarDoubleClickMonitor();
  installMenuShortcutBridge();
  // 15: the window, already shown, leaves the screen on a later turn.
  if (loginItem) {
    dispatch::mainQueue()->async([self, window = window()] {
      if (window) window->orderOut();
      ui::Application::shared().deactivate();
    });
  }
}

namespace {

// The session-state file is written by this host as one short word; more than
// this is not a state and is not read.
constexpr size_t kSessionStateReadLimit = 256;

std::optional<std::string> readSessionStateHead(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // One byte past the limit tells whether the read was cut.
  std::string text(kSessionStateReadLimit + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  ::close(fd);
  text.resize(got);
  return text;
}

// Length of `text` without a UTF-8 sequence that the cut at the read limit
// left incomplete.
size_t withoutCutSequence(const std::string& text) {
  size_t n = text.size();
  // A sequence is at most 4 bytes: look back at most 3 for its lead byte.
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    unsigned char c = static_cast<unsigned char>(text[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return need > back ? n - back : n;
  }
  return n;
}

bool isTrimmed(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Length of the line break at `i` in UTF-8 (LF, CR, NEL, LS, PS), or 0.
size_t lineBreakAt(const std::string& s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == '\n' || c == '\r') return 1;
  if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) return 2;
  if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
      (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9))
    return 3;
  return 0;
}

}  // namespace

std::optional<std::string> MarquellPreviousSessionLine(const std::string& fileText) {
  std::string text = fileText.substr(0, std::min(fileText.size(), kSessionStateReadLimit));
  if (fileText.size() > kSessionStateReadLimit) text.resize(withoutCutSequence(text));
  if (!foundation::isValidUtf8(text)) return std::nullopt;
  size_t first = 0, last = text.size();
  while (first < last && isTrimmed(static_cast<unsigned char>(text[first]))) ++first;
  while (last > first && isTrimmed(static_cast<unsigned char>(text[last - 1]))) --last;
  std::string trimmed = text.substr(first, last - first);
  if (trimmed.empty() || trimmed == "clean") return std::nullopt;

  std::string line;
  for (size_t i = 0; i < trimmed.size(); ++i) {
    if (lineBreakAt(trimmed, i)) break;
    unsigned char c = static_cast<unsigned char>(trimmed[i]);
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      line += escaped;
    } else {
      line += char(c);
    }
  }
  return line;
}

void AppDelegate::reportPreviousSession() {
  std::optional<std::string> text;
  try {
    text = readSessionStateHead(MarquellSessionStatePath());
  } catch (...) {
    text.reset();
  }
  if (!text) return;
  if (auto line = MarquellPreviousSessionLine(*text)) {
    MarquellAppendLine(kMarquellShutdownLogName, "PREVIOUS SESSION DID NOT SHUT DOWN CLEANLY (last state: " + *line + ")");
  }
}

void AppDelegate::recordThisSession() {
  MarquellWriteSessionState("running");
  MarquellAppendLine(kMarquellShutdownLogName, "launch: breadcrumbs armed");
}

bool AppDelegate::launchedAsLoginItem() {
  const ui::AppleEvent* event = ui::AppleEventManager::shared().currentAppleEvent();
  if (!event) return false;
  return event->paramForKeyword(ui::keyAELaunchedAsLogInItem).asBool(false);
}

// ---- windows ----

void AppDelegate::openMainWindow() {
  ui::Application::shared().activateIgnoringOtherApps(true);
  if (auto w = window()) w->makeKeyAndOrderFront();
}

bool AppDelegate::applicationShouldHandleReopen(bool) {
  openMainWindow();
  return true;
}

// ---- termination ----

ui::TerminateReply AppDelegate::applicationShouldTerminate() {
  return TerminationBarrier::applicationShouldTerminate(bridge().get());
}

namespace {
std::vector<std::function<void()>>& afterTerminationSteps() {
  static std::vector<std::function<void()>> steps;
  return steps;
}
}  // namespace

void AppDelegate::addAfterTerminationStep(std::function<void()> step) {
  if (step) afterTerminationSteps().push_back(std::move(step));
}

void AppDelegate::runAfterTerminationSteps() {
  auto steps = std::move(afterTerminationSteps());
  afterTerminationSteps().clear();
  for (auto& step : steps) step();
}
