#pragma once
// Makes root views: each starts its JavaScript component on the host.
#include <memory>
#include <string>

#include "platform/foundation/Value.h"
#include "reactnative/RCTRootView.h"

namespace rn {

class RCTHost;

class RCTRootViewFactory {
 public:
  explicit RCTRootViewFactory(std::shared_ptr<RCTHost> host);
  std::shared_ptr<RCTRootView> viewWithModuleName(const std::string& moduleName,
                                                  const foundation::Value& initialProperties = foundation::Value::object());
  std::shared_ptr<RCTHost> host() const { return host_; }

 private:
  std::shared_ptr<RCTHost> host_;
};

}  // namespace rn
