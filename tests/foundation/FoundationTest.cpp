#include <gtest/gtest.h>
#include <stdlib.h>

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
  system_clock::time_point t{seconds(1714566896) + milliseconds(789)};
  EXPECT_EQ(iso8601UtcMillis(t), "2024-05-01T12:34:56.789Z");
  EXPECT_EQ(iso8601UtcMillis(system_clock::time_point{seconds(0)}), "1970-01-01T00:00:00.000Z");
}

TEST(NotificationCenter, MatchesNameAndSenderAndRemovesByOwner) {
  NotificationCenter center;
  int a = 0, b = 0, any = 0;
  int owner1 = 0, owner2 = 0, sender = 0;
  center.addObserver(&owner1, "A", nullptr, [&](const Notification&) { ++a; });
  center.addObserver(&owner2, "B", &sender, [&](const Notification& n) { b += n.userInfo["n"].asInt(); });
  center.addObserver(&owner2, "", nullptr, [&](const Notification&) { ++any; });
  center.post("A");
  center.post("B", nullptr, Value::object({{"n", 5}}));    // wrong sender
  center.post("B", &sender, Value::object({{"n", 5}}));
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 5);
  EXPECT_EQ(any, 3);
  center.removeObserver(&owner2);
  center.post("B", &sender);
  EXPECT_EQ(any, 3);
  EXPECT_EQ(center.observerCount(), 1u);
}

TEST(UserDefaults, PersistsTheApplicationDomainAndReadsTheGlobalOne) {
  mqtest::TempDir dir;
  const char* saved = getenv("XDG_CONFIG_HOME");
  std::string savedValue = saved ? saved : "";
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  createDirectories(dir.path() + "/marquell");
  writeFileAtomically(dir.path() + "/marquell/global.json", R"({"AppleActionOnDoubleClick":"Minimize","G":1})");

  auto& defaults = UserDefaults::standard();
  defaults.reload();
  EXPECT_EQ(defaults.stringForKey("AppleActionOnDoubleClick"), "Minimize");
  defaults.set("AppleShowScrollBars", "WhenScrolling");
  defaults.set("G", 2);  // the application's own value hides the global one
  EXPECT_EQ(defaults.integerForKey("G"), 2);
  defaults.reload();
  EXPECT_EQ(defaults.stringForKey("AppleShowScrollBars"), "WhenScrolling");
  EXPECT_EQ(defaults.integerForKey("G"), 2);
  defaults.remove("G");
  EXPECT_EQ(defaults.integerForKey("G"), 1);
  EXPECT_FALSE(defaults.hasObjectForKey("nothing"));

  if (saved) setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
  defaults.reload();
}

TEST(SystemLog, CaptureSeesLines) {
  SystemLogCapture capture;
  setSystemLogToStderr(false);
  systemLogf("[tag] value=%d", 42);
  setSystemLogToStderr(true);
  EXPECT_TRUE(capture.contains("[tag] value=42"));
}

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
