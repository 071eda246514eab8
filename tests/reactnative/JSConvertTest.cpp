/*
 * Tests the conversions between native values and JavaScriptCore values: UTF-8 strings in both
 * directions including malformed input, round trips of foundation::Value, and dictionaries whose
 * keys such as __proto__ or inherited method names must become own properties. On a bare context,
 * each dictionary built by rn::valueToJS is compared with what JSON.parse builds, using the diff
 * script. Accessors and read-only properties are planted on Object.prototype, so a key set by
 * plain assignment would show up. The last test repeats the comparison through a whole JSRuntime,
 * where dictionaries arrive as event bodies, as column batches and as promise results, and
 * JavaScript reports back through a registered native module.
 */
#include <JavaScriptCore/JavaScript.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>

#include "reactnative/JSConvert.h"
#include "reactnative/JSRuntime.h"
#include "reactnative/RCTBridgeModule.h"
#include "reactnative/RCTEventColumns.h"

namespace {

// Tells what differs between two JavaScript values, "" when nothing: types,
// values, prototypes, own keys in order and their descriptors, all the way down.
constexpr const char* kDiffFunction = R"JS(
function diff(a, b, path) {
  path = path || '$';
  if (typeof a !== typeof b) return path + ': ' + typeof a + ' vs ' + typeof b;
  if (a === null || b === null || typeof a !== 'object') return Object.is(a, b) ? '' : path + ': ' + a + ' vs ' + b;
  if (Array.isArray(a) !== Array.isArray(b)) return path + ': array vs object';
  if (Object.getPrototypeOf(a) !== Object.getPrototypeOf(b)) return path + ': another prototype';
  const ka = Reflect.ownKeys(a), kb = Reflect.ownKeys(b);
  if (JSON.stringify(ka) !== JSON.stringify(kb)) return path + ': keys ' + JSON.stringify(ka) + ' vs ' + JSON.stringify(kb);
  for (const k of ka) {
    const da = Object.getOwnPropertyDescriptor(a, k), db = Object.getOwnPropertyDescriptor(b, k);
    for (const f of ['writable', 'enumerable', 'configurable', 'get', 'set'])
      if (da[f] !== db[f]) return path + '.' + k + ': ' + f + ' differs';
    const d = diff(da.value, db.value, path + '.' + k);
    if (d) return d;
  }
  return '';
}
)JS";

// Dictionaries with keys that assignment would not make own properties.
const char* const kDictionaries[] = {
    R"({"__proto__":{"x":1},"a":2})",
    R"({"a":1,"__proto__":null,"b":[{"__proto__":[1,2]}]})",
    R"({"constructor":"c","toString":"t","hasOwnProperty":1,"valueOf":null,"__defineGetter__":true,"isPrototypeOf":{}})",
    R"({"b":1,"2":"two","1":"one","a":{"10":0,"9":0,"__proto__":"p"}})",
    R"({"trap":1,"fixed":2,"plain":3})",
    R"([{"__proto__":1},{"__proto__":{"__proto__":{}}}])",
};

// Puts an accessor and a read-only property on Object.prototype, which
// assignment would run or leave alone.
constexpr const char* kPrototypeTraps = R"JS(
Object.defineProperty(Object.prototype, 'trap', {get() { return 'inherited'; }, set(v) { globalThis.trapped = v; }, configurable: true});
Object.defineProperty(Object.prototype, 'fixed', {value: 'inherited', writable: false, configurable: true});
)JS";

// Gives each test a fresh global context, so properties one test defines on Object.prototype never
// reach the next; TearDown releases it.
class JSConvertTest : public ::testing::Test {
 protected:
  void SetUp() override { ctx = JSGlobalContextCreate(nullptr); }
  void TearDown() override { JSGlobalContextRelease(ctx); }
  JSGlobalContextRef ctx = nullptr;
};

}  // namespace

