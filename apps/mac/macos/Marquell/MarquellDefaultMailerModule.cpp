/*
 * Reports whether this application handles mailto links, and claims that role for it. isDefault
 * never rejects: it resolves false when the bundle declares no identifier or when no application
 * opens mailto, and otherwise compares identifiers. makeDefault registers the bundle and asks for
 * the scheme to point at it. If that completion reports an error, it tries the per-identifier
 * call, and rejects with both outcomes only when that fails as well.
 */
#include "MarquellDefaultMailerModule.h"

#include <cstdio>

#include "platform/foundation/Bundle.h"
#include "platform/system/LaunchServices.h"

namespace {

rn::RCTModuleRegistrar<MarquellDefaultMailerModule> registrar{
    "MarquellDefaultMailerModule",
    "",
    false,
    {rn::RCTMethod("isDefault", &MarquellDefaultMailerModule::isDefault),
     rn::RCTMethod("makeDefault", &MarquellDefaultMailerModule::makeDefault)}};

}  // namespace

void MarquellDefaultMailerModule::isDefault(rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock) {
  auto ownIdentifier = sys::declaredBundleIdentifier(foundation::Bundle::main());
  if (!ownIdentifier) {
    resolve(rn::Value(false));
    return;
  }
  auto handler = sys::URLForApplicationToOpenURL("mailto:");
  if (!handler) {
    resolve(rn::Value(false));
    return;
  }
  // True only when the identifier of the application that opens mailto equals this bundle's
  // declared identifier.
  resolve(rn::Value(*ownIdentifier == sys::bundleIdentifierOfApplicationAtURL(*handler)));
}

void MarquellDefaultMailerModule::makeDefault(rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock reject) {
  auto ownIdentifier = sys::declaredBundleIdentifier(foundation::Bundle::main());
  if (!ownIdentifier) {
    reject("NO_BUNDLE_ID", "App has no bundle identifier", std::nullopt);
    return;
  }
  std::string bundleURL = foundation::Bundle::main().bundlePath();
  // Registration only makes the application known; the claim below decides.
  (void)sys::LSRegisterURL(bundleURL, true);
  sys::setDefaultApplicationAtURL(
      bundleURL, "mailto",
      [identifier = *ownIdentifier, resolve, reject](const std::optional<foundation::Error>& error) {
        if (!error) {
          resolve(rn::Value(true));
          return;
        }
        sys::OSStatus status = sys::LSSetDefaultHandlerForURLScheme("mailto", identifier);
        if (status == sys::noErr) {
          resolve(rn::Value(true));
          return;
        }
        // The fixed text is 51 characters and an int takes at most 11, so 62 characters plus the
        // NUL fit in 64 bytes and are never cut.
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, "; LSSetDefaultHandlerForURLScheme fallback: status %d",
                      static_cast<int>(status));
        reject("SET_DEFAULT_FAILED", "setDefaultApplicationAtURL: " + error->localizedDescription() + suffix, error);
      });
}
