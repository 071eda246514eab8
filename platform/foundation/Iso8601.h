#pragma once
// ISO-8601 timestamps in UTC with milliseconds: "2024-05-01T12:34:56.789Z".
#include <chrono>
#include <string>

namespace foundation {

std::string iso8601UtcMillis(std::chrono::system_clock::time_point time);
std::string iso8601UtcMillisNow();

}  // namespace foundation
