// Scale: 1000 server-sent-event streams, then 1000 TCP connections, held open
// at once by the production host (JavaScript opening them through its
// modules), and by a Node.js client opening the same in the same run. For
// each: the threads of the process and its resident memory at rest, with the
// streams open, and with the connections open too, read from /proc.
//
// The host is steered through one extra TCP connection ("ctl"): the bench
// writes "sse" or "tcp" on it once the previous figure is taken.
#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/SystemLog.h"
#include "support/HostProcess.h"
#include "support/TcpTestServer.h"
#include "support/TestHttpServer.h"

namespace {

// Both counts are pasted into both scripts and also divide the RSS growth in report.
constexpr int kStreams = 1000;
constexpr int kConnections = 1000;

struct Figure {
  // -1 marks a figure that could not be read.
  long rssKb = -1;
  int threads = -1;
};

// VmRSS is read in kB, and threads are counted as the entries of /proc/<pid>/task, one per thread,
// skipping "." and "..". If the task directory cannot be opened, threads stays -1.
Figure figureOf(const std::string& pid) {
  Figure figure;
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) figure.rssKb = std::stol(line.substr(6));
  if (DIR* tasks = opendir(("/proc/" + pid + "/task").c_str())) {
    figure.threads = 0;
    while (dirent* entry = readdir(tasks))
      if (entry->d_name[0] != '.') ++figure.threads;
    closedir(tasks);
  }
  return figure;
}

// Answers every stream request with the event-stream head and one event, and
// keeps the connection open until the server goes.
class StreamServer {
 public:
  StreamServer() { start(); }
  ~StreamServer() { stop(); }
  // Both clients open their streams on this same URL.
  std::string url() const { return server_.url("/events"); }
  // Ends the streams served so far (after one client is done).
  void dropAll() {
    // The serving thread is joined before held_ is touched, because that thread appends to held_
    // while it runs. start() then serves the next client.
    stop();
    for (auto& exchange : held_) exchange->close();
    held_.clear();
    start();
  }

 private:
  void start() {
    stopping_ = false;
    thread_ = std::thread([this] {
      while (!stopping_) {
        // The 0.2 s wait bounds how long the loop takes to notice stopping_ after stop() sets it.
        auto exchange = server_.nextExchange(0.2);
        if (!exchange) continue;
        exchange->sendChunkedHead();
        exchange->sendChunk("data: open\n\n");
        // Keeping the exchange holds its stream open until dropAll closes it.
        held_.push_back(std::move(exchange));
      }
    });
  }
  void stop() {
    stopping_ = true;
    // stop() is only called after a start(), so the thread is joinable.
    thread_.join();
  }

  mqtest::TestHttpServer server_;
  std::vector<std::shared_ptr<mqtest::TestHttpServer::Exchange>> held_;  // the serving thread's while it runs
  // Atomic because the main thread writes it while the serving thread reads it.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Holds every connection open until the client closes it; the one that
// introduces itself with "ctl" becomes the control line.
class ConnectionServer {
 public:
  ConnectionServer()
      : server_(
            [this](mqtest::TcpTestConnection& c) {
              // The first line decides this connection's role: "ctl" for control, anything else
              // for a held connection.
              auto first = c.readLine();
              if (first && *first == "ctl\n") {
                {
                  std::lock_guard<std::mutex> lock(mutex_);
                  // The pointer is published under the lock, and notify_all wakes a command() that
                  // is waiting for it.
                  control_ = &c;
                  cv_.notify_all();
                }
                // Reading until an empty result keeps the control line served until the peer
                // closes it. control_ is then cleared under the lock, so command() never writes to
                // a connection whose handler has returned.
                while (!c.readSome().empty()) {
                }
                std::lock_guard<std::mutex> lock(mutex_);
                control_ = nullptr;
                return;
              }
              // Ordinary connections are held by draining them until the peer closes. If the first
              // read failed, the handler returns at once.
              while (first && !c.readSome().empty()) {
              }
            },
            2048) {}
  uint16_t port() const { return server_.port(); }
  // Waits up to 60 s for a control line, then writes the word and a newline. It returns false on
  // timeout or a failed write. The lock is held during the write, so control_ cannot be cleared
  // partway through.
  bool command(const std::string& word) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return control_ != nullptr; })) return false;
    return control_->writeAll(word + "\n");
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  mqtest::TcpTestConnection* control_ = nullptr;
  // Declared after mutex_, cv_ and control_, so it is constructed after them. The handler it
  // receives captures this and uses those members.
  mqtest::TcpTestServer server_;
};

