// Reminders scheduled in bulk: JavaScript in the real host schedules 1000
// calendar reminders at once and shows a new-mail notification after the
// 500th call, against the fake notification server on a private session bus.
// Measured: from the first call until all 1000 promises have settled (every
// reminder on disk), and from the showNotification call until its Notify
// reaches the server, beside the same notification's delay on a quiet host
// (the peer in the same run). Each round is a fresh host with an empty store.
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../tests/notifications/FakeNotificationServer.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Value.h"
#include "support/HostProcess.h"
#include "support/ScopedDBusDaemon.h"

namespace {

// Each round is a new fake server and a new host, and every printed median and worst case is taken
// over these rounds.
constexpr int kRounds = 7;

// After the first call, the bundle waits 300 ms, shows a notification on the idle host and stamps
// when, then waits again. It then issues 1000 scheduleEventReminder calls without awaiting them,
// and slips a second showNotification in right after the 500th call (i === 499). A single ROUND
// line carries issued and settled times relative to t0, plus the two Date.now() stamps that main
// compares with the server's receive times.
const char* kBundle = R"JS(
const N = NativeModules.MarquellNotificationModule;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function main() {
  await N.getAuthorizationStatus();
  await sleep(300);  // the launch settles
  const quietAt = Date.now();
  N.showNotification('From Bob', 'Quiet', 'new-mail-quiet', '', {emailId: 'quiet'}, 'MAIL_NEW', null);
  await sleep(300);
  const base = Date.now() + 3600000;
  const promises = [];
  let mailAt = 0;
  const t0 = Date.now();
  for (let i = 0; i < 1000; i++) {
    promises.push(N.scheduleEventReminder('account-1', 'event-' + i, 1767225600000 + i * 60000, '15',
                                          base + i * 1000, 'Meeting ' + i, 'in 15 minutes'));
    if (i === 499) {
      mailAt = Date.now();
      N.showNotification('From Ann', 'Lunch?', 'new-mail-burst', '', {emailId: 'burst'}, 'MAIL_NEW', null);
    }
  }
  const issued = Date.now() - t0;
  const ids = await Promise.all(promises);
  const settled = Date.now() - t0;
  console.log('ROUND issued_ms ' + issued + ' settled_ms ' + settled + ' resolved ' + ids.length +
              ' quiet_at ' + quietAt + ' mail_at ' + mailAt);
}
AppRegistry.registerComponent('Marquell', () => () => { main().catch((e) => console.log('FAIL ' + e)); return null; });
)JS";

// For an even count this takes the upper middle: {4, 1, 3, 2} sorts to {1, 2, 3, 4} and gives v[2]
// = 3. An empty vector gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Looks for " name " with a space on both sides, so a name cannot match the tail of another, and
// parses the number that follows. For "ROUND issued_ms 12 settled_ms 340", the name "settled_ms"
// gives 340. Returns -1 when the name is absent.
int64_t field(const std::string& line, const std::string& name) {
  auto at = line.find(" " + name + " ");
  return at == std::string::npos ? -1 : std::stoll(line.substr(at + name.size() + 2));
}

}  // namespace

int main() {
  testsupport::ScopedDBusDaemon bus;
  if (bus.address().empty()) {
    std::fprintf(stderr, "notifications_schedule: dbus-daemon could not be started\n");
    return 1;
  }
  mqtest::TempDir dir;
  mqtest::makeBundle(dir.path(), kBundle);

  std::vector<double> settled, issued, mailDelay, quietDelay;
  for (int round = 0; round < kRounds; ++round) {
    mqtest::FakeNotificationServer server(bus.address());
    if (!server.ok()) {
      std::fprintf(stderr, "notifications_schedule: the fake server did not get its name\n");
      return 1;
    }
    mqtest::HostProcess::Options options;
    options.binary = mqtest::hostPath();
    // Points the host at the private bus, so its Notify calls reach the fake server.
    options.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    mqtest::HostProcess host(dir.path(), options);
    // Both notifications (quiet and burst) must reach the server as well as the ROUND line
    // appearing, because the log line can come before the server has recorded the second Notify.
    if (!host.waitForLine("ROUND ", 60) || !server.waitForNotifications(2, 10)) {
      std::fprintf(stderr, "notifications_schedule: the round did not finish:\n%s", host.transcript().c_str());
      return 1;
    }
    std::string line;
    // If more than one line matches, the last one wins.
    for (const auto& l : host.lines())
      if (l.find("ROUND ") != std::string::npos) line = l;
    int64_t quietAt = field(line, "quiet_at"), mailAt = field(line, "mail_at");
    int64_t quietShown = -1, mailShown = -1;
    for (const auto& call : server.notifications()) {
      // Calls are told apart by the body text the bundle passes.
      if (call.body == "Quiet") quietShown = call.receivedAtEpochMs;
      if (call.body == "Lunch?") mailShown = call.receivedAtEpochMs;
    }
    // The stored file must hold 1000 entries, which confirms that every reminder whose promise
    // settled was written to disk.
    auto kept = foundation::readFile(host.home() + "/.local/share/marquell/Notifications/pending-notifications.json");
    auto parsed = kept ? foundation::Value::fromJson(*kept) : std::nullopt;
    if (field(line, "resolved") != 1000 || !parsed || parsed->asArray().size() != 1000 || quietShown < 0 ||
        mailShown < 0) {
      std::fprintf(stderr, "notifications_schedule: the round is incomplete (%s, %zu kept)\n", line.c_str(),
                   parsed ? parsed->asArray().size() : size_t(0));
      return 1;
    }
    settled.push_back(field(line, "settled_ms"));
    issued.push_back(field(line, "issued_ms"));
    // Each delay subtracts the host's JavaScript wall-clock stamp from the server's receive stamp
    // in epoch ms, so both processes are read against the same system clock.
    mailDelay.push_back(mailShown - mailAt);
    quietDelay.push_back(quietShown - quietAt);
    // The host is stopped and awaited before the next round builds its own server and host.
    host.sendSignal(SIGTERM);
    host.waitForExit(30);
  }
  std::printf("1000 reminders from JavaScript, %d rounds (median / worst):\n", kRounds);
  // max_element is dereferenced without a check: every round either pushes one value into each
  // vector or returns, and kRounds is positive.
  std::printf("  calls issued in      %6.0f / %6.0f ms\n", median(issued), *std::max_element(issued.begin(), issued.end()));
  std::printf("  all settled after    %6.0f / %6.0f ms  (goal < 500)\n", median(settled),
              *std::max_element(settled.begin(), settled.end()));
  std::printf("  mail Notify amid     %6.0f / %6.0f ms  (goal < 100)\n", median(mailDelay),
              *std::max_element(mailDelay.begin(), mailDelay.end()));
  std::printf("  mail Notify, quiet   %6.0f / %6.0f ms  (peer)\n", median(quietDelay),
              *std::max_element(quietDelay.begin(), quietDelay.end()));
  return 0;
}
