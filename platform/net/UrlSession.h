#pragma once
// URL sessions: HTTP(S) data tasks on libcurl, with delegate calls on a serial
// queue per session.
//
// Threads: every transfer of every session runs in one libcurl multi handle
// on the process's URL-loading worker thread. The delegate calls of a session
// are posted from that thread, in order, to the session's delegate queue
// (its own serial queue unless the caller gave one): response received, data
// received (bytes as they arrive), completed. So the calls of one session
// never overlap, and those of different sessions may run at the same time.
//
// Timeout: a request fails with kUrlErrorTimedOut once no data has arrived
// for the configured interval (connecting and waiting for the response count
// as waiting for data). It is not a limit on the whole transfer, so a stream
// that keeps delivering runs for as long as it likes. The interval is
// measured on dispatch::now(), so tests can advance a manual clock.
//
// TLS: the system trust store (OpenSSL's default paths, which honour
// SSL_CERT_FILE and SSL_CERT_DIR), host-name check, TLS 1.2 minimum.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Error.h"
#include "platform/net/Url.h"

namespace net {

// The URL-loading error domain and its codes.
inline constexpr const char* kUrlErrorDomain = "NSURLErrorDomain";
enum UrlErrorCode : long {
  kUrlErrorUnknown = -1,
  kUrlErrorCancelled = -999,
  kUrlErrorBadURL = -1000,
  kUrlErrorTimedOut = -1001,
  kUrlErrorUnsupportedURL = -1002,
  kUrlErrorCannotFindHost = -1003,
  kUrlErrorCannotConnectToHost = -1004,
  kUrlErrorNetworkConnectionLost = -1005,
  kUrlErrorHTTPTooManyRedirects = -1007,
  kUrlErrorBadServerResponse = -1011,
  kUrlErrorDataLengthExceedsMaximum = -1103,
  kUrlErrorSecureConnectionFailed = -1200,
  kUrlErrorServerCertificateHasBadDate = -1201,
  kUrlErrorServerCertificateUntrusted = -1202,
  kUrlErrorServerCertificateNotYetValid = -1204,
};

// An error of the URL-loading domain with its readable description; `host`
// fills the descriptions of the certificate errors.
foundation::Error urlError(long code, const std::string& host = "");

// Request cache policies (the values are the platform's).
enum class UrlRequestCachePolicy : int { UseProtocolCachePolicy = 0, ReloadIgnoringLocalCacheData = 1 };

class UrlRequest {
 public:
  explicit UrlRequest(Url url) : url_(std::move(url)) {}
  const Url& url() const { return url_; }

  // Sets a header, replacing one whose name matches without regard to case.
  // The caller makes sure that neither part holds CR, LF or NUL and that the
  // name is not empty and holds no colon; a task whose request breaks this
  // fails with kUrlErrorBadURL instead of sending anything.
  void setValueForHTTPHeaderField(std::string value, std::string field);
  std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const;
  const std::vector<std::pair<std::string, std::string>>& allHTTPHeaderFields() const { return headers_; }

  double timeoutInterval = 60.0;
  UrlRequestCachePolicy cachePolicy = UrlRequestCachePolicy::UseProtocolCachePolicy;
  // Redirects are followed to https addresses only; one to any other scheme
  // ends the task with kUrlErrorUnsupportedURL before a request is sent there.
  bool redirectsToHttpsOnly = false;

