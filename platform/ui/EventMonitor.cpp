/*
 * Keeps one process-wide list, in installation order, that holds local and global monitors
 * together. Adding appends a shared token, and removing clears its installed_ flag and erases it.
 * Each dispatch walks a copy of the list and skips tokens of the other kind, removed tokens and
 * tokens whose mask lacks the event's bit. Local handlers form a chain: each one receives what the
 * previous one returned, and a null result stops the chain.
 */
#include "platform/ui/EventMonitor.h"

#include <algorithm>

namespace ui {

namespace {
// Installation order; main thread only, like every caller.
std::vector<EventMonitor::Token>& monitors() {
  // The list is allocated once and never deleted, so it stays usable even while static objects are
  // being destroyed.
  static auto* list = new std::vector<EventMonitor::Token>;
  return *list;
}
}  // namespace

EventMonitor::EventMonitor(EventMask mask, bool local, LocalHandler localHandler, GlobalHandler globalHandler)
    : mask_(mask), local_(local), localHandler_(std::move(localHandler)), globalHandler_(std::move(globalHandler)) {}

EventMonitor::Token EventMonitor::addLocalMonitorForEventsMatchingMask(EventMask mask, LocalHandler handler) {
  // A null handler installs nothing and yields a null token, which removeMonitor accepts and
  // ignores.
  if (!handler) return nullptr;
  auto token = std::make_shared<EventMonitor>(mask, true, std::move(handler), nullptr);
  monitors().push_back(token);
  return token;
}

EventMonitor::Token EventMonitor::addGlobalMonitorForEventsMatchingMask(EventMask mask, GlobalHandler handler) {
  if (!handler) return nullptr;
  auto token = std::make_shared<EventMonitor>(mask, false, nullptr, std::move(handler));
  monitors().push_back(token);
  return token;
}

void EventMonitor::removeMonitor(const Token& token) {
  if (!token) return;
  token->installed_ = false;
  auto& list = monitors();
  // Tokens are matched by identity, so removing a token a second time finds nothing to erase.
  list.erase(std::remove(list.begin(), list.end(), token), list.end());
}

std::shared_ptr<Event> EventMonitor::dispatchToLocalMonitors(std::shared_ptr<Event> event) {
  if (!event) return nullptr;
  // A snapshot, so handlers may add or remove monitors; removed ones are skipped.
  auto snapshot = monitors();
  for (const auto& m : snapshot) {
    // A monitor on kEventMaskKeyDown (1024) matches a KeyDown event, whose mask is 1 << 10 = 1024,
    // and skips KeyUp (2048). The installed_ check is what stops a monitor removed earlier in this
    // loop from being called.
    if (!m->local_ || !m->installed_ || !(m->mask_ & event->mask())) continue;
    // A handler may return a different event; later monitors and the caller then see that
    // replacement.
    event = m->localHandler_(event);
    if (!event) return nullptr;
  }
  return event;
}

void EventMonitor::deliverEventOfOtherApplication(const std::shared_ptr<Event>& event) {
  if (!event) return;
  auto snapshot = monitors();
  for (const auto& m : snapshot)
    if (!m->local_ && m->installed_ && (m->mask_ & event->mask())) m->globalHandler_(event);
}

size_t EventMonitor::localMonitorCount() {
  return std::count_if(monitors().begin(), monitors().end(), [](const Token& t) { return t->local_; });
}

size_t EventMonitor::globalMonitorCount() {
  return std::count_if(monitors().begin(), monitors().end(), [](const Token& t) { return !t->local_; });
}

void EventMonitor::removeAllMonitorsForTesting() {
  // Tokens that callers still hold report isInstalled() as false after this.
  for (auto& t : monitors()) t->installed_ = false;
  monitors().clear();
}

}  // namespace ui
