/*
 * Turns precise scroll events in the module's window into horizontal swipe events for JavaScript,
 * keeping all state in the module's _sw members. handleScrollWheel dispatches by phase. Began
 * resets the state and walks the hit view's ancestors for a "swipe-row:" native id. Changed
 * accumulates deltas until the gesture locks to an axis, then sends "begin" and "update" for a
 * horizontal swipe and returns null instead of the event. Ended either finishes the swipe or
 * starts an 80 ms coast fed by swipeOtherPhase. finalizeSwipeCancelled closes a gesture, sending
 * "end" or "cancel" for an active swipe and an "onSwipeTrace" record, up to 80 per instance.
 */
#include "MarquellSwipeRecogniser.h"

#include <cmath>

#include "MarquellContextMenuModule.h"
#include "MarquellKeyboardRouting.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace {

using foundation::Value;

// Example: accumulated |x| 5 and |y| 4 stays undecided; |x| 10 and |y| 8 are both under 24 and
// differ by 2, under 3, so still undecided; |x| 10 and |y| 6 lock horizontal.
constexpr double kLockMinimum = 6;       // below this on both axes: undecided
constexpr double kLockAmbiguous = 24;    // below this on both axes and ...
constexpr double kLockMargin = 3;        // ... closer than this: undecided
// Also the clamp while coasting: momentum deltas cannot carry the translation past ±110.
constexpr double kCoastLimit = 110;      // translation at which a swipe ends
// How long after lift-off the coast runs before coastTimerFired ends it, unless the limit or the
// end of momentum comes first.
constexpr auto kCoastTime = std::chrono::milliseconds(80);
// Caps _swTraceCount, so this code sends at most 80 "onSwipeTrace" records.
constexpr uint64_t kTraceLimit = 80;
constexpr double kTraceMinimumX = 4;     // a gesture that never swiped needs this much to be traced
// Caps only _swWalkIds; the walk itself goes on past the cap until it finds a row id.
constexpr size_t kWalkIdLimit = 8;
constexpr const char* kRowPrefix = "swipe-row:";

bool isPhase(const ui::Event& event, ui::EventPhase phase) { return event.phase() == phase; }

// Gives trace fields a placeholder when the optional is unset.
Value optionalString(const std::optional<std::string>& s, const char* fallback) {
  return s ? Value(*s) : Value(fallback);
}

}  // namespace

bool MarquellMeanTouchX(const ui::Event& event, double& x) {
  auto touches = event.touchesMatchingPhase(ui::TouchPhaseTouching, nullptr);
  if (touches.empty()) return false;
  double sum = 0;
  for (const auto& t : touches) sum += t.normalizedPosition.x;
  x = sum / static_cast<double>(touches.size());
  return true;
}

std::shared_ptr<ui::Event> MarquellContextMenuModule::handleScrollWheel(const std::shared_ptr<ui::Event>& event) {
  if (!event->window() || !event->hasPreciseScrollingDeltas()) return event;
  // Began always hands the event on; only later phases can be consumed.
  if (isPhase(*event, ui::EventPhaseBegan)) {
    swipeBegan(event);
    return event;
  }
  // A gesture that began over a web view is left to the view: every later phase returns the event,
  // and only the recorded outcome changes.
  if (_swOverWebView) {
    _swOutcome = "dropped-over-webview";
    return event;
  }
  if (isPhase(*event, ui::EventPhaseChanged)) return swipeChanged(event);
  if (isPhase(*event, ui::EventPhaseEnded)) return swipeEndedOrCancelled(event, false);
  if (isPhase(*event, ui::EventPhaseCancelled)) return swipeEndedOrCancelled(event, true);
  // Any other phase goes to swipeOtherPhase, which drives the coast.
  return swipeOtherPhase(event);
}

void MarquellContextMenuModule::swipeBegan(const std::shared_ptr<ui::Event>& event) {
  // A new gesture during a coast closes the previous one first, so it still gets its end event and
  // trace before the reset.
  if (_swCoasting) finalizeSwipeCancelled(false);
  _swAccumX = _swAccumY = 0;
  _swLocked = _swHorizontal = _swActive = _swCoasting = false;
  _swSign = 0;
  // The starting finger x feeds chooseSwipeSign; false when no finger touches, which rules out the
  // touch route.
  _swTouchValid = MarquellMeanTouchX(*event, _swTouchBeginX);
  _swTouchCount = event->touchesMatchingPhase(ui::TouchPhaseTouching, nullptr).size();
  _swWalkIds = std::vector<std::string>();
  _swSignRoute = "none";
  _swOutcome = "no-lock";
  _swMaxAbsX = _swMaxAbsY = _swTouchNowX = 0;

  std::shared_ptr<ui::View> hit;
  if (auto content = event->window()->contentView()) hit = content->hitTest(event->locationInWindow());
  _swHitClass = hit ? hit->className() : "(none)";
  // Decided once per gesture, at began.
  _swOverWebView = hit && responderIsInsideWebView(hit);
  // Reset before the walk, so a hit view with no row ancestor leaves it unset.
  _swRowId.reset();
  if (hit) walkRowsFrom(hit);
}

