/*
 * Saves the delivered notifications as a JSON array with one object per notification, the request
 * encoded by PendingRequestStore, and loads them back. Loading keeps each entry that passes its
 * checks and drops the rest. If any entry is dropped, or the top level is not an array, the file
 * is moved aside and the entries that passed are still returned.
 */
#include "platform/notifications/DeliveredNotificationStore.h"

#include <cmath>

#include "platform/notifications/PendingRequestStore.h"

namespace notifications {

using foundation::Value;

namespace {

constexpr const char* kFileName = "delivered-notifications.json";

}  // namespace

DeliveredNotificationStore::DeliveredNotificationStore(std::string directory)
    : file_(std::move(directory), kFileName) {}

bool DeliveredNotificationStore::save(const std::vector<DeliveredNotification>& delivered) {
  Value list = Value::array();
  list.mutableArray().reserve(delivered.size());
  for (const auto& d : delivered) {
    Value actions = Value::array();
    for (const auto& a : d.actionIdentifiers) actions.mutableArray().push_back(a);
    list.mutableArray().push_back(Value::object({{"bus", d.busId},
                                                 {"server", d.server},
                                                 {"id", d.id},
                                                 {"deliveredAtEpochMs", d.notification.deliveredAtEpochMs},
                                                 {"actions", actions},
                                                 {"request", PendingRequestStore::encode(d.notification.request)}}));
  }
  return file_.write(list);
}

std::vector<DeliveredNotification> DeliveredNotificationStore::load() {
  std::vector<DeliveredNotification> out;
  auto parsed = file_.read();
  if (!parsed) return out;
  bool damaged = !parsed->isArray();
  for (const Value& v : parsed->asArray()) {
    DeliveredNotification d;
    double id = v["id"].asNumber(-1);
    // NaN as the default, so an entry with no time fails the isfinite check below.
    double at = v["deliveredAtEpochMs"].asNumber(NAN);
    auto request = PendingRequestStore::decodeAny(v["request"]);
    // The id must be a whole number within uint32 range, so 4294967296 or 3.5 is refused. The
    // server must be non-empty, but the bus id may be an empty string.
    bool ok = v["bus"].isString() && v["server"].isString() && !v["server"].asString().empty() &&
              v["id"].isNumber() && id >= 0 && id <= 4294967295.0 && id == std::floor(id) && std::isfinite(at) &&
              v["actions"].isArray() && request;
    if (ok) {
      for (const Value& a : v["actions"].asArray()) {
        if (!a.isString()) ok = false;
        d.actionIdentifiers.push_back(a.asString());
      }
    }
    if (!ok) {
      damaged = true;
      continue;
    }
    d.busId = v["bus"].asString();
    d.server = v["server"].asString();
    // Exact, since the range and wholeness were checked above.
    d.id = static_cast<uint32_t>(id);
    d.notification.request = std::move(*request);
    d.notification.deliveredAtEpochMs = static_cast<int64_t>(at);
    out.push_back(std::move(d));
  }
  // Runs only once every entry has been read.
  if (damaged) file_.moveAside();
  return out;
}

}  // namespace notifications
