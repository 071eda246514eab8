/*
 * Turns pending notification requests into foundation::Value entries and back, and keeps them as
 * one JSON array in a StoreFile. encode writes the identifier, the content, the sound's name, the
 * calendar components and, when given, the moment in milliseconds. decodeAny reads these back with
 * strict type checks, and decode takes only entries that have a trigger and a readable moment.
 * load keeps every entry that decodes and moves the file aside when any entry fails; save encodes
 * all entries again and reports whether the write succeeded.
 */
#include "platform/notifications/PendingRequestStore.h"

#include <chrono>
#include <cmath>

#include "platform/dispatch/Clock.h"

namespace notifications {

using foundation::Object;
using foundation::Value;

namespace {

constexpr const char* kFileName = "pending-notifications.json";
// Milliseconds since 1970 UTC; a whole number of seconds in practice.
constexpr const char* kFireAtKey = "fireAtMs";
// The whole milliseconds a wall-clock moment in nanoseconds can hold, either
// side of 1970 (about 292 years); both are exact as doubles.
constexpr double kLatestMs =
    static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(dispatch::Nanos::max()).count());
// duration_cast truncates toward zero, so both bounds are whole milliseconds inside the nanosecond
// range, and any millisecond count between them converts back without overflow.
constexpr double kEarliestMs =
    static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(dispatch::Nanos::min()).count());

// An absent component is written as JSON null, which readComponent reads back as none.
Value optionalInt(const std::optional<int>& v) { return v ? Value(*v) : Value::null(); }

// A whole number in the range of int, or none; anything else marks the entry unreadable.
bool readComponent(const Value& v, std::optional<int>& out) {
  // A null or missing component leaves `out` empty and still counts as readable.
  if (v.isNullish()) return true;
  if (!v.isNumber()) return false;
  double d = v.asNumber();
  // For example, 3.0 becomes 3, 2.5 fails the floor test, 2147483648.0 is above int's maximum, and
  // NaN or an infinity fails isfinite.
  if (!std::isfinite(d) || d != std::floor(d) || d < -2147483648.0 || d > 2147483647.0) return false;
  out = static_cast<int>(d);
  return true;
}

// A whole number of milliseconds the wall clock can hold, or none when the
// key is missing; anything else marks the entry unreadable.
bool readMoment(const Value& v, std::optional<dispatch::WallTime>& out) {
  // A missing key leaves the moment as none, which is how a file written before moments were kept
  // is read.
  if (v.isNullish()) return true;
  if (!v.isNumber()) return false;
  double ms = v.asNumber();
  // For example, 60000 is whole and in range and becomes a moment of 60000 ms; 60000.5 or a value
  // past the bounds rejects the entry.
  if (!std::isfinite(ms) || ms != std::floor(ms) || ms < kEarliestMs || ms > kLatestMs) return false;
  out = dispatch::WallTime(std::chrono::milliseconds(static_cast<int64_t>(ms)));
  return true;
}

}  // namespace

PendingRequestStore::PendingRequestStore(std::string directory) : file_(std::move(directory), kFileName) {}

Value PendingRequestStore::encode(const NotificationRequest& request, std::optional<dispatch::WallTime> fireAt) {
  const NotificationContent& c = request.content;
  Value sound = Value::null();
  // Only the sound's name is kept; decodeAny rebuilds the sound with
  // NotificationSound::soundNamed.
  if (c.sound) sound = Value::object({{"name", c.sound->name}});
  Value trigger = Value::null();
  if (request.trigger) {
    const DateComponents& d = request.trigger->dateComponents;
    trigger = Value::object({{"year", optionalInt(d.year)},
                             {"month", optionalInt(d.month)},
                             {"day", optionalInt(d.day)},
                             {"hour", optionalInt(d.hour)},
                             {"minute", optionalInt(d.minute)},
                             {"second", optionalInt(d.second)},
                             {"repeats", request.trigger->repeats}});
  }
  Value entry = Value::object({{"identifier", request.identifier},
                               {"title", c.title},
                               {"body", c.body},
                               {"sound", sound},
                               {"threadIdentifier", c.threadIdentifier},
                               {"categoryIdentifier", c.categoryIdentifier},
                               {"userInfo", c.userInfo},
                               {"trigger", trigger}});
  // The moment is cut to whole milliseconds by duration_cast and stored as a double, the form
  // readMoment accepts back.
  if (fireAt) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(fireAt->time_since_epoch()).count();
    entry.mutableObject().set(kFireAtKey, static_cast<double>(ms));
  }
  return entry;
}

