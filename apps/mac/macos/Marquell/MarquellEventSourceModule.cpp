/*
 * Runs server-sent-event streams for JavaScript over URL session data tasks. connect replaces any
 * stream of the id, builds a GET with filtered headers, and stores the session, the task and three
 * per-connection texts under the lock. The session's delegate calls then record the status, split
 * each delivery into lines, parse them into events and finally end the stream. Each delivery looks
 * up its entries once, collects its events into a column batch flushed when it ends, and ties flow
 * control to the task. A generation counter lets parsing see, mostly without the lock, that
 * disconnect or a new connect has taken the id.
 */
#include "MarquellEventSourceModule.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/foundation/SystemLog.h"
#include "platform/foundation/Utf8.h"

namespace {

rn::RCTModuleRegistrar<MarquellEventSourceModule> registrar{
    "MarquellEventSourceModule", "", false,
    {rn::RCTMethod("connect", &MarquellEventSourceModule::connect),
     rn::RCTMethod("disconnect", &MarquellEventSourceModule::disconnect)}};

// Ten minutes, set both on the request and on the session configuration.
constexpr double kRequestTimeoutSeconds = 600.0;

// Folds ASCII case byte by byte, which is enough for header names; unequal lengths answer false at
// once.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// CR, LF or NUL in a header name or value would end or split the header.
bool breaksHeader(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// The account of one stream's events: held against its task until JavaScript
// has taken them, so the session pauses the transfer meanwhile.
class TaskDeliveryHold : public rn::RCTFlowControl {
 public:
  // The task is held weakly, so the account never keeps a finished task alive; once the task is
  // gone, counts are dropped.
  explicit TaskDeliveryHold(std::weak_ptr<net::UrlSessionDataTask> task) : task_(std::move(task)) {}
  void didQueue(int64_t bytes) override {
    if (auto task = task_.lock()) task->holdDeliveredBytes(bytes);
  }
  void didDeliver(int64_t bytes) override {
    if (auto task = task_.lock()) task->releaseDeliveredBytes(bytes);
  }

 private:
  std::weak_ptr<net::UrlSessionDataTask> task_;
};

}  // namespace

void MarquellEventSourceModule::connect(std::string connId, std::optional<std::string> url,
                                        std::optional<std::string> accessToken, foundation::Value extraHeaders) {
  // Any earlier stream under the id ends first, so an id never has two tasks; this happens even
  // when the new URL is missing or rejected.
  disconnect(connId);
  if (!url) return;
  auto parsed = net::Url::parse(*url);
  if (!parsed) return;

  // The failure goes through the normal end path with a bad-URL error, so JavaScript gets
  // onSSEError and onSSEClose rather than silence.
  if (accessToken && breaksHeader(*accessToken)) {
    // Such a token could add headers of its own; no request goes out.
    foundation::Error error = net::urlError(net::kUrlErrorBadURL);
    error.description = "The access token is not a valid header value.";
    sendEnd(connId, std::nullopt, error);
    return;
  }

  net::UrlRequest request(*parsed);
  if (accessToken) request.setValueForHTTPHeaderField("Bearer " + *accessToken, "Authorization");
  request.setValueForHTTPHeaderField("text/event-stream", "Accept");
  // Extra headers cannot replace Authorization or Accept, compared case-insensitively; an empty
  // name, a name with a colon, or a name or value with CR, LF or NUL is skipped alone, without
  // failing the connect.
  if (extraHeaders.isObject()) {
    for (const auto& [name, value] : extraHeaders.asObject()) {
      if (!value.isString()) continue;
      if (equalsIgnoringCase(name, "Authorization") || equalsIgnoringCase(name, "Accept")) continue;
      if (name.empty() || name.find(':') != std::string::npos || breaksHeader(name) || breaksHeader(value.asString()))
        continue;
      request.setValueForHTTPHeaderField(value.asString(), name);
    }
  }
  request.timeoutInterval = kRequestTimeoutSeconds;
  request.cachePolicy = net::UrlRequestCachePolicy::ReloadIgnoringLocalCacheData;

  // Each connection has its own session, so invalidating one never touches another stream.
  net::UrlSessionConfiguration configuration = net::UrlSessionConfiguration::defaultSessionConfiguration();
  configuration.requestCachePolicy = net::UrlRequestCachePolicy::ReloadIgnoringLocalCacheData;
  configuration.timeoutIntervalForRequest = kRequestTimeoutSeconds;
  // The module is the session's delegate; shared_from_this needs the module to be owned by a
  // shared_ptr.
  auto self = std::static_pointer_cast<MarquellEventSourceModule>(shared_from_this());
  auto session = net::UrlSession::sessionWithConfiguration(configuration, self, nullptr);
  auto task = session->dataTaskWithRequest(request);

  {
    // All five entries are stored together and the generation is raised, so a lingering delivery
    // of a replaced task sees its context as stale; the status code comes later with the response.
    std::lock_guard<std::mutex> lock(mutex_);
    _sessions[connId] = session;
    _tasks[connId] = task;
    _buffers[connId] = std::make_shared<std::string>();
    _currentEventType[connId] = std::make_shared<std::string>("message");
    _currentData[connId] = std::make_shared<std::string>();
    ++generation_;
  }
  // Resumed only after the entries exist and outside the lock, so the first delegate call finds
  // them.
  task->resume();
}

// The task and session are taken out under the lock, but cancelled only after it is released.
void MarquellEventSourceModule::disconnect(std::string connId) {
  net::UrlSessionDataTaskPtr task;
  net::UrlSessionPtr session;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto found = _tasks.find(connId); found != _tasks.end()) task = found->second;
    if (auto found = _sessions.find(connId); found != _sessions.end()) session = found->second;
    forgetConnectionLocked(connId);
  }
  // The entries are already gone, so any later completion of this task finds no id and sends
  // nothing.
  if (task) task->cancel();
  if (session) session->invalidateAndCancel();
}

