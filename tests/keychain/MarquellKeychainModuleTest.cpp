// The keychain module through the host's module registry, against the real
// Secret Service (GNOME Keyring on a private bus), the real encrypted file
// store, and scripted stores for the statuses the real ones rarely give.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <future>

#include "MarquellKeychainModule.h"
#include "platform/foundation/SystemLog.h"
#include "platform/security/FileKeychainStore.h"
#include "platform/security/SecretServiceStore.h"
#include "reactnative/RCTModuleRegistry.h"
#include "support/HostProcess.h"
#include "support/KeyringScriptedStore.h"
#include "support/KeyringSession.h"
#include "support/ScopedFileSizeLimit.h"

using foundation::Value;
using mqtest::KeyringScriptedStore;
using namespace security;

namespace {

// A call either resolves with value, or rejects with code and message. hasError tells whether an
// error object came with the rejection. The code "TypeError" marks arguments the registry refused
// before running the method.
struct Outcome {
  bool resolved = false;
  Value value;
  std::string code, message;
  bool hasError = false;
};

// The registry is static, so all tests share one. The promise is held by shared_ptr, so a callback
// that fires after the 60-second wait has given up still has a promise to set.
Outcome call(const std::string& method, std::vector<Value> args) {
  static rn::RCTModuleRegistry registry;
  auto done = std::make_shared<std::promise<Outcome>>();
  auto typeError = registry.invoke(
      "MarquellKeychainModule", method, std::move(args),
      [done](const Value& v) { done->set_value(Outcome{true, v, "", "", false}); },
      [done](const std::string& code, const std::string& message, const std::optional<rn::Error>& error) {
        done->set_value(Outcome{false, Value(), code, message, error.has_value()});
      });
  // A non-empty answer means the registry refused the argument types and no callback will run.
  if (typeError) return Outcome{false, Value(), "TypeError", *typeError, false};
  auto future = done->get_future();
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << method << " never settled";
    // The default Outcome is neither resolved nor carrying a code, so the caller's checks fail as
    // well.
    return {};
  }
  return future.get();
}

// A default Value is undefined, which is not the same as the explicit null.
const Value kNull = Value::null();
const Value kUndefined = Value();

// Keeps only the module's own lines, out of everything the capture saw.
std::vector<std::string> keychainLines(const foundation::SystemLogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& l : capture.lines()) {
    if (l.find("[MarquellKeychain]") != std::string::npos) out.push_back(l);
  }
  return out;
}

