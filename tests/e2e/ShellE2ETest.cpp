// The real host's launch and termination: a termination signal reaches
// JavaScript as "terminate" and the host ends with status 0 once JavaScript is
// done, at the cap when it never is (even with its thread stuck), or at once on
// a second signal; the journals and the session state tell the next launch.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <sstream>

#include "platform/foundation/Paths.h"
#include "support/CheckBundle.h"
#include "support/HostProcess.h"
#include "shell/ShutdownLogLines.h"

using mqtest::HostProcess;
using mqtest::TempDir;

namespace {

// A bundle whose component listens to the power module (unless `listen` is
// empty), runs `onTerminate` on the terminate event and prints "READY" once
// the listener is registered natively (a call on the same module queue has
// come back).
std::string powerBundle(const std::string& onTerminate, const std::string& afterReady = "") {
  // The terminate branch of the listener is filled with `onTerminate`, and `afterReady` runs right
  // after READY is printed inside the ping's callback, so code placed there (such as an endless
  // loop) starts only once the listener is known to be registered.
  return R"JS(
AppRegistry.registerComponent('Marquell', () => () => {
  const power = NativeModules.MarquellPowerModule;
  new NativeEventEmitter(power).addListener('onPowerEvent', (e) => {
    console.log('power ' + e.kind);
    if (e.kind === 'terminate') {
)JS" + onTerminate + R"JS(
    }
  });
  NativeModules.MarquellTestModule.ping().then(() => {
    console.log('READY');
)JS" + afterReady + R"JS(
  });
  return null;
});
)JS";
}

using namespace shelltest;

// A host whose Library folder (journals, session state) is `data`, shared
// between launches.
class Launch {
 public:
  // Each launch gets a fresh bundle folder, while XDG_DATA_HOME points at `data`, so the journals
  // and session state under data/marquell/Logs carry over from one launch to the next.
  Launch(const std::string& js, const TempDir& data) {
    mqtest::makeBundle(bundle_.path(), js);
    HostProcess::Options options;
    options.env["XDG_DATA_HOME"] = data.path();
    host_ = std::make_unique<HostProcess>(bundle_.path(), options);
  }
  // Lets a test use a Launch as it would a HostProcess pointer, as `host->waitForLine(...)` and
  // `*host` do below.
  HostProcess& operator*() { return *host_; }
  HostProcess* operator->() { return host_.get(); }

 private:
  // Members are destroyed in reverse order of declaration, so host_ goes before bundle_ and the
  // bundle folder outlives the host that was launched from it.
  TempDir bundle_{"shell-e2e"};
  std::unique_ptr<HostProcess> host_;
};

// With XDG_DATA_HOME set to `data`, the host's Logs folder is data/marquell/Logs, so this names
// one file inside it.
std::string logsFile(const TempDir& data, const std::string& name) { return data.path() + "/marquell/Logs/" + name; }

std::vector<std::string> shutdownJournal(const TempDir& data) {
  std::vector<std::string> out;
  auto text = foundation::readFile(logsFile(data, "marquell-shutdown.log"));
  // A journal that was never written gives an empty list rather than a failure.
  if (!text) return out;
  std::istringstream in(*text);
  // Drops everything up to and including the first space, the leading field of each line, so lines
  // compare with the shared constants: "T1 text" becomes "text". A line with no space keeps its
  // whole text, since npos + 1 wraps to 0.
  for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(' ') + 1));
  return out;
}

std::optional<std::string> sessionState(const TempDir& data) {
  // nullopt when the file is missing, so an EXPECT_EQ against "running" fails rather than
  // crashing.
  return foundation::readFile(logsFile(data, "marquell-session-state.txt"));
}

void expectExitedWithZero(HostProcess& host) {
  // An empty result means the host had not exited within the wait; ASSERT_TRUE then returns from
  // this helper only, and the calling test goes on with its remaining checks.
  auto status = host.waitForExit(20);
  ASSERT_TRUE(status) << host.transcript();
  // A host ended by a signal rather than by exiting fails here, so the status 0 checked next is
  // the host's own exit code.
  EXPECT_TRUE(WIFEXITED(*status)) << host.transcript();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << host.transcript();
}

}  // namespace

