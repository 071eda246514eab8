// The TCP module against real loopback servers: promises, events and their
// order, plain, implicit TLS and STARTTLS, and reuse of connection ids.
#include "MarquellTcpModule.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/foundation/Base64.h"
#include "reactnative/RCTModuleRegistry.h"
#include "support/TcpTestServer.h"
#include "support/TestTls.h"

using foundation::Value;
using mqtest::TcpTestConnection;
using mqtest::TcpTestServer;

namespace {

// Default number of seconds Log::waitFor waits before reporting failure.
constexpr double kWait = 20.0;

// The module takes written bytes and emits received ones as base64.
std::string b64(const std::string& s) { return foundation::base64Encode(s); }

// One log of everything JavaScript would see, in the order it happened:
// events and promise settlements.
class Log : public rn::RCTEventSink {
 public:
  // Received chunks are decoded and appended to a per-id buffer. Back-to-back onTcpData lines for
  // the same id collapse into one, so the log does not depend on how the stream was split into
  // reads. Other events are logged with their JSON body.
  void emit(const std::string& name, const Value& body) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (name == "onTcpData") {
      auto decoded = foundation::base64Decode(body["data"].asString());
      std::string& into = data_[body["id"].asString()];
      // An undecodable payload leaves a visible marker in the data, so comparisons fail instead of
      // silently losing bytes.
      into.append(decoded ? std::string(decoded->begin(), decoded->end()) : "<bad base64>");
      // Waiters are still woken, because the new bytes may be what waitForData checks.
      if (!lines_.empty() && lines_.back() == "onTcpData " + body["id"].asString()) return cv_.notify_all();
      lines_.push_back("onTcpData " + body["id"].asString());
    } else {
      lines_.push_back(name + " " + body.toJson());
    }
    cv_.notify_all();
  }
  // Promise settlements go into the same list under the same mutex as events, which gives a single
  // order for both.
  void add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    cv_.notify_all();
  }
  // The predicate is checked under the mutex on each wake. The result is false if it still fails
  // when the time is up.
  bool waitFor(const std::function<bool()>& done, double seconds = kWait) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), done);
  }
  bool waitForLine(const std::string& line) {
    return waitFor([&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }
  bool waitForData(const std::string& id, const std::string& text) {
    // operator[] adds an empty buffer for an id not seen yet, so the check simply fails until data
    // arrives.
    return waitFor([&] { return data_[id].find(text) != std::string::npos; });
  }
  // Both accessors return copies taken under the lock, so callers never read while emit writes.
  std::vector<std::string> lines() { std::lock_guard<std::mutex> l(mutex_); return lines_; }
  std::string data(const std::string& id) { std::lock_guard<std::mutex> l(mutex_); return data_[id]; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::map<std::string, std::string> data_;
};

class TcpModuleTest : public ::testing::Test {
 protected:
  // Trusts the test CA, makes the log the event sink and adds an onTcpData listener, all before
  // any call, so every event of the test reaches the log.
  void SetUp() override {
    mqtest::trustedTestCa();
    module->setEventSink(log);
    module->addListener("onTcpData");
  }

  // A promise whose settlement goes into the log as "<label> resolved" or
  // "<label> rejected CODE: message".
  std::pair<rn::RCTPromiseResolveBlock, rn::RCTPromiseRejectBlock> promise(const std::string& label) {
    // Returns the resolve and reject pair built from the two log writers. Each writer holds its
    // own copy of the log pointer and the label.
    auto settled = rn::RCTSettleOnce(
        [log = log, label](const Value& v) { log->add(label + " resolved" + (v.isUndefined() ? "" : " " + v.toJson())); },
        [log = log, label](const std::string& code, const std::string& message, const std::optional<foundation::Error>& e) {
          log->add(label + " rejected " + code + ": " + message + (e ? " (with error)" : ""));
        });
    return settled;
  }

  void connect(const std::string& id, uint16_t port, bool secure = false, const std::string& host = "localhost",
               const std::string& label = "") {
    // Without a label, the promise is logged as "connect <id>", which the tests wait for.
    auto [resolve, reject] = promise(label.empty() ? "connect " + id : label);
    module->connect(id, host, port, secure, resolve, reject);
  }
  void write(const std::string& id, const std::string& base64, const std::string& label) {
    auto [resolve, reject] = promise(label);
    module->write(id, base64, resolve, reject);
  }
  void startTls(const std::string& id, const std::string& host, const std::string& label) {
    auto [resolve, reject] = promise(label);
    module->startTls(id, host, resolve, reject);
  }
  // Blocks the socket queue until the answer is called, so no callback (and
  // no read issued by one) can slip between JavaScript calls made meanwhile.
  std::function<void()> holdSocketQueue() {
    // The promise is shared so that the queued task and the returned function can each keep it
    // alive.
    auto hold = std::make_shared<std::promise<void>>();
    std::shared_future<void> held = hold->get_future().share();
    // This task blocks the socket queue on the future. Every later task on that queue waits behind
    // it until release sets the value.
    module->socketQueue()->async([held] { held.wait(); });
    return [hold] { hold->set_value(); };
  }
  // The log from the first line starting with `from`.
  std::vector<std::string> linesFrom(const std::string& from) {
    auto lines = log->lines();
    // rfind(from, 0) == 0 is a prefix test. If no line matches, the iterator is end and the result
    // is empty.
    auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(from, 0) == 0; });
    return std::vector<std::string>(it, lines.end());
  }

  // Both are made anew for each test, so ids and log lines never carry over.
  std::shared_ptr<Log> log = std::make_shared<Log>();
  std::shared_ptr<MarquellTcpModule> module = std::make_shared<MarquellTcpModule>();
};

