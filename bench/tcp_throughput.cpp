// TLS throughput of the host's TCP module against peers measured in the same
// run, and a load check of many concurrent connections.
//
//  1. A loopback TLS server streams 256 MiB to one client:
//     - the host: a JavaScript listener receiving "onTcpData" events;
//     - Node.js: tls.connect with a 'data' listener counting bytes (the peer to beat);
//     - a plain OpenSSL read loop in C++ (the limit).
//  2. 500 concurrent TLS connections through the host: the server sends each
//     1 MiB, JavaScript writes every chunk straight back, and the server checks
//     what returns by SHA-256.
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <mutex>
#include <string>
#include <vector>

#include "MarquellTcpModule.h"
#include "support/BenchSupport.h"
#include "support/HostProcess.h"
#include "support/TcpTestServer.h"
#include "support/TestTls.h"

using Clock = std::chrono::steady_clock;

namespace {

// 256 MiB, i.e. 268,435,456 bytes; StreamServer sends it as 256 blocks of 1 MiB.
constexpr size_t kStreamBytes = 256ull << 20;
constexpr int kConnections = 500;
// Per connection; with 500 connections that is 500 MiB each way.
constexpr size_t kEchoBytes = 1ull << 20;
constexpr int kRounds = 3;

// The host binary measured; MQ_BENCH_HOST names another build to compare.
std::string benchHost() {
  const char* other = std::getenv("MQ_BENCH_HOST");
  // An empty variable counts as unset.
  return other && *other ? other : mqtest::hostPath();
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// User and system CPU seconds a process has used so far, from /proc.
double processCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The process name in parentheses may contain spaces or ')', so the last ')' is searched for;
  // the fields after ") " start with field 3, the state.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  double ticks = 0;
  // Fields 14 and 15 are utime and stime in clock ticks. A missing /proc entry gives an empty
  // string and an answer of 0.
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A run's wall time and the CPU time the client spent on it.
struct Run {
  // Zero means not measured; the best-of functions in main skip zeros.
  double seconds = 0;
  double cpu = 0;
};
// For example 256 MiB in 2 s gives 128 MiB/s.
double mibPerSecond(size_t bytes, double secs) { return bytes / double(1 << 20) / secs; }

// A streaming server: after the handshake it writes kStreamBytes and closes.
// The time of the latest accept is the start of a measurement.
struct StreamServer {
  std::mutex mutex;
  Clock::time_point acceptedAt;
  std::unique_ptr<mqtest::TcpTestServer> server;

  explicit StreamServer(std::shared_ptr<SSL_CTX> ctx) {
    server = std::make_unique<mqtest::TcpTestServer>([this, ctx](mqtest::TcpTestConnection& c) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        // Taken before the handshake, so the TLS handshake counts as part of the measured time.
        acceptedAt = Clock::now();
      }
      if (!c.acceptTls(ctx.get())) return;
      std::vector<uint8_t> block(1 << 20);
      // The block is filled once from its indexes and the same bytes are sent every time.
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
      // kStreamBytes is an exact multiple of the block size, so exactly kStreamBytes are written.
      for (size_t sent = 0; sent < kStreamBytes; sent += block.size())
        if (!c.writeAll(block.data(), block.size())) return;
      // Wait for the client to close so no byte is cut off by our close.
      while (!c.readSome().empty()) {
      }
    });
  }
  // main builds a fresh StreamServer for each measurement, so the latest accept is the one of the
  // run being measured.
  Clock::time_point started() {
    std::lock_guard<std::mutex> lock(mutex);
    return acceptedAt;
  }
};

// ---- the host ----

