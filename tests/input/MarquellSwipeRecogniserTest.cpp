// The swipe recogniser: the lock rule, the sign, the row under the pointer,
// the coast on the manual clock, finalisation and its diagnostics records.
#include "MarquellSwipeRecogniser.h"

#include <gtest/gtest.h>

#include <optional>

#include "InputTestFixture.h"
#include "platform/dispatch/Clock.h"
#include "platform/foundation/SystemLog.h"
#include "reactnative/RCTView.h"

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using namespace ui;

// Each value describes one scroll-wheel event. The defaults give a precise, changed-phase event at
// (50, 50) with no movement, no touches and no momentum.
struct Scroll {
  EventPhase phase = EventPhaseChanged;
  double dx = 0, dy = 0;
  std::optional<double> touchX = std::nullopt;  // one touching finger at this x
  bool inverted = false;
  EventPhase momentum = EventPhaseNone;
  Point at{50, 50};
  bool precise = true;
};

class SwipeTest : public inputtest::InputTest {
 protected:
  // Both the scrolling deltas and the plain deltas are set to the same values. A touch is sent as
  // one moved finger at y 0.5 with identity 1.
  bool scroll(const Scroll& s) {
    Event::Fields f;
    f.type = EventType::ScrollWheel;
    f.window = window;
    f.locationInWindow = s.at;
    f.phase = s.phase;
    f.momentumPhase = s.momentum;
    f.scrollingDeltaX = f.deltaX = s.dx;
    f.scrollingDeltaY = f.deltaY = s.dy;
    f.hasPreciseScrollingDeltas = s.precise;
    f.directionInvertedFromDevice = s.inverted;
    if (s.touchX) f.touches.push_back(Touch{TouchPhaseMoved, Point{*s.touchX, 0.5}, 1});
    return send(Event::create(f));
  }
  bool began(std::optional<double> touchX = std::nullopt, Point at = {50, 50}) {
    return scroll({.phase = EventPhaseBegan, .touchX = touchX, .at = at});
  }
  bool changed(double dx, double dy = 0, std::optional<double> touchX = std::nullopt, bool inverted = false) {
    return scroll({.phase = EventPhaseChanged, .dx = dx, .dy = dy, .touchX = touchX, .inverted = inverted});
  }
  bool ended() { return scroll({.phase = EventPhaseEnded}); }
  // A momentum event has no gesture phase; only its momentum phase is set.
  bool momentum(double dx, EventPhase m = EventPhaseChanged, double dy = 0) {
    return scroll({.phase = EventPhaseNone, .dx = dx, .dy = dy, .momentum = m});
  }
  // Everything sent since the last take; the records stay readable by traces().
  Lines take() {
    // Trace bodies are copied into traceLog before the base take empties the sink, so traces()
    // still sees them later.
    for (const auto& e : sink->events())
      if (e.name == "onSwipeTrace") traceLog.push_back(e.body);
    return InputTest::take();
  }
  // The "onScrollWheel" bodies only, taking everything sent.
  Lines scrolls() {
    Lines out;
    for (const auto& l : take())
      if (l.rfind("onScrollWheel ", 0) == 0) out.push_back(l.substr(14));
    return out;
  }
  // Every record sent so far, taken or not.
  std::vector<foundation::Value> traces() {
    auto out = traceLog;
    for (const auto& e : sink->events())
      if (e.name == "onSwipeTrace") out.push_back(e.body);
    return out;
  }
  // A swipe of `dx` locked at once and ended with an overshoot, so it ends without coasting.
  void quickSwipe(double dx) {
    began();
    // The first step locks the swipe. The ±200 step takes the accumulation past 110, so the
    // lift-off ends the swipe at once instead of starting a coast.
    changed(dx);
    changed(dx > 0 ? 200 : -200);
    ended();
  }

  // The manual clock fires timers only on advance, which makes the 80 ms coast exact.
  dispatch::ManualClock::Scope clock;
  std::vector<foundation::Value> traceLog;
};

TEST_F(SwipeTest, MouseWheelAndWindowlessEventsPassAndChangeNothing) {
  // Non-precise (mouse-wheel) events pass and start nothing.
  EXPECT_TRUE(scroll({.phase = EventPhaseBegan, .precise = false}));
  EXPECT_TRUE(scroll({.phase = EventPhaseChanged, .dx = 50, .precise = false}));
  Event::Fields f;
  f.type = EventType::ScrollWheel;
  f.hasPreciseScrollingDeltas = true;
  f.phase = EventPhaseBegan;
  // A precise Began event with no window is sent too. Its result is not checked, but it must
  // produce no record and no scroll event.
  send(Event::create(f));
  EXPECT_TRUE(take().empty());
}

