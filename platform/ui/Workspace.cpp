#include "platform/ui/Workspace.h"

namespace ui {

Workspace& Workspace::shared() {
  static auto* workspace = new Workspace;
  return *workspace;
}

void Workspace::activateFileViewerSelectingURLs(const std::vector<std::string>& urls) {
  std::lock_guard<std::mutex> lock(mutex_);
  revealed_.push_back(urls);
}

std::vector<std::vector<std::string>> Workspace::revealedForTesting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return revealed_;
}

}  // namespace ui
