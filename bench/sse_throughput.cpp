// Server-sent-event throughput: a loopback server streams 1,000,000 small
// events as fast as the client takes them. Measured end to end (request
// received to the client's last line) for the host (the production binary
// with a bundle of its own), with a JavaScript
// listener counting "onSSEEvent", and in the same run for a Node.js client
// (http.get with a minimal line parser), the peer to beat; also the module
// alone into a native sink. Each is measured once per round, taking turns,
// and its best round counts.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "MarquellEventSourceModule.h"
#include "platform/foundation/SystemLog.h"
#include "support/BenchSupport.h"
#include "support/HostProcess.h"
#include "support/TestHttpServer.h"

namespace {

constexpr int kEvents = 1000000;
constexpr int kRounds = 3;

// The host binary measured; MQ_BENCH_HOST names another build to compare.
std::string benchHost() {
  const char* other = std::getenv("MQ_BENCH_HOST");
  return other && *other ? other : mqtest::hostPath();
}

// The body as chunks of about 64 KiB, each holding whole events.
std::vector<std::string> makeBody() {
  std::vector<std::string> chunks;
  std::string chunk;
  for (int i = 0; i < kEvents; ++i) {
    chunk += "data: {\"n\":" + std::to_string(i) + "}\n\n";
    if (i % 5000 == 4999) chunk += ": keep-alive\n";  // a comment now and then, as real streams do
    if (chunk.size() >= 65536) {
      chunks.push_back(std::move(chunk));
      chunk.clear();
    }
  }
  if (!chunk.empty()) chunks.push_back(std::move(chunk));
  return chunks;
}

// Serves one request with the whole body; answers the seconds from the
// request's arrival until `finished` returns (called after the body is sent).
template <typename Finished>
double serveOnce(mqtest::TestHttpServer& server, const std::vector<std::string>& body, Finished finished) {
  auto exchange = server.nextExchange(60);
  if (!exchange) return -1;
  auto t0 = std::chrono::steady_clock::now();
  exchange->sendChunkedHead();
  for (const auto& chunk : body) exchange->sendChunk(chunk);
  exchange->endChunks();
  if (!finished()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double runHost(mqtest::TestHttpServer& server, const std::vector<std::string>& body) {
  mqtest::TempDir dir("bench-sse");
  std::string js = R"JS(
const E = NativeModules.MarquellEventSourceModule;
const emitter = new NativeEventEmitter(E);
let events = 0, pings = 0;
emitter.addListener('onSSEEvent', (e) => { if (e.type === 'ping') pings++; else events++; });
emitter.addListener('onSSEClose', (e) => { console.log('SSE_DONE ' + events + ' ' + pings + ' ' + e.reason); });
AppRegistry.registerComponent('Marquell', () => () => { E.connect('bench', ')JS" +
                   server.url("/events") + R"JS(', 'token', null); return null; });
)JS";
  mqtest::makeBundle(dir.path(), js);
  // The production binary: the bundle uses only the real module.
  mqtest::HostProcess::Options options;
  options.binary = benchHost();
  mqtest::HostProcess host(dir.path(), options);
  double seconds = serveOnce(server, body, [&] { return host.waitForLine("SSE_DONE", 300); });
  for (const auto& line : host.lines())
    if (line.rfind("SSE_DONE", 0) == 0) std::printf("host:  %s\n", line.c_str());
  return seconds;
}

// The module alone, in this process, with a native sink that counts: what
// the module and the URL layer deliver before the JavaScript bridge.
class CountingSink : public rn::RCTEventSink {
 public:
  void emit(const std::string& name, const foundation::Value&) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (name == "onSSEEvent") ++events;
    if (name == "onSSEClose") {
      closed = true;
      cv.notify_all();
    }
  }
  std::mutex mutex;
  std::condition_variable cv;
  long events = 0;
  bool closed = false;
};

double runInProcess(mqtest::TestHttpServer& server, const std::vector<std::string>& body) {
  auto module = std::make_shared<MarquellEventSourceModule>();
  auto sink = std::make_shared<CountingSink>();
  module->setEventSink(sink);
  module->addListener("onSSEEvent");
  module->connect("bench", server.url("/events"), std::string("token"), foundation::Value::null());
  double seconds = serveOnce(server, body, [&] {
    std::unique_lock<std::mutex> lock(sink->mutex);
    return sink->cv.wait_for(lock, std::chrono::seconds(300), [&] { return sink->closed; });
  });
  std::printf("in-process: %ld events (with pings)\n", sink->events);
  module->invalidate();
  return seconds;
}

// The Node.js peer: http.get with a minimal line parser.
double runNode(mqtest::TestHttpServer& server, const std::vector<std::string>& body) {
  mqtest::TempDir dir("bench-sse-node");
  std::string script = dir.file("client.js");
  std::ofstream(script) << R"JS(
const http = require('http');
let events = 0, pings = 0, rest = '', data = '', type = 'message';
function line(l) {
  if (l.length === 0) { if (data.length) { events++; data = ''; } type = 'message'; return; }
  if (l.charCodeAt(0) === 58) { pings++; return; }
  const c = l.indexOf(':');
  const name = c < 0 ? l : l.slice(0, c);
  let value = c < 0 ? '' : l.slice(c + 1);
  if (value.charCodeAt(0) === 32) value = value.slice(1);
  if (name === 'data') data += value + '\n'; else if (name === 'event') type = value;
}
http.get(process.argv[2], {headers: {Authorization: 'Bearer token', Accept: 'text/event-stream'}}, (res) => {
  res.setEncoding('utf8');
  res.on('data', (chunk) => {
    const text = rest + chunk;
    let start = 0, i;
    while ((i = text.indexOf('\n', start)) >= 0) {
      line(text.charCodeAt(i - 1) === 13 && i > start ? text.slice(start, i - 1) : text.slice(start, i));
      start = i + 1;
    }
    rest = text.slice(start);
  });
  res.on('end', () => console.log('SSE_DONE ' + events + ' ' + pings + ' stream-ended'));
});
)JS";
  // Started before the server waits for its request.
  std::string command = "node " + script + " " + server.url("/events");
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  double seconds = serveOnce(server, body, [&] {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    return output.find("SSE_DONE") != std::string::npos;
  });
  pclose(pipe);
  std::printf("node:  %s", output.c_str());
  return seconds;
}

// MQ_BENCH_ONLY (a comma-separated list of "host", "node", "module") selects
// the parts to run, e.g. to profile one of them.
bool selected(const char* part) { return mqtest::benchPartSelected(part); }

}  // namespace

int main() {
  foundation::setSystemLogToStderr(false);  // the module's close lines
  auto body = makeBody();
  size_t bytes = 0;
  for (const auto& chunk : body) bytes += chunk.size();
  std::printf("stream: %d events, %.1f MB (time from the request to the last event, best of %d)\n", kEvents,
              bytes / 1e6, kRounds);

  mqtest::TestHttpServer server;
  double hostSeconds = 0, nodeSeconds = 0, moduleSeconds = 0;
  bool failed = false;
  auto best = [&](double& into, double s) {
    if (s <= 0) failed = true;
    else if (into == 0 || s < into) into = s;
  };
  // The peers take turns within each round, so a burst of load elsewhere on
  // the machine does not fall on one of them alone.
  for (int round = 0; round < kRounds; ++round) {
    if (selected("node")) best(nodeSeconds, runNode(server, body));
    if (selected("host")) best(hostSeconds, runHost(server, body));
    if (selected("module")) best(moduleSeconds, runInProcess(server, body));
  }
  if (failed) {
    std::fprintf(stderr, "a client did not finish\n");
    return 1;
  }
  auto report = [](const char* name, double seconds) {
    if (seconds > 0) std::printf("%-28s %.3f s, %.0f events/s\n", name, seconds, kEvents / seconds);
  };
  report("host (JS listener):", hostSeconds);
  report("node (http.get):", nodeSeconds);
  report("module alone (native sink):", moduleSeconds);
  if (hostSeconds > 0 && nodeSeconds > 0)
    std::printf("ratio host/node events per second: %.2fx (goal >= 2x)\n", nodeSeconds / hostSeconds);
  return 0;
}
