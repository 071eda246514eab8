/*
 * Maps a JavaScript intent string to one of three haptic patterns and plays it on the main thread.
 */
#include "MarquellHapticsModule.h"

#include "platform/dispatch/Queue.h"
#include "platform/ui/HapticFeedback.h"

namespace {

rn::RCTModuleRegistrar<MarquellHapticsModule> registrar{
    "MarquellHapticsModule", "MarquellHaptics", false, {rn::RCTMethod("trigger", &MarquellHapticsModule::trigger)}};

// Exact, case-sensitive matches; anything else (or nothing) is generic.
ui::HapticFeedbackPattern patternForIntent(const std::optional<std::string>& intent) {
  // Examples: "selection" gives Alignment, "warning" gives LevelChange, and "Success" or an absent
  // intent gives Generic.
  if (!intent) return ui::HapticFeedbackPattern::Generic;
  if (*intent == "selection") return ui::HapticFeedbackPattern::Alignment;
  for (const char* levelChange : {"success", "heavy", "medium", "light", "warning", "error"}) {
    if (*intent == levelChange) return ui::HapticFeedbackPattern::LevelChange;
  }
  return ui::HapticFeedbackPattern::Generic;
}

}  // namespace

void MarquellHapticsModule::trigger(std::optional<std::string> intent) {
  // The pattern is chosen on the calling thread; only the enum value crosses to the main queue.
  ui::HapticFeedbackPattern pattern = patternForIntent(intent);
  dispatch::mainQueue()->async([pattern] {
    ui::HapticFeedbackManager::defaultPerformer().performFeedbackPattern(pattern,
                                                                        ui::HapticFeedbackPerformanceTime::Default);
  });
}
