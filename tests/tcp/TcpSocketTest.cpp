// The socket library against real loopback servers, in clear and over TLS.
#include "platform/net/TcpSocket.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "support/TcpTestServer.h"
#include "support/TestTls.h"

using foundation::Error;
using mqtest::TcpTestConnection;
using mqtest::TcpTestServer;
using net::Bytes;
using net::TcpSocket;

namespace {

constexpr double kWait = 20.0;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Records every callback, checks it runs on the delegate queue, and keeps
// one read outstanding when asked to (as the module does).
class Recorder : public net::TcpSocketDelegate {
 public:
  explicit Recorder(dispatch::QueuePtr queue) : queue_(std::move(queue)) {}

  void socketDidConnectToHost(const std::shared_ptr<TcpSocket>& s, const std::string& host, uint16_t port) override {
    if (autoRead) s->readData(0);
    record("connected " + host + ":" + std::to_string(port), s);
  }
  void socketDidSecure(const std::shared_ptr<TcpSocket>& s) override { record("secured", s); }
  void socketDidReadData(const std::shared_ptr<TcpSocket>& s, const Bytes& data, long tag) override {
    // The next read is outstanding before anyone hears of this chunk.
    if (autoRead) s->readData(0);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      received_.append(data.begin(), data.end());
      if (lastEventIsData_) {
        cv_.notify_all();
      } else {
        events_.push_back("data");
        lastEventIsData_ = true;
      }
      onQueue_ = onQueue_ && queue_->isCurrent();
    }
    cv_.notify_all();
  }
  void socketDidDisconnect(const std::shared_ptr<TcpSocket>& s, const std::optional<Error>& error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::string("disconnected") + (s ? "" : " (no socket)"));
    error_ = error;
    disconnected_ = true;
    onQueue_ = onQueue_ && queue_->isCurrent();
    cv_.notify_all();
  }

  bool waitFor(const std::function<bool()>& done, double seconds = kWait) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), done);
  }
  bool waitForDisconnect() { return waitFor([this] { return disconnected_; }); }
  bool waitForReceived(size_t n) { return waitFor([this, n] { return received_.size() >= n; }); }
  bool waitForEvent(const std::string& e) {
    return waitFor([this, e] { return std::find(events_.begin(), events_.end(), e) != events_.end(); });
  }

  std::vector<std::string> events() { std::lock_guard<std::mutex> l(mutex_); return events_; }
  std::string received() { std::lock_guard<std::mutex> l(mutex_); return received_; }
  std::optional<Error> error() { std::lock_guard<std::mutex> l(mutex_); return error_; }
  bool allOnQueue() { std::lock_guard<std::mutex> l(mutex_); return onQueue_; }

  bool autoRead = true;

 private:
  void record(const std::string& event, const std::shared_ptr<TcpSocket>&) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    lastEventIsData_ = false;
    onQueue_ = onQueue_ && queue_->isCurrent();
    cv_.notify_all();
  }

  dispatch::QueuePtr queue_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
  std::string received_;
  bool lastEventIsData_ = false;
  std::optional<Error> error_;
  bool disconnected_ = false;
  bool onQueue_ = true;
};

// A one-way signal between the test and its server's thread.
class Flag {
 public:
  void raise() {
    std::lock_guard<std::mutex> lock(mutex_);
    raised_ = true;
    cv_.notify_all();
  }
  bool waitRaised(double seconds = kWait) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool raised_ = false;
};

// A delegate queue that notes the thread handing it each callback, which is
// the network thread serving the socket, and runs the callbacks in order on
// a serial queue of its own.
class NotingQueue final : public dispatch::Queue {
 public:
  NotingQueue() : Queue("test.tcp.noting"), queue_(dispatch::createSerialQueue("test.tcp.noting")) {}
  void async(dispatch::Block block) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handedBy_ = std::this_thread::get_id();
    }
    queue_->async(std::move(block));
  }
  bool isCurrent() const override { return queue_->isCurrent(); }
  std::thread::id handedBy() {
    std::lock_guard<std::mutex> lock(mutex_);
    return handedBy_;
  }

 private:
  dispatch::QueuePtr queue_;
  std::mutex mutex_;
  std::thread::id handedBy_;
};

