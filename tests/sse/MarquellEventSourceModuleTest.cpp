/*
 * Tests a module that opens one HTTP event stream per connection id, splits the received bytes
 * into server-sent-event lines and reports events, errors and closes. Each test gets a fresh
 * module whose events go to a recording sink, and TearDown invalidates it. Some tests script the
 * server through TestHttpServer exchanges. Others feed bytes straight into didReceiveData with the
 * task the module keeps for a connection. The host tests build a JavaScript bundle, run it in a
 * separate host process and read its console lines; the flood tests also compare that process's
 * resident memory against a bound.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "MarquellEventSourceModule.h"
#include "sanitizers/AddressSanitizer.h"
#include "support/HostProcess.h"
#include "support/ProcessMemory.h"
#include "support/RecordingEventSink.h"
#include "support/TcpTestServer.h"
#include "support/TestHttpServer.h"
#include "support/TestTls.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/SystemLog.h"
#include "reactnative/RCTModuleRegistry.h"

namespace {

using foundation::Value;
using mqtest::TestHttpServer;

using Recorded = mqtest::RecordedEvent;
using RecordingSink = mqtest::RecordingEventSink;

// Builds the body expected with onSSEEvent for connection id, so tests compare whole values
// instead of single fields.
Value event(const std::string& id, const std::string& type, const std::string& data) {
  return Value::object({{"id", id}, {"type", type}, {"data", data}});
}

// Copies test text into Bytes so it can be handed to didReceiveData the way the session delivers
// data.
foundation::Bytes bytesOf(std::string_view text) { return foundation::Bytes(text.begin(), text.end()); }

class MarquellEventSourceModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stderr logging is off for the length of each test and turned back on in TearDown.
    foundation::setSystemLogToStderr(false);
    module = std::make_shared<MarquellEventSourceModule>();
    sink = std::make_shared<RecordingSink>();
    module->setEventSink(sink);
    // Subscribes to onSSEEvent the way a JavaScript emitter would before any event is expected.
    module->addListener("onSSEEvent");
  }
  void TearDown() override {
    // Ends every stream still open, so no connection outlives its test.
    module->invalidate();
    foundation::setSystemLogToStderr(true);
  }

  // Opens connId against the server and answers with the head of a stream.
  std::shared_ptr<TestHttpServer::Exchange> open(const std::string& connId, bool sendHead = true,
                                                 const std::string& path = "/events") {
    // Every stream opened here carries "token-1", which later must arrive as "Bearer token-1", and
    // no extra headers.
    module->connect(connId, server.url(path), std::string("token-1"), Value::null());
    auto exchange = server.nextExchange();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_TRUE(exchange);
    // Without a head the server never answers, so the connection stays open and idle; the
    // splitting test relies on this.
    if (exchange && sendHead) exchange->sendChunkedHead();
    return exchange;
  }

  // Waits until no URL session holds the module any more: every delegate
  // call of every ended connection has run.
  bool waitUntilSessionsReleased() {
    // Each URL session holds the module as its delegate, so a use count of 1 means only the
    // fixture still holds it; 20 is the limit given to runUntil.
    return dispatch::MainLoop::runUntil([&] { return module.use_count() == 1; }, 20);
  }

  std::vector<Value> bodies(const std::string& name) {
    // Keeps arrival order, so tests can check the order of events as well as their contents.
    std::vector<Value> result;
    for (const auto& e : sink->events())
      if (e.name == name) result.push_back(e.body);
    return result;
  }

  TestHttpServer server;
  std::shared_ptr<MarquellEventSourceModule> module;
  std::shared_ptr<RecordingSink> sink;
};

// ---- the line splitter and the line rules ----

struct StreamCase {
  const char* name;
  std::string bytes;
  // Expected events in order of dispatch; the type is "message" when no event field was given.
  std::vector<std::pair<std::string, std::string>> events;  // type, data
};

const std::vector<StreamCase>& streamCases() {
  // Worth noting in these cases: a comment line dispatches a "ping" at once, even in the middle of
  // an event; a lone CR neither ends a line nor is dropped, and only one CR before a LF is
  // removed; a line that is not valid UTF-8 dispatches the pending data the way a blank line does;
  // id and retry are ignored; field names are case-sensitive; exactly one space after the colon is
  // dropped; data left without a closing blank line is never sent.
  static const std::vector<StreamCase> cases = {
      {"two data lines", "data: a\ndata: b\n\n", {{"message", "a\nb"}}},
      {"data alone", "data\n\n", {{"message", ""}}},
      {"event without data sends nothing and resets the type", "event: x\n\ndata: y\n\n", {{"message", "y"}}},
      {"empty event value", "event:\ndata: z\n\n", {{"", "z"}}},
      {"named event", "event: update\ndata: {\"n\":1}\n\n", {{"update", "{\"n\":1}"}}},
      {"two spaces keep one", "data:  two\n\n", {{"message", " two"}}},
      {"no space after colon", "data:x\n\n", {{"message", "x"}}},
      {"comment in the middle of an event", "data: a\n: keep-alive\ndata: b\n\n", {{"ping", ""}, {"message", "a\nb"}}},
      {"CRLF line ends", "event: e\r\ndata: a\r\ndata: b\r\n\r\n", {{"e", "a\nb"}}},
      {"CR alone ends no line", "data: a\rdata: b\r\r", {}},
      {"lone CR stays in the line", "data: a\rb\n\n", {{"message", "a\rb"}}},
      {"only the last of two CRs is removed", "data: a\r\r\n\n", {{"message", "a\r"}}},
      {"invalid UTF-8 line dispatches", "data: a\n\xff\xfe\ndata: b\n\n", {{"message", "a"}, {"message", "b"}}},
      {"overlong encoding is invalid", "data: a\n\xc0\xaf\n", {{"message", "a"}}},
      {"id and retry have no effect", "id: 7\nretry: 10\ndata: a\n\n", {{"message", "a"}}},
      {"unknown field without colon", "foo\ndata: x\n\n", {{"message", "x"}}},
      {"multi-byte characters", "data: \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\n\n", {{"message", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"}}},
      {"blank lines between events", "data: a\n\n\n\ndata: b\n\n", {{"message", "a"}, {"message", "b"}}},
      {"empty data values", "data:\ndata: \ndata\n\n", {{"message", "\n\n"}}},
      {"unfinished event is never sent", "data: a\n\ndata: b\n", {{"message", "a"}}},
      {"field names compare exactly", "Data: a\nEVENT: b\ndata: c\n\n", {{"message", "c"}}},
  };
  return cases;
}

TEST_F(MarquellEventSourceModuleTest, SplitsAndInterpretsLinesInEverySplitOfTwoDeliveries) {
  for (const auto& c : streamCases()) {
    // Tries every split point, both ends included: at 0 the whole text comes in the second
    // delivery, at size() in the first. For "data: a\n\n" (9 bytes), split 4 delivers "data" and
    // then ": a\n\n".
    for (size_t split = 0; split <= c.bytes.size(); ++split) {
      SCOPED_TRACE(std::string(c.name) + ", split at " + std::to_string(split));
      // Clears the sink so each round compares only the events of its own deliveries.
      sink->clear();
      // A real connection whose server never answers, so the test's own
      // deliveries are the only data the connection sees.
      auto exchange = open("s", /*sendHead*/ false);
      auto task = module->taskForConnection("s");
      ASSERT_TRUE(task);
      // A null session stands for the one that would normally deliver; only the task identifies
      // the connection.
      if (split > 0) module->didReceiveData(nullptr, task, bytesOf(std::string_view(c.bytes).substr(0, split)));
      if (split < c.bytes.size()) module->didReceiveData(nullptr, task, bytesOf(std::string_view(c.bytes).substr(split)));

      std::vector<Value> expected;
      for (const auto& [type, data] : c.events) expected.push_back(event("s", type, data));
      EXPECT_EQ(bodies("onSSEEvent"), expected);
      // The same id is reused in the next round, so each round's connection must end before the
      // next opens.
      module->disconnect("s");
    }
  }
  ASSERT_TRUE(waitUntilSessionsReleased());
  // None of the disconnects in the loop may have produced a close event.
  EXPECT_EQ(sink->count("onSSEClose"), 0u);
}

