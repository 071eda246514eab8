// PBKDF2-HMAC-SHA256 with 600,000 iterations: through the key-derivation
// module from JavaScript (host), against Node's crypto.pbkdf2 and a direct
// OpenSSL call in the same run. Then eight derivations started at once, and
// the round trip of another module's call made while they run.
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MarquellCryptoModule.h"
#include "platform/foundation/Base64.h"
#include "support/HostProcess.h"

namespace {

constexpr int kIterations = 600000;
// Each peer gets kRuns timings per round over kRounds rounds, so best() picks from 9 samples.
constexpr int kRuns = 3;
constexpr int kRounds = 3;
// The password and salt are pasted into JavaScript string literals for both Node and the host, so
// they must hold no quote or backslash, and btoa needs Latin-1 text.
const std::string kPassword = "correct horse battery staple";
const std::string kSalt = "0123456789abcdef";

// Collects every number after prefix on each line that starts with it. "HOST_MS 812.5 809.1" gives
// {812.5, 809.1}. Reading stops at the first token that is not a number, so "HOST_PARALLEL 4800
// 3.2 1.1 true" gives three values.
std::vector<double> numbersAfter(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<double> values;
  for (const auto& line : lines) {
    if (line.rfind(prefix, 0) != 0) continue;
    std::istringstream in(line.substr(prefix.size()));
    double v;
    while (in >> v) values.push_back(v);
  }
  return values;
}

double best(const std::vector<double>& values) {
  // -1 for no samples, for example when node could not be run; the printed ratios then come out
  // negative instead of failing.
  return values.empty() ? -1 : *std::min_element(values.begin(), values.end());
}

}  // namespace

int main() {
  // The machine may be shared, so each peer is measured in several rounds
  // taken in turn, and the best time of each is compared.
  std::vector<double> opensslMs, moduleMs, nodeMs, hostMs, parallel;
  std::string opensslKey, hostKey, nodeKey;
  bool parallelKeysMatch = false;
  mqtest::TempDir dir("bench-pbkdf2");
  // The body below is not indented, but everything down to the brace before the printing runs once
  // per round.
  for (int round = 0; round < kRounds; ++round) {
  // Direct OpenSSL.
  unsigned char key[32];
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    PKCS5_PBKDF2_HMAC(kPassword.data(), static_cast<int>(kPassword.size()),
                      reinterpret_cast<const unsigned char*>(kSalt.data()), static_cast<int>(kSalt.size()), kIterations,
                      EVP_sha256(), sizeof key, key);
    opensslMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  // Only the last round's key is kept. It is base64-encoded so it compares directly with the keys
  // the host and Node print.
  opensslKey = foundation::base64Encode(key, sizeof key);

  // The module's derivation called in-process, without the JavaScript hop.
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    // This writes into the same key buffer, after opensslKey has already been taken from it.
    MarquellCryptoModule::deriveKey(reinterpret_cast<const uint8_t*>(kPassword.data()), kPassword.size(),
                                    reinterpret_cast<const uint8_t*>(kSalt.data()), kSalt.size(), kIterations, key,
                                    sizeof key);
    moduleMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }

  // Node.js.
  std::ofstream(dir.file("node.js")) << "const crypto = require('crypto');\n"
                                        "const pw = '" << kPassword << "', salt = '" << kSalt << "';\n"
                                        "(async () => {\n"
                                        "  const times = []; let key;\n"
                                        "  for (let i = 0; i < " << kRuns << "; i++) {\n"
                                        "    const t0 = process.hrtime.bigint();\n"
                                        "    key = await new Promise((res, rej) => crypto.pbkdf2(pw, salt, " << kIterations
                                     << ", 32, 'sha256', (e, k) => e ? rej(e) : res(k)));\n"
                                        "    times.push(Number(process.hrtime.bigint() - t0) / 1e6);\n"
                                        "  }\n"
                                        "  console.log('NODE_MS ' + times.join(' '));\n"
                                        "  console.log('NODE_KEY ' + key.toString('base64'));\n"
                                        "})();\n";
  std::vector<std::string> nodeLines;
  {
    // Needs node on PATH. If popen fails, nodeLines stays empty, so nodeMs gets no samples and
    // nodeKey stays empty.
    FILE* pipe = popen(("node " + dir.file("node.js")).c_str(), "r");
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe)) {
      std::string line(buffer);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      nodeLines.push_back(line);
    }
    if (pipe) pclose(pipe);
  }
  for (double v : numbersAfter(nodeLines, "NODE_MS ")) nodeMs.push_back(v);

  // The host, from JavaScript.
  std::string js = R"JS(
