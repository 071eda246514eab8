/*
 * Keeps one JSON file in a folder. read parses the file, or moves aside anything that cannot be
 * read. write replaces the file atomically, unless an unreadable file could not be moved aside. An
 * empty folder makes both calls no-ops. A failed move sets stuck_, so every later write refuses
 * rather than overwrite what is there.
 */
#include "platform/notifications/StoreFile.h"

#include <sys/stat.h>

#include <cstring>

#include "platform/foundation/Paths.h"
#include "platform/foundation/SystemLog.h"

namespace notifications {

using foundation::Value;

StoreFile::StoreFile(std::string directory, std::string name)
    : directory_(std::move(directory)), name_(std::move(name)) {}

std::string StoreFile::path() const {
  // Empty when no folder was given; read and write both test for this before touching the disk.
  return directory_.empty() ? std::string() : foundation::joinPath(directory_, name_);
}

std::optional<Value> StoreFile::read() {
  std::string file = path();
  if (file.empty()) return std::nullopt;
  // Read once at the start of a run: the time to drop what killed runs left.
  foundation::removeLeftoverTemporaryFiles(file);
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
  // Whatever the path holds (a FIFO, a folder) moves as it is.
  if (auto aside = foundation::moveAsideUnreadable(path())) {
    movedAside_ = *aside;
    foundation::systemLog("notifications: an unreadable file was moved to " + *aside);
    return;
  }
  // Stays set for the object's whole life, so write keeps returning false and the unreadable file
  // is never replaced.
  stuck_ = true;
  foundation::systemLog("notifications: the unreadable file " + path() + " could not be moved aside");
}

bool StoreFile::write(const Value& content) {
  std::string file = path();
  // Nothing is kept on disk, so nothing can fail, and the write counts as done.
  if (file.empty()) return true;
  if (stuck_) return false;
  if (!foundation::createDirectories(directory_, 0700)) return false;
  // Applied even when the folder already existed, so a folder left with wider permissions is
  // narrowed too.
  chmod(directory_.c_str(), 0700);
  return foundation::writeFileAtomically(file, content.toJson(), 0600);
}

}  // namespace notifications