// ---- streams over HTTP ----

TEST_F(MarquellEventSourceModuleTest, SendsTheRequestAndReportsEventsAndTheEnd) {
  // Captures the system log so the close line the module writes can be checked.
  foundation::SystemLogCapture log;
  auto exchange = open("c1");
  ASSERT_TRUE(exchange);
  const auto& request = exchange->request();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/events");
  EXPECT_EQ(request.header("Authorization"), "Bearer token-1");
  EXPECT_EQ(request.header("Accept"), "text/event-stream");

  // "world" arrives split over two chunks, the ":" line yields a ping, and the third chunk leaves
  // an event that is never finished.
  exchange->sendChunk("event: hello\ndata: wor");
  exchange->sendChunk("ld\n\n:\n");
  exchange->sendChunk("data: unfinished\n");
  // The second argument is the number of onSSEEvent records to wait for.
  ASSERT_TRUE(sink->waitFor("onSSEEvent", 2));
  // Ending the chunked body is a normal end, reported with the response status and "stream-ended".
  exchange->endChunks();
  ASSERT_TRUE(sink->waitFor("onSSEClose"));

  auto events = sink->events();
  // Three, not four: the unfinished "data: unfinished" is dropped when the stream ends.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].body, event("c1", "hello", "world"));
  EXPECT_EQ(events[1].body, event("c1", "ping", ""));
  EXPECT_EQ(events[2].name, "onSSEClose");
  EXPECT_EQ(events[2].body.toJson(), R"({"id":"c1","statusCode":200,"reason":"stream-ended"})");
  // The log line names the status and "none" when no error occurred.
  EXPECT_TRUE(log.contains("[MarquellEventSource] close id=c1 status=200 error=none"));
  ASSERT_TRUE(waitUntilSessionsReleased());
  // After the end, the module no longer keeps a task for c1.
  EXPECT_FALSE(module->taskForConnection("c1"));
}

