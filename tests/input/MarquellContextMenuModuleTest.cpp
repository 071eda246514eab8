// The input module: its monitors come and go with JavaScript's listening,
// mouse, modifier and navigation-button events reach JavaScript with their
// bodies, the shell's entry points act on the newest live instance, and
// bound chords survive the monitors' removal.
#include "MarquellContextMenuModule.h"

#include <gtest/gtest.h>

#include <thread>

#include "InputTestFixture.h"
#include "platform/ui/EventMonitor.h"
#include "reactnative/RCTModuleRegistry.h"

namespace {

using inputtest::InputTest;
using Lines = std::vector<std::string>;
using ui::EventMonitor;
using ui::EventType;

using ContextMenuModuleTest = InputTest;

TEST_F(ContextMenuModuleTest, MonitorsFollowListeningAndInstallOnlyOnce) {
  EXPECT_EQ(EventMonitor::localMonitorCount(), 9u);
  // The fixture starts with the module listening and nine local monitors in place, so a second
  // installMonitor call must leave the count at nine rather than add another set.
  module->installMonitor();
  EXPECT_EQ(EventMonitor::localMonitorCount(), 9u);

  // Dropping every listener takes all nine monitors down, and monitorsInstalled turns false along
  // with the count.
  stopListening();
  EXPECT_EQ(EventMonitor::localMonitorCount(), 0u);
  EXPECT_FALSE(module->monitorsInstalled());
  // removeMonitor with nothing installed must be a no-op that leaves the count at zero.
  module->removeMonitor();
  EXPECT_EQ(EventMonitor::localMonitorCount(), 0u);

  // Chords bound while nothing listens still hold after the monitors return.
  bind({"alt+x"});
  // listen brings back all nine monitors without rebinding, so the chord bound while nothing
  // listened must still be in force.
  listen();
  EXPECT_EQ(EventMonitor::localMonitorCount(), 9u);
  // The option-x press is consumed (send returns false). A bound chord reports all four modifiers,
  // so the body has the alt and ctrl fields that the three-field fixed shortcuts lack.
  EXPECT_FALSE(send(key(7, "≈", ui::ModifierFlagOption, "x")));
  EXPECT_EQ(take(), Lines{R"(onKeyShortcut {"key":"x","cmd":false,"shift":false,"alt":true,"ctrl":false})"});
}

TEST_F(ContextMenuModuleTest, AQuickStartAndStopEndsWithNothingInstalled) {
  stopListening();
  module->addListener("onRightClick");
  module->removeListeners(1);
  module->addListener("onRightClick");
  module->removeListeners(1);
  // The main loop is drained so that any deferred install or removal from the two add/remove pairs
  // has run before counting.
  dispatch::MainLoop::runUntilIdle();
  EXPECT_EQ(EventMonitor::localMonitorCount(), 0u);
}

// Each reported point is in content coordinates with y flipped against the 300-point height.
// Worked through: window y 20 gives 300 - 20 = 280, y 299.5 gives 0.5, and y 310 gives -10. Points
// outside the view are not clamped.
TEST_F(ContextMenuModuleTest, MouseEventsReportContentPointsAndGoOn) {
  // The content view is 400 x 300: y counts from its top.
  struct Case {
    EventType type;
    ui::Point p;
    const char* expected;
  } cases[] = {
      {EventType::RightMouseUp, {10, 20}, R"(onRightClick {"x":10,"y":280})"},
      {EventType::LeftMouseDragged, {0.5, 299.5}, R"(onMouseDragged {"x":0.5,"y":0.5})"},
      {EventType::LeftMouseUp, {399, 310}, R"(onLeftMouseUp {"x":399,"y":-10})"},
  };
  for (const auto& c : cases) {
    // Every case is passed on to the window as well as reported; the expected line is streamed so
    // that a failure names its case.
    EXPECT_TRUE(send(mouse(c.type, c.p))) << c.expected;
    EXPECT_EQ(take(), Lines{c.expected});
  }
  // Pressing the right button alone reports nothing.
  EXPECT_TRUE(send(mouse(EventType::RightMouseDown, {10, 20})));
  // Only the release emits onRightClick; the press is passed on and queues nothing.
  EXPECT_TRUE(take().empty());
}

TEST_F(ContextMenuModuleTest, MouseEventsWithoutWindowOrContentView) {
  auto windowless = ui::Event::mouseEvent(EventType::RightMouseUp, nullptr, {5, 5});
  EXPECT_FALSE(send(windowless));  // no window to reach
  EXPECT_TRUE(take().empty());

  // With no content view the flip uses a height of zero: window y 40 becomes 0 - 40 = -40, and x 7
  // passes unchanged.
  window->setContentView(nullptr);
  send(mouse(EventType::LeftMouseUp, {7, 40}));
  EXPECT_EQ(take(), Lines{R"(onLeftMouseUp {"x":7,"y":-40})"});
}

// Only shift, option, control and command appear in the body, as 0 or 1. Caps lock and function
// bits are dropped, as rows three and four show, and combined flags map bit by bit.
TEST_F(ContextMenuModuleTest, FlagsChangesReportTheFourModifiersAsNumbers) {
  struct Case {
    uint64_t flags;
    const char* expected;
  } cases[] = {
      {ui::ModifierFlagShift, R"({"shift":1,"option":0,"control":0,"command":0})"},
      {0, R"({"shift":0,"option":0,"control":0,"command":0})"},
      {ui::ModifierFlagCapsLock | ui::ModifierFlagCommand, R"({"shift":0,"option":0,"control":0,"command":1})"},
      {ui::ModifierFlagOption | ui::ModifierFlagControl | ui::ModifierFlagFunction,
       R"({"shift":0,"option":1,"control":1,"command":0})"},
  };
  for (const auto& c : cases) {
    ui::Event::Fields f;
    f.type = EventType::FlagsChanged;
    f.modifierFlags = c.flags;  // no window needed
    // Modifier changes are consumed even though they carry no window.
    EXPECT_FALSE(send(ui::Event::create(f)));
    EXPECT_EQ(take(), Lines{std::string("onFlagsChanged ") + c.expected});
  }
}

// Other-button presses 3 and 4 are consumed and named back and forward. Buttons 2 and 5 pass
// through and emit nothing.
TEST_F(ContextMenuModuleTest, BackAndForwardButtonsAreTakenOthersPass) {
  struct Case {
    int button;
    bool delivered;
    Lines expected;
  } cases[] = {
      {3, false, {R"(onMouseNav {"button":"back"})"}},
      {4, false, {R"(onMouseNav {"button":"forward"})"}},
      {2, true, {}},
      {5, true, {}},
  };
  for (const auto& c : cases) {
    // The button number is streamed so that a failing row can be identified.
    EXPECT_EQ(send(mouse(EventType::OtherMouseDown, {1, 1}, c.button)), c.delivered) << c.button;
    EXPECT_EQ(take(), c.expected) << c.button;
  }
}

// The static entry points reach the module through sharedInstance. The fixture's module is the
// only live one here, so its sink gets all five events in call order. The keyboard shortcut from
// an entry point carries only cmd and shift, not alt or ctrl.
TEST_F(ContextMenuModuleTest, EntryPointsSendThroughTheNewestLiveInstance) {
  MarquellContextMenuModule::dispatchShortcutWithKey("n", true, false);
  MarquellContextMenuModule::dispatchOpenSettings();
  MarquellContextMenuModule::dispatchOpenAddAccount();
  MarquellContextMenuModule::dispatchWindowHiddenToTray();
  MarquellContextMenuModule::dispatchCheckForUpdates();
  EXPECT_EQ(take(), (Lines{R"(onKeyShortcut {"key":"n","cmd":true,"shift":false})", "onOpenSettings {}",
                           "onOpenAddAccount {}", "onWindowHiddenToTray {}", "onCheckForUpdates {}"}));

  // Creating a second module makes it the target of the entry points. The fixture's sink then gets
  // nothing, and the newer sink records the one dispatch.
  auto newerSink = std::make_shared<mqtest::RecordingEventSink>();
  auto newer = MarquellContextMenuModule::create();
  newer->setEventSink(newerSink);
  newer->addListener("onOpenSettings");
  MarquellContextMenuModule::dispatchOpenSettings();
  EXPECT_TRUE(take().empty());
  EXPECT_EQ(newerSink->lines(), Lines{"onOpenSettings {}"});

  // With no instance left nothing happens, and nothing is kept for later.
  newer.reset();
  module.reset();
  // The loop is drained so that any teardown queued by the two resets runs before the last
  // dispatch.
  dispatch::MainLoop::runUntilIdle();
  MarquellContextMenuModule::dispatchOpenSettings();
  // With both modules destroyed sharedInstance is null, so the dispatch has no target.
  EXPECT_EQ(MarquellContextMenuModule::sharedInstance(), nullptr);
  // The newer sink still holds one line: the dispatch made after destruction was dropped, not
  // replayed into an old sink.
  EXPECT_EQ(newerSink->lines().size(), 1u);
}

TEST_F(ContextMenuModuleTest, WithoutListenersTheEntryPointsSendNothing) {
  // The module still exists, but with no listener the entry point drops the event instead of
  // sending it.
  stopListening();
  MarquellContextMenuModule::dispatchOpenAddAccount();
  EXPECT_TRUE(take().empty());
}

TEST_F(ContextMenuModuleTest, DestructionRemovesTheMonitorsOnTheMainThread) {
  // Releasing the last reference on the main thread removes the monitors at once.
  module.reset();
  EXPECT_EQ(EventMonitor::localMonitorCount(), 0u);

  // A fresh instance is wired to the fixture's sink and set listening, so there are again nine
  // monitors to remove.
  module = MarquellContextMenuModule::create();
  module->setEventSink(sink);
  listen();
  ASSERT_EQ(EventMonitor::localMonitorCount(), 9u);
  // The last reference goes on another thread: removal waits for the main queue.
  std::thread([m = std::move(module)]() mutable { m.reset(); }).join();
  // The count is still nine right after the other thread joins. Removal was therefore posted to
  // the main queue and not done on the releasing thread.
  EXPECT_EQ(EventMonitor::localMonitorCount(), 9u);
  // In the gap before removal, the gone module's right-click handler passes the event on and
  // reports nothing.
  EXPECT_TRUE(send(mouse(EventType::RightMouseUp, {1, 1})));
  dispatch::MainLoop::runUntilIdle();
  // Draining the main loop runs the posted removal.
  EXPECT_EQ(EventMonitor::localMonitorCount(), 0u);
  EXPECT_TRUE(take().empty());
}

TEST_F(ContextMenuModuleTest, HandlersOfAGoneModuleLetEverythingPass) {
  // Monitors outlive the module only in the window between its last
  // reference and their removal; a handler called then passes the event.
  stopListening();
  // A second instance is created after the fixture stopped listening. A single onMouseNav listener
  // is enough to install all nine monitors once the loop drains.
  auto other = MarquellContextMenuModule::create();
  other->setEventSink(sink);
  other->addListener("onMouseNav");
  dispatch::MainLoop::runUntilIdle();
  ASSERT_EQ(EventMonitor::localMonitorCount(), 9u);
  std::thread([m = std::move(other)]() mutable { m.reset(); }).join();
  EXPECT_EQ(EventMonitor::localMonitorCount(), 9u);  // removal waits for the main queue
  // A back-button press, a delete key and a right click, which a live module would consume or
  // report, all pass through and emit nothing.
  EXPECT_TRUE(send(mouse(EventType::OtherMouseDown, {1, 1}, 3)));
  EXPECT_TRUE(send(key(51, "\x7f")));
  EXPECT_TRUE(send(mouse(EventType::RightMouseUp, {1, 1})));
  EXPECT_TRUE(take().empty());
}

TEST_F(ContextMenuModuleTest, BoundChordsSkipNonStringsCollapseDuplicatesAndNullClears) {
  // Non-strings (the number and the null) are skipped and the repeated "ctrl+k" counts once. Each
  // of the two distinct chords therefore yields exactly one event.
  bind({"ctrl+k", "ctrl+k", 5, foundation::Value::null(), "alt+q"});
  EXPECT_FALSE(send(key(40, "\x0b", ui::ModifierFlagControl, "k")));
  EXPECT_FALSE(send(key(12, "œ", ui::ModifierFlagOption, "q")));
  EXPECT_EQ(take().size(), 2u);

  // Passing nullopt clears every chord. The clear only shows after the loop drains, so it takes
  // effect on the main queue.
  module->setBoundChords(std::nullopt);
  dispatch::MainLoop::runUntilIdle();
  // With the chords cleared, control-k passes through.
  EXPECT_TRUE(send(key(40, "\x0b", ui::ModifierFlagControl, "k")));
  EXPECT_TRUE(take().empty());
}

// The host finds the module class by name. It needs main-queue setup, emits events, and exposes
// setBoundChords as a plain, non-promise method.
TEST(ContextMenuModuleRegistration, TheHostKnowsTheModuleAndItsOneMethod) {
  auto sink = std::make_shared<mqtest::RecordingEventSink>();
  rn::RCTModuleRegistry registry(sink);
  const rn::RCTModuleClass* cls = rn::RCTFindModuleClass("MarquellContextMenuModule");
  ASSERT_NE(cls, nullptr);
  EXPECT_TRUE(cls->requiresMainQueueSetup);
  EXPECT_TRUE(cls->isEventEmitter);
  ASSERT_NE(cls->method("setBoundChords"), nullptr);
  EXPECT_FALSE(cls->method("setBoundChords")->isPromise);
  // A number is not an array of chords; null is.
  EXPECT_TRUE(registry.invoke("MarquellContextMenuModule", "setBoundChords", {foundation::Value(3)}).has_value());
  EXPECT_FALSE(registry.invoke("MarquellContextMenuModule", "setBoundChords", {foundation::Value::null()}).has_value());

  // The module the registry creates is the same object the static entry points use, so it becomes
  // the newest live instance.
  auto made = registry.moduleForName("MarquellContextMenuModule");
  EXPECT_EQ(made, MarquellContextMenuModule::sharedInstance());
  // supportedEvents lists all fourteen names in this fixed order, including the four entry-point
  // events and the swipe trace.
  auto events = std::static_pointer_cast<MarquellContextMenuModule>(made)->supportedEvents();
  EXPECT_EQ(events, (std::vector<std::string>{"onRightClick", "onMouseDragged", "onLeftMouseUp", "onDeleteKey",
                                              "onArrowKey", "onFlagsChanged", "onKeyShortcut", "onScrollWheel",
                                              "onSwipeTrace", "onMouseNav", "onOpenSettings", "onOpenAddAccount",
                                              "onWindowHiddenToTray", "onCheckForUpdates"}));
  // The registry is invalidated and the loop drained so that the module's teardown finishes inside
  // the test.
  registry.invalidate();
  dispatch::MainLoop::runUntilIdle();
}

}  // namespace