TEST_F(SwipeTest, LockRule) {
  // Accumulated deltas in one or more steps; the result after the last.
  struct Case {
    std::vector<std::pair<double, double>> steps;
    const char* expect;  // "undecided", "horizontal" (begin sent) or "vertical"
    double translation;  // of the begin
  } cases[] = {
      {{{5, 5}}, "undecided", 0},      {{{-5, 5}}, "undecided", 0},       {{{10, 9}}, "undecided", 0},
      {{{20, 20}}, "undecided", 0},    {{{10, 6}}, "horizontal", -10},    {{{-10, 6}}, "horizontal", 10},
      {{{24, 23}}, "horizontal", -24}, {{{30, 30}}, "vertical", 0},       {{{3, 3}, {3, 0}}, "horizontal", -6},
      {{{2, 7}}, "vertical", 0},       {{{23, 21}}, "undecided", 0},      {{{0, 6}}, "vertical", 0},
  };
  for (const auto& c : cases) {
    began();
    take();
    bool delivered = true;
    // delivered holds the result of the last step only, which is the step that decides the lock.
    for (auto [dx, dy] : c.steps) delivered = changed(dx, dy);
    Lines got = scrolls();
    std::string expect = c.expect;
    std::string where = "(" + std::to_string(c.steps.back().first) + ", " + std::to_string(c.steps.back().second) + ")";
    // A horizontal lock sends exactly one begin and consumes the event that locked.
    if (expect == "horizontal") {
      ASSERT_EQ(got.size(), 1u) << where;
      auto body = foundation::Value::fromJson(got[0]);
      EXPECT_EQ((*body)["phase"].asString(), "begin") << where;
      EXPECT_EQ((*body)["translationX"].asNumber(), c.translation) << where;
      EXPECT_FALSE(delivered) << where;
    } else {
      EXPECT_TRUE(got.empty()) << where;
      EXPECT_TRUE(delivered) << where;
    }
    // A cancel resets the recogniser for the next case; taking afterwards discards any record it
    // made.
    scroll({.phase = EventPhaseCancelled});
    take();
  }
}

TEST_F(SwipeTest, AVerticalLockLetsTheRestOfTheGesturePass) {
  began();
  // Once the gesture locks vertical, later large horizontal deltas and the lift-off all pass and
  // emit nothing.
  EXPECT_TRUE(changed(0, 30));
  EXPECT_TRUE(changed(200, 0));
  EXPECT_TRUE(changed(200, 0));
  EXPECT_TRUE(ended());
  EXPECT_TRUE(scrolls().empty());
}

TEST_F(SwipeTest, BeginBodyUpdatesAndEndAtOnceFrom110) {
  began(std::nullopt, Point{40, 100});
  // The first step (-12, 2) locks horizontal. The inverted flag with no touches gives sign 1, so
  // the begin translation is -12. The begin takes its point from the locking event at the default
  // (50, 50), not from the Began at (40, 100), giving y = 300 - 50 = 250.
  EXPECT_FALSE(changed(-12, 2, std::nullopt, true));
  EXPECT_FALSE(changed(-50));
  EXPECT_FALSE(scroll({.phase = EventPhaseStationary}));  // inside a swipe: consumed
  // The updates accumulate: -12 - 50 = -62, and then -62 - 60 = -122. The stationary event adds
  // nothing.
  EXPECT_FALSE(changed(-60));
  EXPECT_FALSE(ended());  // |accum| 122 >= 110: end at once
  EXPECT_EQ(scrolls(), (Lines{R"({"phase":"begin","translationX":-12,"x":50,"y":250,"touches":false,"sign":1,"inverted":true})",
                              R"({"phase":"update","translationX":-62})",
                              R"({"phase":"update","translationX":-122})",
                              R"({"phase":"end","translationX":-122})"}));
}