// A 401 response is not a failure here: its body is parsed as events, and the close reports 401
// with "stream-ended".
TEST_F(MarquellEventSourceModuleTest, ErrorStatusBodyIsReadAsAStream) {
  module->connect("auth", server.url("/events"), std::string("expired"), Value::null());
  auto exchange = server.nextExchange();
  ASSERT_TRUE(exchange);
  exchange->respond(401, "data: denied\n\n");
  ASSERT_TRUE(sink->waitFor("onSSEClose"));
  auto events = sink->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].body, event("auth", "message", "denied"));
  EXPECT_EQ(events[1].body.toJson(), R"({"id":"auth","statusCode":401,"reason":"stream-ended"})");
}

TEST_F(MarquellEventSourceModuleTest, TransportFailuresSendErrorThenClose) {
  foundation::SystemLogCapture log;
  // A dropped connection in the middle of a chunked body.
  auto exchange = open("drop");
  exchange->sendChunk("data: a\n\n");
  ASSERT_TRUE(sink->waitFor("onSSEEvent"));
  // Closing the socket in the middle of the chunked body makes the transfer fail with -1005, while
  // the 200 response has already been reported.
  exchange->close();
  ASSERT_TRUE(sink->waitFor("onSSEClose"));

  // Nothing listens on this port, so the connection is refused before any response exists.
  module->connect("refused", "http://127.0.0.1:" + std::to_string(mqtest::unusedLoopbackPort()) + "/", std::string("t"),
                  Value::null());
  // Waits for two closes: the dropped stream and the refused one.
  ASSERT_TRUE(sink->waitFor("onSSEClose", 2));

  auto events = sink->events();
  // Each failure gives onSSEError and then onSSEClose, whose reason is
  // "error:<code>:<description>".
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].body, event("drop", "message", "a"));
  EXPECT_EQ(events[1].name, "onSSEError");
  EXPECT_EQ(events[1].body.toJson(), R"({"id":"drop","error":"The network connection was lost."})");
  EXPECT_EQ(events[2].body.toJson(),
            R"({"id":"drop","statusCode":200,"reason":"error:-1005:The network connection was lost."})");
  EXPECT_EQ(events[3].body.toJson(), R"({"id":"refused","error":"Could not connect to the server."})");
  // With no response, the close has no statusCode key at all, and the log writes "status=none".
  EXPECT_EQ(events[4].body.toJson(), R"({"id":"refused","reason":"error:-1004:Could not connect to the server."})");
  EXPECT_TRUE(log.contains("[MarquellEventSource] close id=drop status=200 error=The network connection was lost."));
  EXPECT_TRUE(log.contains("[MarquellEventSource] close id=refused status=none error=Could not connect to the server."));
}

TEST_F(MarquellEventSourceModuleTest, AServerNamedOnlyInTheCertificatesCommonNameIsRefused) {
  const auto& ca = mqtest::trustedTestCa();
  // The certificate comes from the trusted test CA but names the host only in its common name.
  TestHttpServer secure(mqtest::makeServerTlsContext(ca.issueNamedInCommonNameOnly("localhost")));
  module->connect("cn", secure.url("/events", "localhost"), std::string("t"), Value::null());
  ASSERT_TRUE(sink->waitFor("onSSEClose"));
  auto events = sink->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "onSSEError");
  // The handshake fails before any response, so again no statusCode, with code -1202.
  EXPECT_EQ(events[1].body.toJson(),
            R"({"id":"cn","reason":"error:-1202:The certificate for this server is invalid; the server may be )"
            R"(pretending to be \"localhost\"."})");
}

