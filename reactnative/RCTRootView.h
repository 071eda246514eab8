/*
 * Declares the root view: it keeps the component name, initial properties and root tag it was
 * built with, offers no setters for them, and reports its class name as RCTRootView.
 */
#pragma once
// A view that runs one JavaScript component.
#include <string>

#include "platform/foundation/Value.h"
#include "platform/ui/View.h"

namespace rn {

class RCTRootView : public ui::View {
 public:
  RCTRootView(std::string moduleName, foundation::Value initialProperties, int rootTag);
  std::string className() const override { return "RCTRootView"; }
  const std::string& moduleName() const { return moduleName_; }
  const foundation::Value& appProperties() const { return initialProperties_; }
  int rootTag() const { return rootTag_; }

 private:
  std::string moduleName_;
  foundation::Value initialProperties_;
  int rootTag_;
};

}  // namespace rn
