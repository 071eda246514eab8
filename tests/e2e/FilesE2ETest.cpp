// The real host (its test build) making native views from JavaScript through
// NativeModules.UIManager, with a PDF made at test time.
#include <gtest/gtest.h>

#include <fstream>

#include "files/FakePortal.h"
#include "pdf/PdfFixtures.h"
#include "platform/foundation/Base64.h"
#include "platform/ui/FileURL.h"
#include "support/HostProcess.h"
#include "support/ScopedDBusDaemon.h"

using mqtest::HostProcess;
using mqtest::TempDir;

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
  ASSERT_TRUE(host.waitForLine("the tag is already taken", 30)) << host.transcript();
  EXPECT_TRUE(host.hasLine("UIManager.createView (tag 2): unknown view name \"NoSuchView\"")) << host.transcript();
  EXPECT_TRUE(host.hasLine("UIManager.updateView (tag 3): prop \"backgroundColor\" of \"MQPdfKitView\" must be a string"))
      << host.transcript();
  EXPECT_TRUE(host.hasLine("UIManager.createView (tag 1): the tag is already taken")) << host.transcript();
  EXPECT_TRUE(host.hasLine("TypeError: true")) << host.transcript();
  EXPECT_FALSE(host.hasLine("UIManager.setChildren")) << host.transcript();
  EXPECT_TRUE(host.waitForLine("HEADLESS SAVE null", 30)) << "no portal, no session bus: cancel";
}

TEST(FilesE2E, PanelsAskTheFileChooserPortalOnTheSessionBus) {
  testsupport::ScopedDBusDaemon bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  filestest::FakePortal portal(bus.address());
  ASSERT_TRUE(portal.ready());
  TempDir dir;
  std::ofstream(dir.file("a b.txt")) << "hello";
  pdftest::writePdf(dir.file("c.pdf"), 1);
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
  options.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  HostProcess host(dir.path(), options);
  ASSERT_TRUE(host.waitForLine("SAVED", 60)) << host.transcript();
  EXPECT_TRUE(host.hasLine(R"(PICKED [["a b.txt",5,"text/plain"],["c.pdf",)")) << host.transcript();
  EXPECT_TRUE(host.hasLine("SAVED " + dir.file("a b.txt"))) << host.transcript();
  auto asked = portal.asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].method, "OpenFile");
  EXPECT_TRUE(asked[0].multiple);
  EXPECT_EQ(asked[1].method, "SaveFile");
  EXPECT_EQ(asked[1].currentName, "report.pdf");
}

TEST(FilesE2E, TheProbeReadsThePdfViewJavaScriptMadeAndAnswersTheNextSavePanel) {
  TempDir dir;
  pdftest::writePdf(dir.file("three.pdf"), 3);
  std::ofstream(dir.file("a.txt")) << "a";
  std::ofstream(dir.file("b.txt")) << "b";
  const std::string payload = foundation::base64Encode(pdftest::readFile(dir.file("three.pdf")));
  mqtest::makeBundle(dir.path(), R"JS(
const UI = NativeModules.UIManager;
const Probe = NativeModules.DesktopProbe;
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
  Probe.setPanelAnswer('save', ')JS" + dir.file("out.txt") + R"JS(')
    .then(() => NativeModules.MarquellFileActionsModule.showSavePanel('a.txt'))
    .then((v) => console.log('SAVE ' + v));
  Probe.setPanelAnswer('fold', null).catch((e) => console.log('BAD KIND ' + e.code));
  const Drop = NativeModules.MarquellFileDropModule;
  const drops = new NativeEventEmitter(Drop);
  let dropped = false;
  drops.addListener('onFileDrop', (b) => {
    if (dropped) return;
    dropped = true;
    console.log('DROP ' + b.paths.length + ' ' + b.x + ' ' + b.y);
    drops.addListener('onFileDragExit', () => console.log('TEXT DRAG LEFT'));
    Probe.dragText(null, 'just text', 10, 10);
  });
  Drop.enable();
  // The overlay goes on the window through the module's queue, then the main queue.
  const drag = (left) => Probe.dragFiles(null, [')JS" + dir.file("a.txt") + "', '" + dir.file("b.txt") + R"JS('], 100, 200)
    .then(() => { if (!dropped && left > 0) setTimeout(() => drag(left - 1), 20); });
  drag(250);
  return null;
});
)JS");
  HostProcess host(dir.path());
  ASSERT_TRUE(host.waitForLine("PAGES 3 MQPdfKitView", 60)) << host.transcript();
  ASSERT_TRUE(host.waitForLine("BAD KIND INVALID_ARGUMENT", 30)) << host.transcript();
  ASSERT_TRUE(host.waitForLine("SAVE ", 30)) << host.transcript();
  EXPECT_NE(host.transcript().find("out.txt"), std::string::npos) << host.transcript();
  ASSERT_TRUE(host.waitForLine("DROP 2 100", 30)) << host.transcript();
  EXPECT_TRUE(host.waitForLine("TEXT DRAG LEFT", 30)) << host.transcript();
}
