#pragma once
// Server-sent-event streams for JavaScript: one GET per Connection id with a
// bearer token, the body read as an event stream while it arrives, and every
// event, comment line and end of stream sent to JavaScript. It never
// reconnects; that is JavaScript's decision.
//
// Threads: connect and disconnect run on the shared module queue; each
// connection's delegate calls run on its own URL session's serial delegate
// queue. The six maps are guarded by mutex_, taken for each access alone and
// never held while a task is started or cancelled or an event is sent. A
// connection's byte buffer, event type and data text are changed outside the
// lock, only from that connection's delegate queue.
//
// The events of one delivery go to JavaScript as one batch in columns.
// Flow control: the events made from a delivery are counted against the
// task (holdDeliveredBytes) until JavaScript has taken them, so the URL
// session pauses the transfer while JavaScript falls behind. A line, or the
// data of the event being assembled, longer than kMaxLineBytes ends the
// stream with the error "The resource exceeds the maximum size." (-1103).
//
// Every use of a connection's entries checks that they still belong to the
// task whose callback is running, so a stream that disconnect or a new
// connect with the same id has ended parses no further event for the id and
// never touches the entries of the stream that replaced it. The check is made
// as each event is parsed, not as it is sent: events that a delivery parsed
// before a concurrent disconnect (or connect) still go out with that
// delivery's batch, and events already handed to JavaScript still arrive, so
// JavaScript can see a few events under the id after it disconnected.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/net/UrlSession.h"
#include "reactnative/RCTEventEmitter.h"

class MarquellEventSourceModule : public rn::RCTEventEmitter, public net::UrlSessionDataDelegate {
 public:
  MarquellEventSourceModule() = default;

  std::vector<std::string> supportedEvents() override { return {"onSSEEvent", "onSSEError", "onSSEClose"}; }

  // JavaScript methods. A null token sends no Authorization header; extra
  // headers other than a dictionary of strings are ignored.
  // A missing URL ends the earlier stream of the id and starts nothing, like
  // one the URL parser rejects.
  void connect(std::string connId, std::optional<std::string> url, std::optional<std::string> accessToken,
               foundation::Value extraHeaders);
  void disconnect(std::string connId);
  void invalidate() override;

  // One decoded line of `task`'s stream under `connId`.
  void processLine(std::string_view line, const std::string& connId, const net::UrlSessionDataTask* task);
  std::optional<std::string> connIdForTask(const net::UrlSessionDataTask* task);
  // Removes the entries of connId while they belong to `task`; answers the
  // session to invalidate and, through statusCode, the stored status.
  bool ownedLocked(const std::string& connId, const net::UrlSessionDataTask* task) const;
  void forgetConnectionLocked(const std::string& connId);
  net::UrlSessionPtr cleanupConnection(const std::string& connId, const net::UrlSessionDataTask* task,
                                       std::optional<long>* statusCode = nullptr);

  static constexpr size_t kMaxLineBytes = 16 << 20;
  // What one queued event costs beyond its texts, for flow control.
  static constexpr int64_t kEventOverheadBytes = 96;

  // The running task of a connection. For tests and diagnostics.
  net::UrlSessionDataTaskPtr taskForConnection(const std::string& connId);

  // URL session delegate.
  void didReceiveResponse(const net::UrlSessionPtr& session, const net::UrlSessionDataTaskPtr& task,
                          const net::HttpUrlResponse& response,
                          const std::function<void(net::UrlSessionResponseDisposition)>& completionHandler) override;
  void didReceiveData(const net::UrlSessionPtr& session, const net::UrlSessionDataTaskPtr& task,
                      const foundation::Bytes& data) override;
  void didCompleteWithError(const net::UrlSessionPtr& session, const net::UrlSessionDataTaskPtr& task,
                            const std::optional<foundation::Error>& error) override;

 private:
  // What the lines of one delivery work on: the entries of the connection,
  // looked up once under the lock, and the generation they were found in.
  // Only the connection's delegate queue changes the texts they point to.
  struct LineContext {
    LineContext(const std::string& id, const net::UrlSessionDataTask* owner) : connId(id), task(owner) {}
    const std::string& connId;
    const net::UrlSessionDataTask* task;
    std::shared_ptr<std::string> buffer{};
    std::shared_ptr<std::string> type{};
    std::shared_ptr<std::string> data{};
    uint64_t generation = 0;
    foundation::Value eventTemplate{};  // {"id", "type", "data"}: copied for each event
    std::shared_ptr<rn::RCTFlowControl> flow{};  // the task's account; none outside a delivery
    // The delivery's events, sent as one batch when the delivery has been
    // read (or before anything else is sent); none outside a delivery.
    rn::RCTEventColumns* events = nullptr;
  };
  void flushEvents(LineContext& context);
  // Fills the context for `task`; false when the entries no longer belong to it.
  bool lookUpEntries(LineContext& context);
  // Whether the entries still belong to the context's task; looks again
  // under the lock only after a connect, disconnect or cleanup has run.
  bool stillOwned(LineContext& context);
  // Answers false once the connection no longer belongs to the task.
  bool processLine(std::string_view line, LineContext& context);
  // Ends the stream of an over-long line or event; answers false.
  bool endOversized(LineContext& context);
  void sendEnd(const std::string& connId, const std::optional<long>& statusCode,
               const std::optional<foundation::Error>& error);

  std::mutex mutex_;  // guards the six maps
  // Raised under mutex_ by every change of _tasks, so that line processing
  // can tell without the lock that its entries are still its own.
  std::atomic<uint64_t> generation_{0};
  std::unordered_map<std::string, net::UrlSessionDataTaskPtr> _tasks;
  std::unordered_map<std::string, net::UrlSessionPtr> _sessions;
  std::unordered_map<std::string, std::shared_ptr<std::string>> _buffers;           // raw bytes
  std::unordered_map<std::string, std::shared_ptr<std::string>> _currentEventType;
  std::unordered_map<std::string, std::shared_ptr<std::string>> _currentData;       // each data value + "\n"
  std::unordered_map<std::string, long> _statusCodes;
};
