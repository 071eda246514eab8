#pragma once
// The default panel driver: asks the desktop's file chooser through the
// FileChooser portal on the session bus (org.freedesktop.portal.Desktop,
// SaveFile and OpenFile, then the Request's Response signal). A panel whose
// portal does not answer the call within 2 s, or a session without a bus,
// answers "cancel", as does a second panel asked for while one is open.
//
// Threading: a panel runs on the main thread, modally: while it waits for the
// user it runs the main loop nested, so the main queue (timers, signals, the
// termination barrier) keeps going; when the application terminates meanwhile
// the request is closed and the panel answers "cancel". The D-Bus exchange of
// each panel runs on a thread of its own with its own GLib main context; the
// two sides share one small state object under its lock.
#include <string>

#include "platform/ui/PanelDriver.h"

namespace ui {

class PortalPanelDriver : public PanelDriver {
 public:
  static constexpr int kPortalReplyTimeoutMs = 2000;

  PanelChoice runSavePanel(SavePanel& panel) override;
  PanelChoice runOpenPanel(OpenPanel& panel) override;

  // Asks the portal on the bus at `address` instead of the session bus
  // (empty restores the session bus). For tests.
  static void setBusAddressForTesting(std::string address);
};

}  // namespace ui