TEST_F(SwipeTest, SignFromTouchesOrTheDeviceFlag) {
  struct Case {
    std::optional<double> beginX, nowX;
    double dx;
    bool inverted;
    double sign;
    const char* route;
  } cases[] = {
      {0.40, 0.45, 10, false, 1, "touches"},          // fingers right, deltas positive
      {0.40, 0.45, -10, true, -1, "touches"},         // fingers right, deltas negative
      {0.45, 0.40, -10, false, 1, "touches"},         // fingers left, deltas negative
      {0.40, 0.40005, 10, true, 1, "fallback-inverted"},  // movement under 0.0001
      {std::nullopt, 0.5, 10, true, 1, "fallback-inverted"},
      {std::nullopt, std::nullopt, 10, false, -1, "fallback-raw"},
      {0.40, std::nullopt, -10, false, -1, "fallback-raw"},  // no touches when it locks
  };
  for (const auto& c : cases) {
    // The sign comes from the touches when both the Began and the locking event carry them and
    // they moved at least 0.0001. It is then the product of the finger direction and the delta
    // direction: fingers left with dx -10 gives 1. Otherwise the device flag decides, with
    // inverted giving 1 and not inverted giving -1.
    began(c.beginX);
    changed(c.dx, 0, c.nowX, c.inverted);
    scroll({.phase = EventPhaseCancelled});
    auto t = traces();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back()["sign"].asNumber(), c.sign) << c.route << " " << c.dx;
    EXPECT_EQ(t.back()["signRoute"].asString(), c.route) << c.dx;
    // The emitted translation is the locking dx times the sign, e.g. -10 × -1 = 10.
    EXPECT_EQ(t.back()["emittedTranslationX"].asNumber(), c.dx * c.sign);
    take();
  }
}

TEST_F(SwipeTest, RowWalkFindsTheMarkedRowUnderThePointer) {
  auto content = window->contentView();
  // A row holding a cell holding a label; plain views and non-string ids add nothing.
  auto row = std::make_shared<rn::RCTViewComponentView>(Rect(0, 0, 400, 60));
  row->setNativeID("swipe-row:42");
  auto outer = std::make_shared<rn::RCTView>(Rect(0, 0, 400, 300));  // answers nativeID
  outer->setNativeID("list");
  auto plain = std::make_shared<View>(Rect(0, 0, 400, 60));
  auto cell = std::make_shared<rn::RCTViewComponentView>(Rect(0, 0, 400, 60));
  cell->setNativeID("cell");
  auto unnamed = std::make_shared<rn::RCTViewComponentView>(Rect(0, 0, 400, 60));
  content->addSubview(outer);
  outer->addSubview(row);
  row->addSubview(plain);
  plain->addSubview(cell);
  cell->addSubview(unnamed);

  began(std::nullopt, Point{10, 10});
  changed(20);
  auto begin = foundation::Value::fromJson(scrolls().at(0));
  EXPECT_EQ((*begin)["rowId"].asString(), "swipe-row:42");
  scroll({.phase = EventPhaseCancelled});
  auto t = traces().back();
  EXPECT_EQ(t["hitView"].asString(), "RCTViewComponentView");
  EXPECT_EQ(t["walkIds"].toJson(), R"(["cell","swipe-row:42"])");  // stops at the row: "list" is never met
  EXPECT_EQ(t["rowId"].asString(), "swipe-row:42");  // recorded before the reset

  // Outside the row: no "rowId" in the begin; the walk reaches "list".
  take();
  // This point is outside the row, so the hit lands on the outer view. The begin omits the "rowId"
  // key altogether rather than sending an empty one.
  began(std::nullopt, Point{10, 200});
  changed(20);
  auto other = foundation::Value::fromJson(scrolls().at(0));
  EXPECT_FALSE(other->asObject().contains("rowId"));
  scroll({.phase = EventPhaseCancelled});
  EXPECT_EQ(traces().back()["walkIds"].toJson(), R"(["list"])");
}

TEST_F(SwipeTest, RowWalkKeepsAtMostEightIds) {
  std::shared_ptr<View> parent = window->contentView();
  // Ten views are nested inside one another, with the row outermost and "id9" innermost.
  for (int i = 0; i < 10; ++i) {
    auto v = std::make_shared<rn::RCTViewComponentView>(Rect(0, 0, 100, 100));
    v->setNativeID(i == 0 ? "swipe-row:deep" : "id" + std::to_string(i));  // the row is outermost
    parent->addSubview(v);
    parent = v;
  }
  began(std::nullopt, Point{5, 5});
  changed(20);
  auto begin = foundation::Value::fromJson(scrolls().at(0));
  EXPECT_EQ((*begin)["rowId"].asString(), "swipe-row:deep");  // found though past the eighth id
  scroll({.phase = EventPhaseCancelled});
  // The walk records the nearest eight ids, id9 down to id2, and drops the rest. It still goes on
  // up to the row, so the row id is found past the cap.
  EXPECT_EQ(traces().back()["walkIds"].toJson(), R"(["id9","id8","id7","id6","id5","id4","id3","id2"])");
}

