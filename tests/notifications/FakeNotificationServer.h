#pragma once
// A small org.freedesktop.Notifications server for tests, on a bus given by
// address: it records every Notify and CloseNotification, answers
// GetCapabilities with the capabilities it was given, and emits
// ActionInvoked and NotificationClosed on request, as a desktop's server
// does when the user clicks, picks an action or dismisses. It can hold its
// answers to Notify, as a busy server does, while still taking the calls.
// Runs on a thread of its own with its own GLib main context.
#include <gio/gio.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Value.h"


namespace mqtest {

struct NotifyCall {
  uint32_t id = 0;
  std::string appName;
  uint32_t replacesId = 0;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;   // key, label, key, label, ...
  foundation::Value hints = foundation::Value::object();  // strings and booleans as such
  int32_t expireTimeout = 0;
  int64_t receivedAtEpochMs = 0;  // the system's wall clock when the call arrived
};

class FakeNotificationServer {
 public:
  // Owns the name on `busAddress` before returning; ok() tells whether it does.
  explicit FakeNotificationServer(const std::string& busAddress,
                                  std::vector<std::string> capabilities = {"actions", "body", "body-markup", "sound"});
  ~FakeNotificationServer();

  bool ok() const { return owned_; }
  std::string uniqueName() const;
  // The other peer that emitActionInvokedFromImpostor speaks through.
  std::string impostorUniqueName() const;

  std::vector<NotifyCall> notifications() const;
  std::vector<uint32_t> closeCalls() const;
  // The ids shown and not closed since, in the order shown.
  std::vector<uint32_t> openIds() const;
  bool waitForNotifications(size_t count, double timeoutSeconds = 10);
  bool waitForCloseCalls(size_t count, double timeoutSeconds = 10);
  // Until a Notify with this summary has come.
  bool waitForSummary(const std::string& summary, double timeoutSeconds = 10);

  // Emitted from the server's own connection.
  void emitActionInvoked(uint32_t id, const std::string& key);
  void emitNotificationClosed(uint32_t id, uint32_t reason);
  // A click on the body, as servers report it: the action, then the close.
  void click(uint32_t id);
  // The same signal from another peer on the bus, which is not the server.
  void emitActionInvokedFromImpostor(uint32_t id, const std::string& key);
  // Waits until every signal asked for so far has left for the bus.
  void flush();

  // From now on each Notify is taken (and recorded) but answered only at
  // answerHeldNotifies(), in the order taken.
  void holdNotifyReplies();
  // Answers the Notify calls held, and every later one at once.
  void answerHeldNotifies();

 private:
  static void onMethodCall(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                           GDBusMethodInvocation*, void*);
  void run(std::function<void()> fn);
  void emit(GDBusConnection* connection, const char* member, GVariant* params);

  std::vector<std::string> capabilities_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  GDBusConnection* connection_ = nullptr;
  GDBusConnection* impostor_ = nullptr;
  unsigned registration_ = 0;
  bool owned_ = false;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<NotifyCall> notifications_;
  std::vector<uint32_t> closeCalls_;
  uint32_t nextId_ = 1;
  // Touched on the server's thread only.
  bool holdingReplies_ = false;
  std::vector<std::pair<GDBusMethodInvocation*, uint32_t>> heldReplies_;
};

}  // namespace mqtest