TEST_F(MarquellEventSourceModuleTest, TimesOutAfter600SecondsWithoutData) {
  // While the scope lives, the module's timeouts follow this manual clock instead of real time.
  dispatch::ManualClock::Scope clock;
  auto exchange = open("idle");
  exchange->sendChunk(":\n");
  ASSERT_TRUE(sink->waitFor("onSSEEvent", 1));
  // Data keeps the stream alive however long it runs in total.
  clock->advance(std::chrono::seconds(599));
  exchange->sendChunk(":\n");
  ASSERT_TRUE(sink->waitFor("onSSEEvent", 2));
  clock->advance(std::chrono::seconds(599));
  exchange->sendChunk(":\n");
  ASSERT_TRUE(sink->waitFor("onSSEEvent", 3));
  EXPECT_EQ(sink->count("onSSEClose"), 0u);

  // 601 seconds without data passes the idle limit and ends the stream with -1001.
  clock->advance(std::chrono::seconds(601));
  ASSERT_TRUE(sink->waitFor("onSSEClose"));
  auto closes = bodies("onSSEClose");
  EXPECT_EQ(closes[0].toJson(), R"({"id":"idle","statusCode":200,"reason":"error:-1001:The request timed out."})");
  EXPECT_EQ(bodies("onSSEError")[0].toJson(), R"({"id":"idle","error":"The request timed out."})");
  // A timeout also closes the socket on the client side.
  EXPECT_TRUE(exchange->waitForClientClose());
}

TEST_F(MarquellEventSourceModuleTest, ExtraHeadersNeverReplaceTheTwoOrSplitHeaders) {
  // Covers dropped non-string and null values, values with CR, LF or NUL, a name with CRLF, and an
  // empty name. It also covers differently cased Authorization and Accept, which must not win over
  // the module's own.
  foundation::Object extra;
  extra.set("X-Client", "mail/1");
  extra.set("Last-Event-ID", "42");
  extra.set("authorization", "Basic evil");
  extra.set("ACCEPT", "text/html");
  extra.set("X-Number", 5);
  extra.set("X-Null", Value::null());
  extra.set("X-Split", "a\r\nInjected: 1");
  extra.set("X-Lf", "a\nInjected: 2");
  // The explicit length 13 keeps the embedded NUL that conversion from a plain literal would cut
  // off.
  extra.set("X-Nul", std::string("a\0Injected: 3", 13));
  extra.set("X-Name\r\nInjected", "4");
  extra.set("", "empty name");
  extra.set("X-Empty", "");
  module->connect("h", server.url("/"), std::string("tok"), Value(extra));
  auto exchange = server.nextExchange();
  ASSERT_TRUE(exchange);
  const auto& request = exchange->request();
  EXPECT_EQ(request.header("X-Client"), "mail/1");
  EXPECT_EQ(request.header("Last-Event-ID"), "42");
  EXPECT_EQ(request.header("X-Empty"), "");
  // Exactly one Authorization and one Accept header, holding the module's values, whatever the
  // case of the extra names.
  EXPECT_EQ(request.headerCount("Authorization"), 1u);
  EXPECT_EQ(request.header("Authorization"), "Bearer tok");
  EXPECT_EQ(request.headerCount("Accept"), 1u);
  EXPECT_EQ(request.header("Accept"), "text/event-stream");
  for (const char* absent : {"X-Number", "X-Null", "X-Split", "X-Lf", "X-Nul", "Injected", "X-Name"})
    EXPECT_FALSE(request.header(absent)) << absent;

  // A non-dictionary is ignored like a null one.
  module->connect("h2", server.url("/"), std::string("tok"), Value("X-A: b"));
  auto second = server.nextExchange();
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->request().header("X-A"));
}

