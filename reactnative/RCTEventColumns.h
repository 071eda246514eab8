#pragma once
// A batch of events of one name whose bodies are objects with the same
// string-valued keys, kept in columns. A producer with many events (a
// stream's deliveries) hands JavaScript one batch instead of an object per
// event; the JavaScript side rebuilds each body, keys in order, and calls the
// listeners once per event as before.
//
// Each column keeps runs: a value and the row up to which it repeats. A value
// equal to the one before it in its column only extends the run, so the
// values that rarely change (a stream's id, its event type) cross once per
// batch instead of once per event.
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
  struct Run {
    uint32_t rowEnd;   // the run holds the rows before this one
    uint32_t textEnd;  // byte offset in its column's text where its value ends
  };
  struct Column {
    std::string text;  // UTF-8: the runs' values, one after another
    std::vector<Run> runs;
  };

  explicit RCTEventColumns(std::vector<std::string> keys) : keys_(std::move(keys)), columns_(keys_.size()) {}

  // One event; `values` holds one string per key, in the keys' order.
  void addRow(std::initializer_list<std::string_view> values) {
    Column* column = columns_.data();
    for (std::string_view value : values) addValue(*column++, value);
    ++rows_;
  }

  // One event whose last value (`length` bytes of UTF-8) `write(char* out)`
  // writes in place, so a large value is made straight into the batch;
  // `leading` holds the values of the keys before it.
  template <typename Write>
  void addRowWriting(std::initializer_list<std::string_view> leading, size_t length, Write&& write) {
    Column* column = columns_.data();
    for (std::string_view value : leading) addValue(*column++, value);
    size_t start = column->text.size();
    column->text.resize(start + length);
    write(column->text.data() + start);
    column->runs.push_back({rows_ + 1, static_cast<uint32_t>(column->text.size())});
    ++rows_;
  }

  const std::vector<std::string>& keys() const { return keys_; }
  const std::vector<Column>& columns() const { return columns_; }
  size_t rowCount() const { return rows_; }
  bool empty() const { return rows_ == 0; }
  size_t textBytes() const {
    size_t bytes = 0;
    for (const Column& column : columns_) bytes += column.text.size();
    return bytes;
  }

  // Calls `f(body)` with each event's body in order, for sinks that take
  // events one at a time.
  template <typename F>
  void forEachRow(F&& f) const {
    const size_t k = keys_.size();
    std::vector<size_t> run(k, 0), start(k, 0);
    for (uint32_t row = 0; row < rows_; ++row) {
      foundation::Object body;
      for (size_t j = 0; j < k; ++j) {
        const Column& column = columns_[j];
        while (row >= column.runs[run[j]].rowEnd) start[j] = column.runs[run[j]++].textEnd;
        size_t end = column.runs[run[j]].textEnd;
        body.append(keys_[j], foundation::Value(column.text.substr(start[j], end - start[j])));
      }
      f(foundation::Value(std::move(body)));
    }
  }

  // What the batch costs while it waits for JavaScript (its text as UTF-16,
  // the runs, a little for the batch), for flow control.
  int64_t queuedBytes() const {
    size_t runs = 0;
    for (const Column& column : columns_) runs += column.runs.size();
    return static_cast<int64_t>(textBytes() * 2 + runs * sizeof(Run)) + 256;
  }

 private:
  // A value equal to the run before it in its column extends that run.
  void addValue(Column& column, std::string_view value) {
    std::vector<Run>& runs = column.runs;
    if (!runs.empty()) {
      size_t start = runs.size() > 1 ? runs[runs.size() - 2].textEnd : 0;
      if (std::string_view(column.text).substr(start) == value) {
        runs.back().rowEnd = rows_ + 1;
        return;
      }
    }
    column.text.append(value);
    runs.push_back({rows_ + 1, static_cast<uint32_t>(column.text.size())});
  }

  std::vector<std::string> keys_;
  std::vector<Column> columns_;
  uint32_t rows_ = 0;
};

}  // namespace rn
