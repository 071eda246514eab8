#pragma once
// Haptic feedback. There is nothing to play on Linux; the performer records
// the last pattern it was given so tests can read it.
#include <mutex>
#include <optional>

namespace ui {

enum class HapticFeedbackPattern { Generic = 0, Alignment = 1, LevelChange = 2 };
enum class HapticFeedbackPerformanceTime { Default = 0, Now = 1, DrawCompleted = 2 };

class HapticFeedbackPerformer {
 public:
  void performFeedbackPattern(HapticFeedbackPattern pattern, HapticFeedbackPerformanceTime time);

  struct Performed {
    HapticFeedbackPattern pattern;
    HapticFeedbackPerformanceTime time;
  };
  std::optional<Performed> lastPerformed() const;
  int performedCount() const;
  void resetForTesting();

 private:
  mutable std::mutex mutex_;
  std::optional<Performed> last_;
  int count_ = 0;
};

class HapticFeedbackManager {
 public:
  static HapticFeedbackPerformer& defaultPerformer();
};

}  // namespace ui
