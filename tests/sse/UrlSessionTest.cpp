/*
 * Tests the platform URL session: URL parsing, the order and queue of delegate calls, header
 * replacement, redirects, cancellation and invalidation, requests that fail before connecting,
 * non-HTTP replies, large bodies and TLS checks. RecordingDelegate logs each call under a mutex
 * and wakes a condition variable, so the test thread can wait for a body size or a number of
 * completions. start creates a session with a fresh delegate, adds headers to a request, creates a
 * data task and resumes it. Each test then plays the server side through TestHttpServer exchanges
 * or a raw TCP server.
 */
#include "platform/net/UrlSession.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/MainLoop.h"
#include "support/TcpTestServer.h"
#include "support/TestHttpServer.h"
#include "support/TestTls.h"

namespace {

using mqtest::TestHttpServer;

// Records the delegate calls of one session in order, and whether each ran
// on the session's delegate queue.
class RecordingDelegate : public net::UrlSessionDataDelegate {
 public:
  void didReceiveResponse(const net::UrlSessionPtr& session, const net::UrlSessionDataTaskPtr&,
                          const net::HttpUrlResponse& response,
                          const std::function<void(net::UrlSessionResponseDisposition)>& completionHandler) override {
    // Records the status, keeps a copy of the response, and then answers with the disposition
    // field, Allow unless a test changes it.
    record(session, "response " + std::to_string(response.statusCode));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lastResponse = response;
    }
    completionHandler(disposition);
  }
  void didReceiveData(const net::UrlSessionPtr& session, const net::UrlSessionDataTaskPtr&,
                      const foundation::Bytes& data) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // offQueue_ only ever turns true: one call made off the delegate queue is enough for
    // ranOffQueue to report it.
    offQueue_ |= !session->delegateQueue()->isCurrent();
    body.append(data.begin(), data.end());
    // Several data deliveries in a row count as one "data" entry, so the call list does not depend
    // on how the body was split.
    if (calls_.empty() || calls_.back() != "data") calls_.push_back("data");
    cv_.notify_all();
  }
  void didCompleteWithError(const net::UrlSessionPtr& session, const net::UrlSessionDataTaskPtr&,
                            const std::optional<foundation::Error>& error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = error;
    // The mutex is already held here; std::mutex is not recursive, so record is told not to lock
    // it again. An error is written as its code, for example "complete -999".
    record(session, error ? "complete " + std::to_string(error->code) : "complete ok", false);
  }

  bool waitForCompletion(size_t count = 1, double seconds = 20) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts entries that start with "complete" and returns false if fewer than count arrive
    // within the given seconds.
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
      return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(),
                                               [](const std::string& c) { return c.rfind("complete", 0) == 0; })) >= count;
    });
  }
  bool waitForBody(size_t size, double seconds = 20) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return body.size() >= size; });
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::optional<foundation::Error> error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }
  bool ranOffQueue() {
    std::lock_guard<std::mutex> lock(mutex_);
    return offQueue_;
  }

  // Written by the delegate callbacks and read directly by the tests once a wait has returned.
  net::UrlSessionResponseDisposition disposition = net::UrlSessionResponseDisposition::Allow;
  std::string body;
  net::HttpUrlResponse lastResponse;

 private:
  // lock is false only when the caller already holds mutex_; otherwise the guard takes it here.
  void record(const net::UrlSessionPtr& session, const std::string& call, bool lock = true) {
    std::unique_lock<std::mutex> guard(mutex_, std::defer_lock);
    if (lock) guard.lock();
    offQueue_ |= !session->delegateQueue()->isCurrent();
    calls_.push_back(call);
    cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
  std::optional<foundation::Error> error_;
  bool offQueue_ = false;
};

struct Started {
  std::shared_ptr<RecordingDelegate> delegate;
  net::UrlSessionPtr session;
  net::UrlSessionDataTaskPtr task;
};

