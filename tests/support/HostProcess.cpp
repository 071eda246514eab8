/*
 * Starts the host binary as a forked child with a bundle folder and an environment built from the
 * parent's, then collects its stdout and stderr line by line on two reader threads into one list
 * guarded by a mutex and condition variable. Tests wait on that list for fragments, read it back
 * whole or by stream, and reap the child with waitForExit, which also waits until both readers
 * have reached end of stream so the last output is present. The destructor kills a child not yet
 * reaped and joins the readers. TempDir and makeBundle prepare the private home and the bundle
 * folder the child runs with.
 */
#include "support/HostProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/foundation/Paths.h"

extern char** environ;

namespace mqtest {

// mkdtemp needs a writable NUL-terminated buffer ending in XXXXXX and fills those six characters
// in place; on failure path_ stays empty, so the destructor removes nothing.
TempDir::TempDir(const std::string& prefix) {
  std::string pattern = foundation::temporaryDirectory() + "/" + prefix + "-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data())) path_ = buf.data();
}

// The error_code overload keeps remove_all from throwing out of a destructor; a failed removal is
// ignored.
TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string makeBundle(const std::string& dir, const std::string& js, const foundation::Value& info) {
  foundation::createDirectories(dir + "/Resources");
  foundation::Value merged = foundation::Value::object({{"CFBundleIdentifier", "com.marquell.app"},
                                                        {"CFBundleDisplayName", "Marquell"},
                                                        {"SUFeedURL", ""},
                                                        {"SUPublicEDKey", ""}});
  // Entries of `info` replace defaults key by key and new keys are added; `info` must be an
  // object.
  for (const auto& [key, value] : info.asObject()) merged.mutableObject().set(key, value);
  foundation::writeFileAtomically(dir + "/Info.json", merged.toJson());
  foundation::writeFileAtomically(dir + "/Resources/main.jsbundle", js);
  return dir;
}

std::string testHostPath() { return MQ_TESTHOST_PATH; }
std::string hostPath() { return MQ_HOST_PATH; }

HostProcess::HostProcess(const std::string& bundleDir, Options options) {
  std::string binary = options.binary.empty() ? testHostPath() : options.binary;
  std::map<std::string, std::string> env;
  // The parent's environment goes into a map so later steps can override or erase single keys; an
  // entry with no '=' is dropped.
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  if (options.isolateHome) {
    if (options.home.empty()) {
      homeDir_ = std::make_unique<TempDir>("mqhome");
      home_ = homeDir_->path();
    } else {
      home_ = options.home;
    }
    // The XDG folders follow home_, so a run's data and config land inside it; the session bus
    // address is erased so the child cannot reach the desktop bus of whoever runs the tests.
    env["HOME"] = home_;
    env["XDG_DATA_HOME"] = home_ + "/.local/share";
    env["XDG_CONFIG_HOME"] = home_ + "/.config";
    env.erase("DBUS_SESSION_BUS_ADDRESS");
  }
  // Applied last, so options.env wins over both inherited and isolation values.
  for (const auto& [k, v] : options.env) env[k] = v;

  std::vector<std::string> argStrings = {binary, "--bundle", bundleDir};
  for (const auto& a : options.args) argStrings.push_back(a);
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);

  // O_CLOEXEC keeps the pipe ends out of the exec'd child except the copies dup2 makes; if a pipe
  // fails the constructor returns with pid_ at -1, so waitForExit answers nothing and no lines
  // arrive.
  int outPipe[2], errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return;

  // argv and envp point into argStrings and envStrings, which must stay alive until execve.
  std::vector<char*> argv, envp;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    // The signal mask survives fork and exec; emptying it lets the host receive signals the test
    // process blocks, such as those sendSignal delivers.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv.data(), envp.data());
    // 127 tells the parent that execve failed, as shells do for a command not found.
    _exit(127);
  }
  // The parent must drop its write ends, or the readers would never see end of stream after the
  // child exits.
  close(outPipe[1]);
  close(errPipe[1]);
  outThread_ = std::thread(&HostProcess::readLoop, this, outPipe[0], true);
  errThread_ = std::thread(&HostProcess::readLoop, this, errPipe[0], false);
}

HostProcess::~HostProcess() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    waitForExit(10);
  }
  if (outThread_.joinable()) outThread_.join();
  if (errThread_.joinable()) errThread_.join();
}

// A partial line stays in `pending` across reads: reads of "a\nb" then "c\n" yield "a" then "bc".
void HostProcess::readLoop(int fd, bool isStdout) {
  std::string pending;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0, nl;
    std::vector<std::string> complete;
    while ((nl = pending.find('\n', start)) != std::string::npos) {
      complete.push_back(pending.substr(start, nl - start));
      start = nl + 1;
    }
    pending.erase(0, start);
    // Appending the batch under the lock keeps both streams in one arrival order and wakes every
    // waiter.
    if (!complete.empty()) {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto& l : complete) lines_.emplace_back(isStdout, std::move(l));
      cv_.notify_all();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Text after the last newline is still kept as a final line.
  if (!pending.empty()) lines_.emplace_back(isStdout, pending);
  // waitForExit waits for this count to reach 2, one per stream.
  ++closedStreams_;
  cv_.notify_all();
  close(fd);
}

bool HostProcess::waitForLines(const std::string& fragment, size_t count, double timeoutSeconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(timeoutSeconds * 1000));
  // The predicate rescans every line on each wakeup, so lines that arrived before the call count
  // too; a line holding the fragment twice counts once.
  return cv_.wait_until(lock, deadline, [&] {
    size_t found = 0;
    for (const auto& [out, l] : lines_)
      if (l.find(fragment) != std::string::npos) ++found;
    return found >= count;
  });
}

bool HostProcess::waitForLine(const std::string& fragment, double timeoutSeconds) {
  return waitForLines(fragment, 1, timeoutSeconds);
}

// Copies under the lock so callers iterate without holding it.
std::vector<std::string> HostProcess::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [o, l] : lines_) out.push_back(l);
  return out;
}

std::vector<std::string> HostProcess::stdoutLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [o, l] : lines_)
    if (o) out.push_back(l);
  return out;
}

std::vector<std::string> HostProcess::stderrLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [o, l] : lines_)
    if (!o) out.push_back(l);
  return out;
}

bool HostProcess::hasLine(const std::string& fragment) const {
  for (const auto& l : lines())
    if (l.find(fragment) != std::string::npos) return true;
  return false;
}

std::string HostProcess::transcript() const {
  std::string out;
  for (const auto& l : lines()) out += l + "\n";
  return out;
}

void HostProcess::sendSignal(int signal) {
  // No signal once reaped, since the pid may then belong to another process.
  if (pid_ > 0 && !status_) kill(pid_, signal);
}

std::optional<int> HostProcess::waitForExit(double timeoutSeconds) {
  // The status is kept after the first reap, so later calls answer at once.
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(timeoutSeconds * 1000));
  for (;;) {
    int status = 0;
    // WNOHANG polls so the timeout can be honoured; a plain waitpid would block.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = status;
      // What the child printed last may still be in the pipes: read it all
      // before anyone looks at the lines.
      std::unique_lock<std::mutex> lock(mutex_);
      // Bounded at 10 s: if a write end stays open elsewhere the readers may not finish, and the
      // status is returned anyway.
      cv_.wait_for(lock, std::chrono::seconds(10), [&] { return closedStreams_ == 2; });
      return status_;
    }
    // On timeout status_ stays unset, so the destructor still kills the child.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Polling a child's exit; the child's own behaviour is not timed by this.
    usleep(2000);
  }
}

}  // namespace mqtest
