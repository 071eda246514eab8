// The haptic performer records the last pattern and time it was given.
#include "platform/ui/HapticFeedback.h"

#include <gtest/gtest.h>

using namespace ui;

// Checks that defaultPerformer hands back one shared object, which is why resetForTesting must
// clear patterns left by earlier tests first. After two performFeedbackPattern calls,
// lastPerformed reports only the second pattern and time, while performedCount counts both; the
// pattern enum keeps the raw values 0, 1 and 2.
TEST(HapticFeedbackTest, DefaultPerformerRecordsTheLastPattern) {
  auto& performer = HapticFeedbackManager::defaultPerformer();
  EXPECT_EQ(&performer, &HapticFeedbackManager::defaultPerformer());
  performer.resetForTesting();
  EXPECT_FALSE(performer.lastPerformed());
  performer.performFeedbackPattern(HapticFeedbackPattern::Alignment, HapticFeedbackPerformanceTime::Default);
  performer.performFeedbackPattern(HapticFeedbackPattern::LevelChange, HapticFeedbackPerformanceTime::Now);
  ASSERT_TRUE(performer.lastPerformed());
  EXPECT_EQ(performer.lastPerformed()->pattern, HapticFeedbackPattern::LevelChange);
  EXPECT_EQ(performer.lastPerformed()->time, HapticFeedbackPerformanceTime::Now);
  EXPECT_EQ(performer.performedCount(), 2);
  EXPECT_EQ(int(HapticFeedbackPattern::Generic), 0);
  EXPECT_EQ(int(HapticFeedbackPattern::Alignment), 1);
  EXPECT_EQ(int(HapticFeedbackPattern::LevelChange), 2);
}