Started start(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  Started s;
  s.delegate = std::make_shared<RecordingDelegate>();
  // A session with the default configuration, reporting to the new delegate.
  s.session = net::UrlSession::sessionWithConfiguration(net::UrlSessionConfiguration::defaultSessionConfiguration(),
                                                        s.delegate);
  auto parsed = net::Url::parse(url);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
  // return void.
  EXPECT_TRUE(parsed) << url;
  net::UrlRequest request(*parsed);
  // The setter takes the value first and the name second.
  for (const auto& [name, value] : headers) request.setValueForHTTPHeaderField(value, name);
  s.task = s.session->dataTaskWithRequest(request);
  // The task does nothing until resumed.
  s.task->resume();
  return s;
}

TEST(Url, ParsesWithLibcurl) {
  // Parsing lowercases the scheme but keeps host, port, path, query and fragment as given.
  auto url = net::Url::parse("HTTPS://example.com:8443/a/b?c=d#e");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "https");
  EXPECT_EQ(url->host(), "example.com");
  EXPECT_EQ(url->absoluteString(), "https://example.com:8443/a/b?c=d#e");
  EXPECT_EQ(net::Url::parse("custom-scheme://host/x")->scheme(), "custom-scheme");

  // Rejects empty, spaced, relative and newline-bearing text, as well as an unclosed IPv6 bracket.
  for (const char* bad : {"", "plain words", "/relative", "http://exa mple.com/", "http://host/\n", "http://[::1/"})
    EXPECT_FALSE(net::Url::parse(bad)) << bad;
  // The length 11 keeps the NUL inside the host, which a plain literal would cut off.
  EXPECT_FALSE(net::Url::parse(std::string("http://a\0b/", 11)));
}

TEST(UrlSession, DelegateCallsArriveInOrderOnTheDelegateQueue) {
  TestHttpServer server;
  // The second header differs from the first only in case, so it replaces it.
  auto s = start(server.url("/stream"), {{"X-Test", "1"}, {"x-test", "2"}});
  auto exchange = server.nextExchange();
  ASSERT_TRUE(exchange);
  EXPECT_EQ(exchange->request().header("X-Test"), "2");  // replaced without regard to case
  EXPECT_EQ(exchange->request().headerCount("X-Test"), 1u);
  exchange->sendChunkedHead(201, {{"X-Reply", "yes"}});
  exchange->sendChunk("first ");
  ASSERT_TRUE(s.delegate->waitForBody(6));
  exchange->sendChunk("second");
  exchange->endChunks();
  ASSERT_TRUE(s.delegate->waitForCompletion());
  // Response, data and completion arrive in this order, each exactly once.
  EXPECT_EQ(s.delegate->calls(), (std::vector<std::string>{"response 201", "data", "complete ok"}));
  EXPECT_EQ(s.delegate->body, "first second");
  EXPECT_FALSE(s.delegate->ranOffQueue());
  bool sawHeader = false;
  // The server's extra header must show up among the response's header fields.
  for (const auto& [name, value] : s.delegate->lastResponse.headerFields) sawHeader |= name == "X-Reply" && value == "yes";
  EXPECT_TRUE(sawHeader);
  EXPECT_EQ(s.task->state(), net::UrlSessionDataTask::State::Completed);
}

TEST(UrlSession, FollowsRedirectsAndReportsOnlyTheFinalResponse) {
  TestHttpServer server;
  auto s = start(server.url("/old"));
  auto first = server.nextExchange();
  ASSERT_TRUE(first);
  // The 302 is followed without a delegate call; only the final 200 and its body are reported.
  first->respond(302, "moved", {{"Location", "/new"}});
  auto second = server.nextExchange();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->request().target, "/new");
  second->respond(200, "here");
  ASSERT_TRUE(s.delegate->waitForCompletion());
  EXPECT_EQ(s.delegate->calls(), (std::vector<std::string>{"response 200", "data", "complete ok"}));
  EXPECT_EQ(s.delegate->body, "here");
  // The reported response carries the URL after the redirect.
  EXPECT_EQ(s.delegate->lastResponse.url, server.url("/new"));
}

