// The item calls over query dictionaries: routing by the data-protection
// flag, malformed queries, and the same behaviour from both real stores.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "platform/security/FileKeychainStore.h"
#include "platform/security/Keychain.h"
#include "platform/security/SecretServiceStore.h"
#include "support/HostProcess.h"
#include "support/KeyringScriptedStore.h"
#include "support/KeyringSession.h"

using namespace security;
using foundation::Value;

namespace {

// Leaves out a service or account that is nullopt. It sets the data-protection flag only when it
// is true, so false here means the key is absent, which is not the same as an explicit false.
Query baseQuery(std::optional<std::string> service, std::optional<std::string> account, bool dataProtection) {
  Query q;
  q.set(kSecClass, kSecClassGenericPassword);
  if (service) q.set(kSecAttrService, *service);
  if (account) q.set(kSecAttrAccount, *account);
  if (dataProtection) q.set(kSecUseDataProtectionKeychain, true);
  return q;
}

// Adds the secret and the accessibility class that an add carries.
Query withData(Query q, const std::string& data) {
  q.set(kSecValueData, data);
  q.set(kSecAttrAccessible, kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly);
  return q;
}

// Asks for the data of a single match.
Query copyQuery(Query q) {
  q.set(kSecReturnData, true);
  q.set(kSecMatchLimit, kSecMatchLimitOne);
  return q;
}

// An absent flag and an explicit false both send the call to the second store. Only true sends it
// to the first.
TEST(Keychain, TheDataProtectionFlagChoosesTheStore) {
  auto dp = std::make_shared<mqtest::KeyringScriptedStore>();
  auto file = std::make_shared<mqtest::KeyringScriptedStore>();
  // The two scripted stores take the place of the real ones for this test, so each one records
  // which operations reached it.
  KeychainStoresOverride stores(dp, file);
  std::string out;
  SecItemAdd(withData(baseQuery("s", "a", true), "x"), nullptr);
  SecItemCopyMatching(copyQuery(baseQuery("s", "a", false)), &out);
  Query explicitFalse = baseQuery("s", "a", false);
  explicitFalse.set(kSecUseDataProtectionKeychain, false);
  SecItemDelete(explicitFalse);
  // An update with no account, to show that the account stays unset when it reaches the store.
  SecItemUpdate(baseQuery("s", std::nullopt, true), Query{{kSecValueData, "y"}});
  EXPECT_EQ(dp->ops(), (std::vector<std::string>{"add", "update"}));
  EXPECT_EQ(file->ops(), (std::vector<std::string>{"copy", "remove"}));
  // calls()[1] is the update, the second call that reached the data-protection store.
  EXPECT_EQ(dp->calls()[1].service, std::optional<std::string>("s"));
  EXPECT_FALSE(dp->calls()[1].account.has_value()) << "a missing account matches any account";
}

TEST(Keychain, MalformedQueriesAnswerParamAndReachNoStore) {
  auto dp = std::make_shared<mqtest::KeyringScriptedStore>();
  auto file = std::make_shared<mqtest::KeyringScriptedStore>();
  KeychainStoresOverride stores(dp, file);
  Query noClass;
  noClass.set(kSecAttrService, "s");
  Query otherClass = baseQuery("s", "a", true);
  // Any class other than generic password is rejected.
  otherClass.set(kSecClass, "inet");
  Query numericService = baseQuery(std::nullopt, "a", true);
  // A numeric service where a string belongs.
  numericService.set(kSecAttrService, 5);
  Query allMatches = copyQuery(baseQuery("s", "a", true));
  // Only a limit of one match is accepted for copying.
  allMatches.set(kSecMatchLimit, kSecMatchLimitAll);
  std::string out;
  EXPECT_EQ(SecItemDelete(noClass), errSecParam);
  EXPECT_EQ(SecItemDelete(otherClass), errSecParam);
  EXPECT_EQ(SecItemCopyMatching(numericService, &out), errSecParam);
  EXPECT_EQ(SecItemCopyMatching(allMatches, &out), errSecParam);
  // An update may change only the data, and the data must be a string.
  EXPECT_EQ(SecItemUpdate(baseQuery("s", "a", true), Query{{kSecAttrAccount, "b"}}), errSecParam);
  EXPECT_EQ(SecItemUpdate(baseQuery("s", "a", true), Query{{kSecValueData, true}}), errSecParam);
  EXPECT_TRUE(dp->calls().empty());
  EXPECT_TRUE(file->calls().empty());
}

// Both real stores answer the item calls alike.
class KeychainStores : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Only the Secret Service case needs the keyring session. Both stores are built in either
    // case.
    if (GetParam()) {
      std::string error;
      ASSERT_NE(mqtest::KeyringSession::shared(&error), nullptr)
          << "the Secret Service could not be started for the test: " << error;
    }
    // The file store lives in this test's own temporary directory.
    stores_ = std::make_unique<KeychainStoresOverride>(
        std::make_shared<SecretServiceStore>("com.marquell.test.items"),
        std::make_shared<FileKeychainStore>(dir_.file("Keychains/marquell.keychain")));
    // The pid plus a counter shared by all instances gives each test its own service name. Items
    // that other tests or runs leave in the shared keyring then never match.
    static std::atomic<int> counter{0};
    service = "items-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  }
  // The parameter chooses which of the two stores the calls are routed to.
  bool dp() const { return GetParam(); }
  // Gives the data, or "<status N>" when the copy fails.
  std::string copy(std::optional<std::string> s, std::optional<std::string> a) {
    std::string out;
    OSStatus status = SecItemCopyMatching(copyQuery(baseQuery(std::move(s), std::move(a), dp())), &out);
    return status == errSecSuccess ? out : "<status " + std::to_string(status) + ">";
  }

