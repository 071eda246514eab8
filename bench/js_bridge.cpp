// Measures the JavaScript host's bridge: promise round trips per second,
// native-to-JS events per second to one listener, start-up time to the first
// line of the packaged sample bundle, and resident memory once started.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "support/HostProcess.h"

namespace {

// Reads the VmRSS line of /proc/<pid>/status, which the kernel gives in kB, so the value is KiB.
// std::stol skips the spaces after the 6-character "VmRSS:" prefix and stops at " kB". Returns -1
// if the file cannot be read or has no such line.
long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// roundTrips awaits T.ping in a loop for 1.5 s and reports calls per second. events then asks
// T.burst for a million events and times until the listener has counted every one. Each figure is
// logged as a "RESULT " line, and "DONE" follows both, which main waits for.
const char* kBundle = R"JS(
const T = NativeModules.MarquellTestModule;
async function roundTrips() {
  let n = 0;
  const t0 = Date.now();
  while (Date.now() - t0 < 1500) { await T.ping(); n++; }
  const secs = (Date.now() - t0) / 1000;
  console.log('RESULT roundtrips_per_s ' + Math.round(n / secs) + ' us_per_call ' + (secs * 1e6 / n).toFixed(2));
}
async function events() {
  const emitter = new NativeEventEmitter(T);
  const total = 1000000;
  let seen = 0;
  let done;
  const finished = new Promise((r) => { done = r; });
  const sub = emitter.addListener('testEvent', () => { if (++seen === total) done(); });
  const t0 = Date.now();
  T.burst(total);
  await finished;
  const secs = (Date.now() - t0) / 1000;
  sub.remove();
  console.log('RESULT events_per_s ' + Math.round(total / secs) + ' us_per_event ' + (secs * 1e6 / total).toFixed(3));
}
AppRegistry.registerComponent('Marquell', () => () => {
  roundTrips().then(events).then(() => console.log('DONE'));
  return null;
});
)JS";

}  // namespace

int main() {
  // Start-up: from spawning the production binary to the sample bundle's first line.
  {
    const int runs = 10;
    // best starts far above any real time, so the first run always replaces it.
    double total = 0, best = 1e9;
    // Only the last run's figure is kept, read while its host is still up.
    long rss = 0;
    for (int i = 0; i < runs; ++i) {
      // t0 is taken before HostProcess is built, so the time includes spawning the process as well
      // as loading the bundle.
      auto t0 = std::chrono::steady_clock::now();
      mqtest::HostProcess::Options options;
      options.binary = mqtest::hostPath();
      mqtest::HostProcess host(std::string(MQ_BUILD_DIR) + "/bundle", options);
      if (!host.waitForLine("Marquell started with", 30)) {
        std::fprintf(stderr, "the sample bundle did not start:\n%s", host.transcript().c_str());
        return 1;
      }
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      total += ms;
      best = std::min(best, ms);
      rss = residentKiB(host.pid());
      // Stopping and waiting for each host means no earlier host is still running when the next
      // run is timed.
      host.sendSignal(SIGINT);
      host.waitForExit(30);
    }
    std::printf("startup_ms mean %.1f best %.1f (goal < 150)\n", total / runs, best);
    std::printf("resident_memory_mib %.1f\n", rss / 1024.0);
  }

  mqtest::TempDir dir;
  mqtest::makeBundle(dir.path(), kBundle);
  mqtest::HostProcess host(dir.path());
  if (!host.waitForLine("DONE", 120)) {
    std::fprintf(stderr, "benchmark bundle failed:\n%s", host.transcript().c_str());
    return 1;
  }
  // Prints each RESULT line without its 7-character "RESULT " prefix, so "RESULT events_per_s
  // 900000 us_per_event 1.111" prints "events_per_s 900000 us_per_event 1.111".
  for (const auto& line : host.lines())
    if (line.rfind("RESULT ", 0) == 0) std::printf("%s\n", line.c_str() + 7);
  return 0;
}
