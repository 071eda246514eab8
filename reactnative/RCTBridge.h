#pragma once
// A bridge, as hosts with a bridge have one. This host runs bridgeless, so the
// application delegate's `bridge` is null; the type exists for the code that
// asks for it.
#include <memory>

namespace rn {

class RCTBridge {
 public:
  virtual ~RCTBridge() = default;
  // Stops the bridge; may throw.
  virtual void invalidate() {}
};

}  // namespace rn
