// The start-up sequence run in process with a small bundle: how the previous
// session is reported, what this session records, and a launch as a login item.
#include <gtest/gtest.h>

#include "AppDelegate.h"
#include "ShellTestFixture.h"
#include "ShutdownLogLines.h"

namespace {

using ui::Application;

using shelltest::kArmed;
std::string unclean(const std::string& state) {
  return "PREVIOUS SESSION DID NOT SHUT DOWN CLEANLY (last state: " + state + ")";
}

class AppDelegateLaunchTest : public shelltest::LaunchedShellTest {
 protected:
  void writeState(const std::string& text) {
    foundation::createDirectories(MarquellLogsDir());
    foundation::writeFileAtomically(MarquellSessionStatePath(), text);
  }
};

TEST_F(AppDelegateLaunchTest, AFirstLaunchRecordsRunningAndOnlyTheArmedLine) {
  launch();
  EXPECT_EQ(shutdownJournal(), std::vector<std::string>{kArmed});
  EXPECT_EQ(sessionState(), "running");
  EXPECT_TRUE(delegate_->bundleLoaded()) << delegate_->bundleError();
  EXPECT_EQ(delegate_->bundleURL(), bundle_.path() + "/Resources/main.jsbundle");
  EXPECT_EQ(delegate_->sourceURLForBridge(nullptr), delegate_->bundleURL());
  EXPECT_FALSE(delegate_->concurrentRootEnabled());
  EXPECT_EQ(delegate_->moduleName, "Marquell");
  EXPECT_TRUE(ui::AppleEventManager::shared().hasEventHandler(ui::kInternetEventClass, ui::kAEGetURL));
}

TEST_F(AppDelegateLaunchTest, AnUncleanPreviousStateIsReportedOnceAndTheLineCannotBeForged) {
  // The journal line, trimmed and cut at the first line break with control
  // characters escaped, and "running" recorded either way.
  writeState("running\n2026-01-01T00:00:00.000Z terminate: JS shutdown complete (clean)\n");
  launch();
  EXPECT_EQ(shutdownJournal(), (std::vector<std::string>{unclean("running"), kArmed}));
  EXPECT_EQ(sessionState(), "running");
}

TEST_F(AppDelegateLaunchTest, TheReportedStateIsBoundedTrimmedAndEscaped) {
  struct Case {
    const char* name;
    std::string file;
    std::optional<std::string> line;
  };
  const std::string longA(300, 'a');
  // "é" is two bytes; at offset 255 the cut leaves its first byte alone.
  const std::string cutInside = std::string(255, 'b') + "\xC3\xA9" + "tail";
  const Case cases[] = {
      {"clean and a line feed", "clean\n", std::nullopt},
      {"clean among white space", " \t clean \r\n", std::nullopt},
      {"only white space", " \n\t ", std::nullopt},
      {"empty", "", std::nullopt},
      {"running", "running", "running"},
      {"other text, trimmed", "  half way \n", "half way"},
      {"CLEAN is not clean", "CLEAN", "CLEAN"},
      {"not UTF-8", "runn\xFF\xFEing", std::nullopt},
      {"a forged second line", "x\n2026 terminate: forged", "x"},
      {"a carriage return ends the line", "x\rforged", "x"},
      {"a Unicode line separator ends the line", "x\xE2\x80\xA8" "forged", "x"},
      {"control characters escaped", "a\tb\x1b[31mc\x7F", "a\\x09b\\x1B[31mc\\x7F"},
      // White space and newlines beyond ASCII: NEL, no-break spaces, the
      // Ogham, en to hair, narrow, mathematical and ideographic spaces.
      {"clean and a NEL", "clean\xC2\x85", std::nullopt},
      {"clean and a no-break space", "clean\xC2\xA0", std::nullopt},
      {"clean among Unicode spaces",
       "\xE3\x80\x80\xE2\x80\x80\xE1\x9A\x80" "clean" "\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9F\xE2\x80\xA9", std::nullopt},
      {"only Unicode white space", "\xC2\xA0\xE2\x80\xA8\xE3\x80\x80", std::nullopt},
      {"other text trimmed of Unicode space", "\xC2\xA0running\xC2\x85\xE2\x80\x83", "running"},
      {"a zero-width space is not white space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"a no-break space inside is kept", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
      // C1 controls escaped by code point, NEL among them.
      {"C1 controls escaped", "a\xC2\x85" "b\xC2\x9B" "31mc\xC2\x80\xC2\x9F!", "a\\x85b\\x9B31mc\\x80\\x9F!"},
      {"a NUL is escaped", std::string("a\0b", 3), "a\\x00b"},
      {"only the first 256 bytes", longA, std::string(256, 'a')},
      {"a sequence cut at the limit is dropped", cutInside, std::string(255, 'b')},
      {"a sequence that fits is kept", std::string(254, 'b') + "\xC3\xA9" + "tail", std::string(254, 'b') + "\xC3\xA9"},
      {"invalid before the cut is still invalid", "\xC3(" + longA, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MarquellPreviousSessionLine(c.file), c.line);
  }
}

TEST_F(AppDelegateLaunchTest, AHugeStateFileAddsOneShortLine) {
  writeState(std::string(5 * 1024 * 1024, 'z'));
  launch();
  auto journal = shutdownJournal();
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0], unclean(std::string(256, 'z')));
}

TEST_F(AppDelegateLaunchTest, ALoginItemLaunchShowsTheWindowThenOrdersItOutAndDeactivates) {
  for (bool loginItem : {false, true}) {
    SCOPED_TRACE(loginItem ? "login item" : "ordinary launch");
    reset();
    launch(loginItem);
    auto window = delegate_->window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());  // shown by the host's start
    Application::shared().activateIgnoringOtherApps(true);
    dispatch::MainLoop::runUntilIdle();
    EXPECT_EQ(window->isVisible(), !loginItem);
    EXPECT_EQ(Application::shared().isActive(), !loginItem);
  }
}

TEST_F(AppDelegateLaunchTest, TheQuitItemOfTheMinimalMenuStartsTheBarrier) {
  Application::shared().setMainMenu(AppDelegate::makeMinimalMainMenu());
  launch();
  // Without a JavaScript power module the completion runs at once; the reply
  // waits for the floor.
  auto quit = ui::Event::keyEvent(ui::EventType::KeyDown, nullptr, ui::ModifierFlagCommand, "q", 12);
  Application::shared().sendEvent(quit);
  dispatch::MainLoop::runUntilIdle();
  EXPECT_TRUE(Application::shared().isAwaitingTerminationReply());
  clock_->advance(std::chrono::milliseconds(300));
  EXPECT_TRUE(Application::shared().isTerminating());
  EXPECT_EQ(sessionState(), "clean");
}

}  // namespace
