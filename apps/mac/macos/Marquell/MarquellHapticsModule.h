#pragma once
// Plays a haptic feedback pattern for a named intent (JavaScript name
// "MarquellHaptics").
//
// Threading: trigger hands the feedback to the main queue and returns at once.
#include <optional>
#include <string>

#include "reactnative/RCTBridgeModule.h"

class MarquellHapticsModule : public rn::RCTBridgeModule {
 public:
  void trigger(std::optional<std::string> intent);
};
