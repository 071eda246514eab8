#pragma once
// A private D-Bus session bus with GNOME Keyring's Secret Service, unlocked,
// for the test process: started on first use, stopped when the process exits.
// The bus has no activatable services, so nothing else is started on it.
//
// On start the test process gets DBUS_SESSION_BUS_ADDRESS, HOME,
// XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR pointing at the private
// bus and a temporary home, so the host's default stores use them.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace mqtest {

class KeyringSession {
 public:
  // The running session, started now if needed; null with `error` filled
  // when the bus or the keyring daemon cannot be started.
  static KeyringSession* shared(std::string* error);

  // A private bus alone, with the same environment; for the case of a bus on
  // which no Secret Service answers. Not shared; stopped when destroyed.
  static std::unique_ptr<KeyringSession> startBusWithoutKeyring(std::string* error);

  const std::string& busAddress() const { return busAddress_; }
  const std::string& home() const { return home_; }
  pid_t keyringPid() const { return keyringPid_; }

  // The sessions the Secret Service has open: the names of its objects under
  // /org/freedesktop/secrets/session, listed over a connection of its own.
  // False with `error` filled when the service cannot be asked.
  bool openSessions(std::vector<std::string>* names, std::string* error) const;

  // Stops the keyring daemon and starts it again on the same bus and home,
  // as a crash or an update of the daemon would; the login keyring comes
  // back unlocked with its items. False with `error` filled when it does not answer again.
  bool restartKeyring(std::string* error);

  ~KeyringSession();

 private:
  KeyringSession() = default;
  bool start(bool withKeyring, std::string* error);
  bool startKeyring(std::string* error);
  void stop();

  std::string root_, home_, busAddress_, logPath_, keyringProgram_;
  std::vector<std::string> env_;
  pid_t busPid_ = -1;
  pid_t keyringPid_ = -1;
};

}  // namespace mqtest
