/*
 * Runs a save panel through the current panel driver, guarded, and keeps one chosen file URL for
 * URL().
 */
#include "platform/ui/SavePanel.h"

#include "platform/ui/Exception.h"
#include "platform/ui/FileURL.h"
#include "platform/ui/SavePanelGuard.h"

namespace ui {

std::shared_ptr<SavePanel> SavePanel::savePanel() { return std::shared_ptr<SavePanel>(new SavePanel(false)); }

long SavePanel::runModal() {
  chosen_.clear();
  PanelChoice choice = runPanelGuarded([&] { return PanelDriver::current()->runSavePanel(*this); });
  // Any answer but OK becomes Cancel, and chosen_ stays empty, so URL() is none.
  if (choice.response != ModalResponseOK) return ModalResponseCancel;
  // A save panel names one file; the first answer is it.
  for (const auto& u : choice.urls) {
    // A bare absolute path such as "/tmp/a.txt" becomes a file URL. An OK with no usable answer
    // still returns OK, with URL() none.
    bool absolutePath = !u.empty() && u[0] == '/';
    std::string url = absolutePath ? fileURLWithPath(u) : u;
    if (pathFromFileURL(url)) {
      chosen_.push_back(url);
      break;
    }
  }
  return ModalResponseOK;
}

std::optional<std::string> SavePanel::URL() const {
  if (chosen_.empty()) return std::nullopt;
  return chosen_.front();
}

}  // namespace ui
