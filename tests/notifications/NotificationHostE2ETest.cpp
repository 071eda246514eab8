// The real host (its test build) against the fake notification server on a
// private session bus: JavaScript asks for permission, shows a new-mail
// notification and schedules a reminder; a click on the notification comes
// back to JavaScript as "MarquellNotificationAction". A cancel made in the
// turn of its show leaves nothing on screen.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "FakeNotificationServer.h"
#include "platform/foundation/Paths.h"
#include "platform/notifications/DeliveredNotificationStore.h"
#include "support/HostProcess.h"
#include "support/ScopedDBusDaemon.h"

TEST(NotificationHostE2E, ShowClickAndReminderThroughTheRealHost) {
  testsupport::ScopedDBusDaemon bus;
  ASSERT_FALSE(bus.address().empty());
  mqtest::FakeNotificationServer server(bus.address());
  ASSERT_TRUE(server.ok());

  mqtest::TempDir dir;
  mqtest::makeBundle(dir.path(), R"JS(
const N = NativeModules.MarquellNotificationModule;
async function main() {
  new NativeEventEmitter(N).addListener('MarquellNotificationAction', (e) => console.log('ACTION ' + JSON.stringify(e)));
  console.log('granted ' + await N.requestPermission());
  console.log('status ' + await N.getAuthorizationStatus());
  N.showNotification('From Ann', 'Lunch <today>?', 'new-mail-42', '', {emailId: '42'}, 'MAIL_NEW', null);
  console.log('reminder ' + await N.scheduleEventReminder('a1', 'e7', 86400000, '15', Date.now() + 3600000, 'Standup', 'soon'));
  try { await N.scheduleEventReminder('a1', 'e7', NaN, '15', Date.now(), 'x', 'y'); }
  catch (e) { console.log('rejected ' + e.code); }
  console.log('READY');
}
AppRegistry.registerComponent('Marquell', () => () => { main().catch((e) => console.log('FAIL ' + e)); return null; });
)JS");
  mqtest::HostProcess::Options options;
  options.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  mqtest::HostProcess host(dir.path(), options);
  ASSERT_TRUE(host.waitForLine("READY", 60)) << host.transcript();
  EXPECT_TRUE(host.hasLine("granted true")) << host.transcript();
  EXPECT_TRUE(host.hasLine("status authorized")) << host.transcript();
  EXPECT_TRUE(host.hasLine("reminder marquell-event-a1-e7-86400000-15")) << host.transcript();
  EXPECT_TRUE(host.hasLine("rejected EVENT_REMINDER_ERROR")) << host.transcript();

  ASSERT_TRUE(server.waitForNotifications(1, 30));
  auto shown = server.notifications()[0];
  EXPECT_EQ(shown.summary, "From Ann");
  EXPECT_EQ(shown.body, "Lunch &lt;today&gt;?");
  EXPECT_EQ(shown.actions, (std::vector<std::string>{"default", "Open", "REPLY", "Reply", "ARCHIVE", "Archive",
                                                     "SNOOZE", "Snooze"}));
  server.click(shown.id);
  ASSERT_TRUE(host.waitForLine("ACTION ", 30)) << host.transcript();
  EXPECT_TRUE(host.hasLine(
      R"(ACTION {"actionId":"com.apple.UNNotificationDefaultActionIdentifier","identifier":"new-mail-42","data":{"emailId":"42"}})"))
      << host.transcript();

  auto kept = foundation::readFile(host.home() + "/.local/share/marquell/Notifications/pending-notifications.json");
  ASSERT_TRUE(kept.has_value());
  EXPECT_NE(kept->find("marquell-event-a1-e7-86400000-15"), std::string::npos);

  host.sendSignal(SIGTERM);
  auto status = host.waitForExit(30);
  ASSERT_TRUE(status.has_value()) << host.transcript();
}

// JavaScript shows new mail and, in the same turn, cancels it, five times in
// a row and then once more: the server closes every one it was asked to
// show, and only the mail left standing is on screen and in the delivered
// store when the host has quit.
TEST(NotificationHostE2E, ACancelInTheTurnOfItsShowLeavesNothingOnScreen) {
  testsupport::ScopedDBusDaemon bus;
  ASSERT_FALSE(bus.address().empty());
  mqtest::FakeNotificationServer server(bus.address());
  ASSERT_TRUE(server.ok());

  mqtest::TempDir dir;
  mqtest::makeBundle(dir.path(), R"JS(
const N = NativeModules.MarquellNotificationModule;
function showAndCancel(run) {
  for (let i = 1; i <= 5; i++) {
    const id = run + '-' + i;
    N.showNotification('new-mail-' + id, 'b', 'new-mail-' + id, '', {emailId: id}, 'MAIL_NEW', null);
    N.cancelMailNotification(id, 'acc');
  }
}
async function main() {
  showAndCancel('a');
  await N.getAuthorizationStatus();
  showAndCancel('b');
  N.showNotification('new-mail-kept', 'b', 'new-mail-kept', '', {emailId: 'kept'}, 'MAIL_NEW', null);
  console.log('status ' + await N.getAuthorizationStatus());
  console.log('READY');
}
AppRegistry.registerComponent('Marquell', () => () => { main().catch((e) => console.log('FAIL ' + e)); return null; });
)JS");
  mqtest::HostProcess::Options options;
  options.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  mqtest::HostProcess host(dir.path(), options);
  ASSERT_TRUE(host.waitForLine("READY", 60)) << host.transcript();
  ASSERT_TRUE(host.hasLine("status authorized")) << host.transcript();
  ASSERT_TRUE(server.waitForSummary("new-mail-kept", 30));

  host.sendSignal(SIGTERM);
  ASSERT_TRUE(host.waitForExit(30).has_value()) << host.transcript();
  auto openIds = server.openIds();
  std::vector<std::string> open;
  for (const auto& call : server.notifications())
    if (std::count(openIds.begin(), openIds.end(), call.id)) open.push_back(call.summary);
  EXPECT_EQ(open, std::vector<std::string>{"new-mail-kept"});
  std::vector<std::string> delivered;
  for (const auto& d : notifications::DeliveredNotificationStore(host.home() + "/.local/share/marquell/Notifications").load())
    delivered.push_back(d.notification.request.identifier);
  EXPECT_EQ(delivered, std::vector<std::string>{"new-mail-kept"});
}
