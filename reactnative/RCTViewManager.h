#pragma once
// The view-manager base: `moduleName` is the component name, `view` makes
// each native view, and string properties are declared by name with a setter.
//
//   static rn::RCTViewManagerRegistrar<MQPdfKitViewManager, MQPdfKitView> registrar{
//       "MQPdfKitViewManager", "MQPdfKitView",
//       {rn::RCTStringProp<MQPdfKitView>("sourceUri", &MQPdfKitView::setSourceUri)}};
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/View.h"
#include "reactnative/RCTBridgeModule.h"

namespace rn {

struct RCTPropConfig {
  std::string name;
  std::string type;  // "NSString"
  std::function<void(ui::View& view, const Value& value)> set;
};

class RCTViewManager : public RCTBridgeModule {
 public:
  virtual std::shared_ptr<ui::View> view() = 0;
};

// Declared properties by component name.
void RCTRegisterViewProps(const std::string& componentName, std::vector<RCTPropConfig> props);
const std::vector<RCTPropConfig>* RCTFindViewProps(const std::string& componentName);

template <typename V>
RCTPropConfig RCTStringProp(std::string name, void (V::*setter)(const std::string&)) {
  return RCTPropConfig{std::move(name), "NSString", [setter](ui::View& view, const Value& value) {
                         (static_cast<V&>(view).*setter)(value.asString());
                       }};
}

template <typename M>
struct RCTViewManagerRegistrar {
  RCTViewManagerRegistrar(std::string className, std::string componentName, std::vector<RCTPropConfig> props) {
    RCTRegisterViewProps(componentName, std::move(props));
    RCTModuleRegistrar<M>(std::move(className), std::move(componentName), true);
  }
};

// Makes a view of `componentName` through its manager instance and sets the
// given string properties; null when no manager has that name.
std::shared_ptr<ui::View> RCTCreateView(RCTViewManager& manager, const std::string& componentName,
                                        const Object& props);
// Sets one declared property; false when the component does not declare it.
bool RCTSetViewProp(const std::string& componentName, ui::View& view, const std::string& name, const Value& value);

}  // namespace rn