TEST(UrlSession, CancelCompletesOnceWithCode999) {
  TestHttpServer server;
  auto s = start(server.url("/"));
  auto exchange = server.nextExchange();
  ASSERT_TRUE(exchange);
  exchange->sendChunkedHead();
  exchange->sendChunk("x");
  ASSERT_TRUE(s.delegate->waitForBody(1));
  // A second cancel must not produce a second completion.
  s.task->cancel();
  s.task->cancel();
  EXPECT_TRUE(exchange->waitForClientClose());
  ASSERT_TRUE(s.delegate->waitForCompletion());

  // Cancelled before it ever ran; resuming afterwards does nothing.
  auto delegate = std::make_shared<RecordingDelegate>();
  auto session = net::UrlSession::sessionWithConfiguration({}, delegate);
  auto task = session->dataTaskWithRequest(net::UrlRequest(*net::Url::parse(server.url("/"))));
  // Cancelled before resume, the task completes with -999 and never opens a connection.
  task->cancel();
  task->resume();
  ASSERT_TRUE(delegate->waitForCompletion());

  // Invalidation cancels what still runs and then lets go of the delegate.
  auto running = start(server.url("/"));
  auto open = server.nextExchange();
  ASSERT_TRUE(open);
  std::weak_ptr<RecordingDelegate> weak = running.delegate;
  // Invalidation cancels the running task, and afterwards the session lets go of its delegate.
  running.session->invalidateAndCancel();
  ASSERT_TRUE(running.delegate->waitForCompletion());
  EXPECT_EQ(running.delegate->error()->code, net::kUrlErrorCancelled);
  running.delegate.reset();
  // With the test's own reference dropped, the weak pointer expires only once the session has
  // released the delegate.
  EXPECT_TRUE(dispatch::MainLoop::runUntil([&] { return weak.expired(); }, 20));

  auto calls = s.delegate->calls();
  EXPECT_EQ(calls.back(), "complete -999");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "complete -999"), 1);
  EXPECT_EQ(delegate->calls(), (std::vector<std::string>{"complete -999"}));
  // Two connections: the first task and the running one; the task cancelled early never connected.
  EXPECT_EQ(server.acceptedConnections(), 2u);
}

TEST(UrlSession, RequestsThatCannotBeSentFailWithoutAConnection) {
  TestHttpServer server;
  // The ftp scheme is refused as an unsupported URL before any socket opens.
  auto unsupported = start("ftp://127.0.0.1:" + std::to_string(server.port()) + "/");
  // A header value with CRLF makes the request a bad URL rather than being sent.
  auto badHeader = start(server.url("/"), {{"X-Bad", "a\r\nInjected: 1"}});
  ASSERT_TRUE(unsupported.delegate->waitForCompletion());
  ASSERT_TRUE(badHeader.delegate->waitForCompletion());
  EXPECT_EQ(unsupported.delegate->error()->code, net::kUrlErrorUnsupportedURL);
  EXPECT_EQ(badHeader.delegate->error()->code, net::kUrlErrorBadURL);
  EXPECT_EQ(badHeader.delegate->error()->domain, "NSURLErrorDomain");
  EXPECT_EQ(server.acceptedConnections(), 0u);
}

TEST(UrlSession, AReplyThatIsNotHttpIsABadServerResponse) {
  // Answers with a line that is not an HTTP status line and then closes.
  mqtest::TcpTestServer server([](mqtest::TcpTestConnection& c) {
    c.readSome();
    c.writeAll("hello there\r\n");
    c.close();
  });
  auto s = start("http://127.0.0.1:" + std::to_string(server.port()) + "/events");
  ASSERT_TRUE(s.delegate->waitForCompletion());
  ASSERT_TRUE(s.delegate->error());
  EXPECT_EQ(s.delegate->error()->code, net::kUrlErrorBadServerResponse);
}