struct Run {
  Figure atRest, withStreams, withConnections;
  // Set only once all three figures have been taken.
  bool ok = false;
};

Run runHost(StreamServer& streams, ConnectionServer& connections) {
  // The host opens ctl, writes "ctl\n" to it base64-encoded, and logs READY. An "sse" word on ctl
  // opens the streams, and STREAMS_OPEN is logged once every stream id has sent its first event. A
  // later "tcp" word opens the connections, and CONNECTIONS_OPEN is logged when all of them have
  // resolved.
  std::string js = R"JS(
const E = NativeModules.MarquellEventSourceModule, T = NativeModules.MarquellTcpModule;
const sse = new NativeEventEmitter(E), tcp = new NativeEventEmitter(T);
const STREAMS = )JS" + std::to_string(kStreams) + R"JS(, CONNECTIONS = )JS" + std::to_string(kConnections) + R"JS(;
const URL = ')JS" + streams.url() + R"JS(', PORT = )JS" + std::to_string(connections.port()) + R"JS(;
const open = new Set();
let connected = 0;
sse.addListener('onSSEEvent', (e) => {
  if (open.has(e.id)) return;
  open.add(e.id);
  if (open.size === STREAMS) console.log('STREAMS_OPEN');
});
sse.addListener('onSSEError', (e) => console.log('SSE_ERROR ' + e.error));
tcp.addListener('onTcpError', (e) => console.log('TCP_ERROR ' + e.id + ' ' + e.error));
tcp.addListener('onTcpData', (e) => {
  if (e.id !== 'ctl') return;
  const word = atob(e.data);
  if (word.includes('sse')) for (let i = 0; i < STREAMS; i++) E.connect('s' + i, URL, 'token', null);
  if (word.includes('tcp'))
    for (let i = 0; i < CONNECTIONS; i++)
      T.connect('t' + i, '127.0.0.1', PORT, false).then(
          () => { if (++connected === CONNECTIONS) console.log('CONNECTIONS_OPEN'); },
          (err) => console.log('TCP_FAIL ' + err.message));
});
AppRegistry.registerComponent('Marquell', () => () => {
  T.connect('ctl', '127.0.0.1', PORT, false).then(() => T.write('ctl', btoa('ctl\n'))).then(
      () => console.log('READY'), (err) => console.log('CTL_FAIL ' + err.message));
  return null;
});
)JS";
  mqtest::TempDir dir("bench-scale");
  mqtest::makeBundle(dir.path(), js);
  mqtest::HostProcess::Options options;
  options.binary = mqtest::hostPath();
  mqtest::HostProcess host(dir.path(), options);
  Run run;
  // The pid is taken before waiting, so every figure reads the same process.
  const std::string pid = std::to_string(host.pid());
  if (!host.waitForLine("READY", 120)) {
    std::fprintf(stderr, "the host did not start:\n%s", host.transcript().c_str());
    return run;
  }
  // At rest here means the ctl connection is already open.
  run.atRest = figureOf(pid);
  // The command is what starts the streams, so it has to be sent before waiting for STREAMS_OPEN.
  // The same holds for "tcp" below.
  if (!connections.command("sse") || !host.waitForLine("STREAMS_OPEN", 300)) {
    std::fprintf(stderr, "the host did not open its streams:\n%s", host.transcript().c_str());
    return run;
  }
  run.withStreams = figureOf(pid);
  if (!connections.command("tcp") || !host.waitForLine("CONNECTIONS_OPEN", 300)) {
    std::fprintf(stderr, "the host did not open its connections:\n%s", host.transcript().c_str());
    return run;
  }
  run.withConnections = figureOf(pid);
  run.ok = true;
  return run;
}