// A server context whose certificate is issued by the CA that SetUp trusts.
std::shared_ptr<SSL_CTX> trustedContext() { return mqtest::makeServerTlsContext(mqtest::trustedTestCa().issue()); }

}  // namespace

// Checks what the bridge exposes: three promise methods, close without a promise, the three event
// names and a dedicated socket queue in place of a method queue.
TEST_F(TcpModuleTest, IsKnownToJavaScriptWithItsMethodsAndEvents) {
  const rn::RCTModuleClass* c = rn::RCTFindModuleClass("MarquellTcpModule");
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->requiresMainQueueSetup);
  EXPECT_TRUE(c->isEventEmitter);
  for (const char* m : {"connect", "write", "startTls"}) EXPECT_TRUE(c->method(m) && c->method(m)->isPromise) << m;
  ASSERT_TRUE(c->method("close"));
  EXPECT_FALSE(c->method("close")->isPromise);
  EXPECT_EQ(module->supportedEvents(), (std::vector<std::string>{"onTcpData", "onTcpError", "onTcpClose"}));
  EXPECT_EQ(module->methodQueue(), nullptr);
  EXPECT_EQ(module->socketQueue()->label(), "com.marquell.tcp");
  // Pins the JSON form of the default TLS settings: the host as peer name, and automatic trust
  // evaluation.
  EXPECT_EQ(Value(module->defaultTlsSettingsForHost("imap.example.org")).toJson(),
            R"({"peerName":"imap.example.org","manualTrustEvaluation":false,"minimumProtocolVersion":8})");
}

TEST_F(TcpModuleTest, PlainConnectionEchoesWritesMadeBeforeAndAfterConnectThenClosesQuietly) {
  TcpTestServer server(TcpTestServer::echo());
  connect("c1", server.port());
  // Both writes are issued before the connect promise resolves, and the empty one must still
  // resolve without sending anything.
  write("c1", b64("early "), "write early");  // before the connect promise resolves
  write("c1", "", "write empty");
  ASSERT_TRUE(log->waitForLine("connect c1 resolved"));
  write("c1", b64("late"), "write late");
  // The echo returns "early late" as one stream, so writes made before the connect are sent in
  // call order.
  ASSERT_TRUE(log->waitForData("c1", "early late"));
  EXPECT_EQ(log->data("c1"), "early late");

  // A write to a connection that is closing resolves; its bytes are dropped.
  auto release = holdSocketQueue();
  module->close("c1");
  write("c1", b64(" dropped"), "write while closing");
  release();
  ASSERT_TRUE(log->waitForLine(R"(onTcpClose {"id":"c1"})"));
  EXPECT_EQ(log->data("c1"), "early late");
  auto lines = log->lines();
  // A close the module was asked for sends no onTcpError.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.rfind("onTcpError", 0) == 0; }), 0);
  // onTcpClose is the last line, after every write promise has settled.
  EXPECT_EQ(lines.back(), R"(onTcpClose {"id":"c1"})");
  for (auto l : {"write early resolved", "write empty resolved", "write late resolved", "write while closing resolved"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), l), lines.end()) << l;

  // After the close the id is unknown.
  write("c1", b64("x"), "write after close");
  startTls("c1", "localhost", "startTls after close");
  // After the close the id is gone, so both calls reject with the same not-connected message.
  EXPECT_TRUE(log->waitForLine("write after close rejected TCP_NOT_CONNECTED: No connection with given id"));
  EXPECT_TRUE(log->waitForLine("startTls after close rejected TCP_NOT_CONNECTED: No connection with given id"));
}

