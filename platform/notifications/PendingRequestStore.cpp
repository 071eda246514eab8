#include "platform/notifications/PendingRequestStore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include <chrono>
#include "platform/foundation/Paths.h"
#include "platform/foundation/SystemLog.h"

namespace notifications {

using foundation::Object;
using foundation::Value;

namespace {

constexpr const char* kFileName = "pending-notifications.json";

Value optionalInt(const std::optional<int>& v) { return v ? Value(*v) : Value::null(); }

// A whole number in the range of int, or none; anything else marks the entry unreadable.
bool readComponent(const Value& v, std::optional<int>& out) {
  if (v.isNullish()) return true;
  if (!v.isNumber()) return false;
  double d = v.asNumber();
  if (!std::isfinite(d) || d != std::floor(d) || d < -2147483648.0 || d > 2147483647.0) return false;
  out = static_cast<int>(d);
  return true;
}

}  // namespace

PendingRequestStore::PendingRequestStore(std::string directory) : directory_(std::move(directory)) {}

std::string PendingRequestStore::path() const {
  return directory_.empty() ? std::string() : foundation::joinPath(directory_, kFileName);
}

Value PendingRequestStore::encode(const NotificationRequest& request) {
  const NotificationContent& c = request.content;
  Value sound = Value::null();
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
  return Value::object({{"identifier", request.identifier},
                        {"title", c.title},
                        {"body", c.body},
                        {"sound", sound},
                        {"threadIdentifier", c.threadIdentifier},
                        {"categoryIdentifier", c.categoryIdentifier},
                        {"userInfo", c.userInfo},
                        {"trigger", trigger}});
}

std::optional<NotificationRequest> PendingRequestStore::decode(const Value& v) {
  if (!v.isObject() || !v["identifier"].isString() || v["identifier"].asString().empty()) return std::nullopt;
  for (const char* key : {"title", "body", "threadIdentifier", "categoryIdentifier"})
    if (!v[key].isString()) return std::nullopt;
  NotificationRequest r;
  r.identifier = v["identifier"].asString();
  r.content.title = v["title"].asString();
  r.content.body = v["body"].asString();
  r.content.threadIdentifier = v["threadIdentifier"].asString();
  r.content.categoryIdentifier = v["categoryIdentifier"].asString();
  r.content.userInfo = v["userInfo"].isObject() ? v["userInfo"] : Value::object();
  const Value& sound = v["sound"];
  if (sound.isObject()) {
    if (!sound["name"].isString()) return std::nullopt;
    r.content.sound = NotificationSound::soundNamed(sound["name"].asString());
  } else if (!sound.isNullish()) {
    return std::nullopt;
  }
  const Value& t = v["trigger"];
  if (!t.isObject()) return std::nullopt;  // only calendar requests are kept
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

std::vector<NotificationRequest> PendingRequestStore::load() {
  std::vector<NotificationRequest> requests;
  std::string file = path();
  if (file.empty()) return requests;
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return requests;  // none kept yet
  auto text = foundation::readFile(file);
  std::optional<Value> parsed;
  if (text) parsed = Value::fromJson(*text);
  bool damaged = !parsed || !parsed->isArray();
  if (!damaged) {
    for (const Value& entry : parsed->asArray()) {
      if (auto r = decode(entry)) {
        requests.push_back(std::move(*r));
      } else {
        damaged = true;
      }
    }
  }
  if (damaged) moveAside();
  return requests;
}

void PendingRequestStore::moveAside() {
  std::string file = path();
  auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  // link() never replaces an existing name, unlike rename().
  for (int n = 0; n < 1000; ++n) {
    std::string aside = file + ".unreadable-" + std::to_string(stamp) + (n ? "-" + std::to_string(n) : "");
    if (link(file.c_str(), aside.c_str()) == 0) {
      unlink(file.c_str());
      movedAside_ = aside;
      foundation::systemLog("notifications: an unreadable pending-notification file was moved to " + aside);
      return;
    }
    if (errno != EEXIST) break;
  }
  stuck_ = true;
  foundation::systemLog("notifications: the unreadable pending-notification file could not be moved aside");
}

bool PendingRequestStore::save(const std::vector<NotificationRequest>& requests) {
  std::string file = path();
  if (file.empty()) return true;
  // A damaged file that could not be moved aside is kept, not replaced.
  if (stuck_) return false;
  if (!foundation::createDirectories(directory_, 0700)) return false;
  chmod(directory_.c_str(), 0700);
  Value list = Value::array();
  for (const auto& r : requests) list.mutableArray().push_back(encode(r));
  return foundation::writeFileAtomically(file, list.toJson(), 0600);
}

}  // namespace notifications
