#pragma once
// Test helpers for the system-settings tests: a private home with its own XDG
// folders (and no system folders), a main bundle made in it, and a call into
// a module through the host's registry that waits for the promise while
// running the main loop.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Paths.h"
#include "reactnative/RCTModuleRegistry.h"
#include "support/HostProcess.h"

namespace systest {

class XdgSandbox {
 public:
  XdgSandbox() {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS",
                             "XDG_CURRENT_DESKTOP"}) {
      const char* v = getenv(name);
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    setenv("HOME", dir_.file("home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", config().c_str(), 1);
    setenv("XDG_DATA_HOME", data().c_str(), 1);
    setenv("XDG_CONFIG_DIRS", dir_.file("etc/xdg").c_str(), 1);
    setenv("XDG_DATA_DIRS", dir_.file("usr/share").c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
  }
  ~XdgSandbox() {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

  std::string config() const { return dir_.file("home/.config"); }
  std::string data() const { return dir_.file("home/.local/share"); }
  std::string systemData() const { return dir_.file("usr/share"); }
  std::string path(const std::string& relative) const { return dir_.file(relative); }

  // Writes `text` to `relative` below the sandbox, making its folders.
  void write(const std::string& relative, const std::string& text) const {
    std::string p = dir_.file(relative);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string read(const std::string& relative) const {
    return foundation::readFile(dir_.file(relative)).value_or("<absent>");
  }
  // An installed desktop entry.
  void install(const std::string& folder, const std::string& desktopId) const {
    write(folder + "/applications/" + desktopId, "[Desktop Entry]\nType=Application\nName=X\nExec=x %u\n");
  }

  // Makes the main bundle a folder whose Info.json is `infoJson`.
  std::string loadMainBundle(const std::string& infoJson) const {
    std::string bundle = dir_.file("Marquell Test.bundle");
    write("Marquell Test.bundle/Info.json", infoJson);
    write("Marquell Test.bundle/Resources/main.jsbundle", "");
    std::string error;
    EXPECT_TRUE(foundation::Bundle::main().load(bundle, &error)) << error;
    return bundle;
  }

 private:
  mqtest::TempDir dir_{"mqxdg"};
  std::map<std::string, std::optional<std::string>> saved_;
};


struct Outcome {
  bool settled = false;
  bool resolved = false;
  foundation::Value value;
  std::string code, message;
  std::optional<foundation::Error> error;
  bool onMainThread = false;
};

// Calls a promise method and runs the main loop until it settles.
inline Outcome callModule(const std::string& module, const std::string& method, std::vector<foundation::Value> args) {
  static rn::RCTModuleRegistry registry;
  struct State {
    Outcome outcome;
    std::atomic<bool> done{false};
  };
  auto state = std::make_shared<State>();
  auto typeError = registry.invoke(
      module, method, std::move(args),
      [state](const foundation::Value& v) {
        state->outcome.value = v;
        state->outcome.resolved = true;
        state->outcome.onMainThread = dispatch::isMainThread();
        state->outcome.settled = true;
        state->done = true;
      },
      [state](const std::string& code, const std::string& message, const std::optional<foundation::Error>& error) {
        state->outcome.code = code;
        state->outcome.message = message;
        state->outcome.error = error;
        state->outcome.onMainThread = dispatch::isMainThread();
        state->outcome.settled = true;
        state->done = true;
      });
  if (typeError) {
    ADD_FAILURE() << *typeError;
    return {};
  }
  EXPECT_TRUE(dispatch::MainLoop::runUntil([state] { return state->done.load(); }, 30)) << module << "." << method;
  if (!state->done) return {};
  return state->outcome;
}

}  // namespace systest