TEST_F(SwipeTest, AGestureOverAWebViewPassesWhole) {
  class Named : public View {
   public:
    using View::View;
    std::string className() const override { return "WKWebView"; }
  };
  // With a WKWebView-named view under the pointer at Began, the whole gesture passes: updates,
  // lift-off and momentum alike, with no trace record.
  window->contentView()->addSubview(std::make_shared<Named>(Rect(0, 0, 100, 100)));
  EXPECT_TRUE(began(std::nullopt, Point{10, 10}));
  EXPECT_TRUE(changed(50));
  EXPECT_TRUE(changed(80));
  EXPECT_TRUE(ended());
  EXPECT_TRUE(momentum(30));
  EXPECT_TRUE(take().empty());  // no scroll events and no record
}

TEST_F(SwipeTest, CoastEndsAt80MillisecondsExactly) {
  began();
  // The step -20 locks with sign -1, so the begin translation is 20. The lift-off at |20| < 110
  // starts a coast instead of ending.
  changed(-20);
  EXPECT_FALSE(ended());
  EXPECT_EQ(scrolls(), Lines{R"({"phase":"begin","translationX":20,"x":50,"y":250,"touches":false,"sign":-1,"inverted":false})"});
  // The end arrives at exactly 80 ms: nothing at 79, the end at 80 with the unchanged translation,
  // and a record marked coasted.
  clock->advance(79ms);
  EXPECT_TRUE(take().empty());
  clock->advance(1ms);
  EXPECT_EQ(scrolls(), Lines{R"({"phase":"end","translationX":20})"});
  auto t = traces().back();
  EXPECT_TRUE(t["coasted"].asBool());
  EXPECT_EQ(t["outcome"].asString(), "emitted");
}

TEST_F(SwipeTest, MomentumUpdatesAndIsHeldAt110) {
  began();
  changed(30, 4);
  ended();
  take();
  // Momentum moves vertically too; the coast takes only its horizontal part.
  EXPECT_FALSE(momentum(40, EventPhaseChanged, 25));
  EXPECT_FALSE(momentum(100, EventPhaseChanged, -60));  // 170 is held at 110, which ends the swipe
  EXPECT_TRUE(momentum(5));     // after the swipe: passes
  clock->advance(100ms);        // the coast's timer finds nothing to end
  EXPECT_EQ(scrolls(), (Lines{R"({"phase":"update","translationX":-70})", R"({"phase":"update","translationX":-110})",
                              R"({"phase":"end","translationX":-110})"}));
  auto t = traces().back();
  // rawAccumX holds the held value 110, not 170. maxAbsY stays 4 from the locking step, because
  // momentum's vertical deltas (25 and -60) are not counted.
  EXPECT_EQ(t["rawAccumX"].asNumber(), 110);
  EXPECT_EQ(t["maxAbsX"].asNumber(), 110);
  EXPECT_EQ(t["maxAbsY"].asNumber(), 4);
  EXPECT_TRUE(t["coasted"].asBool());
}

TEST_F(SwipeTest, ACancelDuringTheCoastCancelsTheSwipe) {
  began();
  changed(30);
  ended();  // coasting
  momentum(10);
  take();
  // During a coast, a cancel is consumed and cancels at the accumulated 30 + 10 = 40. The record
  // marks both cancelled and coasted.
  EXPECT_FALSE(scroll({.phase = EventPhaseCancelled}));
  EXPECT_EQ(scrolls(), Lines{R"({"phase":"cancel","translationX":-40})"});
  auto t = traces().back();
  EXPECT_TRUE(t["cancelled"].asBool());
  EXPECT_TRUE(t["coasted"].asBool());
  clock->advance(100ms);  // the coast's timer finds nothing to end
  EXPECT_TRUE(take().empty());
}

