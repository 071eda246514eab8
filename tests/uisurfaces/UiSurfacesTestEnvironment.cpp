// Points user defaults and the Library folder of this test binary at a
// temporary folder, so status-item places never touch the user's own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/foundation/UserDefaults.h"

namespace {

class UiSurfacesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) / ("uisurfaces-home-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    foundation::UserDefaults::standard().reload();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

 private:
  std::filesystem::path dir_;
};

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new UiSurfacesEnvironment);

}  // namespace