Run measureHost(StreamServer& server) {
  // onTcpData carries base64; every 4 characters stand for 3 bytes, less the padding: "AAE=" is 4
  // / 4 * 3 - 1 = 2 bytes. `done` makes DONE print and close run only once.
  std::string js = R"JS(
const T = NativeModules.MarquellTcpModule;
const events = new NativeEventEmitter(T);
const total = TOTAL;
let bytes = 0, done = false;
events.addListener('onTcpData', (e) => {
  const s = e.data;
  bytes += s.length / 4 * 3 - (s.endsWith('==') ? 2 : s.endsWith('=') ? 1 : 0);
  if (!done && bytes >= total) { done = true; console.log('DONE ' + bytes); T.close('s'); }
});
events.addListener('onTcpError', (e) => console.log('ERROR ' + e.error));
AppRegistry.registerComponent('Marquell', () => () => {
  T.connect('s', 'localhost', PORT, true).then(() => console.log('CONNECTED'), (e) => console.log('FAIL ' + e.message));
  return null;
});
)JS";
  // Each placeholder occurs once in the script, so replacing the first occurrence is enough.
  js.replace(js.find("TOTAL"), 5, std::to_string(kStreamBytes));
  js.replace(js.find("PORT"), 4, std::to_string(server.server->port()));
  mqtest::TempDir dir;
  mqtest::makeBundle(dir.path(), js);
  mqtest::HostProcess::Options options;
  options.binary = benchHost();
  // Points the host's OpenSSL at the test CA, so it accepts the loopback server's certificate.
  options.env["SSL_CERT_FILE"] = mqtest::trustedTestCaBundlePath();
  mqtest::HostProcess host(dir.path(), options);
  // CPU from the connection on: the start-up of the host is not the stream's.
  double cpuAtConnect = host.waitForLine("CONNECTED", 60) ? processCpuSeconds(host.pid()) : 0;
  if (!host.waitForLine("DONE ", 300)) {
    std::fprintf(stderr, "host run failed:\n%s\n", host.transcript().c_str());
    // A zero Run, which bestRun ignores.
    return {};
  }
  Run run;
  // The end is when the DONE line reaches this process, so the log pipe's delay is included.
  run.seconds = seconds(Clock::now() - server.started());
  run.cpu = processCpuSeconds(host.pid()) - cpuAtConnect;
  return run;
}

// ---- the module without JavaScript ----

// The same stream through MarquellTcpModule in this process, its events going
// to a sink that counts them: the native part of the host's path alone.
double measureModuleNative(StreamServer& server) {
  struct CountingSink : rn::RCTEventSink {
    std::mutex mutex;
    std::condition_variable cv;
    size_t bytes = 0;
    void emit(const std::string& name, const foundation::Value& body) override {
      if (name != "onTcpData") return;
      const std::string& s = body["data"].asString();
      // The same padding rule as the JavaScript listener, with guards for strings shorter than two
      // characters.
      size_t n = s.size() / 4 * 3 - (s.size() >= 2 && s[s.size() - 2] == '=' ? 2 : (!s.empty() && s.back() == '=' ? 1 : 0));
      // emit is called from the module's threads, so the count is updated under the mutex the
      // waiter uses.
      std::lock_guard<std::mutex> lock(mutex);
      bytes += n;
      cv.notify_all();
    }
  };
  auto sink = std::make_shared<CountingSink>();
  auto module = std::make_shared<MarquellTcpModule>();
  module->setEventSink(sink);
  module->addListener("onTcpData");
  // A failed connect is only logged; the wait below then times out after 120 s and the run answers
  // 0.
  module->connect("s", "localhost", server.server->port(), true, [](const foundation::Value&) {},
                  [](const std::string&, const std::string& m, const std::optional<foundation::Error>&) {
                    std::fprintf(stderr, "connect failed: %s\n", m.c_str());
                  });
  std::unique_lock<std::mutex> lock(sink->mutex);
  // On timeout the unique_lock releases the mutex when the function returns.
  if (!sink->cv.wait_for(lock, std::chrono::seconds(120), [&] { return sink->bytes >= kStreamBytes; })) return 0;
  double secs = seconds(Clock::now() - server.started());
  // Released before close, since emit takes the same mutex.
  lock.unlock();
  module->close("s");
  return secs;
}

// ---- Node.js ----

Run measureNode(StreamServer& server, const std::string& dir) {
  // Rewritten in the shared directory on every round.
  std::string script = dir + "/client.js";
  std::ofstream(script) << R"JS(
const tls = require('tls');
const fs = require('fs');
const [port, ca, total] = process.argv.slice(2);
let bytes = 0, base = null;
// CPU from the connection on, as for the host.
const socket = tls.connect({ host: 'localhost', port: Number(port), ca: fs.readFileSync(ca) },
                           () => { base = process.cpuUsage(); });
socket.on('data', (chunk) => {
  bytes += chunk.length;
  if (bytes >= Number(total)) {
    const used = process.cpuUsage(base);
    console.log('DONE ' + bytes + ' ' + (used.user + used.system) / 1e6);
    socket.destroy();
  }
});
socket.on('error', (e) => console.log('ERROR ' + e.message));
)JS";
  std::string command = "node " + script + " " + std::to_string(server.server->port()) + " " +
                        mqtest::trustedTestCaBundlePath() + " " + std::to_string(kStreamBytes);
  FILE* out = popen(command.c_str(), "r");
  // A failed popen, or a Node run that ends without DONE, gives a zero Run.
  if (!out) return {};
  char line[256];
  Run run;
  while (std::fgets(line, sizeof line, out)) {
    // Other lines (errors) go to stderr; reading stops at the first DONE.
    if (std::strncmp(line, "DONE ", 5) == 0) {
      run.seconds = seconds(Clock::now() - server.started());
      // The CPU figure is the third field, after the byte count: "DONE 268435456 1.25" gives 1.25
      // s.
      const char* cpu = std::strchr(line + 5, ' ');
      run.cpu = cpu ? std::atof(cpu + 1) : 0;
      break;
    }
    std::fprintf(stderr, "node: %s", line);
  }
  pclose(out);
  return run;
}

