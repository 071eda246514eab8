#pragma once
// The trackpad swipe recogniser of the input module: horizontal scroll
// gestures become "onScrollWheel" begin, update and end or cancel events,
// with an 80 ms coast on the trackpad's momentum after lift-off, and one
// "onSwipeTrace" diagnostics record per finished gesture (at most 80 per
// module instance). Its handler and state are members of
// MarquellContextMenuModule (MarquellSwipeRecogniser.cpp). Main thread only.
#include "platform/ui/Event.h"

// The mean normalised x of the event's touching fingers (began, moved or
// stationary). False, leaving `x` as it was, when no finger touches.
bool MarquellMeanTouchX(const ui::Event& event, double& x);
