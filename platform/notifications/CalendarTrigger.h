#pragma once
// Calendar triggers: the components of a moment in the local calendar (the
// system's time zone), and the wall-clock moment at which they next match.
#include <optional>
#include <vector>

#include "platform/dispatch/Clock.h"

namespace notifications {

// Which components a split keeps; the values match the platform's unit mask.
enum CalendarUnit : unsigned {
  kCalendarUnitEra = 2,
  kCalendarUnitYear = 4,
  kCalendarUnitMonth = 8,
  kCalendarUnitDay = 16,
  kCalendarUnitHour = 32,
  kCalendarUnitMinute = 64,
  kCalendarUnitSecond = 128,
};

struct DateComponents {
  std::optional<int> year, month, day, hour, minute, second;
  bool operator==(const DateComponents&) const = default;
};

class Calendar {
 public:
  // Splits `moment` into the local components named in `units`; the fraction
  // of a second is dropped (the moment is taken at the whole second at or
  // before it). None when the moment is outside what the calendar can name.
  static std::optional<DateComponents> components(unsigned units, dispatch::WallTime moment);
  // Every moment, in the local calendar, whose components equal every
  // component given, earliest first: two in the hour repeated when summer
  // time ends, one otherwise; none when they name no moment, or only one the
  // wall clock cannot hold (a lone hour repeats daily and is not handled
  // here: only full dates are).
  static std::vector<dispatch::WallTime> datesFromComponents(const DateComponents& components);
  // The first of them; none when they name no moment.
  static std::optional<dispatch::WallTime> dateFromComponents(const DateComponents& components);
};

// A trigger that fires when the local calendar matches its components.
struct CalendarNotificationTrigger {
  DateComponents dateComponents;
  bool repeats = false;

  // The moment at which a non-repeating trigger added at `added` fires: the
  // first moment matching its components from that whole second on, so in the
  // hour repeated when summer time ends the later one once the earlier has
  // passed. When every match has passed, the last of them (a moment past,
  // which never fires). None when its components do not name one full date.
  std::optional<dispatch::WallTime> fireDate(dispatch::WallTime added) const;
};

}  // namespace notifications
