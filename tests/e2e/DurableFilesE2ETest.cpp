// The real host (its test build) on the files a killed or broken run leaves:
// the temporary files of writes cut short, and a Library folder that is a file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/HostProcess.h"

using mqtest::HostProcess;
using mqtest::TempDir;

namespace {


void writeFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

// Each store the host writes, with the temporary file that a run killed
// between its write and its rename left beside it. A start removes those of
// ended runs in every folder, and nothing else.
TEST(DurableFilesE2E, AStartRemovesTheTemporaryFilesOfKilledWritesInEveryFolderItWrites) {
  TempDir dir, home;
  const std::string config = home.file(".config"), library = home.file(".local/share/marquell");
  const std::vector<std::string> stores = {
      config + "/marquell/defaults.json",
      config + "/autostart/com.marquell.app.desktop",
      library + "/Keychains/marquell.keychain",
      library + "/Notifications/pending-notifications.json",
      library + "/Notifications/delivered-notifications.json",
      library + "/Notifications/notification-categories.json",
      library + "/Logs/marquell-session-state.txt",
  };
  const std::string ended = std::to_string(mqtest::endedProcess()), running = std::to_string(getpid());
  std::vector<std::string> leftovers, kept;
  for (const auto& store : stores) {
    leftovers.push_back(store + ".tmp-" + ended + "-" + std::to_string(leftovers.size() + 100));
    kept.push_back(store + ".tmp-" + running + "-1");  // a writer that still runs
    kept.push_back(store + ".tmp-" + ended + "-1.bak");
  }
  kept.push_back(config + "/autostart/org.example.Other.desktop.tmp-" + ended + "-1");
  for (const auto& name : leftovers) writeFile(name, "part of a wri");
  for (const auto& name : kept) writeFile(name, "not ours to remove");

  mqtest::makeBundle(dir.path(), R"JS(
AppRegistry.registerComponent('Marquell', () => (props) => {
  Promise.all([
    NativeModules.MarquellKeychainModule.getItem('imap', 'alice'),
    NativeModules.MarquellLaunchAtLogin.isLaunchAtLoginEnabled(),
    NativeModules.MarquellNotificationModule.getAuthorizationStatus(),
  ]).then((answers) => console.log('TOUCHED ' + JSON.stringify(answers)),
          (e) => console.log('TOUCHED with a failure ' + e));
  return null;
});
)JS");
  HostProcess::Options options;
  options.home = home.path();
  HostProcess host(dir.path(), options);
  ASSERT_TRUE(host.waitForLine("TOUCHED", 60)) << host.transcript();
  EXPECT_TRUE(host.hasLine("TOUCHED [null,false,")) << host.transcript();
  for (const auto& name : leftovers) EXPECT_FALSE(std::filesystem::exists(name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(name)) << name;
}

TEST(DurableFilesE2E, ALibraryFolderThatIsAFileIsNamedAsNotAFolder) {
  TempDir dir, home;
  const std::string library = home.file(".local/share/marquell");
  writeFile(library, "a file where the Library folder belongs");
  mqtest::makeBundle(dir.path(), "console.log('RAN');");
  HostProcess::Options options;
  options.home = home.path();
  HostProcess host(dir.path(), options);
  auto status = host.waitForExit(60);
  ASSERT_TRUE(status.has_value()) << host.transcript();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << host.transcript();
  EXPECT_TRUE(host.hasLine("marquell: " + library + " is not a folder")) << host.transcript();
  EXPECT_FALSE(host.hasLine("RAN")) << host.transcript();
  std::ifstream in(library);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a file where the Library folder belongs");
}
