#include "platform/notifications/CalendarTrigger.h"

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

std::optional<dispatch::WallTime> Calendar::dateFromComponents(const DateComponents& c) {
  if (!c.year || !c.month || !c.day) return std::nullopt;
  int hour = c.hour.value_or(0), minute = c.minute.value_or(0), second = c.second.value_or(0);
  if (*c.month < 1 || *c.month > 12 || *c.day < 1 || *c.day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60)
    return std::nullopt;
  if (*c.year < -1000000 || *c.year > 1000000) return std::nullopt;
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
  if (t == static_cast<time_t>(-1) && errno != 0) return std::nullopt;
  // A day past the month's end (31 April) rolls into the next month: no such date.
  if (local.tm_mon != *c.month - 1) return std::nullopt;
  // In the hour that a change back from summer time repeats, the components
  // name two moments; the first match is the earlier one. It can only lie
  // under a larger offset from UTC, in force a little before: the offset of
  // a few hours earlier gives the candidate, kept when it gives back those
  // very components.
  tm at{}, before{}, back{};
  time_t probe = t - 6 * 3600;
  if (localtime_r(&t, &at) && localtime_r(&probe, &before) && before.tm_gmtoff > at.tm_gmtoff) {
    time_t candidate = t - (before.tm_gmtoff - at.tm_gmtoff);
    if (localtime_r(&candidate, &back) && back.tm_year == wanted.tm_year && back.tm_mon == wanted.tm_mon &&
        back.tm_mday == wanted.tm_mday && back.tm_hour == wanted.tm_hour && back.tm_min == wanted.tm_min &&
        back.tm_sec == wanted.tm_sec)
      t = candidate;
  }
  return dispatch::WallTime(duration_cast<dispatch::Nanos>(seconds(t)));
}

}  // namespace notifications
