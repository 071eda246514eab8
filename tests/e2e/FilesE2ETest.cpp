// The real host (its test build) making native views from JavaScript through
// NativeModules.UIManager, with a PDF made at test time.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include "files/FakePortal.h"
#include "pdf/PdfFixtures.h"
#include "platform/foundation/Base64.h"
#include "platform/ui/FileURL.h"
#include "support/HostProcess.h"
#include "support/ScopedDBusDaemon.h"

using mqtest::HostProcess;
using mqtest::TempDir;

// Every fault the bundle makes must reach the console as a line naming the call and the tag, and
// must not stop the bundle. The faults are an unknown view name, a number for a string prop, reuse
// of the root tag 1, and a string tag, which alone throws a TypeError in JavaScript. The PDF bytes
// travel as base64 spliced into the source text.
TEST(FilesE2E, JavaScriptMakesAPdfViewUnderTheRootViewAndFaultsAreConsoleErrors) {
  TempDir dir;
  pdftest::writePdf(dir.file("three.pdf"), 3);
  const std::string payload = foundation::base64Encode(pdftest::readFile(dir.file("three.pdf")));
  mqtest::makeBundle(dir.path(), R"JS(
const UI = NativeModules.UIManager;
AppRegistry.registerComponent('Marquell', () => (props) => {
  UI.createView(2, 'NoSuchView', 1, null);
  UI.createView(3, 'MQPdfKitView', 1, {style: {left: 0, top: 0, width: 600, height: 400}});
  UI.setChildren(1, [3]);
  UI.updateView(3, 'MQPdfKitView', {sourceBase64: ')JS" + payload + R"JS('});
  UI.updateView(3, 'MQPdfKitView', {backgroundColor: 12});
  UI.createView(1, 'RCTView', 1, null);
  try { UI.createView('4', 'RCTView', 1, null); } catch (e) { console.log('TypeError: ' + (e instanceof TypeError)); }
  console.log('CREATED');
  NativeModules.MarquellFileActionsModule.showSavePanel('a.txt').then((v) => console.log('HEADLESS SAVE ' + v));
  return null;
});
)JS");
  HostProcess host(dir.path());
  ASSERT_TRUE(host.waitForLine("CREATED", 60)) << host.transcript();
  // CREATED can print before the native side reports its faults, so the test waits for the reuse
  // of tag 1, the last fault issued, before checking lines with hasLine.
  ASSERT_TRUE(host.waitForLine("the tag is already taken", 30)) << host.transcript();
  EXPECT_TRUE(host.hasLine("UIManager.createView (tag 2): unknown view name \"NoSuchView\"")) << host.transcript();
  EXPECT_TRUE(host.hasLine("UIManager.updateView (tag 3): prop \"backgroundColor\" of \"MQPdfKitView\" must be a string"))
      << host.transcript();
  EXPECT_TRUE(host.hasLine("UIManager.createView (tag 1): the tag is already taken")) << host.transcript();
  EXPECT_TRUE(host.hasLine("TypeError: true")) << host.transcript();
  // Placing tag 3 under the root is valid, so setChildren must log nothing.
  EXPECT_FALSE(host.hasLine("UIManager.setChildren")) << host.transcript();
  EXPECT_TRUE(host.waitForLine("HEADLESS SAVE null", 30)) << "no portal, no session bus: cancel";
}