TEST_F(JSConvertTest, StringsRoundTripWhereverANonAsciiCharacterFalls) {
  // Long ASCII runs take the vector path; a multi-byte character at every
  // offset around a 16-byte block sends the rest down the decoding path.
  for (const std::string insert : {"é", "€", "😀"}) {
    // Insert positions 0 to 39 in a 40-byte run put the character at every offset of the first two
    // 16-byte blocks and into the third; for at = 15 a three-byte € fills bytes 15 to 17 and so
    // straddles the first block boundary.
    for (size_t at = 0; at < 40; ++at) {
      std::string text(40, 'a');
      text.insert(at, insert);
      JSStringRef s = rn::makeJSString(text);
      // The offset is streamed into the failure message, so a mismatch names the insertion point.
      EXPECT_EQ(rn::jsStringToUtf8(s), text) << at;
      JSStringRelease(s);
    }
  }
}

TEST_F(JSConvertTest, MalformedUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},        // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},        // cut short
  };
  // Each case expects one U+FFFD (EF BF BD) per rejected byte: the overlong C0 AF gives two, the
  // encoded surrogate gives three, and the truncated E2 82 gives two, so replacement is byte by
  // byte, not one per broken sequence.
  for (const auto& c : cases) {
    JSStringRef s = rn::makeJSString(c.in);
    EXPECT_EQ(rn::jsStringToUtf8(s), c.out);
    JSStringRelease(s);
  }
}

TEST_F(JSConvertTest, ValuesKeepTypesAndKeyOrder) {
  // The keys are out of alphabetical order and include an explicit null and an undefined, the
  // default-constructed Value under "u".
  auto v = foundation::Value::object({{"z", 1}, {"a", foundation::Value::array({true, nullptr, "x"})},
                                      {"n", foundation::Value::null()}, {"u", foundation::Value()}});
  foundation::Value back = rn::jsToValue(ctx, rn::valueToJS(ctx, v));
  // toJson prints the undefined "u" as null, so only the next check tells undefined from null
  // after the round trip.
  EXPECT_EQ(back.toJson(), R"({"z":1,"a":[true,null,"x"],"n":null,"u":null})");
  EXPECT_TRUE(back["u"].isUndefined());
}

namespace {

std::string evaluate(JSContextRef ctx, const std::string& script) {
  JSStringRef source = JSStringCreateWithUTF8CString(script.c_str());
  JSValueRef exception = nullptr;
  JSValueRef result = JSEvaluateScript(ctx, source, nullptr, nullptr, 1, &exception);
  JSStringRelease(source);
  if (exception) return "threw " + rn::describeException(ctx, exception);
  // The completion value goes through JavaScript's ToString, so diff's empty result comes back as
  // the empty string.
  JSStringRef text = JSValueToStringCopy(ctx, result, nullptr);
  std::string out = rn::jsStringToUtf8(text);
  JSStringRelease(text);
  return out;
}

}  // namespace

TEST_F(JSConvertTest, DictionariesArriveAsJsonParseBuildsThem) {
  // Defines diff and installs the prototype traps in this context; the trailing 'ready' literal is
  // the completion value, so any exception shows as a mismatch here.
  ASSERT_EQ(evaluate(ctx, std::string(kDiffFunction) + kPrototypeTraps + "'ready'"), "ready");
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  // One JSStringRef for the global name is reused for every dictionary and released after the
  // loop.
  JSStringRef name = JSStringCreateWithUTF8CString("built");
  for (const char* json : kDictionaries) {
    // Labels every failure inside this iteration with the JSON text.
    SCOPED_TRACE(json);
    auto value = foundation::Value::fromJson(json);
    ASSERT_TRUE(value);
    JSValueRef built = rn::valueToJS(ctx, *value);
    ASSERT_NE(built, nullptr);
    // Published as globalThis.built so the scripts below can reach it; each iteration overwrites
    // it.
    JSObjectSetProperty(ctx, global, name, built, kJSPropertyAttributeNone, nullptr);
    // Serialising the text as a Value string makes a JavaScript string literal of it, e.g. {"a":1}
    // becomes "{\"a\":1}", so JSON.parse receives exactly the same text.
    std::string parse = "JSON.parse(" + foundation::Value(std::string(json)).toJson() + ")";
    // JSON.parse defines every key as an own data property, so a __proto__ key that had set the
    // prototype instead would show as another prototype here.
    EXPECT_EQ(evaluate(ctx, "diff(built, " + parse + ")"), "");
    // A second, coarser check: both objects must serialise to the same text.
    EXPECT_EQ(evaluate(ctx, "JSON.stringify(built)"), evaluate(ctx, "JSON.stringify(" + parse + ")"));
  }
  JSStringRelease(name);
  // The trap setter stores into globalThis.trapped, so it stays undefined only if no conversion
  // assigned the "trap" key through the prototype chain.
  EXPECT_EQ(evaluate(ctx, "String(globalThis.trapped)"), "undefined") << "no setter of Object.prototype ran";
}

