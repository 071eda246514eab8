// The Secret Service store against GNOME Keyring on a private session bus,
// and its answers when no service answers, when the service hangs and when
// the collection is locked. The cases that change the bus or lock the keyring
// run in a child process of their own (death-test style), so they start
// private daemons of their own and leave the shared ones untouched.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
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

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// In a death-test child: reports a mismatch on stderr and remembers it.
int gChildFailures = 0;
void expectStatus(const char* what, OSStatus actual, OSStatus expected) {
  if (actual == expected) return;
  std::fprintf(stderr, "%s: status %d, expected %d\n", what, actual, expected);
  ++gChildFailures;
}

class SecretServiceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(SecretServiceStoreTest, KeepsItemsUnderTheSchemaWithTheirBytes) {
  auto* session = keyring();
  ASSERT_NE(session, nullptr);
  SecretServiceStore store("com.marquell.test.sss");
  std::string binary("\xff\x00\xfe secret", 10);
  ASSERT_EQ(store.add("svc", "alice", binary, kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly), errSecSuccess);
  EXPECT_EQ(store.add("svc", "alice", "again", ""), errSecDuplicateItem);
  std::string data;
  ASSERT_EQ(store.copyFirst({std::string("svc"), std::string("alice")}, &data), errSecSuccess);
  EXPECT_EQ(data, binary);

  // Items of another application's schema are not seen.
  SecretServiceStore other("com.example.other");
  EXPECT_EQ(other.copyFirst({std::string("svc"), std::string("alice")}, &data), errSecItemNotFound);
  EXPECT_EQ(other.remove({std::string("svc"), std::nullopt}), errSecItemNotFound);

  EXPECT_EQ(store.update({std::string("svc"), std::string("alice")}, "new"), errSecSuccess);
  ASSERT_EQ(store.copyFirst({std::string("svc"), std::string("alice")}, &data), errSecSuccess);
  EXPECT_EQ(data, "new");
  EXPECT_EQ(store.remove({std::string("svc"), std::string("alice")}), errSecSuccess);
  EXPECT_EQ(store.copyFirst({std::string("svc"), std::string("alice")}, &data), errSecItemNotFound);
}

