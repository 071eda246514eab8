// The kept calendar requests and categories, their writes, and the calendar
// triggers: what is due is shown, what waits for a server stays kept, and
// one timer wakes the centre at the next moment.
//
// Rules of time, all on the wall clock and in whole seconds:
// - a request's moment is chosen when it is added: the first match of its
//   components from the current second on (in the hour repeated when summer
//   time ends, the later one once the earlier has passed), and it stays the
//   request's, across launches too;
// - a request none of whose matches is at or after the current second when it
//   is added can never fire: it is not kept (one log line) and its completion
//   reports no error;
// - a kept request is shown once its moment has come, whether on time, at
//   launch, after a wake or after a jump of the clock, when that moment is
//   within the last 24 hours; an older one is dropped (one log line each);
// - a request due while no server answers stays kept and is shown when a
//   server appears, within those 24 hours.
#include <algorithm>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/notifications/NotificationBus.h"

namespace notifications {

using foundation::Error;
using namespace std::chrono;

namespace {

constexpr const char* kErrorDomain = "UNErrorDomain";
constexpr long kErrorInvalidTrigger = 2;
constexpr long kErrorStoreNotWritable = 3;
constexpr auto kCatchUpWindow = hours(24);

}  // namespace

void NotificationBus::loadRequests() {
  for (auto& entry : pendingStore_.load()) {
    // A file written before moments were kept: the first match, as then.
    auto when = entry.fireAt ? entry.fireAt : Calendar::dateFromComponents(entry.request->trigger->dateComponents);
    if (!when) {
      foundation::systemLog("notifications: " + entry.request->identifier +
                            " was dropped: its trigger names no moment");
      writer_.changed(StoreWriter::kPending);
      continue;
    }
    keep(std::move(entry.request), *when);
  }
  if (auto categories = categoryStore_.load()) categories_ = std::move(*categories);
  // What could be read of a file moved aside is written afresh.
  if (!pendingStore_.movedAsidePath().empty()) writer_.changed(StoreWriter::kPending);

  // Snapshots share the requests; the writer encodes them on its own queue.
  writer_.setSnapshot(StoreWriter::kPending, [this] {
    std::vector<PendingRequestStore::Entry> entries;
    entries.reserve(pending_.size());
    for (const auto& k : pending_) entries.push_back({k.request, k.fireAt});
    return [this, entries = std::move(entries)] { return pendingStore_.save(entries); };
  });
  writer_.setSnapshot(StoreWriter::kCategories, [this] {
    return [this, categories = categories_] { return categoryStore_.save(categories); };
  });
}

uint64_t NotificationBus::keep(std::shared_ptr<const NotificationRequest> request, dispatch::WallTime fireAt) {
  uint64_t serial = nextSerial_++;
  serialOf_[request->identifier] = serial;
  pending_.push_back(Kept{std::move(request), fireAt, serial});
  return serial;
}

std::optional<NotificationBus::Kept> NotificationBus::forget(uint64_t serial) {
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Kept& k) { return k.serial == serial; });
  if (it == pending_.end()) return std::nullopt;
  Kept kept = std::move(*it);
  pending_.erase(it);
  auto indexed = serialOf_.find(kept.request->identifier);
  if (indexed != serialOf_.end() && indexed->second == serial) serialOf_.erase(indexed);
  return kept;
}

void NotificationBus::add(NotificationRequest request, std::optional<dispatch::WallTime> when,
                          std::function<void(std::optional<Error>)> completion) {
  auto finish = [completion](std::optional<Error> error) {
    if (completion) completion(std::move(error));
  };
  if (!request.trigger) {
    present(std::move(request), [finish](Outcome outcome, std::optional<Error> error) {
      finish(outcome == Outcome::Shown || outcome == Outcome::NotShown ? std::nullopt : std::move(error));
    });
    return;
  }
  if (!when) {
    finish(Error{kErrorDomain, kErrorInvalidTrigger, "The trigger names no moment in the calendar."});
    return;
  }
  // A request replaces the pending one with its identifier.
  std::optional<Kept> replaced;
  auto same = serialOf_.find(request.identifier);
  if (same != serialOf_.end()) replaced = forget(same->second);
  if (*when < floor<seconds>(dispatch::wallNow())) {
    foundation::systemLog("notifications: " + request.identifier + " was not kept: its time has passed");
    if (!replaced) {
      finish(std::nullopt);
      return;
    }
    writer_.changed(StoreWriter::kPending, [finish](bool) { finish(std::nullopt); });
    scheduleCheck();
    return;
  }
  uint64_t serial = keep(std::make_shared<const NotificationRequest>(std::move(request)), *when);
  writer_.changed(StoreWriter::kPending, [this, serial, replaced, finish](bool written) {
    if (written) {
      finish(std::nullopt);
      return;
    }
    // Not on disk: as if never added.
    auto added = forget(serial);
    if (replaced && added && !serialOf_.count(replaced->request->identifier))
      keep(replaced->request, replaced->fireAt);
    finish(Error{kErrorDomain, kErrorStoreNotWritable, "The pending notifications could not be kept."});
    scheduleCheck();
  });
  scheduleCheck();
}

