#pragma once
// One JSON file that the notification centre keeps in its folder of the
// user's Library (the folder mode 0700, the file mode 0600), replaced
// atomically on every write.
//
// The folder is the user's to write, so the file is opened without waiting
// (O_NONBLOCK) and read only when it is a regular file. Anything that cannot
// be read back (not a regular file, unreadable, not JSON, or content its
// owner refuses) is moved aside under a new name and never overwritten, so
// nothing in it is lost to a later write; the centre goes on without it.
//
// Read on the centre's thread when it starts; written afterwards only by the
// centre's writer, one write at a time.
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace notifications {

class StoreFile {
 public:
  // `directory` empty: nothing is kept on disk.
  StoreFile(std::string directory, std::string name);

  // The file's JSON; none when there is no file, or when it could not be read
  // (it has then been moved aside).
  std::optional<foundation::Value> read();
  // For content that parsed but that the owner cannot use.
  void moveAside();
  // Replaces the file; false when it could not be written. A file that could
  // not be moved aside is kept, never replaced.
  bool write(const foundation::Value& content);

  std::string path() const;
  // Where the last unreadable file was moved; empty when none was.
  const std::string& movedAsidePath() const { return movedAside_; }

 private:
  std::string directory_;
  std::string name_;
  std::string movedAside_;
  bool stuck_ = false;  // an unreadable file is still in place
};

}  // namespace notifications