// Climbs through superviews from the hit view, reading nativeId or nativeID where the view answers
// to one. The first string id with the row prefix wins; string ids met on the way, that one
// included, are kept for the trace, up to 8.
void MarquellContextMenuModule::walkRowsFrom(std::shared_ptr<ui::View> view) {
  for (; view; view = view->superview()) {
    Value id;
    if (view->respondsToSelector("nativeId")) {
      id = view->valueForKey("nativeId");
    } else if (view->respondsToSelector("nativeID")) {
      id = view->valueForKey("nativeID");
    }
    if (!id.isString()) continue;
    if (_swWalkIds->size() < kWalkIdLimit) _swWalkIds->push_back(id.asString());
    if (id.asString().starts_with(kRowPrefix)) {
      _swRowId = id.asString();
      return;
    }
  }
}

std::shared_ptr<ui::Event> MarquellContextMenuModule::swipeChanged(const std::shared_ptr<ui::Event>& event) {
  // Summed over the whole gesture, so the lock test below sees total travel, not the last delta.
  _swAccumX += event->scrollingDeltaX();
  _swAccumY += event->scrollingDeltaY();
  _swMaxAbsX = std::max(_swMaxAbsX, std::fabs(_swAccumX));
  _swMaxAbsY = std::max(_swMaxAbsY, std::fabs(_swAccumY));

  // Once locked, a vertical gesture passes through, while a horizontal one sends the signed
  // running translation and is consumed.
  if (_swLocked) {
    if (!_swHorizontal) return event;
    sendEventWithName("onScrollWheel", Value::object({{"phase", "update"}, {"translationX", _swAccumX * _swSign}}));
    return nullptr;
  }

  double ax = std::fabs(_swAccumX), ay = std::fabs(_swAccumY);
  if (ax < kLockMinimum && ay < kLockMinimum) return event;
  if (ax < kLockAmbiguous && ay < kLockAmbiguous && std::fabs(ax - ay) < kLockMargin) return event;
  _swLocked = true;
  // Ties past the thresholds lock vertical: 30 and 30 pass the test above, and 30 > 30 is false.
  _swHorizontal = ax > ay;
  if (!_swHorizontal) {
    _swOutcome = "dropped-locked-vertical";
    return event;
  }

  _swActive = true;
  _swOutcome = "emitted";
  chooseSwipeSign(*event);
  double h = 0;
  // y is sent as h - p.y: height 600 and window y 450 give 150. With no content view, h stays 0.
  if (auto content = event->window()->contentView()) h = content->frame().height();
  ui::Point p = event->locationInWindow();
  Value body = Value::object({{"phase", "begin"},
                              {"translationX", _swAccumX * _swSign},
                              {"x", p.x},
                              {"y", h - p.y},
                              {"touches", _swTouchValid},
                              {"sign", _swSign},
                              {"inverted", event->isDirectionInvertedFromDevice()}});
  if (_swRowId) body.mutableObject().append("rowId", *_swRowId);
  sendEventWithName("onScrollWheel", std::move(body));
  return nullptr;
}

// Prefers the fingers' real travel: the sign is +1 when the scroll delta and finger motion agree
// in direction, -1 otherwise. Fingers moving +0.05 while _swAccumX is -12 give -1, so translationX
// is +12. With no touch data, finger travel within 0.0001, or zero accumulation, the device
// inversion flag decides: inverted gives +1, otherwise -1.
void MarquellContextMenuModule::chooseSwipeSign(const ui::Event& event) {
  double now = 0;
  if (_swTouchValid && MarquellMeanTouchX(event, now)) {
    _swTouchNowX = now;
    double d = _swTouchNowX - _swTouchBeginX;
    if (std::fabs(d) > 0.0001 && _swAccumX != 0) {
      _swSign = ((_swAccumX > 0) == (d > 0)) ? 1.0 : -1.0;
      _swSignRoute = "touches";
    }
  }
  if (_swSign == 0) {
    bool inverted = event.isDirectionInvertedFromDevice();
    _swSign = inverted ? 1.0 : -1.0;
    _swSignRoute = inverted ? "fallback-inverted" : "fallback-raw";
  }
}

