// Runs the real host binary (its test build) with small bundles and reads
// what JavaScript printed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "support/HostProcess.h"

using mqtest::HostProcess;
using mqtest::TempDir;

namespace {

// Wraps test statements in an async component; each check prints "ok <name>"
// or "FAIL <name>: ...", and "DONE" ends the run.
std::string bundleWith(const std::string& body) {
  // The test body is pasted inside the async function main, so it may use await and sees props and
  // T, the test module. The component renders nothing; registering it is what starts main. "DONE"
  // is printed only when main fulfils. If the body throws, main's rejection prints "FAIL main"
  // with the stack and "DONE" never comes, so expectAllOk fails on its wait rather than counting a
  // partial run.
  return R"JS(
const T = NativeModules.MarquellTestModule;
function check(name, cond, detail) { console.log((cond ? 'ok ' : 'FAIL ') + name + (cond ? '' : ': ' + detail)); }
async function main(props) {
)JS" + body + R"JS(
}
AppRegistry.registerComponent('Marquell', () => (props) => {
  main(props).then(() => console.log('DONE'), (e) => console.log('FAIL main: ' + e + '\n' + e.stack));
  return null;
});
)JS";
}

// Passes only when the run reached "DONE", no line at all begins with "FAIL", and the count of
// lines beginning with "ok " equals expectedChecks. A check that never ran, or ran twice, fails
// too. rfind(prefix, 0) looks only at position 0, which makes it a prefix test.
void expectAllOk(HostProcess& host, size_t expectedChecks) {
  // ASSERT rather than EXPECT: without "DONE" the line checks below would judge an incomplete run.
  ASSERT_TRUE(host.waitForLine("DONE", 60)) << host.transcript();
  size_t ok = 0;
  for (const auto& l : host.lines()) {
    EXPECT_EQ(l.rfind("FAIL", 0), std::string::npos) << l;
    if (l.rfind("ok ", 0) == 0) ++ok;
  }
  EXPECT_EQ(ok, expectedChecks) << host.transcript();
}

}  // namespace

