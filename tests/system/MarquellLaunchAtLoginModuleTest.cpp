// The launch-at-login module on an XDG autostart entry in a private home.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "MarquellLaunchAtLoginModule.h"
#include "XdgSandbox.h"
#include "platform/system/DesktopEntry.h"
#include "platform/system/LoginItems.h"

namespace {

using systest::callModule;
// The CFBundleIdentifier here names the autostart file in kEntry, and the module reads it through
// the main bundle that loadMainBundle loads.
constexpr const char* kInfo = R"({"CFBundleIdentifier": "com.marquell.test", "CFBundleDisplayName": "Marquell"})";
constexpr const char* kModule = "MarquellLaunchAtLogin";
// The path is relative to the sandbox root. HOME and XDG_CONFIG_HOME point into the sandbox, so
// the module writes exactly this file.
constexpr const char* kEntry = "home/.config/autostart/com.marquell.test.desktop";

TEST(MarquellLaunchAtLoginModule, RegisterWritesTheAutostartEntryAndUnregisterRemovesIt) {
  systest::XdgSandbox sandbox;
  std::string bundle = sandbox.loadMainBundle(kInfo);
  // With no entry yet, the check resolves false on the main thread, and the app service reports
  // NotRegistered rather than NotFound because the bundle has an identifier.
  auto before = callModule(kModule, "isLaunchAtLoginEnabled", {});
  EXPECT_TRUE(before.resolved && before.onMainThread);
  EXPECT_EQ(before.value, foundation::Value(false));
  EXPECT_EQ(sys::AppService::mainAppService().status(), sys::AppService::Status::NotRegistered);

  auto on = callModule(kModule, "setLaunchAtLoginEnabled", {foundation::Value(true)});
  ASSERT_TRUE(on.resolved) << on.message;
  // Enabling resolves with undefined, not with the new state.
  EXPECT_TRUE(on.value.isUndefined());
  EXPECT_TRUE(on.onMainThread);
  std::string entry = sandbox.read(kEntry);
  EXPECT_EQ(sys::keyFileValue(entry, "Desktop Entry", "Type"), std::optional<std::string>("Application"));
  // Exec must be the command line that execValue builds from this executable, the bundle folder
  // returned by loadMainBundle and the --login-item flag.
  EXPECT_EQ(sys::keyFileValue(entry, "Desktop Entry", "Exec"),
            sys::execValue({sys::executablePath(), "--bundle", bundle, "--login-item"}));
  EXPECT_EQ(callModule(kModule, "isLaunchAtLoginEnabled", {}).value, foundation::Value(true));

  // Registering again keeps one entry; unregistering twice is not an error.
  EXPECT_TRUE(callModule(kModule, "setLaunchAtLoginEnabled", {foundation::Value(true)}).resolved);
  // The second pass removes an entry that is already absent and must still resolve.
  for (int i = 0; i < 2; ++i) {
    auto off = callModule(kModule, "setLaunchAtLoginEnabled", {foundation::Value(false)});
    EXPECT_TRUE(off.resolved) << off.message;
    EXPECT_EQ(sandbox.read(kEntry), "<absent>");
  }
  EXPECT_EQ(callModule(kModule, "isLaunchAtLoginEnabled", {}).value, foundation::Value(false));
}

// A kill between the write of the entry and its rename leaves the temporary
// file; the next run's first look at the entry removes it, and only it.
TEST(MarquellLaunchAtLoginModule, TheFirstLookRemovesTheTemporaryFilesOfKilledWrites) {
  systest::XdgSandbox sandbox;
  sandbox.loadMainBundle(kInfo);
  // endedProcess gives the pid of a process that has finished, so a temporary file tagged with it
  // belongs to a writer that can no longer rename it.
  const pid_t ended = mqtest::endedProcess();
  ASSERT_GT(ended, 0);
  // This app's entry name with the ended pid is the only file that should be removed.
  const std::string leftover = std::string(kEntry) + ".tmp-" + std::to_string(ended) + "-31337";
  // Tagged with this process's own pid, so it counts as a write still in progress and must stay.
  const std::string running = std::string(kEntry) + ".tmp-" + std::to_string(getpid()) + "-1";
  // An ended pid but another application's entry name, so it must stay.
  const std::string otherApp = "home/.config/autostart/org.example.Other.desktop.tmp-" + std::to_string(ended) + "-1";
  // All three hold a cut-off entry, as a write interrupted partway would leave.
  for (const auto& name : {leftover, running, otherApp}) sandbox.write(name, "[Desktop Entry]\nType=Appl");
  // Only the read is called, which shows that looking at the entry is enough to clean up.
  EXPECT_EQ(callModule(kModule, "isLaunchAtLoginEnabled", {}).value, foundation::Value(false));
  EXPECT_EQ(sandbox.read(leftover), "<absent>");
  EXPECT_NE(sandbox.read(running), "<absent>");
  EXPECT_NE(sandbox.read(otherApp), "<absent>") << "another application's file is not ours to remove";
}

TEST(MarquellLaunchAtLoginModule, OnlyAnEnabledEntryCountsAsEnabled) {
  struct Case {
    const char* name;
    const char* entry;  // null: no entry
    sys::AppService::Status status;
    // When set, a FIFO is made at kEntry. Opening a FIFO to read it would block, so the status
    // check must neither treat it as an entry nor wait on it.
    bool fifo = false;  // a FIFO where the entry belongs
  } cases[] = {
      {"absent", nullptr, sys::AppService::Status::NotRegistered},
      {"a FIFO is no entry and is not waited on", nullptr, sys::AppService::Status::NotRegistered, true},
      {"plain", "[Desktop Entry]\nType=Application\nExec=x\n", sys::AppService::Status::Enabled},
      {"hidden by the user", "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n",
       sys::AppService::Status::RequiresApproval},
      {"switched off in the session settings",
       "[Desktop Entry]\nType=Application\nExec=x\nX-GNOME-Autostart-enabled=false\n",
       sys::AppService::Status::RequiresApproval},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    systest::XdgSandbox sandbox;
    sandbox.loadMainBundle(kInfo);
    if (c.entry) sandbox.write(kEntry, c.entry);
    if (c.fifo) {
      std::filesystem::create_directories(std::filesystem::path(sandbox.path(kEntry)).parent_path());
      ASSERT_EQ(mkfifo(sandbox.path(kEntry).c_str(), 0644), 0);
    }
    // Status is checked both directly and through the module. Only Enabled reads as true, so an
    // entry the user hid or switched off gives RequiresApproval and false.
    EXPECT_EQ(sys::AppService::mainAppService().status(), c.status);
    EXPECT_EQ(callModule(kModule, "isLaunchAtLoginEnabled", {}).value,
              foundation::Value(c.status == sys::AppService::Status::Enabled));
  }
  systest::XdgSandbox sandbox;
  // An Info.json without CFBundleIdentifier gives no entry name, so the status is NotFound and the
  // module still resolves false instead of rejecting.
  sandbox.loadMainBundle(R"({"CFBundleName": "Nameless"})");
  EXPECT_EQ(sys::AppService::mainAppService().status(), sys::AppService::Status::NotFound);
  EXPECT_EQ(callModule(kModule, "isLaunchAtLoginEnabled", {}).value, foundation::Value(false));
}

TEST(MarquellLaunchAtLoginModule, AFolderThatCannotBeWrittenRejectsWithItsDescription) {
  systest::XdgSandbox sandbox;
  sandbox.loadMainBundle(kInfo);
  // A plain file at the autostart folder's path makes creating the entry beneath it fail.
  sandbox.write("home/.config/autostart", "a file where the folder should be");
  auto o = callModule(kModule, "setLaunchAtLoginEnabled", {foundation::Value(true)});
  ASSERT_FALSE(o.resolved);
  EXPECT_TRUE(o.onMainThread);
  EXPECT_EQ(o.code, "LAUNCH_AT_LOGIN_SET_ERROR");
  ASSERT_TRUE(o.error.has_value());
  // The rejection message is the error's localized description, and it names both the action and
  // the entry path.
  EXPECT_EQ(o.message, o.error->localizedDescription());
  EXPECT_NE(o.message.find("Could not write the login item"), std::string::npos) << o.message;
  EXPECT_NE(o.message.find("autostart/com.marquell.test.desktop"), std::string::npos) << o.message;

  // An entry that cannot be removed (its name is taken by a folder).
  systest::XdgSandbox other;
  other.loadMainBundle(kInfo);
  // A file below kEntry turns kEntry into a non-empty folder, so the entry cannot be removed.
  other.write(std::string(kEntry) + "/blocker", "");
  auto off = callModule(kModule, "setLaunchAtLoginEnabled", {foundation::Value(false)});
  ASSERT_FALSE(off.resolved);
  EXPECT_EQ(off.code, "LAUNCH_AT_LOGIN_SET_ERROR");
  EXPECT_NE(off.message.find("Could not remove the login item"), std::string::npos) << off.message;
}

}  // namespace
