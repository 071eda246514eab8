/*
 * Turns the category list into one JSON array and back through StoreFile. save writes each
 * category as an object with its identifier, actions (identifier, title, options each),
 * intentIdentifiers and options. load checks every field on the way back, and at the first one of
 * the wrong type it moves the file aside and returns none rather than a partial set. When the
 * file's read gives nothing, load returns none without moving the file.
 */
#include "platform/notifications/CategoryStore.h"

#include <cmath>

namespace notifications {

using foundation::Value;

namespace {

constexpr const char* kFileName = "notification-categories.json";

// JSON numbers are doubles, so only a finite whole number in 0..4294967295 converts: 3.5, -1 or
// 4294967296 count as damage instead of being truncated or wrapped.
bool readOptions(const Value& v, unsigned& out) {
  if (!v.isNumber()) return false;
  double d = v.asNumber();
  if (!std::isfinite(d) || d != std::floor(d) || d < 0 || d > 4294967295.0) return false;
  out = static_cast<unsigned>(d);
  return true;
}

Value strings(const std::vector<std::string>& list) {
  Value out = Value::array();
  for (const auto& s : list) out.mutableArray().push_back(s);
  return out;
}

}  // namespace

CategoryStore::CategoryStore(std::string directory) : file_(std::move(directory), kFileName) {}

bool CategoryStore::save(const std::vector<NotificationCategory>& categories) {
  Value list = Value::array();
  for (const auto& category : categories) {
    Value actions = Value::array();
    for (const auto& action : category.actions)
      actions.mutableArray().push_back(Value::object(
          {{"identifier", action.identifier}, {"title", action.title}, {"options", action.options}}));
    list.mutableArray().push_back(Value::object({{"identifier", category.identifier},
                                                 {"actions", actions},
                                                 {"intentIdentifiers", strings(category.intentIdentifiers)},
                                                 {"options", category.options}}));
  }
  return file_.write(list);
}

std::optional<std::vector<NotificationCategory>> CategoryStore::load() {
  auto parsed = file_.read();
  if (!parsed) return std::nullopt;
  std::vector<NotificationCategory> categories;
  // One bad entry anywhere discards every category parsed so far.
  auto damaged = [&] {
    file_.moveAside();
    return std::nullopt;
  };
  if (!parsed->isArray()) return damaged();
  // Only the four named keys are read; any other keys in an entry are ignored.
  for (const Value& c : parsed->asArray()) {
    NotificationCategory category;
    if (!c["identifier"].isString() || !c["actions"].isArray() || !c["intentIdentifiers"].isArray() ||
        !readOptions(c["options"], category.options))
      return damaged();
    category.identifier = c["identifier"].asString();
    for (const Value& a : c["actions"].asArray()) {
      NotificationAction action;
      if (!a["identifier"].isString() || !a["title"].isString() || !readOptions(a["options"], action.options))
        return damaged();
      action.identifier = a["identifier"].asString();
      action.title = a["title"].asString();
      category.actions.push_back(std::move(action));
    }
    for (const Value& i : c["intentIdentifiers"].asArray()) {
      if (!i.isString()) return damaged();
      category.intentIdentifiers.push_back(i.asString());
    }
    categories.push_back(std::move(category));
  }
  return categories;
}

}  // namespace notifications
