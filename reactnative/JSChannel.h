#pragma once
// The one door onto the JS thread. Promise settlements, events, timers, the
// component start and script evaluation all enter this channel, and the JS
// thread takes them out in the order they went in, so JavaScript sees them
// in the order the native side made them.
//
// Threads: post and postEvent from any thread; everything else on the JS
// thread. Adding never blocks and never fails; producers that must not
// outrun JavaScript count their events against an RCTFlowControl.
#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Value.h"
#include "reactnative/RCTFlowControl.h"

namespace rn {

// Events in columns, their text already a JavaScript string (built off the JS
// thread: a JSStringRef is thread-safe). `runs` starts with two numbers per
// key (where the key's runs start in `runs`, where its text starts in `text`),
// then each key's runs as pairs (row end, text end), offsets in UTF-16 units.
struct JSColumnBatch {
  std::vector<std::string> keys;
  JSStringRef text = nullptr;
  std::unique_ptr<std::vector<int32_t>> runs = std::make_unique<std::vector<int32_t>>();
  uint32_t rows = 0;
  JSColumnBatch() = default;
  JSColumnBatch(const JSColumnBatch&) = delete;
  JSColumnBatch& operator=(const JSColumnBatch&) = delete;
  ~JSColumnBatch() {
    if (text) JSStringRelease(text);
  }
};

struct JSChannelItem {
  std::function<void()> call;  // set: a call into JavaScript; else an event
  std::string eventName;
  foundation::Value body;
  std::unique_ptr<JSColumnBatch> columns;  // set: a batch of events instead of `body`
  std::shared_ptr<RCTFlowControl> flow;  // the event's producer account, if any
  int64_t bytes = 0;
};

class JSChannel : public std::enable_shared_from_this<JSChannel> {
 public:
  using Items = std::vector<JSChannelItem>;
  // Hands a run of consecutive events to JavaScript; JS thread.
  using EventDeliverer = std::function<void(Items::iterator first, Items::iterator last)>;

  static std::shared_ptr<JSChannel> create(dispatch::QueuePtr jsQueue, EventDeliverer deliverer);

  void post(std::function<void()> call);
  void postEvent(std::string name, foundation::Value body, std::shared_ptr<RCTFlowControl> flow = nullptr,
                 int64_t bytes = 0);
  void postColumns(std::string name, std::unique_ptr<JSColumnBatch> columns, std::shared_ptr<RCTFlowControl> flow,
                   int64_t bytes);
  // Drops what waits and everything posted later; each dropped event is
  // taken off its producer's account.
  void close();
  bool isClosed() const;

 private:
  JSChannel(dispatch::QueuePtr jsQueue, EventDeliverer deliverer);
  void enqueue(JSChannelItem item);
  void drain();  // JS thread

  const dispatch::QueuePtr jsQueue_;
  const EventDeliverer deliverer_;
  mutable std::mutex mutex_;  // guards the three fields below
  Items pending_;
  bool drainScheduled_ = false;
  bool closed_ = false;
  Items spare_;  // JS thread only: the buffer the next drain swaps in
};

}  // namespace rn
