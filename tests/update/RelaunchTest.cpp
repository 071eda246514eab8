// What a relaunch passes on: only the standard streams survive the exec.
#include "platform/update/Relaunch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

namespace {

// Reads the descriptor's flags and reports whether FD_CLOEXEC is set.
bool closeOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Both marking routines must set close-on-exec on the pipe ends and on a copy at 900 or above,
// while descriptors 0 to 2 keep whatever flag they had before.
TEST(RelaunchTest, EveryDescriptorFromThreeUpIsMarkedCloseOnExecAndTheStandardStreamsAreNot) {
  struct Case {
    const char* name;
    std::function<void()> mark;
  };
  const std::vector<Case> cases = {
      {"close_range", [] { update::markDescriptorsCloseOnExec(); }},
      {"listing /proc/self/fd (kernels before 5.11)", [] { update::markDescriptorsCloseOnExecByListing(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // A high descriptor too, as a process with many connections has.
    int high = ::fcntl(ends[0], F_DUPFD, 900);
    ASSERT_GE(high, 900);
    // None of the three may start out marked, so a passing result comes from the routine itself.
    ASSERT_FALSE(closeOnExec(ends[0]) || closeOnExec(ends[1]) || closeOnExec(high));
    // The standard streams' flags are recorded beforehand because the test runner may already have
    // set them; they are compared as unchanged.
    bool standard[3] = {closeOnExec(0), closeOnExec(1), closeOnExec(2)};
    c.mark();
    EXPECT_TRUE(closeOnExec(ends[0]));
    EXPECT_TRUE(closeOnExec(ends[1]));
    EXPECT_TRUE(closeOnExec(high));
    for (int fd = 0; fd < 3; ++fd) EXPECT_EQ(closeOnExec(fd), standard[fd]) << fd;
    ::close(ends[0]);
    ::close(ends[1]);
    ::close(high);
  }
}

}  // namespace