std::shared_ptr<ui::Event> MarquellContextMenuModule::swipeEndedOrCancelled(const std::shared_ptr<ui::Event>& event,
                                                                            bool cancelled) {
  // Kept for the trace from the final event.
  _swInverted = event->isDirectionInvertedFromDevice();
  if (cancelled) {
    // Cancelled consumes the event only when a swipe had begun, so a cancelled undecided gesture
    // still reaches the views.
    bool wasActive = _swActive;
    finalizeSwipeCancelled(true);
    return wasActive ? nullptr : event;
  }
  if (!_swActive) {
    finalizeSwipeCancelled(false);
    return event;
  }
  // A second ended phase while coasting, or a swipe already at 110, finishes now with no coast.
  if (_swCoasting || std::fabs(_swAccumX) >= kCoastLimit) {
    finalizeSwipeCancelled(false);
    return nullptr;
  }
  _swCoasting = true;
  // Ties the timer to this coast: a timer left over from an earlier coast finds a newer generation
  // and does nothing.
  uint64_t generation = ++_swCoastGen;
  std::weak_ptr<MarquellContextMenuModule> weak =
      std::static_pointer_cast<MarquellContextMenuModule>(shared_from_this());
  // Holds the module weakly, so a pending timer does not keep it alive.
  dispatch::after(dispatch::mainQueue(), kCoastTime, [weak, generation] {
    if (auto self = weak.lock()) self->coastTimerFired(generation);
  });
  return nullptr;
}

std::shared_ptr<ui::Event> MarquellContextMenuModule::swipeOtherPhase(const std::shared_ptr<ui::Event>& event) {
  // Outside a coast, other phases are consumed only while a swipe is active.
  if (!_swCoasting) return _swActive ? nullptr : event;
  _swInverted = event->isDirectionInvertedFromDevice();
  double s = _swAccumX + event->scrollingDeltaX();
  // The clamp keeps the sign: an accumulation of 100 plus a delta of 25 gives 125, stored as 110,
  // which then finishes the swipe below.
  if (std::fabs(s) > kCoastLimit) s = std::copysign(kCoastLimit, s);
  _swAccumX = s;
  _swMaxAbsX = std::max(_swMaxAbsX, std::fabs(_swAccumX));
  sendEventWithName("onScrollWheel", Value::object({{"phase", "update"}, {"translationX", _swAccumX * _swSign}}));
  // The swipe finishes at the limit or when momentum ends, whichever comes first; otherwise the
  // coast timer ends it.
  if (std::fabs(_swAccumX) >= kCoastLimit || event->momentumPhase() == ui::EventPhaseEnded)
    finalizeSwipeCancelled(false);
  return nullptr;
}

void MarquellContextMenuModule::coastTimerFired(uint64_t generation) {
  // Skips a timer whose coast already finished or was replaced by a newer one.
  if (_swCoasting && _swCoastGen == generation) finalizeSwipeCancelled(false);
}

void MarquellContextMenuModule::finalizeSwipeCancelled(bool cancelled) {
  const bool wasActive = _swActive;
  // A gesture that never became a swipe has translated nothing.
  const double emitted = wasActive ? _swAccumX * _swSign : 0.0;
  // Traces gestures that became swipes, or that reached 4 in x at some point, while under the cap.
  // The trace is sent before the reset so it reports the gesture's final state.
  if (_swTraceCount < kTraceLimit && (wasActive || _swMaxAbsX >= kTraceMinimumX)) {
    ++_swTraceCount;
    sendSwipeTrace(cancelled, emitted);
  }
  // Trace-only fields such as outcome, hit class and walk ids are not cleared here; swipeBegan
  // resets them.
  _swAccumX = _swAccumY = 0;
  _swLocked = _swHorizontal = _swActive = _swCoasting = false;
  _swRowId.reset();
  _swSign = 0;
  _swTouchValid = false;
  // The closing event carries the same translation the trace recorded.
  if (wasActive)
    sendEventWithName("onScrollWheel", Value::object({{"phase", cancelled ? "cancel" : "end"}, {"translationX", emitted}}));
}

void MarquellContextMenuModule::sendSwipeTrace(bool cancelled, double emitted) {
  foundation::Array walkIds;
  if (_swWalkIds)
    for (const auto& id : *_swWalkIds) walkIds.push_back(id);
  // n is the count after finalizeSwipeCancelled's increment, so the first record has n 1.
  sendEventWithName("onSwipeTrace", Value::object({{"n", _swTraceCount},
                                                   {"outcome", optionalString(_swOutcome, "?")},
                                                   {"cancelled", cancelled},
                                                   {"rowId", optionalString(_swRowId, "(none)")},
                                                   {"hitView", optionalString(_swHitClass, "(none)")},
                                                   {"walkIds", Value(std::move(walkIds))},
                                                   {"overWebView", _swOverWebView},
                                                   {"touchCount", _swTouchCount},
                                                   {"touchBeginX", _swTouchBeginX},
                                                   {"touchEndX", _swTouchNowX},
                                                   {"signRoute", optionalString(_swSignRoute, "none")},
                                                   {"sign", _swSign},
                                                   {"inverted", _swInverted},
                                                   {"rawAccumX", _swAccumX},
                                                   {"maxAbsX", _swMaxAbsX},
                                                   {"maxAbsY", _swMaxAbsY},
                                                   {"coasted", _swCoasting},
                                                   {"emittedTranslationX", emitted}}));
}