TEST_F(SwipeTest, AStationaryEventInsideASwipeIsConsumedAndDuringTheCoastMovesIt) {
  began();
  changed(30);
  // A stationary event inside a live swipe is consumed without an update.
  EXPECT_FALSE(scroll({.phase = EventPhaseStationary}));
  EXPECT_EQ(scrolls().size(), 1u) << "the begin only";
  ended();  // coasting
  // During the coast a stationary event's dx moves the swipe (30 + 10 gives -40). Its dy of 30
  // does not count toward maxAbsY.
  EXPECT_FALSE(scroll({.phase = EventPhaseStationary, .dx = 10, .dy = 30}));
  EXPECT_EQ(scrolls(), Lines{R"({"phase":"update","translationX":-40})"});
  // The end still comes at 80 ms from the lift-off, so the stationary event did not push the coast
  // timer back.
  clock->advance(80ms);
  EXPECT_EQ(scrolls(), Lines{R"({"phase":"end","translationX":-40})"});
  EXPECT_EQ(traces().back()["maxAbsY"].asNumber(), 0);
}

TEST_F(SwipeTest, ACoastTimerFiringAfterTheMonitorsWentEndsTheSwipeForNoListener) {
  foundation::SystemLogCapture log;
  began();
  changed(30);
  ended();  // coasting, due at 80 ms
  take();
  stopListening();
  ASSERT_FALSE(module->monitorsInstalled());
  // The coast timer still fires after the monitors are gone. It sends the record and the end, and
  // the log shows both were sent with no listener.
  clock->advance(80ms);
  EXPECT_TRUE(log.contains("Sending `onSwipeTrace` with no listeners registered."));
  EXPECT_TRUE(log.contains("Sending `onScrollWheel` with no listeners registered."));

  // Listening again, the next gesture starts afresh: no end of the old swipe.
  listen();
  // After listening again, the new gesture begins fresh with translation 20 (-20 × -1), and no
  // stale end of the old swipe is sent.
  began();
  changed(-20);
  EXPECT_EQ(scrolls(), Lines{R"({"phase":"begin","translationX":20,"x":50,"y":250,"touches":false,"sign":-1,"inverted":false})"});
}

TEST_F(SwipeTest, EndOfMomentumAndASecondLiftOffEndTheCoast) {
  began();
  changed(30);
  ended();
  // A momentum step with the Ended phase first updates to 30 + 10 = 40 and then ends the coast at
  // once.
  momentum(10, EventPhaseEnded);
  EXPECT_EQ(scrolls(), (Lines{R"({"phase":"begin","translationX":-30,"x":50,"y":250,"touches":false,"sign":-1,"inverted":false})",
                              R"({"phase":"update","translationX":-40})", R"({"phase":"end","translationX":-40})"}));
  began();
  changed(30);
  ended();
  // A second lift-off while coasting ends the swipe at once with the unchanged translation.
  EXPECT_FALSE(ended());  // coasting: ends at once
  EXPECT_EQ(scrolls().back(), R"({"phase":"end","translationX":-30})");
}

TEST_F(SwipeTest, ANewGestureEndsTheCoastAndAStaleTimerEndsNothing) {
  began();
  changed(30);
  ended();  // coast 1, due at 80 ms
  clock->advance(50ms);
  // A new Began at 50 ms ends the first swipe at once, before its 80 ms coast is due.
  began();  // ends the first swipe
  EXPECT_EQ(scrolls().back(), R"({"phase":"end","translationX":-30})");
  // The second swipe locks at -40 × -1 = 40, and its lift-off at 50 ms makes its coast due at 130
  // ms.
  changed(-40);
  ended();  // coast 2, due at 130 ms
  take();
  // At 80 ms the first coast's timer fires, but its generation is stale, so nothing ends. The
  // second end arrives only when the clock reaches 130.
  clock->advance(30ms);  // coast 1's timer fires: a stale generation
  EXPECT_TRUE(take().empty());
  clock->advance(49ms);
  EXPECT_TRUE(take().empty());
  clock->advance(1ms);
  EXPECT_EQ(scrolls(), Lines{R"({"phase":"end","translationX":40})"});
}

