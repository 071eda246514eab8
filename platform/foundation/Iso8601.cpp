/*
 * Formats a time point as UTC text with milliseconds: the whole seconds go through gmtime_r, and
 * the millisecond remainder is printed after them.
 */
#include "platform/foundation/Iso8601.h"

#include <ctime>

#include "platform/dispatch/Clock.h"

namespace foundation {

std::string iso8601UtcMillis(std::chrono::system_clock::time_point time) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  long long secs = ms / 1000;
  long long rem = ms % 1000;
  // Division truncates toward zero, so -1 ms gives rem -1; borrowing a second turns it into 999,
  // giving 1969-12-31T23:59:59.999Z.
  if (rem < 0) {
    rem += 1000;
    secs -= 1;
  }
  time_t t = static_cast<time_t>(secs);
  struct tm tm;
  gmtime_r(&t, &tm);
  char buf[96];
  snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
           tm.tm_hour, tm.tm_min, tm.tm_sec, rem);
  return buf;
}

std::string iso8601UtcMillisNow() {
  return iso8601UtcMillis(std::chrono::time_point_cast<std::chrono::system_clock::duration>(dispatch::wallNow()));
}

}  // namespace foundation