// A connection to an echo server that the same network thread serves as
// another socket. That thread runs one step at a time, so when a round trip
// on the probe comes back, the step of the other socket that was under way
// when the round trip began has ended.
class ThreadProbe {
 public:
  // The layer spreads its sockets over a few threads; a handful of tries
  // finds one on `thread`, or null.
  static std::unique_ptr<ThreadProbe> on(std::thread::id thread, uint16_t echoPort) {
    for (int i = 0; i < 8; ++i) {
      auto probe = std::unique_ptr<ThreadProbe>(new ThreadProbe);
      if (!probe->socket_->connectToHost("127.0.0.1", echoPort, 5) ||
          !probe->recorder_->waitForEvent("connected 127.0.0.1:" + std::to_string(echoPort)))
        return nullptr;
      if (probe->queue_->handedBy() == thread) return probe;
    }
    return nullptr;
  }

  bool roundTrip() {
    socket_->writeData(bytesOf("."), 5, 0);
    return recorder_->waitForReceived(++sent_);
  }

 private:
  ThreadProbe() = default;

  std::shared_ptr<NotingQueue> queue_ = std::make_shared<NotingQueue>();
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>(queue_);
  std::shared_ptr<TcpSocket> socket_ = TcpSocket::create(recorder_, queue_);
  size_t sent_ = 0;
};

foundation::Object tlsSettings(const std::string& peer) {
  return foundation::Object{{net::kTcpSocketTlsPeerName, peer},
                            {net::kTcpSocketTlsManualTrustEvaluation, false},
                            {net::kTcpSocketTlsMinimumProtocolVersion, static_cast<int>(net::kTcpSocketTls12)}};
}

class TcpSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { mqtest::trustedTestCa(); }

  std::shared_ptr<TcpSocket> makeSocket() { return TcpSocket::create(recorder, queue); }

  dispatch::QueuePtr queue = dispatch::createSerialQueue("test.tcp.delegate");
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>(queue);
};

std::shared_ptr<SSL_CTX> trustedServerContext(const std::vector<std::string>& names = {"localhost", "127.0.0.1"}) {
  return mqtest::makeServerTlsContext(mqtest::trustedTestCa().issue({names}));
}

}  // namespace

