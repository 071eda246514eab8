/*
 * Loads HTTP and HTTPS GET requests for sessions and tasks on one background worker thread that
 * drives a libcurl multi handle. Tasks post Start, Cancel and Unpause commands to the worker. The
 * worker turns libcurl's header and body callbacks into response, data and completion closures
 * posted to each session's delegate queue. Body bytes waiting on that queue are counted per task:
 * the worker pauses a transfer above a high mark, and the delegate side asks for it to resume once
 * deliveries drain below a low mark. A task ends once, through complete(), whose closure then lets
 * an invalidated session drop its delegate when no started task is left.
 */
#include "platform/net/UrlSession.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <thread>
#include <unordered_map>

#include "platform/dispatch/Clock.h"

namespace net {

namespace {

// Compares after std::tolower on each byte. Strings of different length never match, so "Host" and
// "host" match but "Host " does not.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The explicit length 3 keeps the NUL in the set; a plain literal would end the set before it.
bool holdsLineBreakOrNul(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// A header is refused when its name is empty or holds a colon, or when either part holds CR, LF or
// NUL, since these could split or end the header line libcurl writes.
bool isUsableHeader(const std::string& name, const std::string& value) {
  return !name.empty() && name.find(':') == std::string::npos && !holdsLineBreakOrNul(name) &&
         !holdsLineBreakOrNul(value);
}

// Flow control: the worker pauses a transfer while this much is posted to the
// delegate queue and not yet delivered, and resumes it below the low mark.
constexpr int64_t kQueuedHighWater = 8 << 20;
// 8 << 20 is 8 MiB and 1 << 20 is 1 MiB. The gap keeps a transfer from pausing and resuming on
// every delivery.
constexpr int64_t kQueuedLowWater = 1 << 20;

// libcurl falls back to the subject's common name when a certificate has no
// name in its subjectAltName; like current browsers, the host accepts only
// the subjectAltName. A leaf without any DNS or IP entry fails the handshake
// as a host-name mismatch.
int verifyNamedInSubjectAltName(int preverified, X509_STORE_CTX* store) {
  // Only the leaf at depth 0 is checked, and only when OpenSSL already accepted it; a chain error
  // or an intermediate certificate passes through unchanged.
  if (!preverified || X509_STORE_CTX_get_error_depth(store) != 0) return preverified;
  X509* leaf = X509_STORE_CTX_get_current_cert(store);
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(leaf, NID_subject_alt_name, nullptr, nullptr));
  bool named = false;
  // Stops at the first DNS or IP entry. With no extension, names is null and the loop does not
  // run.
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names) && !named; ++i) {
    int type = sk_GENERAL_NAME_value(names, i)->type;
    named = type == GEN_DNS || type == GEN_IPADD;
  }
  GENERAL_NAMES_free(names);
  if (named) return 1;
  // Returning 0 with this error fails the handshake; errorForResult turns any verify result other
  // than expiry or not-yet-valid into the untrusted-certificate error.
  X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
  return 0;
}

// Runs after libcurl's own set-up of the connection's context (peer
// verification already on), so only the callback is added.
CURLcode installVerifyCallback(CURL*, void* sslContext, void*) {
  auto* context = static_cast<SSL_CTX*>(sslContext);
  // Keeps the verify mode libcurl chose and only adds the callback, so peer verification stays on.
  SSL_CTX_set_verify(context, SSL_CTX_get_verify_mode(context), verifyNamedInSubjectAltName);
  return CURLE_OK;
}

}  // namespace

