/*
 * Tests how wall-clock changes are noticed and announced. A jump of the manual clock's wall time
 * posts kSystemClockDidChangeNotification once, on the calling thread, after the new time is
 * visible. The feed starts one named watcher thread however often start() runs, and a realtime
 * timerfd is armed at the latest moment the kernel accepts. The watch loop, driven through
 * injected WatchSteps callbacks and a simulated steady clock, paces reads after expiries and stops
 * when rearming fails.
 */
#include "platform/foundation/SystemClockChange.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <fstream>
#include <string>
#include <thread>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/NotificationCenter.h"

using namespace foundation;
using namespace std::chrono;

TEST(SystemClockChange, ManualWallJumpPostsOnceAfterTheNewTimeIsInForce) {
  dispatch::ManualClock::Scope clock;
  auto target = dispatch::WallTime(seconds(1767225600 + 3 * 3600));
  int owner = 0;
  std::vector<dispatch::WallTime> seenAt;
  std::vector<std::thread::id> seenOn;
  NotificationCenter::defaultCenter().addObserver(&owner, kSystemClockDidChangeNotification, nullptr,
                                                  [&](const Notification&) {
                                                    seenAt.push_back(dispatch::wallNow());
                                                    seenOn.push_back(std::this_thread::get_id());
                                                  });
  clock->advance(seconds(5));  // time passing is no jump
  EXPECT_TRUE(seenAt.empty());
  clock->setWallTime(target);
  NotificationCenter::defaultCenter().removeObserver(&owner);
  ASSERT_EQ(seenAt.size(), 1u);
  // The observer reads wallNow() inside the callback, and that already equals the target, so the
  // post comes after the clock is set.
  EXPECT_EQ(seenAt[0], target);
  EXPECT_EQ(seenOn[0], std::this_thread::get_id());
}

// Counts this process's threads whose /proc comm name equals name, skipping dot entries; returns
// -1 if the task folder cannot be opened.
static int threadsNamed(const std::string& name) {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++count;
  }
  closedir(dir);
  return count;
}

TEST(SystemClockChange, FeedWatchesTheRealtimeClockWithOneThread) {
  SystemClockChangeFeed::start();
  // A second start() must not launch a second thread, which the count of exactly one checks.
  SystemClockChangeFeed::start();
  EXPECT_TRUE(SystemClockChangeFeed::isRunning());
  EXPECT_EQ(threadsNamed("mq.clock-change"), 1);
}

TEST(SystemClockChange, TheTimerWaitsForTheLatestMomentTheKernelCanHold) {
  int fd = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(clockchange::armUntilTheClockIsSet(fd));
  itimerspec left{};
  ASSERT_EQ(timerfd_gettime(fd, &left), 0);
  // Far past 2038 (where a 32-bit moment would put it): the kernel's own
  // bound lies in 2262, so from any clock before 2200 more than the time to
  // 2200 is left.
  const time_t year2200 = 7258118400;
  EXPECT_GT(left.it_value.tv_sec, year2200 - time(nullptr)) << left.it_value.tv_sec;
  uint64_t expirations = 0;
  // The timer is nonblocking, so reading a timer that has not expired fails at once with EAGAIN
  // instead of waiting.
  EXPECT_EQ(read(fd, &expirations, sizeof expirations), -1);
  EXPECT_EQ(errno, EAGAIN) << "the timer has not fired";
  close(fd);
}

TEST(SystemClockChange, AfterAReadThatReportsExpiryTheNextReadWaitsASecond) {
  using clockchange::TimerRead;
  struct Read {
    TimerRead result;
    milliseconds takes{0};  // how long the read waits before it answers
  };
  struct Case {
    const char* name;
    std::vector<Read> reads;             // then a read that fails
    std::vector<milliseconds> readAt;    // when each read starts, the failing one included
    int changes;
  };
  const TimerRead E = TimerRead::Expired, C = TimerRead::ClockWasSet, I = TimerRead::Interrupted;
  // In the third row the first read starts at 0 and answers Expired at 5000ms; the one-second
  // pause puts the next read at 6000ms, which answers at 6300ms, so the failing read starts at
  // 7300ms.
  const Case cases[] = {
      {"expiries in a row are read once a second", {{E}, {E}, {E}}, {0ms, 1000ms, 2000ms, 3000ms}, 0},
      {"clock sets are read at once", {{C}, {C}, {C}}, {0ms, 0ms, 0ms, 0ms}, 3},
      {"the second counts from the expiry's answer", {{E, 5000ms}, {E, 300ms}}, {0ms, 6000ms, 7300ms}, 0},
      {"an expiry paces only the read after it", {{E}, {C}, {C}, {E}, {I}, {C}},
       {0ms, 1000ms, 1000ms, 1000ms, 2000ms, 2000ms, 2000ms}, 3},
      {"a read that waited long enough needs no pause", {{E}, {C, 4000ms}, {E, 2500ms}}, {0ms, 1000ms, 5000ms, 8500ms},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Time is simulated: reads advance now by their takes, pause advances it by the requested
    // duration and now() returns it, so readAt records when watch starts each read.
    steady_clock::time_point start{};
    steady_clock::time_point now = start;
    std::vector<milliseconds> readAt;
    size_t next = 0;
    int changes = 0, rearms = 0;
    clockchange::WatchSteps steps;
    steps.read = [&] {
      readAt.push_back(duration_cast<milliseconds>(now - start));
      // Running out of scripted reads, or passing 100 reads, returns Failed to end the watch; the
      // cap keeps an endless loop from hanging the test.
      if (next >= c.reads.size() || readAt.size() > 100) return TimerRead::Failed;
      const Read& r = c.reads[next++];
      now += r.takes;
      return r.result;
    };
    steps.rearm = [&] { return ++rearms, true; };
    steps.clockDidChange = [&] { ++changes; };
    steps.now = [&] { return now; };
    steps.pause = [&](steady_clock::duration d) { now += d; };
    clockchange::watch(steps);
    EXPECT_EQ(readAt, c.readAt);
    EXPECT_EQ(changes, c.changes);
    size_t rearmed = 0;
    for (const Read& r : c.reads) rearmed += r.result != I;
    EXPECT_EQ(size_t(rearms), rearmed) << "every expiry and every clock set arms the timer again";
  }
}

TEST(SystemClockChange, ATimerThatCannotBeArmedAgainEndsTheWatch) {
  using clockchange::TimerRead;
  for (TimerRead result : {TimerRead::Expired, TimerRead::ClockWasSet}) {
    int reads = 0, changes = 0;
    clockchange::WatchSteps steps;
    // Rearming fails here, so watch returns after the first read without reporting a change, even
    // for ClockWasSet.
    steps.read = [&] { return ++reads > 5 ? TimerRead::Failed : result; };
    steps.rearm = [] { return false; };
    steps.clockDidChange = [&] { ++changes; };
    steps.now = [] { return steady_clock::time_point{}; };
    steps.pause = [](steady_clock::duration) {};
    clockchange::watch(steps);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(changes, 0);
  }
}