// Decoding is strict. A trailing newline, an inner space, CRLF, characters outside the alphabet
// and missing padding are all rejected.
TEST_F(TcpModuleTest, BadRequestsAreRejectedWithTheirCodes) {
  TcpTestServer server(TcpTestServer::echo());
  connect("c1", server.port());
  ASSERT_TRUE(log->waitForLine("connect c1 resolved"));
  struct Case {
    std::string id, data, expected;
  } cases[] = {
      {"nope", b64("x"), "rejected TCP_NOT_CONNECTED: No connection with given id"},
      {"c1", "aGVsbG8=\n", "rejected TCP_INVALID_DATA: Invalid base64 payload"},
      {"c1", "aGVs bG8=", "rejected TCP_INVALID_DATA: Invalid base64 payload"},
      {"c1", "aGVs\r\nbG8=", "rejected TCP_INVALID_DATA: Invalid base64 payload"},
      {"c1", "!!!!", "rejected TCP_INVALID_DATA: Invalid base64 payload"},
      {"c1", "aGVsbG8", "rejected TCP_INVALID_DATA: Invalid base64 payload"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Numbered labels keep each case's expected line unique in the shared log.
    std::string label = "write" + std::to_string(n++);
    write(c.id, c.data, label);
    EXPECT_TRUE(log->waitForLine(label + " " + c.expected)) << c.data;
  }
  startTls("nope", "localhost", "startTls nope");
  EXPECT_TRUE(log->waitForLine("startTls nope rejected TCP_NOT_CONNECTED: No connection with given id"));
  // Closing an unknown id must emit nothing, which the check at the end confirms.
  module->close("nope");  // does nothing

  // A refused connect settles at once, sends no event and leaves no entry.
  connect("empty", 0, false, "");
  EXPECT_TRUE(log->waitForLine("connect empty rejected TCP_CONNECT_FAILED: Invalid host: the host name is empty"));
  write("empty", b64("x"), "write empty id");
  EXPECT_TRUE(log->waitForLine("write empty id rejected TCP_NOT_CONNECTED: No connection with given id"));

  // Nothing invalid reached the peer; the connection is still fine.
  write("c1", b64("ok"), "write ok");
  ASSERT_TRUE(log->waitForData("c1", "ok"));
  EXPECT_EQ(log->data("c1"), "ok");
  // None of the rejections above closed c1.
  for (const auto& l : log->lines()) EXPECT_EQ(l.rfind("onTcpClose", 0), std::string::npos) << l;
}

TEST_F(TcpModuleTest, ConnectsThatEndBeforeReadyRejectThenReport) {
  // The second part relies on this port leaving a connect pending, so that close can arrive before
  // the connection is ready.
  mqtest::UnansweredListener unanswered;
  // Refused: the error's description, then onTcpError and onTcpClose.
  connect("refused", mqtest::unusedLoopbackPort(), false, "127.0.0.1");
  // A refused connect rejects the promise first with the error's description, then sends
  // onTcpError and onTcpClose.
  ASSERT_TRUE(log->waitForLine(R"(onTcpClose {"id":"refused"})"));
  EXPECT_EQ(linesFrom("connect refused"),
            (std::vector<std::string>{"connect refused rejected TCP_CONNECT_FAILED: Connection refused",
                                      R"(onTcpError {"id":"refused","error":"Connection refused"})",
                                      R"(onTcpClose {"id":"refused"})"}));

  // Closed while connecting: "Connection closed before ready", then onTcpClose alone.
  connect("pending", unanswered.port(), false, "127.0.0.1");
  // Closing before the connection is ready rejects the connect promise and sends onTcpClose with
  // no onTcpError.
  module->close("pending");
  ASSERT_TRUE(log->waitForLine(R"(onTcpClose {"id":"pending"})"));
  EXPECT_EQ(linesFrom("connect pending"),
            (std::vector<std::string>{"connect pending rejected TCP_CONNECT_FAILED: Connection closed before ready",
                                      R"(onTcpClose {"id":"pending"})"}));
}

TEST_F(TcpModuleTest, APeerCloseSendsErrorThenClose) {
  // The server writes one line and ends the connection, so the data arrives first, then onTcpError
  // for the peer's close, then onTcpClose.
  TcpTestServer server([](TcpTestConnection& c) { c.writeAll("* BYE\r\n"); });
  connect("c1", server.port());
  ASSERT_TRUE(log->waitForLine(R"(onTcpClose {"id":"c1"})"));
  EXPECT_EQ(log->data("c1"), "* BYE\r\n");
  EXPECT_EQ(linesFrom("onTcpError"),
            (std::vector<std::string>{R"(onTcpError {"id":"c1","error":"Socket closed by remote peer"})",
                                      R"(onTcpClose {"id":"c1"})"}));
}

TEST_F(TcpModuleTest, ImplicitTlsResolvesBeforeTheHandshakeAndCarriesEarlyWrites) {
  TcpTestServer server(TcpTestServer::tlsEcho(trustedContext()));
  // With secure set, connect resolves before the handshake, and the write issued right away is
  // carried once TLS is up.
  connect("s", server.port(), true);
  write("s", b64("a1 LOGIN\r\n"), "write");
  ASSERT_TRUE(log->waitForData("s", "a1 LOGIN\r\n"));
  auto lines = log->lines();
  auto resolved = std::find(lines.begin(), lines.end(), "connect s resolved");
  // "connect s resolved" comes before the first onTcpData line.
  EXPECT_LT(resolved - lines.begin(), std::find(lines.begin(), lines.end(), "onTcpData s") - lines.begin());

  // Another startTls on a secured connection is ignored by the socket; its
  // promise waits until the connection ends.
  startTls("s", "localhost", "startTls again");
  module->close("s");
  ASSERT_TRUE(log->waitForLine(R"(onTcpClose {"id":"s"})"));
  EXPECT_EQ(linesFrom("startTls again"),
            (std::vector<std::string>{"startTls again rejected TCP_TLS_FAILED: TLS handshake failed",
                                      R"(onTcpClose {"id":"s"})"}));
}

// Implicit TLS resolves the connect before the handshake, so a verification failure shows only as
// onTcpError and onTcpClose after the resolution.
TEST_F(TcpModuleTest, ImplicitTlsFailuresShowOnlyAsErrorAndClose) {
  struct Case {
    std::string name;
    std::shared_ptr<SSL_CTX> context;
    std::string error;
  } cases[] = {
      {"untrusted", mqtest::makeServerTlsContext(mqtest::makeSelfSignedCertificate()),
       "Certificate verify failed: self-signed certificate"},
      {"wrong name", mqtest::makeServerTlsContext(mqtest::trustedTestCa().issue({{"smtp.example.net"}})),
       "Certificate verify failed: hostname mismatch"},
      {"name only in the common name",
       mqtest::makeServerTlsContext(mqtest::trustedTestCa().issueNamedInCommonNameOnly("localhost")),
       "Certificate verify failed: hostname mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TcpTestServer server(TcpTestServer::tlsEcho(c.context));
    connect(c.name, server.port(), true);
    ASSERT_TRUE(log->waitForLine(R"(onTcpClose {"id":")" + c.name + "\"}"));
    EXPECT_EQ(linesFrom("connect " + c.name),
              (std::vector<std::string>{"connect " + c.name + " resolved",
                                        R"(onTcpError {"id":")" + c.name + R"(","error":")" + c.error + "\"}",
                                        R"(onTcpClose {"id":")" + c.name + "\"}"}));
  }
}

