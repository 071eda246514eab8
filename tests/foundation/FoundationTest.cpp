/*
 * Exercises several foundation services against real files, environment variables and the system
 * log: ISO 8601 formatting, notification routing, the user defaults store, UTF-8 validation,
 * folder creation and leftover temporary file cleanup. The user defaults tests point
 * XDG_CONFIG_HOME at a temporary folder and call reload() on the instance UserDefaults::standard()
 * returns, so it reads from there. They then inspect that folder's files and the captured log
 * lines. Tests that capture the log turn off mirroring to stderr while the captured calls run and
 * turn it back on afterwards.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>

#include "support/ScopedFileSizeLimit.h"

#include "platform/foundation/Iso8601.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Utf8.h"
#include "support/HostProcess.h"

using namespace foundation;

TEST(Iso8601, UtcWithMilliseconds) {
  using namespace std::chrono;
  // The expected text pins both the conversion from seconds to calendar fields and the three-digit
  // milliseconds; the epoch case checks zero padding down to .000.
  system_clock::time_point t{seconds(1714566896) + milliseconds(789)};
  EXPECT_EQ(iso8601UtcMillis(t), "2024-05-01T12:34:56.789Z");
  EXPECT_EQ(iso8601UtcMillis(system_clock::time_point{seconds(0)}), "1970-01-01T00:00:00.000Z");
}

TEST(NotificationCenter, MatchesNameAndSenderAndRemovesByOwner) {
  NotificationCenter center;
  int a = 0, b = 0, any = 0;
  int owner1 = 0, owner2 = 0, sender = 0;
  center.addObserver(&owner1, "A", nullptr, [&](const Notification&) { ++a; });
  // This observer fires only when a post carries this same sender pointer, so b ends at 5, not 10.
  center.addObserver(&owner2, "B", &sender, [&](const Notification& n) { b += n.userInfo["n"].asInt(); });
  center.addObserver(&owner2, "", nullptr, [&](const Notification&) { ++any; });
  center.post("A");
  center.post("B", nullptr, Value::object({{"n", 5}}));    // wrong sender
  center.post("B", &sender, Value::object({{"n", 5}}));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 5);
  // The empty-name observer sees all three posts, including the one whose sender the B observer
  // rejected, so an empty name and a null sender match anything.
  EXPECT_EQ(any, 3);
  // Removing by owner drops both observers registered under owner2, leaving only the A observer,
  // which the following B post does not reach.
  center.removeObserver(&owner2);
  center.post("B", &sender);
  EXPECT_EQ(any, 3);
  EXPECT_EQ(center.observerCount(), 1u);
}

TEST(UserDefaults, PersistsTheApplicationDomainAndReadsTheGlobalOne) {
  mqtest::TempDir dir;
  // The previous XDG_CONFIG_HOME is saved so it can be restored at the end, or unset if it was
  // absent.
  const char* saved = getenv("XDG_CONFIG_HOME");
  std::string savedValue = saved ? saved : "";
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  createDirectories(dir.path() + "/marquell");
  // The global file sits beside the application's own file in the config folder; its G value of 1
  // is what shows through once the application's value is removed.
  writeFileAtomically(dir.path() + "/marquell/global.json", R"({"AppleActionOnDoubleClick":"Minimize","G":1})");

  auto& defaults = UserDefaults::standard();
  defaults.reload();
  EXPECT_EQ(defaults.stringForKey("AppleActionOnDoubleClick"), "Minimize");
  defaults.set("AppleShowScrollBars", "WhenScrolling");
  defaults.set("G", 2);  // the application's own value hides the global one
  EXPECT_EQ(defaults.integerForKey("G"), 2);
  // Reloading from disk shows that set() saved both keys to the file rather than only holding them
  // in memory.
  defaults.reload();
  EXPECT_EQ(defaults.stringForKey("AppleShowScrollBars"), "WhenScrolling");
  EXPECT_EQ(defaults.integerForKey("G"), 2);
  defaults.remove("G");
  // Removing the application's G uncovers the global value again.
  EXPECT_EQ(defaults.integerForKey("G"), 1);
  EXPECT_FALSE(defaults.hasObjectForKey("nothing"));

  if (saved) setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
  // Reloading after restoring the variable keeps later tests from seeing this test's temporary
  // folder.
  defaults.reload();
}

namespace {

// Points the defaults store at a fresh folder for one test and back after.
class DefaultsFolder {
 public:
  DefaultsFolder() {
    UserDefaults::standard();  // made first, so that only the test's reload() reads the new folder
    if (const char* saved = getenv("XDG_CONFIG_HOME")) saved_ = saved;
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
    // The application subfolder must exist before tests write defaults.json into it.
    createDirectories(folder());
  }
  // Restores the variable and reloads in the body, so the store points back at the original folder
  // before the temporary folder is deleted with dir_, whose destructor runs after this body.
  ~DefaultsFolder() {
    if (saved_) setenv("XDG_CONFIG_HOME", saved_->c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
    UserDefaults::standard().reload();
  }
  std::string folder() const { return dir_.path() + "/marquell"; }
  std::string file() const { return folder() + "/defaults.json"; }
  // Sorted file names of the folder, so tests can compare against fixed lists; a set-aside file
  // sorts after defaults.json because that name is its prefix.
  std::vector<std::string> names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  mqtest::TempDir dir_;
  std::optional<std::string> saved_;
};

}  // namespace

TEST(UserDefaults, AFileThatDoesNotParseIsSetAsideBeforeTheFirstWrite) {
  DefaultsFolder folder;
  // The JSON is cut off inside a string, so the parse fails and none of its keys are loaded.
  const std::string truncated = R"({"AppleShowScrollBars":"Always","Signature":"Best reg)";
  writeFileAtomically(folder.file(), truncated);
  SystemLogCapture log;
  setSystemLogToStderr(false);
  auto& defaults = UserDefaults::standard();
  defaults.reload();
  EXPECT_FALSE(defaults.hasObjectForKey("AppleShowScrollBars"));
  // Two writes check that the damaged file is set aside only once, before the first write, and
  // that the rewritten file holds only the new keys.
  defaults.set("NewKey", "new");
  defaults.set("Other", 2);

  auto names = folder.names();
  ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
  EXPECT_EQ(names[0], "defaults.json");
  // The set-aside name is the file name plus .unreadable- and a UTC timestamp written as date, T,
  // time and Z.
  EXPECT_TRUE(std::regex_match(names[1], std::regex(R"(defaults\.json\.unreadable-\d{8}T\d{6}Z)"))) << names[1];
  EXPECT_EQ(readFile(folder.folder() + "/" + names[1]), truncated);
  EXPECT_EQ(readFile(folder.file()), R"({"NewKey":"new","Other":2})");
  EXPECT_TRUE(log.contains("[UserDefaults] " + folder.file() + " cannot be parsed; kept as " + folder.folder() + "/" +
                           names[1]));

  // A second damaged file never takes the place of the first one set aside,
  // even within the same second.
  writeFileAtomically(folder.file(), "[1,2]");
  // The array is valid JSON but not an object, and it is still treated as damaged and set aside.
  defaults.reload();
  defaults.set("Again", true);
  names = folder.names();
  // Three names means a second, distinct set-aside file sits beside the first, so two set-asides
  // in the same second still get different names.
  ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
  EXPECT_EQ(readFile(folder.file()), R"({"Again":true})");
  setSystemLogToStderr(true);
}

TEST(UserDefaults, AFileThatCannotBeReadIsNeverWritten) {
  // Root reads any file whatever its mode, so the rows are things no one reads as a file.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* why;
  } cases[] = {
      {"FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
      {"folder", [](const std::string& path) { ASSERT_TRUE(createDirectories(path)); }, "not a regular file"},
      {"symbolic link loop", [](const std::string& path) { ASSERT_EQ(symlink("defaults.json", path.c_str()), 0); },
       "Too many levels of symbolic links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DefaultsFolder folder;
    // Each row puts something at the defaults path that exists but cannot be read as a regular
    // file; the link points at its own name, so following it loops.
    c.make(folder.file());
    struct stat before {};
    ASSERT_EQ(lstat(folder.file().c_str(), &before), 0);
    SystemLogCapture log;
    setSystemLogToStderr(false);
    auto& defaults = UserDefaults::standard();
    defaults.reload();
    // Set, remove and set again would each normally save; the single [UserDefaults] line expected
    // below shows that none of them writes or logs again.
    defaults.set("Kept", "in memory");
    defaults.remove("Kept");
    defaults.set("Kept", "in memory");
    setSystemLogToStderr(true);

    EXPECT_EQ(defaults.stringForKey("Kept"), "in memory");
    struct stat after {};
    ASSERT_EQ(lstat(folder.file().c_str(), &after), 0);
    // The same inode and mode prove the object at the path was neither replaced nor changed, and
    // the listing shows no temporary or set-aside file beside it.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"defaults.json"});
    auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("[UserDefaults]") != std::string::npos; }),
              1)
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(log.contains("[UserDefaults] " + folder.file() + " cannot be read (" + c.why +
                             "); changes are kept in memory and not saved"));
  }
}

TEST(SystemLog, CaptureSeesLines) {
  SystemLogCapture capture;
  setSystemLogToStderr(false);
  // The captured line must hold the formatted value 42, not the format text.
  systemLogf("[tag] value=%d", 42);
  setSystemLogToStderr(true);
  EXPECT_TRUE(capture.contains("[tag] value=42"));
}

// Each invalid row breaks a different rule of strict UTF-8: overlong forms, a surrogate, a value
// past U+10FFFF, a truncated sequence, a byte that never starts a character and a lone
// continuation byte.
TEST(Utf8, StrictValidation) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"", true}, {"plain ascii text, longer than eight bytes", true}, {"é€😀", true},
      {"\xC0\xAF", false},              // overlong
      {"\xE0\x80\xAF", false},          // overlong, three bytes
      {"\xED\xA0\x80", false},          // a surrogate
      {"\xF4\x90\x80\x80", false},      // past U+10FFFF
      {"abcdefgh\xE2\x82", false},      // cut short after the fast path
      {"\xFF", false}, {"\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.text;
}

namespace {


// The same sorted listing as DefaultsFolder::names, for any folder.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(Paths, OnlyTheTemporaryFilesOfEndedWritersOfThatFileAreRemoved) {
  mqtest::TempDir dir;
  // ended is the id of a process that has exited, and the current process's id belongs to one
  // still running; only temporary names carrying the exited id may be removed.
  const pid_t ended = mqtest::endedProcess();
  ASSERT_GT(ended, 0);
  const std::string dead = std::to_string(ended), alive = std::to_string(getpid());
  const std::string outside = dir.file("outside.txt");
  ASSERT_TRUE(writeFileAtomically(outside, "not ours to remove"));
  ASSERT_TRUE(createDirectories(dir.file("store")));
  auto in = [&](const std::string& name) { return dir.file("store/" + name); };
  auto file = [](const std::string& path) { ASSERT_TRUE(writeFileAtomically(path, "part of a write")); };
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
    bool removed;
  } cases[] = {
      {"defaults.json.tmp-" + dead + "-123456789", file, true},
      {"defaults.json.tmp-" + dead + "-7", file, true},
      {"defaults.json", file, false},
      {"defaults.json.tmp-" + alive + "-1", file, false},  // a writer that still runs
      {"defaults.json.tmp-" + dead + "-12x", file, false},
      {"defaults.json.tmp-" + dead + "-", file, false},
      {"defaults.json.tmp-" + dead, file, false},
      {"defaults.json.tmp-x" + dead + "-1", file, false},
      {"defaults.json.unreadable-20261217T103000Z", file, false},
      {"other.json.tmp-" + dead + "-1", file, false},  // another file's writer
      {"xdefaults.json.tmp-" + dead + "-1", file, false},
      {"defaults.json.tmp-" + dead + "-2",
       [&](const std::string& path) { ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0); }, false},
      {"defaults.json.tmp-" + dead + "-3", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       false},
      {"defaults.json.tmp-" + dead + "-4", [](const std::string& path) { ASSERT_TRUE(createDirectories(path)); },
       false},
  };
  // Kept names are sorted to match namesIn's sorted listing.
  std::vector<std::string> kept;
  for (const auto& c : cases) {
    c.make(in(c.name));
    if (!c.removed) kept.push_back(c.name);
  }
  std::sort(kept.begin(), kept.end());

  // By the rows, only regular files named exactly defaults.json.tmp-, the exited id, a dash and a
  // nonempty all-digit suffix are removed; a link, FIFO or folder with such a name stays.
  removeLeftoverTemporaryFiles(in("defaults.json"));
  EXPECT_EQ(namesIn(dir.file("store")), kept);
  // The link row's target outside the store is untouched, so removal does not follow links.
  EXPECT_EQ(readFile(outside), "not ours to remove");
  // A folder that is not there, or a path without a folder part, is no fault.
  removeLeftoverTemporaryFiles(dir.file("missing/defaults.json"));
}

TEST(Paths, AFolderThatCannotBeMadeSaysWhy) {
  mqtest::TempDir dir;
  ASSERT_TRUE(writeFileAtomically(dir.file("file"), "a file where a folder belongs"));
  struct Case {
    const char* name;
    std::string path;
    int error;
  } cases[] = {
      {"a file at the path", dir.file("file"), ENOTDIR},
      {"a file at a parent", dir.file("file/marquell/Keychains"), ENOTDIR},
      {"a link loop", dir.file("loop/marquell"), ELOOP},
  };
  // The link named loop points at itself, so creating anything under it fails with ELOOP.
  ASSERT_EQ(symlink("loop", dir.file("loop").c_str()), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // errno is cleared first so the check sees the value createDirectories leaves, not one from an
    // earlier call.
    errno = 0;
    EXPECT_FALSE(createDirectories(c.path));
    EXPECT_EQ(errno, c.error) << std::strerror(errno);
  }
  EXPECT_TRUE(createDirectories(dir.file("a/b/c")));
  // A second call on folders that already exist still reports success.
  EXPECT_TRUE(createDirectories(dir.file("a/b/c")));
}

TEST(UserDefaults, AWriteThatFailsIsLoggedOnceWithTheFileAndTheReasonButNotTheValue) {
  DefaultsFolder folder;
  auto& defaults = UserDefaults::standard();
  defaults.reload();
  SystemLogCapture log;
  setSystemLogToStderr(false);
  {
    // Past the cap as on a full disk: every write fails alike.
    mqtest::ScopedFileSizeLimit disk(0);
    // With the size limit at zero every save fails; two set() calls give two failures, but the
    // single expected log line shows that later failures in a run are not logged.
    defaults.set("Signature", "hunter2-signature");
    defaults.set("Other", "second-value");
  }
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
  // The message carries the path and the strerror text of EFBIG, the error a write over the size
  // limit is expected to get here.
  EXPECT_EQ(lines[0], "[UserDefaults] " + folder.file() + " could not be written (" + std::strerror(EFBIG) +
                          "); changes are kept in memory");
  EXPECT_EQ(defaults.stringForKey("Signature"), "hunter2-signature");
  EXPECT_EQ(folder.names(), std::vector<std::string>{}) << "no temporary file is left";

  // A write that succeeds ends the run of failures; the next failure is logged again.
  defaults.set("Third", 3);
  // The successful write saves all three keys, including the two set while writes failed, in the
  // order they were set.
  EXPECT_EQ(readFile(folder.file()), R"({"Signature":"hunter2-signature","Other":"second-value","Third":3})");
  {
    mqtest::ScopedFileSizeLimit disk(0);
    defaults.set("Fourth", 4);
  }
  setSystemLogToStderr(true);
  // The failure after a success is logged again, for two lines in all.
  EXPECT_EQ(log.lines().size(), 2u) << ::testing::PrintToString(log.lines());
  for (const auto& line : log.lines()) {
    // Neither the set values nor the key Signature may appear in any logged line.
    for (const char* value : {"hunter2", "second-value", "Signature"}) EXPECT_EQ(line.find(value), std::string::npos);
  }
}

TEST(UserDefaults, AStartRemovesTheTemporaryFilesOfWritesAKilledRunLeft) {
  DefaultsFolder folder;
  const pid_t ended = mqtest::endedProcess();
  ASSERT_GT(ended, 0);
  // The leftover follows the tmp-, process id, dash and number pattern with the id of an exited
  // process, so reload() is expected to delete it and keep the real file.
  const std::string leftover = folder.file() + ".tmp-" + std::to_string(ended) + "-42";
  ASSERT_TRUE(writeFileAtomically(leftover, R"({"Half":)"));
  ASSERT_TRUE(writeFileAtomically(folder.file(), R"({"Kept":1})"));
  auto& defaults = UserDefaults::standard();
  defaults.reload();
  // Only defaults.json remains and its value still loads, so cleanup did not disturb the file it
  // guards.
  EXPECT_EQ(folder.names(), std::vector<std::string>{"defaults.json"});
  EXPECT_EQ(defaults.integerForKey("Kept"), 1);
}