TEST(UrlSession, LargeBodyArrivesWholeAndInOrder) {
  // More than the flow-control high mark, so a delegate that falls behind
  // pauses the transfer instead of piling the body up in memory.
  TestHttpServer server;
  auto s = start(server.url("/big"));
  auto exchange = server.nextExchange();
  ASSERT_TRUE(exchange);
  // 256 blocks of 64 KiB make 16 MiB; each block is refilled with (i * 31 + k) & 0xff, so lost,
  // repeated or reordered data changes the content.
  std::string block(1 << 16, '\0');
  std::string expected;
  exchange->sendChunkedHead(200, {});
  // A separate writer thread keeps sending while the test thread waits for completion.
  std::thread writer([&] {
    for (int i = 0; i < 256; ++i) {
      for (size_t k = 0; k < block.size(); ++k) block[k] = static_cast<char>((i * 31 + k) & 0xff);
      expected += block;
      exchange->sendChunk(block);
    }
    exchange->endChunks();
  });
  // The longer 60-second limit leaves room for the 16 MiB transfer.
  ASSERT_TRUE(s.delegate->waitForCompletion(1, 60));
  // expected is built by the writer thread, so it is read only after the join.
  writer.join();
  EXPECT_EQ(s.delegate->body.size(), expected.size());
  EXPECT_TRUE(s.delegate->body == expected);
  EXPECT_EQ(s.delegate->calls().back(), "complete ok");
}

// ---- TLS ----

struct TlsCase {
  const char* name;
  std::function<mqtest::TestCertificate()> certificate;
  mqtest::TlsServerOptions options;
  // The error code the task must complete with.
  long expectedCode;  // 0: success
};

TEST(UrlSession, TlsUsesTheSystemTrustStoreAndChecksTheHostName) {
  const auto& ca = mqtest::trustedTestCa();
  const TlsCase cases[] = {
      {"trusted", [&] { return ca.issue(); }, {}, 0},
      {"self-signed", [] { return mqtest::makeSelfSignedCertificate(); }, {}, net::kUrlErrorServerCertificateUntrusted},
      {"other host name", [&] { return ca.issue({{"other.example"}}); }, {}, net::kUrlErrorServerCertificateUntrusted},
      {"address only in the common name", [&] { return ca.issueNamedInCommonNameOnly("127.0.0.1"); }, {},
       net::kUrlErrorServerCertificateUntrusted},
      {"expired", [&] { return ca.issue({{"localhost", "127.0.0.1"}, -3 * 86400, 86400}); }, {},
       net::kUrlErrorServerCertificateHasBadDate},
      {"not yet valid", [&] { return ca.issue({{"localhost", "127.0.0.1"}, 86400, 86400}); }, {},
       net::kUrlErrorServerCertificateNotYetValid},
      {"TLS 1.1 only", [&] { return ca.issue(); }, {0, TLS1_1_VERSION}, net::kUrlErrorSecureConnectionFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own TLS server built from that case's certificate and options.
    TestHttpServer server(mqtest::makeServerTlsContext(c.certificate(), c.options));
    auto s = start(server.url("/secure"));
    // Only a successful handshake lets a request reach the server, so an exchange is awaited only
    // then.
    if (c.expectedCode == 0) {
      auto exchange = server.nextExchange();
      ASSERT_TRUE(exchange);
      exchange->respond(200, "secret");
    }
    ASSERT_TRUE(s.delegate->waitForCompletion());
    if (c.expectedCode == 0) {
      EXPECT_FALSE(s.delegate->error());
      EXPECT_EQ(s.delegate->body, "secret");
    } else {
      ASSERT_TRUE(s.delegate->error());
      EXPECT_EQ(s.delegate->error()->code, c.expectedCode);
      EXPECT_FALSE(s.delegate->error()->description.empty());
      // A failed handshake reports nothing but the completion: no response and no data.
      EXPECT_EQ(s.delegate->calls().size(), 1u);
    }
  }
}

}  // namespace
