#pragma once
// What the user does in a save or open panel. The default driver asks the
// desktop's file chooser portal and cancels when there is none (a headless
// run); tests install one that confirms with chosen files or cancels. A
// driver may raise ui::Exception to model a panel that fails. Main thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

class SavePanel;
class OpenPanel;

enum ModalResponse : long { ModalResponseCancel = 0, ModalResponseOK = 1 };

struct PanelChoice {
  long response = ModalResponseCancel;
  // File URLs or absolute paths, in the order the user chose them.
  std::vector<std::string> urls;

  static PanelChoice cancel() { return {}; }
  static PanelChoice ok(std::vector<std::string> urls) { return {ModalResponseOK, std::move(urls)}; }
};

class PanelDriver {
 public:
  virtual ~PanelDriver() = default;
  virtual PanelChoice runSavePanel(SavePanel& panel) { return PanelChoice::cancel(); }
  virtual PanelChoice runOpenPanel(OpenPanel& panel) { return PanelChoice::cancel(); }

  // The installed driver (the portal driver when none was installed).
  static std::shared_ptr<PanelDriver> current();
  // Installs `driver`; null restores the default.
  static void setCurrent(std::shared_ptr<PanelDriver> driver);
};

// A driver built from two callbacks, for tests.
class CallbackPanelDriver : public PanelDriver {
 public:
  std::function<PanelChoice(SavePanel&)> onSave;
  std::function<PanelChoice(OpenPanel&)> onOpen;
  PanelChoice runSavePanel(SavePanel& panel) override { return onSave ? onSave(panel) : PanelChoice::cancel(); }
  PanelChoice runOpenPanel(OpenPanel& panel) override { return onOpen ? onOpen(panel) : PanelChoice::cancel(); }
};

}  // namespace ui
