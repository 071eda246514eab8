// The Secret Service store against GNOME Keyring on a private session bus.
#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <chrono>

#include "platform/security/SecretServiceStore.h"
#include "support/KeyringSession.h"

using namespace security;

namespace {


mqtest::KeyringSession* keyring() {
  std::string error;
  auto* session = mqtest::KeyringSession::shared(&error);
  EXPECT_NE(session, nullptr) << "the Secret Service could not be started for the test: " << error;
  return session;
}

}  // namespace

TEST(SecretServiceStore, KeepsItemsUnderTheSchemaWithTheirBytes) {
  auto* session = keyring();
  ASSERT_NE(session, nullptr);
  SecretServiceStore store("com.marquell.test.sss");
  std::string binary("\xff\x00\xfe secret", 10);
  ASSERT_EQ(store.add("svc", "alice", binary, kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly), errSecSuccess);
  EXPECT_EQ(store.add("svc", "alice", "again", ""), errSecDuplicateItem);
  std::string data;
  ASSERT_EQ(store.copyFirst({std::string("svc"), std::string("alice")}, &data), errSecSuccess);
  EXPECT_EQ(data, binary);
  EXPECT_EQ(store.update({std::string("svc"), std::string("alice")}, "new"), errSecSuccess);
  ASSERT_EQ(store.copyFirst({std::string("svc"), std::string("alice")}, &data), errSecSuccess);
  EXPECT_EQ(data, "new");
  EXPECT_EQ(store.remove({std::string("svc"), std::string("alice")}), errSecSuccess);
  EXPECT_EQ(store.copyFirst({std::string("svc"), std::string("alice")}, &data), errSecItemNotFound);
}
