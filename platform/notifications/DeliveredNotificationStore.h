#pragma once
// The file that keeps the notifications the centre has shown and that are
// still on screen: for each, the server's id, which server gave it (the bus's
// id and the unique name of the server that answered Notify) and the request,
// so that a click or a dismissal after the host restarted still reaches the
// delegate. A server's ids mean nothing to another server, or to the same
// name on another bus, so the owner checks both before taking a response.
// A file that cannot be read back is moved aside (StoreFile).
//
// Loaded on the notification centre's thread when it starts; saved by its writer.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/notifications/StoreFile.h"
#include "platform/notifications/UserNotification.h"

namespace notifications {

struct DeliveredNotification {
  std::string busId;   // org.freedesktop.DBus.GetId of the bus it was shown on
  std::string server;  // the unique name of the server that answered Notify
  uint32_t id = 0;     // the server's id for it
  Notification notification;
  std::vector<std::string> actionIdentifiers;  // of its category when shown
};

class DeliveredNotificationStore {
 public:
  // `directory` empty: nothing is kept on disk.
  explicit DeliveredNotificationStore(std::string directory);

  std::vector<DeliveredNotification> load();
  bool save(const std::vector<DeliveredNotification>& delivered);

  std::string path() const { return file_.path(); }
  const std::string& movedAsidePath() const { return file_.movedAsidePath(); }

 private:
  StoreFile file_;
};

}  // namespace notifications
