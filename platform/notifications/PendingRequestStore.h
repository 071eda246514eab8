#pragma once
// The file that keeps pending calendar requests across launches of the host:
// one JSON array, in the order the requests were added. A file that cannot be
// read back, or holds an entry that cannot, is moved aside (StoreFile) and the
// centre goes on with the entries it could read.
//
// Loaded on the notification centre's thread when it starts; saved by its writer.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/notifications/StoreFile.h"
#include "platform/notifications/UserNotification.h"

namespace notifications {

class PendingRequestStore {
 public:
  // `directory` empty: nothing is kept on disk.
  explicit PendingRequestStore(std::string directory);

  // The kept requests in the order they were added. Entries that cannot be
  // read are left out, and then the whole file is moved aside first.
  std::vector<NotificationRequest> load();
  // Replaces the file with `requests`; false when it could not be written.
  bool save(const std::vector<std::shared_ptr<const NotificationRequest>>& requests);

  std::string path() const { return file_.path(); }
  // Where the last unreadable file was moved; empty when none was.
  const std::string& movedAsidePath() const { return file_.movedAsidePath(); }

  // A request as kept; its trigger is null when it has none.
  static foundation::Value encode(const NotificationRequest& request);
  // A kept calendar request; none when it cannot be read or has no trigger.
  static std::optional<NotificationRequest> decode(const foundation::Value& value);
  // A kept request with or without a trigger (a delivered one has none).
  static std::optional<NotificationRequest> decodeAny(const foundation::Value& value);

 private:
  StoreFile file_;
};

}  // namespace notifications
