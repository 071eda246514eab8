#pragma once
// The application-delegate base: configured with the component to run, it
// creates the host, the root view of that component and the main window.
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "reactnative/RCTBridge.h"
#include "reactnative/RCTHost.h"
#include "reactnative/RCTRootViewFactory.h"

namespace rn {

// The provider of the JavaScript-facing packages' modules and components.
// Their modules register themselves; the provider only names them.
class RCTAppDependencyProvider {
 public:
  virtual ~RCTAppDependencyProvider() = default;
};

class RCTAppDelegate : public ui::ApplicationDelegate {
 public:
  std::string moduleName;
  foundation::Value initialProps = foundation::Value::object();
  std::shared_ptr<RCTAppDependencyProvider> dependencyProvider;

  std::shared_ptr<ui::Window> window() const { return window_; }
  std::shared_ptr<RCTRootViewFactory> rootViewFactory() const { return rootViewFactory_; }
  std::shared_ptr<RCTBridge> bridge() const { return nullptr; }
  std::shared_ptr<RCTHost> host() const { return host_; }

  // Where the JavaScript bundle lies (a path or file URL); none: nothing to load.
  virtual std::optional<std::string> bundleURL() { return std::nullopt; }
  virtual std::optional<std::string> sourceURLForBridge(RCTBridge*) { return bundleURL(); }
  virtual bool concurrentRootEnabled() { return true; }

  // Creates the host, the root view of `moduleName` at 1280 x 720 in a new
  // titled, closable, miniaturizable, resizable window titled `moduleName`,
  // orders it front and restores its frame saved as "RCTAppDelegateMainWindow"
  // or centres it.
  void applicationDidFinishLaunching(const foundation::Notification& note) override;

  // Whether the bundle could be read; set by applicationDidFinishLaunching.
  bool bundleLoaded() const { return bundleLoaded_; }
  const std::string& bundleError() const { return bundleError_; }

 protected:
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<RCTRootViewFactory> rootViewFactory_;
  std::shared_ptr<RCTHost> host_;
  bool bundleLoaded_ = false;
  std::string bundleError_;
};

}  // namespace rn
