#include "AppDelegate.h"

#include "platform/foundation/Bundle.h"

std::optional<std::string> AppDelegate::bundleURL() {
  return foundation::Bundle::main().pathForResource("main", "jsbundle");
}

void AppDelegate::applicationDidFinishLaunching(const foundation::Notification& note) {
  moduleName = "Marquell";
  initialProps = foundation::Value::object();
  dependencyProvider = std::make_shared<rn::RCTAppDependencyProvider>();
  rn::RCTAppDelegate::applicationDidFinishLaunching(note);
}