// Maps a code to its fixed text. The three certificate texts name the host, and any code not
// listed gets the generic unknown text.
foundation::Error urlError(long code, const std::string& host) {
  std::string description;
  switch (code) {
    case kUrlErrorCancelled: description = "cancelled"; break;
    case kUrlErrorBadURL: description = "bad URL"; break;
    case kUrlErrorTimedOut: description = "The request timed out."; break;
    case kUrlErrorUnsupportedURL: description = "unsupported URL"; break;
    case kUrlErrorCannotFindHost: description = "A server with the specified hostname could not be found."; break;
    case kUrlErrorCannotConnectToHost: description = "Could not connect to the server."; break;
    case kUrlErrorNetworkConnectionLost: description = "The network connection was lost."; break;
    case kUrlErrorHTTPTooManyRedirects: description = "too many HTTP redirects"; break;
    case kUrlErrorBadServerResponse: description = "The server returned a response that could not be read."; break;
    case kUrlErrorDataLengthExceedsMaximum: description = "The resource exceeds the maximum size."; break;
    case kUrlErrorSecureConnectionFailed:
      description = "A TLS error has occurred and a secure connection to the server cannot be made.";
      break;
    case kUrlErrorServerCertificateHasBadDate:
      description = "The certificate for this server has expired (server \"" + host + "\").";
      break;
    case kUrlErrorServerCertificateUntrusted:
      description = "The certificate for this server is invalid; the server may be pretending to be \"" + host + "\".";
      break;
    case kUrlErrorServerCertificateNotYetValid:
      description = "The certificate for this server is not yet valid (server \"" + host + "\").";
      break;
    default: description = "An unknown error occurred."; break;
  }
  return foundation::Error{kUrlErrorDomain, code, description};
}

// ---- UrlRequest ----

void UrlRequest::setValueForHTTPHeaderField(std::string value, std::string field) {
  // Replaces the first field whose name matches ignoring case, keeping the name's first spelling.
  // A new name is appended, so fields keep the order of their first insertion.
  for (auto& entry : headers_) {
    if (equalsIgnoringCase(entry.first, field)) {
      entry.second = std::move(value);
      return;
    }
  }
  headers_.emplace_back(std::move(field), std::move(value));
}

// Case-insensitive like the setter; absent only when no field matches.
std::optional<std::string> UrlRequest::valueForHTTPHeaderField(std::string_view field) const {
  for (const auto& entry : headers_)
    if (equalsIgnoringCase(entry.first, field)) return entry.second;
  return std::nullopt;
}

// ---- the worker ----

// The process's one URL-loading worker: owns the libcurl multi handle and
// every easy handle, and is the only thread that touches them. Other threads
// talk to it through commands. Created on first use and kept for the life of
// the process.
class UrlLoader {
 public:
  // Allocated and never deleted, so the detached worker thread's this pointer stays valid for the
  // life of the process. The function-local static makes the first creation happen once, even
  // across threads.
  static UrlLoader& shared() {
    static UrlLoader* loader = new UrlLoader();
    return *loader;
  }

  // These only queue a command; the worker thread does the work, so they return at once from any
  // thread.
  void start(UrlSessionDataTaskPtr task, UrlSessionPtr session) { post({Command::Start, std::move(task), std::move(session)}); }
  void cancel(UrlSessionDataTaskPtr task, UrlSessionPtr session) { post({Command::Cancel, std::move(task), std::move(session)}); }
  void unpause(UrlSessionDataTaskPtr task) { post({Command::Unpause, std::move(task), nullptr}); }

 private:
  struct Command {
    enum Kind { Start, Cancel, Unpause } kind;
    UrlSessionDataTaskPtr task;
    UrlSessionPtr session;
  };

  // One running transfer. Lives on the worker thread only.
  // Body bytes read and not yet taken by the delegate queue, one entry per
  // queued delivery. While the last delivery waits its turn, later reads
  // join it up to kJoinedBytes, so a delegate that falls behind gets fewer,
  // larger deliveries instead of one per read.
  struct PendingBody {
    // Example: with 16 KiB reads, eight join into one 128 KiB entry; the ninth opens a new entry
    // and posts its own closure.
    static constexpr size_t kJoinedBytes = 128 * 1024;
    std::mutex mutex;
    std::deque<foundation::Bytes> deliveries;  // guarded by mutex
  };

