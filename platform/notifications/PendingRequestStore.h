#pragma once
// The file that keeps pending calendar requests across launches of the host:
// one JSON array, in the order the requests were added, each with the moment
// chosen for it when it was added. A file that cannot be read back, or holds
// an entry that cannot, is moved aside (StoreFile) and the centre goes on with
// the entries it could read.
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
  struct Entry {
    std::shared_ptr<const NotificationRequest> request;
    // The moment its trigger chose when it was added, for good (a launch in
    // the hour repeated when summer time ends must not choose again). None in
    // files written before moments were kept: the owner works it out from the
    // components as it did then.
    std::optional<dispatch::WallTime> fireAt;
  };

  // `directory` empty: nothing is kept on disk.
  explicit PendingRequestStore(std::string directory);

  // The kept requests in the order they were added. Entries that cannot be
  // read are left out, and then the whole file is moved aside first.
  std::vector<Entry> load();
  // Replaces the file with `entries`; false when it could not be written.
  bool save(const std::vector<Entry>& entries);

  std::string path() const { return file_.path(); }
  // Where the last unreadable file was moved; empty when none was.
  const std::string& movedAsidePath() const { return file_.movedAsidePath(); }

  // A request as kept; its trigger is null when it has none, and the moment
  // is written only when given.
  static foundation::Value encode(const NotificationRequest& request,
                                  std::optional<dispatch::WallTime> fireAt = std::nullopt);
  // A kept calendar request with its moment; none when it cannot be read or
  // has no trigger.
  static std::optional<Entry> decode(const foundation::Value& value);
  // A kept request with or without a trigger (a delivered one has none).
  static std::optional<NotificationRequest> decodeAny(const foundation::Value& value);

 private:
  StoreFile file_;
};

}  // namespace notifications
