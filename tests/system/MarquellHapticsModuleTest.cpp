// The haptics module: intents map onto the feedback performer's patterns,
// played on the main thread.
#include <gtest/gtest.h>

#include "MarquellHapticsModule.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/HapticFeedback.h"
#include "reactnative/RCTModuleRegistry.h"

namespace {

using Pattern = ui::HapticFeedbackPattern;

// Each case resets the shared default performer, triggers the intent through the registry and runs
// the main loop until exactly one pattern was performed. Matching is exact: "Heavy", "SELECTION",
// " success", the empty string, null and undefined all fall back to Generic.
TEST(MarquellHapticsModule, IntentsMapOntoPatternsExactly) {
  struct Case {
    foundation::Value intent;
    Pattern pattern;
  } cases[] = {
      {"selection", Pattern::Alignment}, {"success", Pattern::LevelChange}, {"heavy", Pattern::LevelChange},
      {"medium", Pattern::LevelChange},  {"light", Pattern::LevelChange},   {"warning", Pattern::LevelChange},
      {"error", Pattern::LevelChange},   {"Heavy", Pattern::Generic},       {"SELECTION", Pattern::Generic},
      {"", Pattern::Generic},            {"tap", Pattern::Generic},         {" success", Pattern::Generic},
      {foundation::Value::null(), Pattern::Generic}, {foundation::Value(), Pattern::Generic},
  };
  rn::RCTModuleRegistry registry;
  auto& performer = ui::HapticFeedbackManager::defaultPerformer();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.intent.toJson());
    performer.resetForTesting();
    // invoke returns a message only when the arguments are rejected. No value means the call was
    // accepted, so the play happens later on the main loop.
    ASSERT_FALSE(registry.invoke("MarquellHaptics", "trigger", {c.intent}).has_value());
    ASSERT_TRUE(dispatch::MainLoop::runUntil([&] { return performer.performedCount() == 1; }, 30));
    auto played = performer.lastPerformed();
    ASSERT_TRUE(played);
    EXPECT_EQ(played->pattern, c.pattern);
    EXPECT_EQ(played->time, ui::HapticFeedbackPerformanceTime::Default);
  }
  // A number, unlike null or undefined, is refused by invoke itself instead of being played as
  // Generic.
  EXPECT_TRUE(registry.invoke("MarquellHaptics", "trigger", {foundation::Value(3)}).has_value())
      << "a number is not an intent";
}

}  // namespace