  struct Transfer {
    // Shared with the queued delivery closures, which may run after finish() has destroyed the
    // Transfer.
    std::shared_ptr<PendingBody> pending = std::make_shared<PendingBody>();
    UrlSessionDataTaskPtr task;
    UrlSessionPtr session;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    // The idle limit: a transfer with no header line, body bytes or unpause for this long ends as
    // timed out.
    dispatch::Nanos timeout{0};
    dispatch::TimePoint lastActivity;
    const dispatch::Clock* clock = nullptr;  // the clock lastActivity was read on
    // True while onData has paused libcurl; the idle check skips the transfer, and only an Unpause
    // command clears the flag.
    bool paused = false;
    // Makes deliverResponse run once, whichever of onHeader, onData or a successful end reaches it
    // first.
    bool responseDelivered = false;
    // Fields of the head being read. They are cleared at each status line, so only the last head's
    // fields are reported.
    std::vector<std::pair<std::string, std::string>> headerFields;
    char errorBuffer[CURL_ERROR_SIZE] = {0};
  };

  UrlLoader() {
    // Global init comes before any other libcurl call, and the worker starts last, once multi_
    // exists.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    std::thread([this] { run(); }).detach();
  }

  // The wakeup is made after the lock is dropped. It interrupts curl_multi_poll, so a command is
  // handled without waiting out the poll timeout.
  void post(Command command) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      commands_.push_back(std::move(command));
    }
    curl_multi_wakeup(multi_);
  }

  void run() {
    dispatch::nameCurrentThread("UrlLoader");
    for (;;) {
      std::deque<Command> commands;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapping takes the whole batch under the lock and runs it outside the lock, so posters
        // never wait on a command's work; commands run in the order posted.
        commands.swap(commands_);
      }
      for (auto& command : commands) handle(command);
      int running = 0;
      // Drives every transfer; the header and body callbacks run inside this call, on this thread.
      curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* transfer = nullptr;
        // CURLINFO_PRIVATE returns the Transfer stored in begin(). finishWithResult erases it, and
        // the loop does not touch it again.
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&transfer));
        if (transfer) finishWithResult(transfer, message->data.result);
      }
      checkIdleTimeouts();
      // While transfers run, wake at least four times a second for the idle check.
      curl_multi_poll(multi_, nullptr, 0, transfers_.empty() ? 60000 : 250, nullptr);
    }
  }

  void handle(Command& command) {
    // Looked up before the switch, so each command kind sees whether the task has a running
    // transfer.
    auto found = transfers_.find(command.task.get());
    switch (command.kind) {
      case Command::Start:
        // A Start for a task that already has a transfer is dropped.
        if (found == transfers_.end()) begin(std::move(command.task), std::move(command.session));
        break;
      case Command::Cancel:
        if (found != transfers_.end()) {
          finish(found->second.get(), urlError(kUrlErrorCancelled));
        } else {
          // Never started (or already done: complete() ignores a second end).
          complete(command.task, command.session, urlError(kUrlErrorCancelled));
        }
        break;
      case Command::Unpause:
        // An Unpause for a transfer that has ended, or that is no longer paused, does nothing.
        if (found != transfers_.end() && found->second->paused) {
          found->second->paused = false;
          // Restarts the idle clock, since the time spent paused must not count toward the
          // timeout.
          touch(*found->second);
          curl_easy_pause(found->second->easy, CURLPAUSE_CONT);
        }
        break;
    }
  }

  // Also records which clock was read, so checkIdleTimeouts can tell when that clock has been
  // replaced.
  void touch(Transfer& transfer) {
    auto clock = dispatch::currentClock();
    transfer.clock = clock.get();
    transfer.lastActivity = clock->now();
  }

  void begin(UrlSessionDataTaskPtr task, UrlSessionPtr session) {
    const UrlRequest& request = task->originalRequest();
    const std::string& scheme = request.url().scheme();
    // Both checks run before any libcurl handle exists, so a rejected request completes with
    // nothing to clean up.
    if (scheme != "http" && scheme != "https") {
      complete(task, session, urlError(kUrlErrorUnsupportedURL));
      return;
    }
    for (const auto& [name, value] : request.allHTTPHeaderFields()) {
      if (!isUsableHeader(name, value)) {
        complete(task, session, urlError(kUrlErrorBadURL));
        return;
      }
    }
    auto transfer = std::make_unique<Transfer>();
    transfer->task = task;
    transfer->session = session;
    // The smaller of the session and request limits wins; a zero, negative or NaN result fails the
    // test below and becomes 60 s. Example: session 60 and request 30 give 30 s, and a connect
    // limit of 31000 ms.
    double seconds = std::min(session->configuration().timeoutIntervalForRequest, request.timeoutInterval);
    if (!(seconds > 0)) seconds = 60.0;
    transfer->timeout = std::chrono::duration_cast<dispatch::Nanos>(std::chrono::duration<double>(seconds));
    touch(*transfer);

    CURL* easy = curl_easy_init();
    transfer->easy = easy;
    curl_easy_setopt(easy, CURLOPT_URL, request.url().absoluteString().c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // With redirectsToHttpsOnly set, a redirect to plain http fails the transfer instead of being
    // followed.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, request.redirectsToHttpsOnly ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    // Past 16 redirects libcurl stops with CURLE_TOO_MANY_REDIRECTS, which is reported as too many
    // redirects.
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 16L);
    // An empty string makes libcurl offer every encoding it supports and decode the body before
    // onData sees it.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    // Keeps libcurl from using signals, which a multithreaded process cannot route to this thread.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 64L * 1024);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // TLS 1.2 is the lowest version accepted.
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &installVerifyCallback);
    // OpenSSL's default verify paths may be moved by these variables; libcurl
    // itself only knows its built-in bundle path.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) curl_easy_setopt(easy, CURLOPT_CAINFO, file);
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(easy, CURLOPT_CAPATH, dir);
    // The idle check below is the real timeout; this only stops libcurl from
    // giving up on a connect earlier with its own default.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::ceil(seconds * 1000)) + 1000);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
    for (const auto& [name, value] : request.allHTTPHeaderFields()) {
      // "Name;" is libcurl's spelling of a header with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      // curl_slist_append copies the line; finish() frees the list.
      transfer->headers = curl_slist_append(transfer->headers, line.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &UrlLoader::onHeader);
    // The same Transfer is the user data of both callbacks and the private pointer the run loop
    // reads back. It must not move, which holding it in a unique_ptr in transfers_ ensures.
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &UrlLoader::onData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    Transfer* raw = transfer.get();
    // Stored before the handle is added, so finish() can find and erase it if the add fails.
    transfers_.emplace(task.get(), std::move(transfer));
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) finish(raw, urlError(kUrlErrorUnknown));
  }

  // libcurl calls this once per header line, including the status line and the blank line that
  // ends each head. Returning anything other than length would abort the transfer.
  static size_t onHeader(char* buffer, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t length = size * count;
    std::string_view line(buffer, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    auto& loader = shared();
    // Any header line counts as activity for the idle check.
    loader.touch(*transfer);
    if (line.rfind("HTTP/", 0) == 0) {
      transfer->headerFields.clear();  // a new response head (after 1xx or a redirect)
      return length;
    }
    if (!line.empty()) {
      auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        transfer->headerFields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      }
      return length;
    }
    // End of a head.
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    // An informational head such as 100 Continue is followed by another head, so nothing is
    // reported yet.
    if (status >= 100 && status < 200) return length;
    // A redirect without a Location field is not followed, so it is reported as the final
    // response.
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
      bool hasLocation = std::any_of(transfer->headerFields.begin(), transfer->headerFields.end(),
                                     [](const auto& field) { return equalsIgnoringCase(field.first, "Location"); });
      if (hasLocation) return length;  // libcurl follows it; only the final response is reported
    }
    loader.deliverResponse(*transfer, status);
    return length;
  }

  // Builds the response from the effective URL, the last one after redirects. The gathered fields
  // are moved out, leaving headerFields empty.
  void deliverResponse(Transfer& transfer, long status) {
    if (transfer.responseDelivered) return;
    transfer.responseDelivered = true;
    HttpUrlResponse response;
    char* effective = nullptr;
    curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective) response.url = effective;
    response.statusCode = status;
    response.headerFields = std::move(transfer.headerFields);
    auto task = transfer.task;
    auto session = transfer.session;
    // The session is captured strongly, keeping it and its queue alive until the closure runs;
    // with no delegate the response is dropped.
    session->delegateQueue()->async([task, session, response = std::move(response)] {
      auto delegate = session->delegate();
      if (!delegate) return;
      // The handler holds the task weakly, so a delegate that keeps the handler does not keep the
      // task alive; once the task is gone, a refusal does nothing.
      std::weak_ptr<UrlSessionDataTask> weakTask = task;
      delegate->didReceiveResponse(session, task, response, [weakTask](UrlSessionResponseDisposition disposition) {
        if (disposition == UrlSessionResponseDisposition::Allow) return;
        if (auto task = weakTask.lock()) {
          // refused_ is set before cancel(), so data closures already queued stop reaching the
          // delegate even before the cancellation completes.
          task->refused_ = true;
          task->cancel();
        }
      });
    });
  }

  // Body callback: reports the response first if no head end did, then either pauses the transfer
  // or queues the bytes for the delegate.
  static size_t onData(char* buffer, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    size_t length = size * count;
    auto& loader = shared();
    if (!transfer->responseDelivered) {
      long status = 0;
      curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
      loader.deliverResponse(*transfer, status);
    }
    UrlSessionDataTask& task = *transfer->task;
    if (task.queuedBytes_.load() > kQueuedHighWater) {
      // Set the flag before looking again, so that a delegate that drains
      // the queue meanwhile sees it and asks for the unpause.
      task.paused_ = true;
      // If more than 1 MiB is still queued, the transfer pauses. If the queue has fallen to 1 MiB
      // or less and the flag is still set, this call takes the flag back and goes on. If the flag
      // was already cleared, releaseDeliveredBytes has posted an Unpause, so the transfer pauses
      // and that command resumes it.
      if (task.queuedBytes_.load() > kQueuedLowWater || !task.paused_.exchange(false)) {
        transfer->paused = true;
        // On this return libcurl keeps these bytes and hands them to onData again after
        // CURLPAUSE_CONT, so nothing is counted here.
        return CURL_WRITEFUNC_PAUSE;
      }
    }
    loader.touch(*transfer);
    // Counted before joining or posting, so the count covers every byte the delegate queue has not
    // yet taken.
    task.queuedBytes_ += static_cast<int64_t>(length);
    auto pending = transfer->pending;
    const auto* bytes = reinterpret_cast<const uint8_t*>(buffer);
    {
      std::lock_guard<std::mutex> lock(pending->mutex);
      auto& deliveries = pending->deliveries;
      // Joining into the back entry works because each entry has exactly one posted closure and
      // those closures run in order, so the back entry has not been taken yet.
      if (!deliveries.empty() && deliveries.back().size() + length <= PendingBody::kJoinedBytes) {
        deliveries.back().insert(deliveries.back().end(), bytes, bytes + length);
        return length;
      }
      deliveries.emplace_back(bytes, bytes + length);
    }
    auto taskPtr = transfer->task;
    auto session = transfer->session;
    session->delegateQueue()->async([taskPtr, session, pending] {
      foundation::Bytes delivery;
      {
        std::lock_guard<std::mutex> lock(pending->mutex);
        // Takes the front entry, which belongs to the oldest closure still waiting.
        delivery = std::move(pending->deliveries.front());
        pending->deliveries.pop_front();
      }
      // After a refusal the bytes are dropped, but they are still released below, so the count and
      // any pause are settled.
      if (!taskPtr->refused_.load()) {
        if (auto delegate = session->delegate()) delegate->didReceiveData(session, taskPtr, delivery);
      }
      taskPtr->releaseDeliveredBytes(static_cast<int64_t>(delivery.size()));
    });
    return length;
  }

  // Expired transfers are gathered first and ended after the loop, because finish() erases from
  // transfers_ and would break the iteration.
  void checkIdleTimeouts() {
    auto clock = dispatch::currentClock();
    auto now = clock->now();
    std::vector<Transfer*> expired;
    for (auto& [key, transfer] : transfers_) {
      if (transfer->paused) continue;
      if (transfer->clock != clock.get()) {
        // The clock was replaced (a test's manual clock came or went): start
        // the wait anew on the clock now in force.
        touch(*transfer);
        continue;
      }
      // Example: with a 30 s limit and the last activity at t = 100 s, the transfer ends at the
      // first check at or after t = 130 s, and the 250 ms poll keeps that check close to 130 s.
      if (now - transfer->lastActivity >= transfer->timeout) expired.push_back(transfer.get());
    }
    for (Transfer* transfer : expired) finish(transfer, urlError(kUrlErrorTimedOut));
  }

  // On success, a response not yet reported is reported before the completion, so the delegate
  // always sees the response first.
  void finishWithResult(Transfer* transfer, CURLcode result) {
    if (result == CURLE_OK) {
      if (!transfer->responseDelivered) {
        long status = 0;
        curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
        deliverResponse(*transfer, status);
      }
      finish(transfer, std::nullopt);
      return;
    }
    finish(transfer, errorForResult(*transfer, result));
  }

  foundation::Error errorForResult(Transfer& transfer, CURLcode result) {
    const std::string& host = transfer.task->originalRequest().url().host();
    switch (result) {
      case CURLE_OPERATION_TIMEDOUT: return urlError(kUrlErrorTimedOut);
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY: return urlError(kUrlErrorCannotFindHost);
      case CURLE_COULDNT_CONNECT: return urlError(kUrlErrorCannotConnectToHost);
      case CURLE_RECV_ERROR:
      case CURLE_SEND_ERROR:
      case CURLE_PARTIAL_FILE:
      case CURLE_GOT_NOTHING:
      case CURLE_HTTP2:
      // Transport failures in mid-transfer are all reported as a lost connection.
      case CURLE_HTTP2_STREAM: return urlError(kUrlErrorNetworkConnectionLost);
      case CURLE_URL_MALFORMAT: return urlError(kUrlErrorBadURL);
      case CURLE_UNSUPPORTED_PROTOCOL: {
        // Also libcurl's answer to a reply without an HTTP status line: a
        // bad server response once a connection was made and no status came.
        long port = 0, status = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_PRIMARY_PORT, &port);
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        return urlError(port > 0 && status == 0 ? kUrlErrorBadServerResponse : kUrlErrorUnsupportedURL);
      }
      case CURLE_TOO_MANY_REDIRECTS: return urlError(kUrlErrorHTTPTooManyRedirects);
      case CURLE_WEIRD_SERVER_REPLY:
      case CURLE_BAD_CONTENT_ENCODING: return urlError(kUrlErrorBadServerResponse);
      // The verify result tells expiry and not-yet-valid apart; every other reason, including the
      // host-name mismatch set by verifyNamedInSubjectAltName, is reported as untrusted.
      case CURLE_PEER_FAILED_VERIFICATION: {
        long verify = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_SSL_VERIFYRESULT, &verify);
        if (verify == X509_V_ERR_CERT_HAS_EXPIRED) return urlError(kUrlErrorServerCertificateHasBadDate, host);
        if (verify == X509_V_ERR_CERT_NOT_YET_VALID) return urlError(kUrlErrorServerCertificateNotYetValid, host);
        return urlError(kUrlErrorServerCertificateUntrusted, host);
      }
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ENGINE_NOTFOUND:
      case CURLE_SSL_ENGINE_SETFAILED:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_SHUTDOWN_FAILED:
      // Other TLS set-up failures map to the generic secure-connection error.
      case CURLE_SSL_CRL_BADFILE: return urlError(kUrlErrorSecureConnectionFailed);
      default: return urlError(kUrlErrorUnknown);
    }
  }

  // Ends a running transfer: releases its handles and reports the end.
  void finish(Transfer* transfer, std::optional<foundation::Error> error) {
    // The easy handle leaves the multi handle before it is cleaned up. The header list is freed
    // only afterwards, since the handle refers to it.
    curl_multi_remove_handle(multi_, transfer->easy);
    curl_easy_cleanup(transfer->easy);
    curl_slist_free_all(transfer->headers);
    // task and session are copied out because erasing the map entry destroys the Transfer that
    // holds them.
    auto task = transfer->task;
    auto session = transfer->session;
    transfers_.erase(task.get());
    complete(task, session, std::move(error));
  }

  // Posts the one completion of a task. Worker thread only, so two ends
  // (a cancel racing the transfer's own end) cannot both pass the check.
  void complete(const UrlSessionDataTaskPtr& task, const UrlSessionPtr& session,
                std::optional<foundation::Error> error) {
    // The exchange both marks the task completed and tells whether it already was.
    if (task->state_.exchange(UrlSessionDataTask::State::Completed) == UrlSessionDataTask::State::Completed) return;
    session->delegateQueue()->async([task, session, error = std::move(error)] {
      // didCompleteWithError runs before taskDidFinish, so the delegate still exists for this
      // task's last callback even when invalidation is pending.
      if (auto delegate = session->delegate()) delegate->didCompleteWithError(session, task, error);
      session->taskDidFinish(task.get());
    });
  }

  CURLM* multi_ = nullptr;
  std::mutex mutex_;  // guards commands_
  std::deque<Command> commands_;
  // Keyed by task address; a task has at most one transfer here, which lets handle() drop a second
  // Start.
  std::unordered_map<const UrlSessionDataTask*, std::unique_ptr<Transfer>> transfers_;
};

