// Measures a handoff with the production binary: from spawning a second start
// with a mailto: URL to its exit once the running host has accepted it (each
// URL is then checked to reach the running host's JavaScript); 20 starts,
// median and range.
// Beside it, a start of the same binary with --help, which exits right after
// reading its arguments: the cost of starting the process at all.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/HostProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* kBundle = R"JS(
new NativeEventEmitter(NativeModules.LinkingManager).addListener('url', (e) => console.log('url ' + e.url));
AppRegistry.registerComponent('Marquell', () => () => { console.log('listening'); return null; });
)JS";

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void report(const char* name, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("RESULT %s median_ms %.1f min_ms %.1f max_ms %.1f runs %zu\n", name, median(ms), ms.front(), ms.back(),
              ms.size());
}

}  // namespace

int main() {
  const int runs = 20;
  mqtest::TempDir dir;
  mqtest::makeBundle(dir.path(), kBundle);
  mqtest::HostProcess::Options hostOptions;
  hostOptions.binary = mqtest::hostPath();
  mqtest::HostProcess host(dir.path(), hostOptions);
  if (!host.waitForLine("listening", 60)) {
    std::fprintf(stderr, "the host did not start:\n%s", host.transcript().c_str());
    return 1;
  }

  std::vector<double> handedOver, bare;
  for (int i = 0; i < runs; ++i) {
    const std::string url = "mailto:bench" + std::to_string(i) + "@example.com";
    mqtest::HostProcess::Options options;
    options.binary = mqtest::hostPath();
    options.home = host.home();
    options.args = {url};
    const auto t0 = Clock::now();
    mqtest::HostProcess start(dir.path(), options);
    auto status = start.waitForExit(60);
    const auto t1 = Clock::now();
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0 || !host.waitForLine("url " + url, 30)) {
      std::fprintf(stderr, "handoff %d failed:\n%s", i, start.transcript().c_str());
      return 1;
    }
    handedOver.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());

    options.args = {"--help"};
    const auto b0 = Clock::now();
    mqtest::HostProcess help(dir.path(), options);
    help.waitForExit(60);
    bare.push_back(std::chrono::duration<double, std::milli>(Clock::now() - b0).count());
  }
  report("handoff_exit", handedOver);
  report("process_start_help", bare);
  return 0;
}