TEST_F(MarquellEventSourceModuleTest, TokenRules) {
  // No token: no Authorization header at all.
  module->connect("none", server.url("/"), std::nullopt, Value::null());
  auto exchange = server.nextExchange();
  ASSERT_TRUE(exchange);
  EXPECT_FALSE(exchange->request().header("Authorization"));
  EXPECT_EQ(exchange->request().header("Accept"), "text/event-stream");

  // A token that could add headers opens no stream.
  const std::string badTokens[] = {"a\r\nX-Injected: 1", "a\nb", std::string("a\0b", 3), "a\r"};
  for (const auto& token : badTokens) {
    sink->clear();
    module->connect("bad", server.url("/"), token, Value::null());
    // Events are read right after connect without waiting: a rejected token reports error and
    // close at once, with code -1000 and no task.
    auto events = sink->events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].body.toJson(), R"({"id":"bad","error":"The access token is not a valid header value."})");
    EXPECT_EQ(events[1].body.toJson(),
              R"({"id":"bad","reason":"error:-1000:The access token is not a valid header value."})");
    EXPECT_FALSE(module->taskForConnection("bad"));
  }
  // Only the "none" connection ever reached the server; no rejected token opened a socket.
  EXPECT_EQ(server.acceptedConnections(), 1u);

  // An unparsable URL ends the call silently.
  sink->clear();
  // These URLs do not parse, so connect returns without any event and without a task.
  for (const char* url : {"", "not a url", "http://exa mple.com/", "/relative/path"})
    module->connect("u", url, std::string("t"), Value::null());
  EXPECT_TRUE(sink->events().empty());
  EXPECT_FALSE(module->taskForConnection("u"));
}

TEST_F(MarquellEventSourceModuleTest, DisconnectIsSilent) {
  auto exchange = open("quiet");
  exchange->sendChunk("data: first\n\n");
  ASSERT_TRUE(sink->waitFor("onSSEEvent"));
  // Half of an event is pending when the stream is ended by disconnect.
  exchange->sendChunk("data: half");
  module->disconnect("quiet");
  EXPECT_TRUE(exchange->waitForClientClose());
  // The rest arrives only after the client has closed, so the half event is never completed or
  // sent.
  exchange->sendChunk("ed\n\n");
  ASSERT_TRUE(waitUntilSessionsReleased());
  auto events = sink->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].body, event("quiet", "message", "first"));
  // Disconnecting an id that is not known does nothing and sends no event.
  module->disconnect("quiet");  // unknown by now: nothing happens
  module->disconnect("never-opened");
}

TEST_F(MarquellEventSourceModuleTest, AMissingUrlEndsTheEarlierStreamAndStartsNothing) {
  auto exchange = open("same");
  ASSERT_TRUE(exchange);
  // A connect without a URL still ends the stream already open under the same id, then starts
  // nothing.
  module->connect("same", std::nullopt, std::string("token-1"), Value::null());
  EXPECT_EQ(module->taskForConnection("same"), nullptr);
  EXPECT_TRUE(exchange->waitForClientClose());
  // Only the first stream ever reached the server, and neither the ending nor the missing URL
  // produced an event.
  EXPECT_EQ(server.acceptedConnections(), 1u);
  EXPECT_TRUE(sink->events().empty());
}

TEST_F(MarquellEventSourceModuleTest, ReconnectingTheSameIdReplacesTheStreamWithoutEvents) {
  auto first = open("same");
  first->sendChunk("event: old\ndata: stale");
  // Keeps the first stream's task so its late deliveries can be replayed after the replacement.
  auto oldTask = module->taskForConnection("same");
  auto second = open("same");
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->waitForClientClose());

  // Lines of the old stream still being processed touch nothing of the new one.
  module->didReceiveData(nullptr, oldTask, bytesOf("\nevent: old\n:\ndata: old\n\n"));
  module->didCompleteWithError(nullptr, oldTask, std::nullopt);
  EXPECT_TRUE(sink->events().empty());

  second->sendChunk("data: fresh\n\n");
  ASSERT_TRUE(sink->waitFor("onSSEEvent"));
  second->endChunks();
  ASSERT_TRUE(sink->waitFor("onSSEClose"));
  ASSERT_TRUE(waitUntilSessionsReleased());
  auto events = sink->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].body, event("same", "message", "fresh"));
  // The fresh event has the default type "message", and the replaced stream produced no close of
  // its own.
  EXPECT_EQ(events[1].body.toJson(), R"({"id":"same","statusCode":200,"reason":"stream-ended"})");
}

TEST_F(MarquellEventSourceModuleTest, InvalidateEndsEveryStreamWithoutEvents) {
  auto a = open("a");
  auto b = open("b");
  // Both sockets close, and no events are sent for either stream.
  module->invalidate();
  EXPECT_TRUE(a->waitForClientClose());
  EXPECT_TRUE(b->waitForClientClose());
  ASSERT_TRUE(waitUntilSessionsReleased());
  EXPECT_TRUE(sink->events().empty());
}