// A mail client reads its passwords on every sync, for weeks: the store keeps
// one session with the service over any number of calls, and closes it when
// the store goes. A session lives as long as the bus connection that opened
// it, and the process's shared connection stays open while another part of
// the host (the notification centre) holds it, as this test does.
TEST_F(SecretServiceStoreTest, AThousandCallsKeepOneSessionInTheService) {
  auto* session = keyring();
  ASSERT_NE(session, nullptr);
  std::string error;
  GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(shared, nullptr);
  g_dbus_connection_set_exit_on_close(shared, FALSE);
  std::vector<std::string> before, now;
  ASSERT_TRUE(session->openSessions(&before, &error)) << "the service's sessions cannot be listed: " << error;
  // Those opened since `before` was listed.
  auto opened = [&] {
    std::vector<std::string> added;
    for (const auto& name : now)
      if (std::find(before.begin(), before.end(), name) == before.end()) added.push_back(name);
    return added;
  };
  {
    SecretServiceStore store("com.marquell.test.sessions");
    std::string data;
    // Per 20 calls, as a client that syncs: an add, 17 reads, an update and a remove.
    int calls = 0;
    for (int i = 0; i < 50; ++i) {
      const ItemSelector item{std::string("svc"), "account-" + std::to_string(i % 7)};
      ASSERT_EQ(store.add(*item.service, *item.account, "first", ""), errSecSuccess) << "call " << calls++;
      for (int read = 0; read < 17; ++read)
        ASSERT_EQ(store.copyFirst(item, &data), errSecSuccess) << "call " << calls++;
      ASSERT_EQ(store.update(item, "second"), errSecSuccess) << "call " << calls++;
      ASSERT_EQ(store.remove(item), errSecSuccess) << "call " << calls++;
    }
    ASSERT_TRUE(session->openSessions(&now, &error)) << error;
    EXPECT_LE(opened().size(), 2u) << "sessions left open by 1,000 calls of one store";
  }
  // Closing is a message the service handles in its own time.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(session->openSessions(&now, &error)) << error;
    if (opened().empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(opened().size(), 0u) << "the store's session outlived it";
  g_object_unref(shared);
}

// A restarted keyring daemon knows nothing of the sessions of the old one:
// each kind of call made next opens a new one and answers as before.
TEST_F(SecretServiceStoreTest, CallsWorkAgainAfterTheKeyringDaemonRestarts) {
  auto* session = keyring();
  ASSERT_NE(session, nullptr);
  SecretServiceStore store("com.marquell.test.restart");
  const ItemSelector alice{std::string("svc"), std::string("alice")}, bob{std::string("svc"), std::string("bob")};
  const ItemSelector anyone{std::string("svc"), std::nullopt};
  ASSERT_EQ(store.add("svc", "alice", "one", ""), errSecSuccess);
  std::string data;
  struct Case {
    const char* what;
    std::function<OSStatus()> call;
    std::function<void()> check;  // made right after, on the new daemon
  };
  const Case cases[] = {
      {"copy", [&] { return store.copyFirst(alice, &data); }, [&] { EXPECT_EQ(data, "one"); }},
      {"update", [&] { return store.update(alice, "two"); },
       [&] {
         EXPECT_EQ(store.copyFirst(alice, &data), errSecSuccess);
         EXPECT_EQ(data, "two");
       }},
      {"add", [&] { return store.add("svc", "bob", "three", ""); },
       [&] {
         EXPECT_EQ(store.copyFirst(bob, &data), errSecSuccess);
         EXPECT_EQ(data, "three");
       }},
      {"remove", [&] { return store.remove(anyone); },
       [&] { EXPECT_EQ(store.copyFirst(anyone, &data), errSecItemNotFound); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    ASSERT_TRUE(session->restartKeyring(&error)) << error;
    EXPECT_EQ(c.call(), errSecSuccess);
    c.check();
  }
}

TEST_F(SecretServiceStoreTest, TextThatIsNotUtf8CannotNameAnItem) {
  SecretServiceStore store("com.marquell.test.sss");
  std::string bad("\xff", 1), data;
  EXPECT_EQ(store.add(bad, "a", "x", ""), errSecParam);
  EXPECT_EQ(store.copyFirst({std::string("s"), bad}, &data), errSecParam);
}

TEST_F(SecretServiceStoreTest, WithoutASessionBusEveryCallAnswersNotAvailableAtOnce) {
  EXPECT_EXIT(
      {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
        SecretServiceStore store("com.marquell.test.sss");
        std::string data;
        auto start = std::chrono::steady_clock::now();
        expectStatus("add", store.add("s", "a", "x", ""), errSecNotAvailable);
        expectStatus("copy", store.copyFirst({std::string("s"), std::string("a")}, &data), errSecNotAvailable);
        if (secondsSince(start) > 2) ++gChildFailures;
        std::exit(gChildFailures);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SecretServiceStoreTest, ABusWithoutAServiceAnswersNotAvailable) {
  EXPECT_EXIT(
      {
        std::string error;
        auto bus = mqtest::KeyringSession::startBusWithoutKeyring(&error);
        if (!bus) {
          std::fprintf(stderr, "no private bus: %s\n", error.c_str());
          std::exit(3);
        }
        SecretServiceStore store("com.marquell.test.sss");
        std::string data;
        auto start = std::chrono::steady_clock::now();
        expectStatus("add", store.add("s", "a", "x", ""), errSecNotAvailable);
        expectStatus("update", store.update({std::string("s"), std::nullopt}, "x"), errSecNotAvailable);
        expectStatus("remove", store.remove({std::string("s"), std::nullopt}), errSecNotAvailable);
        expectStatus("copy", store.copyFirst({std::string("s"), std::string("a")}, &data), errSecNotAvailable);
        if (secondsSince(start) > 5) ++gChildFailures;
        bus.reset();
        std::exit(gChildFailures);
      },
      ::testing::ExitedWithCode(0), "");
}

// A service that takes the name and never replies: the store gives up after
// its timeout instead of blocking the module queue, and then counts the
// service as absent for a minute, so the further calls of an operation (an
// upsert makes three) do not wait on it again.
TEST_F(SecretServiceStoreTest, AServiceThatNeverRepliesIsAbandonedAfterTheTimeout) {
  EXPECT_EXIT(
      {
        std::string error;
        auto bus = mqtest::KeyringSession::startBusWithoutKeyring(&error);
        if (!bus) std::exit(3);
        // The store is asked only once the fake service owns its name.
        static std::promise<void> owned;
        static std::atomic<int> calls{0};
        dispatch::ManualClock::Scope clock;
        std::thread([address = bus->busAddress()] {
          GMainContext* context = g_main_context_new();
          g_main_context_push_thread_default(context);
          GDBusConnection* c = g_dbus_connection_new_for_address_sync(
              address.c_str(),
              static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
              nullptr, nullptr, nullptr);
          GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
              "<node><interface name='org.freedesktop.Secret.Service'>"
              "<method name='OpenSession'><arg type='s' direction='in'/><arg type='v' direction='in'/>"
              "<arg type='v' direction='out'/><arg type='o' direction='out'/></method>"
              "<method name='SearchItems'><arg type='a{ss}' direction='in'/>"
              "<arg type='ao' direction='out'/><arg type='ao' direction='out'/></method>"
              "</interface></node>",
              nullptr);
          static const GDBusInterfaceVTable vtable = {
              // Keeps every invocation unanswered.
              [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer) {
                g_object_ref(invocation);
                ++calls;
              },
              nullptr, nullptr, {}};
          g_dbus_connection_register_object(c, "/org/freedesktop/secrets", node->interfaces[0], &vtable, nullptr,
                                            nullptr, nullptr);
          g_bus_own_name_on_connection(
              c, "org.freedesktop.secrets", G_BUS_NAME_OWNER_FLAGS_NONE,
              [](GDBusConnection*, const gchar*, gpointer) { owned.set_value(); }, nullptr, nullptr, nullptr);
          for (;;) g_main_context_iteration(context, TRUE);
        }).detach();
        if (owned.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready) std::exit(4);
        SecretServiceStore::Options options;
        options.timeoutSeconds = 1;
        SecretServiceStore store("com.marquell.test.sss", options);
        std::string data;
        auto start = std::chrono::steady_clock::now();
        expectStatus("copy", store.copyFirst({std::string("s"), std::string("a")}, &data), errSecNotAvailable);
        double took = secondsSince(start);
        if (took < 0.9 || took > 30) {
          std::fprintf(stderr, "took %.2f s\n", took);
          ++gChildFailures;
        }
        int asked = calls.load();
        if (asked == 0) ++gChildFailures;
        expectStatus("update", store.update({std::string("s"), std::nullopt}, "x"), errSecNotAvailable);
        expectStatus("remove", store.remove({std::string("s"), std::nullopt}), errSecNotAvailable);
        expectStatus("add", store.add("s", "a", "x", ""), errSecNotAvailable);
        if (calls.load() != asked) {
          std::fprintf(stderr, "the hung service was asked again within the minute\n");
          ++gChildFailures;
        }
        clock->advance(std::chrono::seconds(60));
        expectStatus("copy after a minute", store.copyFirst({std::string("s"), std::string("a")}, &data),
                     errSecNotAvailable);
        if (calls.load() == asked) {
          std::fprintf(stderr, "the service was not asked again after the minute\n");
          ++gChildFailures;
        }
        std::fflush(stderr);
        bus.reset();
        _exit(gChildFailures);
      },
      ::testing::ExitedWithCode(0), "");
}

// Locking needs no prompt; unlocking would. The store must not ask for one.
TEST_F(SecretServiceStoreTest, ALockedCollectionAnswersInteractionNotAllowedWithoutPrompting) {
  EXPECT_EXIT(
      {
        std::string error;
        if (!mqtest::KeyringSession::shared(&error)) {
          std::fprintf(stderr, "no keyring: %s\n", error.c_str());
          std::exit(3);
        }
        SecretServiceStore store("com.marquell.test.sss");
        expectStatus("add before locking", store.add("s", "a", "x", ""), errSecSuccess);

        SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                          SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, nullptr);
        SecretCollection* collection = service ? secret_collection_for_alias_sync(
                                                     service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                     nullptr, nullptr)
                                               : nullptr;
        GList* objects = collection ? g_list_append(nullptr, collection) : nullptr;
        if (!objects || !secret_service_lock_sync(service, objects, nullptr, nullptr, nullptr)) std::exit(4);

        std::string data;
        auto start = std::chrono::steady_clock::now();
        expectStatus("copy", store.copyFirst({std::string("s"), std::string("a")}, &data), errSecInteractionNotAllowed);
        expectStatus("update", store.update({std::string("s"), std::string("a")}, "y"), errSecInteractionNotAllowed);
        expectStatus("remove", store.remove({std::string("s"), std::nullopt}), errSecInteractionNotAllowed);
        expectStatus("add", store.add("s", "b", "y", ""), errSecInteractionNotAllowed);
        if (secondsSince(start) > 5) ++gChildFailures;
        std::exit(gChildFailures);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
