#include "AppDelegate.h"

#include "MarquellJournal.h"
#include "platform/foundation/Bundle.h"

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

  moduleName = "Marquell";
  initialProps = foundation::Value::object();
  dependencyProvider = std::make_shared<rn::RCTAppDependencyProvider>();
  rn::RCTAppDelegate::applicationDidFinishLaunching(note);
}