class MarquellKeychainModuleTest : public ::testing::Test {
 protected:
  // Every test here needs the keyring session, even those that put scripted stores in place. Each
  // run of SetUp also gives a new service name.
  void SetUp() override {
    std::string error;
    ASSERT_NE(mqtest::KeyringSession::shared(&error), nullptr)
        << "the Secret Service could not be started for the test: " << error;
    foundation::setSystemLogToStderr(false);
    secretService = std::make_shared<SecretServiceStore>("com.marquell.test.module");
    fileStore = std::make_shared<FileKeychainStore>(dir.file("Keychains/marquell.keychain"));
    static std::atomic<int> counter{0};
    service = "svc-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  }

  // Puts the given stores in place for the module (default: the real ones).
  void use(std::shared_ptr<KeychainStore> dataProtection, std::shared_ptr<KeychainStore> file) {
    override_.reset();
    override_ = std::make_unique<KeychainStoresOverride>(dataProtection ? dataProtection : secretService,
                                                         file ? file : fileStore);
  }

  // Reads the store directly, without going through the module. The result is the data or "<status
  // N>".
  std::string read(KeychainStore& store, const std::string& account) {
    std::string data;
    OSStatus s = store.copyFirst({service, account}, &data);
    return s == errSecSuccess ? data : "<status " + std::to_string(s) + ">";
  }

  mqtest::TempDir dir{"mqkeychain"};
  std::shared_ptr<SecretServiceStore> secretService;
  std::shared_ptr<FileKeychainStore> fileStore;
  std::string service;
  std::unique_ptr<KeychainStoresOverride> override_;
};

TEST_F(MarquellKeychainModuleTest, SetItemWithoutServiceOrAccountRejectsAndWritesNothing) {
  auto dp = std::make_shared<KeyringScriptedStore>();
  auto file = std::make_shared<KeyringScriptedStore>();
  use(dp, file);
  // A null service, a null account, and every argument left undefined.
  for (const auto& args : std::vector<std::vector<Value>>{
           {kNull, Value("a"), Value("s")}, {Value("svc"), kNull, Value("s")}, {kUndefined, kUndefined, kUndefined}}) {
    Outcome o = call("setItem", args);
    ASSERT_NE(o.code, "TypeError") << o.message;
    EXPECT_FALSE(o.resolved) << Value(args).toJson();
    EXPECT_EQ(o.code, "KEYCHAIN_SET_FAILED");
    EXPECT_EQ(o.message, "setItem called with nil service or account");
    // These rejections carry a code and a message but no error object.
    EXPECT_FALSE(o.hasError);
  }
  EXPECT_TRUE(dp->calls().empty());
  EXPECT_TRUE(file->calls().empty());
}

TEST_F(MarquellKeychainModuleTest, ArgumentsOfTheWrongTypeAreTypeErrorsAndCallNothing) {
  auto dp = std::make_shared<KeyringScriptedStore>();
  use(dp, nullptr);
  // Each call has one argument of the wrong type: a number, an object, a boolean.
  EXPECT_EQ(call("setItem", {Value(1), Value("a"), Value("s")}).code, "TypeError");
  EXPECT_EQ(call("getItem", {Value("s"), Value::object()}).code, "TypeError");
  EXPECT_EQ(call("removeAll", {Value(true)}).code, "TypeError");
  EXPECT_TRUE(dp->calls().empty());
}

// The main paths in each arrangement of stores: where the secret lands, what
// getItem and removeItem answer, and which log lines appear.
TEST_F(MarquellKeychainModuleTest, RoundTripInTheSecretServiceOrInTheFileStoreWhenItFails) {
  struct Case {
    const char* name;
    // A status of 0 selects the real Secret Service. Any other value makes a scripted store that
    // fails with that status.
    OSStatus dataProtectionStatus;  // 0: the real Secret Service
  } cases[] = {{"secret service", 0},
               {"locked", errSecInteractionNotAllowed},
               {"no service", errSecNotAvailable}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Running SetUp again gives each case a new service name and new real stores.
    SetUp();
    auto failing = std::make_shared<KeyringScriptedStore>();
    failing->answerAll(c.dataProtectionStatus);
    use(c.dataProtectionStatus ? failing : nullptr, nullptr);
    const std::string secret = "pa55-wörd-" + service;
    foundation::SystemLogCapture capture;

    Outcome set = call("setItem", {Value(service), Value("alice@example.com"), Value(secret)});
    ASSERT_TRUE(set.resolved) << set.code << " " << set.message;
    EXPECT_TRUE(set.value.isUndefined());
    // holder is where the secret must land. That is the file store when the data-protection store
    // fails.
    KeychainStore& holder = c.dataProtectionStatus ? static_cast<KeychainStore&>(*fileStore) : *secretService;
    KeychainStore& other = c.dataProtectionStatus ? static_cast<KeychainStore&>(*secretService) : *fileStore;
    EXPECT_EQ(read(holder, "alice@example.com"), secret);
    EXPECT_EQ(read(other, "alice@example.com"), "<status -25300>");

    Outcome get = call("getItem", {Value(service), Value("alice@example.com")});
    ASSERT_TRUE(get.resolved);
    EXPECT_EQ(get.value, Value(secret));

    Outcome removed = call("removeItem", {Value(service), Value("alice@example.com")});
    EXPECT_TRUE(removed.resolved);
    EXPECT_TRUE(removed.value.isUndefined());
    Outcome gone = call("getItem", {Value(service), Value("alice@example.com")});
    ASSERT_TRUE(gone.resolved);
    // An item that is gone resolves as null, not as an empty string.
    EXPECT_TRUE(gone.value.isNull());
    // Removing an item that is already gone still resolves.
    EXPECT_TRUE(call("removeItem", {Value(service), Value("alice@example.com")}).resolved);

    auto lines = keychainLines(capture);
    if (c.dataProtectionStatus == 0) {
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      std::string s = std::to_string(c.dataProtectionStatus);
      // One line for the upsert in setItem, then one each for the two getItems and the two
      // removeItems. The get and delete lines say the account was left out.
      std::vector<std::string> expected = {
          "[MarquellKeychain] upsert data-protection returned " + s + "; falling back to legacy",
          "[MarquellKeychain] get data-protection returned " + s + " (account redacted); falling back to legacy",
          "[MarquellKeychain] delete data-protection returned " + s + " (account redacted); falling back to legacy",
          "[MarquellKeychain] get data-protection returned " + s + " (account redacted); falling back to legacy",
          "[MarquellKeychain] delete data-protection returned " + s + " (account redacted); falling back to legacy",
      };
      EXPECT_EQ(lines, expected);
    }
    // Every captured line is checked, not only the module's. None may contain the account, the
    // secret or the service.
    for (const auto& l : capture.lines()) {
      EXPECT_EQ(l.find("alice"), std::string::npos) << l;
      EXPECT_EQ(l.find(secret), std::string::npos) << l;
      EXPECT_EQ(l.find(service), std::string::npos) << l;
    }
  }
}

TEST_F(MarquellKeychainModuleTest, MissingSecretStoresTheEmptyValue) {
  use(nullptr, nullptr);
  // A null secret is stored as the empty string.
  ASSERT_TRUE(call("setItem", {Value(service), Value("a"), kNull}).resolved);
  Outcome get = call("getItem", {Value(service), Value("a")});
  ASSERT_TRUE(get.resolved);
  EXPECT_EQ(get.value, Value(""));
}

// Not-found answers from both stores are not logged. Reads resolve null and removals still
// resolve.
TEST_F(MarquellKeychainModuleTest, AbsentEverywhereResolvesNullWithoutALogLine) {
  use(nullptr, nullptr);
  foundation::SystemLogCapture capture;
  Outcome get = call("getItem", {Value(service), Value("nobody")});
  ASSERT_TRUE(get.resolved);
  EXPECT_TRUE(get.value.isNull());
  EXPECT_TRUE(call("removeItem", {Value(service), Value("nobody")}).resolved);
  EXPECT_TRUE(call("removeAll", {Value(service)}).resolved);
  EXPECT_TRUE(keychainLines(capture).empty());
}

TEST_F(MarquellKeychainModuleTest, AnItemOnlyInTheFileStoreIsReadFromThereAndNotCopied) {
  use(nullptr, nullptr);
  ASSERT_EQ(fileStore->add(service, "bob", "legacy-secret", ""), errSecSuccess);
  foundation::SystemLogCapture capture;
  Outcome get = call("getItem", {Value(service), Value("bob")});
  ASSERT_TRUE(get.resolved);
  EXPECT_EQ(get.value, Value("legacy-secret"));
  EXPECT_TRUE(keychainLines(capture).empty()) << "a not-found in the Secret Service is not logged";
  // Reading from the file store does not copy the item into the Secret Service.
  EXPECT_EQ(read(*secretService, "bob"), "<status -25300>");
}

// The Secret Service copy is read first. Each removeItem takes away only the copy a read would
// find, so the file copy shows through after the first removal.
TEST_F(MarquellKeychainModuleTest, AnItemInBothStoresIsReadAndRemovedOneCopyAtATime) {
  use(nullptr, nullptr);
  ASSERT_EQ(fileStore->add(service, "carol", "old", ""), errSecSuccess);
  ASSERT_TRUE(call("setItem", {Value(service), Value("carol"), Value("new")}).resolved);
  EXPECT_EQ(read(*fileStore, "carol"), "old") << "a write to the Secret Service leaves the file copy alone";
  EXPECT_EQ(call("getItem", {Value(service), Value("carol")}).value, Value("new"));
  ASSERT_TRUE(call("removeItem", {Value(service), Value("carol")}).resolved);
  EXPECT_EQ(call("getItem", {Value(service), Value("carol")}).value, Value("old"));
  ASSERT_TRUE(call("removeItem", {Value(service), Value("carol")}).resolved);
  EXPECT_TRUE(call("getItem", {Value(service), Value("carol")}).value.isNull());
}

TEST_F(MarquellKeychainModuleTest, DataThatIsNotUtf8ResolvesNull) {
  use(nullptr, nullptr);
  // Four byte strings that are not valid UTF-8.
  const std::string invalid[] = {std::string("\xff\xfe", 2), std::string("ok\xc3", 3), std::string("\xed\xa0\x80", 3),
                                 std::string("\xc0\xaf", 2)};
  for (size_t i = 0; i < std::size(invalid); ++i) {
    std::string account = "bytes-" + std::to_string(i);
    // Written by another program: the first two in the Secret Service, the rest in the file.
    KeychainStore& store = i < 2 ? static_cast<KeychainStore&>(*secretService) : *fileStore;
    ASSERT_EQ(store.add(service, account, invalid[i], ""), errSecSuccess);
    Outcome get = call("getItem", {Value(service), Value(account)});
    ASSERT_TRUE(get.resolved);
    EXPECT_TRUE(get.value.isNull()) << i;
  }
  ASSERT_EQ(secretService->add(service, "nul", std::string("a\0b", 3), ""), errSecSuccess);
  // An embedded NUL is valid UTF-8, so the value comes back whole, length three.
  EXPECT_EQ(call("getItem", {Value(service), Value("nul")}).value, Value(std::string("a\0b", 3)));
}

// setItem updates first. When the item is missing it adds. When the update fails it removes the
// item and then adds it.
TEST_F(MarquellKeychainModuleTest, UpsertUpdatesOrDeletesAndAddsWithAfterFirstUnlockThisDeviceOnly) {
  struct Case {
    const char* name;
    OSStatus update, add;
    std::vector<std::string> ops;
    bool resolved;
  } cases[] = {
      {"update succeeds", errSecSuccess, errSecSuccess, {"update"}, true},
      {"nothing to update", errSecItemNotFound, errSecSuccess, {"update", "add"}, true},
      {"update fails", errSecInteractionNotAllowed, errSecSuccess, {"update", "remove", "add"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dp = std::make_shared<KeyringScriptedStore>();
    auto file = std::make_shared<KeyringScriptedStore>();
    dp->answer("update", c.update);
    // The remove answers an I/O error in every case, to show that its status does not decide the
    // result.
    dp->answer("remove", errSecIO);  // ignored: the add decides
    dp->answer("add", c.add);
    use(dp, file);
    Outcome o = call("setItem", {Value("s"), Value("a"), Value("v")});
    EXPECT_EQ(o.resolved, c.resolved);
    EXPECT_EQ(dp->ops(), c.ops);
    // The file store is never called while the data-protection store can do the work.
    EXPECT_TRUE(file->calls().empty());
    for (const auto& call : dp->calls()) {
      EXPECT_EQ(call.service, std::optional<std::string>("s"));
      EXPECT_EQ(call.account, std::optional<std::string>("a"));
      if (call.op == "add") {
        // Only the add sets the accessibility class. An update keeps whatever class the item
        // already has.
        EXPECT_EQ(call.accessible, kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly);
      }
      if (call.op == "add" || call.op == "update") {
        EXPECT_EQ(call.data, "v");
      }
    }
  }
}

TEST_F(MarquellKeychainModuleTest, FailuresRejectWithTheStatusOfTheFileStore) {
  struct Case {
    const char* method;
    std::vector<Value> args;
    OSStatus dataProtection, file;
    // A null code means the call must resolve instead of rejecting.
    const char* code;  // null: resolves
  } cases[] = {
      {"setItem", {Value("s"), Value("a"), Value("v")}, errSecInteractionNotAllowed, errSecIO, "KEYCHAIN_SET_FAILED"},
      {"getItem", {Value("s"), Value("a")}, errSecInteractionNotAllowed, errSecDecode, "KEYCHAIN_GET_FAILED"},
      {"getItem", {Value("s"), Value("a")}, errSecItemNotFound, errSecIO, "KEYCHAIN_GET_FAILED"},
      {"removeItem", {Value("s"), Value("a")}, errSecNotAvailable, errSecIO, "KEYCHAIN_DELETE_FAILED"},
      {"removeAll", {Value("s")}, errSecNotAvailable, errSecIO, "KEYCHAIN_DELETE_ALL_FAILED"},
      {"removeItem", {Value("s"), Value("a")}, errSecItemNotFound, errSecItemNotFound, nullptr},
      {"removeAll", {Value("s")}, errSecNotAvailable, errSecItemNotFound, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.dataProtection) + " " + std::to_string(c.file));
    auto dp = std::make_shared<KeyringScriptedStore>();
    auto file = std::make_shared<KeyringScriptedStore>();
    dp->answerAll(c.dataProtection);
    file->answerAll(c.file);
    // The file store's update answers not-found, so setItem goes on to add. The failing status in
    // the rejection then comes from that add.
    file->answer("update", errSecItemNotFound);
    use(dp, file);
    foundation::SystemLogCapture capture;
    Outcome o = call(c.method, c.args);
    if (!c.code) {
      EXPECT_TRUE(o.resolved);
      EXPECT_TRUE(o.value.isUndefined());
    } else {
      EXPECT_FALSE(o.resolved);
      EXPECT_EQ(o.code, c.code);
      // The rejection message carries the file store's status, not the data-protection store's.
      EXPECT_EQ(o.message, "OSStatus " + std::to_string(c.file));
      EXPECT_FALSE(o.hasError);
    }
    // One log line for the data-protection failure. A not-found from that store is not logged.
    EXPECT_EQ(keychainLines(capture).size(), c.dataProtection == errSecItemNotFound ? 0u : 1u);
  }
}

TEST_F(MarquellKeychainModuleTest, RemoveAllDeletesTheServiceFromTheSecretServiceOrElseFromTheFile) {
  use(nullptr, nullptr);
  std::string otherService = service + "-other";
  ASSERT_TRUE(call("setItem", {Value(service), Value("a1"), Value("1")}).resolved);
  ASSERT_TRUE(call("setItem", {Value(service), Value("a2"), Value("2")}).resolved);
  ASSERT_TRUE(call("setItem", {Value(otherService), Value("a1"), Value("3")}).resolved);
  // a3 exists only in the file store.
  ASSERT_EQ(fileStore->add(service, "a3", "4", ""), errSecSuccess);

  ASSERT_TRUE(call("removeAll", {Value(service)}).resolved);
  EXPECT_EQ(read(*secretService, "a1"), "<status -25300>");
  EXPECT_EQ(read(*secretService, "a2"), "<status -25300>");
  // Because the Secret Service held items of the service, its delete succeeded, and the file store
  // was not asked.
  EXPECT_EQ(read(*fileStore, "a3"), "4") << "the file store is left alone when the Secret Service delete succeeds";
  std::string data;
  EXPECT_EQ(secretService->copyFirst({otherService, std::string("a1")}, &data), errSecSuccess);

  // Now the Secret Service has nothing left for the service, so the delete falls through to the
  // file store.
  ASSERT_TRUE(call("removeAll", {Value(service)}).resolved);
  EXPECT_EQ(read(*fileStore, "a3"), "<status -25300>");

  // The delete asks for every item of the service: no account, no limit.
  auto dp = std::make_shared<KeyringScriptedStore>();
  use(dp, nullptr);
  call("removeAll", {Value(service)});
  ASSERT_EQ(dp->calls().size(), 1u);
  EXPECT_EQ(dp->calls()[0].op, "remove");
  EXPECT_FALSE(dp->calls()[0].account.has_value());
  // Cleanup for the other service, through the real stores again.
  EXPECT_TRUE(call("removeAll", {Value(otherService)}).resolved);
}

// A disk too full for the new secret: setItem rejects with the status of the
// write that failed, and the old secret stays.
TEST_F(MarquellKeychainModuleTest, ASetItemThatFailsOnAFullDiskLeavesTheOldSecret) {
  const std::string oldSecret(5000, 'o'), newSecret(7000, 'n');
  auto dp = std::make_shared<KeyringScriptedStore>();
  // The data-protection store fails every call, so every setItem and getItem goes to the file
  // store.
  dp->answerAll(errSecNotAvailable);  // no keyring: the file store keeps secrets
  use(dp, nullptr);
  // 8192 leaves room for a file holding the old secret but not the new one. 0 leaves room for
  // nothing.
  for (rlim_t room : {rlim_t{8192}, rlim_t{0}}) {
    SCOPED_TRACE(room);
    // Each round first writes the old secret with no limit in place.
    ASSERT_TRUE(call("setItem", {Value(service), Value("b"), Value(oldSecret)}).resolved);
    Outcome set;
    {
      // The limit covers only the failing setItem. The getItem below runs without it.
      mqtest::ScopedFileSizeLimit disk(room);
      set = call("setItem", {Value(service), Value("b"), Value(newSecret)});
    }
    EXPECT_FALSE(set.resolved);
    EXPECT_EQ(set.code, "KEYCHAIN_SET_FAILED");
    EXPECT_EQ(set.message, "OSStatus -36");
    EXPECT_EQ(call("getItem", {Value(service), Value("b")}).value, Value(oldSecret));
  }
}

// With no session bus at all the default Secret Service store answers at once
// and the module keeps the secret in the file store.
TEST_F(MarquellKeychainModuleTest, WithoutASessionBusTheFileStoreKeepsTheSecret) {
  std::string bus = getenv("DBUS_SESSION_BUS_ADDRESS");
  // With the variable unset, the default Secret Service store cannot reach any bus.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  use(std::make_shared<SecretServiceStore>("com.marquell.test.module"), nullptr);
  foundation::SystemLogCapture capture;
  Outcome set = call("setItem", {Value(service), Value("dave"), Value("offline")});
  Outcome get = call("getItem", {Value(service), Value("dave")});
  // The variable is restored before any assertion, so a failing ASSERT cannot leave the test
  // process without its bus.
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
  EXPECT_TRUE(set.resolved);
  EXPECT_EQ(get.value, Value("offline"));
  EXPECT_EQ(read(*fileStore, "dave"), "offline");
  auto lines = keychainLines(capture);
  // One line for the upsert and one for the get. Both fell back to the file store.
  ASSERT_EQ(lines.size(), 2u);
  // The status number is the one the store gave when it had no bus.
  EXPECT_EQ(lines[0], "[MarquellKeychain] upsert data-protection returned -25291; falling back to legacy");
}

}  // namespace

// The host itself, from JavaScript: results reach JavaScript as undefined,
// strings, null and Errors with codes, and the secret lands in the keyring
// under the schema of the bundle identifier.
TEST(MarquellKeychainModuleHost, JavaScriptKeepsASecretInTheKeyring) {
  std::string error;
  auto* keyring = mqtest::KeyringSession::shared(&error);
  ASSERT_NE(keyring, nullptr) << "the Secret Service could not be started for the test: " << error;
  // The pid keeps this run's service apart from other runs that share the keyring.
  const std::string service = "host-" + std::to_string(getpid());
  mqtest::TempDir dir("mqkeychainhost");
  // The script prints "ok" or "FAIL" for each of its eight checks, and "DONE" when main finishes.
  mqtest::makeBundle(dir.path(), R"JS(
const K = NativeModules.MarquellKeychainModule;
function check(name, cond, detail) { console.log((cond ? 'ok ' : 'FAIL ') + name + (cond ? '' : ': ' + detail)); }
async function main() {
  const service = ')JS" + service + R"JS(';
  const set = await K.setItem(service, 'alice', 'sëcret ✓');
  check('set resolves undefined', set === undefined, String(set));
  const got = await K.getItem(service, 'alice');
  check('get', got === 'sëcret ✓', String(got));
  const none = await K.getItem(service, 'nobody');
  check('absent is null', none === null, String(none));
  try { await K.setItem(null, 'alice', 'x'); check('nil', false, 'resolved'); }
  catch (e) { check('nil', e instanceof Error && e.code === 'KEYCHAIN_SET_FAILED' && e.message === 'setItem called with nil service or account', e.code + ' ' + e.message); }
  await K.setItem(service, 'bob', 'kept');
  const removed = await K.removeItem(service, 'alice');
  check('remove resolves undefined', removed === undefined, String(removed));
  check('gone', (await K.getItem(service, 'alice')) === null, 'still there');
  // Names with no UTF-8 form never reach an item; a secret with none is empty.
  const lone = [
    ['setItem', () => K.setItem('\uD800', 'acct', 's'), 'KEYCHAIN_SET_FAILED'],
    ['setItem account', () => K.setItem(service, 'a\uDC00', 's'), 'KEYCHAIN_SET_FAILED'],
    ['getItem', () => K.getItem('\uDBFF', 'acct'), 'KEYCHAIN_GET_FAILED'],
    ['removeItem', () => K.removeItem(service, '\uD800'), 'KEYCHAIN_DELETE_FAILED'],
    ['removeAll', () => K.removeAll('x\uDFFFy'), 'KEYCHAIN_DELETE_ALL_FAILED'],
  ];
  const wrong = [];
  for (const [what, call, code] of lone) {
    try { await call(); wrong.push(what + ' resolved'); }
    catch (e) { if (e.code !== code || e.message !== 'OSStatus -50') wrong.push(what + ' ' + e.code + ' ' + e.message); }
  }
  check('names without UTF-8', wrong.length === 0, wrong.join(', '));
  await K.setItem(service, 'carol', 'half \uD800 pair');
  check('secret without UTF-8 is empty', (await K.getItem(service, 'carol')) === '', 'not empty');
  await K.removeItem(service, 'carol');
}
AppRegistry.registerComponent('Marquell', () => () => {
  main().then(() => console.log('DONE'), (e) => console.log('FAIL main: ' + e));
  return null;
});
)JS");
  mqtest::HostProcess::Options options;
  // The host reaches the test keyring through the bus address of that keyring.
  options.env["DBUS_SESSION_BUS_ADDRESS"] = keyring->busAddress();
  mqtest::HostProcess host(dir.path(), options);
  // Waits up to 60 seconds for "DONE". The transcript shows what happened when it does not arrive.
  ASSERT_TRUE(host.waitForLine("DONE", 60)) << host.transcript();
  size_t ok = 0;
  for (const auto& l : host.lines()) {
    // rfind with position 0 checks whether the line starts with the given text.
    EXPECT_EQ(l.rfind("FAIL", 0), std::string::npos) << l;
    EXPECT_EQ(l.find("sëcret"), std::string::npos) << "the secret was printed: " << l;
    if (l.rfind("ok ", 0) == 0) ++ok;
  }
  // Eight checks, and each must have printed "ok".
  EXPECT_EQ(ok, 8u) << host.transcript();
  // The store is opened under the schema of the app's bundle identifier. Finding bob's item there
  // shows that the host wrote into the keyring under that schema.
  SecretServiceStore store("com.marquell.app");
  std::string data;
  EXPECT_EQ(store.copyFirst({service, std::string("bob")}, &data), errSecSuccess);
  EXPECT_EQ(data, "kept");
  // Removes every item of the test service from the shared keyring.
  EXPECT_EQ(store.remove({service, std::nullopt}), errSecSuccess);
  // No items file exists in the host's home, so the host never fell back to the file store.
  EXPECT_FALSE(std::filesystem::exists(host.home() + "/.local/share/marquell/Keychains/marquell.keychain"))
      << "nothing fell back to the file store";
}
