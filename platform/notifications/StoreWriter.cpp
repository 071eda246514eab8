/*
 * Coalesces file writes. changed marks a slot and posts one low-priority source on the centre's
 * context. startWrite turns every marked slot into a snapshot job and runs the jobs on the
 * writer's queue. ended calls each waiting completion with its slot's result, then schedules again
 * for anything marked meanwhile. writing_ and scheduled_ keep at most one write in flight and one
 * source pending; finish does the same work synchronously on the calling thread.
 */
#include "platform/notifications/StoreWriter.h"

#include "platform/ui/BusConnection.h"

namespace notifications {

StoreWriter::StoreWriter(GMainContext* context, dispatch::QueuePtr queue)
    : context_(context), queue_(queue ? std::move(queue) : dispatch::createSerialQueue("notifications.store")) {}

void StoreWriter::setSnapshot(Slot slot, Snapshot snapshot) { snapshots_[slot] = std::move(snapshot); }

void StoreWriter::changed(Slot slot, Done done) {
  marked_[slot] = true;
  if (done) waiting_[slot].push_back(std::move(done));
  scheduleWrite();
}

bool StoreWriter::idle() const {
  if (writing_ || scheduled_) return false;
  for (bool m : marked_)
    if (m) return false;
  return true;
}

void StoreWriter::scheduleWrite() {
  if (writing_ || scheduled_) return;
  scheduled_ = true;
  // Below every other priority: the changes already handed to the thread join this write.
  ui::runOnBusContext(
      context_,
      [this] {
        scheduled_ = false;
        startWrite();
      },
      G_PRIORITY_LOW);
}

StoreWriter::Batch StoreWriter::takeBatch() {
  Batch batch;
  for (int slot = 0; slot < kSlotCount; ++slot) {
    if (!marked_[slot]) continue;
    marked_[slot] = false;
    // A slot with no snapshot installed gets an empty job, which run counts as written.
    batch.jobs[slot] = snapshots_[slot] ? snapshots_[slot]() : Job();
    batch.dones[slot].swap(waiting_[slot]);
  }
  return batch;
}

std::array<bool, StoreWriter::kSlotCount> StoreWriter::run(Batch& batch) {
  std::array<bool, kSlotCount> written{};
  // A slot that was not marked, or has no snapshot, has no job and reports true.
  for (int slot = 0; slot < kSlotCount; ++slot) written[slot] = !batch.jobs[slot] || batch.jobs[slot]();
  return written;
}

void StoreWriter::startWrite() {
  if (writing_ || idle()) return;
  writing_ = true;
  // Shared so that both the block on the queue and the hop back to the centre's thread can hold
  // the same batch.
  auto batch = std::make_shared<Batch>(takeBatch());
  queue_->async([this, batch] {
    auto written = run(*batch);
    ui::runOnBusContext(context_, [this, batch, written] { ended(std::move(*batch), written); });
  });
}

void StoreWriter::ended(Batch batch, std::array<bool, kSlotCount> written) {
  writing_ = false;
  for (int slot = 0; slot < kSlotCount; ++slot)
    for (auto& done : batch.dones[slot]) done(written[slot]);
  // A change marked while the write ran, including one made by a completion just above, starts the
  // next write.
  scheduleWrite();
}

void StoreWriter::finish() {
  for (;;) {
    if (writing_) {
      waitForWriteInFlight();
      // Its end was handed to this thread: run it (and whatever else waits).
      while (writing_ && g_main_context_iteration(context_, FALSE)) {
      }
      continue;
    }
    bool marked = false;
    for (bool m : marked_) marked = marked || m;
    if (!marked) return;
    Batch batch = takeBatch();
    auto written = run(batch);
    // Set so that ended, which clears it, sees the same state it sees after a queued write.
    writing_ = true;
    ended(std::move(batch), written);
    // The scheduleWrite inside ended may have set this and posted a source; it is cleared so that
    // later passes and idle() do not count on that source.
    scheduled_ = false;  // nothing runs this thread's sources any more
  }
}

// On the serial queue the empty block runs only after every block queued before it, so returning
// means the write in flight has ended.
void StoreWriter::waitForWriteInFlight() { queue_->sync([] {}); }

void StoreWriter::afterWriteInFlight(dispatch::Block fn) { queue_->async(std::move(fn)); }

}  // namespace notifications