TEST_F(MarquellEventSourceModuleTest, CancelledTaskEndsAsAborted) {
  // A cancellation not made by disconnect (here: the task itself) still ends
  // the connection, with "aborted" and no error event.
  auto exchange = open("x");
  // Cancels the task directly, bypassing disconnect, which is what tells this ending apart from a
  // silent one.
  module->taskForConnection("x")->cancel();
  ASSERT_TRUE(sink->waitFor("onSSEClose"));
  EXPECT_EQ(sink->count("onSSEError"), 0u);
  auto close = bodies("onSSEClose")[0];
  EXPECT_EQ(close["reason"].asString(), "aborted");
  EXPECT_EQ(close["id"].asString(), "x");
}

TEST_F(MarquellEventSourceModuleTest, IsKnownToJavaScriptWithItsEvents) {
  // Looks the module up by name in the registry, where JavaScript finds it.
  const rn::RCTModuleClass* moduleClass = rn::RCTFindModuleClass("MarquellEventSourceModule");
  ASSERT_NE(moduleClass, nullptr);
  EXPECT_TRUE(moduleClass->isEventEmitter);
  ASSERT_NE(moduleClass->method("connect"), nullptr);
  ASSERT_NE(moduleClass->method("disconnect"), nullptr);
  // connect is called fire-and-forget: it returns no promise, and results come only as events.
  EXPECT_FALSE(moduleClass->method("connect")->isPromise);
  // The list of event names is checked in order.
  EXPECT_EQ(module->supportedEvents(), (std::vector<std::string>{"onSSEEvent", "onSSEError", "onSSEClose"}));
}

}  // namespace

// ---- from JavaScript, through the host ----

