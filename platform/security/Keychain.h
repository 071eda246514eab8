#pragma once
// Keychain item calls over query dictionaries, answering 32-bit statuses.
//
// A query is a foundation::Object whose keys are the kSec* constants below.
// Generic-password items only, keyed by service and account. A query that
// carries kSecUseDataProtectionKeychain = true goes to the data-protection
// store (the Secret Service over D-Bus); any other query goes to the
// file-based store (an encrypted file in the Library folder).
//
// Threading: the calls block the calling thread until the store answers
// (the Secret Service store gives up after a bounded time). They may be made
// from any thread; each store serialises its own work.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace security {

using OSStatus = int32_t;
using Query = foundation::Object;

// Statuses.
inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecIO = -36;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecNotAvailable = -25291;
inline constexpr OSStatus errSecNoSuchKeychain = -25294;
inline constexpr OSStatus errSecDuplicateItem = -25299;
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecInteractionNotAllowed = -25308;
inline constexpr OSStatus errSecDecode = -26275;

// Query keys and values.
inline constexpr const char* kSecClass = "class";
inline constexpr const char* kSecClassGenericPassword = "genp";
inline constexpr const char* kSecAttrService = "svce";
inline constexpr const char* kSecAttrAccount = "acct";
inline constexpr const char* kSecAttrAccessible = "pdmn";
inline constexpr const char* kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly = "cku";
inline constexpr const char* kSecUseDataProtectionKeychain = "nleg";
inline constexpr const char* kSecValueData = "v_Data";
inline constexpr const char* kSecReturnData = "r_Data";
inline constexpr const char* kSecMatchLimit = "m_Limit";
inline constexpr const char* kSecMatchLimitOne = "m_LimitOne";
inline constexpr const char* kSecMatchLimitAll = "m_LimitAll";

// What a store is asked about: a missing service or account matches any.
struct ItemSelector {
  std::optional<std::string> service;
  std::optional<std::string> account;

  bool matches(const std::string& itemService, const std::string& itemAccount) const {
    return (!service || *service == itemService) && (!account || *account == itemAccount);
  }
};

// One keychain. Data is raw bytes (not necessarily UTF-8).
class KeychainStore {
 public:
  virtual ~KeychainStore() = default;
  // Adds one item; errSecDuplicateItem when one with the same service and account exists.
  virtual OSStatus add(const std::string& service, const std::string& account, const std::string& data,
                       const std::string& accessible) = 0;
  // Replaces the data of every matching item; errSecItemNotFound when none matches.
  virtual OSStatus update(const ItemSelector& selector, const std::string& data) = 0;
  // Deletes every matching item; errSecItemNotFound when none matches.
  virtual OSStatus remove(const ItemSelector& selector) = 0;
  // The data of the first matching item.
  virtual OSStatus copyFirst(const ItemSelector& selector, std::string* data) = 0;
  // Deletes every matching item and adds one in their place, answering the
  // add's status. A store that can makes the two one change, so that a
  // failure, or a kill, leaves the old items as they were.
  virtual OSStatus replace(const ItemSelector& selector, const std::string& service, const std::string& account,
                           const std::string& data, const std::string& accessible) {
    (void)remove(selector);
    return add(service, account, data, accessible);
  }
};

// Item calls. `result` of SecItemCopyMatching receives the item's data when
// the query asks for it (kSecReturnData = true, kSecMatchLimit one).
OSStatus SecItemAdd(const Query& attributes, std::string* result);
OSStatus SecItemUpdate(const Query& query, const Query& attributesToUpdate);
OSStatus SecItemDelete(const Query& query);
OSStatus SecItemCopyMatching(const Query& query, std::string* result);
// SecItemDelete(query) then SecItemAdd(attributes), as one change of the store
// where it can: the way to re-create an item whose update failed. Both must
// name the same store.
OSStatus SecItemDeleteAndAdd(const Query& query, const Query& attributes);

// The stores the calls use. By default made on first use: the Secret Service
// store for the bundle identifier, the file store in the Library folder.
std::shared_ptr<KeychainStore> dataProtectionKeychain();
std::shared_ptr<KeychainStore> fileKeychain();

// Puts stores in place for tests (null: back to the default); restores the
// previous ones when destroyed.
class KeychainStoresOverride {
 public:
  KeychainStoresOverride(std::shared_ptr<KeychainStore> dataProtection, std::shared_ptr<KeychainStore> file);
  ~KeychainStoresOverride();
  KeychainStoresOverride(const KeychainStoresOverride&) = delete;
  KeychainStoresOverride& operator=(const KeychainStoresOverride&) = delete;

 private:
  std::shared_ptr<KeychainStore> previousDataProtection_, previousFile_;
};

}  // namespace security