TEST_F(SwipeTest, CancelDuringASwipeIsConsumedOutsidePasses) {
  began();
  changed(30);
  // A cancel inside a swipe is consumed. The record's inverted field takes the cancelling event's
  // flag, even though the lock saw false.
  EXPECT_FALSE(scroll({.phase = EventPhaseCancelled, .inverted = true}));
  EXPECT_EQ(scrolls().back(), R"({"phase":"cancel","translationX":-30})");
  EXPECT_TRUE(traces().back()["cancelled"].asBool());
  EXPECT_TRUE(traces().back()["inverted"].asBool());
  began();
  // Outside a swipe, both a cancel and a phaseless event pass through and emit nothing.
  EXPECT_TRUE(scroll({.phase = EventPhaseCancelled}));
  EXPECT_TRUE(scroll({.phase = EventPhaseNone}));  // stray event outside a swipe
  EXPECT_TRUE(scrolls().empty());
}

TEST_F(SwipeTest, TraceRecordHoldsEighteenKeysInOrder) {
  // The finger moves from 0.30 to 0.35, to the right, against a negative delta, so the sign is -1.
  // The accumulation is -8 - 4 = -12, giving an emitted 12. touchEndX comes from the locking
  // event, because the second step has no touches. A cancel after a begin still counts as outcome
  // "emitted".
  began(0.30);
  changed(-8, 0, 0.35);
  changed(-4, 1);
  scroll({.phase = EventPhaseCancelled});
  auto t = traces();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].toJson(),
            R"x({"n":1,"outcome":"emitted","cancelled":true,"rowId":"(none)","hitView":"NSView","walkIds":[],)x"
            R"("overWebView":false,"touchCount":1,"touchBeginX":0.3,"touchEndX":0.35,"signRoute":"touches",)"
            R"("sign":-1,"inverted":false,"rawAccumX":-12,"maxAbsX":12,"maxAbsY":1,"coasted":false,)"
            R"("emittedTranslationX":12})");
}

TEST_F(SwipeTest, GesturesThatNeverSwipedAreTracedFromFourPoints) {
  struct Case {
    double dx, dy;
    bool cancelled;
    const char* outcome;  // nullptr: no record
  } cases[] = {
      {3, 3, false, nullptr},
      {4, 3, false, "no-lock"},
      {-5, 40, false, "dropped-locked-vertical"},
      {5, 20, true, "dropped-locked-vertical"},
  };
  for (const auto& c : cases) {
    began();
    changed(c.dx, c.dy);
    scroll({.phase = c.cancelled ? EventPhaseCancelled : EventPhaseEnded});
    auto t = traces();
    if (!c.outcome) {
      EXPECT_TRUE(t.empty()) << c.dx;
    } else {
      ASSERT_FALSE(t.empty()) << c.dx;
      EXPECT_EQ(t.back()["outcome"].asString(), c.outcome);
      EXPECT_EQ(t.back()["cancelled"].asBool(), c.cancelled);
      EXPECT_EQ(t.back()["emittedTranslationX"].asNumber(), 0);
    }
    EXPECT_TRUE(scrolls().empty()) << c.dx;  // never a scroll event
  }
}

TEST_F(SwipeTest, EightyRecordsPerInstanceThenNone) {
  // 81 swipes produce records numbered 1 to 80 and none for the 81st. All 81 ends are still sent,
  // so the cap limits only the diagnostics records.
  for (int i = 0; i < 81; ++i) quickSwipe(30);
  auto t = traces();
  ASSERT_EQ(t.size(), 80u);
  EXPECT_EQ(t.back()["n"].asNumber(), 80);
  size_t ends = 0;
  for (const auto& l : scrolls()) ends += l.find(R"("phase":"end")") != std::string::npos;
  EXPECT_EQ(ends, 81u);
}

TEST_F(SwipeTest, MeanTouchX) {
  Event::Fields f;
  f.touches = {Touch{TouchPhaseBegan, {0.2, 0}, 1}, Touch{TouchPhaseStationary, {0.6, 0}, 2},
               Touch{TouchPhaseEnded, {1.0, 0}, 3}};
  double x = -1;
  // Ended and cancelled touches are left out of the mean: (0.2 + 0.6) / 2 = 0.4.
  EXPECT_TRUE(MarquellMeanTouchX(Event(f), x));
  EXPECT_DOUBLE_EQ(x, 0.4);
  f.touches = {Touch{TouchPhaseCancelled, {0.9, 0}, 1}};
  x = -1;
  // With no counted touch, the function returns false and leaves x untouched at -1.
  EXPECT_FALSE(MarquellMeanTouchX(Event(f), x));
  EXPECT_EQ(x, -1);
}

}  // namespace
