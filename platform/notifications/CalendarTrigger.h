#pragma once
// Calendar triggers: the components of a moment in the local calendar (the
// system's time zone), and the wall-clock moment at which they next match.
#include <optional>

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
  // The first moment, in the local calendar, whose components equal every
  // component given (in the hour repeated when summer time ends, the earlier
  // of the two); none when they name no moment (a lone hour repeats daily and
  // is not handled here: only full dates are).
  static std::optional<dispatch::WallTime> dateFromComponents(const DateComponents& components);
};

// A trigger that fires when the local calendar matches its components.
struct CalendarNotificationTrigger {
  DateComponents dateComponents;
  bool repeats = false;

  // The wall-clock moment at which a non-repeating trigger fires; none when
  // its components do not name one full date.
  std::optional<dispatch::WallTime> fireDate() const { return Calendar::dateFromComponents(dateComponents); }
};

}  // namespace notifications
