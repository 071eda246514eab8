// The real host binary runs a JavaScript bundle that speaks a short STARTTLS
// dialogue through MarquellTcpModule with a loopback server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "sanitizers/AddressSanitizer.h"
#include "support/HostProcess.h"
#include "support/ProcessMemory.h"
#include "support/TcpTestServer.h"
#include "support/TestTls.h"

namespace {

const char* kDialogue = R"JS(
const T = NativeModules.MarquellTcpModule;
const events = new NativeEventEmitter(T);
const send = (text) => T.write('mail', btoa(text));
events.addListener('onTcpError', (e) => console.log('error ' + e.id + ' ' + e.error));
events.addListener('onTcpClose', (e) => { console.log('close ' + e.id); console.log('DONE'); });
events.addListener('onTcpData', async (e) => {
  const chunk = atob(e.data);
  console.log('data ' + JSON.stringify(chunk));
  if (chunk.startsWith('220 ready')) {
    try { await T.write('mail', 'U1RB\nUlRUTFMNCg=='); console.log('bad write resolved'); }
    catch (err) { console.log('rejected ' + err.code + ' ' + err.message); }
    send('STARTTLS\r\n');
    T.startTls('mail', 'localhost').then(() => { console.log('secured'); send('a1 NOOP\r\n'); },
                                         (err) => console.log('startTls failed ' + err.code + ' ' + err.message));
  } else if (chunk.startsWith('tls:a1 NOOP')) {
    T.close('mail');
  }
});
AppRegistry.registerComponent('Marquell', () => (props) => {
  T.connect('mail', 'localhost', PORT, false).then(() => console.log('connected'),
                                                   (err) => console.log('connect failed ' + err.code + ' ' + err.message));
  return null;
});
)JS";

// The host running `js` from a bundle in `dir`, trusting the test CA.
std::unique_ptr<mqtest::HostProcess> hostTrustingTheTestCa(const mqtest::TempDir& dir, const std::string& js) {
  mqtest::makeBundle(dir.path(), js);
  mqtest::HostProcess::Options options;
  options.env["SSL_CERT_FILE"] = mqtest::trustedTestCaBundlePath();
  return std::make_unique<mqtest::HostProcess>(dir.path(), options);
}

}  // namespace

TEST(TcpEndToEnd, JavaScriptSpeaksStartTlsThroughTheHost) {
  const auto& ca = mqtest::trustedTestCa();
  // The server answers at once, so the answer may be read before or after
  // the upgrade request reaches the socket; either way it comes in clear.
  mqtest::TcpTestServer server(mqtest::TcpTestServer::startTls(mqtest::makeServerTlsContext(ca.issue())));
  std::string js = kDialogue;
  js.replace(js.find("PORT"), 4, std::to_string(server.port()));
  mqtest::TempDir dir;
  auto running = hostTrustingTheTestCa(dir, js);
  auto& host = *running;

  ASSERT_TRUE(host.waitForLine("DONE", 60)) << host.transcript();
  std::vector<std::string> expected{
      "connected",
      R"(data "220 ready\r\n")",
      "rejected TCP_INVALID_DATA Invalid base64 payload",
      R"(data "220 go ahead\r\n")",
      "secured",
      R"(data "tls:a1 NOOP\r\n")",
      "close mail",
      "DONE",
  };
  std::vector<std::string> seen;
  for (const auto& line : host.stdoutLines())
    for (const auto& e : expected)
      if (line == e) seen.push_back(line);
  EXPECT_EQ(seen, expected) << host.transcript();
  EXPECT_FALSE(host.hasLine("error mail")) << host.transcript();
}