Run runNode(StreamServer& streams, ConnectionServer& connections) {
  mqtest::TempDir dir("bench-scale-node");
  // The Node client measures itself through /proc/self and prints "WORD rss threads" at rest, with
  // the streams and with the connections. It opens the connections only after every stream has
  // delivered data, then exits.
  std::ofstream(dir.file("client.js")) << R"JS(
const http = require('http'), net = require('net'), fs = require('fs');
const [url, port] = process.argv.slice(2);
const STREAMS = )JS" << kStreams << R"JS(, CONNECTIONS = )JS" << kConnections << R"JS(;
const figure = () => /VmRSS:\s+(\d+)/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1] + ' ' +
    fs.readdirSync('/proc/self/task').length;
console.log('REST ' + figure());
let open = 0, connected = 0;
const held = [];
for (let i = 0; i < STREAMS; i++) {
  http.get(url, {headers: {Authorization: 'Bearer token', Accept: 'text/event-stream'}}, (res) => {
    res.setEncoding('utf8');
    let first = true;
    res.on('data', () => { if (first) { first = false; if (++open === STREAMS) connect(); } });
  }).on('error', (e) => console.log('SSE_ERROR ' + e.message));
}
function connect() {
  console.log('STREAMS ' + figure());
  for (let i = 0; i < CONNECTIONS; i++) {
    const socket = net.connect(Number(port), '127.0.0.1', () => {
      if (++connected === CONNECTIONS) { console.log('CONNECTIONS ' + figure()); process.exit(0); }
    });
    socket.on('data', () => {});
    socket.on('error', (e) => console.log('TCP_ERROR ' + e.message));
    held.push(socket);
  }
}
)JS";
  Run run;
  FILE* pipe = popen(("node " + dir.file("client.js") + " " + streams.url() + " " +
                      std::to_string(connections.port()))
                         .c_str(),
                     "r");
  if (!pipe) return run;
  char buffer[512];
  int figures = 0;
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    std::istringstream in(buffer);
    std::string word;
    Figure figure;
    in >> word >> figure.rssKb >> figure.threads;
    if (word == "REST") run.atRest = figure, ++figures;
    else if (word == "STREAMS") run.withStreams = figure, ++figures;
    else if (word == "CONNECTIONS") run.withConnections = figure, ++figures;
    else std::fprintf(stderr, "node: %s", buffer);
  }
  pclose(pipe);
  // True only when all three figures arrived, whatever else node printed.
  run.ok = figures == 3;
  return run;
}

void report(const char* name, const Run& run) {
  if (!run.ok) {
    std::printf("%-5s did not finish\n", name);
    return;
  }
  // Per-item cost is the RSS growth divided by the count. For example, 40000 -> 60000 kB with 1000
  // streams gives 20.0 kB per stream.
  std::printf("%-5s threads %3d at rest, %3d with the streams, %3d with the connections too; "
              "%.1f kB per stream, %.1f kB per connection (RSS %ld -> %ld -> %ld kB)\n",
              name, run.atRest.threads, run.withStreams.threads, run.withConnections.threads,
              double(run.withStreams.rssKb - run.atRest.rssKb) / kStreams,
              double(run.withConnections.rssKb - run.withStreams.rssKb) / kConnections, run.atRest.rssKb,
              run.withStreams.rssKb, run.withConnections.rssKb);
}

}  // namespace

int main() {
  foundation::setSystemLogToStderr(false);
  std::printf("%d server-sent-event streams, then %d TCP connections, open at once (goal: host <= 32 threads, "
              "<= 20 kB per stream)\n",
              kStreams, kConnections);
  Run host, node;
  {
    // Both servers outlive both clients. Node runs first, and dropAll then closes the streams it
    // left held before the host starts opening its own.
    StreamServer streams;
    ConnectionServer connections;
    node = runNode(streams, connections);
    streams.dropAll();
    host = runHost(streams, connections);
  }
  report("host", host);
  report("node", node);
  // Success needs both runs to have taken all three figures.
  return host.ok && node.ok ? 0 : 1;
}
