/*
 * Records feedback requests instead of playing them. Each call stores the pattern and time and
 * bumps a counter under the mutex, and the readers take the same mutex, so any thread sees the
 * last value and the count together.
 */
#include "platform/ui/HapticFeedback.h"

namespace ui {

void HapticFeedbackPerformer::performFeedbackPattern(HapticFeedbackPattern pattern,
                                                     HapticFeedbackPerformanceTime time) {
  std::lock_guard<std::mutex> lock(mutex_);
  last_ = Performed{pattern, time};
  ++count_;
}

std::optional<HapticFeedbackPerformer::Performed> HapticFeedbackPerformer::lastPerformed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

int HapticFeedbackPerformer::performedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

void HapticFeedbackPerformer::resetForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  last_.reset();
  count_ = 0;
}

HapticFeedbackPerformer& HapticFeedbackManager::defaultPerformer() {
  // Allocated on first use and never freed, so the performer stays usable during static
  // destruction at exit.
  static auto* performer = new HapticFeedbackPerformer;
  return *performer;
}

}  // namespace ui
