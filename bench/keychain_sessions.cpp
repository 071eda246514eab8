// 10,000 calls of the Secret Service store against GNOME Keyring on a private
// bus, as the keychain module makes them while a mail client syncs: reads,
// updates, adds and removes of one service's items. The process's shared
// session-bus connection is held throughout, as the notification centre holds
// it in the host. Reports the time per call over the first and the last 1,000
// calls, the sessions the daemon has open at the end, and the daemon's
// resident memory before and after.
//
// Usage: bench_keychain_sessions [calls]   (10,000 by default)
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/security/SecretServiceStore.h"
#include "support/KeyringSession.h"
#include "support/ProcessMemory.h"

using namespace security;

namespace {

struct Stats {
  double meanMs, medianMs, p99Ms;
};

Stats stats(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  return {sum / static_cast<double>(ms.size()), ms[ms.size() / 2], ms[ms.size() * 99 / 100]};
}

// CPU time a process has used, in ms (user and system).
double processCpuMs(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return -1;
  char buf[1024] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string stat(buf, n);
  // Fields after the command name (which ends at the last ')'): utime and stime are the 12th and 13th.
  size_t pos = stat.rfind(')');
  if (pos == std::string::npos) return -1;
  unsigned long utime = 0, stime = 0;
  if (std::sscanf(stat.c_str() + pos + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
    return -1;
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(2000, std::atoi(argv[1])) : 10000;
  std::string error;
  auto* keyring = mqtest::KeyringSession::shared(&error);
  if (!keyring) {
    std::fprintf(stderr, "no keyring: %s\n", error.c_str());
    return 1;
  }
  GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!shared) return 1;
  g_dbus_connection_set_exit_on_close(shared, FALSE);

  const int64_t rssBefore = mqtest::residentBytes(keyring->keyringPid());
  const double daemonCpuBefore = processCpuMs(keyring->keyringPid()), ownCpuBefore = processCpuMs(getpid());
  std::vector<std::string> sessionsBefore, sessionsAtEnd;
  keyring->openSessions(&sessionsBefore, &error);
  std::vector<double> ms, readMs, writeMs;
  ms.reserve(static_cast<size_t>(calls));
  int failures = 0;
  {
    SecretServiceStore store("com.marquell.bench.sessions");
    const ItemSelector password{std::string("imap.example.com"), std::string("alice")};
    if (store.add(*password.service, *password.account, "hunter2", "") != errSecSuccess) ++failures;
    std::string data;
    for (int i = 0; i < calls; ++i) {
      // Per eight calls: five reads, an update, and an add and a remove of a second item.
      const auto t0 = std::chrono::steady_clock::now();
      OSStatus status;
      switch (i % 8) {
        case 2: status = store.update(password, "hunter" + std::to_string(i)); break;
        case 5: status = store.add(*password.service, "bob", "s3cret", ""); break;
        case 6: status = store.remove({password.service, std::string("bob")}); break;
        default: status = store.copyFirst(password, &data); break;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      (i % 8 == 2 || i % 8 == 5 || i % 8 == 6 ? writeMs : readMs).push_back(ms.back());
      if (status != errSecSuccess) ++failures;
    }
    keyring->openSessions(&sessionsAtEnd, &error);
    const int64_t rssAfter = mqtest::residentBytes(keyring->keyringPid());
    const double daemonCpu = processCpuMs(keyring->keyringPid()) - daemonCpuBefore;
    const double ownCpu = processCpuMs(getpid()) - ownCpuBefore;
    store.remove({password.service, std::nullopt});

    const Stats first = stats({ms.begin(), ms.begin() + 1000});
    const Stats last = stats({ms.end() - 1000, ms.end()});
    std::printf("RESULT keychain_calls %d failures %d\n", calls, failures);
    std::printf("RESULT first_1000 mean_ms %.2f median_ms %.2f p99_ms %.2f\n", first.meanMs, first.medianMs,
                first.p99Ms);
    std::printf("RESULT last_1000 mean_ms %.2f median_ms %.2f p99_ms %.2f\n", last.meanMs, last.medianMs, last.p99Ms);
    std::printf("RESULT mean_ms_by_1000_calls");
    for (size_t from = 0; from + 1000 <= ms.size(); from += 1000)
      std::printf(" %.2f", stats({ms.begin() + static_cast<long>(from), ms.begin() + static_cast<long>(from) + 1000}).meanMs);
    std::printf("\n");
    const Stats reads = stats(readMs), writes = stats(writeMs);
    std::printf("RESULT all_reads mean_ms %.2f median_ms %.2f\n", reads.meanMs, reads.medianMs);
    std::printf("RESULT all_writes mean_ms %.2f median_ms %.2f\n", writes.meanMs, writes.medianMs);
    std::printf("RESULT cpu_ms_per_call daemon %.2f this_process %.2f\n", daemonCpu / calls, ownCpu / calls);
    std::printf("RESULT daemon_sessions before %zu at_end %zu\n", sessionsBefore.size(), sessionsAtEnd.size());
    std::printf("RESULT daemon_rss_mb before %.1f after %.1f\n", static_cast<double>(rssBefore) / 1048576.0,
                static_cast<double>(rssAfter) / 1048576.0);
  }
  g_object_unref(shared);
  return failures == 0 ? 0 : 1;
}