namespace {

const char* kUpgrades = R"JS(
const T = NativeModules.MarquellTcpModule;
const events = new NativeEventEmitter(T);
const N = COUNT;
const received = {};
let waiting = null;
function check() {
  if (waiting && (received[waiting.id] || '').includes(waiting.text)) {
    const w = waiting;
    waiting = null;
    w.resolve();
  }
}
const until = (id, text) => new Promise((resolve) => { waiting = { id, text, resolve }; check(); });
events.addListener('onTcpData', (e) => { received[e.id] = (received[e.id] || '') + atob(e.data); check(); });
events.addListener('onTcpError', (e) => console.log('error ' + e.id + ' ' + e.error));

// The three ways a caller asks for TLS after the command that announces it.
const forms = {
  'right after write': async (id) => {
    T.write(id, btoa('STARTTLS\r\n'));
    return T.startTls(id, 'localhost');
  },
  'after await write': async (id) => {
    await T.write(id, btoa('STARTTLS\r\n'));
    return T.startTls(id, 'localhost');
  },
  'after the answer': async (id) => {
    T.write(id, btoa('STARTTLS\r\n'));
    await until(id, '220 go ahead\r\n');
    return T.startTls(id, 'localhost');
  },
};

async function upgrade(form, id) {
  await T.connect(id, '127.0.0.1', PORT, false);
  await until(id, '220 ready\r\n');
  const started = Date.now();
  await forms[form](id);
  const took = Date.now() - started;
  T.write(id, btoa('a1 NOOP\r\n'));
  await until(id, 'tls:a1 NOOP\r\n');
  const seen = received[id];
  delete received[id];
  T.close(id);
  if (seen !== '220 ready\r\n220 go ahead\r\ntls:a1 NOOP\r\n') throw new Error('read ' + JSON.stringify(seen));
  return took;
}

async function run() {
  for (const form of Object.keys(forms)) {
    let slowest = 0;
    for (let i = 0; i < N; i++) {
      try {
        slowest = Math.max(slowest, await upgrade(form, form + ' ' + i));
      } catch (err) {
        console.log('FAILED ' + form + ' #' + i + ': ' + (err.code || '') + ' ' + err.message);
        return;
      }
    }
    console.log('UPGRADED ' + form + ' ' + N + ' (slowest ' + slowest + ' ms)');
  }
}
AppRegistry.registerComponent('Marquell', () => () => {
  run().then(() => console.log('DONE'));
  return null;
});
)JS";

}  // namespace

// A server that answers at once: every upgrade, in each way of asking for
// it, completes without waiting for the handshake's bound, reads the answer
// in clear and what follows over TLS.
TEST(TcpEndToEnd, UpgradesNeverStallWhenTheAnswerComesAtOnce) {
  constexpr int kUpgrades = 1000;
  const auto& ca = mqtest::trustedTestCa();
  mqtest::TcpTestServer server(mqtest::TcpTestServer::startTls(mqtest::makeServerTlsContext(ca.issue())));
  std::string js = ::kUpgrades;
  js.replace(js.find("COUNT"), 5, std::to_string(kUpgrades));
  js.replace(js.find("PORT"), 4, std::to_string(server.port()));
  mqtest::TempDir dir;
  auto running = hostTrustingTheTestCa(dir, js);
  auto& host = *running;

  ASSERT_TRUE(host.waitForLine("DONE", 240)) << host.transcript();
  for (const char* form : {"right after write", "after await write", "after the answer"})
    EXPECT_TRUE(host.hasLine("UPGRADED " + std::string(form) + " " + std::to_string(kUpgrades) + " "))
        << form << "\n" << host.transcript();
}

namespace {

// A loopback port that refuses connections: bound once, then closed.
int refusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string withPorts(std::string js, const std::vector<std::pair<std::string, int>>& ports) {
  for (const auto& [name, port] : ports)
    for (size_t at; (at = js.find(name)) != std::string::npos;) js.replace(at, name.size(), std::to_string(port));
  return js;
}

}  // namespace

// Settlements and events share one ordered road into JavaScript: a greeting
// never overtakes the resolved connect it follows, and a close never
// overtakes the rejected connect before it, even while another connection
// keeps the road busy.
TEST(TcpEndToEnd, EventsNeverOvertakeTheSettlementsBeforeThem) {
  mqtest::TcpTestServer greeter([](mqtest::TcpTestConnection& c) {
    c.writeAll(std::string("* OK hello\r\n"));
    while (!c.readSome().empty()) {
    }
  });
  mqtest::TcpTestServer ticker([](mqtest::TcpTestConnection& c) {
    // One byte per write, until the client goes: a steady stream of tiny events.
    while (c.writeAll(std::string("."))) {
    }
  });
  std::string js = withPorts(R"JS(
const T = NativeModules.MarquellTcpModule;
const events = new NativeEventEmitter(T);
const N = 200;
const state = {};
let greetings = 0, refusals = 0, greetingFirst = 0, closeFirst = 0, ticks = 0, finished = false;
events.addListener('onTcpData', (e) => {
  if (e.id === 'tick') { ticks++; return; }
  greetings++;
  if (state[e.id] !== 'resolved') greetingFirst++;
  T.close(e.id);
  finish();
});
events.addListener('onTcpClose', (e) => {
  if (e.id[0] !== 'r') return;
  refusals++;
  if (state[e.id] !== 'rejected') closeFirst++;
  finish();
});
function finish() {
  if (finished || greetings < N || refusals < N) return;
  finished = true;
  T.close('tick');
  console.log('RESULT ' + greetingFirst + ' ' + closeFirst + ' ' + (ticks > 0));
}
AppRegistry.registerComponent('Marquell', () => () => {
  T.connect('tick', '127.0.0.1', TICK_PORT, false);
  for (let i = 0; i < N; i++) {
    const g = 'g' + i, r = 'r' + i;
    T.connect(g, '127.0.0.1', GREET_PORT, false).then(() => { state[g] = 'resolved'; });
    T.connect(r, '127.0.0.1', REFUSED_PORT, false).catch(() => { state[r] = 'rejected'; });
  }
  return null;
});
)JS",
                             {{"TICK_PORT", ticker.port()}, {"GREET_PORT", greeter.port()},
                              {"REFUSED_PORT", refusedPort()}});
  mqtest::TempDir dir;
  mqtest::makeBundle(dir.path(), js);
  mqtest::HostProcess host(dir.path());
  ASSERT_TRUE(host.waitForLine("RESULT", 60)) << host.transcript();
  EXPECT_TRUE(host.hasLine("RESULT 0 0 true")) << host.transcript();
}