// ---- UrlSessionDataTask ----

UrlSessionDataTask::UrlSessionDataTask(std::weak_ptr<UrlSession> session, UrlRequest request, uint64_t identifier)
    : session_(std::move(session)), request_(std::move(request)), identifier_(identifier) {}

// Only a Suspended task starts. A second resume, a resume after cancel, or a resume once the
// session is gone does nothing.
void UrlSessionDataTask::resume() {
  auto session = session_.lock();
  if (!session) return;
  State expected = State::Suspended;
  if (!state_.compare_exchange_strong(expected, State::Running)) return;
  // On an invalidated session the task is not loaded; it ends through the worker with the
  // cancelled error.
  if (session->isInvalidated()) {
    state_ = State::Canceling;
    UrlLoader::shared().cancel(shared_from_this(), session);
    return;
  }
  UrlLoader::shared().start(shared_from_this(), session);
}

// compare_exchange_weak reloads current on failure, so the loop retries only while the task is
// Suspended or Running; a Canceling or Completed task is left alone.
void UrlSessionDataTask::cancel() {
  auto session = session_.lock();
  if (!session) return;
  State current = state_.load();
  while (current == State::Suspended || current == State::Running) {
    if (state_.compare_exchange_weak(current, State::Canceling)) {
      // A Suspended task has no transfer, so the worker completes it at once with the cancelled
      // error.
      UrlLoader::shared().cancel(shared_from_this(), session);
      return;
    }
  }
}