// The ids are copied first, because disconnect takes mutex_ itself and erases from _tasks.
void MarquellEventSourceModule::invalidate() {
  std::vector<std::string> ids;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : _tasks) ids.push_back(entry.first);
  }
  for (const auto& id : ids) disconnect(id);
  RCTEventEmitter::invalidate();
}

// A linear search that finds the id only while this exact task object is stored, so a replaced
// task finds nothing.
std::optional<std::string> MarquellEventSourceModule::connIdForTask(const net::UrlSessionDataTask* task) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [id, candidate] : _tasks)
    if (candidate.get() == task) return id;
  return std::nullopt;
}

net::UrlSessionDataTaskPtr MarquellEventSourceModule::taskForConnection(const std::string& connId) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = _tasks.find(connId);
  return found == _tasks.end() ? nullptr : found->second;
}

void MarquellEventSourceModule::didReceiveResponse(
    const net::UrlSessionPtr&, const net::UrlSessionDataTaskPtr& task, const net::HttpUrlResponse& response,
    const std::function<void(net::UrlSessionResponseDisposition)>& completionHandler) {
  // Stored only while this task owns the id, so a late response of a replaced stream cannot
  // overwrite the new stream's code.
  if (auto connId = connIdForTask(task.get())) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ownedLocked(*connId, task.get())) _statusCodes[*connId] = response.statusCode;
  }
  // An error page is read as an event stream like any other body.
  completionHandler(net::UrlSessionResponseDisposition::Allow);
}

// Whether `task` is still the one stored under `connId`; mutex_ held.
bool MarquellEventSourceModule::ownedLocked(const std::string& connId, const net::UrlSessionDataTask* task) const {
  auto owner = _tasks.find(connId);
  return owner != _tasks.end() && owner->second.get() == task;
}

