#include "platform/notifications/CalendarTrigger.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace notifications {

using namespace std::chrono;

std::optional<DateComponents> Calendar::components(unsigned units, dispatch::WallTime moment) {
  // Whole seconds at or before the moment, also before 1970.
  auto secs = floor<seconds>(moment).time_since_epoch().count();
  time_t t = static_cast<time_t>(secs);
  tm local{};
  if (!localtime_r(&t, &local)) return std::nullopt;
  DateComponents c;
  if (units & kCalendarUnitYear) c.year = local.tm_year + 1900;
  if (units & kCalendarUnitMonth) c.month = local.tm_mon + 1;
  if (units & kCalendarUnitDay) c.day = local.tm_mday;
  if (units & kCalendarUnitHour) c.hour = local.tm_hour;
  if (units & kCalendarUnitMinute) c.minute = local.tm_min;
  if (units & kCalendarUnitSecond) c.second = local.tm_sec;
  return c;
}

namespace {

bool sameLocalTime(const tm& a, const tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
         a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

// The whole seconds a wall-clock moment in nanoseconds can hold, either side
// of 1970 (about 292 years); the calendar reaches far beyond them.
constexpr auto kEarliestSecond = duration_cast<seconds>(dispatch::Nanos::min()).count();
constexpr auto kLatestSecond = duration_cast<seconds>(dispatch::Nanos::max()).count();

bool onTheWallClock(time_t t) { return t >= kEarliestSecond && t <= kLatestSecond; }

dispatch::WallTime wallTime(time_t t) { return dispatch::WallTime(duration_cast<dispatch::Nanos>(seconds(t))); }

}  // namespace

std::vector<dispatch::WallTime> Calendar::datesFromComponents(const DateComponents& c) {
  if (!c.year || !c.month || !c.day) return {};
  int hour = c.hour.value_or(0), minute = c.minute.value_or(0), second = c.second.value_or(0);
  if (*c.month < 1 || *c.month > 12 || *c.day < 1 || *c.day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60)
    return {};
  if (*c.year < -1000000 || *c.year > 1000000) return {};
  tm wanted{};
  wanted.tm_year = *c.year - 1900;
  wanted.tm_mon = *c.month - 1;
  wanted.tm_mday = *c.day;
  wanted.tm_hour = hour;
  wanted.tm_min = minute;
  wanted.tm_sec = second;
  wanted.tm_isdst = -1;  // the zone's rule for that date
  tm local = wanted;
  errno = 0;
  time_t t = mktime(&local);
  if (t == static_cast<time_t>(-1) && errno != 0) return {};
  if (!onTheWallClock(t)) return {};
  // A day past the month's end (31 April) rolls into the next month: no such date.
  if (local.tm_mon != *c.month - 1) return {};
  // In the hour that a change back from summer time repeats, the components
  // name two moments, and mktime gives either. The other lies under the
  // offset from UTC in force a few hours earlier (larger) or later (smaller):
  // each such offset gives a candidate, kept when it gives back those very
  // components.
  std::vector<dispatch::WallTime> dates{wallTime(t)};
  tm at{};
  if (!localtime_r(&t, &at)) return dates;
  for (time_t probe : {t - 6 * 3600, t + 6 * 3600}) {
    tm there{}, back{};
    if (!localtime_r(&probe, &there) || there.tm_gmtoff == at.tm_gmtoff) continue;
    time_t candidate = t - (there.tm_gmtoff - at.tm_gmtoff);
    if (onTheWallClock(candidate) && localtime_r(&candidate, &back) && sameLocalTime(back, wanted))
      dates.push_back(wallTime(candidate));
  }
  std::sort(dates.begin(), dates.end());
  dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
  return dates;
}

std::optional<dispatch::WallTime> Calendar::dateFromComponents(const DateComponents& c) {
  auto dates = datesFromComponents(c);
  if (dates.empty()) return std::nullopt;
  return dates.front();
}

std::optional<dispatch::WallTime> CalendarNotificationTrigger::fireDate(dispatch::WallTime added) const {
  auto dates = Calendar::datesFromComponents(dateComponents);
  if (dates.empty()) return std::nullopt;
  auto second = floor<seconds>(added);
  for (auto date : dates)
    if (date >= second) return date;
  return dates.back();
}

}  // namespace notifications
