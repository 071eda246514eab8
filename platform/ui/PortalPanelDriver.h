#pragma once
// The default panel driver: asks the desktop's file chooser through the
// FileChooser portal on the session bus (org.freedesktop.portal.Desktop,
// SaveFile and OpenFile, then the Request's Response signal). A session
// without a bus, or a bus without a portal, answers "cancel".
//
// The dialog is the user's to answer at their pace: a panel waits for its
// Response however late the portal answers the call (one still starting
// under D-Bus activation answers late). It ends without one only when the
// portal that took the call leaves the bus or gives up its name (a crash, a
// restart, the session ending), or when the application terminates: then it
// answers "cancel" and the request is closed.
//
// One panel is open at a time. A panel asked for while another is open waits
// until that one has its answer, then opens.
//
// Threading: a panel runs on the main thread, modally: while it waits (for
// its turn or for the user) it runs the main loop nested, so the main queue
// (timers, signals, the termination barrier) keeps going. The D-Bus exchange
// of each panel runs on a thread of its own with its own GLib main context;
// the two sides share one small state object under its lock, and the main
// thread reaches the bus thread only through that context.
#include <string>

#include "platform/ui/PanelDriver.h"

namespace ui {

class PortalPanelDriver : public PanelDriver {
 public:
  PanelChoice runSavePanel(SavePanel& panel) override;
  PanelChoice runOpenPanel(OpenPanel& panel) override;

  // Asks the portal on the bus at `address` instead of the session bus
  // (empty restores the session bus). For tests.
  static void setBusAddressForTesting(std::string address);
};

}  // namespace ui
