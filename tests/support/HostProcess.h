#pragma once
// Runs the host binary as a child process with a bundle made from a
// JavaScript string, and reads its console. For end-to-end tests and benchmarks.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Value.h"

namespace mqtest {

// A temporary folder, removed with its contents when destroyed.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "mqtest");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes DIR/Info.json (the default sample entries merged with `info`) and
// DIR/Resources/main.jsbundle holding `js`; answers DIR.
std::string makeBundle(const std::string& dir, const std::string& js,
                       const foundation::Value& info = foundation::Value::object());

// The test build of the host (real main and modules plus test-only modules),
// and the production binary.
std::string testHostPath();
std::string hostPath();

class HostProcess {
 public:
  struct Options {
    std::string binary;                          // default: testHostPath()
    std::vector<std::string> args;               // after --bundle DIR
    std::map<std::string, std::string> env;      // added to (or replacing) the environment
    bool isolateHome = true;                     // HOME and XDG_* in a private temporary folder
    std::string home;                            // with isolateHome: this folder instead of a new one
                                                 // (another host's home(), for a later start of its user)
  };

  HostProcess(const std::string& bundleDir, Options options);
  explicit HostProcess(const std::string& bundleDir) : HostProcess(bundleDir, Options{}) {}
  ~HostProcess();  // kills the child when it still runs

  pid_t pid() const { return pid_; }
  // The private home (when isolateHome), e.g. to read journals the host wrote.
  const std::string& home() const { return home_; }

  // Waits until a console line (stdout or stderr) contains `fragment`.
  bool waitForLine(const std::string& fragment, double timeoutSeconds = 30);
  // Waits until `count` lines contain `fragment`.
  bool waitForLines(const std::string& fragment, size_t count, double timeoutSeconds = 30);
  std::vector<std::string> lines() const;        // both streams, in arrival order
  std::vector<std::string> stdoutLines() const;
  std::vector<std::string> stderrLines() const;
  bool hasLine(const std::string& fragment) const;
  std::string transcript() const;                // every line, for failure messages

  void sendSignal(int signal);
  // The raw wait status once the child exits (and its output is all read),
  // or nothing after the timeout.
  std::optional<int> waitForExit(double timeoutSeconds = 30);

 private:
  void readLoop(int fd, bool isStdout);

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string home_;
  std::unique_ptr<TempDir> homeDir_;
  std::thread outThread_, errThread_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<bool, std::string>> lines_;
  int closedStreams_ = 0;
};

// The id of a process that has ended (a child that exits at once, reaped),
// to name the writer of a temporary file that a killed run left.
inline pid_t endedProcess() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  if (child > 0) waitpid(child, nullptr, 0);
  return child;
}

}  // namespace mqtest
