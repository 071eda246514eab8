#include "reactnative/RCTRootViewFactory.h"

#include <atomic>

#include "reactnative/RCTHost.h"
#include "reactnative/RCTUIManager.h"

namespace rn {

RCTRootViewFactory::RCTRootViewFactory(std::shared_ptr<RCTHost> host) : host_(std::move(host)) {}

std::shared_ptr<RCTRootView> RCTRootViewFactory::viewWithModuleName(const std::string& moduleName,
                                                                    const foundation::Value& initialProperties) {
  // Root tags are 1, 11, 21, ... as in the host this mirrors.
  static std::atomic<int> nextTag{1};
  int tag = nextTag.fetch_add(10);
  foundation::Value props = initialProperties.isObject() ? initialProperties : foundation::Value::object();
  auto view = std::make_shared<RCTRootView>(moduleName, props, tag);
  // Known by its tag before its component runs, so JavaScript can fill it.
  RCTRegisterRootView(view);
  if (host_) host_->runtime()->runApplication(moduleName, props, tag);
  return view;
}

}  // namespace rn