TEST_F(TcpSocketTest, EchoesInOrderAndReportsEveryCallbackOnTheDelegateQueue) {
  TcpTestServer server(TcpTestServer::echo());
  auto socket = makeSocket();
  // Writes made before the connection is up are held and sent in order.
  ASSERT_TRUE(socket->connectToHost("localhost", server.port(), 5));
  socket->writeData(bytesOf("one,"), 5, 0);
  socket->writeData({}, 5, 0);  // ignored
  socket->writeData(bytesOf("two,"), 5, 0);
  ASSERT_TRUE(recorder->waitForReceived(8));
  std::string big(300000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  socket->writeData(bytesOf(big), 5, 0);
  ASSERT_TRUE(recorder->waitForReceived(8 + big.size()));
  EXPECT_EQ(recorder->received(), "one,two," + big);

  socket->disconnect();
  ASSERT_TRUE(recorder->waitForDisconnect());
  EXPECT_FALSE(recorder->error().has_value());
  EXPECT_EQ(recorder->events(),
            (std::vector<std::string>{"connected localhost:" + std::to_string(server.port()), "data", "disconnected"}));
  EXPECT_TRUE(recorder->allOnQueue());
}

TEST_F(TcpSocketTest, RefusesAnEmptyHostOrASecondConnectAtOnce) {
  auto socket = makeSocket();
  Error error;
  EXPECT_FALSE(socket->connectToHost("", 25, 5, &error));
  EXPECT_EQ(error.description, "Invalid host: the host name is empty");

  TcpTestServer server(TcpTestServer::echo());
  ASSERT_TRUE(socket->connectToHost("127.0.0.1", server.port(), 5, &error));
  EXPECT_FALSE(socket->connectToHost("127.0.0.1", server.port(), 5, &error));
  EXPECT_EQ(error.description, "Socket is already connected or connecting");
}

TEST_F(TcpSocketTest, FailedConnectsEndInADisconnectWithAReadableError) {
  mqtest::UnansweredListener unanswered;
  struct Case {
    std::string host;
    uint16_t port;
    double timeout;
    std::string description;
  } cases[] = {
      {"127.0.0.1", mqtest::unusedLoopbackPort(), 5, "Connection refused"},
      // A label longer than DNS allows fails in the resolver itself, so no
      // query leaves the machine.
      {std::string(64, 'a') + ".invalid", 143, 10, "Host not found"},
      {"127.0.0.1", unanswered.port(), 0.3, "Connection timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + ":" + std::to_string(c.port));
    auto recorder = std::make_shared<Recorder>(queue);
    auto socket = TcpSocket::create(recorder, queue);
    ASSERT_TRUE(socket->connectToHost(c.host, c.port, c.timeout));
    ASSERT_TRUE(recorder->waitForDisconnect());
    ASSERT_TRUE(recorder->error().has_value());
    EXPECT_EQ(recorder->error()->description, c.description);
    EXPECT_EQ(recorder->events(), std::vector<std::string>{"disconnected"});
  }
}

TEST_F(TcpSocketTest, APeerCloseIsReportedWithAnErrorAfterTheDataBeforeIt) {
  auto tls = trustedServerContext();
  for (bool secure : {false, true}) {
    SCOPED_TRACE(secure ? "TLS" : "clear");
    // A burst and then the close, so the close is seen while bytes still
    // wait to be handed out.
    std::string burst(200000, 'b');
    TcpTestServer server([&](TcpTestConnection& c) {
      if (secure && !c.acceptTls(tls.get())) return;
      c.writeAll(burst + "bye\r\n");
    });
    auto recorder = std::make_shared<Recorder>(queue);
    auto socket = TcpSocket::create(recorder, queue);
    if (secure) socket->startTls(tlsSettings("localhost"));
    ASSERT_TRUE(socket->connectToHost("localhost", server.port(), 5));
    ASSERT_TRUE(recorder->waitForDisconnect());
    EXPECT_EQ(recorder->received(), burst + "bye\r\n");
    ASSERT_TRUE(recorder->error().has_value());
    EXPECT_EQ(recorder->error()->description, "Socket closed by remote peer");
    EXPECT_EQ(recorder->events().back(), "disconnected");
  }
}

TEST_F(TcpSocketTest, DisconnectWhileConnectingReportsACloseWithoutError) {
  mqtest::UnansweredListener unanswered;
  auto socket = makeSocket();
  ASSERT_TRUE(socket->connectToHost("127.0.0.1", unanswered.port(), 30));
  socket->disconnect();
  ASSERT_TRUE(recorder->waitForDisconnect());
  EXPECT_FALSE(recorder->error().has_value());
  EXPECT_EQ(recorder->events(), std::vector<std::string>{"disconnected"});
}

TEST_F(TcpSocketTest, ReleasingTheSocketClosesItsConnectionWithAReportThatNamesNoSocket) {
  Flag peerSawEnd;
  TcpTestServer server([&](TcpTestConnection& c) {
    c.writeAll("hello\r\n");
    while (!c.readSome().empty()) {
    }
    peerSawEnd.raise();
  });
  auto socket = makeSocket();
  ASSERT_TRUE(socket->connectToHost("127.0.0.1", server.port(), 5));
  ASSERT_TRUE(recorder->waitForReceived(7));
  socket.reset();
  ASSERT_TRUE(recorder->waitForDisconnect());
  EXPECT_EQ(recorder->events().back(), "disconnected (no socket)");
  EXPECT_FALSE(recorder->error().has_value());
  EXPECT_TRUE(peerSawEnd.waitRaised(10));
}

TEST_F(TcpSocketTest, AWriteNotSentInTimeEndsTheConnection) {
  // The peer never reads, so the socket buffers fill and the write stalls.
  Flag release;
  TcpTestServer server([&](TcpTestConnection&) { release.waitRaised(20); });
  auto socket = makeSocket();
  ASSERT_TRUE(socket->connectToHost("127.0.0.1", server.port(), 5));
  socket->writeData(Bytes(64 << 20, 'z'), 0.3, 0);
  ASSERT_TRUE(recorder->waitForDisconnect());
  ASSERT_TRUE(recorder->error().has_value());
  EXPECT_EQ(recorder->error()->description, "Write operation timed out");
  release.raise();
}

TEST_F(TcpSocketTest, ImplicitTlsRunsReadsAndEarlierHeldWritesOverTls) {
  TcpTestServer server(TcpTestServer::tlsEcho(trustedServerContext()));
  auto socket = makeSocket();
  // Requested before the connect, TLS comes first whatever the timing.
  socket->startTls(tlsSettings("localhost"));
  ASSERT_TRUE(socket->connectToHost("localhost", server.port(), 5));
  socket->startTls(tlsSettings("localhost"));  // ignored
  socket->writeData(bytesOf("secret\r\n"), 5, 0);
  ASSERT_TRUE(recorder->waitForReceived(8));
  EXPECT_EQ(recorder->received(), "secret\r\n");
  std::string big(1 << 20, 'q');
  socket->writeData(bytesOf(big), 5, 0);
  ASSERT_TRUE(recorder->waitForReceived(8 + big.size()));
  socket->disconnect();
  ASSERT_TRUE(recorder->waitForDisconnect());
  auto events = recorder->events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[1], "secured");
  EXPECT_EQ(std::count(events.begin(), events.end(), "secured"), 1);
  EXPECT_TRUE(recorder->allOnQueue());
}

TEST_F(TcpSocketTest, StartTlsWaitsForTheOutstandingReadAndEarlierWrites) {
  TcpTestServer server(TcpTestServer::startTls(trustedServerContext()));
  auto socket = makeSocket();
  ASSERT_TRUE(socket->connectToHost("localhost", server.port(), 5));
  ASSERT_TRUE(recorder->waitForReceived(11));  // "220 ready\r\n"
  // The command goes out in clear before the handshake; the answer is read
  // in clear by the read outstanding now; the line after goes over TLS.
  // The delegate queue is held meanwhile, so the answer cannot be read and
  // the next read issued between the two requests.
  std::promise<void> hold;
  std::shared_future<void> held = hold.get_future().share();
  queue->async([held] { held.wait(); });
  socket->writeData(bytesOf("STARTTLS\r\n"), 5, 0);
  socket->startTls(tlsSettings("localhost"));
  socket->writeData(bytesOf("NOOP\r\n"), 5, 0);
  hold.set_value();
  ASSERT_TRUE(recorder->waitForReceived(11 + 14 + 10)) << recorder->received() << " / "
                                                       << ::testing::PrintToString(recorder->events()) << " / "
                                                       << (recorder->error() ? recorder->error()->description : "");
  EXPECT_EQ(recorder->received(), "220 ready\r\n220 go ahead\r\ntls:NOOP\r\n");
  auto events = recorder->events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2], "secured");
}

