#include "AppDelegate.h"

#include <vector>

#include "MarquellJournal.h"
#include "TerminationBarrier.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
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

void AppDelegate::reportPreviousSession() {
  std::optional<std::string> text = MarquellReadSessionState();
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
  writeNotificationChangesBeforeExit();
  auto steps = std::move(afterTerminationSteps());
  afterTerminationSteps().clear();
  for (auto& step : steps) step();
}
