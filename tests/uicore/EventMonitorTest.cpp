// Dispatch of the application's own events: local monitors by mask and in
// installation order, consumption, the main menu's key equivalents, then the
// window's first responder; global monitors see only other applications' events.
#include "platform/ui/EventMonitor.h"

#include <string>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Text.h"
#include "platform/ui/Window.h"
#include "UiTestFixture.h"

using namespace ui;

namespace {

// Logs key downs and mouse downs, marking the point where dispatch reached the first responder.
class RecordingView : public TextView {
 public:
  explicit RecordingView(std::vector<std::string>* log) : log_(log) {}
  void handleKeyDown(const std::shared_ptr<Event>& e) override { log_->push_back("view:" + e->characters()); }
  void mouseDown(const std::shared_ptr<Event>&) override { log_->push_back("view:mouseDown"); }

 private:
  std::vector<std::string>* log_;
};

// Accepts every action, reports it as handled and logs its name.
class RecordingTarget : public ActionTarget {
 public:
  explicit RecordingTarget(std::vector<std::string>* log) : log_(log) {}
  bool performAction(const std::string& action, ActionSender*) override {
    log_->push_back("menu:" + action);
    return true;
  }

 private:
  std::vector<std::string>* log_;
};

class EventDispatchTest : public uitest::UiTest {
 protected:
  // The recording view fills the key window and is its first responder, so any event that no
  // monitor consumes and no menu item matches ends at the view.
  void SetUp() override {
    UiTest::SetUp();
    window = Window::create(Rect(0, 0, 400, 300), WindowStyleMaskTitled);
    view = std::make_shared<RecordingView>(&log);
    view->setFrame(Rect(0, 0, 400, 300));
    window->contentView()->addSubview(view);
    window->makeKeyAndOrderFront();
    // Asserted so that a failed first-responder change stops the test, rather than showing up
    // later as missing view entries.
    ASSERT_TRUE(window->makeFirstResponder(view));
  }
  std::shared_ptr<Event> key(const std::string& chars, uint64_t flags = 0) {
    // Key events addressed to the fixture's window; with the default flags no modifiers are set.
    return Event::keyEvent(EventType::KeyDown, window, flags, chars, 0);
  }
  std::vector<std::string> log;
  std::shared_ptr<Window> window;
  std::shared_ptr<RecordingView> view;
};

TEST_F(EventDispatchTest, LocalMonitorsRunInOrderAndOneThatConsumesEndsTheDispatch) {
  // Builds a monitor that logs its name and then either passes the event on or returns null to
  // consume it.
  auto tag = [this](std::string name, bool consume) {
    return [this, name, consume](const std::shared_ptr<Event>& e) -> std::shared_ptr<Event> {
      log.push_back(name);
      return consume ? nullptr : e;
    };
  };
  // Installation order is first, mouseOnly, both; each monitor sees only the event types in its
  // mask.
  auto first = EventMonitor::addLocalMonitorForEventsMatchingMask(kEventMaskKeyDown, tag("first", false));
  auto mouseOnly = EventMonitor::addLocalMonitorForEventsMatchingMask(kEventMaskLeftMouseDown, tag("mouse", false));
  auto both = EventMonitor::addLocalMonitorForEventsMatchingMask(kEventMaskKeyDown | kEventMaskLeftMouseDown,
                                                                 tag("both", false));
  Application::shared().sendEvent(key("a"));
  // The mouse-only monitor is skipped by its mask, so the key event passes first, then both, then
  // reaches the view.
  EXPECT_EQ(log, (std::vector<std::string>{"first", "both", "view:a"}));

  log.clear();
  Application::shared().sendEvent(Event::mouseEvent(EventType::LeftMouseDown, window, Point{10, 10}));
  EXPECT_EQ(log, (std::vector<std::string>{"mouse", "both", "view:mouseDown"}));

  // A consuming monitor ends the dispatch: later monitors and the view see nothing.
  log.clear();
  // Installed after both, so consumer runs third among the key monitors, and after would run
  // fourth.
  auto consumer = EventMonitor::addLocalMonitorForEventsMatchingMask(kEventMaskKeyDown, tag("consumer", true));
  auto after = EventMonitor::addLocalMonitorForEventsMatchingMask(kEventMaskKeyDown, tag("after", false));
  Application::shared().sendEvent(key("b"));
  EXPECT_EQ(log, (std::vector<std::string>{"first", "both", "consumer"}));

  // Removal by token; removing twice is harmless.
  log.clear();
  // The repeated removal has no further effect; first is removed as well.
  EventMonitor::removeMonitor(consumer);
  EventMonitor::removeMonitor(consumer);
  EventMonitor::removeMonitor(first);
  Application::shared().sendEvent(key("c"));
  EXPECT_EQ(log, (std::vector<std::string>{"both", "after", "view:c"}));
  // Five monitors were installed and two removed (consumer and first), leaving mouseOnly, both and
  // after.
  EXPECT_EQ(EventMonitor::localMonitorCount(), 3u);
}

TEST_F(EventDispatchTest, MonitorRemovedDuringDispatchIsNotCalledForThatEvent) {
  // Declared before either monitor and captured by reference, so the first monitor can remove the
  // second, which is assigned afterwards.
  EventMonitor::Token second;
  auto first = EventMonitor::addLocalMonitorForEventsMatchingMask(kEventMaskKeyDown, [&](const auto& e) {
    // The removal happens while the event is being dispatched, and the second monitor is expected
    // not to run for this same event.
    EventMonitor::removeMonitor(second);
    return e;
  });
  second = EventMonitor::addLocalMonitorForEventsMatchingMask(kEventMaskKeyDown, [&](const auto& e) {
    log.push_back("second");
    return e;
  });
  Application::shared().sendEvent(key("x"));
  EXPECT_EQ(log, (std::vector<std::string>{"view:x"}));
}

TEST_F(EventDispatchTest, GlobalMonitorSeesOnlyEventsOfOtherApplications) {
  std::vector<std::string> global;
  // A global monitor returns nothing, so it cannot consume or change the event.
  auto token = EventMonitor::addGlobalMonitorForEventsMatchingMask(
      kEventMaskKeyDown, [&](const std::shared_ptr<Event>& e) { global.push_back(e->characters()); });
  // This application's own event goes through local dispatch only and is never shown to the global
  // monitor.
  Application::shared().sendEvent(key("own"));
  EXPECT_TRUE(global.empty());
  EXPECT_EQ(log, (std::vector<std::string>{"view:own"}));

  EventMonitor::deliverEventOfOtherApplication(Event::keyEvent(EventType::KeyDown, nullptr, 0, "other", 0));
  // The mouse down falls outside the key-down mask, so only "other" is recorded.
  EventMonitor::deliverEventOfOtherApplication(Event::mouseEvent(EventType::LeftMouseDown, nullptr, Point{}));
  EXPECT_EQ(global, (std::vector<std::string>{"other"}));
  EXPECT_EQ(log, (std::vector<std::string>{"view:own"}));  // never reaches this application's views
  EventMonitor::removeMonitor(token);
  EventMonitor::deliverEventOfOtherApplication(Event::keyEvent(EventType::KeyDown, nullptr, 0, "late", 0));
  // After removal the late key is not recorded, so the size stays 1.
  EXPECT_EQ(global.size(), 1u);
}

TEST_F(EventDispatchTest, MainMenuKeyEquivalentsComeAfterMonitorsAndBeforeTheWindow) {
  auto target = std::make_shared<RecordingTarget>(&log);
  auto mainMenu = Menu::create();
  // A top-level item with no action or key holds the File submenu, where "New" carries the key
  // equivalent n.
  auto fileItem = mainMenu->addItem("File", "", "");
  fileItem->setSubmenu(Menu::create("File"));
  auto item = fileItem->submenu()->addItem("New", "newMessage:", "n");
  item->setTarget(target);
  // Installed as the main menu so that sendEvent consults it after the local monitors.
  Application::shared().setMainMenu(mainMenu);

  auto monitor = EventMonitor::addLocalMonitorForEventsMatchingMask(kEventMaskKeyDown, [&](const auto& e) {
    log.push_back("monitor");
    return e;
  });
  // Command-n passes the monitor first, then matches the menu item. Once the item handles it, the
  // view never sees the key.
  Application::shared().sendEvent(key("n", ModifierFlagCommand));
  EXPECT_EQ(log, (std::vector<std::string>{"monitor", "menu:newMessage:"}));

  // Without Command or Control the menu is not asked; an unmatched key goes on.
  log.clear();
  Application::shared().sendEvent(key("n"));
  Application::shared().sendEvent(key("q", ModifierFlagCommand));
  // A plain n is not checked against the menu, and Command-q matches no item, so both go on to the
  // view after the monitor.
  EXPECT_EQ(log, (std::vector<std::string>{"monitor", "view:n", "monitor", "view:q"}));
}

TEST_F(EventDispatchTest, KeyEventWithoutWindowGoesToTheKeyWindow) {
  // The key event has no window, so it is delivered to the key window set up by the fixture, and
  // from there to its first responder.
  Application::shared().sendEvent(Event::keyEvent(EventType::KeyDown, nullptr, 0, "k", 40));
  EXPECT_EQ(log, (std::vector<std::string>{"view:k"}));
}

TEST(Event, CarriesScrollAndTouchFields) {
  Event::Fields f;
  f.type = EventType::ScrollWheel;
  f.hasPreciseScrollingDeltas = true;
  f.scrollingDeltaX = -3.5;
  f.phase = EventPhaseChanged;
  f.momentumPhase = EventPhaseEnded;
  f.directionInvertedFromDevice = true;
  // Three touches, one each in the began, ended and stationary phases.
  f.touches = {{TouchPhaseBegan, {0.2, 0.5}}, {TouchPhaseEnded, {0.9, 0.5}}, {TouchPhaseStationary, {0.4, 0.1}}};
  auto e = Event::create(f);
  EXPECT_EQ(e->mask(), kEventMaskScrollWheel);
  EXPECT_EQ(kEventMaskScrollWheel, 0x400000u);
  EXPECT_EQ(kEventMaskOtherMouseDown, 0x2000000u);
  EXPECT_EQ(kEventMaskRightMouseUp, 16u);
  // Touching is expected to match the began and stationary touches but not the ended one, in their
  // given order; the second one is therefore the stationary touch at x 0.4.
  auto touching = e->touchesMatchingPhase(TouchPhaseTouching);
  ASSERT_EQ(touching.size(), 2u);
  EXPECT_DOUBLE_EQ(touching[1].normalizedPosition.x, 0.4);
  EXPECT_TRUE(e->isDirectionInvertedFromDevice());
  // The button number comes from the last argument given. The right-button event with no explicit
  // number reports 1.
  EXPECT_EQ(Event::mouseEvent(EventType::OtherMouseDown, nullptr, Point{}, 0, 1, 3)->buttonNumber(), 3);
  EXPECT_EQ(Event::mouseEvent(EventType::RightMouseUp, nullptr, Point{})->buttonNumber(), 1);
}

TEST_F(EventDispatchTest, CurrentEventIsTheDispatchedOneAndNestsForAnEventSentMeanwhile) {
  auto outer = key("o");
  auto inner = key("i");
  std::vector<std::shared_ptr<Event>> seen;
  auto monitor = EventMonitor::addLocalMonitorForEventsMatchingMask(kEventMaskKeyDown, [&](const auto& e) {
    // Recorded on entry. For the outer event a nested send follows, then a second reading after it
    // returns.
    seen.push_back(Application::shared().currentEvent());
    if (e == outer) {
      Application::shared().sendEvent(inner);
      seen.push_back(Application::shared().currentEvent());
    }
    return e;
  });
  EXPECT_FALSE(Application::shared().currentEvent());
  Application::shared().sendEvent(outer);
  // The inner event is current during its own dispatch, and afterwards current goes back to outer.
  // Before and after the whole send there is none.
  EXPECT_EQ(seen, (std::vector<std::shared_ptr<Event>>{outer, inner, outer}));
  EXPECT_FALSE(Application::shared().currentEvent());
  EventMonitor::removeMonitor(monitor);
}

}  // namespace
