#pragma once
// A batch of events of one name whose bodies are objects with the same
// string-valued keys, kept in columns: every value of every row concatenated
// into one text, with the offset where each value ends. A producer with many
// events (a stream's deliveries) hands JavaScript one batch instead of an
// object per event; the JavaScript side rebuilds each body, keys in order, and
// calls the listeners once per event as before.
//
// Built and read by one thread at a time; handed over by moving.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

namespace rn {

class RCTEventColumns {
 public:
  explicit RCTEventColumns(std::vector<std::string> keys) : keys_(std::move(keys)) {}

  // One event; `values` holds one string per key, in the keys' order.
  void addRow(std::initializer_list<std::string_view> values) {
    for (std::string_view value : values) {
      text_.append(value);
      ends_.push_back(static_cast<uint32_t>(text_.size()));
    }
  }

  const std::vector<std::string>& keys() const { return keys_; }
  const std::string& text() const { return text_; }  // UTF-8
  const std::vector<uint32_t>& ends() const { return ends_; }  // byte offsets into text()
  size_t rowCount() const { return keys_.empty() ? 0 : ends_.size() / keys_.size(); }
  bool empty() const { return ends_.empty(); }

  // The body of event `row`, for sinks that take events one at a time.
  foundation::Value row(size_t row) const {
    foundation::Object body;
    size_t k = keys_.size();
    size_t start = row == 0 ? 0 : ends_[row * k - 1];
    for (size_t j = 0; j < k; ++j) {
      size_t end = ends_[row * k + j];
      body.append(keys_[j], foundation::Value(text_.substr(start, end - start)));
      start = end;
    }
    return foundation::Value(std::move(body));
  }

  // What the batch costs while it waits for JavaScript (its text as UTF-16,
  // the offsets, a little for the batch), for flow control.
  int64_t queuedBytes() const {
    return static_cast<int64_t>(text_.size() * 2 + ends_.size() * sizeof(int32_t)) + 256;
  }

  // Texts longer than this go into a batch of their own (JavaScript counts
  // offsets in 32 bits).
  static constexpr size_t kMaxTextBytes = size_t(1) << 30;

 private:
  std::vector<std::string> keys_;
  std::string text_;
  std::vector<uint32_t> ends_;
};

}  // namespace rn
