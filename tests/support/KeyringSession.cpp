/*
 * Runs a private session D-Bus daemon and, when asked, a gnome-keyring-daemon with only its
 * secrets component, all under a temporary root folder, so keychain code can be tested against a
 * real Secret Service apart from the user's. start makes the folders and bus configuration, spawns
 * the bus, reads its address from the bus's stdout and then points this process's environment at
 * the private home and bus; startKeyring feeds the unlock password on stdin and polls until a
 * Secret Service search answers. shared() makes one process-wide session on first use and keeps a
 * failure for later callers. stop ends the keyring, then the bus, and removes the root.
 */
#include "support/KeyringSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include "platform/security/SecretServiceStore.h"

namespace mqtest {

namespace {

// start replaces @DIR@ with the root folder, where the daemon makes its socket; EXTERNAL
// authentication checks the connecting process's user, and the policy lets any client own any
// name.
constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// Starts `argv` with `env`; its stdin and stdout are the given fds (-1: /dev/null).
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int stdinFd, int stdoutFd,
            const std::string& logPath) {
  std::vector<char*> args, envp;
  // execve takes char* but does not change the strings; the vectors are built before fork so the
  // child only reads them.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Recorded before fork so the child can tell whether its parent died before the death signal was
  // set.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  // Child: dies with the test process so no daemon outlives a crashed test.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // If the parent ended between fork and prctl, no signal would ever come; the changed parent id
  // shows it and the child leaves.
  if (getppid() != parent) _exit(127);
  int devnull = open("/dev/null", O_RDWR);
  // Daemons' stderr, and stdout when not piped, append to one log that error messages quote.
  int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  dup2(stdinFd >= 0 ? stdinFd : devnull, 0);
  dup2(stdoutFd >= 0 ? stdoutFd : (log >= 0 ? log : devnull), 1);
  dup2(log >= 0 ? log : devnull, 2);
  // Closes every inherited descriptor above stderr up to 1024 so the daemons hold none of the test
  // process's files or pipes.
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  execve(args[0], args.data(), envp.data());
  _exit(127);
}

// SIGTERM, then up to 500 polls of 10 ms (5 s) before SIGKILL and a blocking wait; pid becomes -1
// either way, so a second call does nothing.
void terminate(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

std::string findProgram(const std::string& name) {
  // Only these fixed folders are searched, not PATH; an empty answer means not found.
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    std::string p = std::string(dir) + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

std::string readLog(const std::string& path) {
  std::ifstream in(path);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Keeps the last 2000 bytes so error messages stay short; a missing log gives an empty string.
  return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

std::mutex gMutex;
std::unique_ptr<KeyringSession>& slot() {
  // Allocated and never freed so the pointer outlives static destruction; the atexit handler
  // resets it, stopping the daemons and removing the folder.
  static auto* s = new std::unique_ptr<KeyringSession>;
  return *s;
}
std::string gStartError;
bool gTried = false;

}  // namespace

KeyringSession* KeyringSession::shared(std::string* error) {
  std::lock_guard<std::mutex> lock(gMutex);
  // Start is tried once per process; a failure stays in gStartError and every later caller gets it
  // without a retry.
  if (!gTried) {
    gTried = true;
    std::unique_ptr<KeyringSession> session(new KeyringSession);
    if (session->start(true, &gStartError)) {
      slot() = std::move(session);
      std::atexit([] { slot().reset(); });
    }
  }
  if (!slot() && error) *error = gStartError;
  return slot().get();
}

// Each call makes its own session, unrelated to the shared one.
std::unique_ptr<KeyringSession> KeyringSession::startBusWithoutKeyring(std::string* error) {
  std::unique_ptr<KeyringSession> session(new KeyringSession);
  if (!session->start(false, error)) return nullptr;
  return session;
}

KeyringSession::~KeyringSession() { stop(); }

bool KeyringSession::start(bool withKeyring, std::string* error) {
  // `error` must not be null here or in startKeyring: failures write to it without a check.
  char tmpl[] = "/tmp/mqkeyring-XXXXXX";
  if (!mkdtemp(tmpl)) {
    *error = "cannot make a temporary folder";
    return false;
  }
  root_ = tmpl;
  home_ = root_ + "/home";
  std::string runtime = root_ + "/run", data = home_ + "/.local/share", config = home_ + "/.config";
  std::filesystem::create_directories(runtime);
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(config);
  // Leaves the runtime folder at mode 0700, owner only.
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  logPath_ = root_ + "/daemons.log";

  std::string dbusDaemon = findProgram("dbus-daemon"), keyringDaemon = findProgram("gnome-keyring-daemon");
  if (dbusDaemon.empty() || keyringDaemon.empty()) {
    *error = "dbus-daemon or gnome-keyring-daemon is not installed (packages dbus, gnome-keyring)";
    return false;
  }
  std::string conf = root_ + "/bus.conf";
  {
    std::string text = kBusConfig;
    // Replaces the first @DIR@, five characters, with the root path.
    text.replace(text.find("@DIR@"), 5, root_);
    std::ofstream(conf) << text;
  }
  keyringProgram_ = keyringDaemon;
  // The daemons get only these variables; nothing is inherited from the test process.
  env_ = {"HOME=" + home_, "XDG_DATA_HOME=" + data, "XDG_CONFIG_HOME=" + config,
          "XDG_RUNTIME_DIR=" + runtime, "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return false;
  }
  // --print-address=1 writes the address to fd 1, which is out[1]; closing the parent's copy lets
  // read answer 0 if the daemon exits without printing.
  busPid_ = spawn({dbusDaemon, "--config-file=" + conf, "--nofork", "--print-address=1"}, env_, -1, out[1], logPath_);
  close(out[1]);
  std::string address;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Reads until a newline or 20 s; the 200 ms poll timeout lets the deadline be checked while
  // nothing arrives.
  while (address.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[512];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    address.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  if (address.find('\n') == std::string::npos) {
    *error = "dbus-daemon did not print its address: " + readLog(logPath_);
    stop();
    return false;
  }
  // The address is the first line of the output.
  busAddress_ = address.substr(0, address.find('\n'));
  env_.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
  // Changes this process's own environment so Secret Service clients in the tests use the private
  // bus and home; a HostProcess with isolateHome overrides HOME and XDG and drops the bus address
  // unless options.env sets them.
  setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), 1);
  setenv("HOME", home_.c_str(), 1);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // Without a keyring the session still counts as started, with only the bus running.
  if (!withKeyring) return true;
  return startKeyring(error);
}

bool KeyringSession::startKeyring(std::string* error) {
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    stop();
    return false;
  }
  keyringPid_ = spawn({keyringProgram_, "--foreground", "--unlock", "--components=secrets"}, env_, in[0], -1, logPath_);
  // The daemon keeps the read end; the password is written next and the write end closed so the
  // daemon sees end of input.
  close(in[0]);
  // The login keyring's password, made for this run only.
  const char password[] = "mq-test-keyring";
  (void)!write(in[1], password, sizeof password - 1);
  close(in[1]);

  // Ready once the service answers a search.
  security::SecretServiceStore::Options options;
  options.timeoutSeconds = 5;
  // A throwaway store with a 5 s call timeout, used only to probe readiness.
  security::SecretServiceStore probe("com.marquell.keyring-probe", options);
  security::OSStatus status = security::errSecNotAvailable;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    std::string ignored;
    // Searches service "probe" with any account; errSecItemNotFound shows the daemon answered,
    // while other statuses mean it is not reachable yet.
    status = probe.copyFirst({std::string("probe"), std::nullopt}, &ignored);
    if (status == security::errSecItemNotFound) break;
    // A daemon that has exited is reaped and polling ends early.
    if (waitpid(keyringPid_, nullptr, WNOHANG) == keyringPid_) {
      keyringPid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (status != security::errSecItemNotFound) {
    *error = "gnome-keyring-daemon did not answer on the private bus (status " + std::to_string(status) +
             "): " + readLog(logPath_);
    // stop also ends the bus and removes the root, so after a failure the session is unusable.
    stop();
    return false;
  }
  return true;
}

bool KeyringSession::restartKeyring(std::string* error) {
  if (keyringPid_ <= 0) {
    *error = "no keyring daemon runs";
    return false;
  }
  // The new daemon reuses the same environment, log and folders, so keyring data kept under the
  // private home carries over.
  terminate(keyringPid_);
  return startKeyring(error);
}

bool KeyringSession::openSessions(std::vector<std::string>* names, std::string* error) const {
  GError* gerror = nullptr;
  // A fresh connection to the private bus, closed right after the one call.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      busAddress_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &gerror);
  GVariant* reply = nullptr;
  if (connection) {
    // Introspecting the session path lists its child nodes, the open session objects;
    // NO_AUTO_START keeps the bus from starting a service to answer, and 5000 ms bounds the wait.
    reply = g_dbus_connection_call_sync(connection, "org.freedesktop.secrets", "/org/freedesktop/secrets/session",
                                        "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                                        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, &gerror);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  bool listed = false;
  names->clear();
  if (reply) {
    const char* xml = nullptr;
    // "&s" borrows the string from the reply, so it is parsed before the reply is released.
    g_variant_get(reply, "(&s)", &xml);
    if (GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &gerror)) {
      listed = true;
      // `nodes` is NULL-terminated and each child's path is relative to the session path.
      for (GDBusNodeInfo** child = node->nodes; child && *child; ++child) names->push_back((*child)->path);
      g_dbus_node_info_unref(node);
    }
    g_variant_unref(reply);
  }
  // The message comes from the GError when one was set, otherwise "no answer".
  if (!listed && error) *error = gerror ? gerror->message : "no answer";
  g_clear_error(&gerror);
  return listed;
}

void KeyringSession::stop() {
  // The keyring goes before the bus it is connected to; root_ is cleared so a second stop, such as
  // the destructor's after a failed start, removes nothing.
  terminate(keyringPid_);
  terminate(busPid_);
  if (!root_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    root_.clear();
  }
}

}  // namespace mqtest