// From the expected data: this server sends "220 ready", answers STARTTLS with "220 go ahead" in
// the clear, and after the handshake echoes each line with a "tls:" prefix.
TEST_F(TcpModuleTest, StartTlsUpgradesAfterTheAnswerArrivesInClear) {
  TcpTestServer server(TcpTestServer::startTls(trustedContext()));
  connect("m", server.port());
  ASSERT_TRUE(log->waitForData("m", "220 ready\r\n"));
  // The command and startTls go together, without waiting for the answer
  // (held together here, as a JavaScript turn would issue them).
  auto release = holdSocketQueue();
  write("m", b64("STARTTLS\r\n"), "write STARTTLS");
  startTls("m", "localhost", "startTls");
  release();
  ASSERT_TRUE(log->waitForLine("startTls resolved"));
  // The "go ahead" answer still arrives as plain data before the upgrade resolves.
  EXPECT_EQ(log->data("m"), "220 ready\r\n220 go ahead\r\n");
  write("m", b64("a2 NOOP\r\n"), "write NOOP");
  ASSERT_TRUE(log->waitForData("m", "tls:a2 NOOP\r\n"));
  // The "tls:" prefix shows the NOOP went through the server's TLS side.
  EXPECT_EQ(log->data("m"), "220 ready\r\n220 go ahead\r\ntls:a2 NOOP\r\n");
}