namespace {

TEST(MarquellEventSourceModuleHost, StreamsReachAJavaScriptListener) {
  TestHttpServer server;
  mqtest::TempDir dir;
  // The bundle logs each event as "EVENT <name> <JSON>"; 'bad' uses a token with CRLF, 'js' uses
  // no token and extra headers that try to replace Accept and pass a number.
  mqtest::makeBundle(dir.path(), R"JS(
const E = NativeModules.MarquellEventSourceModule;
const emitter = new NativeEventEmitter(E);
for (const name of ['onSSEEvent', 'onSSEError', 'onSSEClose'])
  emitter.addListener(name, (body) => console.log('EVENT ' + name + ' ' + JSON.stringify(body)));
AppRegistry.registerComponent('Marquell', () => () => {
  E.connect('bad', ')JS" + server.url("/") + R"JS(', 'tok\r\nX-Injected: 1', null);
  E.connect('js', ')JS" + server.url("/events") + R"JS(', null, {'X-Client': 'js', 'Accept': 'text/html', 'X-N': 1});
  return null;
});
)JS");
  mqtest::HostProcess host(dir.path());
  // Only 'js' is expected to reach the server; 'bad' fails inside the module.
  auto exchange = server.nextExchange(30);
  ASSERT_TRUE(exchange) << host.transcript();
  EXPECT_FALSE(exchange->request().header("Authorization"));
  EXPECT_EQ(exchange->request().header("Accept"), "text/event-stream");
  EXPECT_EQ(exchange->request().header("X-Client"), "js");
  EXPECT_FALSE(exchange->request().header("X-N"));
  exchange->sendChunkedHead();
  // The two bytes of "é" are split across chunks, yet JavaScript must receive the whole character.
  exchange->sendChunk("event: note\ndata: caf\xc3");
  exchange->sendChunk("\xa9\n\n");
  exchange->endChunks();
  // Two close lines are expected: one for 'bad' and one for 'js'.
  ASSERT_TRUE(host.waitForLines("EVENT onSSEClose", 2, 30)) << host.transcript();
  EXPECT_TRUE(host.hasLine(R"(EVENT onSSEError {"id":"bad","error":"The access token is not a valid header value."})"))
      << host.transcript();
  EXPECT_TRUE(host.hasLine(R"(EVENT onSSEEvent {"id":"js","type":"note","data":"café"})")) << host.transcript();
  EXPECT_TRUE(host.hasLine(R"(EVENT onSSEClose {"id":"js","statusCode":200,"reason":"stream-ended"})"))
      << host.transcript();
  // A single accepted connection confirms the rejected token never opened a socket.
  EXPECT_EQ(server.acceptedConnections(), 1u);
}

// One delivery of many events crosses as one batch: repeated and changing
// values, a character outside ASCII, a listener that throws, and a listener
// swapped for another in the middle of the batch.
TEST(MarquellEventSourceModuleHost, EveryEventOfABatchKeepsItsValuesAndOrder) {
  TestHttpServer server;
  mqtest::TempDir dir;
  // The listener throws on "boom" before logging it, and on "swap" removes itself and adds
  // listener B, which logs with prefix "B".
  mqtest::makeBundle(dir.path(), R"JS(
const E = NativeModules.MarquellEventSourceModule;
const emitter = new NativeEventEmitter(E);
let first = emitter.addListener('onSSEEvent', (body) => {
  if (body.data === 'boom') throw new Error('listener failed');
  console.log('A ' + JSON.stringify(body));
  if (body.data === 'swap') {
    first.remove();
    emitter.addListener('onSSEEvent', (b) => console.log('B ' + JSON.stringify(b)));
  }
});
emitter.addListener('onSSEClose', () => console.log('CLOSED'));
AppRegistry.registerComponent('Marquell', () => () => {
  E.connect('s', ')JS" + server.url("/events") + R"JS(', null, null);
  return null;
});
)JS");
  mqtest::HostProcess host(dir.path());
  auto exchange = server.nextExchange(30);
  ASSERT_TRUE(exchange) << host.transcript();
  exchange->sendChunkedHead();
  exchange->sendChunk(
      "data: a\n\ndata: a\n\nevent: note\ndata: caf\xc3\xa9\n\n: keep\nevent: note\ndata: x\ndata: y\n\n"
      "data: boom\n\ndata: a\n\ndata: swap\n\ndata: a\n\nevent: last\ndata: \xe2\x82\xac\n\n");
  exchange->endChunks();
  ASSERT_TRUE(host.waitForLine("CLOSED", 30)) << host.transcript();
  std::vector<std::string> events;
  for (const auto& line : host.lines())
    if (line.rfind("A ", 0) == 0 || line.rfind("B ", 0) == 0) events.push_back(line);
  // "boom" is missing because its listener threw before logging, yet the next "a" still arrives.
  // Every event after "swap" reaches only B, and the ": keep" comment shows up as a ping.
  std::vector<std::string> expected = {
      R"(A {"id":"s","type":"message","data":"a"})",
      R"(A {"id":"s","type":"message","data":"a"})",
      R"(A {"id":"s","type":"note","data":"café"})",
      R"(A {"id":"s","type":"ping","data":""})",
      R"(A {"id":"s","type":"note","data":"x\ny"})",
      R"(A {"id":"s","type":"message","data":"a"})",
      R"(A {"id":"s","type":"message","data":"swap"})",
      R"(B {"id":"s","type":"message","data":"a"})",
      R"(B {"id":"s","type":"last","data":"€"})",
  };
  EXPECT_EQ(events, expected) << host.transcript();
  // The throw still surfaces in the host's log as an uncaught error.
  EXPECT_TRUE(host.waitForLine("Uncaught Error: listener failed", 30)) << host.transcript();
}

}  // namespace

// ---- a flooding server against a slow listener, measured on the host ----

namespace {

// A host whose listener blocks on the first event for a while, then checks
// that the events arrive whole and in order.
struct FloodRun {
  // Members are destroyed in reverse order, so the host process ends before its bundle directory
  // is removed.
  std::unique_ptr<mqtest::TempDir> dir;
  std::unique_ptr<mqtest::HostProcess> host;
};

FloodRun startSlowListener(TestHttpServer& server) {
  FloodRun run;
  run.dir = std::make_unique<mqtest::TempDir>();
  // The listener busy-waits 1.5 seconds on its first event and then reads each number out of data
  // shaped like {"n":42}: substring(5, length - 1) skips the five characters {"n": and the closing
  // brace, giving "42". disorder counts every number that is not the one before plus one.
  std::string js = R"JS(
const E = NativeModules.MarquellEventSourceModule;
const emitter = new NativeEventEmitter(E);
let events = 0, blocked = false, last = -1, disorder = 0;
emitter.addListener('onSSEEvent', (e) => {
  if (!blocked) {
    blocked = true;
    const until = Date.now() + 1500;
    while (Date.now() < until) {}
  }
  const n = +e.data.substring(5, e.data.length - 1);
  if (n !== last + 1) disorder++;
  last = n;
  events++;
});
emitter.addListener('onSSEError', (e) => console.log('ERROR ' + JSON.stringify(e)));
emitter.addListener('onSSEClose', (e) => console.log('CLOSE ' + events + ' ' + disorder + ' ' + JSON.stringify(e)));
AppRegistry.registerComponent('Marquell', () => () => {
  E.connect('flood', ')JS" + server.url("/events") + R"JS(', 'token', null);
  return null;
});
)JS";
  mqtest::makeBundle(run.dir->path(), js);
  run.host = std::make_unique<mqtest::HostProcess>(run.dir->path());
  return run;
}

}  // namespace

