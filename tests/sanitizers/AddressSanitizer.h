#pragma once
// Whether this build runs under AddressSanitizer. Its quarantine keeps freed
// memory resident for a while and its shadow memory grows with every
// allocation, so a bound on a process's resident size does not hold there.
#include <cstdio>

namespace mqtest {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// Whether a bound on resident memory can be checked in this build; when it
// cannot, says so on the test's output.
inline bool residentBoundHolds() {
  if (!kAddressSanitizer) return true;
  std::printf("[   NOTE   ] The resident memory bound is not checked: AddressSanitizer's quarantine and shadow "
              "memory inflate the resident size.\n");
  std::fflush(stdout);
  return false;
}

}  // namespace mqtest