// ---- plain OpenSSL ----

double measureOpenSsl(StreamServer& server) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(ctx, mqtest::trustedTestCaBundlePath().c_str(), nullptr);
  // The server certificate must verify against the test CA, as for the host and Node.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server.server->port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 0;
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  // Sends SNI and checks that the certificate names localhost.
  SSL_set_tlsext_host_name(ssl, "localhost");
  SSL_set1_host(ssl, "localhost");
  double secs = 0;
  if (SSL_connect(ssl) == 1) {
    std::vector<char> buffer(64 * 1024);
    size_t bytes = 0;
    // An error or an early close ends the loop short of kStreamBytes, and the run then answers 0.
    while (bytes < kStreamBytes) {
      int n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
      if (n <= 0) break;
      bytes += static_cast<size_t>(n);
    }
    if (bytes >= kStreamBytes) secs = seconds(Clock::now() - server.started());
  }
  SSL_free(ssl);
  close(fd);
  SSL_CTX_free(ctx);
  return secs;
}

// ---- 500 concurrent echoes ----

void runConcurrentEcho(const std::shared_ptr<SSL_CTX>& ctx) {
  // Shared with the server's handler threads and guarded by `mutex`; `seed` gives each connection
  // its own data.
  std::mutex mutex;
  std::condition_variable cv;
  int finished = 0, matched = 0;
  size_t bytesBack = 0;
  std::atomic<int> seed{1};
  mqtest::TcpTestServer server(
      [&](mqtest::TcpTestConnection& c) {
        timeval timeout{60, 0};
        // A 60 s receive timeout, so a connection whose echo stalls still reaches the count below.
        setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        bool ok = false;
        std::string back;
        if (c.acceptTls(ctx.get())) {
          std::string data(kEchoBytes, '\0');
          // The `| 1` keeps the xorshift state nonzero; from zero it would stay zero.
          uint32_t x = static_cast<uint32_t>(seed.fetch_add(1)) * 2654435761u | 1;
          for (auto& ch : data) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            ch = static_cast<char>(x);
          }
          unsigned char sent[SHA256_DIGEST_LENGTH], got[SHA256_DIGEST_LENGTH];
          SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), sent);
          if (c.writeAll(data)) {
            back = c.readExactly(kEchoBytes);
            SHA256(reinterpret_cast<const unsigned char*>(back.data()), back.size(), got);
            // A short echo fails even though a hash is computed over what did arrive.
            ok = back.size() == kEchoBytes && std::memcmp(sent, got, sizeof sent) == 0;
          }
        }
        // Every connection is counted as finished, matched or not, so the waiter wakes once all of
        // them have ended.
        std::lock_guard<std::mutex> lock(mutex);
        ++finished;
        matched += ok ? 1 : 0;
        bytesBack += back.size();
        cv.notify_all();
      },
      1024);

  // Every chunk received is written back unchanged on the same connection, still as base64.
  std::string js = R"JS(
const T = NativeModules.MarquellTcpModule;
const events = new NativeEventEmitter(T);
let connected = 0, failed = 0;
events.addListener('onTcpData', (e) => { T.write(e.id, e.data).catch((err) => console.log('WRITE ' + err.code)); });
events.addListener('onTcpError', (e) => {});
AppRegistry.registerComponent('Marquell', () => () => {
  for (let i = 0; i < COUNT; ++i)
    T.connect('c' + i, 'localhost', PORT, true).then(() => { if (++connected === COUNT) console.log('CONNECTED'); },
                                                     (e) => console.log('FAIL ' + e.message));
  return null;
});
)JS";
  // COUNT occurs twice (the loop bound and the CONNECTED check); each find takes the first one
  // still left.
  js.replace(js.find("COUNT"), 5, std::to_string(kConnections));
  js.replace(js.find("COUNT"), 5, std::to_string(kConnections));
  js.replace(js.find("PORT"), 4, std::to_string(server.port()));
  mqtest::TempDir dir;
  mqtest::makeBundle(dir.path(), js);
  mqtest::HostProcess::Options options;
  options.binary = benchHost();
  options.env["SSL_CERT_FILE"] = mqtest::trustedTestCaBundlePath();
  // Taken before the host starts, so the time includes its start-up and all handshakes.
  Clock::time_point start = Clock::now();
  mqtest::HostProcess host(dir.path(), options);
  {
    std::unique_lock<std::mutex> lock(mutex);
    // After 300 s the wait gives up and the report shows how many finished.
    cv.wait_for(lock, std::chrono::seconds(300), [&] { return finished == kConnections; });
  }
  double secs = seconds(Clock::now() - start);
  // Held while printing, so the counters cannot move under the report.
  std::lock_guard<std::mutex> lock(mutex);
  std::printf("concurrent echo: %d connections x 1 MiB over TLS through JavaScript\n", kConnections);
  std::printf("  finished %d, SHA-256 matched %d, bytes back %zu of %zu, lost %zu\n", finished, matched, bytesBack,
              kConnections * kEchoBytes, kConnections * kEchoBytes - bytesBack);
  std::printf("  time %.2f s (host start, %d handshakes, %.0f MiB each way)\n", secs, kConnections,
              kConnections * kEchoBytes / double(1 << 20));
  if (finished != kConnections) std::printf("  host transcript:\n%s\n", host.transcript().c_str());
}

