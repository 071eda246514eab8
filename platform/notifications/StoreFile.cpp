#include "platform/notifications/StoreFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/foundation/Paths.h"
#include "platform/foundation/SystemLog.h"

namespace notifications {

using foundation::Value;

StoreFile::StoreFile(std::string directory, std::string name)
    : directory_(std::move(directory)), name_(std::move(name)) {}

std::string StoreFile::path() const {
  return directory_.empty() ? std::string() : foundation::joinPath(directory_, name_);
}

std::optional<Value> StoreFile::read() {
  std::string file = path();
  if (file.empty()) return std::nullopt;
  std::string text;
  int error = 0;
  switch (foundation::readRegularFile(file, text, &error)) {
    case foundation::RegularFileRead::Missing:
      return std::nullopt;  // none kept yet
    case foundation::RegularFileRead::NotRegular:
      foundation::systemLog("notifications: " + file + " is not a regular file");
      moveAside();
      return std::nullopt;
    case foundation::RegularFileRead::Failed:
      foundation::systemLog("notifications: " + file + " could not be read: " + std::strerror(error));
      moveAside();
      return std::nullopt;
    case foundation::RegularFileRead::Ok:
      break;
  }
  auto parsed = Value::fromJson(text);
  if (!parsed) {
    moveAside();
    return std::nullopt;
  }
  return parsed;
}

void StoreFile::moveAside() {
  std::string file = path();
  auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  for (int n = 0; n < 1000; ++n) {
    std::string aside = file + ".unreadable-" + std::to_string(stamp) + (n ? "-" + std::to_string(n) : "");
    // Never onto an existing name. Whatever the path holds (a FIFO, a folder)
    // moves as it is; link() is the fallback where the rename flag is unknown.
    int moved = renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
    if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
      moved = link(file.c_str(), aside.c_str());
      if (moved == 0) unlink(file.c_str());
    }
    if (moved == 0) {
      movedAside_ = aside;
      foundation::systemLog("notifications: an unreadable file was moved to " + aside);
      return;
    }
    if (errno != EEXIST) break;
  }
  stuck_ = true;
  foundation::systemLog("notifications: the unreadable file " + file + " could not be moved aside");
}

bool StoreFile::write(const Value& content) {
  std::string file = path();
  if (file.empty()) return true;
  if (stuck_) return false;
  if (!foundation::createDirectories(directory_, 0700)) return false;
  chmod(directory_.c_str(), 0700);
  return foundation::writeFileAtomically(file, content.toJson(), 0600);
}

}  // namespace notifications
