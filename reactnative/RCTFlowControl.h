#pragma once
// Flow control between a producer of events (a TCP connection, an SSE stream)
// and JavaScript. The producer counts the bytes it has handed towards
// JavaScript and that JavaScript has not yet taken; above a high mark it stops
// pulling from its peer, below a low mark it pulls again. Nothing ever waits
// on JavaScript: adding to the channel never blocks and never fails.
#include <cstdint>
#include <functional>
#include <mutex>

namespace rn {

// The account of one producer. didQueue runs on the producer's side as an
// event enters the channel to JavaScript; didDeliver runs on the JS thread
// once JavaScript has taken it, or wherever it is dropped. Any thread.
class RCTFlowControl {
 public:
  virtual ~RCTFlowControl() = default;
  virtual void didQueue(int64_t bytes) = 0;
  virtual void didDeliver(int64_t bytes) = 0;
};

// An account with two marks: `onChange(true)` once the queued bytes rise above
// the high mark, `onChange(false)` once they fall to the low mark or below.
// The calls alternate and are made under the account's lock, so they reach
// the producer in the order they were decided; `onChange` must not call back
// into the account.
class RCTFlowGate : public RCTFlowControl {
 public:
  RCTFlowGate(int64_t highMark, int64_t lowMark, std::function<void(bool paused)> onChange)
      : highMark_(highMark), lowMark_(lowMark), onChange_(std::move(onChange)) {}

  void didQueue(int64_t bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_ += bytes;
    if (!paused_ && queued_ > highMark_) {
      paused_ = true;
      if (onChange_) onChange_(true);
    }
  }
  void didDeliver(int64_t bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_ -= bytes;
    if (paused_ && queued_ <= lowMark_) {
      paused_ = false;
      if (onChange_) onChange_(false);
    }
  }
  int64_t queuedBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queued_;
  }
  bool isPaused() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paused_;
  }

 private:
  const int64_t highMark_;
  const int64_t lowMark_;
  const std::function<void(bool)> onChange_;
  mutable std::mutex mutex_;  // guards the two fields below
  int64_t queued_ = 0;
  bool paused_ = false;
};

}  // namespace rn