TEST(MarquellEventSourceModuleHost, AFloodOfSmallEventsCannotTakeTheHostsMemoryPastABound) {
  // Far above the stream's high mark, far below what the flood's events
  // would take queued unbounded.
  constexpr int64_t kBound = 64ll << 20;
  constexpr int kEvents = 1200000;
  TestHttpServer server;
  FloodRun run = startSlowListener(server);
  auto exchange = server.nextExchange(30);
  ASSERT_TRUE(exchange) << run.host->transcript();
  // The baseline is taken once the host has connected but before any event data is sent.
  int64_t baseline = mqtest::residentBytes(run.host->pid());
  exchange->sendChunkedHead();
  std::string chunk;
  for (int i = 0; i < kEvents; ++i) {
    // Each event is about 20 bytes; they are gathered into chunks of at least 64 KiB, and the last
    // event flushes the remainder.
    chunk += "data: {\"n\":" + std::to_string(i) + "}\n\n";
    if (chunk.size() >= 65536 || i == kEvents - 1) {
      // Every write must succeed: the host may slow the flood down but must not end it.
      ASSERT_TRUE(exchange->sendChunk(chunk));
      chunk.clear();
    }
  }
  exchange->endChunks();
  ASSERT_TRUE(run.host->waitForLine("CLOSE", 120)) << run.host->transcript();
  int64_t peak = mqtest::peakResidentBytes(run.host->pid());
  // "CLOSE 1200000 0" means every event reached the listener and none was out of order.
  EXPECT_TRUE(run.host->hasLine("CLOSE " + std::to_string(kEvents) +
                                R"( 0 {"id":"flood","statusCode":200,"reason":"stream-ended"})"))
      << run.host->transcript();
  // The memory bound is checked only where residentBoundHolds allows it; the delivery checks above
  // always run.
  if (mqtest::residentBoundHolds()) {
    EXPECT_LT(peak - baseline, kBound) << "baseline " << baseline / 1048576 << " MiB, peak " << peak / 1048576
                                       << " MiB";
  }
}

TEST(MarquellEventSourceModuleHost, AnOverlongLineOrEventEndsTheStreamWithinABound) {
  // The 16 MiB cap and the growth of the text that reaches it, with room.
  constexpr int64_t kBound = 64ll << 20;
  const std::string mib(1 << 20, 'x');
  struct Case {
    const char* name;
    // Each piece is 1 MiB and never contains the blank line that would dispatch an event.
    std::string piece;  // sent again and again
  };
  const Case cases[] = {
      {"one line without a line feed", mib},
      {"the data lines of one event", "data: " + mib + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    FloodRun run = startSlowListener(server);
    auto exchange = server.nextExchange(30);
    ASSERT_TRUE(exchange) << run.host->transcript();
    int64_t baseline = mqtest::residentBytes(run.host->pid());
    exchange->sendChunkedHead();
    // For the bare-line case, a single "data: " prefix turns the following megabytes into one data
    // line without end.
    if (c.piece == mib) exchange->sendChunk("data: ");
    // 128 MiB unless the host ends the stream first.
    for (int i = 0; i < 128 && exchange->sendChunk(c.piece); ++i) {
    }
    ASSERT_TRUE(run.host->waitForLine("CLOSE", 60)) << run.host->transcript();
    int64_t peak = mqtest::peakResidentBytes(run.host->pid());
    EXPECT_TRUE(run.host->hasLine(R"(ERROR {"id":"flood","error":"The resource exceeds the maximum size."})"))
        << run.host->transcript();
    EXPECT_TRUE(run.host->hasLine(
        R"(CLOSE 0 0 {"id":"flood","statusCode":200,"reason":"error:-1103:The resource exceeds the maximum size."})"))
        << run.host->transcript();
    if (mqtest::residentBoundHolds()) {
      EXPECT_LT(peak - baseline, kBound) << "baseline " << baseline / 1048576 << " MiB, peak " << peak / 1048576
                                         << " MiB";
    }
  }
}
