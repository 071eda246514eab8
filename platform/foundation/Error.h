#pragma once
// An error as the platform reports it: a domain, a numeric code and a
// readable description.
#include <string>

namespace foundation {

struct Error {
  std::string domain;
  long code = 0;
  std::string description;  // the localized description; may be empty

  const std::string& localizedDescription() const { return description; }
};

}  // namespace foundation
