/*
 * Runs the open panel through the current PanelDriver and keeps only the answered entries that
 * pass canChoose, the same test callers can ask for one path. runModal clears the previous choice
 * first, so URLs() holds just the latest run; each kept entry becomes a path, is resolved through
 * a symbolic link when asked, and is stored as a file URL.
 */
#include "platform/ui/OpenPanel.h"

#include <filesystem>
#include <system_error>

#include "platform/ui/FileURL.h"
#include "platform/ui/SavePanelGuard.h"

namespace ui {

namespace fs = std::filesystem;

std::shared_ptr<OpenPanel> OpenPanel::openPanel() { return std::shared_ptr<OpenPanel>(new OpenPanel()); }

namespace {
// Relative paths and URLs of other schemes give none, so canChoose rejects them.
std::optional<std::string> toPath(const std::string& urlOrPath) {
  if (isFileURL(urlOrPath)) return pathFromFileURL(urlOrPath);
  if (!urlOrPath.empty() && urlOrPath[0] == '/') return urlOrPath;
  return std::nullopt;
}
}  // namespace

bool OpenPanel::canChoose(const std::string& urlOrPath) const {
  auto path = toPath(urlOrPath);
  if (!path) return false;
  std::error_code ec;
  auto status = fs::status(*path, ec);  // follows links, as the chosen target counts
  // A status error or a missing file cannot be chosen.
  if (ec || !fs::exists(status)) return false;
  bool directory = fs::is_directory(status);
  if (directory ? !canChooseDirectories_ : !canChooseFiles_) return false;
  // Folders skip the type filter, and an empty filter admits every file.
  if (directory || allowedContentTypes().empty()) return true;
  auto type = foundation::ContentType::typeOfFile(*path);
  // With a filter set, a file of unknown type is rejected.
  if (!type) return false;
  for (const auto& allowed : allowedContentTypes())
    if (type->conformsTo(allowed)) return true;
  return false;
}

long OpenPanel::runModal() {
  chosen_.clear();
  PanelChoice choice = runPanelGuarded([&] { return PanelDriver::current()->runOpenPanel(*this); });
  // Any answer other than OK counts as a cancel and leaves chosen_ empty.
  if (choice.response != ModalResponseOK) return ModalResponseCancel;
  for (const auto& entry : choice.urls) {
    if (!canChoose(entry)) continue;
    // canChoose has just shown toPath yields a path here.
    std::string path = *toPath(entry);
    std::error_code ec;
    // symlink_status does not follow the link, so only a link itself is resolved; if canonical
    // fails, the link's own path is kept.
    if (resolvesAliases_ && fs::is_symlink(fs::symlink_status(path, ec))) {
      auto target = fs::canonical(path, ec);
      if (!ec) path = target.string();
    }
    chosen_.push_back(fileURLWithPath(path));
    // Without multiple selection the first acceptable entry is kept; rejected entries before it do
    // not count.
    if (!allowsMultipleSelection_) break;
  }
  return ModalResponseOK;
}

}  // namespace ui
