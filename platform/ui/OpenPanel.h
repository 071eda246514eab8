#pragma once
// The open panel: a save panel that chooses existing files (or folders),
// one or several, filtered by content type. The driver's answer is checked
// as the panel's file browser would: entries the panel would not have let
// the user pick (missing files, folders when only files may be chosen, files
// of other types, a second file without multiple selection) are left out.
// Main thread only.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/SavePanel.h"

namespace ui {

class OpenPanel : public SavePanel {
 public:
  static std::shared_ptr<OpenPanel> openPanel();

  bool canChooseFiles() const { return canChooseFiles_; }
  void setCanChooseFiles(bool v) { canChooseFiles_ = v; }
  bool canChooseDirectories() const { return canChooseDirectories_; }
  void setCanChooseDirectories(bool v) { canChooseDirectories_ = v; }
  // Choosing a symbolic link (the alias of this platform) yields its target.
  bool resolvesAliases() const { return resolvesAliases_; }
  void setResolvesAliases(bool v) { resolvesAliases_ = v; }
  bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
  void setAllowsMultipleSelection(bool v) { allowsMultipleSelection_ = v; }

  // Whether the user could pick the file at `urlOrPath` in this panel.
  bool canChoose(const std::string& urlOrPath) const;

  long runModal() override;
  // The chosen URLs in the user's order; empty after a cancel.
  const std::vector<std::string>& URLs() const { return chosen_; }

 private:
  OpenPanel() : SavePanel(true) {}
  bool canChooseFiles_ = true;
  bool canChooseDirectories_ = false;
  bool resolvesAliases_ = true;
  bool allowsMultipleSelection_ = false;
};

}  // namespace ui