  std::string service;

 private:
  // dir_ is declared before stores_, so it is destroyed after stores_. The file store is released
  // before its directory goes away.
  mqtest::TempDir dir_{"mqitems"};
  std::unique_ptr<KeychainStoresOverride> stores_;
};

TEST_P(KeychainStores, AddUpdateCopyAndDelete) {
  EXPECT_EQ(copy(service, "a"), "<status -25300>");
  ASSERT_EQ(SecItemAdd(withData(baseQuery(service, "a", dp()), "one"), nullptr), errSecSuccess);
  // A second add of the same item answers duplicate and keeps the first value.
  EXPECT_EQ(SecItemAdd(withData(baseQuery(service, "a", dp()), "again"), nullptr), errSecDuplicateItem);
  EXPECT_EQ(copy(service, "a"), "one");
  EXPECT_EQ(copy(service, "b"), "<status -25300>");
  EXPECT_EQ(SecItemUpdate(baseQuery(service, "b", dp()), Query{{kSecValueData, "x"}}), errSecItemNotFound);
  // An empty value is stored and reads back as empty, not as absent.
  EXPECT_EQ(SecItemUpdate(baseQuery(service, "a", dp()), Query{{kSecValueData, ""}}), errSecSuccess);
  EXPECT_EQ(copy(service, "a"), "");
  EXPECT_EQ(SecItemDelete(baseQuery(service, "a", dp())), errSecSuccess);
  EXPECT_EQ(SecItemDelete(baseQuery(service, "a", dp())), errSecItemNotFound);
  EXPECT_EQ(copy(service, "a"), "<status -25300>");
}

TEST_P(KeychainStores, AMissingAccountWidensTheQueryToTheWholeService) {
  for (const char* account : {"a", "b", "c"}) {
    ASSERT_EQ(SecItemAdd(withData(baseQuery(service, account, dp()), std::string("v-") + account), nullptr),
              errSecSuccess);
  }
  // A neighbouring service whose name starts with this one's shows that the wider match still
  // stays within exactly one service.
  ASSERT_EQ(SecItemAdd(withData(baseQuery(service + "-x", "a", dp()), "other"), nullptr), errSecSuccess);
  // Any one of the three items may come back, so only the shared prefix is checked.
  EXPECT_EQ(copy(service, std::nullopt).substr(0, 2), "v-");
  EXPECT_EQ(SecItemUpdate(baseQuery(service, std::nullopt, dp()), Query{{kSecValueData, "same"}}), errSecSuccess);
  EXPECT_EQ(copy(service, "b"), "same");
  EXPECT_EQ(copy(service, "c"), "same");
  EXPECT_EQ(SecItemDelete(baseQuery(service, std::nullopt, dp())), errSecSuccess);
  for (const char* account : {"a", "b", "c"}) EXPECT_EQ(copy(service, account), "<status -25300>");
  EXPECT_EQ(copy(service + "-x", "a"), "other");
  EXPECT_EQ(SecItemDelete(baseQuery(service + "-x", std::nullopt, dp())), errSecSuccess);
}

TEST_P(KeychainStores, ServicesAndAccountsAreMatchedExactly) {
  // The odd names include an empty name, non-ASCII text, glob characters, quotes and format
  // specifiers. Each is added to the service name, so the empty one gives the bare service.
  const std::string odd[] = {"", "ümlaut ✓", "a*b", "with space", "quote'\"", "%s%n"};
  for (const auto& name : odd) {
    ASSERT_EQ(SecItemAdd(withData(baseQuery(service + name, name, dp()), "v" + name), nullptr), errSecSuccess) << name;
  }
  for (const auto& name : odd) EXPECT_EQ(copy(service + name, name), "v" + name) << name;
  // No item is named service + "a", so no pattern or partial match may find one.
  EXPECT_EQ(copy(service + "a", "a"), "<status -25300>");
  // Cleanup only, so the statuses are not checked.
  for (const auto& name : odd) SecItemDelete(baseQuery(service + name, std::nullopt, dp()));
}

INSTANTIATE_TEST_SUITE_P(Stores, KeychainStores, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SecretService" : "File"; });

}  // namespace
