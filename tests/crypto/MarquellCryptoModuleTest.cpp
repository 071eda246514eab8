/*
 * Tests pbkdf2Sha256 on MarquellCryptoModule, both directly and through JavaScript in a host
 * process. The helper derive calls the module with resolve and reject callbacks and blocks until
 * one of them fills an Outcome. The vector tests compare the hex of the decoded base64 key with
 * expected values, and check that the output is canonical base64 and that the callback ran on the
 * UserInitiated global queue. The other tests cover missing inputs, exact key lengths, the
 * rejection code and message pairs, the module's registered metadata, and the same behaviour seen
 * from JavaScript.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "MarquellCryptoModule.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Base64.h"
#include "reactnative/RCTModuleRegistry.h"
#include "support/HostProcess.h"

namespace {

// Every field defaults to false or empty, so a timed-out derive returns an Outcome that reads as
// not resolved.
struct Outcome {
  bool resolved = false;
  std::string value;  // the key in base64
  std::string code;
  std::string message;
  bool hadError = false;
  bool ranOnGlobalQueue = false;
};

Outcome derive(const std::optional<std::string>& password, const std::optional<std::string>& salt, double iterations,
               double keyLength) {
  // A new module for each call, so no state carries over between cases.
  auto module = std::make_shared<MarquellCryptoModule>();
  // Shared with the callbacks, so a result that comes after a timeout writes
  // into live state rather than into this returned frame.
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Outcome> outcome;
  };
  auto state = std::make_shared<State>();
  // Evaluated inside each callback, so it records the queue that delivered the result, not the
  // test thread.
  auto onGlobalQueue = [] {
    return dispatch::currentQueue() == dispatch::globalQueue(dispatch::QoS::UserInitiated).get();
  };
  module->pbkdf2Sha256(
      password, salt, iterations, keyLength,
      [state, onGlobalQueue](const foundation::Value& value) {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->outcome = Outcome{true, value.asString(), "", "", false, onGlobalQueue()};
        state->cv.notify_all();
      },
      [state, onGlobalQueue](const std::string& code, const std::string& message,
                             const std::optional<foundation::Error>& error) {
        std::lock_guard<std::mutex> lock(state->mutex);
        // hadError records only whether an Error object came with the rejection.
        state->outcome = Outcome{false, "", code, message, error.has_value(), onGlobalQueue()};
        state->cv.notify_all();
      });
  std::unique_lock<std::mutex> lock(state->mutex);
  // With the predicate, wait_for returns false only after 60 seconds with no outcome. EXPECT
  // rather than ASSERT lets derive still return the default Outcome.
  EXPECT_TRUE(state->cv.wait_for(lock, std::chrono::seconds(60), [&] { return state->outcome.has_value(); }));
  return state->outcome.value_or(Outcome{});
}

std::string b64(std::string_view bytes) { return foundation::base64Encode(bytes); }

// Lowercase hex of the decoded bytes, high nibble first: byte 0xf0 gives digits[15] then
// digits[0], "f0". Input that does not decode yields a sentinel, so the mismatch shows in the
// assertion.
std::string hexOfBase64(const std::string& text) {
  auto bytes = foundation::base64Decode(text);
  if (!bytes) return "<not base64>";
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : *bytes) {
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 15]);
  }
  return hex;
}

// The counts are doubles because pbkdf2Sha256 takes them as doubles.
struct Vector {
  std::string password, salt;
  double iterations, keyLength;
  std::string expectedHex;
};

TEST(MarquellCryptoModule, DerivesPublishedPbkdf2HmacSha256Vectors) {
  const Vector vectors[] = {
      // RFC 7914, section 11.
      {"passwd", "salt", 1, 64,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c71b845b1e30bd50"
       "9112041d3a19783"},
      {"Password", "NaCl", 80000, 64,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a272bdebba1d0784"
       "78f62b397f33c8d"},
      // The widely published SHA-256 counterparts of RFC 6070's inputs.
      {"password", "salt", 1, 32, "1205e6fc161dddfb14f8287977a37bcd63783cab6d92f937beb974ae29ac28af"},
      {"password", "salt", 4096, 32, "c5e99f135ad1f1ab1a7a8b1647f2e6c444cbc2788dc83cdd2b05aa5405d79f43"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 40,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
      // A password longer than a hash block is hashed into the HMAC key; one
      // exactly a block long is not. A salt whose block counter crosses into
      // a second hash block, and a key one byte into a second block.
      {std::string(65, 'p'), "salt", 2, 32, "6f3553a14dcf0e73271c6e26ca06693c24a7d8c0092da9dd4252f8013d559608"},
      {std::string(64, 'x'), std::string(60, 's'), 3, 33,
       "5f63b5fbbc61e4cb1544b1a71b7d51fa908431255f454cdd387142a274834541b2"},
      // Empty password and salt reach the derivation with zero bytes.
      {"", "", 1, 32, "f7ce0b653d2d72a4108cf5abe912ffdd777616dbbb27a70e8204f3ae2d0f6fad"},
      {"password", "", 2, 40, "8bc21551ab10da7f1236c23fd76308fab2ad3d9378fa7fb5c226bc1e943e5c60b8942075ab343327"},
      // Arbitrary bytes pass unchanged; a one-byte key; fractions are dropped.
      {std::string("\0\xff\x80pw", 5), "\x01\x02", 3.9, 1.7, "30"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.password + "/" + v.salt + "/" + std::to_string(v.iterations));
    // Password and salt are passed base64-encoded, the form the module expects.
    Outcome outcome = derive(b64(v.password), b64(v.salt), v.iterations, v.keyLength);
    ASSERT_TRUE(outcome.resolved) << outcome.code << " " << outcome.message;
    EXPECT_EQ(hexOfBase64(outcome.value), v.expectedHex);
    // Decoding and re-encoding must give back the same text, so the output is padded and
    // canonical.
    EXPECT_EQ(outcome.value, foundation::base64Encode(*foundation::base64Decode(outcome.value)));  // padded, canonical
    EXPECT_TRUE(outcome.ranOnGlobalQueue);
  }
}

// Both inputs missing must give the same key as the empty-password, empty-salt vector, so nullopt
// counts as empty.
TEST(MarquellCryptoModule, MissingStringsCountAsEmpty) {
  Outcome outcome = derive(std::nullopt, std::nullopt, 1, 32);
  ASSERT_TRUE(outcome.resolved);
  EXPECT_EQ(hexOfBase64(outcome.value), "f7ce0b653d2d72a4108cf5abe912ffdd777616dbbb27a70e8204f3ae2d0f6fad");
}

TEST(MarquellCryptoModule, ResultHasExactlyKeyLengthBytes) {
  // Around the 32-byte SHA-256 output: 31 and 33 fall on either side of one block, and 257 is
  // eight full blocks plus one byte.
  for (double length : {1.0, 31.0, 33.0, 257.0}) {
    Outcome outcome = derive(b64("pw"), b64("salt"), 2, length);
    ASSERT_TRUE(outcome.resolved);
    EXPECT_EQ(foundation::base64Decode(outcome.value)->size(), static_cast<size_t>(length));
  }
}

TEST(MarquellCryptoModule, RejectsWithTheThreeForms) {
  struct Case {
    const char* name;
    std::optional<std::string> password, salt;
    double iterations, keyLength;
    std::string code, message;
  };
  const std::string base64Message = "password or salt is not valid base64";
  // The first case has both bad base64 and keyLength 0 yet expects the base64 message, so the
  // base64 check must come before the keyLength check.
  const Case cases[] = {
      {"line break in password, keyLength 0", "cGFz\nc3dk", b64("salt"), 1, 0, "bad_input", base64Message},
      {"space in salt", b64("pw"), "c2Fs dA==", 1, 32, "bad_input", base64Message},
      {"bad padding", "cGFzc3dk=", b64("salt"), 1, 32, "bad_input", base64Message},
      {"non-alphabet character", b64("pw"), "c2Fs*A==", 1, 32, "bad_input", base64Message},
      {"keyLength 0", b64("pw"), b64("salt"), 1, 0, "bad_input", "keyLength must be > 0"},
      {"keyLength below 1", b64("pw"), b64("salt"), 1, 0.9, "bad_input", "keyLength must be > 0"},
      {"0 iterations", b64("pw"), b64("salt"), 0, 32, "pbkdf2_failed", "CCKeyDerivationPBKDF failed: -4300"},
      {"2^32 iterations wrap to 0", b64("pw"), b64("salt"), 4294967296.0, 32, "pbkdf2_failed",
       "CCKeyDerivationPBKDF failed: -4300"},
      {"key larger than memory", b64("pw"), b64("salt"), 1, 1e18, "pbkdf2_failed",
       "CCKeyDerivationPBKDF failed: -4302"},
      {"negative key length wraps", b64("pw"), b64("salt"), 1, -1, "pbkdf2_failed",
       "CCKeyDerivationPBKDF failed: -4302"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = derive(c.password, c.salt, c.iterations, c.keyLength);
    EXPECT_FALSE(outcome.resolved);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.message, c.message);
    // None of these rejections passes an Error object.
    EXPECT_FALSE(outcome.hadError);
  }
}

TEST(MarquellCryptoModule, IsKnownToJavaScriptByItsClassName) {
  const rn::RCTModuleClass* moduleClass = rn::RCTFindModuleClass("MarquellCryptoModule");
  ASSERT_NE(moduleClass, nullptr);
  // The method looked up by name on the registered class must exist.
  const rn::RCTMethodInfo* method = moduleClass->method("pbkdf2Sha256");
  ASSERT_NE(method, nullptr);
  EXPECT_TRUE(method->isPromise);
  ASSERT_EQ(method->args.size(), 4u);
  // Iterations and keyLength are not nullable, which matches the JavaScript check that null
  // iterations throws a TypeError.
  EXPECT_FALSE(method->args[2].nullable);  // iterations
  EXPECT_FALSE(method->args[3].nullable);  // keyLength
  EXPECT_FALSE(moduleClass->isEventEmitter);
}

}  // namespace

// ---- from JavaScript, through the host ----


namespace {

// Runs the module from a JavaScript bundle in a separate host process. Each check prints "ok " or
// "FAIL " and a line, and "DONE" marks the end.
TEST(MarquellCryptoModule, WorksFromJavaScript) {
  mqtest::TempDir dir;
  mqtest::makeBundle(dir.path(), R"JS(
const C = NativeModules.MarquellCryptoModule;
function check(name, cond, detail) { console.log((cond ? 'ok ' : 'FAIL ') + name + (cond ? '' : ': ' + detail)); }
async function main() {
  const key = await C.pbkdf2Sha256(btoa('passwd'), btoa('salt'), 1, 64);
  check('vector', key === 'VawEblbjCJ/sFpHCJUS2BflBhSFt3gRl5oudV8INrLxJypzM8Xm2RZkWZLOdd+8xfHG4RbHjC9UJESBB06GXgw==', key);
  const empty = await C.pbkdf2Sha256(null, '', 1, 32);
  check('null password', empty === '984LZT0tcqQQjPWr6RL/3Xd2Ftu7J6cOggTzri0Pb60=', empty);
  try { await C.pbkdf2Sha256('cGFz\nc3dk', 'c2FsdA==', 1, 0); check('base64', false, 'resolved'); }
  catch (e) { check('base64', e.code === 'bad_input' && e.message === 'password or salt is not valid base64', e.code + ' ' + e.message); }
  try { await C.pbkdf2Sha256('', '', 0, 32); check('iterations', false, 'resolved'); }
  catch (e) { check('iterations', e.code === 'pbkdf2_failed' && e.message === 'CCKeyDerivationPBKDF failed: -4300', e.code + ' ' + e.message); }
  let threw = false;
  try { C.pbkdf2Sha256('', '', null, 32); } catch (e) { threw = e instanceof TypeError; }
  check('null iterations', threw, 'no TypeError');
}
AppRegistry.registerComponent('Marquell', () => () => { main().then(() => console.log('DONE'), (e) => console.log('FAIL main ' + e)); return null; });
)JS");
  mqtest::HostProcess host(dir.path());
  // Waits up to 60 seconds for the bundle to finish; the transcript is printed on failure.
  ASSERT_TRUE(host.waitForLine("DONE", 60)) << host.transcript();
  size_t ok = 0;
  for (const auto& line : host.stdoutLines()) {
    // rfind with position 0 only matches at the start, so this fails on any line that begins with
    // "FAIL".
    EXPECT_EQ(line.rfind("FAIL", 0), std::string::npos) << line;
    ok += line.rfind("ok ", 0) == 0;
  }
  // Five checks in the bundle: vector, null password, base64, iterations and null iterations.
  EXPECT_EQ(ok, 5u) << host.transcript();
}

}  // namespace
