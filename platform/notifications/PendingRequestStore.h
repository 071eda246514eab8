#pragma once
// The file that keeps pending calendar requests across launches of the host:
// one JSON array in a folder of the user's Library, the folder mode 0700 and
// the file mode 0600, replaced atomically on every change. A file that cannot
// be read back (damaged, or written by something else) is moved aside under a
// new name and never overwritten, so nothing in it is lost to a later save.
// Used only on the notification centre's thread.
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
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
  bool save(const std::vector<NotificationRequest>& requests);

  std::string path() const;
  // Where the last unreadable file was moved; empty when none was.
  const std::string& movedAsidePath() const { return movedAside_; }

  static foundation::Value encode(const NotificationRequest& request);
  static std::optional<NotificationRequest> decode(const foundation::Value& value);

 private:
  void moveAside();

  std::string directory_;
  std::string movedAside_;
  bool stuck_ = false;  // a damaged file is still in place
};

}  // namespace notifications
