// The real host (its test build) making native views from JavaScript through
// NativeModules.UIManager, with a PDF made at test time.
#include <gtest/gtest.h>

#include "pdf/PdfFixtures.h"
#include "platform/foundation/Base64.h"
#include "support/HostProcess.h"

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
}