// Most mail code waits for the answer before it asks for TLS: by then the
// next read is outstanding, and the upgrade must not wait for it.
TEST_F(TcpModuleTest, StartTlsAfterTheAnswerReachedJavaScriptUpgrades) {
  TcpTestServer server(TcpTestServer::startTls(trustedContext()));
  connect("m", server.port());
  ASSERT_TRUE(log->waitForData("m", "220 ready\r\n"));
  write("m", b64("STARTTLS\r\n"), "write STARTTLS");
  ASSERT_TRUE(log->waitForData("m", "220 go ahead\r\n"));
  // By now the module has a read outstanding on the plain socket. The upgrade must start anyway
  // rather than wait for bytes that will never come in the clear.
  startTls("m", "localhost", "startTls");
  ASSERT_TRUE(log->waitForLine("startTls resolved")) << ::testing::PrintToString(log->lines());
  write("m", b64("a2 NOOP\r\n"), "write NOOP");
  ASSERT_TRUE(log->waitForData("m", "tls:a2 NOOP\r\n"));
  EXPECT_EQ(log->data("m"), "220 ready\r\n220 go ahead\r\ntls:a2 NOOP\r\n");
}

TEST_F(TcpModuleTest, StartTlsWhileConnectingIsQueuedLikeImplicitTls) {
  TcpTestServer server(TcpTestServer::tlsEcho(trustedContext()));
  // Holding the socket queue keeps the connection in its set-up while
  // JavaScript's two calls arrive, however fast the connect is.
  auto release = holdSocketQueue();
  // Under the hold, connect, startTls and write are all queued before the connection can finish,
  // so startTls is taken up during set-up and the write is sent after the handshake.
  connect("q", server.port());
  startTls("q", "localhost", "startTls");
  write("q", b64("ping"), "write");
  release();
  ASSERT_TRUE(log->waitForLine("startTls resolved"));
  ASSERT_TRUE(log->waitForData("q", "ping"));
}

TEST_F(TcpModuleTest, AFailedStartTlsRejectsThenReports) {
  auto untrusted = mqtest::makeServerTlsContext(mqtest::makeSelfSignedCertificate());
  TcpTestServer server(TcpTestServer::startTls(untrusted));
  connect("m", server.port());
  ASSERT_TRUE(log->waitForData("m", "220 ready\r\n"));
  // The write and startTls go together, so the failure comes from the server's untrusted
  // certificate.
  auto release = holdSocketQueue();
  write("m", b64("STARTTLS\r\n"), "write STARTTLS");
  startTls("m", "localhost", "startTls");
  release();
  ASSERT_TRUE(log->waitForLine(R"(onTcpClose {"id":"m"})"));
  // A failed upgrade rejects the startTls promise with the verification message, then sends
  // onTcpError with the same text, then onTcpClose.
  EXPECT_EQ(linesFrom("startTls rejected"),
            (std::vector<std::string>{
                "startTls rejected TCP_TLS_FAILED: Certificate verify failed: self-signed certificate",
                R"(onTcpError {"id":"m","error":"Certificate verify failed: self-signed certificate"})",
                R"(onTcpClose {"id":"m"})"}));
}