void UrlSessionDataTask::holdDeliveredBytes(int64_t bytes) { queuedBytes_ += bytes; }

// The decrement gives the new count, and the exchange clears paused_ so only one caller posts the
// Unpause. Example: 9 MiB queued minus a 128 KiB delivery leaves 8.875 MiB and nothing happens;
// the delivery that brings it to 1 MiB or less posts the Unpause.
void UrlSessionDataTask::releaseDeliveredBytes(int64_t bytes) {
  int64_t left = queuedBytes_ -= bytes;
  if (left <= kQueuedLowWater && paused_.exchange(false)) UrlLoader::shared().unpause(shared_from_this());
}

// ---- UrlSession ----

UrlSession::UrlSession(const UrlSessionConfiguration& configuration, std::shared_ptr<UrlSessionDataDelegate> delegate,
                       dispatch::QueuePtr delegateQueue)
    : configuration_(configuration), delegateQueue_(std::move(delegateQueue)), delegate_(std::move(delegate)) {}

// Without a given queue the session gets its own serial queue, so its callbacks never run
// concurrently.
UrlSessionPtr UrlSession::sessionWithConfiguration(const UrlSessionConfiguration& configuration,
                                                   std::shared_ptr<UrlSessionDataDelegate> delegate,
                                                   dispatch::QueuePtr delegateQueue) {
  if (!delegateQueue) delegateQueue = dispatch::createSerialQueue("UrlSession.delegateQueue");
  return std::make_shared<UrlSession>(configuration, std::move(delegate), std::move(delegateQueue));
}

