#pragma once
// The notification centre's writes of its files, coalesced. A change made on
// the centre's thread marks its file; a write starts once the centre's thread
// has nothing more urgent to do, on a queue of its own, with the latest
// content of every file marked since the last write, and one write runs at a
// time. A burst of changes thus becomes one write, and the centre's thread
// never waits on the disk. A change's completion is called on the centre's
// thread once the write that holds it has ended, with whether it succeeded.
#include <gio/gio.h>

#include <array>
#include <functional>
#include <vector>

#include "platform/dispatch/Queue.h"

namespace notifications {

class StoreWriter {
 public:
  enum Slot { kPending, kCategories, kDelivered, kSlotCount };
  // Runs on the writer's queue: writes one file; false when it could not.
  using Job = std::function<bool()>;
  // Runs on the centre's thread at the start of a write: the job that writes
  // the file's current content (a copy, taken there).
  using Snapshot = std::function<Job()>;
  using Done = std::function<void(bool written)>;

  // `context`: the centre's thread's main context. `queue`: where the files
  // are written; none: a queue of the writer's own.
  StoreWriter(GMainContext* context, dispatch::QueuePtr queue);
  StoreWriter(const StoreWriter&) = delete;
  StoreWriter& operator=(const StoreWriter&) = delete;

  // ---- on the centre's thread ----
  void setSnapshot(Slot slot, Snapshot snapshot);
  // The file of `slot` changed; `done` once a write that holds the change ends.
  void changed(Slot slot, Done done = nullptr);
  // Nothing marked, nothing written now.
  bool idle() const;
  // Waits for the write in flight and writes what is still marked, on this
  // thread. For the end of the centre's thread.
  void finish();

  // Any thread but the writer's: returns once the write in flight has ended.
  void waitForWriteInFlight();
  // Any thread: runs `fn` on the writer's queue once the write in flight, if
  // any, has ended.
  void afterWriteInFlight(dispatch::Block fn);

 private:
  struct Batch {
    std::array<Job, kSlotCount> jobs;
    std::array<std::vector<Done>, kSlotCount> dones;
  };
  void scheduleWrite();
  void startWrite();
  Batch takeBatch();
  static std::array<bool, kSlotCount> run(Batch& batch);
  void ended(Batch batch, std::array<bool, kSlotCount> written);

  GMainContext* context_;
  dispatch::QueuePtr queue_;
  std::array<Snapshot, kSlotCount> snapshots_;
  std::array<bool, kSlotCount> marked_{};
  std::array<std::vector<Done>, kSlotCount> waiting_;
  bool writing_ = false;
  bool scheduled_ = false;
};

}  // namespace notifications