// Each promise outcome crosses the bridge. A nested value with mixed types and non-ASCII text
// compares equal after the round trip. resolveNothing and resolveNull stay distinct as undefined
// and null. A rejection arrives as an Error carrying the native code, settleTwice yields only its
// first value 1, and the module's constants read as plain properties.
TEST(HostE2E, PromisesSettleWithValuesNothingNullAndErrors) {
  TempDir dir;
  mqtest::makeBundle(dir.path(), bundleWith(R"JS(
    const v = await T.resolveValue({a: [1, 'two', true, null], b: 'é€😀'});
    check('value', JSON.stringify(v) === JSON.stringify({a: [1, 'two', true, null], b: 'é€😀'}), JSON.stringify(v));
    const nothing = await T.resolveNothing();
    check('undefined', nothing === undefined, String(nothing));
    const nul = await T.resolveNull();
    check('null', nul === null, String(nul));
    try { await T.rejectWith('SOME_CODE', 'it went wrong'); check('reject', false, 'resolved'); }
    catch (e) { check('reject', e instanceof Error && e.code === 'SOME_CODE' && e.message === 'it went wrong', e.code + ' ' + e.message); }
    const once = await T.settleTwice();
    check('settle once', once === 1, String(once));
    check('constants', T.answer === 42 && T.name === 'test', String(T.answer));
  )JS"));
  HostProcess host(dir.path());
  // Six: one per check call in the body above.
  expectAllOk(host, 6);
}

// From the cases, T.typed takes a string, a number, a boolean and a nullable fourth argument. Each
// bad call must throw a TypeError synchronously, naming the method and an argument. The good call
// passes undefined for the fourth, which comes back as null in the echoed array. typedCalls being
// 1 then shows that none of the six bad calls reached native code.
TEST(HostE2E, WronglyTypedCallsThrowTypeErrorAndNeverReachNative) {
  TempDir dir;
  mqtest::makeBundle(dir.path(), bundleWith(R"JS(
    const cases = [
      ['number for string', () => T.typed(1, 2, true, null)],
      ['missing number', () => T.typed('s', null, true, null)],
      ['string for bool', () => T.typed('s', 2, 'yes', null)],
      ['too few', () => T.typed('s', 2, true)],
      ['too many', () => T.typed('s', 2, true, null, 5)],
      ['object for optional string', () => T.typed('s', 2, true, {})],
    ];
    for (const [name, call] of cases) {
      let threw = null;
      try { call(); } catch (e) { threw = e; }
      check(name, threw instanceof TypeError && /MarquellTestModule\.typed/.test(threw.message) && /argument/.test(threw.message),
            String(threw));
    }
    const good = await T.typed('s', 2, false, undefined);
    check('good call', JSON.stringify(good) === '["s",2,false,null]', JSON.stringify(good));
    const calls = await T.typedCalls();
    check('native reached once', calls === 1, String(calls));
  )JS"));
  HostProcess host(dir.path());
  // Eight: the six bad cases, the good call and the count of native calls.
  expectAllOk(host, 8);
}

// An emit with no listener is dropped, so the first and last emits must not show up in seen. After
// each emit, a ping round trip and a 20 ms timer give a delivered event time to arrive before
// anything is checked, so a late "before" or "after" would still be caught.
TEST(HostE2E, EventsReachJavaScriptOnlyWhileAListenerExists) {
  TempDir dir;
  mqtest::makeBundle(dir.path(), bundleWith(R"JS(
    const seen = [];
    T.emit('before');                       // no listener: dropped
    const emitter = new NativeEventEmitter(T);
    const sub = emitter.addListener('testEvent', (e) => seen.push(e.text));
    check('observing', await T.isObserving() === true, 'not observing');
    T.emit('during');
    await T.ping();
    await new Promise((r) => setTimeout(r, 20));
    sub.remove();
    check('stopped', await T.isObserving() === false, 'still observing');
    T.emit('after');                        // dropped again
    await T.ping();
    await new Promise((r) => setTimeout(r, 20));
    check('events', JSON.stringify(seen) === '["during"]', JSON.stringify(seen));
  )JS"));
  HostProcess host(dir.path());
  expectAllOk(host, 3);
  // The warning goes to stderr, which may come in after "DONE" on stdout.
  EXPECT_TRUE(host.waitForLine("Sending `testEvent` with no listeners registered.", 30)) << host.transcript();
}

// The component runs with empty initial props. The base64 helpers encode, decode and reject
// invalid input. Callbacks run in JavaScript's order: synchronous code, then microtasks, then a
// timer, even one of 5 ms. An interval fires until it is cleared on its third tick, and
// NativeModules can be enumerated.
TEST(HostE2E, ComponentStartsWithInitialPropertiesAndEnvironmentWorks) {
  TempDir dir;
  mqtest::makeBundle(dir.path(), bundleWith(R"JS(
    check('initial props', JSON.stringify(props) === '{}', JSON.stringify(props));
    check('btoa', btoa('hello') === 'aGVsbG8=', btoa('hello'));
    check('atob', atob('aGVsbG8=') === 'hello', atob('aGVsbG8='));
    let threw = false; try { atob('!!'); } catch (e) { threw = true; }
    check('atob invalid', threw, 'no throw');
    const order = [];
    await new Promise((resolve) => {
      setTimeout(() => { order.push('timeout'); resolve(); }, 5);
      queueMicrotask(() => order.push('microtask'));
      order.push('sync');
    });
    check('order', order.join(',') === 'sync,microtask,timeout', order.join(','));
    let n = 0;
    await new Promise((resolve) => { const id = setInterval(() => { if (++n === 3) { clearInterval(id); resolve(); } }, 1); });
    check('interval', n === 3, String(n));
    check('modules listed', Object.keys(NativeModules).includes('MarquellTestModule'), Object.keys(NativeModules).join());
  )JS"));
  HostProcess host(dir.path());
  expectAllOk(host, 7);
}

// A timer that throws and a rejection nobody handles must both be reported without stopping the
// host. The 30 ms wait lets both surface, and the later resolveValue call shows the bridge still
// answers.
TEST(HostE2E, UncaughtErrorsAreReportedAndTheHostKeepsRunning) {
  TempDir dir;
  mqtest::makeBundle(dir.path(), bundleWith(R"JS(
    setTimeout(() => { throw new Error('boom in timer'); }, 0);
    Promise.reject(new Error('nobody handles me'));
    await new Promise((r) => setTimeout(r, 30));
    check('still alive', (await T.resolveValue(7)) === 7, 'dead');
  )JS"));
  HostProcess host(dir.path());
  expectAllOk(host, 1);
  // stderr is read apart from stdout: the reports may arrive after "DONE".
  EXPECT_TRUE(host.waitForLine("boom in timer")) << host.transcript();
  EXPECT_TRUE(host.waitForLine("nobody handles me")) << host.transcript();
}

// Each signal gets a fresh bundle and host. Waiting for "ready" makes the signal arrive while the
// bundle is running, not during startup. WIFEXITED is false for a process killed by a signal, so
// together with status 0 this requires the host to handle the signal and exit by itself.
TEST(HostE2E, TerminationSignalsEndTheHostCleanly) {
  for (int sig : {SIGINT, SIGTERM}) {
    TempDir dir;
    mqtest::makeBundle(dir.path(), bundleWith("console.log('ready');"));
    HostProcess host(dir.path());
    ASSERT_TRUE(host.waitForLine("ready")) << host.transcript();
    host.sendSignal(sig);
    auto status = host.waitForExit(30);
    ASSERT_TRUE(status.has_value()) << "host did not exit on signal " << sig;
    EXPECT_TRUE(WIFEXITED(*status)) << host.transcript();
    EXPECT_EQ(WEXITSTATUS(*status), 0);
  }
}

// hold resolves to JavaScript while QueueHold stays stuck on its own queue, so at SIGTERM its
// invalidation cannot finish. The host must still exit with status 0 and log that the module ran
// out of time.
TEST(HostE2E, AModuleStuckOnItsQueueDoesNotHoldTheExit) {
  TempDir dir;
  mqtest::makeBundle(dir.path(), bundleWith(R"JS(
    await NativeModules.QueueHold.hold();
    console.log('held');
  )JS"));
  HostProcess host(dir.path());
  ASSERT_TRUE(host.waitForLine("held")) << host.transcript();
  host.sendSignal(SIGTERM);
  // The wait for the stuck module is bounded; this limit only keeps a
  // hanging host from hanging the test.
  auto status = host.waitForExit(30);
  ASSERT_TRUE(status.has_value()) << "the host did not exit\n" << host.transcript();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << host.transcript();
  EXPECT_TRUE(host.hasLine("[RCTModuleRegistry] QueueHold did not finish invalidating in time")) << host.transcript();
}

// The bundle path names a directory that was never created. The host must exit on its own with a
// non-zero status and say why.
TEST(HostE2E, MissingBundleEndsWithAClearMessage) {
  TempDir dir;
  HostProcess host(dir.path() + "/nowhere");
  auto status = host.waitForExit(30);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_NE(WEXITSTATUS(*status), 0);
  EXPECT_TRUE(host.hasLine("cannot load the application bundle")) << host.transcript();
}

// Unlike the other tests, this runs the binary from hostPath() on the bundle in MQ_BUILD_DIR
// rather than on one written by the test. It must print its startup line and exit with status 0 on
// SIGINT.
TEST(HostE2E, PackagedSampleBundleStartsAndListsModules) {
  HostProcess::Options options;
  options.binary = mqtest::hostPath();
  HostProcess host(std::string(MQ_BUILD_DIR) + "/bundle", options);
  ASSERT_TRUE(host.waitForLine("Marquell started with")) << host.transcript();
  host.sendSignal(SIGINT);
  auto status = host.waitForExit(30);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << host.transcript();
}

// The URL given on the command line must reach JavaScript exactly once, by either route:
// getInitialURL or a 'url' event. Whichever comes first resolves first. A second call to arrived
// is harmless because a promise settles only once. The extra 20 ms leaves room for a duplicate to
// land in urls and fail the length check.
TEST(HostE2E, UrlArgumentsReachJavaScriptAsUrlOpenEvents) {
  TempDir dir;
  mqtest::makeBundle(dir.path(), bundleWith(R"JS(
    const L = NativeModules.LinkingManager;
    const urls = [];
    let arrived;
    const first = new Promise((r) => { arrived = r; });
    new NativeEventEmitter(L).addListener('url', (e) => { urls.push(e.url); arrived(); });
    const initial = await L.getInitialURL();
    if (initial) { urls.push(initial); arrived(); }
    await first;
    await new Promise((r) => setTimeout(r, 20));   // a second copy would show up here
    check('url', urls.length === 1 && urls[0] === 'mailto:someone@example.com?subject=hi', JSON.stringify(urls));
  )JS"));
  HostProcess::Options options;
  options.args = {"mailto:someone@example.com?subject=hi"};
  HostProcess host(dir.path(), options);
  expectAllOk(host, 1);
}

// The URL is followed by what looks like a --bundle option. The host must not read it as one, and
// the expected outcome is an exit with status 2.
TEST(HostE2E, ArgumentsAfterAUrlAreNeverOptions) {
  TempDir dir;
  mqtest::makeBundle(dir.path(), bundleWith(""));
  HostProcess::Options options;
  options.args = {"mailto:a@example.com", "--bundle", "/elsewhere"};
  HostProcess host(dir.path(), options);
  auto status = host.waitForExit(30);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2) << host.transcript();
}

// Tests limits on values crossing into native code: an array of length 2^32 - 1, an object holding
// itself, and a shared object, which is copied wherever it occurs rather than taken for a cycle.
// Also 40 levels of {a, b} pointing at one object, which would expand to 2^40 leaves, and nesting
// past 64. Wrapping 1 in 63 arrays gives 63 "[", the "1" and 63 "]", 127 characters, so lost
// nesting changes the length. Bad __mq helper calls must throw, native failures come back as coded
// rejections, and odd timer delays and listener counts leave the host alive.
TEST(HostE2E, HostileArgumentsGetErrorsAndNeverEndTheHost) {
  TempDir dir;
  mqtest::makeBundle(dir.path(), bundleWith(R"JS(
    let threw = null;
    try { T.resolveValue(new Array(2 ** 32 - 1)); } catch (e) { threw = e; }
    check('huge array', threw instanceof TypeError && /more than/.test(threw.message), String(threw));
    const typeErrorOf = (call) => { try { call(); return null; } catch (e) { return e; } };
    const cyclic = {}; cyclic.self = cyclic;
    threw = typeErrorOf(() => T.resolveValue(cyclic));
    check('cyclic', threw instanceof TypeError && /argument 0 contains itself/.test(threw.message), String(threw));
    const shared = {v: 1};
    const copied = await T.resolveValue({a: shared, b: [shared, shared]});
    check('shared copied', JSON.stringify(copied) === '{"a":{"v":1},"b":[{"v":1},{"v":1}]}', JSON.stringify(copied));
    let doubling = {}; for (let i = 0; i < 40; i++) doubling = {a: doubling, b: doubling};
    threw = typeErrorOf(() => T.resolveValue(doubling));
    check('doubling', threw instanceof TypeError && /more than \d+ values/.test(threw.message), String(threw));
    let deep = 1; for (let i = 0; i < 65; i++) deep = [deep];
    threw = typeErrorOf(() => T.resolveValue(deep));
    check('deep', threw instanceof TypeError && /deeper than 64/.test(threw.message), String(threw));
    let ok64 = 1; for (let i = 0; i < 63; i++) ok64 = [ok64];
    check('64 levels pass', JSON.stringify(await T.resolveValue(ok64)).length === 127, 'lost');
    threw = typeErrorOf(() => T.typed('s', 1, true, function () {}));
    check('function for a nullable', threw instanceof TypeError && /argument 3/.test(threw.message), String(threw));
    check('nothing called', (await T.typedCalls()) === 0, 'called');
    const helpers = [
      ['btoa(Symbol())', () => __mq.btoa(Symbol())],
      ['btoa(throwing toString)', () => __mq.btoa({toString() { throw new Error('boom'); }})],
      ['atob(Symbol())', () => __mq.atob(Symbol())],
      ['log(Symbol())', () => __mq.log('log', Symbol())],
      ['module(Symbol())', () => __mq.module(Symbol())],
      ['call(Symbol())', () => __mq.call(Symbol(), 'ping', [])],
      ['call without a list', () => __mq.call('MarquellTestModule', 'ping', 5)],
      ['setTimer(Symbol())', () => __mq.setTimer(1, Symbol())],
    ];
    for (const [what, call] of helpers) check(what, typeErrorOf(call) instanceof Error, 'no error');
    try { await NativeModules.MarquellTcpModule.connect('n', null, 80, false); check('null host', false, 'resolved'); }
    catch (e) { check('null host', e.code === 'TCP_CONNECT_FAILED', e.code + ' ' + e.message); }
    try { await NativeModules.MarquellCryptoModule.pbkdf2Sha256('', '', 1, 2 ** 31); check('key too long', false, 'resolved'); }
    catch (e) { check('key too long', e.code === 'pbkdf2_failed' && e.message === 'CCKeyDerivationPBKDF failed: -4302', e.code + ' ' + e.message); }
    const many = {}; for (let i = 0; i < 100000; i++) many['k' + i] = i;
    const back = await T.resolveValue(many);
    check('many keys', Object.keys(back).length === 100000 && back.k99999 === 99999, String(Object.keys(back).length));
    setTimeout(() => {}, Infinity);
    setTimeout(() => {}, -5);
    T.removeListeners(1e10);
    check('still alive', (await T.resolveValue(7)) === 7, 'dead');
  )JS"));
  HostProcess host(dir.path());
  // Twenty: eight single checks before the helper table, eight from the table and four after it.
  expectAllOk(host, 20);
}

// Every method of every module, with each hostile value in each argument
// position: a TypeError naming module, method and argument, thrown at once;
// the call never reaches native code, the host neither hangs nor crashes.
TEST(HostE2E, HostileArgumentsToEveryModuleMethodAreTypeErrors) {
  TempDir dir;
  // Every method listed by __mq.module(name).methods, as [method, isPromise, argCount], gets each
  // hostile value in each argument position, with the other positions filled with 'x'. A method
  // with no arguments still gets one, so count is at least 1. A returned promise gets an empty
  // catch so its rejection is not reported as unhandled. Failures are collected and the first five
  // printed. calls > 300 shows the table really ran, and typedCalls 0 shows nothing got through.
  mqtest::makeBundle(dir.path(), bundleWith(R"JS(
    const hostile = [
      ['a Symbol', () => Symbol('s')],
      ['a function', () => function () {}],
      ['a BigInt', () => 10n],
      ['a cycle', () => { const o = {}; o.self = o; return o; }],
      ['a cycle through an array', () => { const a = [1]; a.push({a}); return a; }],
      ['nesting past 64 levels', () => { let o = {}; for (let i = 0; i < 70; i++) o = {o}; return o; }],
      ['a Proxy whose ownKeys throws', () => new Proxy({}, {ownKeys() { throw new Error('no keys'); }})],
      ['a Proxy whose get throws', () => new Proxy({a: 1}, {get() { throw new Error('no get'); }})],
      ['a throwing getter', () => ({get x() { throw new Error('no x'); }})],
      ['an array too long', () => new Array(2 ** 32 - 1)],
      ['globalThis', () => globalThis],
    ];
    const wrong = [];
    let calls = 0;
    for (const name of Object.keys(NativeModules)) {
      const mod = NativeModules[name];
      if (!mod) continue;
      for (const [method, isPromise, argCount] of __mq.module(name).methods) {
        const count = Math.max(argCount, 1);
        for (let p = 0; p < count; p++) {
          for (const [what, make] of hostile) {
            const args = new Array(count).fill('x');
            args[p] = make();
            let threw = null;
            try {
              const r = mod[method](...args);
              if (r && typeof r.catch === 'function') r.catch(() => {});
            } catch (e) { threw = e; }
            calls++;
            const named = threw instanceof TypeError && threw.message.includes(name + '.' + method) &&
                          threw.message.includes('argument ' + p);
            if (!named) wrong.push(name + '.' + method + ' argument ' + p + ' ' + what + ': ' + threw);
          }
        }
      }
    }
    check('every hostile call is a TypeError', wrong.length === 0, wrong.slice(0, 5).join(' | '));
    check('the table ran', calls > 300, String(calls));
    check('nothing reached native', (await T.typedCalls()) === 0, 'called');
  )JS"));
  HostProcess host(dir.path());
  expectAllOk(host, 3);
}