// MQ_BENCH_ONLY (a comma-separated list of "native", "host", "node",
// "openssl", "echo") selects the parts to run, e.g. to profile one of them.
bool selected(const char* part) { return mqtest::benchPartSelected(part); }

}  // namespace

int main() {
  const auto& ca = mqtest::trustedTestCa();
  // One server context for every measurement, with a certificate from the test CA that the clients
  // are told to trust.
  auto ctx = mqtest::makeServerTlsContext(ca.issue());
  // Holds Node's script across all rounds.
  mqtest::TempDir dir;

  std::printf("TLS stream of %zu MiB from a loopback server (time from accept to the last byte, best of %d)\n",
              kStreamBytes >> 20, kRounds);
  double limit = 0, native = 0;
  Run host, node;
  // Failed runs answer 0 and are ignored.
  auto best = [](double& into, double s) {
    if (s > 0 && (into == 0 || s < into)) into = s;
  };
  // Best wall time and best CPU are kept separately, so they may come from different rounds.
  auto bestRun = [](Run& into, const Run& r) {
    if (r.seconds > 0 && (into.seconds == 0 || r.seconds < into.seconds)) into.seconds = r.seconds;
    if (r.cpu > 0 && (into.cpu == 0 || r.cpu < into.cpu)) into.cpu = r.cpu;
  };
  // The peers take turns within each round, so a burst of load elsewhere on
  // the machine does not fall on one of them alone.
  for (int round = 0; round < kRounds; ++round) {
    if (selected("native")) {
      StreamServer server(ctx);
      best(native, measureModuleNative(server));
    }
    if (selected("host")) {
      StreamServer server(ctx);
      bestRun(host, measureHost(server));
    }
    if (selected("node")) {
      StreamServer server(ctx);
      bestRun(node, measureNode(server, dir.path()));
    }
    if (selected("openssl")) {
      StreamServer server(ctx);
      best(limit, measureOpenSsl(server));
    }
  }
  // 0 for a part that never succeeded; the ratios below are printed only when their divisor is
  // nonzero.
  auto rate = [](double s) { return s > 0 ? mibPerSecond(kStreamBytes, s) : 0.0; };
  double mib = kStreamBytes / double(1 << 20);
  // CPU per MiB: 0.5 s of CPU over 256 MiB gives 1.95 ms/MiB.
  std::printf("  host (onTcpData in JavaScript): %8.1f MiB/s  (%.2f s, CPU %.2f s, %.2f ms/MiB)\n", rate(host.seconds),
              host.seconds, host.cpu, host.cpu * 1000 / mib);
  std::printf("  module to a native event sink:  %8.1f MiB/s  (%.2f s)  (the host without JavaScript)\n",
              rate(native), native);
  std::printf("  Node.js tls 'data' listener:    %8.1f MiB/s  (%.2f s, CPU %.2f s, %.2f ms/MiB)\n", rate(node.seconds),
              node.seconds, node.cpu, node.cpu * 1000 / mib);
  std::printf("  plain OpenSSL read loop:        %8.1f MiB/s  (%.2f s)\n", rate(limit), limit);
  if (rate(node.seconds) > 0)
    std::printf("  ratio host/Node:  %.2f  (goal >= 1.1)\n", rate(host.seconds) / rate(node.seconds));
  // Both clients move the same bytes, so the CPU ratio equals the CPU-per-byte ratio.
  if (node.cpu > 0) std::printf("  CPU per byte host/Node: %.2f  (goal <= 1.3)\n", host.cpu / node.cpu);
  if (rate(limit) > 0) std::printf("  ratio host/limit: %.2f  (goal >= 0.5)\n", rate(host.seconds) / rate(limit));
  // Flushed so the stream results show up before the long echo test starts.
  std::fflush(stdout);

  if (selected("echo")) runConcurrentEcho(ctx);
  return 0;
}
