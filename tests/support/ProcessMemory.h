#pragma once
// Memory figures of a process from /proc, for tests that bound what a child
// host may take while a peer floods it.
#include <sys/types.h>

#include <cstdint>
#include <fstream>
#include <string>

namespace mqtest {

// A "Vm...:" line of /proc/PID/status in bytes; 0 when it cannot be read.
inline int64_t procStatusBytes(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) != 0) continue;
    return std::stoll(line.substr(field.size() + 1)) * 1024;  // given in kB
  }
  return 0;
}

// The highest resident size the process has had so far.
inline int64_t peakResidentBytes(pid_t pid) { return procStatusBytes(pid, "VmHWM"); }
inline int64_t residentBytes(pid_t pid) { return procStatusBytes(pid, "VmRSS"); }

}  // namespace mqtest
