#pragma once
// The shared workspace: its own notification centre (system sleep and wake)
// and revealing files in the desktop's file manager.
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"

namespace ui {

inline constexpr const char* kWorkspaceWillSleepNotification = "NSWorkspaceWillSleepNotification";
inline constexpr const char* kWorkspaceDidWakeNotification = "NSWorkspaceDidWakeNotification";

class Workspace {
 public:
  static Workspace& shared();

  // Separate from the default centre, as the platform's is.
  foundation::NotificationCenter& notificationCenter() { return center_; }

  // Shows the files (file URLs or paths) selected in the file manager.
  void activateFileViewerSelectingURLs(const std::vector<std::string>& urls);
  // The selections asked for so far, in order. For tests.
  std::vector<std::vector<std::string>> revealedForTesting() const;

 private:
  Workspace() = default;
  foundation::NotificationCenter center_;
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> revealed_;
};

}  // namespace ui
