#pragma once
// Shared by the benchmarks in bench/.
#include <cstdlib>
#include <string>

namespace mqtest {

// MQ_BENCH_ONLY (a comma-separated list of part names) runs only those parts
// of a benchmark, e.g. to profile one of them; unset, every part runs.
inline bool benchPartSelected(const char* part) {
  const char* only = std::getenv("MQ_BENCH_ONLY");
  if (!only || !*only) return true;
  std::string list = std::string(",") + only + ",";
  return list.find(std::string(",") + part + ",") != std::string::npos;
}

}  // namespace mqtest