TEST(ShellE2E, AFirstLaunchRunsAndASignalEndsItCleanlyOnceJavaScriptIsDone) {
  TempDir data("shell-data");
  // The bundle reports completion 50 ms after the terminate event, so this shutdown ends by
  // completion rather than by the cap.
  Launch host(powerBundle("setTimeout(() => power.notifyGracefulShutdownComplete(), 50);"), data);
  ASSERT_TRUE(host->waitForLine("READY")) << host->transcript();
  // Before any signal only the armed line has been written and the session is marked running.
  EXPECT_EQ(shutdownJournal(data), std::vector<std::string>{kArmed});
  EXPECT_EQ(sessionState(data), "running");

  // SIGTERM has to reach JavaScript as a terminate power event, which is checked below once the
  // host has exited.
  host->sendSignal(SIGTERM);
  expectExitedWithZero(*host);
  EXPECT_TRUE(host->hasLine("power terminate")) << host->transcript();
  // The full clean path: armed, entered, requested, the completion from JavaScript and the reply,
  // after which the session state reads clean.
  EXPECT_EQ(shutdownJournal(data), (std::vector<std::string>{kArmed, kEntered, kRequested, kComplete, kReplied}));
  EXPECT_EQ(sessionState(data), "clean");
}

TEST(ShellE2E, AStuckJavaScriptThreadEndsAtTheCapAndTheNextLaunchReportsIt) {
  TempDir data("shell-data");
  {
    // The JavaScript thread never returns, so the terminate event never even
    // reaches a listener.
    Launch host(powerBundle("", "setTimeout(() => { for (;;) {} }, 0);"), data);
    // READY is printed before the loop is scheduled, so the signal arrives with the JavaScript
    // thread already stuck.
    ASSERT_TRUE(host->waitForLine("READY")) << host->transcript();
    host->sendSignal(SIGTERM);
    expectExitedWithZero(*host);
    // The cap line takes the place of the completion line, and the reply still follows it.
    EXPECT_EQ(shutdownJournal(data), (std::vector<std::string>{kArmed, kEntered, kRequested, kCap, kReplied}));
    // The cap path leaves the session state at running, which is what the next launch reads.
    EXPECT_EQ(sessionState(data), "running");
  }
  // The first host was destroyed with its scope, so this launch starts alone but shares `data`
  // with it.
  Launch next(powerBundle("power.notifyGracefulShutdownComplete();"), data);
  ASSERT_TRUE(next->waitForLine("READY")) << next->transcript();
  auto journal = shutdownJournal(data);
  // Five lines from the first session, one report about it and this launch's armed line: 5 + 1 + 1
  // = 7.
  ASSERT_EQ(journal.size(), 7u);
  EXPECT_EQ(journal[5], "PREVIOUS SESSION DID NOT SHUT DOWN CLEANLY (last state: running)");
  EXPECT_EQ(journal[6], kArmed);
  // SIGINT ends a launch the same way; this bundle completes inside the handler, so the state is
  // clean afterwards.
  next->sendSignal(SIGINT);
  expectExitedWithZero(*next);
  EXPECT_EQ(sessionState(data), "clean");
}

TEST(ShellE2E, ASecondSignalDuringTheWaitEndsTheHostAtOnce) {
  TempDir data("shell-data");
  // The handler logs but never reports completion, so the host stays in its wait.
  Launch host(powerBundle("console.log('not completing');"), data);
  ASSERT_TRUE(host->waitForLine("READY")) << host->transcript();
  host->sendSignal(SIGTERM);
  // Waiting for this log line makes the second signal land while the host waits on JavaScript, not
  // before the first signal was handled.
  ASSERT_TRUE(host->waitForLine("not completing")) << host->transcript();
  host->sendSignal(SIGINT);
  expectExitedWithZero(*host);
  // Neither a completion nor the cap: the second request ended it.
  EXPECT_EQ(shutdownJournal(data), (std::vector<std::string>{kArmed, kEntered, kRequested, kRefired}));
  // Without a completion the session state stays at running.
  EXPECT_EQ(sessionState(data), "running");
}