TEST_F(TcpModuleTest, ReplacedPromisesAreRejectedAtOnce) {
  mqtest::UnansweredListener unanswered;
  TcpTestServer silent([](TcpTestConnection& c) { c.readSome(); });  // never answers STARTTLS
  TcpTestServer echo(TcpTestServer::echo());

  // A second connect under a waiting id rejects the first promise now.
  connect("r", unanswered.port(), false, "127.0.0.1", "first connect");
  // The second connect under the same id replaces the pending one, whose promise is rejected at
  // once as the very first log line.
  connect("r", echo.port(), false, "localhost", "second connect");
  ASSERT_TRUE(log->waitForLine("second connect resolved"));
  EXPECT_EQ(log->lines().front(),
            "first connect rejected TCP_CONNECT_FAILED: Connection replaced by a new connect with the same id");

  // A second startTls while one waits rejects the first.
  connect("t", silent.port(), false, "localhost", "connect t");
  ASSERT_TRUE(log->waitForLine("connect t resolved"));
  startTls("t", "localhost", "first startTls");
  // The second startTls replaces the first, whose promise is rejected with the replacement
  // message.
  startTls("t", "localhost", "second startTls");
  EXPECT_TRUE(log->waitForLine(
      "first startTls rejected TCP_TLS_FAILED: TLS upgrade replaced by a new startTls with the same id"));
  // A connect that replaces the socket rejects its waiting startTls.
  connect("t", echo.port(), false, "localhost", "reconnect t");
  EXPECT_TRUE(log->waitForLine(
      "second startTls rejected TCP_TLS_FAILED: Connection replaced by a new connect with the same id"));
  ASSERT_TRUE(log->waitForLine("reconnect t resolved"));
  write("t", b64("fresh"), "write fresh");
  ASSERT_TRUE(log->waitForData("t", "fresh"));
  // The replaced connections end without any event.
  for (const auto& l : log->lines()) {
    EXPECT_EQ(l.rfind("onTcpClose", 0), std::string::npos) << l;
    EXPECT_EQ(l.rfind("onTcpError", 0), std::string::npos) << l;
  }
}

TEST_F(TcpModuleTest, CallbacksOfAReplacedSocketNeverReachTheNewConnection) {
  TcpTestServer echo(TcpTestServer::echo());
  mqtest::UnansweredListener unanswered;
  // The new connection under "x" is still connecting; a stale socket that
  // carries the same id reports a connect, a chunk and a close.
  connect("x", unanswered.port(), false, "127.0.0.1", "connect x");
  // A socket with the module as delegate, on the module's queue and with "x" as its user data, but
  // not the socket the module registered for "x".
  auto stale = net::TcpSocket::create(std::weak_ptr<net::TcpSocketDelegate>(module), module->socketQueue());
  stale->setUserData(std::string("x"));
  // The delegate callbacks are run on the socket queue as the socket would run them. sync returns
  // only after all three have been handled.
  module->socketQueue()->sync([&] {
    module->socketDidConnectToHost(stale, "127.0.0.1", 1);
    module->socketDidReadData(stale, net::Bytes{'o', 'l', 'd'}, 0);
    module->socketDidDisconnect(stale, foundation::Error{"POSIX", 104, "Connection reset by peer"});
  });
  // The module must match the socket itself, not just the id. Otherwise the connect would resolve,
  // "old" would be delivered and the reset would close the new connection.
  EXPECT_EQ(log->lines(), std::vector<std::string>{});  // nothing settled, nothing sent

  // The new connection is still the one under "x".
  module->close("x");
  ASSERT_TRUE(log->waitForLine(R"(onTcpClose {"id":"x"})"));
  EXPECT_EQ(log->lines(),
            (std::vector<std::string>{"connect x rejected TCP_CONNECT_FAILED: Connection closed before ready",
                                      R"(onTcpClose {"id":"x"})"}));
}

TEST_F(TcpModuleTest, DestroyingTheModuleClosesItsConnectionsWithoutEvents) {
  std::mutex m;
  std::condition_variable cv;
  bool peerSawEnd = false;
  // The server reads until end of stream, then sets the flag, so the flag shows the module's
  // socket was closed.
  TcpTestServer server([&](TcpTestConnection& c) {
    while (!c.readSome().empty()) {
    }
    std::lock_guard<std::mutex> lock(m);
    peerSawEnd = true;
    cv.notify_all();
  });
  connect("d", server.port());
  ASSERT_TRUE(log->waitForLine("connect d resolved"));
  // A reference to the queue is taken first, so it can be drained after the module is gone.
  dispatch::QueuePtr queue = module->socketQueue();
  module.reset();
  std::unique_lock<std::mutex> lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return peerSawEnd; }));
  lock.unlock();
  // An empty sync waits out every task queued before it, so any event sent late would already be
  // in the log.
  queue->sync([] {});
  // Only the connect resolution is logged: destroying the module sends neither onTcpError nor
  // onTcpClose.
  EXPECT_EQ(log->lines(), std::vector<std::string>{"connect d resolved"});
}