std::optional<NotificationRequest> PendingRequestStore::decodeAny(const Value& v) {
  // An entry of any other shape is rejected rather than filled with defaults.
  if (!v.isObject() || !v["identifier"].isString() || v["identifier"].asString().empty()) return std::nullopt;
  for (const char* key : {"title", "body", "threadIdentifier", "categoryIdentifier"})
    if (!v[key].isString()) return std::nullopt;
  NotificationRequest r;
  r.identifier = v["identifier"].asString();
  r.content.title = v["title"].asString();
  r.content.body = v["body"].asString();
  r.content.threadIdentifier = v["threadIdentifier"].asString();
  r.content.categoryIdentifier = v["categoryIdentifier"].asString();
  // userInfo that is not an object becomes an empty object instead of rejecting the entry.
  r.content.userInfo = v["userInfo"].isObject() ? v["userInfo"] : Value::object();
  const Value& sound = v["sound"];
  if (sound.isObject()) {
    if (!sound["name"].isString()) return std::nullopt;
    r.content.sound = NotificationSound::soundNamed(sound["name"].asString());
  } else if (!sound.isNullish()) {
    return std::nullopt;
  }
  const Value& t = v["trigger"];
  // A request with no trigger is returned as it is; decode then turns it down.
  if (t.isNullish()) return r;
  if (!t.isObject()) return std::nullopt;
  CalendarNotificationTrigger trigger;
  DateComponents& d = trigger.dateComponents;
  if (!readComponent(t["year"], d.year) || !readComponent(t["month"], d.month) || !readComponent(t["day"], d.day) ||
      !readComponent(t["hour"], d.hour) || !readComponent(t["minute"], d.minute) ||
      !readComponent(t["second"], d.second))
    return std::nullopt;
  trigger.repeats = t["repeats"].asBool();
  r.trigger = trigger;
  return r;
}

std::optional<PendingRequestStore::Entry> PendingRequestStore::decode(const Value& v) {
  auto r = decodeAny(v);
  if (!r || !r->trigger) return std::nullopt;  // only calendar requests are kept
  Entry entry;
  // A moment that cannot be read drops the whole entry, even when the request itself decoded.
  if (!readMoment(v[kFireAtKey], entry.fireAt)) return std::nullopt;
  entry.request = std::make_shared<const NotificationRequest>(std::move(*r));
  return entry;
}

std::vector<PendingRequestStore::Entry> PendingRequestStore::load() {
  std::vector<Entry> entries;
  auto parsed = file_.read();
  if (!parsed) return entries;
  // A top level that is not an array counts as damaged, so the file is moved aside.
  bool damaged = !parsed->isArray();
  for (const Value& value : parsed->asArray()) {
    if (auto entry = decode(value)) {
      entries.push_back(std::move(*entry));
    } else {
      damaged = true;
    }
  }
  // The file is moved aside only after decoding, so the entries that could be read are still
  // returned.
  if (damaged) file_.moveAside();
  return entries;
}

bool PendingRequestStore::save(const std::vector<Entry>& entries) {
  Value list = Value::array();
  list.mutableArray().reserve(entries.size());
  for (const auto& e : entries) list.mutableArray().push_back(encode(*e.request, e.fireAt));
  return file_.write(list);
}

}  // namespace notifications
