/*
 * Holds the process-wide panel driver behind a mutex, making the portal driver lazily when none is
 * installed or after null was installed.
 */
#include "platform/ui/PanelDriver.h"

#include <mutex>

#include "platform/ui/PortalPanelDriver.h"

namespace ui {

namespace {
std::mutex gMutex;
std::shared_ptr<PanelDriver>& installed() {
  // Never freed, so it stays valid during static destruction.
  static auto* driver = new std::shared_ptr<PanelDriver>;
  return *driver;
}
}  // namespace

std::shared_ptr<PanelDriver> PanelDriver::current() {
  std::lock_guard<std::mutex> lock(gMutex);
  auto& d = installed();
  if (!d) d = std::make_shared<PortalPanelDriver>();
  return d;
}

void PanelDriver::setCurrent(std::shared_ptr<PanelDriver> driver) {
  std::lock_guard<std::mutex> lock(gMutex);
  installed() = std::move(driver);
}

}  // namespace ui
