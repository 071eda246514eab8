#pragma once
// Files dropped on the application's window, for JavaScript (JavaScript name
// "MarquellFileDropModule"): `enable` lays a MarquellFileDropOverlayView over
// the key window's content (else the main window's, else the first window's),
// `disable` takes it away, and the overlay's callbacks become the events
// "onFileDrop" {paths, x, y}, "onFileDragEnter" {} and "onFileDragExit" {}.
// With no window yet, the install is tried again every 300 ms on the main
// queue, ten times at most after the first attempt, then given up with one
// diagnostic line.
//
// Threading: `enable` and `disable` are entered on the shared module queue and
// hand a closure holding the module to the main queue. Installation, removal,
// the retries and every drag callback run on the main thread, so the fields
// below are read and written there only and no lock is taken. The retry step
// and the overlay's callbacks hold the module weakly (the drop callback the
// window too), so neither keeps the module or the window alive.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MarquellFileDropOverlayView.h"
#include "reactnative/RCTEventEmitter.h"

class MarquellFileDropModule : public rn::RCTEventEmitter {
 public:
  static constexpr int64_t kMaxInstallRetries = 10;
  static constexpr int64_t kInstallRetryDelayNs = 300'000'000;

  ~MarquellFileDropModule() override;

  std::vector<std::string> supportedEvents() override { return {"onFileDrop", "onFileDragEnter", "onFileDragExit"}; }

  void enable();
  void disable();

  // Main thread. For tests and the desktop probe.
  std::shared_ptr<MarquellFileDropOverlayView> overlay() const { return overlay_; }
  bool isEnabled() const { return enabled_; }
  bool isRetryPending() const { return retryPending_; }
  int64_t retryAttempts() const { return retryAttempts_; }

 private:
  void installOverlay();
  void removeOverlay();
  std::weak_ptr<MarquellFileDropModule> weakSelf();

  std::shared_ptr<MarquellFileDropOverlayView> overlay_;
  bool enabled_ = false;
  bool wantEnabled_ = false;
  bool retryPending_ = false;
  int64_t retryAttempts_ = 0;
};