// Reads queued ahead of a TLS request beyond the one the answer completes
// have nothing coming in clear: they are served over TLS after the handshake.
TEST_F(TcpSocketTest, StartTlsBehindFurtherReadsStartsOnceTheAnswerIsRead) {
  Flag requested;
  TcpTestServer server([&](TcpTestConnection& c) {
    if (c.readLine() != "STARTTLS\r\n") return;
    // The answer waits until every request has been made.
    if (!requested.waitRaised(20)) return;
    if (!c.writeAll("220 go ahead\r\n") || !c.acceptTls(trustedServerContext().get())) return;
    while (auto line = c.readLine())
      if (!c.writeAll("tls:" + *line)) return;
  });
  recorder->autoRead = false;
  auto socket = makeSocket();
  ASSERT_TRUE(socket->connectToHost("localhost", server.port(), 5));
  socket->writeData(bytesOf("STARTTLS\r\n"), 5, 0);
  socket->readData(0);
  socket->readData(0);
  socket->startTls(tlsSettings("localhost"));
  socket->writeData(bytesOf("NOOP\r\n"), 5, 0);
  requested.raise();
  ASSERT_TRUE(recorder->waitForReceived(14 + 10)) << recorder->received();
  EXPECT_EQ(recorder->received(), "220 go ahead\r\ntls:NOOP\r\n");
  auto events = recorder->events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2], "secured");
}