namespace {

// Resolves a promise with the dictionary of a JSON text, and takes the
// JavaScript side's report.
class CrossingProbeModule : public rn::RCTBridgeModule {
 public:
  // Resolves with the parsed JSON; unparsable text resolves with an undefined Value instead of
  // rejecting, and the reject block goes unused.
  void dictionary(std::string json, rn::RCTPromiseResolveBlock resolve, rn::RCTPromiseRejectBlock) {
    resolve(foundation::Value::fromJson(json).value_or(foundation::Value()));
  }
  // Hands the text to the promise the test registered, at most once: the pointer is cleared under
  // the lock, so a later report is dropped instead of setting a satisfied promise again.
  void report(std::string text) {
    std::lock_guard<std::mutex> lock(mutex());
    if (auto* p = reportPromise()) {
      p->set_value(std::move(text));
      reportPromise() = nullptr;
    }
  }
  // Function-local statics give one mutex and one promise slot, shared by every instance the
  // registry makes and by the test thread.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  // The slot points at a promise owned by the test's stack frame; the test fills it before asking
  // JavaScript to report, and report empties it.
  static std::promise<std::string>*& reportPromise() {
    static std::promise<std::string>* p = nullptr;
    return p;
  }
};

// Makes NativeModules.CrossingProbe expose dictionary and report to the scripts below.
rn::RCTModuleRegistrar<CrossingProbeModule> crossingRegistrar{
    "CrossingProbeModule", "CrossingProbe", false,
    {rn::RCTMethod("dictionary", &CrossingProbeModule::dictionary), rn::RCTMethod("report", &CrossingProbeModule::report)}};

}  // namespace