// What the shell's bundles share: JavaScript listening to the input module,
// and `take(n)`, which waits up to 10 s for `n` events of it, then goes once
// more round the main queue, where the probe drives the desktop, so that a
// second report of one command is caught too, and answers every event heard
// since the last call.
const std::string kListeningToTheInputModule = R"JS(
    const D = NativeModules.DesktopProbe;
    const input = new NativeEventEmitter(NativeModules.MarquellContextMenuModule);
    const heard = [];
    const listen = (onEvent) => {
      for (const name of ['onOpenSettings', 'onOpenAddAccount', 'onCheckForUpdates', 'onWindowHiddenToTray',
                          'onKeyShortcut'])
        input.addListener(name, (body) => heard.push(onEvent(name + ' ' + JSON.stringify(body))));
    };
    async function take(n) {
      await until(() => heard.length >= n);
      await D.windows();
      return heard.splice(0, heard.length);
    }
    // The input module's methods run on the shared module queue, as the test
    // module's do: once this answers, every listener added before it is
    // counted and the module's monitors wait on the main queue ahead of
    // anything the probe is asked.
    const listening = () => NativeModules.MarquellTestModule.ping();
)JS";

TEST(ShellE2E, TheMenusAfterLaunchReachJavaScriptAndTheWindowHidesAndComesBack) {
  TempDir dir;
  // The test body is appended to the shared listening code, so `listen`, `take`, `listening` and
  // `D` are in scope for it.
  mqtest::makeBundle(dir.path(), mqtest::checkBundle(kListeningToTheInputModule + R"JS(
    listen((event) => event);
    await listening();

    const menu = await D.menu();
    check('top level', JSON.stringify(menu.map((m) => m.title)) === '["Marquell","File","Window"]',
          JSON.stringify(menu.map((m) => m.title)));
    const app = menu[0].items.map((i) => i.title);
    check('application menu', JSON.stringify(app) ===
          '["Quit Marquell","Check for Updates\u2026","Add Account\u2026","Settings\u2026"]', JSON.stringify(app));
    const settings = menu[0].items.find((i) => i.title === 'Settings\u2026');
    check('settings key', settings.key === ',' && JSON.stringify(settings.modifiers) === '["cmd"]' &&
          settings.action === 'handleMarquellSettingsItem:' && settings.enabled, JSON.stringify(settings));
    const replyAll = menu[1].items[2];
    check('reply to all', replyAll.title === 'Reply to All' && replyAll.tag === 87822 &&
          JSON.stringify(replyAll.modifiers) === '["cmd","shift"]' && menu[1].items[4].separator, JSON.stringify(menu[1]));
    check('window menu', JSON.stringify(menu[2].items.map((i) => i.title)) ===
          '["Minimize","Zoom","","Marquell Window"]', JSON.stringify(menu[2].items));

    const main = (await D.windows()).find((w) => w.key);
    await D.injectEvent(main.id, {type: 'keyDown', keyCode: 43, characters: ',', modifiers: ['cmd']});
    let events = await take(1);
    check('command-comma', JSON.stringify(events) === '["onOpenSettings {}"]', JSON.stringify(events));

    await D.performMenuItem(['File', 'Reply to All']);
    events = await take(1);
    check('reply to all item', JSON.stringify(events) ===
          JSON.stringify(['onKeyShortcut {"key":"r","cmd":true,"shift":true}']), JSON.stringify(events));

    await D.closeWindow(main.id);
    events = await take(1);
    const hidden = (await D.windows()).find((w) => w.id === main.id);
    check('closed is hidden', hidden && !hidden.visible && JSON.stringify(events) === '["onWindowHiddenToTray {}"]',
          JSON.stringify(events));
    check('reopen handled', (await D.reopen()).handled === true, 'not handled');
    const back = (await D.windows()).find((w) => w.id === main.id);
    check('back', back.visible && back.key && back.title === '', JSON.stringify(back));
    const defaults = await D.defaults('app');
    check('defaults', defaults.AppleShowScrollBars === 'WhenScrolling' &&
          typeof defaults['NSWindow Frame MarquellMainWindow'] === 'string', JSON.stringify(defaults));
  )JS"));
  HostProcess host(dir.path());
  // Eleven check() calls in the body: five on the menu layout, two on the key and menu events, and
  // four on hiding, reopening and the stored defaults.
  mqtest::expectChecksPass(host, 11);
}

TEST(ShellE2E, EveryWayBackShowsTheMainWindowBeforeJavaScriptHearsOfIt) {
  TempDir dir;
  // Each heard event keeps a promise of the main window as the probe finds it at that moment;
  // heardOf awaits them, so a back check fails if JavaScript heard of the event while the window
  // was still away.
  mqtest::makeBundle(dir.path(), mqtest::checkBundle(kListeningToTheInputModule + R"JS(
    const main = (await D.windows()).find((w) => w.key);
    const mainOf = (windows) => windows.find((w) => w.id === main.id);
    // Each event comes with the main window as the probe finds it once JavaScript hears the event.
    listen((event) => ({event, window: D.windows().then(mainOf)}));
    await listening();
    const heardOf = async (n) => {
      const events = await take(n);
      for (const e of events) e.window = await e.window;
      return events;
    };
    const shown = (w) => w.visible && w.key && !w.miniaturized;

    const states = [
      ['hidden', () => D.closeWindow(main.id), ['onWindowHiddenToTray {}']],
      ['miniaturised', () => D.performMenuItem(['Window', 'Minimize']), []],
    ];
    const ways = [
      ['Marquell Window', () => D.performMenuItem(['Window', 'Marquell Window']), []],
      ['command-0', () => D.injectEvent('none', {type: 'keyDown', keyCode: 29, characters: '0', modifiers: ['cmd']}), []],
      ['Settings', () => D.performMenuItem(['Marquell', 'Settings\u2026']), ['onOpenSettings {}']],
      ['Add Account', () => D.performMenuItem(['Marquell', 'Add Account\u2026']), ['onOpenAddAccount {}']],
      ['Check for Updates', () => D.performMenuItem(['Marquell', 'Check for Updates\u2026']), ['onCheckForUpdates {}']],
    ];
    for (const [state, away, awayEvents] of states) {
      for (const [way, back, backEvents] of ways) {
        const name = way + ' when ' + state;
        await away();
        let events = await heardOf(awayEvents.length);
        let w = mainOf(await D.windows());
        check(name + ': away', !w.visible && !w.key && w.miniaturized === (state === 'miniaturised') &&
              JSON.stringify(events.map((e) => e.event)) === JSON.stringify(awayEvents),
              JSON.stringify({w, events}));
        await back();
        events = await heardOf(backEvents.length);
        w = mainOf(await D.windows());
        check(name + ': back', shown(w) && events.every((e) => shown(e.window)) &&
              JSON.stringify(events.map((e) => e.event)) === JSON.stringify(backEvents),
              JSON.stringify({w, events}));
      }
    }

    const before = mainOf(await D.windows()).frame;
    const zoom = await D.performMenuItem(['Window', 'Zoom']);
    const zoomed = mainOf(await D.windows()).frame;
    check('zoom reaches the window', zoom.performed && zoomed.width === 1920 && zoomed.height === 1056,
          JSON.stringify({zoom, before, zoomed}));
    await D.performMenuItem(['Window', 'Zoom']);
    const unzoomed = mainOf(await D.windows()).frame;
    check('and zooms it back', JSON.stringify(unzoomed) === JSON.stringify(before), JSON.stringify({before, unzoomed}));
    check('nothing else heard', JSON.stringify(await heardOf(0)) === '[]', 'heard more');
  )JS"));
  HostProcess host(dir.path());
  // 2 states × 5 ways back × 2 checks = 20, plus the two zoom checks and the final
  // nothing-else-heard check: 23.
  mqtest::expectChecksPass(host, 23);
}
