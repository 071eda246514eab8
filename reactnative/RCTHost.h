#pragma once
// The JavaScript host: the runtime with its modules and the bundle it runs.
#include <memory>
#include <optional>
#include <string>

#include "reactnative/JSRuntime.h"

namespace rn {

class RCTHost {
 public:
  // A host for the bundle file at `bundlePath`; none means nothing to load.
  explicit RCTHost(std::optional<std::string> bundlePath);

  // Reads and evaluates the bundle once (on the JS thread). Answers false with
  // `error` when there is no bundle or it cannot be read.
  bool start(std::string* error = nullptr);
  std::shared_ptr<JSRuntime> runtime() const { return runtime_; }
  const std::optional<std::string>& bundlePath() const { return bundlePath_; }
  // Invalidates every module and stops delivering to JavaScript.
  void invalidate();

  // The host the process runs (set by the application-delegate base).
  static std::shared_ptr<RCTHost> current();
  static void setCurrent(std::shared_ptr<RCTHost> host);

 private:
  std::optional<std::string> bundlePath_;
  std::shared_ptr<JSRuntime> runtime_;
  bool started_ = false;
};

}  // namespace rn