// Small event bodies cross as JSON, bodies with a large string are built
// value by value, batches in columns are rebuilt by the prelude, and promise
// results are built value by value: every path gives what JSON.parse gives.
TEST(JSRuntimeCrossing, DictionariesArriveAsJsonParseBuildsThemOnEveryPath) {
  // evaluateScript reports completion through a callback, so the test waits on promises instead of
  // on return values.
  auto rt = rn::JSRuntime::create();
  // Appended as a "data" field to each object body to make the large-body variants.
  const std::string large(4096, 'd');
  // The events in the order they are sent, as JSON.parse is to build them.
  std::vector<std::string> expected;
  // Only the kDictionaries entries starting with '{' are objects usable as event bodies; the array
  // entry is not sent as an event.
  for (const char* json : kDictionaries)
    if (json[0] == '{') expected.push_back(json);  // small bodies
  for (const char* json : kDictionaries) {
    if (json[0] != '{') continue;
    // The same bodies with a large string: the path for large values.
    std::string withLarge(json);
    // The field goes just before the closing brace, e.g. {"trap":1,"fixed":2,"plain":3} becomes
    // {"trap":1,"fixed":2,"plain":3,"data":"ddd…"}.
    withLarge.insert(withLarge.size() - 1, ",\"data\":\"" + large + "\"");
    expected.push_back(withLarge);
  }
  // Three rows for the column batch, whose column names include __proto__ and constructor; each
  // row's expected body is an object with those three string fields.
  const std::vector<std::vector<std::string>> rows = {{"p", "1", "c"}, {"p", "2", "c"}, {"q", "2", "d"}};
  for (const auto& row : rows)
    expected.push_back("{\"__proto__\":\"" + row[0] + "\",\"id\":\"" + row[1] + "\",\"constructor\":\"" + row[2] +
                       "\"}");

  // expected becomes a JavaScript array of string literals; the trailing comma before ] is legal
  // in an array literal and adds no element.
  std::string expectedJs = "[";
  for (const auto& json : expected) expectedJs += foundation::Value(json).toJson() + ",";
  expectedJs += "]";
  // Set by the completion callback with whether the setup script succeeded.
  std::promise<bool> ready;
  // The listener compares the i-th event it sees with JSON.parse(expected[i]), so events must
  // arrive in the order they are emitted below.
  rt->evaluateScript(std::string(kDiffFunction) + kPrototypeTraps + R"JS(
globalThis.expected = )JS" + expectedJs + R"JS(;
globalThis.results = [];
DeviceEventEmitter.addListener('crossing', (body) => {
  const i = results.length;
  results.push('event ' + i + ': ' + (diff(body, JSON.parse(expected[i])) || 'ok'));
});
)JS",
                     "crossing-setup.js", [&](bool ok) { ready.set_value(ok); });
  auto readyFuture = ready.get_future();
  // Bounded waits make a hung runtime fail the test instead of stalling it.
  ASSERT_EQ(readyFuture.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_TRUE(readyFuture.get());

  // Five of the six kDictionaries entries are objects, so smallCount ends at 5: small bodies are
  // expected[0..4] and large ones expected[5..9].
  size_t smallCount = 0;
  for (const char* json : kDictionaries)
    if (json[0] == '{') {
      rt->emit("crossing", *foundation::Value::fromJson(json));
      ++smallCount;
    }
  // The large variants are parsed back from expected rather than rebuilt.
  for (size_t i = smallCount; i < 2 * smallCount; ++i) rt->emit("crossing", *foundation::Value::fromJson(expected[i]));
  // Columns are named in the order of the expected rows' keys, since diff compares own-key order.
  rn::RCTEventColumns columns({"__proto__", "id", "constructor"});
  for (const auto& row : rows) columns.addRow({row[0], row[1], row[2]});
  rt->emitColumns("crossing", std::move(columns), nullptr, 0);

  std::promise<std::string> report;
  {
    // The slot is filled under the module's mutex before any script can call report, so the report
    // cannot be dropped.
    std::lock_guard<std::mutex> lock(CrossingProbeModule::mutex());
    CrossingProbeModule::reportPromise() = &report;
  }
  // Asks the module for kDictionaries[2] (inherited method names as keys) and then [5] (the array
  // with nested __proto__ keys), compares each result with JSON.parse, then reports the results
  // and trapped as one JSON string; a rejection anywhere reports 'failed: ' instead.
  rt->evaluateScript(R"JS(
NativeModules.CrossingProbe.dictionary()JS" + foundation::Value(std::string(kDictionaries[2])).toJson() + R"JS()
  .then((v) => results.push('result: ' + (diff(v, JSON.parse()JS" +
                         foundation::Value(std::string(kDictionaries[2])).toJson() + R"JS()) || 'ok')))
  .then(() => NativeModules.CrossingProbe.dictionary()JS" + foundation::Value(std::string(kDictionaries[5])).toJson() + R"JS())
  .then((v) => results.push('result: ' + (diff(v, JSON.parse()JS" +
                         foundation::Value(std::string(kDictionaries[5])).toJson() + R"JS()) || 'ok')))
  .then(() => NativeModules.CrossingProbe.report(JSON.stringify({results, trapped: String(globalThis.trapped)})),
        (e) => NativeModules.CrossingProbe.report('failed: ' + e));
)JS",
                     "crossing-results.js");
  auto reportFuture = report.get_future();
  ASSERT_EQ(reportFuture.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // A 'failed: …' report is not JSON, so the object check below catches it.
  auto outcome = foundation::Value::fromJson(reportFuture.get());
  ASSERT_TRUE(outcome && outcome->isObject());
  std::vector<std::string> lines;
  for (const auto& line : (*outcome)["results"].asArray()) lines.push_back(line.asString());
  std::vector<std::string> wanted;
  // One "ok" line per emitted event in emission order, then one for each of the two promise
  // results.
  for (size_t i = 0; i < expected.size(); ++i) wanted.push_back("event " + std::to_string(i) + ": ok");
  wanted.push_back("result: ok");
  wanted.push_back("result: ok");
  EXPECT_EQ(lines, wanted);
  EXPECT_EQ((*outcome)["trapped"].asString(), "undefined") << "no setter of Object.prototype ran";
  rt->invalidate();
}
