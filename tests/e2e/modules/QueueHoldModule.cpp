// A test-build module whose method holds its own queue for the rest of the
// process, as a module stuck on a file or a peer that never answers would.
#include <future>

#include "reactnative/RCTBridgeModule.h"

namespace {

class QueueHoldModule : public rn::RCTBridgeModule {
 public:
  dispatch::QueuePtr methodQueue() override { return queue_; }
  // Resolves, then never returns.
  void hold(rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock) {
    resolve(rn::Value());
    never_.get_future().wait();
  }

 private:
  dispatch::QueuePtr queue_ = dispatch::createSerialQueue("QueueHold");
  std::promise<void> never_;
};

rn::RCTModuleRegistrar<QueueHoldModule> registrar{"QueueHoldModule", "QueueHold", false,
                                                  {rn::RCTMethod("hold", &QueueHoldModule::hold)}};

}  // namespace