// A TLS request made after the answer was read goes ahead of the clear read
// waiting behind the answer, and from then on no byte is taken in clear;
// bytes a read took before that are handed out in clear.
//
// The peer answers the command, sends further bytes in clear (as an attacker
// on the path would) and then takes the handshake. A second read is queued
// before the command, so it starts waiting for the socket in the same step
// that hands out the answer. In the first case the test, once it has the
// answer, pauses reading and lets that step end before the peer sends: the
// bytes arrive while the read waits and is not served. TLS is requested, and
// the request comes forward past the waiting read when reading resumes; the
// bytes must then reach the TLS layer, where they break the handshake, and
// never the caller. A clear read that takes bytes from the socket as they
// arrive, rather than when it is served, hands them out in clear here, and
// the handshake after them succeeds. In the second case the waiting read is
// served as the bytes arrive: they come out in clear, and the upgrade
// requested after them succeeds with the same peer.
TEST_F(TcpSocketTest, StartTlsAfterTheAnswerTakesNoFurtherByteInClear) {
  auto tls = trustedServerContext();
  TcpTestServer echo(TcpTestServer::echo());
  for (bool pausedWhenTheBytesArrive : {true, false}) {
    SCOPED_TRACE(pausedWhenTheBytesArrive ? "bytes arrive while the read waits unserved"
                                          : "bytes arrive while the read is served");
    Flag answerHeard;
    Flag injected;
    TcpTestServer server([&](TcpTestConnection& c) {
      if (c.readLine() != "STARTTLS\r\n") return;
      if (!c.writeAll("220 go ahead\r\n") || !answerHeard.waitRaised()) return;
      if (!c.writeAll("INJECTED\r\n")) return;
      injected.raise();
      if (c.acceptTls(tls.get())) c.writeAll("tls:bye\r\n");
    });
    auto delegateQueue = std::make_shared<NotingQueue>();
    auto recorder = std::make_shared<Recorder>(delegateQueue);
    auto socket = TcpSocket::create(recorder, delegateQueue);
    ASSERT_TRUE(socket->connectToHost("localhost", server.port(), 5));
    // The connected callback has queued the first read.
    ASSERT_TRUE(recorder->waitForEvent("connected localhost:" + std::to_string(server.port())));
    std::unique_ptr<ThreadProbe> probe;
    if (pausedWhenTheBytesArrive) {
      probe = ThreadProbe::on(delegateQueue->handedBy(), echo.port());
      ASSERT_TRUE(probe) << "no socket on the network thread of the socket under test";
    }
    socket->readData(0);
    socket->writeData(bytesOf("STARTTLS\r\n"), 5, 0);
    ASSERT_TRUE(recorder->waitForReceived(14));
    if (pausedWhenTheBytesArrive) {
      // Queued behind the step that handed out the answer, so it takes
      // effect before the socket hears of the bytes. Once the probe's round
      // trip is back that step has ended: the read behind it waits.
      socket->setReadingPaused(true);
      ASSERT_TRUE(probe->roundTrip());
    }
    answerHeard.raise();
    if (pausedWhenTheBytesArrive) {
      ASSERT_TRUE(injected.waitRaised());
      // A turn of the network thread after the bytes were sent: a read that
      // takes bytes as they arrive has had its chance at them before TLS is
      // requested.
      ASSERT_TRUE(probe->roundTrip());
    } else {
      ASSERT_TRUE(recorder->waitForReceived(14 + 10));
    }
    socket->startTls(tlsSettings("localhost"));
    if (pausedWhenTheBytesArrive) socket->setReadingPaused(false);
    ASSERT_TRUE(recorder->waitForDisconnect());
    ASSERT_TRUE(recorder->error().has_value());
    auto events = recorder->events();
    if (pausedWhenTheBytesArrive) {
      EXPECT_EQ(recorder->received(), "220 go ahead\r\n");
      // The bytes broke the handshake, which did not wait for its bound.
      EXPECT_EQ(recorder->error()->domain, "TLS");
      EXPECT_NE(recorder->error()->description, "TLS handshake failed: timed out");
      EXPECT_EQ(std::count(events.begin(), events.end(), "secured"), 0);
    } else {
      EXPECT_EQ(recorder->received(), "220 go ahead\r\nINJECTED\r\ntls:bye\r\n");
      EXPECT_EQ(recorder->error()->description, "Socket closed by remote peer");
      EXPECT_EQ(std::count(events.begin(), events.end(), "secured"), 1);
    }
  }
}

