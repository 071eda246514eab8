/*
 * Implements the SecItem calls over two lazily made stores: each call parses its query into an
 * ItemSelector and data, picks the data-protection store when kSecUseDataProtectionKeychain is
 * true and the file keychain otherwise, and forwards one store call. KeychainStoresOverride swaps
 * both stores under the same mutex and puts the previous ones back when destroyed, so nested
 * overrides undo in reverse order.
 */
#include "platform/security/Keychain.h"

#include <mutex>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Paths.h"
#include "platform/security/FileKeychainStore.h"
#include "platform/security/SecretServiceStore.h"

namespace security {

namespace {

// Guards only the two pointers, not calls made on the stores.
std::mutex gStoresMutex;
std::shared_ptr<KeychainStore> gDataProtection;
std::shared_ptr<KeychainStore> gFile;

// Only a boolean true routes there; a missing, false or non-boolean flag picks the file keychain.
bool usesDataProtection(const Query& query) {
  const foundation::Value* flag = query.find(kSecUseDataProtectionKeychain);
  return flag && flag->isBool() && flag->asBool();
}

std::shared_ptr<KeychainStore> storeFor(const Query& query) {
  return usesDataProtection(query) ? dataProtectionKeychain() : fileKeychain();
}

// Reads class, service and account; false when the query is malformed.
bool readSelector(const Query& query, ItemSelector* selector) {
  // Only generic passwords are supported. Service and account are optional and stay unset when
  // absent, but a present non-string value makes the query malformed.
  const foundation::Value* cls = query.find(kSecClass);
  if (!cls || cls->asString() != kSecClassGenericPassword) return false;
  for (auto [key, slot] : {std::pair{kSecAttrService, &selector->service}, std::pair{kSecAttrAccount, &selector->account}}) {
    const foundation::Value* v = query.find(key);
    if (!v) continue;
    if (!v->isString()) return false;
    *slot = v->asString();
  }
  return true;
}

bool readData(const Query& query, std::string* data) {
  const foundation::Value* v = query.find(kSecValueData);
  if (!v) return false;
  if (!v->isString()) return false;
  *data = v->asString();
  return true;
}

// Reads an item to add; false when the attributes are malformed.
bool readItem(const Query& attributes, ItemSelector* item, std::string* data) {
  if (!readSelector(attributes, item)) return false;
  // Data is optional: an item without kSecValueData keeps data empty, while a non-string value
  // fails.
  return !attributes.contains(kSecValueData) || readData(attributes, data);
}

}  // namespace

OSStatus SecItemAdd(const Query& attributes, std::string* result) {
  ItemSelector item;
  std::string data;
  if (!readItem(attributes, &item, &data)) return errSecParam;
  std::string accessible = attributes[kSecAttrAccessible].asString();
  // result is only cleared, never filled; a missing service or account is stored as an empty
  // string.
  if (result) result->clear();
  return storeFor(attributes)->add(item.service.value_or(""), item.account.value_or(""), data, accessible);
}

OSStatus SecItemDeleteAndAdd(const Query& query, const Query& attributes) {
  ItemSelector selector, item;
  std::string data;
  if (!readSelector(query, &selector) || !readItem(attributes, &item, &data)) return errSecParam;
  // The removal and the add must hit one store, since only one store's replace can make them a
  // single write.
  if (usesDataProtection(query) != usesDataProtection(attributes)) return errSecParam;
  return storeFor(attributes)->replace(selector, item.service.value_or(""), item.account.value_or(""), data,
                                       attributes[kSecAttrAccessible].asString());
}

OSStatus SecItemUpdate(const Query& query, const Query& attributesToUpdate) {
  ItemSelector selector;
  if (!readSelector(query, &selector)) return errSecParam;
  std::string data;
  // Only the data of an item can change.
  if (attributesToUpdate.size() != 1 || !readData(attributesToUpdate, &data)) return errSecParam;
  return storeFor(query)->update(selector, data);
}

OSStatus SecItemDelete(const Query& query) {
  ItemSelector selector;
  if (!readSelector(query, &selector)) return errSecParam;
  return storeFor(query)->remove(selector);
}

OSStatus SecItemCopyMatching(const Query& query, std::string* result) {
  ItemSelector selector;
  if (!readSelector(query, &selector)) return errSecParam;
  const foundation::Value* limit = query.find(kSecMatchLimit);
  // Only a single-item limit is accepted; without a limit the first match is returned too.
  if (limit && limit->asString() != kSecMatchLimitOne) return errSecParam;
  bool returnData = query[kSecReturnData].asBool();
  std::string data;
  OSStatus status = storeFor(query)->copyFirst(selector, &data);
  // Data reaches result only on success and only when kSecReturnData reads true; otherwise just
  // the status answers.
  if (status == errSecSuccess && returnData && result) *result = std::move(data);
  return status;
}

std::shared_ptr<KeychainStore> dataProtectionKeychain() {
  std::lock_guard<std::mutex> lock(gStoresMutex);
  if (!gDataProtection) {
    gDataProtection = std::make_shared<SecretServiceStore>(foundation::Bundle::main().bundleIdentifier());
  }
  return gDataProtection;
}

std::shared_ptr<KeychainStore> fileKeychain() {
  std::lock_guard<std::mutex> lock(gStoresMutex);
  if (!gFile) gFile = std::make_shared<FileKeychainStore>(FileKeychainStore::defaultPath());
  return gFile;
}

KeychainStoresOverride::KeychainStoresOverride(std::shared_ptr<KeychainStore> dataProtection,
                                               std::shared_ptr<KeychainStore> file) {
  std::lock_guard<std::mutex> lock(gStoresMutex);
  previousDataProtection_ = std::exchange(gDataProtection, std::move(dataProtection));
  previousFile_ = std::exchange(gFile, std::move(file));
}

// Restores whatever was installed before, which may be null so the next use makes a fresh default
// store.
KeychainStoresOverride::~KeychainStoresOverride() {
  std::lock_guard<std::mutex> lock(gStoresMutex);
  gDataProtection = std::move(previousDataProtection_);
  gFile = std::move(previousFile_);
}

}  // namespace security
