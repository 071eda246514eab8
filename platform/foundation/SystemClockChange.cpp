#include "platform/foundation/SystemClockChange.h"

#include <pthread.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <thread>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/SystemLog.h"

namespace foundation {

namespace {

std::atomic<bool> gRunning{false};

// Arms `fd` for a moment that never comes, so that only a clock set wakes it.
bool armForever(int fd) {
  itimerspec spec{};
  spec.it_value.tv_sec = static_cast<time_t>(INT32_MAX);  // 2038: far enough, and valid on every time_t
  return timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0;
}

// The feed's thread: lives as long as the process.
void watch(int fd) {
  for (;;) {
    uint64_t expirations = 0;
    ssize_t n = read(fd, &expirations, sizeof expirations);
    if (n >= 0) {
      // The far moment passed after all: keep watching.
      if (!armForever(fd)) break;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != ECANCELED) break;
    // The timer must be armed again before the next set can cancel it.
    if (!armForever(fd)) break;
    dispatch::mainQueue()->async(
        [] { NotificationCenter::defaultCenter().post(kSystemClockDidChangeNotification); });
  }
  gRunning = false;
  close(fd);
}

}  // namespace

void SystemClockChangeFeed::start() {
  static std::once_flag once;
  std::call_once(once, [] {
    int fd = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC);
    if (fd < 0 || !armForever(fd)) {
      if (fd >= 0) close(fd);
      systemLog("system clock changes are not watched: no timerfd");
      return;
    }
    gRunning = true;
    std::thread thread(watch, fd);
    pthread_setname_np(thread.native_handle(), "mq.clock-change");
    thread.detach();
  });
}

bool SystemClockChangeFeed::isRunning() { return gRunning; }

}  // namespace foundation
