#pragma once
// The view manager of the component "MQPdfKitView": makes each MQPdfKitView
// and declares its three string properties, `sourceUri`, `sourceBase64` and
// `backgroundColor`. A null from JavaScript reaches the view as none.
// The host calls it on the main thread.
#include <memory>

#include "reactnative/RCTViewManager.h"

class MQPdfKitViewManager : public rn::RCTViewManager {
 public:
  // A view with a zero frame: the host sizes it.
  std::shared_ptr<ui::View> view() override;
};