// The shared pointers are copied out, so the texts stay usable without the lock for the rest of
// the delivery even if the maps are erased meanwhile; the generation noted here is what stillOwned
// compares against.
bool MarquellEventSourceModule::lookUpEntries(LineContext& context) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ownedLocked(context.connId, context.task)) return false;
  auto buffer = _buffers.find(context.connId);
  auto type = _currentEventType.find(context.connId);
  auto data = _currentData.find(context.connId);
  if (buffer == _buffers.end() || type == _currentEventType.end() || data == _currentData.end()) return false;
  context.buffer = buffer->second;
  context.type = type->second;
  context.data = data->second;
  context.generation = generation_.load();
  return true;
}

// An unchanged generation means no connect, disconnect or cleanup has run since the last check;
// otherwise ownership is checked again and the new generation adopted, so a connect for another id
// costs one locked look-up, not a failure.
bool MarquellEventSourceModule::stillOwned(LineContext& context) {
  if (generation_.load() == context.generation) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ownedLocked(context.connId, context.task)) return false;
  context.generation = generation_.load();
  return true;
}

void MarquellEventSourceModule::didReceiveData(const net::UrlSessionPtr&, const net::UrlSessionDataTaskPtr& task,
                                               const foundation::Bytes& data) {
  auto connId = connIdForTask(task.get());
  if (!connId) return;
  LineContext context{*connId, task.get()};
  if (!lookUpEntries(context)) return;
  // One flow account per delivery, shared by all events of its batch.
  context.flow = std::make_shared<TaskDeliveryHold>(task);
  rn::RCTEventColumns events({"id", "type", "data"});
  context.events = &events;
  // Whatever way the delivery ends, its events go out in one batch.
  struct FlushAtEnd {
    MarquellEventSourceModule& module;
    LineContext& context;
    // The destructor also runs after the early returns below; after endOversized has flushed, the
    // batch is empty and nothing more is sent.
    ~FlushAtEnd() { module.flushEvents(context); }
  } flushAtEnd{*this, context};
  std::string* buffer = context.buffer.get();

  // Split on raw bytes so a character cut across deliveries is decoded whole.
  // Lines are cut straight out of the delivery; only a line that began in an
  // earlier delivery is put together in the buffer first.
  auto handle = [&](const char* begin, size_t length) {
    // The limit is tested before the trailing CR is dropped, so a line of exactly kMaxLineBytes
    // followed by CR still counts as over-long.
    if (length > kMaxLineBytes) return endOversized(context);
    if (length > 0 && begin[length - 1] == '\r') --length;
    std::string_view line(begin, length);
    if (!foundation::isValidUtf8(std::string_view(begin, length))) line = {};
    return processLine(line, context);
  };
  const char* bytes = reinterpret_cast<const char*>(data.data());
  const char* end = bytes + data.size();
  const char* start = bytes;
  // Example: a delivery "ab" leaves "ab" kept; the next delivery "c\nd" appends "c", handles
  // "abc", then the loop starts at "d", which is kept for the delivery after.
  if (!buffer->empty()) {
    // The bytes kept from earlier deliveries hold no line feed.
    const char* newline = static_cast<const char*>(std::memchr(start, '\n', end - start));
    if (!newline) {
      // The limit counts the kept bytes plus this delivery, so a line growing over many small
      // deliveries is ended once its total passes kMaxLineBytes.
      if (buffer->size() + (end - start) > kMaxLineBytes) {
        endOversized(context);
        return;
      }
      buffer->append(start, end);
      return;
    }
    if (buffer->size() + (newline - start) > kMaxLineBytes) {
      endOversized(context);
      return;
    }
    buffer->append(start, newline);
    start = newline + 1;
    // Moving the text out leaves the shared buffer empty at once, and clear makes the moved-from
    // state definite.
    std::string line = std::move(*buffer);
    buffer->clear();
    // False means the stream was ended or taken over, and no more of this delivery is parsed.
    if (!handle(line.data(), line.size())) return;
  }
  while (start < end) {
    const char* newline = static_cast<const char*>(std::memchr(start, '\n', end - start));
    if (!newline) break;
    const char* begin = start;
    start = newline + 1;
    if (!handle(begin, newline - begin)) return;
  }
  // The unfinished tail must fit the limit too, since no line feed has yet bounded it.
  if (static_cast<size_t>(end - start) > kMaxLineBytes) {
    endOversized(context);
    return;
  }
  // Only the bytes after the last line feed are kept, so the buffer never holds a line feed, as
  // the branch above assumes.
  buffer->assign(start, end);
}

