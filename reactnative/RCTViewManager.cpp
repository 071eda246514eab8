/*
 * Keeps one process-wide, mutex-guarded map from component name to its declared property list, and
 * uses it to set properties on native views. A later registration under the same name replaces the
 * earlier list. RCTSetViewProp finds a property by name and runs its setter. RCTCreateView asks
 * the manager for a view, then applies each given property through RCTSetViewProp.
 */
#include "reactnative/RCTViewManager.h"

#include <map>
#include <mutex>

namespace rn {

namespace {
struct PropRegistry {
  std::mutex mutex;
  std::map<std::string, std::vector<RCTPropConfig>> props;
};
PropRegistry& propRegistry() {
  // Allocated once and never deleted, so the registry stays usable even while other statics are
  // being destroyed.
  static auto* r = new PropRegistry;
  return *r;
}
}  // namespace

void RCTRegisterViewProps(const std::string& componentName, std::vector<RCTPropConfig> props) {
  auto& r = propRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Assignment, not insert: with a duplicate component name the last registration wins.
  r.props[componentName] = std::move(props);
}

const std::vector<RCTPropConfig>* RCTFindViewProps(const std::string& componentName) {
  auto& r = propRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.props.find(componentName);
  return it == r.props.end() ? nullptr : &it->second;
}

bool RCTSetViewProp(const std::string& componentName, ui::View& view, const std::string& name, const Value& value) {
  const auto* props = RCTFindViewProps(componentName);
  if (!props) return false;
  for (const auto& p : *props) {
    if (p.name == name) {
      // An "NSString" property takes strings and nullish values; a number, for example, returns
      // false before the setter runs.
      if (p.type == "NSString" && !value.isString() && !value.isNullish()) return false;
      p.set(view, value);
      return true;
    }
  }
  return false;
}

std::shared_ptr<ui::View> RCTCreateView(RCTViewManager& manager, const std::string& componentName,
                                        const Object& props) {
  auto view = manager.view();
  if (!view) return nullptr;
  // The per-property result is ignored, so undeclared or mistyped properties are skipped and the
  // view is still returned.
  for (const auto& [name, value] : props) RCTSetViewProp(componentName, *view, name, value);
  return view;
}

}  // namespace rn
