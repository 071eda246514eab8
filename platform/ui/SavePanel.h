#pragma once
// The save panel: its settings, a modal run answered by the panel driver,
// and the chosen URL. Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/ContentType.h"
#include "platform/ui/PanelDriver.h"

namespace ui {

class SavePanel : public std::enable_shared_from_this<SavePanel> {
 public:
  static std::shared_ptr<SavePanel> savePanel();
  virtual ~SavePanel() = default;

  bool canCreateDirectories() const { return canCreateDirectories_; }
  void setCanCreateDirectories(bool v) { canCreateDirectories_ = v; }
  bool showsTagField() const { return showsTagField_; }
  void setShowsTagField(bool v) { showsTagField_ = v; }
  const std::string& nameFieldStringValue() const { return nameField_; }
  void setNameFieldStringValue(std::string v) { nameField_ = std::move(v); }
  // The folder the panel opens in (a file URL); none: the panel's own choice.
  const std::optional<std::string>& directoryURL() const { return directoryURL_; }
  void setDirectoryURL(std::optional<std::string> url) { directoryURL_ = std::move(url); }
  // Only files of these types may be chosen; empty: any.
  const std::vector<foundation::ContentType>& allowedContentTypes() const { return allowedTypes_; }
  void setAllowedContentTypes(std::vector<foundation::ContentType> types) { allowedTypes_ = std::move(types); }
  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }

  // Runs the panel until the user closes it; answers ModalResponseOK or
  // ModalResponseCancel. Anything the driver raises reaches the caller as
  // ui::Exception.
  virtual long runModal();
  // The chosen file's URL after an OK; none otherwise.
  std::optional<std::string> URL() const;
  bool isOpenPanel() const { return isOpen_; }

 protected:
  explicit SavePanel(bool isOpen) : isOpen_(isOpen) {}
  std::vector<std::string> chosen_;

 private:
  bool isOpen_;
  bool canCreateDirectories_ = true;
  bool showsTagField_ = true;
  std::string nameField_ = "Untitled";
  std::optional<std::string> directoryURL_;
  std::vector<foundation::ContentType> allowedTypes_;
  std::string title_;
};

}  // namespace ui