// The filled columns are swapped into a fresh batch, leaving the context's batch empty, so a
// second flush (endOversized and then the guard) sends nothing.
void MarquellEventSourceModule::flushEvents(LineContext& context) {
  if (!context.events || context.events->empty()) return;
  rn::RCTEventColumns batch({"id", "type", "data"});
  std::swap(batch, *context.events);
  sendEventColumns("onSSEEvent", std::move(batch), context.flow);
}

// Flushing first lets events parsed before the over-long line reach JavaScript ahead of the close;
// if the id was already taken over nothing is sent, and either way parsing stops.
bool MarquellEventSourceModule::endOversized(LineContext& context) {
  flushEvents(context);
  std::optional<long> statusCode;
  auto session = cleanupConnection(context.connId, context.task, &statusCode);
  if (!session) return false;
  // The error is not a cancellation, so JavaScript gets onSSEError and then a close whose reason
  // is "error:-1103:" followed by the description.
  sendEnd(context.connId, statusCode, net::urlError(net::kUrlErrorDataLengthExceedsMaximum));
  // Invalidated after sendEnd and outside the lock; any later completion of the task finds no
  // entries and sends no second close.
  session->invalidateAndCancel();
  return false;
}

// Builds a context for a single line; without a batch or flow account, each event is sent on its
// own.
void MarquellEventSourceModule::processLine(std::string_view line, const std::string& connId,
                                            const net::UrlSessionDataTask* task) {
  LineContext context{connId, task};
  if (lookUpEntries(context)) processLine(line, context);
}

bool MarquellEventSourceModule::processLine(std::string_view line, LineContext& context) {
  static const std::string kEventName = "onSSEEvent";
  // Within a delivery an event joins the delivery's batch, copied straight
  // from the texts, which keep their room for the next event.
  auto send = [&](std::string_view type, std::string_view data) {
    if (context.events) {
      context.events->addRow({context.connId, type, data});
      return;
    }
    // The event object is built once per context and copied for each event, with only type and
    // data replaced.
    if (context.eventTemplate.isUndefined())
      context.eventTemplate = foundation::Value::object({{"id", context.connId}, {"type", ""}, {"data", ""}});
    // Example: id "a", type "message" and data "hi" count 1 + 7 + 2 + 96 = 106 bytes.
    int64_t bytes = static_cast<int64_t>(context.connId.size() + type.size() + data.size()) + kEventOverheadBytes;
    foundation::Value body = context.eventTemplate;
    foundation::Object& object = body.mutableObject();
    *object.find("type") = foundation::Value(std::string(type));
    *object.find("data") = foundation::Value(std::string(data));
    sendEventWithName(kEventName, std::move(body), context.flow, bytes);
  };

  if (line.empty()) {
    // Dispatch: take the text and the type, and leave "message" and an empty text.
    std::string& data = *context.data;
    std::string& type = *context.type;
    // A blank line after no data lines dispatches nothing but still resets the type, so an event
    // field alone does not carry into the next event.
    if (data.empty()) {
      if (type != "message") type = "message";
      return true;
    }
    // Ownership is checked just before each event is emitted, so a stream taken over mid-delivery
    // stops here.
    if (!stillOwned(context)) return false;
    send(type, std::string_view(data).substr(0, data.size() - 1));  // less the final line feed
    data.clear();
    if (type != "message") type = "message";
    return true;
  }

  // A comment line goes to JavaScript as a "ping" event with empty data rather than being dropped.
  if (line.front() == ':') {
    if (!stillOwned(context)) return false;
    send("ping", std::string_view());
    return true;
  }

  std::string_view field = line;
  std::string_view value;
  if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    // Only one space after the colon is dropped: "data:  x" gives " x". A line without a colon is
    // a field name with an empty value.
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "data") {
    std::string& data = *context.data;
    // Most events have one data line: room for it and its line feed at once,
    // instead of growing again for the line feed.
    if (data.size() + value.size() + 1 > kMaxLineBytes) return endOversized(context);
    if (data.empty()) data.reserve(value.size() + 1);
    data.append(value);
    data.push_back('\n');
  } else if (field == "event") {
    // An empty value makes the type empty until the next dispatch resets it to "message".
    context.type->assign(value);
  }
  // Every other field (id and retry among them) has no effect.
  return true;
}