// A peer sending far more than a blocked JavaScript takes: the connection
// stops reading once its undelivered bytes pass the high mark, so the host's
// memory stays within a bound, and every byte still arrives, in order.
TEST(TcpEndToEnd, AFloodingPeerCannotTakeTheHostsMemoryPastABound) {
  constexpr size_t kFlood = 256u << 20;
  // Far above the connection's high mark plus what JavaScriptCore and the
  // allocators keep between collections (usually 25-45 MiB, once seen near
  // 100 MiB on a loaded machine), far below what the flood would take
  // unbounded: its base64 alone, as UTF-16 strings, is about 680 MiB.
  constexpr int64_t kBound = 192ll << 20;
  std::mutex mutex;
  std::condition_variable cv;
  bool go = false;
  mqtest::TcpTestServer flooder([&](mqtest::TcpTestConnection& c) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, [&] { return go; });
    }
    std::vector<uint8_t> block(256 * 1024);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
    for (size_t sent = 0; sent < kFlood; sent += block.size())
      if (!c.writeAll(block.data(), block.size())) return;
    while (!c.readSome().empty()) {
    }
  });
  std::string js = withPorts(R"JS(
const T = NativeModules.MarquellTcpModule;
const events = new NativeEventEmitter(T);
let bytes = 0, blocked = false, corrupt = 0;
events.addListener('onTcpData', (e) => {
  if (!blocked) {
    // A listener that falls far behind: the peer keeps sending meanwhile.
    blocked = true;
    const until = Date.now() + 1500;
    while (Date.now() < until) {}
  }
  const s = e.data;
  const n = s.length / 4 * 3 - (s.endsWith('==') ? 2 : s.endsWith('=') ? 1 : 0);
  // Spot-check the byte pattern at the chunk's start.
  const first = atob(s.substring(0, 4)).charCodeAt(0);
  if (first !== ((bytes % 262144) * 7) % 256) corrupt++;
  bytes += n;
  if (bytes >= TOTAL) { console.log('DONE ' + bytes + ' ' + corrupt); T.close('flood'); }
});
AppRegistry.registerComponent('Marquell', () => () => {
  T.connect('flood', '127.0.0.1', PORT, false).then(() => console.log('CONNECTED'));
  return null;
});
)JS",
                             {{"PORT", flooder.port()}, {"TOTAL", static_cast<int>(kFlood)}});
  mqtest::TempDir dir;
  mqtest::makeBundle(dir.path(), js);
  mqtest::HostProcess host(dir.path());
  bool connected = host.waitForLine("CONNECTED", 30);
  int64_t baseline = mqtest::residentBytes(host.pid());
  {
    std::lock_guard<std::mutex> lock(mutex);
    go = true;
  }
  cv.notify_all();
  ASSERT_TRUE(connected) << host.transcript();
  ASSERT_TRUE(host.waitForLine("DONE", 120)) << host.transcript();
  int64_t peak = mqtest::peakResidentBytes(host.pid());
  EXPECT_TRUE(host.hasLine("DONE " + std::to_string(kFlood) + " 0")) << host.transcript();
  if (mqtest::residentBoundHolds()) {
    EXPECT_LT(peak - baseline, kBound) << "baseline " << baseline / 1048576 << " MiB, peak " << peak / 1048576
                                       << " MiB";
  }
}
