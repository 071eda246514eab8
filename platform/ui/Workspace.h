#pragma once
// The shared workspace: its own notification centre (system sleep and wake)
// and revealing files in the desktop's file manager.
//
// On Linux, sleep and wake come from logind's PrepareForSleep signal on the
// system bus, where logind runs; the notifications are posted on the main
// queue. Revealing files calls ShowItems of the FileManager1 interface on the
// session bus, where a file manager runs, and is always recorded for tests.
// The D-Bus work runs on the workspace's own thread with its own GLib main
// context, so no call waits on the bus on the main thread.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"

namespace ui {

inline constexpr const char* kWorkspaceWillSleepNotification = "NSWorkspaceWillSleepNotification";
inline constexpr const char* kWorkspaceDidWakeNotification = "NSWorkspaceDidWakeNotification";

class WorkspaceBus;

class Workspace {
 public:
  static Workspace& shared();

  // Separate from the default centre, as the platform's is.
  foundation::NotificationCenter& notificationCenter() { return center_; }

  // Shows the files (file URLs or paths) selected in the file manager.
  void activateFileViewerSelectingURLs(const std::vector<std::string>& urls);
  // The selections asked for so far, in order. For tests.
  std::vector<std::vector<std::string>> revealedForTesting() const;

  // Starts listening for logind's PrepareForSleep on the system bus (done
  // once by shared()); does nothing when no system bus or no logind is there.
  void startSleepWakeFeed();
  // Points the sleep/wake feed and the file-manager calls at private buses
  // (an empty address keeps the system or session bus). For tests.
  void useBusAddressesForTesting(const std::string& systemBus, const std::string& sessionBus);
  // Whether the sleep/wake feed is subscribed on a bus.
  bool isSleepWakeFeedActive() const;
  // Blocks until the workspace's D-Bus thread has handled everything handed
  // to it so far. For tests.
  void flushBusForTesting();

 private:
  Workspace();
  foundation::NotificationCenter center_;
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> revealed_;
  std::shared_ptr<WorkspaceBus> bus_;
};

}  // namespace ui
