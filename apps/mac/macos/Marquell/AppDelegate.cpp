#include "AppDelegate.h"

#include "MarquellJournal.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/AppleEventManager.h"
#include "reactnative/RCTLinkingManager.h"

std::optional<std::string> AppDelegate::bundleURL() {
  return foundation::Bundle::main().pathForResource("main", "jsbundle");
}

void AppDelegate::applicationDidFinishLaunching(const foundation::Notification& note) {
  // Crash journal, then how the previous run ended, then this run's state.
  MarquellArmCrashJournal();
  if (auto previous = MarquellPreviousSessionState()) {
    MarquellAppendLine("marquell-shutdown.log",
                       "PREVIOUS SESSION DID NOT SHUT DOWN CLEANLY (last state: " + *previous + ")");
  }
  MarquellWriteSessionState("running");
  MarquellAppendLine("marquell-shutdown.log", "launch: breadcrumbs armed");

  // URL-open events go to the linking module, which hands them to JavaScript.
  ui::AppleEventManager::shared().setEventHandler(
      ui::kInternetEventClass, ui::kAEGetURL,
      [](const ui::AppleEvent& event, ui::AppleEvent* reply) { rn::RCTLinkingManager::getUrlEventHandler(event, reply); });

  moduleName = "Marquell";
  initialProps = foundation::Value::object();
  dependencyProvider = std::make_shared<rn::RCTAppDependencyProvider>();
  rn::RCTAppDelegate::applicationDidFinishLaunching(note);
}
