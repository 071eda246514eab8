// The desktop probe as end-to-end tests see it: it lists the host's windows,
// injects events through the application's dispatch, rejects what it cannot
// read, and exists only in the test build of the host.
#include <gtest/gtest.h>

#include "support/CheckBundle.h"
#include "support/HostProcess.h"

namespace {

// The bundle's checks run inside the host. The window found by w.key is the target for the later
// calls. Listing twice must give the same ids in the same order. A null window id stands for the
// key window. Each row of cases must reject with exactly its code, while each focus kind, null
// included, must resolve.
TEST(DesktopProbeE2E, ListsWindowsAndInjectsEventsThroughTheApplication) {
  mqtest::TempDir dir;
  // rejection() gives the error a promise rejects with, or null when it resolves, which is why a
  // falsy e is reported as 'resolved'.
  mqtest::makeBundle(dir.path(), mqtest::checkBundle(R"JS(
    const D = NativeModules.DesktopProbe;
    const wins = await D.windows();
    const main = wins.find((w) => w.key);
    check('main window listed', main && main.visible && main.key && main.className === 'NSWindow' &&
          main.frame.width > 0 && main.contentHeight > 0 && typeof main.id === 'number', JSON.stringify(wins));
    const again = await D.windows();
    check('ids stable', again.length === wins.length && again.every((w, i) => w.id === wins[i].id), JSON.stringify(again));

    const key = {type: 'keyDown', keyCode: 0, characters: 'a', modifiers: ['shift']};
    check('key event delivered', (await D.injectEvent(main.id, key)).delivered === true, 'not delivered');
    check('null is the key window', (await D.injectEvent(null, key)).delivered === true, 'not delivered');
    const scroll = {type: 'scrollWheel', x: 10, y: 10, phase: 1, deltaX: 3, precise: true, touches: [{x: 0.5, y: 0.5}]};
    check('scroll delivered', (await D.injectEvent(main.id, scroll)).delivered === true, 'not delivered');

    const cases = [
      ['unknown window', () => D.injectEvent(99999, key), 'NO_WINDOW'],
      ['unknown type', () => D.injectEvent(main.id, {type: 'poke'}), 'INVALID_ARGUMENT'],
      ['bad modifier', () => D.injectEvent(main.id, {type: 'keyDown', modifiers: ['hyper']}), 'INVALID_ARGUMENT'],
      ['key code out of range', () => D.injectEvent(main.id, {type: 'keyDown', keyCode: 70000}), 'INVALID_ARGUMENT'],
      ['string for number', () => D.injectEvent(main.id, {type: 'leftMouseUp', x: '3'}), 'INVALID_ARGUMENT'],
      ['bad touch', () => D.injectEvent(main.id, {type: 'scrollWheel', touches: [5]}), 'INVALID_ARGUMENT'],
      ['unknown focus kind', () => D.focus(main.id, 'sofa'), 'INVALID_ARGUMENT'],
      ['screen without frame', () => D.setScreens([{visibleFrame: null}]), 'INVALID_ARGUMENT'],
    ];
    for (const [name, call, code] of cases) {
      const e = await rejection(call());
      check(name, e && e.code === code, e ? e.code + ' ' + e.message : 'resolved');
    }

    for (const kind of ['textField', 'textView', 'jsTextInput', 'webView', 'view', null])
      check('focus ' + kind, (await rejection(D.focus(main.id, kind))) === null, 'rejected');
    check('native id placed', (await rejection(D.setNativeIdAt(main.id, 0, 0, 50, 20, 'swipe-row:1'))) === null, 'rejected');
    await D.setScreens([{frame: {x: 0, y: 0, width: 1512, height: 982}, notch: {x: 656, width: 200, height: 32}}]);
    check('still answers after screens change', (await D.windows()).length === wins.length, 'windows changed');
  )JS"));
  mqtest::HostProcess host(dir.path());
  // The count is every check the bundle makes: 2 for the window list, 3 injections, 8 rejected
  // cases, 6 focus kinds, then the native id and the screens check, 21 in all.
  mqtest::expectChecksPass(host, 2 + 3 + 8 + 6 + 2);
}

TEST(DesktopProbeE2E, TheProductionHostHasNoProbe) {
  mqtest::TempDir dir;
  mqtest::makeBundle(dir.path(), mqtest::checkBundle(R"JS(
    check('no probe', NativeModules.DesktopProbe === undefined || NativeModules.DesktopProbe === null,
          typeof NativeModules.DesktopProbe);
  )JS"));
  mqtest::HostProcess::Options options;
  // hostPath() replaces the default binary with the production host, so the single check passes
  // when the module is absent, whether JavaScript sees it as undefined or as null.
  options.binary = mqtest::hostPath();
  mqtest::HostProcess host(dir.path(), options);
  mqtest::expectChecksPass(host, 1);
}

}  // namespace
