/*
 * Carries calls and events from any thread to the JS thread in the order they were posted.
 * Producers add items to `pending_` under the mutex, and only the first item after a drain
 * schedules the next drain. The drain swaps the whole queue out, runs each call on its own, and
 * hands each run of consecutive events to the deliverer in one go. Every event that carries a flow
 * account is counted when it is queued and settled exactly once: after delivery, or when `close`
 * or a closed channel drops it.
 */
#include "reactnative/JSChannel.h"

namespace rn {

namespace {
// Takes each event off its producer's account by the bytes counted when it was queued; items
// without a flow (calls, unaccounted events) are passed over.
void settleAccounts(JSChannel::Items::iterator first, JSChannel::Items::iterator last) {
  for (auto it = first; it != last; ++it)
    if (it->flow) it->flow->didDeliver(it->bytes);
}
}  // namespace

// The constructor is private, so the object is made with `new` here; shared ownership is required
// because `enqueue` captures `shared_from_this()`.
std::shared_ptr<JSChannel> JSChannel::create(dispatch::QueuePtr jsQueue, EventDeliverer deliverer) {
  return std::shared_ptr<JSChannel>(new JSChannel(std::move(jsQueue), std::move(deliverer)));
}

JSChannel::JSChannel(dispatch::QueuePtr jsQueue, EventDeliverer deliverer)
    : jsQueue_(std::move(jsQueue)), deliverer_(std::move(deliverer)) {}

void JSChannel::post(std::function<void()> call) {
  JSChannelItem item;
  item.call = std::move(call);
  enqueue(std::move(item));
}

void JSChannel::postEvent(std::string name, foundation::Value body, std::shared_ptr<RCTFlowControl> flow,
                          int64_t bytes) {
  JSChannelItem item;
  item.eventName = std::move(name);
  item.body = std::move(body);
  item.flow = std::move(flow);
  item.bytes = bytes;
  enqueue(std::move(item));
}

void JSChannel::postColumns(std::string name, std::unique_ptr<JSColumnBatch> columns,
                            std::shared_ptr<RCTFlowControl> flow, int64_t bytes) {
  JSChannelItem item;
  item.eventName = std::move(name);
  item.columns = std::move(columns);
  item.flow = std::move(flow);
  item.bytes = bytes;
  enqueue(std::move(item));
}

void JSChannel::enqueue(JSChannelItem item) {
  bool schedule = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    // Counted under the lock, before the JS thread can take the item and
    // settle it, so an account never goes below what was really queued.
    if (item.flow) item.flow->didQueue(item.bytes);
    pending_.push_back(std::move(item));
    // Only the item that finds no drain scheduled schedules one; later items ride on that drain,
    // so at most one drain waits on the JS queue.
    if (!drainScheduled_) drainScheduled_ = schedule = true;
  }
  // Scheduled outside the lock; the captured pointer keeps the channel alive until the drain has
  // run.
  if (schedule) jsQueue_->async([self = shared_from_this()] { self->drain(); });
}

void JSChannel::drain() {
  // The two buffers trade places, so neither side allocates anew each drain.
  Items batch = std::move(spare_);
  batch.clear();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    batch.swap(pending_);
    // Cleared in the same locked step as the swap, so an item pushed right after it schedules a
    // fresh drain instead of waiting for one that already took its batch.
    drainScheduled_ = false;
  }
  auto it = batch.begin();
  while (it != batch.end()) {
    // Checked before each item, because a call run here or another thread may close the channel
    // mid-batch; the rest go undelivered but are still settled.
    if (isClosed()) {
      settleAccounts(it, batch.end());
      break;
    }
    if (it->call) {
      // Moved out and the iterator advanced first; anything the call posts lands in `pending_`,
      // not in this batch.
      auto call = std::move(it->call);
      ++it;
      call();
      continue;
    }
    // Events up to the next call form one run, e.g. items E,E,C,E go out as [E,E], then C, then
    // [E].
    auto last = it;
    while (last != batch.end() && !last->call) ++last;
    deliverer_(it, last);
    settleAccounts(it, last);
    it = last;
  }
  batch.clear();
  // A flood's worth of slots is not kept for the life of the host.
  constexpr size_t kKeptSlots = 4096;
  if (batch.capacity() <= kKeptSlots) spare_ = std::move(batch);
}

void JSChannel::close() {
  Items dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    dropped.swap(pending_);
  }
  // Settled outside the lock, after the queue is already empty and closed.
  settleAccounts(dropped.begin(), dropped.end());
}

bool JSChannel::isClosed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

}  // namespace rn