 private:
  Url url_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

struct UrlSessionConfiguration {
  static UrlSessionConfiguration defaultSessionConfiguration() { return {}; }
  // The limit on waiting for further data, in seconds. The smaller of this
  // and the request's own timeoutInterval applies.
  double timeoutIntervalForRequest = 60.0;
  // There is no local cache, so every policy loads from the origin.
  UrlRequestCachePolicy requestCachePolicy = UrlRequestCachePolicy::UseProtocolCachePolicy;
};

struct HttpUrlResponse {
  std::string url;  // after redirects
  long statusCode = 0;
  std::vector<std::pair<std::string, std::string>> headerFields;
};

enum class UrlSessionResponseDisposition : int { Cancel = 0, Allow = 1 };

class UrlSession;
class UrlSessionDataTask;
using UrlSessionPtr = std::shared_ptr<UrlSession>;
using UrlSessionDataTaskPtr = std::shared_ptr<UrlSessionDataTask>;

// Called on the session's delegate queue.
class UrlSessionDataDelegate {
 public:
  virtual ~UrlSessionDataDelegate() = default;
  // The final response's head (redirects are followed and not reported). Data
  // follows only after completionHandler(Allow); Cancel cancels the task.
  virtual void didReceiveResponse(const UrlSessionPtr& session, const UrlSessionDataTaskPtr& task,
                                  const HttpUrlResponse& response,
                                  const std::function<void(UrlSessionResponseDisposition)>& completionHandler) {
    completionHandler(UrlSessionResponseDisposition::Allow);
  }
  virtual void didReceiveData(const UrlSessionPtr& session, const UrlSessionDataTaskPtr& task,
                              const foundation::Bytes& data) {}
  // Exactly once per task: no error, or the error (code kUrlErrorCancelled
  // after cancel()).
  virtual void didCompleteWithError(const UrlSessionPtr& session, const UrlSessionDataTaskPtr& task,
                                    const std::optional<foundation::Error>& error) {}
};

class UrlSessionDataTask : public std::enable_shared_from_this<UrlSessionDataTask> {
 public:
  enum class State { Running = 0, Suspended = 1, Canceling = 2, Completed = 3 };

  uint64_t taskIdentifier() const { return identifier_; }
  const UrlRequest& originalRequest() const { return request_; }
  State state() const { return state_.load(); }

  // Starts a suspended task; does nothing otherwise. Any thread.
  void resume();
  // Ends the task with a completion of code kUrlErrorCancelled unless it has
  // completed already. Any thread.
  void cancel();

  // Flow control for a delegate that hands the data on: bytes it holds count
  // as not yet delivered, so the transfer pauses while they stay above the
  // high mark, until they are released. Any thread.
  void holdDeliveredBytes(int64_t bytes);
  void releaseDeliveredBytes(int64_t bytes);

  // Internal: made by UrlSession.
  UrlSessionDataTask(std::weak_ptr<UrlSession> session, UrlRequest request, uint64_t identifier);

 private:
  friend class UrlSession;
  friend class UrlLoader;

  std::weak_ptr<UrlSession> session_;
  const UrlRequest request_;
  const uint64_t identifier_;
  std::atomic<State> state_{State::Suspended};
  // Written on the delegate queue: the delegate answered Cancel to the response.
  std::atomic<bool> refused_{false};
  // Flow control between the worker and the delegate queue: bytes posted and
  // not yet delivered, and whether the worker paused the transfer for them.
  std::atomic<int64_t> queuedBytes_{0};
  std::atomic<bool> paused_{false};
};

class UrlSession : public std::enable_shared_from_this<UrlSession> {
 public:
  // The session holds `delegate` until it has been invalidated and its last
  // task has completed. With no delegateQueue it makes its own serial queue.
  static UrlSessionPtr sessionWithConfiguration(const UrlSessionConfiguration& configuration,
                                                std::shared_ptr<UrlSessionDataDelegate> delegate,
                                                dispatch::QueuePtr delegateQueue = nullptr);

  UrlSessionDataTaskPtr dataTaskWithRequest(const UrlRequest& request);
  // Cancels every task that has not completed and lets go of the delegate
  // after their completions. New tasks of an invalidated session complete
  // with kUrlErrorCancelled as soon as they are resumed.
  void invalidateAndCancel();

  const UrlSessionConfiguration& configuration() const { return configuration_; }
  const dispatch::QueuePtr& delegateQueue() const { return delegateQueue_; }
  bool isInvalidated() const;

  // Internal: use sessionWithConfiguration.
  UrlSession(const UrlSessionConfiguration& configuration, std::shared_ptr<UrlSessionDataDelegate> delegate,
             dispatch::QueuePtr delegateQueue);

 private:
  friend class UrlSessionDataTask;
  friend class UrlLoader;

  std::shared_ptr<UrlSessionDataDelegate> delegate() const;
  // Called on the delegate queue after a task's completion was delivered.
  void taskDidFinish(const UrlSessionDataTask* task);

  const UrlSessionConfiguration configuration_;
  const dispatch::QueuePtr delegateQueue_;
  mutable std::mutex mutex_;  // guards the fields below
  std::shared_ptr<UrlSessionDataDelegate> delegate_;
  std::vector<std::weak_ptr<UrlSessionDataTask>> tasks_;  // not yet finished
  bool invalidated_ = false;
};

}  // namespace net
