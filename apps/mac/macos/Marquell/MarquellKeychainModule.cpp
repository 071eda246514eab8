/*
 * Bridges the JavaScript application's secret storage to generic-password keychain items keyed by
 * service and account. Each method first rejects names that have no UTF-8 form, then works on the
 * data-protection keychain and falls back to the legacy one, settling its promise with the
 * outcome. The helpers build a fresh query for every call, so no attribute carries over from one
 * keychain attempt to the next. Failures reach JavaScript as "OSStatus <n>" messages under a code
 * of their own for each method.
 */
#include "MarquellKeychainModule.h"


#include <cstdio>

#include "platform/foundation/SystemLog.h"
#include "platform/foundation/Utf8.h"
#include "platform/security/Keychain.h"

using security::OSStatus;

namespace {

// Exposes the four promise-based methods to JavaScript under the module's name.
rn::RCTModuleRegistrar<MarquellKeychainModule> registrar{
    "MarquellKeychainModule",
    "",
    false,
    {rn::RCTMethod("setItem", &MarquellKeychainModule::setItem),
     rn::RCTMethod("getItem", &MarquellKeychainModule::getItem),
     rn::RCTMethod("removeItem", &MarquellKeychainModule::removeItem),
     rn::RCTMethod("removeAll", &MarquellKeychainModule::removeAll)}};

std::string statusMessage(OSStatus status) {
  char buf[32];
  // 32 bytes holds "OSStatus " plus any 32-bit value with its sign, e.g. "OSStatus -50".
  std::snprintf(buf, sizeof buf, "OSStatus %d", static_cast<int>(status));
  return buf;
}

// Built afresh for every keychain call; a missing service or account widens
// the query to items of any service or any account.
security::Query MarquellBaseQuery(const std::optional<std::string>& service, const std::optional<std::string>& account,
                                  bool useDataProtection) {
  security::Query query;
  query.set(security::kSecClass, security::kSecClassGenericPassword);
  if (service) query.set(security::kSecAttrService, *service);
  if (account) query.set(security::kSecAttrAccount, *account);
  if (useDataProtection) query.set(security::kSecUseDataProtectionKeychain, true);
  return query;
}

OSStatus MarquellUpsertItem(const std::optional<std::string>& service, const std::optional<std::string>& account,
                            const std::string& data, bool useDataProtection) {
  security::Query query = MarquellBaseQuery(service, account, useDataProtection);
  // Updating first changes only the data, so an existing item keeps its other attributes, its
  // accessibility among them.
  OSStatus status = security::SecItemUpdate(query, security::Query{{security::kSecValueData, data}});
  if (status == security::errSecSuccess) return status;
  security::Query add = query;
  add.set(security::kSecValueData, data);
  add.set(security::kSecAttrAccessible, security::kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly);
  // Only a newly added item gets the after-first-unlock, this-device-only accessibility.
  if (status == security::errSecItemNotFound) return security::SecItemAdd(add, nullptr);
  // The item is re-created: deleted and added as one change of the store, so
  // a failed add (a full disk) or a kill between the two leaves the old
  // secret, and the add's status decides the outcome.
  return security::SecItemDeleteAndAdd(query, add);
}

OSStatus MarquellDeleteItem(const std::optional<std::string>& service, const std::optional<std::string>& account,
                            bool useDataProtection) {
  return security::SecItemDelete(MarquellBaseQuery(service, account, useDataProtection));
}

OSStatus MarquellDeleteDataProtectionItem(const std::optional<std::string>& service,
                                          const std::optional<std::string>& account) {
  // A success in the data-protection keychain returns at once; otherwise the legacy keychain is
  // always tried and its status alone is the result, so an item missing from both reports
  // not-found.
  OSStatus status = MarquellDeleteItem(service, account, true);
  if (status == security::errSecSuccess) return status;
  if (status != security::errSecItemNotFound) {
    foundation::systemLogf(
        "[MarquellKeychain] delete data-protection returned %d (account redacted); falling back to legacy",
        static_cast<int>(status));
  }
  return MarquellDeleteItem(service, account, false);
}

// The Security framework's bad-parameter status.
constexpr OSStatus kErrSecParam = -50;

// A missing name is not flagged here; only a present name that lacks a UTF-8 form is.
bool hasNoUtf8Form(const MarquellKeychainModule::Name& name) { return name && !name->hasUtf8Form; }

std::optional<std::string> textOf(const MarquellKeychainModule::Name& name) {
  if (!name) return std::nullopt;
  return name->text;
}

}  // namespace

