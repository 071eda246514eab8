// The real host binary runs a JavaScript bundle that speaks a short STARTTLS
// dialogue through MarquellTcpModule with a loopback server.
#include <gtest/gtest.h>

#include "support/HostProcess.h"
#include "support/TcpTestServer.h"
#include "support/TestTls.h"

namespace {

const char* kDialogue = R"JS(
const T = NativeModules.MarquellTcpModule;
const events = new NativeEventEmitter(T);
const send = (text) => T.write('mail', btoa(text));
events.addListener('onTcpError', (e) => console.log('error ' + e.id + ' ' + e.error));
events.addListener('onTcpClose', (e) => { console.log('close ' + e.id); console.log('DONE'); });
events.addListener('onTcpData', async (e) => {
  const chunk = atob(e.data);
  console.log('data ' + JSON.stringify(chunk));
  if (chunk.startsWith('220 ready')) {
    try { await T.write('mail', 'U1RB\nUlRUTFMNCg=='); console.log('bad write resolved'); }
    catch (err) { console.log('rejected ' + err.code + ' ' + err.message); }
    send('STARTTLS\r\n');
    T.startTls('mail', 'localhost').then(() => { console.log('secured'); send('a1 NOOP\r\n'); },
                                         (err) => console.log('startTls failed ' + err.code + ' ' + err.message));
  } else if (chunk.startsWith('tls:a1 NOOP')) {
    T.close('mail');
  }
});
AppRegistry.registerComponent('Marquell', () => (props) => {
  T.connect('mail', 'localhost', PORT, false).then(() => console.log('connected'),
                                                   (err) => console.log('connect failed ' + err.code + ' ' + err.message));
  return null;
});
)JS";

}  // namespace

TEST(TcpEndToEnd, JavaScriptSpeaksStartTlsThroughTheHost) {
  const auto& ca = mqtest::trustedTestCa();
  // A distant server answers STARTTLS after a while; the delay keeps the
  // answer behind the upgrade request, which the host does not wait for.
  mqtest::TcpTestServer server(
      mqtest::TcpTestServer::startTls(mqtest::makeServerTlsContext(ca.issue()), std::chrono::milliseconds(500)));
  std::string js = kDialogue;
  js.replace(js.find("PORT"), 4, std::to_string(server.port()));
  mqtest::TempDir dir;
  mqtest::makeBundle(dir.path(), js);
  mqtest::HostProcess::Options options;
  options.env["SSL_CERT_FILE"] = mqtest::trustedTestCaBundlePath();
  mqtest::HostProcess host(dir.path(), options);

  ASSERT_TRUE(host.waitForLine("DONE", 60)) << host.transcript();
  std::vector<std::string> expected{
      "connected",
      R"(data "220 ready\r\n")",
      "rejected TCP_INVALID_DATA Invalid base64 payload",
      R"(data "220 go ahead\r\n")",
      "secured",
      R"(data "tls:a1 NOOP\r\n")",
      "close mail",
      "DONE",
  };
  std::vector<std::string> seen;
  for (const auto& line : host.stdoutLines())
    for (const auto& e : expected)
      if (line == e) seen.push_back(line);
  EXPECT_EQ(seen, expected) << host.transcript();
  EXPECT_FALSE(host.hasLine("error mail")) << host.transcript();
}