void NotificationBus::removePending(const std::vector<std::string>& identifiers) {
  bool removed = false;
  for (const auto& identifier : identifiers) {
    auto indexed = serialOf_.find(identifier);
    if (indexed != serialOf_.end()) removed = forget(indexed->second).has_value() || removed;
  }
  // Not delivered yet either: one on its way to the screen goes too.
  withdraw(identifiers);
  if (!removed) return;
  writer_.changed(StoreWriter::kPending);
  scheduleCheck();
}

std::vector<NotificationRequest> NotificationBus::pending() const {
  std::vector<NotificationRequest> out;
  out.reserve(pending_.size());
  for (const auto& k : pending_) out.push_back(*k.request);
  return out;
}

void NotificationBus::setCategories(std::vector<NotificationCategory> categories) {
  categories_ = std::move(categories);
  writer_.changed(StoreWriter::kCategories);
}

NotificationBus::Kept* NotificationBus::findKept(uint64_t serial) {
  for (auto& k : pending_)
    if (k.serial == serial) return &k;
  return nullptr;
}

// After a burst of changes, one check.
void NotificationBus::scheduleCheck() {
  if (checkScheduled_) return;
  checkScheduled_ = true;
  post(
      [](NotificationBus& bus) {
        bus.checkScheduled_ = false;
        bus.checkTriggers(false);
      },
      G_PRIORITY_LOW);
}

void NotificationBus::checkTriggers(bool retryWaiting) {
  auto now = dispatch::wallNow();
  auto oldest = floor<seconds>(now) - kCatchUpWindow;
  std::vector<std::pair<uint64_t, std::shared_ptr<const NotificationRequest>>> due;
  std::vector<uint64_t> stale;
  for (auto it = pending_.begin(); it != pending_.end();) {
    Kept& k = *it;
    if (k.presenting || k.fireAt > now || (k.waitingForServer && !retryWaiting)) {
      ++it;
      continue;
    }
    if (k.fireAt < oldest) {
      foundation::systemLog("notifications: " + k.request->identifier +
                            " was dropped: it fell due more than 24 hours ago");
      stale.push_back(k.serial);
      ++it;
      continue;
    }
    k.presenting = true;
    k.waitingForServer = false;
    due.emplace_back(k.serial, k.request);
    ++it;
  }
  for (uint64_t serial : stale) forget(serial);
  if (!stale.empty()) writer_.changed(StoreWriter::kPending);
  for (auto& [serial, request] : due) {
    present(*request, [this, serial = serial](Outcome outcome, std::optional<Error> error) {
      presented(serial, outcome, error);
    });
  }
  std::optional<dispatch::WallTime> next;
  for (const auto& k : pending_)
    if (!k.presenting && k.fireAt > now && (!next || k.fireAt < *next)) next = k.fireAt;
  armTimer(next);
}

void NotificationBus::presented(uint64_t serial, Outcome outcome, const std::optional<Error>& error) {
  Kept* k = findKept(serial);
  if (!k) return;  // removed or replaced while it was being shown
  k->presenting = false;
  if (outcome == Outcome::NoServer) {
    // Kept as it is; shown when a server appears.
    k->waitingForServer = true;
    foundation::systemLog("notifications: " + k->request->identifier + " waits for a notification server");
    return;
  }
  if (outcome == Outcome::Failed)
    foundation::systemLog("notifications: " + k->request->identifier +
                          " was not shown: " + (error ? error->description : std::string("the server refused it")));
  forget(serial);
  writer_.changed(StoreWriter::kPending);
}

// One timer for the next moment. The scheduler cannot take work back, so a
// wake-up already handed to it at or before that moment is left to come;
// only an earlier moment hands it another one.
void NotificationBus::armTimer(std::optional<dispatch::WallTime> moment) {
  auto nowMono = dispatch::now();
  // Those due by now have fired or are on their way.
  timerDues_.erase(timerDues_.begin(), timerDues_.lower_bound(nowMono));
  if (!moment) return;
  auto delay = std::max(*moment - dispatch::wallNow(), dispatch::Nanos(0));
  auto due = nowMono + delay;
  if (!timerDues_.empty() && *timerDues_.begin() <= due) return;
  timerDues_.insert(due);
  std::weak_ptr<NotificationBus> weak = shared_from_this();
  dispatch::after(dispatch::mainQueue(), delay, [weak, due] {
    if (auto self = weak.lock()) self->post([due](NotificationBus& bus) { bus.timerFired(due); });
  });
}

void NotificationBus::timerFired(dispatch::TimePoint due) {
  auto it = timerDues_.find(due);
  if (it != timerDues_.end()) timerDues_.erase(it);
  checkTriggers(false);
}

}  // namespace notifications