const C = NativeModules.MarquellCryptoModule;
const L = NativeModules.LinkingManager;
const pw = btoa(')JS" + kPassword + R"JS('), salt = btoa(')JS" + kSalt + R"JS(');
const N = )JS" + std::to_string(kIterations) + R"JS(;
const now = () => (typeof performance !== 'undefined' && performance.now) ? performance.now() : Date.now();
async function main() {
  await C.pbkdf2Sha256(pw, salt, 1000, 32);
  const times = []; let key;
  for (let i = 0; i < )JS" + std::to_string(kRuns) + R"JS(; i++) {
    const t0 = now(); key = await C.pbkdf2Sha256(pw, salt, N, 32); times.push(now() - t0);
  }
  console.log('HOST_MS ' + times.join(' '));
  console.log('HOST_KEY ' + key);
  // The other module's round trip alone, then while eight derivations run.
  let t = now(); await L.getInitialURL(); const idleCall = now() - t;
  const t0 = now();
  const all = [];
  for (let i = 0; i < 8; i++) all.push(C.pbkdf2Sha256(pw, salt, N, 32));
  t = now(); await L.getInitialURL(); const busyCall = now() - t;
  const keys = await Promise.all(all);
  console.log('HOST_PARALLEL ' + (now() - t0) + ' ' + busyCall + ' ' + idleCall + ' ' + keys.every((k) => k === key));
}
AppRegistry.registerComponent('Marquell', () => () => { main().then(() => console.log('DONE'), (e) => console.log('FAIL ' + e)); return null; });
)JS";
  // The bundle makes one untimed 1000-iteration call to warm up, then times kRuns derivations. It
  // then times a LinkingManager call on its own, and again just after eight derivations are
  // started without awaiting. Finally it checks that all eight keys equal the timed one.
  mqtest::makeBundle(dir.path(), js);
  mqtest::HostProcess host(dir.path());
  // The 300 s limit has to cover the warm-up, kRuns timed derivations and the eight concurrent
  // ones.
  if (!host.waitForLine("DONE", 300)) {
    std::fprintf(stderr, "the host did not finish:\n%s", host.transcript().c_str());
    return 1;
  }
  const auto lines = host.lines();
  for (double v : numbersAfter(lines, "HOST_MS ")) hostMs.push_back(v);
  for (const auto& line : lines)
    if (line.rfind("HOST_KEY ", 0) == 0) hostKey = line.substr(9);
  for (const auto& line : nodeLines)
    if (line.rfind("NODE_KEY ", 0) == 0) nodeKey = line.substr(9);
  // The concurrency figures come from the last round only.
  if (round == kRounds - 1) {
    // The values are, in order: total ms for the eight, the busy call, then the idle call. The
    // trailing true/false ends the parse.
    parallel = numbersAfter(lines, "HOST_PARALLEL ");
    for (const auto& line : lines)
      if (line.rfind("HOST_PARALLEL ", 0) == 0) parallelKeysMatch = line.find("true") != std::string::npos;
  }
  }

  std::printf("600,000 iterations, 32-byte key, best of %d:\n", kRuns * kRounds);
  std::printf("  openssl direct:   %8.1f ms\n", best(opensslMs));
  std::printf("  module in-process:%8.1f ms\n", best(moduleMs));
  std::printf("  node pbkdf2:      %8.1f ms\n", best(nodeMs));
  std::printf("  host from JS:     %8.1f ms\n", best(hostMs));
  // All three keys come from the last round, and both the host's and Node's are compared against
  // OpenSSL's.
  std::printf("  keys agree: %s\n", hostKey == opensslKey && nodeKey == opensslKey ? "yes" : "NO");
  std::printf("ratio host/openssl: %.3f (goal <= 1.05)\n", best(hostMs) / best(opensslMs));
  std::printf("ratio host/node:    %.3f\n", best(hostMs) / best(nodeMs));
  if (parallel.size() >= 3) {
    // The multiple divides the total for eight by one best host derivation, for example 4800 / 800
    // = 6.00x.
    std::printf("eight at once: %.1f ms in all (%.2fx one derivation); another module's call %.2f ms while they run "
                "(%.2f ms when idle); keys agree: %s\n",
                parallel[0], parallel[0] / best(hostMs), parallel[1], parallel[2], parallelKeysMatch ? "yes" : "NO");
  }
  return 0;
}