// A private dbus-daemon stands in for the session bus, and FakePortal serves the file chooser on
// it. Its one answer of two file URLs serves both the open and the save request, so the save
// resolves to the first of them.
TEST(FilesE2E, PanelsAskTheFileChooserPortalOnTheSessionBus) {
  testsupport::ScopedDBusDaemon bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  filestest::FakePortal portal(bus.address());
  ASSERT_TRUE(portal.ready());
  TempDir dir;
  std::ofstream(dir.file("a b.txt")) << "hello";
  pdftest::writePdf(dir.file("c.pdf"), 1);
  // The name with a space must come back as the plain name and path, both when picked and when
  // saved.
  portal.setAnswer({0, {ui::fileURLWithPath(dir.file("a b.txt")), ui::fileURLWithPath(dir.file("c.pdf"))}});
  mqtest::makeBundle(dir.path(), R"JS(
const F = NativeModules.MarquellFileActionsModule;
AppRegistry.registerComponent('Marquell', () => (props) => {
  (async () => {
    const picked = await F.openFilePicker({allowMultiSelection: true, allowedTypes: ['public.data']});
    console.log('PICKED ' + JSON.stringify(picked.map((r) => [r.name, r.size, r.type])));
    const saved = await F.showSavePanel('../../elsewhere/report.pdf');
    console.log('SAVED ' + saved);
  })().catch((e) => console.log('FAIL ' + e));
  return null;
});
)JS");
  HostProcess::Options options;
  // This variable points the host at the private bus; the first test, run without it, sees the
  // save cancel with null.
  options.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  HostProcess host(dir.path(), options);
  ASSERT_TRUE(host.waitForLine("SAVED", 60)) << host.transcript();
  // Size 5 is the byte count of 'hello'; the entry for c.pdf is matched only up to its name.
  EXPECT_TRUE(host.hasLine(R"(PICKED [["a b.txt",5,"text/plain"],["c.pdf",)")) << host.transcript();
  EXPECT_TRUE(host.hasLine("SAVED " + dir.file("a b.txt"))) << host.transcript();
  auto asked = portal.asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].method, "OpenFile");
  EXPECT_TRUE(asked[0].multiple);
  EXPECT_EQ(asked[1].method, "SaveFile");
  // The host passes only the last part of '../../elsewhere/report.pdf' as the suggested name.
  EXPECT_EQ(asked[1].currentName, "report.pdf");
}

// The rest of the first console line that starts with `prefix`; none when
// there is none.
std::optional<std::string> lineAfter(const HostProcess& host, const std::string& prefix) {
  // rfind with position 0 can only match at the start, so this is a prefix test; lines are
  // searched in order and the first match wins.
  for (const auto& line : host.lines())
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  return std::nullopt;
}