void MarquellKeychainModule::setItem(Name serviceArg, Name accountArg, Name secret, rn::RCTPromiseResolveBlock resolve,
                                     rn::RCTPromiseRejectBlock reject) {
  // Only setItem refuses a missing service or account; the other methods widen their query
  // instead.
  if (!serviceArg || !accountArg) {
    reject("KEYCHAIN_SET_FAILED", "setItem called with nil service or account", std::nullopt);
    return;
  }
  if (hasNoUtf8Form(serviceArg) || hasNoUtf8Form(accountArg)) {
    reject("KEYCHAIN_SET_FAILED", statusMessage(kErrSecParam), std::nullopt);
    return;
  }
  std::optional<std::string> service = textOf(serviceArg), account = textOf(accountArg);
  // A missing secret, or one with no UTF-8 form, is stored as empty data.
  std::string data = secret && secret->hasUtf8Form ? secret->text : std::string();
  OSStatus status = MarquellUpsertItem(service, account, data, true);
  if (status != security::errSecSuccess) {
    foundation::systemLogf("[MarquellKeychain] upsert data-protection returned %d; falling back to legacy",
                           static_cast<int>(status));
    // After a data-protection failure the legacy upsert's status alone decides, and the first
    // status is only logged.
    status = MarquellUpsertItem(service, account, data, false);
  }
  if (status != security::errSecSuccess) {
    reject("KEYCHAIN_SET_FAILED", statusMessage(status), std::nullopt);
    return;
  }
  resolve(rn::Value());
}

void MarquellKeychainModule::getItem(Name serviceArg, Name accountArg, rn::RCTPromiseResolveBlock resolve,
                                     rn::RCTPromiseRejectBlock reject) {
  if (hasNoUtf8Form(serviceArg) || hasNoUtf8Form(accountArg)) {
    reject("KEYCHAIN_GET_FAILED", statusMessage(kErrSecParam), std::nullopt);
    return;
  }
  std::optional<std::string> service = textOf(serviceArg), account = textOf(accountArg);
  auto copyQuery = [&](bool useDataProtection) {
    security::Query query = MarquellBaseQuery(service, account, useDataProtection);
    // At most one item is returned, so a query widened by a missing service or account yields a
    // single one of the matching items.
    query.set(security::kSecReturnData, true);
    query.set(security::kSecMatchLimit, security::kSecMatchLimitOne);
    return query;
  };
  std::string data;
  OSStatus status = security::SecItemCopyMatching(copyQuery(true), &data);
  if (status != security::errSecSuccess) {
    if (status != security::errSecItemNotFound) {
      foundation::systemLogf(
          "[MarquellKeychain] get data-protection returned %d (account redacted); falling back to legacy",
          static_cast<int>(status));
    }
    status = security::SecItemCopyMatching(copyQuery(false), &data);
    // Not-found in both keychains resolves null, which JavaScript sees as an absent key.
    if (status == security::errSecItemNotFound) {
      resolve(rn::Value::null());
      return;
    }
    if (status != security::errSecSuccess) {
      reject("KEYCHAIN_GET_FAILED", statusMessage(status), std::nullopt);
      return;
    }
  }
  // Stored bytes that are not valid UTF-8 resolve null, the same as a missing item.
  resolve(foundation::isValidUtf8(data) ? rn::Value(std::move(data)) : rn::Value::null());
}

void MarquellKeychainModule::removeItem(Name service, Name account, rn::RCTPromiseResolveBlock resolve,
                                        rn::RCTPromiseRejectBlock reject) {
  if (hasNoUtf8Form(service) || hasNoUtf8Form(account)) {
    reject("KEYCHAIN_DELETE_FAILED", statusMessage(kErrSecParam), std::nullopt);
    return;
  }
  OSStatus status = MarquellDeleteDataProtectionItem(textOf(service), textOf(account));
  // Deleting an item that does not exist counts as success.
  if (status == security::errSecSuccess || status == security::errSecItemNotFound) {
    resolve(rn::Value());
    return;
  }
  reject("KEYCHAIN_DELETE_FAILED", statusMessage(status), std::nullopt);
}

void MarquellKeychainModule::removeAll(Name service, rn::RCTPromiseResolveBlock resolve,
                                       rn::RCTPromiseRejectBlock reject) {
  if (hasNoUtf8Form(service)) {
    reject("KEYCHAIN_DELETE_ALL_FAILED", statusMessage(kErrSecParam), std::nullopt);
    return;
  }
  // With no account the query matches every account of the service; when the service is missing
  // too, it matches every generic-password item the query can reach.
  OSStatus status = MarquellDeleteDataProtectionItem(textOf(service), std::nullopt);
  if (status == security::errSecSuccess || status == security::errSecItemNotFound) {
    resolve(rn::Value());
    return;
  }
  reject("KEYCHAIN_DELETE_ALL_FAILED", statusMessage(status), std::nullopt);
}