TEST_F(TcpSocketTest, HandshakeFailuresEndTheConnectionWithAReadableError) {
  struct Case {
    std::string name;
    std::shared_ptr<SSL_CTX> serverContext;
    std::string description;
  } cases[] = {
      {"untrusted self-signed", mqtest::makeServerTlsContext(mqtest::makeSelfSignedCertificate()),
       "Certificate verify failed: self-signed certificate"},
      {"another host name", trustedServerContext({"mail.example.org"}),
       "Certificate verify failed: hostname mismatch"},
      {"host named only in the common name",
       mqtest::makeServerTlsContext(mqtest::trustedTestCa().issueNamedInCommonNameOnly("localhost")),
       "Certificate verify failed: hostname mismatch"},
      {"expired", mqtest::makeServerTlsContext(mqtest::trustedTestCa().issue({{"localhost"}, -3 * 86400, 86400})),
       "Certificate verify failed: certificate has expired"},
      {"TLS 1.1 only", mqtest::makeServerTlsContext(mqtest::trustedTestCa().issue(), {0, TLS1_1_VERSION}),
       "TLS handshake failed: tlsv1 alert protocol version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TcpTestServer server(TcpTestServer::tlsEcho(c.serverContext));
    auto recorder = std::make_shared<Recorder>(queue);
    auto socket = TcpSocket::create(recorder, queue);
    socket->startTls(tlsSettings("localhost"));
    ASSERT_TRUE(socket->connectToHost("localhost", server.port(), 5));
    socket->writeData(bytesOf("must not leak\r\n"), 5, 0);
    ASSERT_TRUE(recorder->waitForDisconnect());
    ASSERT_TRUE(recorder->error().has_value());
    EXPECT_EQ(recorder->error()->description, c.description);
    auto events = recorder->events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "secured"), 0);
    EXPECT_EQ(recorder->received(), "");
  }
}

TEST_F(TcpSocketTest, AHandshakeThePeerNeverAnswersEndsAtTheConnectTimeout) {
  // The server takes the connection and reads whatever comes, answering nothing.
  TcpTestServer server([](mqtest::TcpTestConnection& c) {
    while (!c.readSome().empty()) {
    }
  });
  for (bool implicit : {true, false}) {
    SCOPED_TRACE(implicit ? "implicit TLS" : "TLS started after connecting");
    auto recorder = std::make_shared<Recorder>(queue);
    auto socket = TcpSocket::create(recorder, queue);
    if (implicit) socket->startTls(tlsSettings("localhost"));
    // An address needs no resolver, and the bound leaves a busy machine time
    // to connect, so it is the handshake that meets it.
    ASSERT_TRUE(socket->connectToHost("127.0.0.1", server.port(), 2));
    if (!implicit) {
      ASSERT_TRUE(recorder->waitForEvent("connected 127.0.0.1:" + std::to_string(server.port())));
      socket->startTls(tlsSettings("localhost"));
    }
    ASSERT_TRUE(recorder->waitForDisconnect());
    ASSERT_TRUE(recorder->error().has_value());
    EXPECT_EQ(recorder->error()->domain, "TLS");
    EXPECT_EQ(recorder->error()->description, "TLS handshake failed: timed out");
    auto events = recorder->events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "secured"), 0);
  }
}

TEST_F(TcpSocketTest, CallbacksStopWhenTheDelegateIsGone) {
  TcpTestServer server(TcpTestServer::echo());
  auto socket = makeSocket();
  ASSERT_TRUE(socket->connectToHost("127.0.0.1", server.port(), 5));
  ASSERT_TRUE(recorder->waitForEvent("connected 127.0.0.1:" + std::to_string(server.port())));
  queue->sync([] {});
  std::weak_ptr<Recorder> weak = recorder;
  recorder.reset();
  EXPECT_TRUE(weak.expired());
  socket->writeData(bytesOf("x"), 5, 0);
  socket->disconnect();
  queue->sync([] {});  // nothing to call; must not crash
}