// The bundle polls the probe's view tree up to 250 times at 20 ms, about five seconds, until the
// PDF reports it is loaded. A bad panel kind must reject, and a preset save answer replaces the
// panel. A file drag is retried the same way until the drop overlay is in place.
TEST(FilesE2E, TheProbeReadsThePdfViewAnswersTheNextSavePanelAndDragsFilesAndTextOntoTheWindow) {
  TempDir dir;
  pdftest::writePdf(dir.file("three.pdf"), 3);
  std::ofstream(dir.file("a.txt")) << "a";
  std::ofstream(dir.file("b.txt")) << "b";
  const std::string payload = foundation::base64Encode(pdftest::readFile(dir.file("three.pdf")));
  mqtest::makeBundle(dir.path(), R"JS(
const UI = NativeModules.UIManager;
const Probe = NativeModules.DesktopProbe;
const Drop = NativeModules.MarquellFileDropModule;
AppRegistry.registerComponent('Marquell', () => (props) => {
  UI.createView(3, 'MQPdfKitView', 1, {style: {left: 0, top: 0, width: 600, height: 400}});
  UI.setChildren(1, [3]);
  UI.updateView(3, 'MQPdfKitView', {sourceBase64: ')JS" + payload + R"JS('});
  const look = (left) => Probe.views(1).then((tree) => {
    const pdf = tree.children[0].pdf;
    if (pdf && pdf.documentLoaded) console.log('PAGES ' + pdf.pageCount + ' ' + tree.children[0].className);
    else if (left > 0) setTimeout(() => look(left - 1), 20);
    else console.log('NO DOCUMENT');
  });
  look(250);
  Probe.setPanelAnswer('fold', null).catch((e) => console.log('BAD KIND ' + e.code));

  // Every drop event from before the first drag, in order.
  const events = [];
  const drops = new NativeEventEmitter(Drop);
  drops.addListener('onFileDragEnter', (b) => events.push(['enter', b]));
  drops.addListener('onFileDrop', (b) => events.push(['drop', b]));
  drops.addListener('onFileDragExit', (b) => events.push(['exit', b]));
  (async () => {
    await Probe.setPanelAnswer('save', ')JS" + dir.file("out.txt") + R"JS(');
    // Entered on the shared module queue behind the addListener calls above:
    // once it settles, the listeners are registered natively.
    console.log('SAVE ' + await NativeModules.MarquellFileActionsModule.showSavePanel('a.txt'));
    Drop.enable();
    // The overlay reaches the window through the module queue, then the main
    // queue; until it is there a drag finds no destination and sends nothing.
    let drag = {dropped: false};
    for (let left = 250; !drag.dropped && left > 0; --left) {
      drag = await Probe.dragFiles(null, [')JS" + dir.file("a.txt") + "', '" + dir.file("b.txt") + R"JS('], 100, 200);
      if (!drag.dropped) await new Promise((resolve) => setTimeout(resolve, 20));
    }
    console.log('FILE DRAG ' + JSON.stringify(events));
    const before = events.length;
    // Events and settlements reach JavaScript in the order they were sent, so
    // whatever the text drag sent has arrived when its promise settles.
    await Probe.dragText(null, 'just text', 10, 10);
    console.log('TEXT DRAG ' + JSON.stringify(events.slice(before)));
    const key = (await Probe.windows()).find((w) => w.key);
    console.log('CONTENT HEIGHT ' + (key ? key.contentHeight : 'none'));
  })().catch((e) => console.log('FAIL ' + e));
  return null;
});
)JS");
  HostProcess host(dir.path());
  ASSERT_TRUE(host.waitForLine("PAGES 3 MQPdfKitView", 60)) << host.transcript();
  ASSERT_TRUE(host.waitForLine("BAD KIND INVALID_ARGUMENT", 30)) << host.transcript();
  ASSERT_TRUE(host.waitForLine("CONTENT HEIGHT ", 60)) << host.transcript();
  // The save panel resolves to the path set with setPanelAnswer, not to anything a portal picked.
  EXPECT_EQ(lineAfter(host, "SAVE "), dir.file("out.txt")) << host.transcript();

  // The file drag: entered, dropped with both paths in order at the probe's
  // point turned to a top-left origin, then left; nothing before or after.
  auto height = foundation::Value::fromJson(lineAfter(host, "CONTENT HEIGHT ").value_or(""));
  ASSERT_TRUE(height && height->isNumber()) << host.transcript();
  // A height above 200 keeps the expected y positive, with the point inside the content.
  ASSERT_GT(height->asNumber(), 200);
  auto fileDrag = foundation::Value::fromJson(lineAfter(host, "FILE DRAG ").value_or(""));
  ASSERT_TRUE(fileDrag) << host.transcript();
  foundation::Value drop = foundation::Value::object({{"paths", foundation::Array{dir.file("a.txt"), dir.file("b.txt")}},
                                                      {"x", 100.0},
                                                      {"y", height->asNumber() - 200}});
  // Enter and exit carry empty objects; comparing JSON text also pins the order of the events.
  foundation::Value expected(foundation::Array{foundation::Array{"enter", foundation::Value::object()},
                                               foundation::Array{"drop", drop},
                                               foundation::Array{"exit", foundation::Value::object()}});
  EXPECT_EQ(fileDrag->toJson(), expected.toJson()) << host.transcript();

  // The text drag carries no file URL: the overlay, which takes file URLs
  // only, is never asked about it, so it sends nothing at all.
  EXPECT_EQ(lineAfter(host, "TEXT DRAG "), std::string("[]")) << host.transcript();
  // Any rejection inside the async block prints FAIL, so none may appear.
  EXPECT_FALSE(host.hasLine("FAIL")) << host.transcript();
}