// Drops every entry of the connection; called with mutex_ held. The
// generation tells lock-free readers that the entries they hold are stale.
void MarquellEventSourceModule::forgetConnectionLocked(const std::string& connId) {
  _tasks.erase(connId);
  _sessions.erase(connId);
  _buffers.erase(connId);
  _currentEventType.erase(connId);
  _currentData.erase(connId);
  _statusCodes.erase(connId);
  // Raised even when the id had no entries; readers that notice pay one locked look-up.
  ++generation_;
}

net::UrlSessionPtr MarquellEventSourceModule::cleanupConnection(const std::string& connId,
                                                                 const net::UrlSessionDataTask* task,
                                                                 std::optional<long>* statusCode) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the owning task claims the entries; a replaced task gets null and sends nothing.
  if (!ownedLocked(connId, task)) return nullptr;
  net::UrlSessionPtr session;
  if (auto found = _sessions.find(connId); found != _sessions.end()) session = found->second;
  // The status is read before the entries are erased, and stays empty when no response arrived.
  if (statusCode) {
    auto found = _statusCodes.find(connId);
    *statusCode = found == _statusCodes.end() ? std::nullopt : std::optional<long>(found->second);
  }
  forgetConnectionLocked(connId);
  return session;
}

void MarquellEventSourceModule::didCompleteWithError(const net::UrlSessionPtr&,
                                                     const net::UrlSessionDataTaskPtr& task,
                                                     const std::optional<foundation::Error>& error) {
  auto connId = connIdForTask(task.get());
  if (!connId) return;
  // The entries are claimed before anything is sent, so a connect with the
  // same id that runs meanwhile keeps its own entries.
  std::optional<long> statusCode;
  auto session = cleanupConnection(*connId, task.get(), &statusCode);
  // Null means disconnect or a newer connect already took the id, so this completion stays silent.
  if (!session) return;
  sendEnd(*connId, statusCode, error);
  // An event being assembled and an unfinished line die with the entries.
  session->invalidateAndCancel();
}

void MarquellEventSourceModule::sendEnd(const std::string& connId, const std::optional<long>& statusCode,
                                        const std::optional<foundation::Error>& error) {
  // A cancellation gives only onSSEClose with reason "aborted"; any other error sends onSSEError
  // first.
  bool cancelled = error && error->code == net::kUrlErrorCancelled;
  if (error && !cancelled)
    sendEventWithName("onSSEError", foundation::Value::object({{"id", connId}, {"error", error->localizedDescription()}}));

  foundation::Object body;
  body.set("id", connId);
  if (statusCode) body.set("statusCode", *statusCode);
  std::string reason;
  // No error gives "stream-ended"; an over-long stream gives "error:-1103:" followed by the
  // description.
  if (!error) reason = "stream-ended";
  else if (cancelled) reason = "aborted";
  else reason = "error:" + std::to_string(error->code) + ":" + error->localizedDescription();
  body.set("reason", reason);

  std::string status = statusCode ? std::to_string(*statusCode) : "none";
  std::string description = error && !cancelled ? error->localizedDescription() : "none";
  // Logged for every close, with "none" when there is no status or the error is a cancellation.
  foundation::systemLog("[MarquellEventSource] close id=" + connId + " status=" + status + " error=" + description);

  sendEventWithName("onSSEClose", foundation::Value(std::move(body)));
}
