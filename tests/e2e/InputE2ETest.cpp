// The input module in the running host: JavaScript listens, the desktop
// probe injects a right click, Command-Shift-R, Escape in a text field, Option-X
// bound from JavaScript and a trackpad swipe over a row JavaScript made and
// marked, and JavaScript receives their bodies, each exactly once.
#include <gtest/gtest.h>

#include "support/CheckBundle.h"
#include "support/HostProcess.h"

namespace {

// The probe answers each injection with whether the event went on to the window (delivered) or was
// taken by the module's monitor; received then collects the bodies. Injected y counts from the
// bottom of the content, bodies from the top: a click at h - 20 reports y 20. The swipe at h - 10
// reports y 10, inside the 40-point row at the top. Escape in a focused field reaches the field
// and is also reported. The plain letter after it is typed and produces no event, since
// received(1) must return only the Escape body.
TEST(InputE2E, JavaScriptReceivesClicksShortcutsAndSwipes) {
  mqtest::TempDir dir;
  // For Option-X the body's key comes from charactersIgnoringModifiers ('x'), not from the typed
  // character. translationX is the scroll distance with its sign turned by sign -1: deltaX -30
  // gives 30, and the later -100 brings the total to 130, which both the update and end bodies
  // report. The trace must carry exactly 18 keys.
  mqtest::makeBundle(dir.path(), mqtest::checkBundle(R"JS(
    const D = NativeModules.DesktopProbe;
    const M = NativeModules.MarquellContextMenuModule;
    const UI = NativeModules.UIManager;
    const emitter = new NativeEventEmitter(M);
    const got = [];
    for (const name of ['onRightClick', 'onKeyShortcut', 'onScrollWheel', 'onSwipeTrace'])
      emitter.addListener(name, (body) => got.push(name + ' ' + JSON.stringify(body)));
    // The module's methods run on the shared module queue, as the test
    // module's do: once this resolves the listeners are counted and the
    // monitors' installation waits on the main queue ahead of the probe's calls.
    await NativeModules.MarquellTestModule.resolveNothing();
    // Waits up to 10 s for `n` events, then goes once more round the main
    // queue, where the probe injects, so that a second report of one press is
    // caught too; answers everything received since the last call.
    async function received(n) {
      await until(() => got.length >= n);
      await D.windows();
      return got.splice(0, got.length);
    }

    const main = (await D.windows()).find((w) => w.key);
    const h = main.contentHeight;
    let r = await D.injectEvent(main.id, {type: 'rightMouseUp', x: 10, y: h - 20});
    check('right click goes on', r.delivered === true, JSON.stringify(r));
    let events = await received(1);
    check('right click body', events.join('|') === 'onRightClick {"x":10,"y":20}', events.join('|'));

    r = await D.injectEvent(main.id, {type: 'keyDown', keyCode: 15, characters: 'R', modifiers: ['cmd', 'shift']});
    check('command-shift-r consumed', r.delivered === false, JSON.stringify(r));
    events = await received(1);
    check('command-shift-r body', events.length === 1 &&
          /^onKeyShortcut \{"key":"r","cmd":true,"shift":true(,"alt":false)?\}$/.test(events[0]), events.join('|'));

    // A chord bound from JavaScript: the set is stored on the main queue by a
    // step that setBoundChords hands there before the test module answers.
    M.setBoundChords(['alt+x']);
    await NativeModules.MarquellTestModule.resolveNothing();
    r = await D.injectEvent(main.id, {type: 'keyDown', keyCode: 7, characters: '\u2248',
                                      charactersIgnoringModifiers: 'x', modifiers: ['alt']});
    check('option-x consumed', r.delivered === false, JSON.stringify(r));
    events = await received(1);
    check('option-x body once', events.join('|') ===
          'onKeyShortcut {"key":"x","cmd":false,"shift":false,"alt":true,"ctrl":false}', events.join('|'));

    await D.focus(main.id, 'textField');
    r = await D.injectEvent(main.id, {type: 'keyDown', keyCode: 53, characters: '\u001b'});
    check('escape reaches the field', r.delivered === true, JSON.stringify(r));
    r = await D.injectEvent(main.id, {type: 'keyDown', keyCode: 14, characters: 'e'});
    check('a letter in the field is typed', r.delivered === true, JSON.stringify(r));
    events = await received(1);
    check('escape body', events.join('|') === 'onKeyShortcut {"key":"escape","cmd":false,"shift":false}', events.join('|'));

    // A row JavaScript makes across the top of its root view and marks itself.
    await D.focus(main.id, null);
    UI.createView(2, 'RCTView', 1, {nativeID: 'swipe-row:7', style: {left: 0, top: 0, width: 200, height: 40}});
    UI.setChildren(1, [2]);
    const at = {x: 10, y: h - 10, precise: true};
    await D.injectEvent(main.id, {...at, type: 'scrollWheel', phase: 1, touches: [{x: 0.3, y: 0.5}]});
    r = await D.injectEvent(main.id, {...at, type: 'scrollWheel', phase: 4, deltaX: -30, touches: [{x: 0.4, y: 0.5}]});
    check('swipe consumed', r.delivered === false, JSON.stringify(r));
    await D.injectEvent(main.id, {...at, type: 'scrollWheel', phase: 4, deltaX: -100, touches: [{x: 0.6, y: 0.5}]});
    await D.injectEvent(main.id, {...at, type: 'scrollWheel', phase: 8});
    events = await received(4);
    const expected = [
      'onScrollWheel {"phase":"begin","translationX":30,"x":10,"y":10' +
          ',"touches":true,"sign":-1,"inverted":false,"rowId":"swipe-row:7"}',
      'onScrollWheel {"phase":"update","translationX":130}',
    ];
    check('swipe begin and update', events.slice(0, 2).join('|') === expected.join('|'), events.join('|'));
    const trace = JSON.parse((events.find((e) => e.startsWith('onSwipeTrace ')) || 'x {}').slice(13));
    check('swipe trace', trace.n === 1 && trace.outcome === 'emitted' && trace.rowId === 'swipe-row:7' &&
          JSON.stringify(trace.walkIds) === '["swipe-row:7"]' && trace.hitView === 'RCTView' &&
          trace.signRoute === 'touches' && trace.emittedTranslationX === 130 && Object.keys(trace).length === 18,
          JSON.stringify(trace));
    check('swipe end', events.length === 4 &&
          events[events.length - 1] === 'onScrollWheel {"phase":"end","translationX":130}', events.join('|'));
  )JS"));
  mqtest::HostProcess host(dir.path());
  // Thirteen: one per check call in the bundle.
  mqtest::expectChecksPass(host, 13);
}

}  // namespace
