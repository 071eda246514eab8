/*
 * Lets JavaScript read and set whether the application's main app service is registered to launch
 * at login. Each login-item call runs on the main queue, and the promise is settled there.
 */
#include "MarquellLaunchAtLoginModule.h"

#include "platform/dispatch/Queue.h"
#include "platform/system/LoginItems.h"

namespace {

rn::RCTModuleRegistrar<MarquellLaunchAtLoginModule> registrar{
    "MarquellLaunchAtLoginModule",
    "MarquellLaunchAtLogin",
    false,
    {rn::RCTMethod("isLaunchAtLoginEnabled", &MarquellLaunchAtLoginModule::isLaunchAtLoginEnabled),
     rn::RCTMethod("setLaunchAtLoginEnabled", &MarquellLaunchAtLoginModule::setLaunchAtLoginEnabled)}};

}  // namespace

void MarquellLaunchAtLoginModule::isLaunchAtLoginEnabled(rn::RCTPromiseResolveBlock resolve,
                                                         rn::RCTPromiseRejectBlock) {
  // Resolves true only for the Enabled status; any other status gives false.
  dispatch::mainQueue()->async([resolve] {
    resolve(rn::Value(sys::AppService::mainAppService().status() == sys::AppService::Status::Enabled));
  });
}

void MarquellLaunchAtLoginModule::setLaunchAtLoginEnabled(bool enabled, rn::RCTPromiseResolveBlock resolve,
                                                          rn::RCTPromiseRejectBlock reject) {
  // The promise blocks are captured by value so they outlive this call until the main queue runs
  // the block.
  dispatch::mainQueue()->async([enabled, resolve, reject] {
    auto service = sys::AppService::mainAppService();
    std::optional<foundation::Error> error;
    foundation::Error failure;
    // Only the error decides.
    bool hadError = enabled ? !service.registerAndReturnError(&failure) : !service.unregisterAndReturnError(&failure);
    if (hadError) error = failure;
    if (error) {
      reject("LAUNCH_AT_LOGIN_SET_ERROR", error->localizedDescription(), error);
      return;
    }
    resolve(rn::Value());
  });
}
