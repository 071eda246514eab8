#pragma once
// An Apple event as the host reads it: a class and an id (four-character
// codes) and parameters by keyword. The direct parameter has the keyword '----'.
#include <cstdint>
#include <map>
#include <optional>

#include "platform/foundation/Value.h"

namespace ui {

constexpr uint32_t fourCharCode(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

inline constexpr uint32_t kInternetEventClass = fourCharCode("GURL");
inline constexpr uint32_t kAEGetURL = fourCharCode("GURL");
inline constexpr uint32_t keyDirectObject = fourCharCode("----");
inline constexpr uint32_t keyAELaunchedAsLogInItem = fourCharCode("lgit");

struct AppleEvent {
  uint32_t eventClass = 0;
  uint32_t eventID = 0;
  std::map<uint32_t, foundation::Value> params;

  // The parameter under `keyword`, or undefined.
  foundation::Value paramForKeyword(uint32_t keyword) const {
    auto it = params.find(keyword);
    return it == params.end() ? foundation::Value() : it->second;
  }
};

}  // namespace ui
