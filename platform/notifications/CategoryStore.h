#pragma once
// The file that keeps the last set of categories registered with the centre,
// so that notifications shown at launch, before anything registers again,
// still carry their actions. One JSON array of categories; a file that
// cannot be read back is moved aside (StoreFile) and no set is known.
//
// Loaded on the notification centre's thread when it starts; saved by its writer.
#include <optional>
#include <string>
#include <vector>

#include "platform/notifications/StoreFile.h"
#include "platform/notifications/UserNotification.h"

namespace notifications {

class CategoryStore {
 public:
  // `directory` empty: nothing is kept on disk.
  explicit CategoryStore(std::string directory);

  // The kept set; none when none was kept or it could not be read.
  std::optional<std::vector<NotificationCategory>> load();
  bool save(const std::vector<NotificationCategory>& categories);

  std::string path() const { return file_.path(); }

 private:
  StoreFile file_;
};

}  // namespace notifications