UrlSessionDataTaskPtr UrlSession::dataTaskWithRequest(const UrlRequest& request) {
  // Identifiers come from one process-wide counter starting at 1, so they differ across sessions.
  static std::atomic<uint64_t> nextIdentifier{1};
  auto task = std::make_shared<UrlSessionDataTask>(weak_from_this(), request, nextIdentifier++);
  std::lock_guard<std::mutex> lock(mutex_);
  // The session keeps tasks weakly, as taskDidFinish reads them, so this list does not keep a task
  // alive.
  tasks_.push_back(task);
  return task;
}

// Runs once; later calls return at once.
void UrlSession::invalidateAndCancel() {
  std::vector<UrlSessionDataTaskPtr> running;
  bool releaseNow = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (invalidated_) return;
    invalidated_ = true;
    for (auto& weak : tasks_)
      if (auto task = weak.lock()) running.push_back(task);
    // Tasks that were never resumed will never complete: they hold nothing.
    std::erase_if(running, [](const UrlSessionDataTaskPtr& t) { return t->state() == UrlSessionDataTask::State::Suspended; });
    // Decided under the lock: with no started task, nothing will call taskDidFinish, so the
    // delegate must be released here.
    releaseNow = running.empty();
  }
  // Tasks are cancelled outside the lock.
  for (auto& task : running) task->cancel();
  if (releaseNow) {
    auto self = shared_from_this();
    // Released on the delegate queue after the callbacks already posted there, so those callbacks
    // still find the delegate.
    delegateQueue_->async([self] {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->delegate_.reset();
    });
  }
}

bool UrlSession::isInvalidated() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return invalidated_;
}

// Returns a copy, so a callback keeps the delegate alive while it runs, even if the session
// releases it meanwhile.
std::shared_ptr<UrlSessionDataDelegate> UrlSession::delegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delegate_;
}

// Runs on the delegate queue from complete(). It drops this task and any expired entries, then
// releases the delegate once the session is invalidated and no started task remains.
void UrlSession::taskDidFinish(const UrlSessionDataTask* task) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(tasks_, [task](const std::weak_ptr<UrlSessionDataTask>& weak) {
    auto locked = weak.lock();
    return !locked || locked.get() == task;
  });
  bool anyRunning = std::any_of(tasks_.begin(), tasks_.end(), [](const std::weak_ptr<UrlSessionDataTask>& weak) {
    auto locked = weak.lock();
    return locked && locked->state() != UrlSessionDataTask::State::Suspended;
  });
  if (invalidated_ && !anyRunning) delegate_.reset();
}

}  // namespace net
