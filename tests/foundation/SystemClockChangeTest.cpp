#include "platform/foundation/SystemClockChange.h"

#include <gtest/gtest.h>

#include <dirent.h>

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
  EXPECT_EQ(seenAt[0], target);
  EXPECT_EQ(seenOn[0], std::this_thread::get_id());
}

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
  SystemClockChangeFeed::start();
  EXPECT_TRUE(SystemClockChangeFeed::isRunning());
  EXPECT_EQ(threadsNamed("mq.clock-change"), 1);
}
